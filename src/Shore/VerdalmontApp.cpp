// The shore application as a whole: its identity, its hardware defaults and its
// clean-up.
#include "Engine/Shore/VerdalmontApp.h"

#include <cstdlib>

#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneFileParse.h"
#include "Engine/Shore/ShoreFoam.h"
#include "Engine/Utils/Log.h"

namespace
{
constexpr unsigned kVendorNvidia = 0x10DE;
constexpr unsigned kVendorAti = 0x1002;
} // namespace

HardwareDefaults ChooseHardwareDefaults(unsigned videoMemoryMiB, int pixelShader, unsigned vendorId)
{
    HardwareDefaults d;
    const bool capable =
        ((vendorId == kVendorNvidia || vendorId == kVendorAti) && pixelShader >= 14) || pixelShader >= 30;
    if (!capable)
    {
        d.graphicsQuality = pixelShader >= 14 && videoMemoryMiB > 64 ? 1 : 0;
        d.modeWidth = 800;
        d.modeHeight = 600;
        d.useDesktopRes = 0;
    }
    else
    {
        d.useDesktopRes = 0;
        if (videoMemoryMiB > 256)
        {
            d.graphicsQuality = 4;
            d.useDesktopRes = 1;
        }
        else if (videoMemoryMiB > 128)
        {
            d.graphicsQuality = 3;
            d.useDesktopRes = 1;
        }
        else
        {
            d.graphicsQuality = videoMemoryMiB > 64 ? 2 : 1;
        }
        d.modeWidth = 1024;
        d.modeHeight = 768;
    }
    d.modeFormat = videoMemoryMiB < 16 ? D3DFMT_R5G6B5 : D3DFMT_X8R8G8B8;
    d.highQualityTextures = d.graphicsQuality >= 2 ? 1 : 0;
    d.enableShaders = d.graphicsQuality >= 3 ? 1 : 0;
    return d;
}

DWORD ColourChannelToByte(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<DWORD>(value * 255.0f + 0.5f);
}

D3DCOLOR ColourToD3D(float r, float g, float b, float a)
{
    return (ColourChannelToByte(a) << 24) | (ColourChannelToByte(r) << 16) | (ColourChannelToByte(g) << 8) |
           ColourChannelToByte(b);
}

CVerdalmontApp::CVerdalmontApp(std::string commandLine) : CScreensaverApp(std::move(commandLine))
{
    m_strAppName = "Verdalmont";
    m_strFullName = m_strAppName + " 3D Screensaver";
    m_strWallpaperTitle = m_strAppName + " 3D Animated Wallpaper";
    m_strAppId = "verdalmont";
    m_strVersion = VERDALMONT_VERSION;
    // The scene fades in from the loading screen's last picture once it is loaded.
    m_fFadeLevel = 0.0f;
    if (const char* folder = std::getenv("VERDALMONT_SNAPSHOTS"))
        m_PictureFolder = folder;
}

CVerdalmontApp::~CVerdalmontApp()
{
    // The leaves, the sea and the waves go before the scene whose objects they borrow,
    // the scene before the camera control whose modifiers the cameras hold.
    ReleaseSea();
    m_pLeaves.reset();
    m_pScene.reset();
}

void CVerdalmontApp::ApplySettings()
{
    CScreensaverApp::ApplySettings();
    // Before Direct3D exists nothing is known of the hardware: the defaults are those
    // of the least device, and the read after Direct3D is created replaces them before
    // anything uses them. DirectDraw, slow to answer, is not asked for the video
    // memory then.
    unsigned videoMiB = 0;
    int pixelShader = 0;
    unsigned vendor = 0;
    if (m_pD3D)
    {
        videoMiB = GetVideoMemory() >> 20;
        D3DCAPS9 caps = {};
        if (SUCCEEDED(m_pD3D->GetDeviceCaps(m_nAdapter, D3DDEVTYPE_HAL, &caps)))
            pixelShader = static_cast<int>(D3DSHADER_VERSION_MAJOR(caps.PixelShaderVersion) * 10 +
                                           D3DSHADER_VERSION_MINOR(caps.PixelShaderVersion));
        D3DADAPTER_IDENTIFIER9 id = {};
        if (SUCCEEDED(m_pD3D->GetAdapterIdentifier(m_nAdapter, 0, &id)))
            vendor = id.VendorId;
    }
    const HardwareDefaults d = ChooseHardwareDefaults(videoMiB, pixelShader, vendor);
    m_Settings.Get("GraphicsQuality") = NodeValue(d.graphicsQuality);
    m_Settings.Get("ModeWidth") = NodeValue(d.modeWidth);
    m_Settings.Get("ModeHeight") = NodeValue(d.modeHeight);
    m_Settings.Get("ModeFormat") = NodeValue(d.modeFormat);
    m_Settings.Get("UseDesktopRes") = NodeValue(d.useDesktopRes);
    m_Settings.Get("HighQualityTextures") = NodeValue(d.highQualityTextures);
    m_Settings.Get("EnableShaders") = NodeValue(d.enableShaders);
    m_Settings.Get("MusicVolumePercentage") = NodeValue(50);
    m_Settings.Get("SoundsVolumePercentage") = NodeValue(60);
}

const char* GetResourceTypeName(int type)
{
    static const char* const kNames[] = {"Surface",     "Volume",       "Texture",    "VolumeTexture",
                                         "CubeTexture", "VertexBuffer", "IndexBuffer"};
    if (type < D3DRTYPE_SURFACE || type > D3DRTYPE_INDEXBUFFER)
        return "Undefined";
    return kNames[type - D3DRTYPE_SURFACE];
}

int CVerdalmontApp::GetWaterQuality()
{
    return GetSettingInt("HighQualityTextures") != 0 ? 2 : 1;
}

void CVerdalmontApp::ReleaseSea()
{
    // Their tuning handlers point at them; no value may reach them once they are gone.
    for (const char* prefix : {"Water.", "Wave.", "WavePieces."})
        m_Tuning.RemoveHandlersWithPrefix(prefix);
    m_pWavePieces.reset();
    m_pCoastWave.reset();
    m_pWater.reset();
    m_pFoam.reset();
    m_FoamPieceTemplates.clear();
    m_pSand = nullptr;
}

void CVerdalmontApp::DeleteSceneObjects()
{
    if (m_pEnvironment)
    {
        m_pEnvironment->Release();
        m_pEnvironment = nullptr;
    }
    // The leaves, the sea and the waves borrow objects of the scene: they go first.
    ReleaseSea();
    m_pLeaves.reset();
    m_pScene.reset();
    m_pMainScene = nullptr;
}
