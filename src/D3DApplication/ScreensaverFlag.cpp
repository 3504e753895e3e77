// The system's "a screensaver is running" flag, which a screensaver run sets and must
// give back however it ends: while it stays set an animated wallpaper rests for good.
#include "Internal.h"

#include <atomic>

namespace
{
std::atomic<bool> g_bFlagRaised{false};
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnFilterBefore = nullptr;
bool g_bFilterInstalled = false;

// Runs before the crash report's own filter, which ends the process.
LONG WINAPI LowerFlagThenReport(EXCEPTION_POINTERS* pException)
{
    LowerScreensaverFlagBeforeExit();
    return g_pfnFilterBefore ? g_pfnFilterBefore(pException) : EXCEPTION_CONTINUE_SEARCH;
}
} // namespace

void RaiseScreensaverFlag()
{
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    g_bFlagRaised = true;
    if (!g_bFilterInstalled)
    {
        g_pfnFilterBefore = SetUnhandledExceptionFilter(&LowerFlagThenReport);
        g_bFilterInstalled = true;
    }
}

void LowerScreensaverFlag()
{
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    g_bFlagRaised = false;
}

void LowerScreensaverFlagBeforeExit()
{
    if (g_bFlagRaised.exchange(false))
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}
