// Choices made before and right after the device exists: display modes, filtering,
// the overlay font, and the device-object set-up that loads the scene.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>

#include "Engine/D3DApplication/SystemInfo.h"
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureRegistry.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"

namespace
{
const char* const kMakerKey = "Software\\Halcyra";
constexpr float kSixteenByNine = 16.0f / 9.0f;
// A chain of more levels than this would be longer than the largest texture has.
constexpr int kMaxMipLevels = 16;
// Device ids of adapters whose linear mip filtering is known to be broken.
constexpr DWORD kPointMipDevices[] = {0x0020, 0x0028, 0x0029, 0x002C, 0x002D, 0x00A0};

// The HKLM text of the maker key read as a whole decimal number; false when the value
// is missing or is not one (a text like "25 fps" counts as missing, with a log line).
bool ReadDecimal(const char* name, long* pValue)
{
    std::string text;
    if (FAILED(Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, name, text, true)))
        return false;
    // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise reject a
    // good number.
    errno = 0;
    char* end = nullptr;
    const long value = std::strtol(text.c_str(), &end, 10);
    // The whole text must be used up: "25" passes, while "25 fps" stops at the blank. Empty text
    // needs its own test, because there the end pointer already stands on the terminator. The
    // caller's value is written only on success, so its initial value survives a failure.
    if (text.empty() || errno == ERANGE || !end || *end != 0)
    {
        LogPrint(&g_Log, "Setting %s holds \"%.40s\", not a whole number; ignored\n", name, text.c_str());
        return false;
    }
    *pValue = value;
    return true;
}
} // namespace

// Settings come first, since the window mode and the display mode below are both derived from
// them.
HRESULT CScreensaverApp::OneTimeSceneInit()
{
    ReadSettings();
    if (m_Settings.Contains("GraphicsQuality", NodeValue::kInt))
        LogPrint(&g_Log, "Setting graphics quality: %i\n", GetSettingInt("GraphicsQuality"));
    // Full screen unless tuned otherwise. The cast drops the fraction, so 0.5 still means 0.
    m_bWindowed = static_cast<int>(*m_Tuning.GetFloat("Windowed", 0.0f));
    if (m_bWallpaper)
    {
        // Set after the tuning value is read, so wallpaper mode overrides it.
        LogPrint(&g_Log, "Switching to windowed mode\n");
        m_bWindowed = 1;
    }
    SelectDisplayModes(m_nAdapter);
    return S_OK;
}

// Picks the display mode for one adapter, from the saved settings or from the desktop, stores its
// index in the adapter's record and logs what the adapter supports. An adapter number beyond the
// table is ignored.
void CScreensaverApp::SelectDisplayModes(unsigned adapter)
{
    if (adapter >= kMaxAdapters)
        return;
    AdapterRecord& record = m_Adapters[adapter];
    record.CurrentDevice = 0;
    // A setting can be stored per adapter under its name plus the number. For adapter 1,
    // ModeWidth1 is used if it exists as an integer, and plain ModeWidth otherwise.
    auto setting = [this, adapter](const char* name) {
        const std::string indexed = FormatString("%s%u", name, adapter);
        return m_Settings.Contains(indexed, NodeValue::kInt) ? GetSettingInt(indexed) : GetSettingInt(name);
    };
    const int useDesktop = setting("UseDesktopRes");
    UINT width = static_cast<UINT>(setting("ModeWidth"));
    UINT height = static_cast<UINT>(setting("ModeHeight"));
    D3DFORMAT format = static_cast<D3DFORMAT>(setting("ModeFormat"));
    UINT refresh = 0;
    // A wallpaper takes the desktop's mode whatever the setting says. If the query fails, the
    // saved width, height and format stand and the refresh rate stays 0.
    if ((useDesktop || m_bWallpaper) && m_pD3D)
    {
        D3DDISPLAYMODE mode = {};
        if (SUCCEEDED(m_pD3D->GetAdapterDisplayMode(adapter, &mode)))
        {
            width = mode.Width;
            height = mode.Height;
            refresh = mode.RefreshRate;
            format = mode.Format;
        }
    }
    record.Devices[0].CurrentMode = FindModeIndex(adapter, width, height, refresh, format);

    const char* monitorName = "(none)";
    for (unsigned i = 0; i < m_nMonitorCount && i < kMaxMonitors; ++i)
        if (m_Monitors[i].AdapterIndex == static_cast<int>(adapter))
            monitorName = m_Monitors[i].MonitorDescription;
    LogPrint(&g_Log, "Monitor %s:\n", monitorName);
    LogPrint(&g_Log, useDesktop ? "Setting desktop resolution: %ux%ux%s\n" : "Setting video mode: %ux%ux%s\n",
             width, height, GetFormatName(format));
    if (m_pD3D)
    {
        LogPrint(&g_Log, "Supported texture formats for %s:\n", GetFormatName(format));
        LogSupportedTextureFormats(m_pD3D, 0, format);
        LogPrint(&g_Log, "Supported depth/stencil buffer formats for %s:\n", GetFormatName(format));
        LogSupportedDepthFormats(m_pD3D, format);
        LogPrint(&g_Log, "Supported render target texture formats for %s:\n", GetFormatName(format));
        LogSupportedTextureFormats(m_pD3D, D3DUSAGE_RENDERTARGET, format);
    }
    LogPrint(&g_Log, "\n");
}

