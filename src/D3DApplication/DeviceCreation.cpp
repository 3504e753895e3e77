// The Direct3D 9 device that draws the picture, made in named steps: present
// parameters, the creation with its fallbacks, the multi-head set-up and the device's
// description.
#include "Internal.h"

#include <cstdio>
#include <cstring>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Input/ControlInput.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/DesktopOutput.h"

// The named steps of InitDevice; a member of the framework, so that they reach its
// state.
struct CD3DApplication::CreationSteps
{

    // The window of the monitor record whose adapter index is `adapter`, or null.
    static HWND WindowOfAdapter(const MonitorRecord* pMonitors, unsigned count, int adapter)
    {
        for (unsigned i = 0; i < count; ++i)
        {
            if (pMonitors[i].AdapterIndex == adapter)
                return pMonitors[i].Window;
        }
        return nullptr;
    }

    // The adapter, device type and behaviour the first creation asks for.
    struct CreationChoice
    {
        // Index into the Direct3D adapter list. It can differ from m_nAdapter when ChooseCreation
        // finds a PerfHUD adapter, so code that needs the adapter of the present parameters reads
        // m_nAdapter instead.
        UINT adapter;
        D3DDEVTYPE type;
        // PrepareSwapChainParameters adds the adapter-group flag here in multi-head mode.
        // D3DCREATE_FPU_PRESERVE is not stored; it is added at the CreateDevice calls that want
        // it.
        DWORD behavior;
    };

    // What the steps of one device creation share.
    struct DeviceCreation
    {
        CD3DApplication& app;
        HINSTANCE instance;
        // The adapter, device and mode are references into the application's own tables. A change
        // such as the new CurrentMode in CreateSmallMode therefore outlives this struct, while
        // `mode` keeps naming the entry picked at the start of InitDevice.
        AdapterRecord& adapter;
        DeviceRecord& device;
        const ModeRecord& mode;
        CreationChoice choice;
        // The monitor record of the adapter in use (-1 for none) and the adapter group's size.
        int mainRecord;
        // Also the element count of m_pPresentParamsArray, so each loop over that array is bounded
        // by it.
        UINT groupSize;
        // The window a device without the adapter group is focused on (known once the
        // first creation was tried).
        HWND mainWindow;
    };

    // The main swap chain's present parameters for the chosen adapter, device and mode.
    static void FillPresentParameters(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        D3DPRESENT_PARAMETERS& parameters = app.m_PresentParams;
        // Clearing the struct first gives the fields not set below a defined zero. The windowed
        // branches depend on it, because Direct3D 9 requires a full-screen refresh rate of 0 for a
        // windowed device.
        std::memset(&parameters, 0, sizeof(parameters));
        parameters.BackBufferCount = 1;
        // Direct3D 9 accepts multisampling with the discard swap effect alone, so this must stay
        // as it is while the multisample branch below can run.
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.hDeviceWindow = app.m_hWindow;
        parameters.Windowed = app.m_bWindowed;
        // No automatic depth buffer in multi-monitor mode: SetUpMultiHeadTargets makes one by hand
        // after the device exists. CreateWithSwapChains turns the automatic one back on when it
        // gives up the adapter group.
        parameters.EnableAutoDepthStencil = (app.m_bWantDepthBuffer && !app.m_bMultiMonitor) ? TRUE : FALSE;
        parameters.AutoDepthStencilFormat = c.mode.DepthStencilFormat;
        parameters.Flags = 0;
        if (app.m_bMultiSample)
        {
            DWORD levels = 0;
            app.m_pD3D->CheckDeviceMultiSampleType(app.m_nAdapter, c.device.DeviceType,
                                                   c.adapter.DesktopMode.Format, app.m_bWindowed,
                                                   D3DMULTISAMPLE_NONMASKABLE, &levels);
            parameters.MultiSampleType = D3DMULTISAMPLE_NONMASKABLE;
            // Direct3D reports a number of quality levels, and valid qualities run from 0 to that
            // number less one. With 4 levels the highest is 3, so a wanted 6 becomes 3 and a
            // wanted 2 stays 2. The test for 0 keeps the unsigned subtraction from wrapping to a
            // huge value.
            const DWORD highest = levels > 0 ? levels - 1 : 0;
            parameters.MultiSampleQuality =
                app.m_nMultiSampleQuality < highest ? app.m_nMultiSampleQuality : highest;
        }
        else
        {
            parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
            parameters.MultiSampleQuality = 0;
        }
        // InitDevice clears m_bVSync before this step in multi-monitor mode, so the adapter group
        // starts with immediate presentation.
        parameters.PresentationInterval =
            app.m_bVSync ? D3DPRESENT_INTERVAL_ONE : D3DPRESENT_INTERVAL_IMMEDIATE;

        // SetUpWallpaperOutput raises the ready flag once a device exists. Until the flag is set,
        // a wallpaper takes its size from the window or the mode below; afterwards the back buffer
        // covers the whole desktop mode, whatever the client rectangle says.
        if (app.m_bWallpaper && app.m_bWallpaperOutputReady)
        {
            parameters.BackBufferWidth = c.adapter.DesktopMode.Width;
            parameters.BackBufferHeight = c.adapter.DesktopMode.Height;
            parameters.BackBufferFormat = c.adapter.DesktopMode.Format;
        }
        else if (app.m_bWindowed)
        {
            parameters.BackBufferWidth =
                static_cast<UINT>(app.m_rcClientRect.right - app.m_rcClientRect.left);
            parameters.BackBufferHeight =
                static_cast<UINT>(app.m_rcClientRect.bottom - app.m_rcClientRect.top);
            parameters.BackBufferFormat = c.adapter.DesktopMode.Format;
        }
        else
        {
            parameters.BackBufferWidth = c.mode.Width;
            parameters.BackBufferHeight = c.mode.Height;
            parameters.BackBufferFormat = c.mode.Format;
            // Zero asks Direct3D for the default refresh rate of the mode.
            parameters.FullScreen_RefreshRateInHz = 0;
        }
    }

