// The windows that show the picture and the Direct3D 9 device that draws it.
#include "Internal.h"

#include <dwmapi.h>

#include <cstdio>
#include <cstring>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/MessageBox.h"
#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"

namespace
{
const char kWindowClass[] = "Direct3D Window";

void RegisterWindowClass(HINSTANCE hInstance)
{
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = D3DApplicationWndProc;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(100));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kWindowClass;
    // A second application object in one process finds the class registered already.
    RegisterClassA(&windowClass);
}

// The window of the monitor record whose adapter index is `adapter`, or null.
HWND WindowOfAdapter(const MonitorRecord* pMonitors, unsigned count, int adapter)
{
    for (unsigned i = 0; i < count; ++i)
    {
        if (pMonitors[i].AdapterIndex == adapter)
            return pMonitors[i].Window;
    }
    return nullptr;
}
} // namespace

HRESULT CD3DApplication::CreateMainWindow()
{
    RegisterWindowClass(m_hInstance);

    const DWORD style = (m_bWallpaper && !m_bAttachedToDesktop) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
    m_dwWindowStyle = style;
    RECT frame = {0, 0, static_cast<LONG>(m_nWindowWidth), static_cast<LONG>(m_nWindowHeight)};
    AdjustWindowRect(&frame, style, FALSE);
    const LONG frameWidth = frame.right - frame.left;
    const LONG frameHeight = frame.bottom - frame.top;

    POINT origin = {0, 0};
    if (m_bAttachedToDesktop)
    {
        for (unsigned i = 0; i < m_nMonitorCount; ++i)
        {
            if (!m_Monitors[i].Monitor)
                continue;
            if (m_Monitors[i].Rect.left < origin.x)
                origin.x = m_Monitors[i].Rect.left;
            if (m_Monitors[i].Rect.top < origin.y)
                origin.y = m_Monitors[i].Rect.top;
        }
    }

    for (unsigned i = 0; i < m_nMonitorCount; ++i)
    {
        MonitorRecord& monitor = m_Monitors[i];
        if (!monitor.Monitor || monitor.AdapterIndex != static_cast<int>(m_nAdapter))
            continue;

        RECT rect = monitor.Rect;
        if (m_nAdapter == 0 && m_bWindowed && !m_bWallpaper)
        {
            rect.right = rect.left + frameWidth;
            rect.bottom = rect.top + frameHeight;
        }

        m_fFrameLimit = (monitor.RefreshRate != 0 && monitor.RefreshRate % 25 == 0) ? 25.0f : 30.0f;
        m_fRefreshRate = static_cast<float>(monitor.RefreshRate);

        DWORD exStyle = 0;
        DWORD windowStyle = m_dwWindowStyle;
        HWND parent = nullptr;
        if (!m_bWindowed)
        {
            exStyle = WS_EX_TOPMOST;
        }
        else if (m_bAttachedToDesktop)
        {
            // The wallpaper mode finds the desktop's worker window and sets the parent.
            if (!m_hDesktopParent)
            {
                ShowFatalError(ErrWallpaperSetup);
                return E_FAIL;
            }
            parent = m_hDesktopParent;
            windowStyle = WS_CHILD | WS_VISIBLE;
            m_dwWindowStyle = windowStyle;
            if (m_bLayeredWindow)
                exStyle = WS_EX_LAYERED;
            OffsetRect(&rect, -origin.x, -origin.y);
        }

        HWND window = CreateWindowExA(exStyle, kWindowClass, m_szTitle, windowStyle, rect.left, rect.top,
                                      rect.right - rect.left, rect.bottom - rect.top, parent, nullptr,
                                      m_hInstance, nullptr);
        monitor.Window = window;
        m_hWindow = window;
        if (!window)
            continue;

        if (m_bAttachedToDesktop && m_bLayeredWindow)
        {
            SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
            HWND iconView = FindWindowExA(parent, nullptr, "SHELLDLL_DefView", nullptr);
            SetWindowPos(window, iconView, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
            RedrawWindow(nullptr, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW |
                             RDW_FRAME);
        }

        SendMessageA(window, WM_SETICON, ICON_BIG, static_cast<LPARAM>(GetClassLongPtrA(window, GCLP_HICON)));

        UINT bytes = 0;
        GetVideoMemoryViaWMI(monitor.Monitor, &bytes);
        m_nVideoMemory = static_cast<int>(bytes);
    }
    return S_OK;
}

HRESULT CD3DApplication::InitDevice()
{
    OnBeforeCreateDevice();
    if (m_bMultiMonitor)
        m_bVSync = false;

    if (m_nAdapter >= kMaxAdapters)
        m_nAdapter = 0;
    AdapterRecord& adapter = m_Adapters[m_nAdapter];
    const unsigned deviceIndex = adapter.CurrentDevice < kMaxDevicesPerAdapter ? adapter.CurrentDevice : 0;
    DeviceRecord& device = adapter.Devices[deviceIndex];
    const unsigned modeIndex = device.CurrentMode < kMaxModesPerDevice ? device.CurrentMode : 0;
    const ModeRecord& mode = device.Modes[modeIndex];

    std::memset(&m_PresentParams, 0, sizeof(m_PresentParams));
    m_PresentParams.BackBufferCount = 1;
    m_PresentParams.SwapEffect = D3DSWAPEFFECT_DISCARD;
    m_PresentParams.hDeviceWindow = m_hWindow;
    m_PresentParams.Windowed = m_bWindowed;
    m_PresentParams.EnableAutoDepthStencil = (m_bWantDepthBuffer && !m_bMultiMonitor) ? TRUE : FALSE;
    m_PresentParams.AutoDepthStencilFormat = mode.DepthStencilFormat;
    m_PresentParams.Flags = 0;
    if (m_bMultiSample)
    {
        DWORD levels = 0;
        m_pD3D->CheckDeviceMultiSampleType(m_nAdapter, device.DeviceType, adapter.DesktopMode.Format,
                                           m_bWindowed, D3DMULTISAMPLE_NONMASKABLE, &levels);
        m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
        const DWORD highest = levels > 0 ? levels - 1 : 0;
        m_PresentParams.MultiSampleQuality =
            m_nMultiSampleQuality < highest ? m_nMultiSampleQuality : highest;
    }
    else
    {
        m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
        m_PresentParams.MultiSampleQuality = 0;
    }
    m_PresentParams.PresentationInterval = m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

    if (m_bWallpaper && m_bWallpaperOutputReady)
    {
        m_PresentParams.BackBufferWidth = adapter.DesktopMode.Width;
        m_PresentParams.BackBufferHeight = adapter.DesktopMode.Height;
        m_PresentParams.BackBufferFormat = adapter.DesktopMode.Format;
    }
    else if (m_bWindowed)
    {
        m_PresentParams.BackBufferWidth = static_cast<UINT>(m_rcClientRect.right - m_rcClientRect.left);
        m_PresentParams.BackBufferHeight = static_cast<UINT>(m_rcClientRect.bottom - m_rcClientRect.top);
        m_PresentParams.BackBufferFormat = adapter.DesktopMode.Format;
    }
    else
    {
        m_PresentParams.BackBufferWidth = mode.Width;
        m_PresentParams.BackBufferHeight = mode.Height;
        m_PresentParams.BackBufferFormat = mode.Format;
        m_PresentParams.FullScreen_RefreshRateInHz = 0;
    }

    UINT createAdapter = m_nAdapter;
    D3DDEVTYPE createType = device.DeviceType;
    DWORD behavior = mode.BehaviorFlags;
    for (unsigned i = 0; i < m_nAdapterCount; ++i)
    {
        if (std::strstr(m_Adapters[i].Identifier.Description, "PerfHUD"))
        {
            createAdapter = i;
            createType = D3DDEVTYPE_REF;
            behavior = D3DCREATE_HARDWARE_VERTEXPROCESSING;
            break;
        }
    }

    int mainRecord = -1;
    for (unsigned i = 0; i < m_nMonitorCount; ++i)
    {
        if (m_Monitors[i].AdapterIndex == static_cast<int>(m_nAdapter))
        {
            mainRecord = static_cast<int>(i);
            break;
        }
    }
    if (m_bShowBlackScreens || m_bMultiMonitor)
    {
        for (unsigned i = 0; i < m_nMonitorCount; ++i)
        {
            MonitorRecord& monitor = m_Monitors[i];
            if (!monitor.Monitor || static_cast<int>(i) == mainRecord)
                continue;
            monitor.Window = CreateWindowExA(
                WS_EX_TOPMOST, kWindowClass, m_szTitle, m_dwWindowStyle, monitor.Rect.left, monitor.Rect.top,
                monitor.Rect.right - monitor.Rect.left, monitor.Rect.bottom - monitor.Rect.top, nullptr,
                nullptr, m_hInstance, nullptr);
        }
    }

    UINT groupSize = 1;
    if (m_bMultiMonitor)
    {
        behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
        groupSize = m_DeviceCaps.NumberOfAdaptersInGroup > 0 ? m_DeviceCaps.NumberOfAdaptersInGroup : 1;
        if (m_pPresentParamsArray != &m_PresentParams)
            delete[] m_pPresentParamsArray;
        m_pPresentParamsArray = new D3DPRESENT_PARAMETERS[groupSize];
        for (UINT i = 0; i < groupSize; ++i)
        {
            m_pPresentParamsArray[i] = m_PresentParams;
            if (i == m_nAdapter)
                continue;
            SelectDisplayModes(i);
            m_pPresentParamsArray[i].hDeviceWindow =
                WindowOfAdapter(m_Monitors, m_nMonitorCount, static_cast<int>(i));
            if (i < kMaxAdapters)
            {
                const AdapterRecord& other = m_Adapters[i];
                const DeviceRecord& otherDevice = other.Devices[other.CurrentDevice % kMaxDevicesPerAdapter];
                const ModeRecord& otherMode = otherDevice.Modes[otherDevice.CurrentMode % kMaxModesPerDevice];
                m_pPresentParamsArray[i].BackBufferWidth = otherMode.Width;
                m_pPresentParamsArray[i].BackBufferHeight = otherMode.Height;
                m_pPresentParamsArray[i].BackBufferFormat = otherMode.Format;
            }
        }
        m_hFocusWindow = WindowOfAdapter(m_Monitors, m_nMonitorCount, 0);
    }
    else
    {
        if (m_pPresentParamsArray != &m_PresentParams)
            delete[] m_pPresentParamsArray;
        m_pPresentParamsArray = &m_PresentParams;
    }

    HRESULT hr =
        m_pD3D->CreateDevice(createAdapter, createType, m_hFocusWindow, behavior | D3DCREATE_FPU_PRESERVE,
                             m_pPresentParamsArray, &m_pd3dDevice);

    HWND mainWindow = mainRecord >= 0 ? m_Monitors[mainRecord].Window : m_hWindow;
    if (m_bMultiMonitor && FAILED(hr) && hr != D3DERR_DEVICELOST)
    {
        LogPrint(&g_Log, "ERROR: Failed to create multihead device %s\n", DXGetErrorString(hr));
        m_bWindowed = 1;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }

        const UINT systemAdapters = m_pD3D->GetAdapterCount();
        for (UINT i = 0; i < systemAdapters && i < groupSize; ++i)
        {
            D3DDISPLAYMODE displayMode = {};
            m_pD3D->GetAdapterDisplayMode(i, &displayMode);
            D3DPRESENT_PARAMETERS& entry = m_pPresentParamsArray[i];
            if (entry.hDeviceWindow)
                SetWindowPos(entry.hDeviceWindow, nullptr, 0, 0, static_cast<int>(displayMode.Width),
                             static_cast<int>(displayMode.Height),
                             SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE | SWP_NOREDRAW | SWP_NOOWNERZORDER |
                                 SWP_NOSENDCHANGING);
            entry.Windowed = TRUE;
            entry.BackBufferWidth = displayMode.Width;
            entry.BackBufferHeight = displayMode.Height;
            entry.BackBufferFormat = displayMode.Format;
            entry.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        }
        if (systemAdapters > groupSize)
            LogPrint(&g_Log, "Warning: %u adapters but a group of %u; the others get no swap chain\n",
                     systemAdapters, groupSize);

        m_PresentParams.EnableAutoDepthStencil = m_bWantDepthBuffer ? TRUE : FALSE;
        m_PresentParams.Windowed = TRUE;
        m_PresentParams.BackBufferWidth = static_cast<UINT>(m_rcClientRect.right - m_rcClientRect.left);
        m_PresentParams.BackBufferHeight = static_cast<UINT>(m_rcClientRect.bottom - m_rcClientRect.top);
        m_PresentParams.BackBufferFormat = adapter.DesktopMode.Format;
        m_PresentParams.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        m_PresentParams.MultiSampleType = D3DMULTISAMPLE_NONE;
        m_PresentParams.MultiSampleQuality = 0;
        m_hFocusWindow = mainWindow;
        hr = m_pD3D->CreateDevice(m_nAdapter, device.DeviceType, m_hFocusWindow,
                                  mode.BehaviorFlags | D3DCREATE_FPU_PRESERVE, &m_PresentParams,
                                  &m_pd3dDevice);
        if (SUCCEEDED(hr))
        {
            m_nSwapChainCount = 0;
            for (UINT i = 0; i < systemAdapters && i < groupSize; ++i)
            {
                if (i == m_nAdapter)
                    continue;
                if (m_nSwapChainCount >= kMaxSwapChains)
                {
                    LogPrint(&g_Log,
                             "Warning: the swap chain table holds %u swap chains; adapter %u gets none\n",
                             kMaxSwapChains, i);
                    break;
                }
                hr = m_pd3dDevice->CreateAdditionalSwapChain(&m_pPresentParamsArray[i],
                                                             &m_pSwapChains[m_nSwapChainCount]);
                if (SUCCEEDED(hr))
                {
                    ++m_nSwapChainCount;
                }
                else
                {
                    LogPrint(&g_Log, "ERROR: Failed to create additional swap chain\n");
                    m_nSwapChainCount = 0;
                }
            }
        }
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorString(hr));
            LogPrint(&g_Log, "       Trying to create device when multi head mode is disabled\n");
            m_bMultiMonitor = 0;
            for (IDirect3DSwapChain9*& chain : m_pSwapChains)
                SafeRelease(chain);
            m_nSwapChainCount = 0;
            SafeRelease(m_pd3dDevice);
            m_PresentParams.EnableAutoDepthStencil = m_bWantDepthBuffer ? TRUE : FALSE;
            m_hFocusWindow = mainWindow;
            hr = m_pD3D->CreateDevice(m_nAdapter, device.DeviceType, m_hFocusWindow,
                                      mode.BehaviorFlags | D3DCREATE_FPU_PRESERVE, &m_PresentParams,
                                      &m_pd3dDevice);
        }
    }

    if (FAILED(hr) && hr != D3DERR_DEVICELOST)
    {
        if (!m_PresentParams.Windowed)
        {
            LogPrint(&g_Log, "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
            LogPrint(&g_Log, "       Trying to create device in windowed mode\n");
            m_PresentParams.Windowed = TRUE;
            hr = m_pD3D->CreateDevice(createAdapter, createType, m_hFocusWindow,
                                      (behavior & ~D3DCREATE_ADAPTERGROUP_DEVICE) | D3DCREATE_FPU_PRESERVE,
                                      &m_PresentParams, &m_pd3dDevice);
        }
        if (FAILED(hr) && hr != D3DERR_DEVICELOST)
        {
            LogPrint(&g_Log, "ERROR: Failed to create device %s\n", DXGetErrorString(hr));
            LogPrint(&g_Log, "       Trying to create device in 640x480x16 mode\n");
            m_PresentParams.BackBufferWidth = 640;
            m_PresentParams.BackBufferHeight = 480;
            m_PresentParams.BackBufferFormat = D3DFMT_R5G6B5;
            m_PresentParams.SwapEffect = D3DSWAPEFFECT_COPY;
            hr = m_pD3D->CreateDevice(m_nAdapter, device.DeviceType, m_hFocusWindow, mode.BehaviorFlags,
                                      &m_PresentParams, &m_pd3dDevice);
            if (SUCCEEDED(hr))
                device.CurrentMode = FindModeIndex(m_nAdapter, 640, 480, 0, D3DFMT_R5G6B5);
        }
    }
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
        return hr;
    }

    for (unsigned i = 0; i < m_nMonitorCount; ++i)
    {
        if (m_Monitors[i].Window && static_cast<int>(i) != mainRecord)
            ShowWindow(m_Monitors[i].Window, SW_SHOWMAXIMIZED);
    }

    CResourceManager::Instance()->InitFromDevice(m_pd3dDevice);

    m_pd3dDevice->GetDeviceCaps(&m_DeviceCaps);
    m_dwBehaviorFlags = mode.BehaviorFlags;

    IDirect3DSurface9* pBackBuffer = nullptr;
    if (SUCCEEDED(m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer)))
    {
        pBackBuffer->GetDesc(&m_BackBufferDesc);
        pBackBuffer->Release();
    }
    m_fScreenScaleX = static_cast<float>(m_PresentParams.BackBufferWidth) / 1024.0f;
    m_fScreenScaleY = static_cast<float>(m_PresentParams.BackBufferHeight) / 768.0f;

    const char* typeName = createType == D3DDEVTYPE_REF ? "REF" : createType == D3DDEVTYPE_HAL ? "HAL" : "SW";
    const bool simulated = createType != D3DDEVTYPE_HAL;
    const char* processing = "";
    if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (behavior & D3DCREATE_PUREDEVICE))
        processing = simulated ? " (simulated pure hw vp)" : " (pure hw vp)";
    else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
        processing = simulated ? " (simulated hw vp)" : " (hw vp)";
    else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
        processing = simulated ? " (simulated mixed vp)" : " (mixed vp)";
    else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
        processing = " (sw vp)";
    if (createType == D3DDEVTYPE_HAL)
        std::snprintf(m_szDeviceDescription, sizeof(m_szDeviceDescription), "%s%s: %s", typeName, processing,
                      m_Adapters[createAdapter < kMaxAdapters ? createAdapter : 0].Identifier.Description);
    else
        std::snprintf(m_szDeviceDescription, sizeof(m_szDeviceDescription), "%s%s", typeName, processing);
    LogPrint(&g_Log, "Using device: %s\n", m_szDeviceDescription);
    LogPrint(&g_Log, "Available texture memory: %.2f MB\n",
             static_cast<double>(m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
    LogPrint(&g_Log, "\n");

    if (m_bMultiMonitor)
    {
        if (m_bWantDepthBuffer && mainRecord >= 0)
        {
            const RECT& rect = m_Monitors[mainRecord].Rect;
            IDirect3DSurface9* pDepth = nullptr;
            hr = m_pd3dDevice->CreateDepthStencilSurface(
                static_cast<UINT>(rect.right - rect.left), static_cast<UINT>(rect.bottom - rect.top),
                mode.DepthStencilFormat, m_PresentParams.MultiSampleType, m_PresentParams.MultiSampleQuality,
                TRUE, &pDepth, nullptr);
            if (FAILED(hr))
            {
                LogPrint(&g_Log, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorString(hr));
                ExitFatal(ExitDepthSurface);
            }
            m_pd3dDevice->SetDepthStencilSurface(pDepth);
            pDepth->Release();
        }
        if (m_nAdapter != 0)
        {
            IDirect3DSwapChain9* pChain = nullptr;
            hr = m_pd3dDevice->GetSwapChain(m_nSwapChainCount > 0 ? 0 : m_nAdapter, &pChain);
            if (FAILED(hr))
            {
                LogPrint(&g_Log, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorString(hr));
            }
            else
            {
                IDirect3DSurface9* pSurface = nullptr;
                hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pSurface);
                if (FAILED(hr))
                    LogPrint(&g_Log, "ERROR: Failed to get main swap chain back buffer: %s\n",
                             DXGetErrorString(hr));
                else if (FAILED(hr = m_pd3dDevice->SetRenderTarget(0, pSurface)))
                    LogPrint(&g_Log, "ERROR: Failed to set render target for main chain: %s\n",
                             DXGetErrorString(hr));
                SafeRelease(pSurface);
                pChain->Release();
            }
        }
    }

    if (m_bWallpaper)
    {
        if (m_bAttachedToDesktop)
        {
            m_bWallpaperOutputReady = true;
        }
        else
        {
            // The desktop renderers of the wallpaper mode are not part of the framework yet:
            // a wallpaper that is not attached to the desktop has no output.
            ShowMessageBox(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
            ExitFatal(ExitWallpaperOutput);
        }
    }

    if (m_bFullscreenCursor && !m_PresentParams.Windowed)
    {
        SetDeviceCursor(m_pd3dDevice, reinterpret_cast<HCURSOR>(GetClassLongPtrA(m_hWindow, GCLP_HCURSOR)));
        m_pd3dDevice->ShowCursor(TRUE);
    }

    hr = InitDeviceObjects();
    m_pTimer->SetTime(0.0);
    m_pTimer->Pause();
    LogPrint(&g_Log, "Available texture memory: %.2f MB\n",
             static_cast<double>(m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
    if (SUCCEEDED(hr))
    {
        m_bActive = 1;
        return S_OK;
    }
    g_Log.Write("Error: InitDeviceObjects FAILED!\n");
    InvalidateDeviceObjects();
    DeleteDeviceObjects();
    SafeRelease(m_pd3dDevice);
    return hr;
}

HRESULT CD3DApplication::CopyToSwapChains()
{
    const bool additional = m_nSwapChainCount > 0;
    IDirect3DSwapChain9* pMainChain = nullptr;
    if (FAILED(m_pd3dDevice->GetSwapChain(additional ? 0 : m_nAdapter, &pMainChain)))
    {
        LogPrint(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
        return E_FAIL;
    }
    IDirect3DSurface9* pMain = nullptr;
    if (FAILED(pMainChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pMain)))
    {
        LogPrint(&g_Log, "pMainSwapChain->GetBackBuffer FAILED: \n");
        pMainChain->Release();
        return E_FAIL;
    }
    D3DSURFACE_DESC mainDesc = {};
    pMain->GetDesc(&mainDesc);

    const D3DTEXTUREFILTERTYPE filter =
        (m_DeviceCaps.StretchRectFilterCaps & (D3DPTFILTERCAPS_MINFLINEAR | D3DPTFILTERCAPS_MAGFLINEAR))
            ? D3DTEXF_LINEAR
            : D3DTEXF_POINT;
    const UINT count = additional ? m_pD3D->GetAdapterCount() : m_DeviceCaps.NumberOfAdaptersInGroup;
    unsigned nextChain = 0;
    HRESULT result = S_OK;
    for (UINT i = 0; i < count; ++i)
    {
        if (i == m_nAdapter)
            continue;
        IDirect3DSwapChain9* pChain = nullptr;
        if (additional)
        {
            if (nextChain >= m_nSwapChainCount)
                break;
            pChain = m_pSwapChains[nextChain++];
            pChain->AddRef();
        }
        else if (FAILED(m_pd3dDevice->GetSwapChain(i, &pChain)))
        {
            LogPrint(&g_Log, "m_pd3dDevice->GetSwapChain FAILED: \n");
            continue;
        }
        IDirect3DSurface9* pTarget = nullptr;
        if (FAILED(pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pTarget)))
        {
            LogPrint(&g_Log, "pSwapChain->GetBackBuffer FAILED: \n");
            pChain->Release();
            continue;
        }
        D3DSURFACE_DESC targetDesc = {};
        pTarget->GetDesc(&targetDesc);

        // The centred part of the main picture with the destination's aspect ratio.
        RECT source = {};
        const float mainWidth = static_cast<float>(mainDesc.Width);
        const float mainHeight = static_cast<float>(mainDesc.Height);
        const float w =
            mainHeight / static_cast<float>(targetDesc.Height) * static_cast<float>(targetDesc.Width);
        if (w < mainWidth)
        {
            source.left = static_cast<LONG>((mainWidth - w) * 0.5f);
            source.right = static_cast<LONG>(static_cast<float>(source.left) + w);
            source.top = 0;
            source.bottom = static_cast<LONG>(mainHeight);
        }
        else
        {
            const float h =
                mainWidth / static_cast<float>(targetDesc.Width) * static_cast<float>(targetDesc.Height);
            source.top = static_cast<LONG>((mainHeight - h) * 0.5f);
            source.bottom = static_cast<LONG>(static_cast<float>(source.top) + h);
            source.left = 0;
            source.right = static_cast<LONG>(mainWidth);
        }
        result = m_pd3dDevice->StretchRect(pMain, &source, pTarget, nullptr, filter);
        if (FAILED(result))
            LogPrint(&g_Log, "m_pd3dDevice->StretchRect FAILED: \n");
        if (additional)
            pChain->Present(nullptr, nullptr, nullptr, nullptr, 0);
        pTarget->Release();
        pChain->Release();
    }
    pMain->Release();
    pMainChain->Release();
    return result;
}

bool SetDesktopComposition(bool enable)
{
    HMODULE dwm = LoadSystemLibrary("dwmapi.dll");
    if (!dwm)
        return false;
    using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
    using EnableFn = HRESULT(WINAPI*)(UINT);
    auto isEnabled = GetProcedure<IsEnabledFn>(dwm, "DwmIsCompositionEnabled");
    auto enableFn = GetProcedure<EnableFn>(dwm, MAKEINTRESOURCEA(102));
    bool changed = false;
    BOOL current = FALSE;
    if (isEnabled && enableFn && SUCCEEDED(isEnabled(&current)) && (current != FALSE) != enable)
    {
        enableFn(enable ? 1 : 0);
        changed = true;
    }
    FreeLibrary(dwm);
    return changed;
}
