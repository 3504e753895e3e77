// Construction, destruction and the start-up sequence of the application object.
#include "Internal.h"
#include "VideoMemoryProbe.h"

#include <mmsystem.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Engine/Analytics/Analytics.h"
#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Stopwatch.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/DesktopOutput.h"
#include "Engine/Wallpaper/DesktopWorker.h"

// The object that the window procedure forwards to. The constructor sets it and the destructor
// clears it, so it is null outside that span.
CD3DApplication* g_pD3DApplication = nullptr;
// Called by ReportErrorLocation after logging; while it is null, an error is logged and the
// program goes on.
void (*g_pfnErrorHook)() = nullptr;

namespace
{
// Numbers of the testing switch that do not fit an int are taken as the largest int.
int ParseCount(const std::string& digits)
{
    // strtoull sets errno on overflow but does not clear it on success, so an old ERANGE would be
    // taken for a new one.
    errno = 0;
    const unsigned long long value = std::strtoull(digits.c_str(), nullptr, 10);
    // ERANGE covers numbers too large for the 64-bit type, the comparison those between the two
    // types: 3000000000 parses well but exceeds 2147483647, so it becomes INT_MAX.
    if (errno == ERANGE || value > static_cast<unsigned long long>(INT_MAX))
        return INT_MAX;
    return static_cast<int>(value);
}

// Opens an event that another process has created and does not create one. Null is returned when
// there is none, so the handles kept from here may be null.
HANDLE OpenManagerEvent(DWORD access, const char* name)
{
    return OpenEventA(access, FALSE, name);
}

// Clearing the handle makes a second call harmless.
void CloseIfOpen(HANDLE& handle)
{
    if (handle)
    {
        CloseHandle(handle);
        handle = nullptr;
    }
}
// Reads "digits,digits,digits" at `pos`; the command line can be as long as Windows
// allows, so it is scanned by hand rather than handed to a regular expression.
bool ReadThreeCounts(const std::string& text, std::size_t pos, int counts[3])
{
    for (int i = 0; i < 3; ++i)
    {
        // The second and third numbers need a comma directly before them; the test itself steps
        // past it.
        if (i > 0 && (pos >= text.size() || text[pos++] != ','))
            return false;
        const std::size_t begin = pos;
        while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9')
            ++pos;
        // A missing number fails the whole reading, as in "3,,5". What follows the third number is
        // not looked at, so "3,10,5 /x" is accepted. After a failure the array may be partly
        // filled.
        if (pos == begin)
            return false;
        counts[i] = ParseCount(text.substr(begin, pos - begin));
    }
    return true;
}

} // namespace

void ReportErrorLocation(const char* file, unsigned line)
{
    // Logged first, since the hook below does not come back.
    LogPrint(&g_Log, "Error in %s, line %u\n", file, line);
    if (g_pfnErrorHook)
    {
        // The hook ends the process with a report.
        LowerScreensaverFlagBeforeExit();
        g_pfnErrorHook();
    }
}

// Finds the first occurrence of the switch that has three numbers after it. The three outputs are
// written on success alone, so the caller's values survive a failure. The search is
// case-sensitive.
bool ParseTestingMode(const std::string& commandLine, int* pShots, int* pFirstDelay, int* pInterval)
{
    static const std::string kSwitch = "/TESTINGMODE=";
    for (std::size_t at = commandLine.find(kSwitch); at != std::string::npos;
         at = commandLine.find(kSwitch, at + 1))
    {
        int counts[3];
        // A malformed switch does not end the search: "/TESTINGMODE=a /TESTINGMODE=3,10,5" still
        // gives 3, 10 and 5.
        if (!ReadThreeCounts(commandLine, at + kSwitch.size(), counts))
            continue;
        *pShots = counts[0];
        *pFirstDelay = counts[1];
        *pInterval = counts[2];
        return true;
    }
    return false;
}