    // The chosen adapter's device, or the reference device on a PerfHUD adapter (which
    // exists to be profiled that way).
    static CreationChoice ChooseCreation(const CD3DApplication& app, const DeviceRecord& device,
                                         const ModeRecord& mode)
    {
        // The whole adapter list is searched, not just the adapter in use, and the first
        // description containing the text wins over the configured adapter, type and flags. The
        // result serves CreateAsChosen and CreateWindowed; CreateSingleHead and CreateSmallMode go
        // back to m_nAdapter.
        for (unsigned i = 0; i < app.m_nAdapterCount; ++i)
        {
            if (std::strstr(app.m_Adapters[i].Identifier.Description, "PerfHUD"))
                return {i, D3DDEVTYPE_REF, D3DCREATE_HARDWARE_VERTEXPROCESSING};
        }
        return {app.m_nAdapter, device.DeviceType, mode.BehaviorFlags};
    }

    // Gives an index into m_Monitors, or -1 when no record belongs to the adapter in use. Callers
    // must check for -1 before indexing with it.
    static int FindMainMonitorRecord(const CD3DApplication& app)
    {
        for (unsigned i = 0; i < app.m_nMonitorCount; ++i)
        {
            if (app.m_Monitors[i].AdapterIndex == static_cast<int>(app.m_nAdapter))
                return static_cast<int>(i);
        }
        return -1;
    }

    // A window over every other monitor: black, or the output of the adapter group.
    static void CreateOtherMonitorWindows(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        if (!app.m_bShowBlackScreens && !app.m_bMultiMonitor)
            return;
        for (unsigned i = 0; i < app.m_nMonitorCount; ++i)
        {
            MonitorRecord& monitor = app.m_Monitors[i];
            // The main monitor already has the application's window. If mainRecord is -1, nothing
            // is excluded here and each record with a monitor handle gets a window.
            if (!monitor.Monitor || static_cast<int>(i) == c.mainRecord)
                continue;
            // The rectangle holds edges, so the size is a difference: left 1920 and right 3840
            // give a width of 1920 placed at x = 1920. The handle is kept in the record because
            // PrepareSwapChainParameters looks it up there, which is why the windows must exist
            // before that step.
            monitor.Window = CreateWindowExA(
                WS_EX_TOPMOST, kDeviceWindowClass, app.m_szTitle, app.m_dwWindowStyle, monitor.Rect.left,
                monitor.Rect.top, monitor.Rect.right - monitor.Rect.left,
                monitor.Rect.bottom - monitor.Rect.top, nullptr, nullptr, c.instance, nullptr);
        }
    }