// A device reset puts render and sampler states back to their defaults, so they are all set again
// afterwards. The timer resumes only when the manager reports a successful reset.
HRESULT CScreensaverApp::ResetDevice()
{
    CResourceManager* manager = CResourceManager::Instance();
    if (manager->ResetDevice(&m_PresentParams) && m_pTimer)
        m_pTimer->Resume();
    ApplyTextureFiltering();
    return S_OK;
}

void CScreensaverApp::ResizeDevice()
{
    if (!m_pd3dDevice)
        return;
    GetClientRect(m_hWindow, &m_rcClientRect);
    // In a window the back buffer follows the client area, so the picture is not stretched. In
    // full screen its size belongs to the display mode and is left alone.
    if (m_bWindowed)
    {
        m_PresentParams.BackBufferWidth = static_cast<UINT>(m_rcClientRect.right - m_rcClientRect.left);
        m_PresentParams.BackBufferHeight = static_cast<UINT>(m_rcClientRect.bottom - m_rcClientRect.top);
    }
    CResourceManager::Instance()->ResetDevice(&m_PresentParams);
    ApplyTextureFiltering();
}

void CScreensaverApp::ApplyMipLevels()
{
    // 0 asks the loaders for the whole chain down to 1 x 1.
    float value = *m_Tuning.GetValue("MipMapNumber");
    // The finite test is needed because NaN fails both range comparisons and would slip through to
    // the cast, which is undefined for it. 20 falls back to 0, and 2.7 is cut to 2.
    if (!std::isfinite(value) || value < 0.0f || value > static_cast<float>(kMaxMipLevels))
    {
        LogPrint(&g_Log, "MipMapNumber %g is no mip-level count; the full chain is used\n",
                 static_cast<double>(value));
        value = 0.0f;
    }
    const UINT levels = static_cast<UINT>(value);
    DiffuseMap::MipLevels = levels;
    DiffuseAlphaMap::MipLevels = levels;
    LightMap::MipLevels = levels;
    AlphaMap::MipLevels = levels;
}

