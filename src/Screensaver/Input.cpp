// Window messages, keys, mouse and the hotkeys of the screensaver application.
#include "Engine/Screensaver/ScreensaverApp.h"

#include "ActivationTaker.h"

#include "Engine/Graphics/Screenshot.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Screensaver/SceneVisitors.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
// Ends the run the one way every input path uses: no more frames, then WM_CLOSE.
void CloseRun(CD3DApplication& app, HWND hWnd)
{
    app.m_bActive = 0;
    PostMessageA(hWnd, WM_CLOSE, 0, 0);
}

bool IsControlDown()
{
    return (GetKeyState(VK_LCONTROL) & 0x8000) || (GetKeyState(VK_RCONTROL) & 0x8000) ||
           (GetKeyState(VK_CONTROL) & 0x8000);
}
} // namespace

void CScreensaverApp::AddHotkey(int key, int, int message, const std::string& label,
                                const std::string& description, const std::function<bool(void*)>& callback,
                                int parameter)
{
    m_Hotkeys.emplace_back(key, message, label, description, callback, parameter);
}

LRESULT CScreensaverApp::MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (!m_pd3dDevice)
    {
        // The close request of a start that is still loading is kept for later.
        if (message == WM_CLOSE)
        {
            m_bQuitRequested = true;
            return 0;
        }
        return DefWindowProcA(hWnd, message, wParam, lParam);
    }

    LRESULT wallpaperResult = 0;
    if (m_pWallpaperMode && m_pWallpaperMode->OnMessage(hWnd, message, wParam, lParam, &wallpaperResult))
        return wallpaperResult;
    const bool wallpaperLive = m_bWallpaper && m_bWallpaperOutputReady;
    if (m_bAttachedToDesktop)
    {
        if (message == WM_DESTROY)
            CloseRun(*this, hWnd);
    }
    else
    {
        switch (message)
        {
        case WM_DESTROY:
            CloseRun(*this, hWnd);
            break;
        case WM_ACTIVATEAPP:
            if (wParam == 0 && !wallpaperLive)
            {
                // Other programs' window titles are not recorded in the log.
                LogPrint(&g_Log, "WM_ACTIVATE received.\n");
                LogPrint(&g_Log, "Activated: %s\n", DescribeActivationTaker(static_cast<DWORD>(lParam)).c_str());
                CloseRun(*this, hWnd);
            }
            break;
        case WM_SETCURSOR:
            if (!m_bWallpaper && !m_bFullscreenCursor && !m_bWindowed)
                SetCursor(nullptr);
            return 1;
        case WM_KEYDOWN:
        case WM_LBUTTONDOWN:
        case WM_RBUTTONDOWN:
        case WM_MBUTTONDOWN:
            if (!m_bWallpaper && !OnDeveloperInput(hWnd, message, wParam, lParam))
                OnKeyboard(hWnd, message, wParam, lParam);
            break;
        case WM_SYSCOMMAND:
            if ((wParam & 0xFFF0) == SC_CLOSE || (wParam & 0xFFF0) == SC_SCREENSAVE)
                return 0;
            break;
        case WM_MOUSEMOVE:
            if (!m_bWallpaper)
                OnMouse(hWnd, message, wParam, lParam);
            break;
        case WM_USER:
            OnMonitorPowerMessage(hWnd, message, wParam, lParam);
            break;
        default:
            break;
        }
    }

    if (m_uReloadMessage && message == m_uReloadMessage)
    {
        LogPrint(&g_Log, "Reload message received\n");
        ReadSettings();
        if (m_pWallpaperMode)
            m_pWallpaperMode->ReadAutorunEntry();
    }
    return CD3DApplication::MsgProc(hWnd, message, wParam, lParam);
}

bool CScreensaverApp::OnKeyboard(HWND hWnd, UINT message, WPARAM wParam, LPARAM)
{
    if (!IsControlDown())
    {
        for (const HotkeyEntry& entry : m_Hotkeys)
        {
            if (entry.key == static_cast<int>(wParam) && entry.message == static_cast<int>(message) &&
                entry.callback &&
                entry.callback(reinterpret_cast<void*>(static_cast<INT_PTR>(entry.parameter))))
                return true;
        }
    }
    if (m_pMainScene)
    {
        // The user-controlled camera reads its keys itself; they do not end the run.
        Camera* camera = m_pMainScene->GetCurrentCamera();
        auto* controlled = camera && camera->GetName() == "ControlledCamera"
                               ? dynamic_cast<CControlledCamera*>(camera)
                               : nullptr;
        if (controlled && controlled->IsControlKey(static_cast<int>(wParam)))
            return true;
    }
    if (!m_bFirstFrameDrawn)
        return true;
    if (wParam == VK_SNAPSHOT)
        return false;
    if (m_bWallpaper && m_bWallpaperOutputReady)
        return false;
    LogPrint(&g_Log, "Key or button pressed: closing\n");
    CloseRun(*this, hWnd);
    return false;
}

bool CScreensaverApp::OnMouse(HWND hWnd, UINT, WPARAM, LPARAM lParam)
{
    if (!m_bFirstFrameDrawn)
        return true;
    if (GetSettingInt("DisableOnMouseActivate") != 0 || (m_bWallpaper && m_bWallpaperOutputReady))
        return false;
    const int x = static_cast<short>(LOWORD(lParam));
    const int y = static_cast<short>(HIWORD(lParam));
    if (m_nMouseStartX == -1)
        m_nMouseStartX = x;
    if (m_nMouseStartY == -1)
        m_nMouseStartY = y;
    if (x == m_nMouseStartX && y == m_nMouseStartY)
        return false;
    LogPrint(&g_Log, "Mouse moved: closing\n");
    CloseRun(*this, hWnd);
    return false;
}