std::string DescribeTestingSwitch(const std::string& commandLine)
{
    int shots = 0, firstDelay = 0, interval = 0;
    if (ParseTestingMode(commandLine, &shots, &firstDelay, &interval))
        return FormatString("Testing mode: %i pictures, the first after %i s, then every %i s\n", shots,
                            firstDelay, interval);
    // Searched without the equals sign, so that a bare switch also gets the hint. With no switch
    // at all the result is empty.
    if (commandLine.find("/TESTINGMODE") != std::string::npos)
        return "Testing mode switch ignored: it needs three whole numbers, as in /TESTINGMODE=3,10,5\n";
    return std::string();
}

// Both limits belong to the lower step: exactly kHeartbeatSeconds still gives None, and past that
// limit exactly 1800 seconds still gives Event.
HeartbeatAction ChooseHeartbeat(double secondsSinceLast)
{
    if (secondsSinceLast <= kHeartbeatSeconds)
        return HeartbeatAction::None;
    return secondsSinceLast > 1800.0 ? HeartbeatAction::ScreenView : HeartbeatAction::Event;
}

// Makes the object reachable for the window procedure, settles the testing mode and opens the
// manager's events. A missing event is no failure; its handle just stays null.
CD3DApplication::CD3DApplication(std::string commandLine)
    : m_strCommandLine(std::move(commandLine)), m_pVideoMemoryProbe(std::make_unique<CVideoMemoryProbe>())
{
    g_pD3DApplication = this;

    if (ParseTestingMode(m_strCommandLine, &m_nTestShots, &m_nTestFirstDelay, &m_nTestInterval))
    {
        m_bTestingMode = true;
        // Before any timer exists, so that every clock of the run is the deterministic one.
        EnableDebugTimer();
    }

    // The global timer is borrowed, while the session clock is owned and deleted in the
    // destructor.
    m_pTimer = GetGlobalTimer();
    m_pSessionClock = new CMultimediaTimer();

    // The stop, start and restart events are opened for signalling, the power-off event further
    // down for waiting.
    m_hMonitorPowerTimerStopEvent =
        OpenManagerEvent(EVENT_MODIFY_STATE, "Halcyra screensaver manager event stop timer");
    m_hMonitorPowerTimerStartEvent =
        OpenManagerEvent(EVENT_MODIFY_STATE, "Halcyra screensaver manager event start timer");
    m_hMonitorPowerTimerRestartEvent =
        OpenManagerEvent(EVENT_MODIFY_STATE, "Halcyra screensaver manager event restart timer");
    m_hMonitorPowerOffEvent =
        OpenManagerEvent(SYNCHRONIZE, "Halcyra screensaver manager event monitor power off");
}

CD3DApplication::~CD3DApplication()
{
    CloseIfOpen(m_hMonitorPowerTimerStopEvent);
    CloseIfOpen(m_hMonitorPowerTimerStartEvent);
    CloseIfOpen(m_hMonitorPowerTimerRestartEvent);
    CloseIfOpen(m_hMonitorPowerOffEvent);
    if (m_hPowerNotify)
    {
        UnregisterPowerSettingNotification(m_hPowerNotify);
        m_hPowerNotify = nullptr;
    }
    // Both values mean that no device is open: INVALID_HANDLE_VALUE is what CreateFile returns on
    // failure.
    if (m_hMonitorDevice != INVALID_HANDLE_VALUE && m_hMonitorDevice != nullptr)
        CloseHandle(m_hMonitorDevice);
    m_hMonitorDevice = INVALID_HANDLE_VALUE;
    // The session ends and its requests are brought to an end here, so that no WinINet
    // thread reports after the program has started to tear down.
    Analytics::EndSession(std::move(m_pAnalytics));
    delete m_pSessionClock;
    m_pSessionClock = nullptr;
    // m_pTimer is the global clock, which lives to the end of the process.
    m_pTimer = nullptr;
    // The pointer may refer to the member m_PresentParams, which must not be deleted; any other
    // value is taken as an array owned by this object.
    if (m_pPresentParamsArray != &m_PresentParams)
        delete[] m_pPresentParamsArray;
    m_pPresentParamsArray = nullptr;
    // The window procedure must not reach an object that is gone.
    if (g_pD3DApplication == this)
        g_pD3DApplication = nullptr;
}