    // Multi-head: one set of present parameters per adapter of the group, each in its own
    // adapter's mode and window, and the adapter-group flag. Otherwise the main set alone.
    static void PrepareSwapChainParameters(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        // The pointer either owns a heap array from an earlier multi-head creation or merely
        // points at m_PresentParams. The latter is a member and must not be deleted; a null
        // pointer passes through delete[] harmlessly.
        if (app.m_pPresentParamsArray != &app.m_PresentParams)
            delete[] app.m_pPresentParamsArray;
        c.groupSize = 1;
        if (!app.m_bMultiMonitor)
        {
            app.m_pPresentParamsArray = &app.m_PresentParams;
            return;
        }
        // With this flag Direct3D reads one set of present parameters per adapter of the group
        // from the array passed to CreateDevice, so flag and array size have to go together.
        c.choice.behavior |= D3DCREATE_ADAPTERGROUP_DEVICE;
        // Direct3D reports 0 for a subordinate adapter of a group. Counting that as 1 keeps the
        // array from being empty.
        c.groupSize =
            app.m_DeviceCaps.NumberOfAdaptersInGroup > 0 ? app.m_DeviceCaps.NumberOfAdaptersInGroup : 1;
        app.m_pPresentParamsArray = new D3DPRESENT_PARAMETERS[c.groupSize];
        for (UINT i = 0; i < c.groupSize; ++i)
        {
            // Starting from a copy carries the swap effect, multisampling and presentation
            // interval over to each head. The entry of the adapter in use stays an exact copy; the
            // others get their own window and mode below. FillPresentParameters must therefore
            // have run already.
            app.m_pPresentParamsArray[i] = app.m_PresentParams;
            if (i == app.m_nAdapter)
                continue;
            // Called before the adapter's CurrentDevice and CurrentMode are read below, so that a
            // selection made by this call is the one that reaches the entry.
            app.SelectDisplayModes(i);
            app.m_pPresentParamsArray[i].hDeviceWindow =
                WindowOfAdapter(app.m_Monitors, app.m_nMonitorCount, static_cast<int>(i));
            if (i < kMaxAdapters)
            {
                const AdapterRecord& other = app.m_Adapters[i];
                // The remainder keeps a stored index inside its table: an index equal to the table
                // size becomes 0.
                const DeviceRecord& otherDevice = other.Devices[other.CurrentDevice % kMaxDevicesPerAdapter];
                const ModeRecord& otherMode = otherDevice.Modes[otherDevice.CurrentMode % kMaxModesPerDevice];
                app.m_pPresentParamsArray[i].BackBufferWidth = otherMode.Width;
                app.m_pPresentParamsArray[i].BackBufferHeight = otherMode.Height;
                app.m_pPresentParamsArray[i].BackBufferFormat = otherMode.Format;
            }
        }
        // The group is focused on the window of adapter 0, whichever adapter is the main one. This
        // replaces the previous focus window, so the single-head attempts in CreateWithSwapChains
        // have to set it back to mainWindow.
        app.m_hFocusWindow = WindowOfAdapter(app.m_Monitors, app.m_nMonitorCount, 0);
    }

    // The one way back from a creation that failed part-way: the device objects (when they
    // were made), the additional swap chains and the device go, in that order.
    static void UndoCreation(CD3DApplication& app, bool deviceObjectsMade)
    {
        if (deviceObjectsMade)
        {
            // Resources tied to the device state go first, then the remaining ones, while the
            // device they were made from is still alive.
            app.InvalidateDeviceObjects();
            app.DeleteDeviceObjects();
        }
        // Walks the whole table rather than the first m_nSwapChainCount entries, because
        // CreateWithSwapChains sets the count to 0 after a failed chain while earlier slots may
        // still hold chains. Those chains keep references to the device, so they go before it.
        for (IDirect3DSwapChain9*& chain : app.m_pSwapChains)
            SafeRelease(chain);
        app.m_nSwapChainCount = 0;
        // The manager is unbound while the pointer is still valid, and just when it holds this
        // very device. After a failed CreateDevice there is no device and this is skipped.
        if (app.m_pd3dDevice && CResourceManager::Instance()->GetDevice() == app.m_pd3dDevice)
            CResourceManager::Instance()->InitFromDevice(nullptr);
        SafeRelease(app.m_pd3dDevice);
    }