// Sets the sampler and render states that the rest of the drawing starts from, and then the mip
// levels. InitDeviceObjects calls it before LoadScene, so the texture loaders already see those
// levels; the two reset paths call it because a reset loses the states.
void CScreensaverApp::ApplyTextureFiltering()
{
    CResourceManager* manager = CResourceManager::Instance();
    const DWORD caps = m_DeviceCaps.TextureFilterCaps;
    const bool anisotropic = GetSettingInt("DisableAnisotropicFiltering") == 0;
    // For each of the eight samplers, magnification and minification separately take the best
    // filter the device reports: anisotropic if not disabled, then linear, then point. If it
    // reports none of them, the state is left as it is.
    for (DWORD s = 0; s < 8; ++s)
    {
        if (anisotropic && (caps & D3DPTFILTERCAPS_MAGFANISOTROPIC))
            manager->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_ANISOTROPIC);
        else if (caps & D3DPTFILTERCAPS_MAGFLINEAR)
            manager->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
        else if (caps & D3DPTFILTERCAPS_MAGFPOINT)
            manager->SetSamplerState(s, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
        if (anisotropic && (caps & D3DPTFILTERCAPS_MINFANISOTROPIC))
            manager->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_ANISOTROPIC);
        else if (caps & D3DPTFILTERCAPS_MINFLINEAR)
            manager->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        else if (caps & D3DPTFILTERCAPS_MINFPOINT)
            manager->SetSamplerState(s, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    }
    if (m_DeviceCaps.TextureCaps & D3DPTEXTURECAPS_MIPMAP)
    {
        // Devices on the list get point filtering between mip levels even though they claim
        // linear.
        bool pointOnly = false;
        for (DWORD id : kPointMipDevices)
            pointOnly = pointOnly || m_Adapters[0].Identifier.DeviceId == id;
        // Zero means that no usable mip filter was found, and then the sampler states are not
        // touched.
        DWORD filter = 0;
        if (!pointOnly && (caps & D3DPTFILTERCAPS_MIPFLINEAR))
            filter = D3DTEXF_LINEAR;
        else if (caps & D3DPTFILTERCAPS_MIPFPOINT)
            filter = D3DTEXF_POINT;
        if (filter)
            for (DWORD s = 0; s < 8; ++s)
                manager->SetSamplerState(s, D3DSAMP_MIPFILTER, filter);
    }
    // Fixed-function lighting expects normals of unit length; without this, a scaled object would
    // be lit too brightly or too darkly.
    manager->SetRenderState(D3DRS_NORMALIZENORMALS, TRUE);
    manager->SetRenderState(D3DRS_DITHERENABLE, FALSE);
    manager->SetRenderState(D3DRS_SPECULARENABLE, FALSE);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_GOURAUD);
    // Ordinary transparency: the result is source x alpha + target x (1 - alpha), so an alpha of
    // 0.25 takes a quarter from the new pixel.
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    manager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    manager->SetRenderState(D3DRS_CLIPPING, TRUE);
    // Has no effect while fog is off; it makes fog depend on true distance rather than depth once
    // something enables it.
    manager->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
    // With GREATER and a reference of 0, pixels whose alpha is 0 are dropped before they write
    // depth, so fully transparent areas do not hide what is drawn behind them later.
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    manager->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    manager->SetRenderState(D3DRS_ALPHAREF, 0);
    ApplyMipLevels();
}

// Loads the font and scales it to a common line height. Outside Russian, a font file on disk is
// tried first and the built-in resource serves only when that fails.
void CScreensaverApp::LoadOverlayFont()
{
    // The fonts come from the program's resources or its own folder only.
    bool loaded = false;
    if (GetLanguage() == "ru")
        loaded = m_pScreenFont->LoadFromResource("rusfont.fnt");
    else
        loaded = m_pScreenFont->LoadFromFile("newfont.fnt") || m_pScreenFont->LoadFromResource("newfont.fnt");
    if (!loaded)
        LogPrint(&g_Log, "Overlay font could not be loaded\n");
    // Scales each line to 15 units before the screen factors: with both factors at 1, a font 30
    // high gets 0.5. A height of 0 would divide by zero, so the scale is then 1.
    const int lineHeight = m_pScreenFont->GetLineHeight();
    m_fOverlayTextScale = lineHeight > 0 ? m_fScreenScaleY * 15.0f / static_cast<float>(lineHeight) *
                                               TextScaleForWidth(m_PresentParams.BackBufferWidth)
                                         : 1.0f;
    m_pOverlayText->SetFont(m_pScreenFont.get());
}

// Halves both sides unless full-size textures are chosen: 1024 x 512 becomes 512 x 256, a quarter
// of the pixels. The choice must be made before the scene loads its textures.
void CScreensaverApp::ModifyTextureSize(const std::string&, unsigned* width, unsigned* height)
{
    if (m_nHighQualityTextures != 0)
        return;
    *width >>= 1;
    *height >>= 1;
}