// Accepts a device whatever its capabilities, behaviour flags and format.
HRESULT CD3DApplication::ConfirmDevice(const D3DCAPS9&, DWORD, D3DFORMAT)
{
    return S_OK;
}

// Runs the start-up steps in an order where each builds on the one before: Direct3D, adapters,
// monitors, window, scene, device. Some failures return an error code, others end the process
// through ExitFatal, and m_bReady is set once everything has succeeded.
HRESULT CD3DApplication::Create(HINSTANCE hInstance)
{
    m_hInstance = hInstance;
    // Both video-memory questions take long under Wine and need neither Direct3D nor
    // the window: they are asked beside them.
    m_pVideoMemoryProbe->StartAsking();

    float idleSeconds = 0.0f;
    LASTINPUTINFO lastInput = {};
    // Windows checks this size, and the call fails if it is not set.
    lastInput.cbSize = sizeof(lastInput);
    // Unsigned subtraction stays right when the tick count wraps after about 49.7 days: last input
    // at 0xFFFFFF00 and now 0x00000100 gives 512 ms, or 0.512 s. SetupPowerManagement receives the
    // value at the end.
    if (GetLastInputInfo(&lastInput))
        idleSeconds = static_cast<float>(GetTickCount() - lastInput.dwTime) * 0.001f;
    else
        LogPrint(&g_Log, "PM: GetLastInputInfo call failed! Error code: %u\n",
                 static_cast<unsigned>(GetLastError()));

    TIMECAPS timeCaps = {};
    // Takes the shortest period the system supports; 0 records that it is not known.
    if (timeGetDevCaps(&timeCaps, sizeof(timeCaps)) == TIMERR_NOERROR)
        m_uTimerPeriod = timeCaps.wPeriodMin;
    else
        m_uTimerPeriod = 0;
    LogPrint(&g_Log, "Multimedia timer resolution: %u\n", m_uTimerPeriod);

    LogSystemInformation();

    m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
    if (!m_pD3D)
    {
        ShowFatalError(ErrNoDirect3D);
        return E_FAIL;
    }

    if (EnumerateAdapters() == ErrNoCompatibleDevices)
    {
        LogPrint(&g_Log, "\nNo hardware-accelerated Direct3D devices");
        // Writes every adapter to the log before giving up. This needs the Direct3D object, so it
        // comes before the release.
        const UINT count = m_pD3D->GetAdapterCount();
        for (UINT i = 0; i < count; ++i)
        {
            D3DADAPTER_IDENTIFIER9 identifier = {};
            m_pD3D->GetAdapterIdentifier(i, 0, &identifier);
            LogPrint(&g_Log, "\n");
            LogPrint(&g_Log, "\nDevice %u:", i);
            LogPrint(&g_Log, "\n");
            LogAdapterIdentifier(identifier);
        }
        SafeRelease(m_pD3D);
        ShowFatalError(ErrNoHardwareDevices);
        ExitFatal(ExitNoHardwareDevices);
    }

    EnumerateMonitors();

    m_DeviceCaps = m_Adapters[0].Devices[0].Caps;

    if (m_bWallpaper)
    {
        // Drawing behind the desktop icons is tried on Windows 7 or later with desktop composition
        // on. Otherwise the wallpaper falls back to adapter 0, and in both cases the multi-monitor
        // and black-screen settings are switched off.
        m_bAttachedToDesktop = IsWindows7OrLater() && IsDwmCompositionEnabled();
        if (m_bAttachedToDesktop)
            m_hDesktopParent = FindDesktopWorkerW(m_uTimerPeriod, &m_bLayeredWindow);
        if (!m_bAttachedToDesktop)
            m_nAdapter = 0;
        m_bMultiMonitor = 0;
        m_bShowBlackScreens = 0;
    }

    if (m_Adapters[0].Devices[0].Caps.NumberOfAdaptersInGroup <= 1)
        m_bMultiMonitor = 0;
    // An adapter number beyond the monitors found falls back to the first, which is why
    // EnumerateMonitors has to run earlier.
    if (m_nAdapter >= m_nMonitorCount)
        m_nAdapter = 0;

    // A window that already exists is kept.
    if (!m_hWindow)
    {
        const HRESULT hr = CreateMainWindow();
        if (FAILED(hr))
            return hr;
    }

    if (m_pD3D)
        LogDeviceCaps(m_DeviceCaps, m_Adapters[0].Identifier);

    if (!m_hFocusWindow)
        m_hFocusWindow = m_hWindow;
    if (!m_hWindow)
    {
        LogPrint(&g_Log, "Failed to create window.\n");
        ExitFatal(ExitNoWindow);
    }

    m_dwWindowStyle = static_cast<DWORD>(GetWindowLongA(m_hWindow, GWL_STYLE));
    GetWindowRect(m_hWindow, &m_rcWindowRect);
    GetClientRect(m_hWindow, &m_rcClientRect);

    HRESULT hr = OneTimeSceneInit();
    if (FAILED(hr))
    {
        SafeRelease(m_pD3D);
        REPORT_ERROR_LOCATION();
        return hr;
    }

    hr = InitDevice();
    if (FAILED(hr))
    {
        // Goes back to windowed mode where a device exists, so that a full-screen mode is not left
        // on while the error is shown.
        m_PresentParams.Windowed = TRUE;
        if (m_pd3dDevice)
            m_pd3dDevice->Reset(&m_PresentParams);
        CloseWindow(m_hWindow);
        // Lack of memory gets a message of its own, and a lost device is not reported as a program
        // error. Whichever it was, the process ends below.
        if (hr == D3DERR_OUTOFVIDEOMEMORY || hr == E_OUTOFMEMORY)
            ShowFatalError(hr);
        else if (hr != D3DERR_DEVICELOST)
            REPORT_ERROR_LOCATION();
        LogPrint(&g_Log, "Device creation failed: %s\n", DXGetErrorString(hr));
        ExitFatal(ExitDeviceCreation);
    }

    if (!IsAnalyticsDisabled())
        SendAnalyticsSession();

    SetupPowerManagement(idleSeconds);

    DXUtil::Stopwatch(DXUtil::StopwatchStart);

    m_bReady = 1;
    return S_OK;
}