    // The parameter pointer is the per-adapter array in multi-head mode and the address of
    // m_PresentParams otherwise, so the one call serves both. D3DCREATE_FPU_PRESERVE stops
    // Direct3D 9 from lowering the thread's floating-point precision, which would affect double
    // arithmetic elsewhere.
    static HRESULT CreateAsChosen(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        return app.m_pD3D->CreateDevice(c.choice.adapter, c.choice.type, app.m_hFocusWindow,
                                        c.choice.behavior | D3DCREATE_FPU_PRESERVE, app.m_pPresentParamsArray,
                                        &app.m_pd3dDevice);
    }

    // Uses the mode's own flags instead of c.choice.behavior, which in multi-head mode carries the
    // adapter-group flag. It passes the main set of parameters, so the caller must have put size,
    // format and focus window in order there.
    static HRESULT CreateSingleHead(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        return app.m_pD3D->CreateDevice(app.m_nAdapter, c.device.DeviceType, app.m_hFocusWindow,
                                        c.mode.BehaviorFlags | D3DCREATE_FPU_PRESERVE, &app.m_PresentParams,
                                        &app.m_pd3dDevice);
    }

    // The adapter group refused: a windowed device on the main adapter with one additional
    // swap chain for each other adapter; without them when that fails too.
    static HRESULT CreateWithSwapChains(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        app.m_bWindowed = 1;
        MSG message;
        // Messages already waiting for this thread's windows are handled before those windows are
        // resized and given to a new device.
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }

