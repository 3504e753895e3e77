// The Direct3D application framework: the one application object of the renderer.
// It enumerates adapters, modes and monitors, makes the device window and the
// Direct3D 9 device, runs the message and render loop with frame pacing and
// device-loss recovery, handles power management and shuts down in order. The
// screensaver application derives from it and overrides most virtual operations.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DEnumeration.h"

class CTimer;
class DesktopOutput;
class CMultimediaTimer;
class CRenderToTexture;
class CVideoMemoryProbe;
class GoogleAnalytics4;

// The renderer's own fatal codes.
constexpr HRESULT ErrNoDirect3D = static_cast<HRESULT>(0x82000001);
constexpr HRESULT ErrNoCompatibleDevices = static_cast<HRESULT>(0x82000003);
constexpr HRESULT ErrNoHardwareDevices = static_cast<HRESULT>(0x82000005);
constexpr HRESULT ErrWallpaperSetup = static_cast<HRESULT>(0x8200000D);

// Exit codes of the paths that end the process because the program cannot run.
// Each is non-zero so that a caller (the settings program, a test harness) sees the
// failure; 1 and 9 belong to the crash report and the single-instance protocol.
enum FatalExitCode : UINT
{
    ExitNoHardwareDevices = 2,
    ExitNoWindow = 3,
    ExitDeviceCreation = 4,
    ExitDepthSurface = 5,
    ExitWallpaperOutput = 6,
    ExitScreenshotFailed = 7,
    ExitTestingFrameFailed = 8,
    ExitCreateFailed = 10,
};

// Reads "/TESTINGMODE=<shots>,<first delay s>,<interval s>" from anywhere in the
// command line (case-sensitive). Numbers too large for an int read as the largest int.
bool ParseTestingMode(const std::string& commandLine, int* pShots, int* pFirstDelay, int* pInterval);
// The log line that says what the run made of the testing switch: its numbers, or
// that a switch without three numbers was ignored; empty when the line has none.
std::string DescribeTestingSwitch(const std::string& commandLine);

// What the usage heartbeat of the loop sends after `secondsSinceLast`.
enum class HeartbeatAction
{
    None,
    Event,      // the "supportSession" event, every 300 s
    ScreenView, // a screen view after a gap of more than 1800 s
};
HeartbeatAction ChooseHeartbeat(double secondsSinceLast);
// The heartbeat's period.
constexpr double kHeartbeatSeconds = 300.0;

class CD3DApplication
{
public:
    explicit CD3DApplication(std::string commandLine);
    CD3DApplication(const CD3DApplication&) = delete;
    CD3DApplication& operator=(const CD3DApplication&) = delete;

