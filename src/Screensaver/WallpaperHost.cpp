// The screensaver application as the wallpaper mode's host: what the tray commands,
// the pause and the watcher change in the application.
#include <d3d9.h>

#include "Engine/Screensaver/ScreensaverApp.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/Autorun.h"
#include "Engine/Wallpaper/DesktopOutput.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
// Keeps no state of its own: each call goes straight to the application it was given, so it must
// not outlive that application. BeginWallpaperMode creates it and EndWallpaperMode destroys it.
class ScreensaverWallpaperHost : public WallpaperHost
{
public:
    explicit ScreensaverWallpaperHost(CScreensaverApp& app) : m_App(app) {}

    HWND MainWindow() override { return m_App.m_hWindow; }
    void SetActive(bool active) override
    {
        // While the monitor is off the framework keeps rendering off; it asks the
        // wallpaper again when the monitor comes back.
        const bool monitorOn = m_App.m_bMonitorOn && !m_App.m_bMonitorOffByApp;
        // The conditional takes in the whole of "active && monitorOn". A start asked for while the
        // monitor is off therefore stores 0, and m_bActive alone does not tell whether the user
        // stopped the wallpaper.
        m_App.m_bActive = active && monitorOn ? 1 : 0;
    }
    void RebaseClock() override
    {
        // The time set is the one just read, so no jump in the scene's time is asked for. Without
        // a timer there is nothing to rebase.
        if (m_App.m_pTimer)
            m_App.m_pTimer->SetTime(m_App.m_pTimer->GetTime());
    }
    bool SoundsInWallpaper() override { return m_App.GetSoundsInWallpaper(); }
    bool MusicInWallpaper() override { return m_App.GetMusicInWallpaper(); }
    void MuteWallpaperSound() override { m_App.MuteForWallpaper(); }
    void UnmuteWallpaperSound() override { m_App.UnmuteForWallpaper(); }
    void ToggleSoundsInWallpaper() override { m_App.ToggleSoundsInWallpaper(); }
    void ToggleMusicInWallpaper() override { m_App.ToggleMusicInWallpaper(); }
    bool ShowsSoundItem() override { return m_App.HasSoundsMenuItem(); }
    bool ShowsMusicItem() override { return m_App.HasMusicMenuItem(); }
    bool DisplayModeChanged() override { return m_App.HasDisplayModeChanged(m_App.m_nAdapter); }
    std::string Translate(const std::string& text) override { return m_App.Translate(text); }
    void CloseLog() override { g_Log.Close(); }
    RenderToDesktop* DesktopManager() override
    {
        // Null as long as there is no desktop output, so callers must check the result before
        // using it.
        return m_App.m_pDesktopOutput ? &m_App.m_pDesktopOutput->Manager() : nullptr;
    }
    bool IsAttached() override { return m_App.m_bAttachedToDesktop; }
    std::string FullName() override { return m_App.m_strFullName; }

private:
    CScreensaverApp& m_App;
};
} // namespace

void CScreensaverApp::BeginWallpaperMode()
{
    // On this early return both pointers stay empty, which the methods below treat as "no
    // wallpaper mode".
    if (!m_bWallpaper || !m_bWallpaperOutputReady || m_bQuitRequested)
        return;
    // The host comes first because the mode is constructed with a reference to it.
    m_pWallpaperHost.reset(new ScreensaverWallpaperHost(*this));
    HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    m_pWallpaperMode.reset(new WallpaperMode(*m_pWallpaperHost, m_strWallpaperTitle, icon));
    m_pWallpaperMode->Begin();
}

void CScreensaverApp::EndWallpaperMode()
{
    // End still works through the host, so it runs before anything is destroyed.
    if (m_pWallpaperMode)
        m_pWallpaperMode->End();
    // The mode goes before the host it refers to. A second call finds both pointers empty and does
    // nothing.
    m_pWallpaperMode.reset();
    m_pWallpaperHost.reset();
}

bool CScreensaverApp::ResumesWhenMonitorOn()
{
    // A wallpaper the user stopped, or one paused for a screensaver, stays so.
    return !m_pWallpaperMode || m_pWallpaperMode->IsRunning();
}

bool CScreensaverApp::GetAutostart() const
{
    // Reads as off before BeginWallpaperMode and after EndWallpaperMode, whatever the start-up
    // entry itself says.
    return m_pWallpaperMode && m_pWallpaperMode->Autostart();
}

void CScreensaverApp::SetAutostart(bool on)
{
    if (m_pWallpaperMode)
        m_pWallpaperMode->SetAutostart(on);
}

void CScreensaverApp::RequestAutostartWrite()
{
    // Without a wallpaper mode the request is dropped, not kept for later.
    if (m_pWallpaperMode)
        m_pWallpaperMode->RequestAutostartWrite();
}

HWND CScreensaverApp::GetTrayWindow() const
{
    // The tray uses the main window; null tells the caller that no wallpaper mode exists.
    return m_pWallpaperMode ? m_hWindow : nullptr;
}

bool CScreensaverApp::IsWallpaperStopped() const
{
    // With a mode its own state decides, because SetActive also leaves m_bActive at 0 when only
    // the monitor is off. Without one, m_bActive is all there is to go by.
    return m_pWallpaperMode ? !m_pWallpaperMode->IsRunning() : m_bActive == 0;
}

void CScreensaverApp::WriteAutorunForSwitch()
{
    // "/a" asks the wallpaper for its autostart entry once, at construction; a
    // screensaver run ignores it.
    if (m_bAutostartRequest && m_bWallpaper)
        WriteAutorunEntry(true);
    // Cleared in a screensaver run too, so the request is spent after one call in either mode.
    m_bAutostartRequest = false;
}
