/*
 * Finds the window to draw a wallpaper into so that it lies behind the desktop icons.
 * FindDesktopWorkerW sends Progman the worker request, then returns Progman itself on layered
 * builds or polls the top-level WorkerW windows on older ones. The version helpers choose between
 * these paths, and null means that no window was found.
 */
#include "Engine/Wallpaper/DesktopWorker.h"

#include <mmsystem.h>

#include "Engine/Utils/Log.h"

namespace
{
constexpr DWORD kLayeredBuild = 26100;
// The shell's private request to make the worker window behind the icons.
constexpr UINT kSpawnWorker = 0x052C;

// Gives 0 when the version cannot be read, which is below kLayeredBuild and so selects the polling
// path.
DWORD WindowsBuild()
{
    HMODULE ntdll = LoadLibraryExA("ntdll.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!ntdll)
        return 0;
    using GetVersionFn = LONG(WINAPI*)(OSVERSIONINFOEXW*);
    auto getVersion =
        reinterpret_cast<GetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    const DWORD build = getVersion && getVersion(&version) == 0 ? version.dwBuildNumber : 0;
    FreeLibrary(ntdll);
    return build;
}

// Version 6.2 is Windows 8, so Windows 7 with 6.1 fails the test.
bool IsWindows8OrLater()
{
    OSVERSIONINFOEXW version = {};
    version.dwOSVersionInfoSize = sizeof(version);
    version.dwMajorVersion = 6;
    version.dwMinorVersion = 2;
    DWORDLONG mask = 0;
    mask = VerSetConditionMask(mask, VER_MAJORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_MINORVERSION, VER_GREATER_EQUAL);
    mask = VerSetConditionMask(mask, VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&version, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) !=
           FALSE;
}
} // namespace

HWND FindDesktopWorkerW(UINT timerPeriod, bool* pLayered)
{
    *pLayered = WindowsBuild() >= kLayeredBuild;
    HWND manager = FindWindowA("Progman", "Program Manager");
    if (!manager)
    {
        LogPrint(&g_Log, "The desktop has no \"Progman\" window\n");
        return nullptr;
    }
    // The timeout keeps a shell that does not answer from blocking the caller for good.
    SendMessageTimeoutA(manager, kSpawnWorker, 13, 0, SMTO_NORMAL, 1000, nullptr);
    SendMessageTimeoutA(manager, kSpawnWorker, 13, 1, SMTO_NORMAL, 1000, nullptr);
    if (*pLayered)
        return manager;

    HWND result = nullptr;
    HWND previous = nullptr;
    bool lastHeldIcons = false;
    const DWORD start = GetTickCount();
    // Unsigned subtraction stays right when the tick count wraps around.
    while (!result && GetTickCount() - start < kWorkerSearchMilliseconds)
    {
        if (timerPeriod)
            timeBeginPeriod(timerPeriod);
        Sleep(10);
        if (timerPeriod)
            timeEndPeriod(timerPeriod);
        // Looks at one window per turn; after the last one the search restarts from the top.
        HWND worker = FindWindowExA(nullptr, previous, "WorkerW", nullptr);
        if (!worker)
        {
            previous = nullptr;
            continue;
        }
        previous = worker;
        lastHeldIcons = FindWindowExA(worker, nullptr, "SHELLDLL_DefView", nullptr) != nullptr;
        // The search follows the Z order, so this is the next WorkerW below the one holding the
        // icons.
        if (lastHeldIcons)
            result = FindWindowExA(nullptr, worker, "WorkerW", nullptr);
    }
    if (!result)
    {
        LogPrint(&g_Log, "The desktop's worker window did not appear\n");
        return nullptr;
    }
    if (IsWindows8OrLater())
        return result;
    // Before Windows 8 the worker is hidden and Progman serves as the target.
    ShowWindow(result, SW_HIDE);
    return manager;
}