    virtual HRESULT ConfirmDevice(const D3DCAPS9& caps, DWORD behavior, D3DFORMAT backBufferFormat);
    virtual HRESULT OneTimeSceneInit() { return S_OK; }
    virtual HRESULT InitDeviceObjects() { return S_OK; }
    virtual HRESULT ResetDevice() { return S_OK; }
    virtual HRESULT FrameMove() { return S_OK; }
    virtual HRESULT Render() { return S_OK; }
    virtual HRESULT InvalidateDeviceObjects() { return S_OK; }
    virtual HRESULT DeleteDeviceObjects() { return S_OK; }
    virtual void EmptyHookA() {}
    virtual void OnIdle() {}
    // What the loop's wait while nothing is drawn wakes for besides a message: objects
    // whose signal the idle step reads (appended to `handles`, at most
    // kMaxWakeObjects in all), and the return value, the longest the application may
    // go without an idle step (INFINITE: only its objects and messages matter).
    virtual DWORD GatherWakeObjects(std::vector<HANDLE>& handles)
    {
        (void)handles;
        return INFINITE;
    }
    // The wait ended on `handle` (`abandoned`: a mutex whose owner ended). The wait
    // has taken the signal: an auto-reset event must be set again for the idle step
    // to read, a mutex the wait acquired released.
    virtual void OnWakeObject(HANDLE handle, bool abandoned)
    {
        (void)handle;
        (void)abandoned;
    }
    virtual void SelectDisplayModes(unsigned adapter) { (void)adapter; }
    virtual HRESULT Create(HINSTANCE hInstance);
    virtual int Run();
    virtual LRESULT MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);
    virtual ~CD3DApplication();
    virtual std::string Translate(std::string text) { return text; }
    virtual void OnMonitorPowerChanged(bool on) { (void)on; }
    // Asked when the monitor comes back on: whether rendering starts again (a run the
    // user had stopped before the monitor went off stays stopped).
    virtual bool ResumesWhenMonitorOn() { return true; }
    virtual std::string GetAppName() { return "Undefined"; }
    virtual std::string GetAppId() { return "Undefined"; }
    virtual std::string GetAppVersion() { return "0.0.0"; }
    virtual std::string GetLanguage() { return "en"; }
    virtual std::string GetBuildHash() { return std::string(); }

    // Enumeration.
    unsigned FindModeIndex(unsigned adapter, UINT width, UINT height, UINT refreshRate, D3DFORMAT format);
    // Whether the adapter's current display mode differs in width or height from the
    // desktop mode the enumeration recorded (the wallpaper then starts again). False for
    // an adapter that was not enumerated or whose mode Direct3D cannot tell.
    bool HasDisplayModeChanged(unsigned adapter);
    // Index of the enumerated adapter whose device name ("\\.\DISPLAY1") is exactly
    // `deviceName`, of the monitor record of `monitor`; -1 when there is none.
    int FindAdapterByDeviceName(const std::string& deviceName) const;

    // Device and loop.
    HRESULT CopyToSwapChains();
    HRESULT PresentFrame();
    void SleepPrecise(DWORD milliseconds);

    // Video memory of the adapter in use (WMI value, else DirectDraw's total, asked of
    // DirectDraw once a run).
    UINT GetVideoMemory();
    // WMI's video memory of the adapter behind `monitor` (0 when not listed), asked
    // once a run for each monitor.
    UINT GetVideoMemoryOfMonitor(HMONITOR monitor);

    // Public so that the window procedure, the derived classes and the tests reach them.
    bool m_bWallpaper = false;
    bool m_bWallpaperOutputReady = false;
    bool m_bAttachedToDesktop = false;
    // The wallpaper's desktop output when its window is not behind the icons.
    std::unique_ptr<DesktopOutput> m_pDesktopOutput;
    UINT m_nFrameCount = 0;
    float m_fRefreshRate = 30.0f;
    float m_fFrameLimit = 100000.0f;
    bool m_bVSync = true;
    bool m_bMultiSample = false;
    unsigned m_nMultiSampleQuality = 1;
    CTimer* m_pTimer = nullptr;
    CMultimediaTimer* m_pSessionClock = nullptr;
    AdapterRecord m_Adapters[kMaxAdapters] = {};
    BOOL m_bActive = 0;
    BOOL m_bReady = 0;
    BOOL m_bWindowed = 0;
    MonitorRecord m_Monitors[kMaxMonitors] = {};
    unsigned m_nMonitorCount = 0;
    unsigned m_nAdapter = 0;
    BOOL m_bShowBlackScreens = 1;
    BOOL m_bMultiMonitor = 0;
    BOOL m_bMonitorOffByApp = 0;
    bool m_bMonitorOn = true;
    bool m_bResetBeforeClose = false;
    bool m_bTestingMode = false;
    int m_nTestShots = 0;
    int m_nTestFirstDelay = 0;
    int m_nTestInterval = 0;
    D3DPRESENT_PARAMETERS m_PresentParams = {};
    HWND m_hWindow = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pd3dDevice = nullptr;
    D3DCAPS9 m_DeviceCaps = {};
    RECT m_rcClientRect = {};
    float m_fFramesPerSecond = 0.0f;
    float m_fScreenScaleX = 0.0f;
    float m_fScreenScaleY = 0.0f;
    unsigned m_nWindowWidth = 400;
    unsigned m_nWindowHeight = 300;
    const char* m_szTitle = "D3D9 Application";
    unsigned m_nMinStencilBits = 0;
    BOOL m_bFullscreenCursor = 0;
    BOOL m_bDisableMonitorSleep = 0;
    CRenderToTexture* m_pSplash = nullptr;
    D3DXCOLOR m_FadeColor{0.0f, 0.0f, 0.0f, 0.0f};
    float m_fFadeLevel = 1.0f;

