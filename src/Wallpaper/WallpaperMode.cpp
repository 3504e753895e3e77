/*
 * Runs the renderer as the desktop wallpaper, driven by window messages, tray commands and an idle
 * step. Begin adds the tray icon, shows the output and starts watching the wallpaper setting in
 * the registry; End takes the icon away and releases the desktop, on WM_CLOSE or from the
 * destructor. In between, m_bRunning and m_bPaused record whether the wallpaper runs and whether a
 * screensaver has paused it. GatherWakeObjects names the handles to sleep on, OnWakeObject puts
 * back what the wait took, and OnIdle then acts on it.
 */
#include "Engine/Wallpaper/WallpaperMode.h"

#include <dwmapi.h>
#include <mmsystem.h>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/Autorun.h"
#include "Engine/Wallpaper/EndWatchdog.h"
#include "Engine/Wallpaper/RenderToDesktop.h"

namespace
{
const char* const kPauseEventName = "Halcyra Animated Wallpaper pause event";
const char* const kScreensaverMutex = "Halcyra Screensaver mutex";
const char* const kDesktopKey = "Control Panel\\Desktop";
const char* const kStoppedBalloon = "Wallpaper has been stopped.";
constexpr float kBalloonSeconds = 3.0f;

// A missing library, a missing function and a failed call all count as composition off.
bool IsCompositionOn()
{
    HMODULE dwm = LoadLibraryExA("dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm)
        return false;
    using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
    auto isEnabled = reinterpret_cast<IsEnabledFn>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    BOOL on = FALSE;
    const bool result = isEnabled && SUCCEEDED(isEnabled(&on)) && on;
    FreeLibrary(dwm);
    return result;
}

void SetComposition(bool on)
{
    HMODULE dwm = LoadLibraryExA("dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm)
        return;
    using EnableFn = HRESULT(WINAPI*)(UINT);
    // The export is looked up by its ordinal, 102; where it is absent, composition stays as it is.
    auto enable =
        reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
    if (enable)
        enable(on ? 1 : 0);
    FreeLibrary(dwm);
}

// Asks the shell's desktop to lay out its windows again (it shows or drops the worker
// window the attached output lives in).
void RefreshDesktop()
{
    if (HWND manager = FindWindowA("Progman", "Program Manager"))
        SendMessageTimeoutA(manager, 0x052C, 13, 1, SMTO_NORMAL, 1000, nullptr);
}

std::string ReadWallpaperValue()
{
    std::string value;
    Registry::ReadString(HKEY_CURRENT_USER, kDesktopKey, "WallPaper", value, false);
    return value;
}
} // namespace

WallpaperMode::WallpaperMode(WallpaperHost& host, const std::string& title, HICON icon)
    : m_Host(host), m_strTitle(title), m_hIcon(icon)
{
}

WallpaperMode::~WallpaperMode()
{
    End();
    CloseScreensaverHandle();
    if (m_hPauseEvent)
        CloseHandle(m_hPauseEvent);
    if (m_hWatchEvent)
        CloseHandle(m_hWatchEvent);
    if (m_hWatchedKey)
        RegCloseKey(m_hWatchedKey);
}

void WallpaperMode::Begin()
{
    m_bBegun = true;
    // Null when the event cannot be opened; OnIdle and GatherWakeObjects then leave it out, and no
    // screensaver pauses the wallpaper.
    m_hPauseEvent = OpenEventA(SYNCHRONIZE | EVENT_MODIFY_STATE, FALSE, kPauseEventName);
    m_Tray.Fill(m_Host.MainWindow(), m_hIcon, m_strTitle);
    m_Tray.Add();
    ::ReadAutorunEntry(&m_bAutostart);
    LogPrint(&g_Log, "Start wallpaper: composition %s\n", IsCompositionOn() ? "Enabled" : "Disabled");
    ShowOutput(IsCompositionOn());
    SetUpWatcher();
    m_dwLastCheck = timeGetTime();
}

// The leading :: reaches the free function, which this method of the same name hides.
void WallpaperMode::ReadAutorunEntry()
{
    ::ReadAutorunEntry(&m_bAutostart);
}

void WallpaperMode::SetUpWatcher()
{
    m_strLastWallpaper = ReadWallpaperValue();
    // Auto-reset: a successful wait clears it, which is why OnWakeObject has to set it again.
    m_hWatchEvent = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    // One registration reports one change, so WatchWallpaperSetting renews it after each.
    if (m_hWatchEvent &&
        RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_NOTIFY, &m_hWatchedKey) == ERROR_SUCCESS)
        RegNotifyChangeKeyValue(m_hWatchedKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWatchEvent, TRUE);
}

void WallpaperMode::End()
{
    // Makes a second call do nothing, such as the destructor's after WM_CLOSE.
    if (!m_bBegun)
        return;
    m_bBegun = false;
    m_Tray.Remove();
    if (m_bAutostartWrite)
        WriteAutorunEntry(m_bAutostart);
    if (RenderToDesktop* pManager = m_Host.DesktopManager())
        pManager->Release();
    LogPrint(&g_Log, "Wallpaper mode ended: desktop settings restored\n");
}

void WallpaperMode::Start()
{
    const bool composition = IsCompositionOn();
    LogPrint(&g_Log, "Start wallpaper: composition %s\n", composition ? "Enabled" : "Disabled");
    // After a change of display mode, or for an attached output without composition, a new process
    // takes over instead of this one showing its output again.
    if (m_Host.DisplayModeChanged() || (m_Host.IsAttached() && !composition))
        Restart();
    else
    {
        if (RenderToDesktop* pManager = m_Host.DesktopManager())
            pManager->KeepUserChanges();
        ShowOutput(composition);
    }
    m_Host.UnmuteWallpaperSound();
}

// Brings up one of two outputs: with an initialized desktop manager, its wallpaper and colour key;
// otherwise, if attached, the main window itself. With neither, only the clock and the running
// state change. Stop uses the same test to undo the matching branch.
void WallpaperMode::ShowOutput(bool composition)
{
    m_Host.RebaseClock();
    SetRunning(true);
    RenderToDesktop* pManager = m_Host.DesktopManager();
    if (pManager && pManager->IsInitialized())
    {
        pManager->ApplyWallpaper();
        pManager->SetColorKey();
        if (composition)
            SetComposition(false);
    }
    else if (m_Host.IsAttached())
    {
        // Shown without being activated, so the window the user works in keeps the focus.
        ShowWindow(m_Host.MainWindow(), SW_SHOWNA);
        RefreshDesktop();
    }
}

void WallpaperMode::Stop()
{
    LogPrint(&g_Log, "Stop wallpaper\n");
    SetRunning(false);
    // Silent at once: giving the desktop back broadcasts the change to every window
    // and can take seconds.
    m_Host.MuteWallpaperSound();
    RenderToDesktop* pManager = m_Host.DesktopManager();
    if (pManager && pManager->IsInitialized())
    {
        pManager->RestoreWallpaper();
        if (!IsCompositionOn())
            SetComposition(true);
    }
    else if (m_Host.IsAttached())
    {
        ShowWindow(m_Host.MainWindow(), SW_HIDE);
        RefreshDesktop();
    }
}

void WallpaperMode::Restart()
{
    // Armed before the new run starts: a start or a close that never returns still
    // ends this run, and the log says why.
    if (!EndWatchdog::Arm(EndWatchdog::kRestartSeconds, g_Log.GetFileName(),
                          FormatString("Restart: this run did not end within %u s of handing over; ending it "
                                       "(exit code %u)",
                                       EndWatchdog::kRestartSeconds, EndWatchdog::kStuckExitCode),
                          EndWatchdog::kStuckExitCode))
        LogPrint(&g_Log, "Restart: no watch over this run's end (%lu)\n", static_cast<unsigned long>(GetLastError()));
    // The new process starts while this one still holds the desktop, which is given back only when
    // the WM_CLOSE posted by Exit reaches OnMessage.
    StartWallpaperProcess();
    m_Host.CloseLog();
    Exit();
}

void WallpaperMode::Exit()
{
    SetRunning(false);
    // Posted, not sent: the caller, such as Command or Restart, returns before the window closes
    // and End runs.
    PostMessageA(m_Host.MainWindow(), WM_CLOSE, 0, 0);
}

// Changes this object's flag and the host's together. It neither shows or hides the output nor
// touches the sound; the callers see to that.
void WallpaperMode::SetRunning(bool running)
{
    m_bRunning = running;
    m_Host.SetActive(running);
}

// Works in a fixed order: the wallpaper setting on every call, then the end of a pause, then a new
// screensaver's start. The last two wait for kWallpaperCheckInterval to pass unless m_bCheckNow
// asks for them at once. Since the pause's end is judged first, a screensaver that starts just
// after another has ended pauses the resumed wallpaper again.
void WallpaperMode::OnIdle()
{
    if (!m_bBegun)
        return;
    // A change seen while paused is kept for the screensaver's end: read and dropped
    // here, it was lost, and the wallpaper came back over the user's choice.
    if (WatchWallpaperSetting())
    {
        if (m_bRunning)
            StopWithBalloon();
        else if (m_bPaused)
        {
            m_bWallpaperChosenWhilePaused = true;
            LogPrint(&g_Log, "Desktop wallpaper now \"%s\" during the pause; it counts at the pause's end\n",
                     m_strLastWallpaper.c_str());
        }
        else
            LogPrint(&g_Log,
                     "Desktop wallpaper now \"%s\"; the wallpaper is not running and is left as it is\n",
                     m_strLastWallpaper.c_str());
    }
    const DWORD now = timeGetTime();
    // Unsigned subtraction stays right when the millisecond clock wraps after about 49.7 days: 5
    // minus 0xFFFFFFFB gives 10.
    if (!m_bCheckNow && now - m_dwLastCheck <= kWallpaperCheckInterval)
        return;
    m_bCheckNow = false;
    // A released mutex is not enough to end the pause; its name must be gone too.
    if (m_bPaused && !m_bRunning && !ScreensaverRuns())
    {
        m_bPaused = false;
        m_bScreensaverReleased = false;
        if (m_bWallpaperChosenWhilePaused)
        {
            m_bWallpaperChosenWhilePaused = false;
            LogPrint(&g_Log, "Wallpaper not resumed: another desktop wallpaper was chosen while it was paused\n");
            StopWithBalloon();
        }
        else
        {
            // The pause left the output in place, so resuming takes the clock, the running state
            // and the sound, but not ShowOutput.
            m_Host.RebaseClock();
            SetRunning(true);
            m_Host.UnmuteWallpaperSound();
            LogPrint(&g_Log, "Wallpaper resumed: the screensaver has ended\n");
        }
    }
    // Judged by the wallpaper's own state, not by the framework's active flag: with
    // the monitor off that flag is clear, and a screensaver that starts then must
    // still keep the wallpaper paused once the monitor comes back.
    if (m_hPauseEvent && WaitForSingleObject(m_hPauseEvent, 0) == WAIT_OBJECT_0)
    {
        if (!m_bRunning)
            LogPrint(&g_Log,
                     "A screensaver has started; the wallpaper is not running and is left as it is\n");
        else
        {
            SetRunning(false);
            m_Host.MuteWallpaperSound();
            m_bPaused = true;
            m_bScreensaverReleased = false;
            // Only a choice made during this pause counts at its end.
            m_bWallpaperChosenWhilePaused = false;
            LogPrint(&g_Log, "Wallpaper paused: a screensaver has started\n");
        }
    }
    m_dwLastCheck = now;
}

// A named mutex exists as long as some process holds a handle to it, so being able to open it
// means the screensaver is still there.
bool WallpaperMode::ScreensaverRuns()
{
    // Our own handle would keep the name alive.
    CloseScreensaverHandle();
    HANDLE screensaver = OpenMutexA(SYNCHRONIZE, FALSE, kScreensaverMutex);
    if (!screensaver)
        return false;
    CloseHandle(screensaver);
    return true;
}

void WallpaperMode::CloseScreensaverHandle()
{
    if (m_hScreensaver)
        CloseHandle(m_hScreensaver);
    m_hScreensaver = nullptr;
}

// Adds the handles to wait on and returns the longest wait in milliseconds. The handles stay owned
// by this object, so the caller must not close them. Only a pause gives a bounded wait, because
// its end has to be noticed.
DWORD WallpaperMode::GatherWakeObjects(std::vector<HANDLE>& handles)
{
    if (!m_bBegun)
        return INFINITE;
    if (m_hWatchEvent && m_hWatchedKey)
        handles.push_back(m_hWatchEvent);
    // A screensaver's start is taken as it comes: resting while the monitor is off, it
    // pauses the wallpaper; stopped, it is let go, where left waiting it paused the
    // wallpaper that the user started later.
    if (m_hPauseEvent)
        handles.push_back(m_hPauseEvent);
    if (m_bRunning)
        return INFINITE;
    // Stopped: only the tray starts it again.
    if (!m_bPaused)
        return INFINITE;
    // The mutex is free by now, but its name may live on in the screensaver's process. Waiting on
    // it again would succeed at once each time and spin, so the name is polled instead.
    if (m_bScreensaverReleased)
    {
        m_bCheckNow = true;
        return kWallpaperCheckInterval;
    }
    if (!m_hScreensaver)
        m_hScreensaver = OpenMutexA(SYNCHRONIZE, FALSE, kScreensaverMutex);
    if (!m_hScreensaver)
    {
        // Already gone: the idle step resumes at once.
        m_bCheckNow = true;
        return 0;
    }
    handles.push_back(m_hScreensaver);
    return kPausedRecheckMilliseconds;
}

void WallpaperMode::OnWakeObject(HANDLE handle, bool abandoned)
{
    (void)abandoned;
    if (handle == m_hScreensaver)
    {
        // Acquired by the wait, released or abandoned by the screensaver alike.
        ReleaseMutex(m_hScreensaver);
        // Closed only after the release: the thread would otherwise go on owning a mutex it has no
        // handle to.
        CloseScreensaverHandle();
        m_bScreensaverReleased = true;
        m_bCheckNow = true;
    }
    else if (handle == m_hPauseEvent)
    {
        // The wait may have used up the signal; set again, it is there for OnIdle's own test,
        // which m_bCheckNow brings forward.
        SetEvent(m_hPauseEvent);
        m_bCheckNow = true;
    }
    else if (handle == m_hWatchEvent)
    {
        // Needs no m_bCheckNow, as OnIdle looks at this event before its interval test.
        SetEvent(m_hWatchEvent);
    }
}

bool WallpaperMode::WatchWallpaperSetting()
{
    if (!m_hWatchEvent || !m_hWatchedKey || WaitForSingleObject(m_hWatchEvent, 0) != WAIT_OBJECT_0)
        return false;
    // Registered again before the value is read: a change that falls between the two sets the
    // event once more and is not missed.
    RegNotifyChangeKeyValue(m_hWatchedKey, FALSE, REG_NOTIFY_CHANGE_LAST_SET, m_hWatchEvent, TRUE);
    const std::string current = ReadWallpaperValue();
    // The event fires for any value under the key, so only a different wallpaper value counts.
    const bool changed = current != m_strLastWallpaper;
    m_strLastWallpaper = current;
    return changed;
}

void WallpaperMode::StopWithBalloon()
{
    Stop();
    m_Tray.ShowBalloon(m_Host.Translate(kStoppedBalloon), kBalloonSeconds);
}

std::vector<TrayMenuItem> WallpaperMode::MenuItems()
{
    const TrayMenuState state = {m_bRunning,
                                 m_Host.ShowsSoundItem(),
                                 m_Host.SoundsInWallpaper(),
                                 m_Host.ShowsMusicItem(),
                                 m_Host.MusicInWallpaper(),
                                 m_bAutostart};
    std::vector<TrayMenuItem> items = BuildTrayMenu(state);
    // The English texts are what Translate is given; separators, with id 0, have none.
    for (TrayMenuItem& item : items)
        if (item.id)
            item.text = m_Host.Translate(item.text);
    return items;
}

void WallpaperMode::Command(UINT id)
{
    switch (id)
    {
    case kTrayExit:
        LogPrint(&g_Log, "Tray: exit\n");
        Exit();
        break;
    case kTrayStart:
        Start();
        break;
    case kTrayStop:
        Stop();
        break;
    case kTraySettings:
        StartSettingsProgram(m_Host.FullName());
        break;
    case kTrayAutorun:
        m_bAutostart = !m_bAutostart;
        m_bAutostartWrite = true;
        WriteAutorunEntry(m_bAutostart);
        LogPrint(&g_Log, "Tray: run at Windows startup %s\n", m_bAutostart ? "on" : "off");
        break;
    case kTrayRestart:
        Restart();
        break;
    case kTraySounds:
        m_Host.ToggleSoundsInWallpaper();
        break;
    case kTrayMusic:
        m_Host.ToggleMusicInWallpaper();
        break;
    default:
        break;
    }
}

// Returns true for messages dealt with here, with *pResult set to 0; false leaves the message to
// the caller. Before Begin and after End it passes everything by and does not touch *pResult.
bool WallpaperMode::OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (!m_bBegun)
        return false;
    *pResult = 0;
    // A non-zero high word, such as the 1 an accelerator sends, is not taken as a tray command.
    if (message == WM_COMMAND && wParam < 65536)
    {
        Command(LOWORD(wParam));
        return true;
    }
    if (message == WM_DWMCOMPOSITIONCHANGED)
    {
        LogPrint(&g_Log, "WM_DWMCOMPOSITIONCHANGED\n");
        m_Tray.ShowBalloon(m_Host.Translate(kStoppedBalloon), kBalloonSeconds);
        SetRunning(false);
        ShowWindow(m_Host.MainWindow(), SW_HIDE);
        RefreshDesktop();
        return false;
    }
    if (message == WM_SETTINGCHANGE && wParam == SPI_SETDESKWALLPAPER)
    {
        // m_bRunning has to be tested first: WatchWallpaperSetting uses up the change it reports,
        // and during a pause that change must be left for OnIdle to note.
        if (m_bRunning && WatchWallpaperSetting())
            StopWithBalloon();
        return true;
    }
    if (message == WM_DISPLAYCHANGE)
        return false;
    if (message == WM_CLOSE)
    {
        // The desktop is the user's again before the device's clean-up lets a waiting
        // start of the wallpaper go on: that start records the settings it finds.
        End();
        return false;
    }
    if (message == kTrayCallbackMessage)
    {
        // The list is finished here, on the window's thread, so the menu thread works on its own
        // items and does not touch this object. Other mouse events on the icon are swallowed.
        if (lParam == WM_RBUTTONUP)
            TrayIcon::OpenMenu(window, MenuItems());
        return true;
    }
    if (m_Tray.IsTaskbarCreated(message))
        m_Tray.Restore();
    return false;
}

bool DisplayModeDiffers(unsigned currentWidth, unsigned currentHeight, unsigned storedWidth,
                        unsigned storedHeight)
{
    return currentWidth != storedWidth || currentHeight != storedHeight;
}