bool CScreensaverApp::OnMonitorPowerMessage(HWND, UINT, WPARAM wParam, LPARAM)
{
    // The monitor going dark silences the run; its return brings the user's volumes back.
    SetSoundsVolume(wParam ? 0 : 100, 0);
    if (CMusicPlayer* music = m_Sound.GetMusicPlayer())
        music->SetVolume(wParam ? 0 : GetSettingInt("MusicVolumePercentage"));
    return false;
}

bool CScreensaverApp::OnTuningEditorKey(HWND hWnd, UINT message, WPARAM wParam, LPARAM)
{
    if (!(*m_Tuning.GetValue("EnableControl") > 0.0f))
        return false;
    if (message != WM_KEYDOWN)
        return true;
    if (wParam == VK_ESCAPE)
    {
        if (m_Tuning.HasChanges())
            m_Tuning.Save("values.txt");
        CloseRun(*this, hWnd);
    }
    m_Tuning.ProcessInput(static_cast<int>(wParam));
    return true;
}

bool CScreensaverApp::IsTuningEditorOnScreen()
{
    return *m_Tuning.GetValue("Tuning.EnableDraw") >= 0.5f && *m_Tuning.GetValue("EnableControl") > 0.5f;
}

bool CScreensaverApp::OnDeveloperInput(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    // Once the shore is on screen, with the editor enabled, the camera keys and the
    // editor take every key and button before the hotkeys and the close.
    if (!m_bFirstFrameDrawn || !(*m_Tuning.GetValue("EnableControl") > 0.0f))
        return false;
    return HandleDebugKeys(hWnd, message, wParam, lParam) || OnTuningEditorKey(hWnd, message, wParam, lParam);
}

bool CScreensaverApp::HandleDebugKeys(HWND hWnd, UINT message, WPARAM wParam, LPARAM)
{
    if (message != WM_KEYDOWN)
        return false;
    if (wParam == VK_F1)
    {
        Camera* found = nullptr;
        if (m_pMainScene)
        {
            m_pMainScene->ForEachEntryFrom("Camera01", [&found](const std::string&, Object* object) {
                if (object && object->GetType() == ObjectKind::Camera)
                    found = static_cast<Camera*>(object);
                return found == nullptr;
            });
            m_pMainScene->SetCurrentCamera(found);
        }
        return true;
    }
    if (wParam == VK_F2)
    {
        if (m_pMainScene)
        {
            CControlledCamera* camera = CControlledCamera::LoadStates(m_pMainScene->GetCurrentCamera());
            // The free camera reads the mouse only while the cursor is over the window
            // the keys came to: the render window.
            if (camera)
            {
                camera->SetWindow(hWnd);
                const float* at = camera->GetPosition();
                LogPrint(&g_Log, "Controlled camera at %.1f %.1f %.1f\n", at[0], at[1], at[2]);
            }
            m_pMainScene->SetCurrentCamera(camera);
        }
        return true;
    }
    return false;
}

bool CScreensaverApp::DispatchHotkey(int key)
{
    switch (key)
    {
    case 'F':
        if (m_bFPSKeyBlocked)
            return false;
        m_nShowFPS = m_nShowFPS ? 0 : 1;
        m_bShowFPSChanged = true;
        LogPrint(&g_Log, "FPS display %s\n", m_nShowFPS ? "on" : "off");
        return true;
    case 'M':
        if (m_bMuteKeyBlocked)
            return false;
        LogPrint(&g_Log, "Mute toggled\n");
        ToggleMuteAll();
        return true;
    case 'P': {
        if (!m_bPaused && m_pTimer)
            m_pTimer->Pause();
        // A failed shot is logged by Screenshot and the run goes on; the key counts as
        // handled either way.
        const HRESULT hr =
            Screenshot(m_nAdapter, m_bMultiMonitor != 0, m_pd3dDevice, m_strAppName.c_str(), nullptr);
        LogPrint(&g_Log, "Screenshot %s\n", SUCCEEDED(hr) ? "saved" : "failed");
        if (!m_bPaused && m_pTimer)
            m_pTimer->Resume();
        return true;
    }
    case 'S':
        m_bResetBeforeClose = true;
        m_bSettingsRequested = true;
        return false;
    case 'W': {
        // W steps a value in the tuning editor, so the key is refused while the editor is
        // on screen: drawn ("Tuning.EnableDraw") and taking keys ("EnableControl"). The
        // shipped values draw it but leave it off, and then W is the help's widescreen key.
        if (m_bWidescreenKeyBlocked || IsTuningEditorOnScreen() || m_bWidescreenChangeBlocked)
            return false;
        m_bWidescreenOn = !m_bWidescreenOn;
        m_fCameraAspect = m_bWidescreenOn ? m_fWidescreenAspect : GetMonitorAspectRatio();
        m_bWidescreenChanged = true;
        LogPrint(&g_Log, "Widescreen emulation %s\n", m_bWidescreenOn ? "on" : "off");
        if (m_pMainScene)
        {
            const float aspect = m_fCameraAspect;
            m_pMainScene->ForEachObject(".*",
                                        [aspect](Object* object) { SetCameraAspectRatio(object, aspect); });
        }
        return true;
    }
    case VK_F1:
        ShowHotkeyHelp();
        return true;
    case VK_F9:
        return true;
    default:
        return false;
    }
}