protected:
    // The framework's own steps and state: the derived classes and the framework's
    // tests reach them, other callers do not.
    virtual HRESULT OnBeforeCreateDevice() { return S_OK; }
    virtual HRESULT FinalCleanup() { return S_OK; }
    virtual bool IsFrameDue();
    virtual bool CanRender();
    virtual void CheckMonitorPower();
    virtual int RunScreenshotMode();
    virtual void EmptyHookB() {}
    virtual void OnResumeFromSuspend() {}

    // Enumeration.
    HRESULT EnumerateAdapters();
    bool ChooseDepthFormat(UINT ordinal, D3DDEVTYPE type, D3DFORMAT target, D3DFORMAT* pDepthFormat);
    void EnumerateMonitors();
    unsigned FindLargestMode(unsigned adapter);
    int FindMonitorIndex(HMONITOR monitor) const;
    // Appends a monitor record; a full table keeps its records and the new one is
    // dropped with a log line. False when dropped.
    bool AddMonitorRecord(const MonitorRecord& record);

    // Windows and device.
    HRESULT CreateMainWindow();
    HRESULT InitDevice();

    // Loop.
    // The clock IsFrameDue paces by (a multimedia timer unless one is given here; tests
    // give a clock they move by hand).
    void SetPacingClock(std::unique_ptr<CTimer> clock);
    HRESULT ProcessFrame();
    // The loop's wait while nothing is drawn: until a message comes or one of the
    // application's wake objects is signalled, at the longest until something the
    // loop polls is due (see InactiveWaitLimit).
    void WaitWhileInactive();
    // The longest the inactive wait may last for what the framework itself polls:
    // the monitor's power state where no notification comes, the screensaver mode's
    // countdowns, and the usage heartbeat.
    DWORD InactiveWaitLimit();
    static constexpr DWORD kInactiveWaitMilliseconds = 500;
    static constexpr DWORD kMaxWakeObjects = MAXIMUM_WAIT_OBJECTS - 1;

    // Shut-down and fatal errors.
    HRESULT ShutdownDevice();
    HRESULT ShowFatalError(HRESULT code);
    // The text ShowFatalError shows for `code`, exit note included.
    std::string FatalErrorText(HRESULT code);
    // Logs the exit and ends the process with `code`.
    [[noreturn]] void ExitFatal(FatalExitCode code);

    // Power management set-up at the end of Create.
    void SetupPowerManagement(float idleSeconds);

    // Usage statistics: the session start (unless switched off) and the heartbeat
    // of the loop.
    void SendAnalyticsSession();
    void SendUsageHeartbeat();
    void ReleaseDeviceAndWindow();

    bool m_bLayeredWindow = false;
    HWND m_hDesktopParent = nullptr;
    unsigned m_nMinPixelShaderVersion = 0;
    unsigned m_nAdapterCount = 0;
    int m_nVideoMemory = -1;
    int m_nMonitorPowerOffTimeout = 0;
    float m_fMonitorPowerOffCountdown = 0.0f;
    HANDLE m_hMonitorPowerTimerStopEvent = nullptr;
    HANDLE m_hMonitorPowerTimerStartEvent = nullptr;
    HANDLE m_hMonitorPowerTimerRestartEvent = nullptr;
    HANDLE m_hMonitorPowerOffEvent = nullptr;
    HPOWERNOTIFY m_hPowerNotify = nullptr;
    HANDLE m_hMonitorDevice = INVALID_HANDLE_VALUE;
    int m_nSuspendTimeout = 0;
    float m_fSuspendCountdown = 0.0f;
    UINT m_uTimerPeriod = 0;
    // This run told the system a screensaver is running (screensaver mode).
    bool m_bScreensaverFlagSet = false;
    // The wallpaper rests on the system's "a screensaver is running" flag.
    bool m_bRestingForScreensaver = false;
    D3DPRESENT_PARAMETERS* m_pPresentParamsArray = nullptr;
    HWND m_hFocusWindow = nullptr;
    D3DSURFACE_DESC m_BackBufferDesc = {};
    DWORD m_dwBehaviorFlags = 0;
    DWORD m_dwWindowStyle = 0;
    RECT m_rcWindowRect = {};
    WORD m_nSwapChainCount = 0;
    IDirect3DSwapChain9* m_pSwapChains[kMaxSwapChains] = {};
    char m_szDeviceDescription[90] = {};
    BOOL m_bWantDepthBuffer = 1;
    unsigned m_nMinDepthBits = 16;
    std::shared_ptr<GoogleAnalytics4> m_pAnalytics;
    float m_fLastHeartbeat = 0.0f;
    std::string m_strScreenName;

    // Power-policy countdown steps of the loop.
    void StepMonitorPowerCountdown();
    void StepSuspendCountdown();
    // User input seen by the window procedure: restarts both countdowns.
    void OnUserInput(HWND hWnd);
    // The closing sequence of WM_CLOSE.
    void CloseWindowSequence(HWND hWnd);
    // Gives back the system's "a screensaver is running" flag this run set: a run that
    // ends any other way than through WM_CLOSE (the testing mode) must not leave it,
    // or an animated wallpaper stays paused for good.
    void ClearScreensaverFlag();
    void OnMonitorPowerSetting(DWORD state);