        const UINT systemAdapters = app.m_pD3D->GetAdapterCount();
        // Two limits apply: the display mode exists for real adapters, and the array has groupSize
        // entries. With 3 adapters and a group of 2, entries 0 and 1 are filled and the warning
        // below reports the rest.
        for (UINT i = 0; i < systemAdapters && i < c.groupSize; ++i)
        {
            D3DDISPLAYMODE displayMode = {};
            app.m_pD3D->GetAdapterDisplayMode(i, &displayMode);
            D3DPRESENT_PARAMETERS& entry = app.m_pPresentParamsArray[i];
            // SWP_NOMOVE makes the two zeros meaningless: the window keeps its place and takes the
            // size of its adapter's current display mode, matching the back buffer set below.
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
        if (systemAdapters > c.groupSize)
            LogPrint(&g_Log, "Warning: %u adapters but a group of %u; the others get no swap chain\n",
                     systemAdapters, c.groupSize);

        D3DPRESENT_PARAMETERS& parameters = app.m_PresentParams;
        // Without the adapter group the automatic depth buffer is possible again, so the choice
        // made in FillPresentParameters for multi-monitor mode is reversed. The size also changes
        // from the full-screen mode to the client area, since the device is now windowed.
        parameters.EnableAutoDepthStencil = app.m_bWantDepthBuffer ? TRUE : FALSE;
        parameters.Windowed = TRUE;
        parameters.BackBufferWidth = static_cast<UINT>(app.m_rcClientRect.right - app.m_rcClientRect.left);
        parameters.BackBufferHeight = static_cast<UINT>(app.m_rcClientRect.bottom - app.m_rcClientRect.top);
        parameters.BackBufferFormat = c.adapter.DesktopMode.Format;
        parameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
        parameters.MultiSampleType = D3DMULTISAMPLE_NONE;
        parameters.MultiSampleQuality = 0;
        // PrepareSwapChainParameters pointed the focus at the window of adapter 0, which need not
        // be the main one.
        app.m_hFocusWindow = c.mainWindow;
        HRESULT hr = CreateSingleHead(c);
        if (SUCCEEDED(hr))
        {
            app.m_nSwapChainCount = 0;
            for (UINT i = 0; i < systemAdapters && i < c.groupSize; ++i)
            {
                // The device brings its own swap chain for the main adapter, so that adapter needs
                // no additional one.
                if (i == app.m_nAdapter)
                    continue;
                // Checked before the table is written, since the count is also the index of the
                // next free slot. As it grows on success alone, the chains lie next to each other
                // even though the main adapter is skipped.
                if (app.m_nSwapChainCount >= kMaxSwapChains)
                {
                    LogPrint(&g_Log,
                             "Warning: the swap chain table holds %u swap chains; adapter %u gets none\n",
                             kMaxSwapChains, i);
                    break;
                }
                hr = app.m_pd3dDevice->CreateAdditionalSwapChain(&app.m_pPresentParamsArray[i],
                                                                 &app.m_pSwapChains[app.m_nSwapChainCount]);
                if (SUCCEEDED(hr))
                {
                    ++app.m_nSwapChainCount;
                }
                else
                {
                    LogPrint(&g_Log, "ERROR: Failed to create additional swap chain\n");
                    app.m_nSwapChainCount = 0;
                }
            }
        }
        // hr is either the error of the device creation or the result of the last chain tried, so
        // this branch can be entered with a working device. UndoCreation then releases that device
        // and its chains before CreateSingleHead stores a new one.
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "ERROR: Failed to create device in multi head mode: %s\n", DXGetErrorString(hr));
            LogPrint(&g_Log, "       Trying to create device when multi head mode is disabled\n");
            // Cleared before the retry so that later steps follow the single-head path:
            // SetUpMultiHeadTargets, for one, returns at once.
            app.m_bMultiMonitor = 0;
            UndoCreation(app, false);
            parameters.EnableAutoDepthStencil = app.m_bWantDepthBuffer ? TRUE : FALSE;
            app.m_hFocusWindow = c.mainWindow;
            hr = CreateSingleHead(c);
        }
        return hr;
    }

    // Keeps the chosen adapter, type and behaviour, but removes the adapter-group flag because a
    // single set of parameters is passed. The back buffer keeps its full-screen size and format.
    static HRESULT CreateWindowed(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        app.m_PresentParams.Windowed = TRUE;
        return app.m_pD3D->CreateDevice(c.choice.adapter, c.choice.type, app.m_hFocusWindow,
                                        (c.choice.behavior & ~D3DCREATE_ADAPTERGROUP_DEVICE) |
                                            D3DCREATE_FPU_PRESERVE,
                                        &app.m_PresentParams, &app.m_pd3dDevice);
    }

    // The last resort: the smallest mode every adapter offers.
    static HRESULT CreateSmallMode(DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        D3DPRESENT_PARAMETERS& parameters = app.m_PresentParams;
        parameters.BackBufferWidth = 640;
        parameters.BackBufferHeight = 480;
        parameters.BackBufferFormat = D3DFMT_R5G6B5;
        // The copy swap effect permits exactly one back buffer, which is the count
        // FillPresentParameters has set.
        parameters.SwapEffect = D3DSWAPEFFECT_COPY;
        const HRESULT hr = app.m_pD3D->CreateDevice(app.m_nAdapter, c.device.DeviceType, app.m_hFocusWindow,
                                                    c.mode.BehaviorFlags, &parameters, &app.m_pd3dDevice);
        // Makes the device record name the mode really in use. c.mode is a reference to the
        // earlier entry and does not follow the new index.
        if (SUCCEEDED(hr))
            c.device.CurrentMode = app.FindModeIndex(app.m_nAdapter, 640, 480, 0, D3DFMT_R5G6B5);
        return hr;
    }

    static bool IsMultiHead(const DeviceCreation& c) { return c.app.m_bMultiMonitor != 0; }

    // Reads the present parameters rather than m_bWindowed, and is asked just before its fallback
    // would run. An earlier fallback that has already switched to windowed mode thus makes this
    // one drop out.
    static bool IsFullScreen(const DeviceCreation& c) { return !c.app.m_PresentParams.Windowed; }

    static bool Always(const DeviceCreation&) { return true; }

    // What is tried, in order, while the creation fails (a lost device is no failure to
    // try again on: it is reported as it is).
    struct Fallback
    {
        bool (*applies)(const DeviceCreation&);
        // Written together with the error of the attempt before, not of the attempt this entry is
        // about to make.
        const char* failure; // logged with the error's name
        const char* attempt; // logged next, when there is one
        HRESULT (*create)(DeviceCreation&);
    };

    // A single-head full-screen creation tries the chosen device, then windowed, then 640x480. In
    // multi-head mode CreateWithSwapChains comes second; it sets Windowed to TRUE, so if it fails
    // IsFullScreen is false and the small mode follows directly. The order of the table is thus
    // part of the logic.
    static HRESULT CreateWithFallbacks(DeviceCreation& c)
    {
        static const Fallback kFallbacks[] = {
            {IsMultiHead, "ERROR: Failed to create multihead device ", nullptr, CreateWithSwapChains},
            {IsFullScreen, "ERROR: Failed to create device ",
             "       Trying to create device in windowed mode\n", CreateWindowed},
            {Always, "ERROR: Failed to create device ", "       Trying to create device in 640x480x16 mode\n",
             CreateSmallMode},
        };
        HRESULT hr = CreateAsChosen(c);
        // Must be set before the loop, because CreateWithSwapChains takes its focus window from
        // here. Without a monitor record the application's own window serves.
        c.mainWindow = c.mainRecord >= 0 ? c.app.m_Monitors[c.mainRecord].Window : c.app.m_hWindow;
        for (const Fallback& fallback : kFallbacks)
        {
            // Tested before each entry, so the loop ends right after the first attempt that works.
            // A lost device leaves here too and reaches InitDevice as a failure.
            if (SUCCEEDED(hr) || hr == D3DERR_DEVICELOST)
                break;
            if (!fallback.applies(c))
                continue;
            LogPrint(&g_Log, "%s%s\n", fallback.failure, DXGetErrorString(hr));
            if (fallback.attempt)
                LogPrint(&g_Log, "%s", fallback.attempt);
            hr = fallback.create(c);
        }
        return hr;
    }

    // Runs after the device exists. Records whose window was not created hold null and are passed
    // over, and the main window is left as it is.
    static void ShowOtherMonitorWindows(const DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        for (unsigned i = 0; i < app.m_nMonitorCount; ++i)
        {
            if (app.m_Monitors[i].Window && static_cast<int>(i) != c.mainRecord)
                ShowWindow(app.m_Monitors[i].Window, SW_SHOWMAXIMIZED);
        }
    }

    // The user-controlled cameras read the mouse through DirectInput: a new device (a new
    // window, another mode) gets the mouse read in the standard format again.
    static void ReacquireMouse()
    {
        IDirectInputDevice8A* mouse = CreateDirectInput()->GetDevice();
        if (!mouse)
            return;
        // The format can only be set on a device not acquired.
        mouse->Unacquire();
        mouse->SetDataFormat(&c_dfDIMouse);
        // A failure is logged and nothing more; device creation carries on without the mouse.
        const HRESULT hr = mouse->Acquire();
        if (FAILED(hr))
            LogPrint(&g_Log, "DirectInput: the mouse could not be acquired (0x%08lX)\n",
                     static_cast<unsigned long>(hr));
    }

    // Binds the device to the resource manager and keeps what the application reads of it.
    static void RecordDevice(const DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        // From here on UndoCreation finds this device in the manager and has to unbind it.
        CResourceManager::Instance()->InitFromDevice(app.m_pd3dDevice);
        ReacquireMouse();

        app.m_pd3dDevice->GetDeviceCaps(&app.m_DeviceCaps);
        app.m_dwBehaviorFlags = c.mode.BehaviorFlags;

        IDirect3DSurface9* pBackBuffer = nullptr;
        if (SUCCEEDED(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBackBuffer)))
        {
            pBackBuffer->GetDesc(&app.m_BackBufferDesc);
            // GetBackBuffer adds a reference. Keeping it would block a later Reset of the device,
            // so it is given back once the description is copied.
            pBackBuffer->Release();
        }
        // Scale against a 1024x768 layout: 1920x1080 gives 1.875 and 1.40625. The size is read
        // after creation because a fallback may have changed it; 640x480 gives 0.625 for both.
        app.m_fScreenScaleX = static_cast<float>(app.m_PresentParams.BackBufferWidth) / 1024.0f;
        app.m_fScreenScaleY = static_cast<float>(app.m_PresentParams.BackBufferHeight) / 768.0f;
    }

    // "HAL (hw vp): <adapter>" and the like, logged with the texture memory.
    static void DescribeDevice(const DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        const D3DDEVTYPE type = c.choice.type;
        const DWORD behavior = c.choice.behavior;
        const char* typeName = type == D3DDEVTYPE_REF ? "REF" : type == D3DDEVTYPE_HAL ? "HAL" : "SW";
        const bool simulated = type != D3DDEVTYPE_HAL;
        const char* processing = "";
        // A pure device carries the hardware flag as well, so the pair must be tested before the
        // hardware flag alone. A HAL device with both yields "HAL (pure hw vp): " and the
        // adapter's description; a REF device with the hardware flag yields "REF (simulated hw
        // vp)" and no adapter name.
        if ((behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING) && (behavior & D3DCREATE_PUREDEVICE))
            processing = simulated ? " (simulated pure hw vp)" : " (pure hw vp)";
        else if (behavior & D3DCREATE_HARDWARE_VERTEXPROCESSING)
            processing = simulated ? " (simulated hw vp)" : " (hw vp)";
        else if (behavior & D3DCREATE_MIXED_VERTEXPROCESSING)
            processing = simulated ? " (simulated mixed vp)" : " (mixed vp)";
        else if (behavior & D3DCREATE_SOFTWARE_VERTEXPROCESSING)
            processing = " (sw vp)";
        if (type == D3DDEVTYPE_HAL)
            std::snprintf(app.m_szDeviceDescription, sizeof(app.m_szDeviceDescription), "%s%s: %s", typeName,
                          processing,
                          app.m_Adapters[c.choice.adapter < kMaxAdapters ? c.choice.adapter : 0]
                              .Identifier.Description);
        else
            std::snprintf(app.m_szDeviceDescription, sizeof(app.m_szDeviceDescription), "%s%s", typeName,
                          processing);
        LogPrint(&g_Log, "Using device: %s\n", app.m_szDeviceDescription);
        // Bytes divided by 1024 * 1024, so 536870912 is logged as 512.00 MB.
        LogPrint(&g_Log, "Available texture memory: %.2f MB\n",
                 static_cast<double>(app.m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
        LogPrint(&g_Log, "\n");
    }

    // Multi-head: a depth buffer of the main monitor's size (the group has no automatic
    // one), and the main adapter's back buffer as the render target.
    static void SetUpMultiHeadTargets(const DeviceCreation& c)
    {
        CD3DApplication& app = c.app;
        if (!app.m_bMultiMonitor)
            return;
        if (app.m_bWantDepthBuffer && c.mainRecord >= 0)
        {
            const RECT& rect = app.m_Monitors[c.mainRecord].Rect;
            IDirect3DSurface9* pDepth = nullptr;
            // The multisample type and quality are taken from the main parameters because a depth
            // buffer has to match its render target in both.
            const HRESULT hr = app.m_pd3dDevice->CreateDepthStencilSurface(
                static_cast<UINT>(rect.right - rect.left), static_cast<UINT>(rect.bottom - rect.top),
                c.mode.DepthStencilFormat, app.m_PresentParams.MultiSampleType,
                app.m_PresentParams.MultiSampleQuality, TRUE, &pDepth, nullptr);
            if (FAILED(hr))
            {
                LogPrint(&g_Log, "ERROR: Failed to create depth stencil surface: %s\n", DXGetErrorString(hr));
                // The lines below use pDepth without a check, so they count on this call not
                // returning.
                app.ExitFatal(ExitDepthSurface);
            }
            app.m_pd3dDevice->SetDepthStencilSurface(pDepth);
            // The device holds its own reference once the surface is set, so the local one can go.
            pDepth->Release();
        }
        // A new device already renders to the back buffer of its first swap chain, which belongs
        // to adapter 0 in a group.
        if (app.m_nAdapter == 0)
            return;
        IDirect3DSwapChain9* pChain = nullptr;
        // With additional swap chains the main adapter owns the device's own chain, number 0. In
        // an adapter group there is one chain per adapter, numbered like the adapters. For main
        // adapter 1 this gives 0 in the first case and 1 in the second.
        HRESULT hr = app.m_pd3dDevice->GetSwapChain(app.m_nSwapChainCount > 0 ? 0 : app.m_nAdapter, &pChain);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "ERROR: Failed to get main swap chain: %s\n", DXGetErrorString(hr));
            return;
        }
        IDirect3DSurface9* pSurface = nullptr;
        hr = pChain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &pSurface);
        if (FAILED(hr))
            LogPrint(&g_Log, "ERROR: Failed to get main swap chain back buffer: %s\n", DXGetErrorString(hr));
        else if (FAILED(hr = app.m_pd3dDevice->SetRenderTarget(0, pSurface)))
            LogPrint(&g_Log, "ERROR: Failed to set render target for main chain: %s\n", DXGetErrorString(hr));
        // Still null if GetBackBuffer failed, hence the null-tolerant release. After a success the
        // device keeps its own reference to the render target.
        SafeRelease(pSurface);
        pChain->Release();
    }

    static void SetUpWallpaperOutput(CD3DApplication& app)
    {
        if (!app.m_bWallpaper)
            return;
        // A window attached to the desktop shows the picture itself, so no DesktopOutput is made.
        if (app.m_bAttachedToDesktop)
        {
            app.m_bWallpaperOutputReady = true;
            return;
        }
        app.m_pDesktopOutput.reset(new DesktopOutput());
        // Needs the finished device and the final back buffer size, which the fallbacks may have
        // altered, so this step cannot move ahead of the creation.
        if (SUCCEEDED(app.m_pDesktopOutput->Setup(app.m_pd3dDevice, app.m_PresentParams.BackBufferWidth,
                                                  app.m_PresentParams.BackBufferHeight)))
        {
            app.m_bWallpaperOutputReady = true;
            return;
        }
        app.m_pDesktopOutput.reset();
        ShowMessageBox(nullptr, "Failed to setup wallpaper", "Error", MB_ICONERROR);
        app.ExitFatal(ExitWallpaperOutput);
    }

    static void ShowFullscreenCursor(CD3DApplication& app)
    {
        // Asks the present parameters, not the configured mode, so a device that fell back to
        // windowed keeps the normal window cursor. The image is the window class's cursor and is
        // set before the cursor is shown.
        if (app.m_bFullscreenCursor && !app.m_PresentParams.Windowed)
        {
            SetDeviceCursor(app.m_pd3dDevice,
                            reinterpret_cast<HCURSOR>(GetClassLongPtrA(app.m_hWindow, GCLP_HCURSOR)));
            app.m_pd3dDevice->ShowCursor(TRUE);
        }
    }
};

