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
class ScreensaverWallpaperHost : public WallpaperHost
{
public:
    explicit ScreensaverWallpaperHost(CScreensaverApp& app) : m_App(app) {}

    HWND MainWindow() override { return m_App.m_hWindow; }
    bool IsActive() override { return m_App.m_bActive != 0; }
    void SetActive(bool active) override { m_App.m_bActive = active ? 1 : 0; }
    void RebaseClock() override
    {
        if (m_App.m_pTimer)
            m_App.m_pTimer->SetTime(m_App.m_pTimer->GetTime());
    }
    // The scene's sounds and music are not played in the wallpaper until its sound
    // set-up exists: nothing to mute, and the menu shows no sound items.
    bool SoundsReady() override { return false; }
    bool SoundsInWallpaper() override { return m_App.GetSettingInt("SoundsInWallpaper") != 0; }
    bool MusicInWallpaper() override { return false; }
    void ToggleSoundsMute() override { m_App.ToggleMuteAll(); }
    void ToggleMusicMute() override {}
    void ToggleSoundsInWallpaper() override {}
    void ToggleMusicInWallpaper() override {}
    bool ShowsSoundItem() override { return false; }
    bool ShowsMusicItem() override { return false; }
    bool DisplayModeChanged() override
    {
        const unsigned adapter = m_App.m_nAdapter < kMaxAdapters ? m_App.m_nAdapter : 0;
        D3DDISPLAYMODE current = {};
        if (!m_App.m_pD3D || FAILED(m_App.m_pD3D->GetAdapterDisplayMode(adapter, &current)))
            return false;
        const D3DDISPLAYMODE& stored = m_App.m_Adapters[adapter].DesktopMode;
        return DisplayModeDiffers(current.Width, current.Height, stored.Width, stored.Height);
    }
    std::string Translate(const std::string& text) override { return m_App.Translate(text); }
    void CloseLog() override { g_Log.Close(); }
    RenderToDesktop* DesktopManager() override
    {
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
    if (!m_bWallpaper || !m_bWallpaperOutputReady || m_bQuitRequested)
        return;
    m_pWallpaperHost.reset(new ScreensaverWallpaperHost(*this));
    HICON icon = static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(100), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXSMICON), GetSystemMetrics(SM_CYSMICON),
                                               LR_DEFAULTCOLOR));
    m_pWallpaperMode.reset(new WallpaperMode(*m_pWallpaperHost, m_strWallpaperTitle, icon));
    m_pWallpaperMode->Begin();
}

void CScreensaverApp::EndWallpaperMode()
{
    if (m_pWallpaperMode)
        m_pWallpaperMode->End();
    m_pWallpaperMode.reset();
    m_pWallpaperHost.reset();
}

void CScreensaverApp::WriteAutorunForSwitch()
{
    // "/a" asks for the autostart entry once, at construction.
    if (m_bAutostartRequest)
        WriteAutorunEntry(true);
    m_bAutostartRequest = false;
}
