// Taking the 3D environment down in order, and the fatal-error box.
#include "Internal.h"

#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Wallpaper/DesktopOutput.h"

namespace
{
const char kHelpPage[] = "https://www.halcyra.com/verdalmont/help";
const char kSupportAddress[] = "support@halcyra.com";
// The box's text is kept to the size of the buffer it is assembled in.
const std::size_t kMaxFatalTextLength = 511;
} // namespace

HRESULT CD3DApplication::ShutdownDevice()
{
    g_Log.SetLinesLimit(-1);
    m_bActive = 0;
    m_bReady = 0;
    if (m_pd3dDevice)
    {
        InvalidateDeviceObjects();
        DeleteDeviceObjects();
        // A run that ends while the splash still fades leaves it here.
        delete m_pSplash;
        m_pSplash = nullptr;
        if (m_pDesktopOutput)
            m_pDesktopOutput->ReleaseDeviceObjects();
        if (m_bResetBeforeClose)
            m_pd3dDevice->Reset(&m_PresentParams);
        ShowWindow(m_hWindow, SW_HIDE);
        UpdateWindow(m_hWindow);
        // The additional swap chains hold references to the device.
        for (IDirect3DSwapChain9*& chain : m_pSwapChains)
            SafeRelease(chain);
        m_nSwapChainCount = 0;
        // What the resource manager made for the device goes with it.
        if (CResourceManager::Instance()->GetDevice() == m_pd3dDevice)
            CResourceManager::Instance()->InitFromDevice(nullptr);
        LogPrint(&g_Log, "Release m_pd3dDevice\n");
        SafeRelease(m_pd3dDevice);
        LogPrint(&g_Log, "Release m_pD3D\n");
        SafeRelease(m_pD3D);
    }
    else
    {
        SafeRelease(m_pD3D);
    }
    LogPrint(&g_Log, "FinalCleanup\n");
    return FinalCleanup();
}

std::string CD3DApplication::FatalErrorText(HRESULT code)
{
    std::string text;
    switch (code)
    {
    case ErrNoDirect3D:
        text = "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
               "correctly installed on your\nsystem";
        break;
    case ErrNoHardwareDevices:
        text =
            Translate(std::string("No hardware-accelerated Direct3D devices were found.\nPlease refer to ") +
                      kHelpPage);
        break;
    case ErrWallpaperSetup:
        text = Translate(std::string("Could not initialize wallpaper mode. Please write us at ") +
                         kSupportAddress);
        break;
    case D3DERR_OUTOFVIDEOMEMORY:
        text = Translate("Not enough video memory for selected mode.");
        break;
    case E_OUTOFMEMORY:
        text = Translate("Not enough memory.");
        break;
    default:
        text = "Generic application error. Enable\ndebug output for detailed information.";
        break;
    }
    text += "\n\n";
    text += Translate("This screensaver will now exit.");
    if (text.size() > kMaxFatalTextLength)
        text.resize(kMaxFatalTextLength);
    return text;
}

HRESULT CD3DApplication::ShowFatalError(HRESULT code)
{
    const std::string text = FatalErrorText(code);
    ShowMessageBox(nullptr, text.c_str(), m_szTitle, MB_ICONERROR);
    if (m_hWindow)
    {
        m_bActive = 0;
        PostMessageA(m_hWindow, WM_CLOSE, 0, 0);
    }
    return code;
}