// Does not return. ExitProcess does not unwind the stack, so destructors of the callers' local
// objects do not run.
void CD3DApplication::ExitFatal(FatalExitCode code)
{
    LogPrint(&g_Log, "Exiting with code %u\n", static_cast<unsigned>(code));
    ExitProcess(code);
}

LRESULT CALLBACK D3DApplicationWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Messages can arrive while no application object exists, for instance after its destruction;
    // they get the default handling.
    if (!g_pD3DApplication)
        return DefWindowProcA(hWnd, message, wParam, lParam);
    return g_pD3DApplication->MsgProc(hWnd, message, wParam, lParam);
}

// Gives the folder of the running program with its trailing backslash: "C:\App\saver.scr" becomes
// "C:\App\". On failure, or without a backslash in the path, the buffer holds an empty string.
void GetModuleFolder(char* buffer, DWORD size)
{
    if (!buffer || size == 0)
        return;
    const DWORD length = GetModuleFileNameA(nullptr, buffer, size);
    // On truncation the function returns the buffer size, so a length equal to it means an
    // incomplete path.
    if (length == 0 || length >= size)
    {
        buffer[0] = '\0';
        return;
    }
    char* lastSlash = std::strrchr(buffer, '\\');
    if (lastSlash)
        lastSlash[1] = '\0';
    else
        buffer[0] = '\0';
}
