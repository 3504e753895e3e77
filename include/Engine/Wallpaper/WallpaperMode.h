// The wallpaper mode around the rendering: the tray icon and its commands, start,
// stop and restart, the pause while a screensaver runs, the watch on the user's
// desktop wallpaper setting and the autostart entry. Everything runs on the main
// thread; the application reaches it through WallpaperHost.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Engine/Wallpaper/TrayIcon.h"

class RenderToDesktop;

// What the wallpaper mode needs of the application.
class WallpaperHost
{
public:
    virtual ~WallpaperHost() = default;
    virtual HWND MainWindow() = 0;
    // Rendering on or off (the framework's active flag); on only while the monitor is.
    virtual void SetActive(bool active) = 0;
    // The animation clock goes on from where it stopped.
    virtual void RebaseClock() = 0;
    // The user's switches for sounds and music in the wallpaper (the menu's ticks).
    virtual bool SoundsInWallpaper() = 0;
    virtual bool MusicInWallpaper() = 0;
    // A stop or a pause silences what the switches let play; the next start or resume
    // gives back what that silenced. Each side acts once however often it is called.
    virtual void MuteWallpaperSound() = 0;
    virtual void UnmuteWallpaperSound() = 0;
    // The tray's switches: flip the setting, store it, and (while the wallpaper runs)
    // let the sound follow at once.
    virtual void ToggleSoundsInWallpaper() = 0;
    virtual void ToggleMusicInWallpaper() = 0;
    // Whether the menu shows the sound and music items.
    virtual bool ShowsSoundItem() = 0;
    virtual bool ShowsMusicItem() = 0;
    virtual bool DisplayModeChanged() = 0;
    virtual std::string Translate(const std::string& text) = 0;
    virtual void CloseLog() = 0;
    // The desktop output's manager; null when the window sits behind the icons.
    virtual RenderToDesktop* DesktopManager() = 0;
    virtual bool IsAttached() = 0;
    virtual std::string FullName() = 0;
};

// How long the pause logic waits between its checks while frames are drawn.
constexpr DWORD kWallpaperCheckInterval = 1000;
// While paused, the screensaver's end is waited for on its mutex; its name is also
// looked up at this pace, for a mutex whose owner let it go without releasing it.
constexpr DWORD kPausedRecheckMilliseconds = 10000;

class WallpaperMode
{
public:
    WallpaperMode(WallpaperHost& host, const std::string& title, HICON icon);
    ~WallpaperMode();
    WallpaperMode(const WallpaperMode&) = delete;
    WallpaperMode& operator=(const WallpaperMode&) = delete;

    // The device's set-up is done: icon, autostart state, watcher, and the wallpaper starts.
    void Begin();
    // The main loop has ended: icon removed, autostart written when asked, desktop restored.
    void End();
    void OnIdle();
    // For the framework's wait while nothing is drawn: the objects whose signal this
    // mode's idle step reads now, and the longest it may go unasked.
    DWORD GatherWakeObjects(std::vector<HANDLE>& handles);
    // The wait ended on one of those objects and took its signal.
    void OnWakeObject(HANDLE handle, bool abandoned);
    // True when the message was handled; `*pResult` is then the window procedure's result.
    bool OnMessage(HWND window, UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult);

    void Start();
    void Stop();
    void Restart();
    void Exit();
    bool IsPaused() const { return m_bPaused; }
    // The wallpaper is meant to render: started and neither stopped nor paused. The
    // monitor's power turns rendering off and on again only within this.
    bool IsRunning() const { return m_bRunning; }
    // The menu as a right click shows it now, its texts translated.
    std::vector<TrayMenuItem> MenuItems();
    bool Autostart() const { return m_bAutostart; }
    void SetAutostart(bool on) { m_bAutostart = on; }
    // The end of the mode then writes the Run entry as the flag stands.
    void RequestAutostartWrite() { m_bAutostartWrite = true; }
    // The settings program changed the registry: the autostart tick follows the entry.
    void ReadAutorunEntry();
    // True when the user's wallpaper setting changed since the last call that saw a change.
    bool WatchWallpaperSetting();

private:
    void Command(UINT id);
    void ShowOutput(bool composition);
    void SetRunning(bool running);
    void StopWithBalloon();
    void SetUpWatcher();
    // True while a screensaver holds its mutex.
    bool ScreensaverRuns();
    void CloseScreensaverHandle();

    WallpaperHost& m_Host;
    TrayIcon m_Tray;
    std::string m_strTitle;
    HICON m_hIcon = nullptr;
    bool m_bBegun = false;
    bool m_bPaused = false;
    bool m_bRunning = false;
    bool m_bAutostart = false;
    bool m_bAutostartWrite = false;
    HANDLE m_hPauseEvent = nullptr;
    HANDLE m_hWatchEvent = nullptr;
    HKEY m_hWatchedKey = nullptr;
    std::string m_strLastWallpaper;
    DWORD m_dwLastCheck = 0;
    // The next idle step checks at once (a wake object was signalled).
    bool m_bCheckNow = false;
    // Held while paused, for the wait: signalled when the screensaver releases it or ends.
    HANDLE m_hScreensaver = nullptr;
    // The screensaver let its mutex go but the name lives on (its process is still
    // ending): looked up at the check pace instead of waited on.
    bool m_bScreensaverReleased = false;
    // The user chose another desktop wallpaper while a screensaver had paused us: the
    // screensaver's end then stops the wallpaper instead of resuming it.
    bool m_bWallpaperChosenWhilePaused = false;
};

// The display-mode test of a start: true when the adapter's current mode differs in
// width or height from the mode recorded when the run began.
bool DisplayModeDiffers(unsigned currentWidth, unsigned currentHeight, unsigned storedWidth,
                        unsigned storedHeight);