// Prepares everything that depends on the device and then loads the scene. The order matters:
// viewports and camera aspect, font, texture quality, device states and hotkeys are settled first,
// because loading draws a progress screen and creates textures that rely on them.
HRESULT CScreensaverApp::InitDeviceObjects()
{
    CDebugInfo::Instance();
    m_Tuning.AddChangeHandler3("Debug.Console.x", "Debug.Console.y", "Debug.Console.LineHeight",
                               [](float x, float y, float step) {
                                   CDebugInfo::Instance()->SetConsole(
                                       static_cast<int>(x), static_cast<int>(y), static_cast<int>(step));
                               });
    m_Tuning.AddChangeHandler("Debug.VectorsLength",
                              [](float length) { Mesh::SetDebugVectorsLength(length); });
    m_Tuning.GetValue("Debug.TimerSpeed");
    m_Tuning.GetFloat("MultipassDepthBias", -0.00001f);
    // The scene's views carry it; a scene loaded later reads it as it is then.
    m_Tuning.AddChangeHandler("MultipassDepthBias", [this](float bias) {
        // The handler can run before a scene is loaded, when the pointer is still null.
        if (m_pMainScene)
            m_pMainScene->SetMultipassDepthBias(bias);
    });

    // Viewports: the scene keeps its target aspect with bars on a screen of another shape.
    m_pd3dDevice->GetViewport(&m_FullViewport);
    m_SceneViewport = m_FullViewport;
    const float width = static_cast<float>(m_FullViewport.Width);
    const float height = static_cast<float>(m_FullViewport.Height);
    const float native = height > 0.0f ? width / height : 1.0f;
    // Wider than 16:9, the target is capped at 16:9. It is then smaller than the native ratio, so
    // the branch below puts the bars at the sides.
    if (native > kSixteenByNine)
    {
        m_fTargetAspect = kSixteenByNine;
        m_bUltraWide = true;
    }
    // How far the pixels are from square: 1 when the mode has the shape of the monitor. A 4:3
    // monitor running 1280 x 1024 gives 1.333 x 0.8 = 1.067.
    const float pixelAspect = GetMonitorAspectRatio() * height / width;
    if (m_fTargetAspect > native)
    {
        m_SceneViewport.Height = static_cast<DWORD>(width / m_fTargetAspect * pixelAspect);
        m_SceneViewport.Y = static_cast<DWORD>((height - static_cast<float>(m_SceneViewport.Height)) * 0.5f);
    }
    else
    {
        // Bars at the sides. On 2560 x 1080 with a 16:9 target and square pixels, the scene is
        // about 1920 wide and starts near column 320.
        m_SceneViewport.Width = static_cast<DWORD>(height * m_fTargetAspect / pixelAspect);
        m_SceneViewport.X = static_cast<DWORD>((width - static_cast<float>(m_SceneViewport.Width)) * 0.5f);
    }

    if (!m_bWallpaper && GetSettingInt("WidescreenMode"))
    {
        const bool hasRatio = m_Settings.Contains("MonitorAspectRatio", NodeValue::kInt);
        const int ratio = GetSettingInt("MonitorAspectRatio");
        // With widescreen mode set, a missing ratio or one of 0 or 1 is enough to turn it on.
        if (!hasRatio || ratio == 0 || ratio == 1)
            m_bWidescreenOn = true;
        const unsigned monitor = static_cast<unsigned>(GetSettingInt("CurMonitor"));
        // Ratio 4 counts only if the chosen monitor's desktop is narrower than 1.59: 1280 x 1024
        // (1.25) qualifies, 1920 x 1200 (1.6) does not. A negative monitor setting turns into a
        // huge unsigned number and fails the range check, and the height test prevents a division
        // by zero.
        if (ratio == 4 && monitor < kMaxAdapters && m_Adapters[monitor].DesktopMode.Height &&
            static_cast<float>(m_Adapters[monitor].DesktopMode.Width) /
                    static_cast<float>(m_Adapters[monitor].DesktopMode.Height) <
                1.59f)
            m_bWidescreenOn = true;
    }
    m_fCameraAspect = (m_bWidescreenOn || m_bUltraWide) ? m_fTargetAspect : GetMonitorAspectRatio();
    // Compared as double on purpose of precision: the float nearest to 1.6 is slightly above it,
    // so a 16:10 ratio held as a float counts as wide.
    m_bWideMonitor = static_cast<double>(GetMonitorAspectRatio()) > 1.6;

    LoadOverlayFont();
    m_pResourceManager = CResourceManager::Instance();

    const int gamma = GetSettingInt("GammaControl");
    // Maps the setting from 0 to 100 onto 0.5 to 1.5. The middle value 50 gives exactly 1, which
    // changes nothing, so the ramp is skipped; lower settings scale the ramp and higher ones use
    // the power curve.
    const double factor = gamma / 100.0 + 0.5;
    if (gamma != 50)
        DXUtil::ApplyGammaRamp(m_pd3dDevice, factor <= 1.0 ? DXUtil::GammaScale : DXUtil::GammaPower, factor);

    // GraphicsQuality, when present, takes precedence, and 2 or more means full-size textures. The
    // older-style on/off setting HighQualityTextures is read only in its absence.
    if (m_Settings.Contains("GraphicsQuality", NodeValue::kInt))
        m_nHighQualityTextures = GetSettingInt("GraphicsQuality") >= 2 ? 1 : 0;
    else
        m_nHighQualityTextures = GetSettingInt("HighQualityTextures");
    LogPrint(&g_Log, "Texture quality: %s\n", m_nHighQualityTextures ? "full size" : "half size");
    Map::SetTextureSizeModifier(this);

    if (!m_bWallpaper && !m_bFullscreenCursor && !m_bWindowed)
        SetCursor(nullptr);
    ApplyTextureFiltering();

    // One handler serves all the hotkeys below. The key code given as the last argument of
    // AddHotkey comes back as the pointer-sized parameter and is turned into an int again.
    auto dispatch = [this](void* parameter) {
        return DispatchHotkey(static_cast<int>(reinterpret_cast<INT_PTR>(parameter)));
    };
    AddHotkey(VK_F1, 0, WM_KEYDOWN, "F1", Translate("- Help"), dispatch, VK_F1);
    // Widescreen emulation is not offered on a monitor that is already wide.
    if (!m_bWideMonitor)
        AddHotkey('W', 0, WM_KEYDOWN, "W", Translate("- Widescreen emulation"), dispatch, 'W');
    if (!m_bFPSKeyBlocked)
        AddHotkey('F', 0, WM_KEYDOWN, "F", Translate("- Show FPS"), dispatch, 'F');
    AddHotkey('M', 0, WM_KEYDOWN, "M", Translate("- Mute"), dispatch, 'M');
    AddHotkey('P', 0, WM_KEYDOWN, "P", Translate("- Take a screenshot to My Pictures"), dispatch, 'P');
    if (!m_bWallpaper)
        AddHotkey('S', 0, WM_KEYDOWN, "S", Translate("- Open settings"), dispatch, 'S');
    std::string recording;
    if (SUCCEEDED(
            Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, "EnableVideoRecording", recording, true)) &&
        recording == "1")
        AddHotkey(VK_F9, 0, WM_KEYDOWN, "F9", Translate("- Start/stop video recording"), dispatch, VK_F9);

    long limit = 0;
    // A limit of 30 caps at 30 frames, while 0 or a negative number means the refresh rate. If the
    // value is missing or malformed, m_fFrameLimit keeps what it had.
    if (!m_bWallpaper && ReadDecimal("CustomFPSLimit", &limit))
        m_fFrameLimit = limit >= 1 ? static_cast<float>(limit) : m_fRefreshRate;

    // The wallpaper's tray icon, desktop output and watcher come before the load, so
    // the tray answers while the shore loads.
    BeginWallpaperMode();

    // The loading screen's 100 % frame is drawn into the splash target, which the first
    // frames then fade out; without one it is presented like the others.
    m_pSplash = new CRenderToTexture();
    if (FAILED(m_pSplash->Init(m_pd3dDevice, false, m_PresentParams.BackBufferWidth,
                               m_PresentParams.BackBufferHeight)))
    {
        // A target that could not be set up is removed at once, so a non-null m_pSplash means a
        // usable one.
        delete m_pSplash;
        m_pSplash = nullptr;
    }

    LoadScene();
    // A quit can be requested while the scene loads; the sounds and the final loading frame are
    // then skipped, so that the end is not delayed.
    if (!m_bQuitRequested)
    {
        // An application that set up its sounds while it loaded the scene has them.
        if (m_Sound.IsWanted())
        {
            LogPrint(&g_Log, "Sound initialization...\n");
            InitSounds();
            LogPrint(&g_Log, "Sound initialization completed\n");
        }
        if (m_bWallpaper)
            m_Sound.ApplyWallpaperMutes();
    }

    m_nShowFPS = (!m_bFPSKeyBlocked && GetSettingInt("ShowFPS")) ? 1 : 0;
    // Reports when the steps counted during loading differ from the total expected. The unsigned
    // difference wraps, and the cast brings the sign back: 95 of 100 is logged as -5.
    if (m_nLoadingCurrent != m_nLoadingTotal)
        LogPrint(&g_Log, "Loading index: %u of %u (diff. %i)\n", m_nLoadingCurrent, m_nLoadingTotal,
                 static_cast<int>(m_nLoadingCurrent - m_nLoadingTotal));
    if (!m_bQuitRequested)
        DrawLoadingScreen(100000);
    return S_OK;
}