private:
    // The named steps of InitDevice (DeviceCreation.cpp).
    struct CreationSteps;

    HINSTANCE m_hInstance = nullptr;
    std::string m_strCommandLine;
    // The loop's pacing clock and frame-rate meter, created on first use.
    std::unique_ptr<CTimer> m_pPacingClock;
    std::unique_ptr<CMultimediaTimer> m_pFpsClock;
    UINT m_nFpsFrames = 0;
    double m_fFpsLastTime = 0.0;
    bool m_bPresented = true;
    bool m_bFirstFrame = true;
    // The log says once when the first frame was presented: the start ends there.
    bool m_bFirstFrameShown = false;
    // Last mouse position seen by the window procedure; unset until the first move.
    bool m_bMouseSeen = false;
    short m_nMouseX = 0;
    short m_nMouseY = 0;
    bool m_bMonitorStepStarted = false;
    float m_fMonitorStepPrevious = 0.0f;
    bool m_bSuspendStepStarted = false;
    DWORD m_dwSuspendStepPrevious = 0;
    // The video-memory questions and their answers.
    std::unique_ptr<CVideoMemoryProbe> m_pVideoMemoryProbe;
};

// The process-wide application object (set by the constructor).
extern CD3DApplication* g_pD3DApplication;
// Called after the log line "Error in %s, line %u\n" for an error the code cannot name.
extern void (*g_pfnErrorHook)();

// Logs "Error in %s, line %u\n" with the source file and line, then calls g_pfnErrorHook.
void ReportErrorLocation(const char* file, unsigned line);

// Window procedure of the class "Direct3D Window": forwards to g_pD3DApplication.
LRESULT CALLBACK D3DApplicationWndProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam);

// Writes the program file's folder with its trailing backslash (empty without one).
void GetModuleFolder(char* buffer, DWORD size);

// An alpha-blended rectangle of one colour over the whole back buffer.
void DrawColorQuad(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, UINT width, UINT height);

// Switches desktop composition; true when the state was changed.
bool SetDesktopComposition(bool enable);