HRESULT CD3DApplication::InitDevice()
{
    // Runs ahead of everything else, so settings changed in this hook still count for the choices
    // below.
    OnBeforeCreateDevice();
    if (m_bMultiMonitor)
        m_bVSync = false;

    // Stored indices that lie outside their tables fall back to entry 0. The adapter index is
    // corrected in the member itself, as the steps read m_nAdapter directly; the device and mode
    // indices are corrected just locally.
    if (m_nAdapter >= kMaxAdapters)
        m_nAdapter = 0;
    AdapterRecord& adapter = m_Adapters[m_nAdapter];
    const unsigned deviceIndex = adapter.CurrentDevice < kMaxDevicesPerAdapter ? adapter.CurrentDevice : 0;
    DeviceRecord& device = adapter.Devices[deviceIndex];
    const unsigned modeIndex = device.CurrentMode < kMaxModesPerDevice ? device.CurrentMode : 0;
    const ModeRecord& mode = device.Modes[modeIndex];

    CreationSteps::DeviceCreation creation{*this, m_hInstance, adapter, device, mode, {}, -1, 1, nullptr};
    // The order of these steps matters. PrepareSwapChainParameters copies the parameters filled
    // here, adds its flag to the choice, and looks up the windows made by
    // CreateOtherMonitorWindows, which in turn needs mainRecord to leave out the main monitor.
    CreationSteps::FillPresentParameters(creation);
    creation.choice = CreationSteps::ChooseCreation(*this, device, mode);
    creation.mainRecord = CreationSteps::FindMainMonitorRecord(*this);
    CreationSteps::CreateOtherMonitorWindows(creation);
    CreationSteps::PrepareSwapChainParameters(creation);

    HRESULT hr = CreationSteps::CreateWithFallbacks(creation);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Can't CreateDevice: %s!\n", DXGetErrorString(hr));
        // No device objects exist yet, so just chains, manager binding and device are cleaned up.
        CreationSteps::UndoCreation(*this, false);
        return hr;
    }

    CreationSteps::ShowOtherMonitorWindows(creation);
    CreationSteps::RecordDevice(creation);
    CreationSteps::DescribeDevice(creation);
    CreationSteps::SetUpMultiHeadTargets(creation);
    CreationSteps::SetUpWallpaperOutput(*this);
    CreationSteps::ShowFullscreenCursor(*this);

    // Comes last, when render targets, resource manager and scale factors are in place. The timer
    // is then set to zero and paused whether or not this succeeded, so loading time does not count
    // as running time.
    hr = InitDeviceObjects();
    m_pTimer->SetTime(0.0);
    m_pTimer->Pause();
    // Logged a second time: the difference from the figure in DescribeDevice shows what the device
    // objects took.
    LogPrint(&g_Log, "Available texture memory: %.2f MB\n",
             static_cast<double>(m_pd3dDevice->GetAvailableTextureMem()) / 1048576.0);
    if (SUCCEEDED(hr))
    {
        m_bActive = 1;
        return S_OK;
    }
    g_Log.Write("Error: InitDeviceObjects FAILED!\n");
    // InitDeviceObjects may have stopped half-way, so the invalidate and delete calls made here
    // must cope with objects that were never created. m_bActive is not set on this path.
    CreationSteps::UndoCreation(*this, true);
    return hr;
}
