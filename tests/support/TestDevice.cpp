/*
 * Creates the Direct3D 9 device that a test program's drawing tests share, binds it to the
 * resource manager, and copies what was drawn into plain pixel arrays. The first call that needs
 * the device makes it through Get, and its shape and outcome then stand for the whole program.
 * Device, window and creation parameters live in g_Shared; devices handed over by tests wait in
 * g_DevicesToEnd. A global test environment drains and releases both after the last test. The
 * image helpers load, compare and print pixels for the tests' checks.
 */
#include "TestDevice.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "EntryLimit.h"

#include <d3dx9.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace TestDevice
{
namespace
{

const char* const kWindowClass = "DrawingTestWindow";

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

struct SharedDevice
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    HWND window = nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    // Set before the first step that can fail, so a failed creation is remembered and later calls
    // do not go through the attempts again.
    bool attempted = false;
};

SharedDevice g_Shared;

// The class name may be registered once per process, while windows are made repeatedly for the
// shared and the extra devices; the static flag lets each MakeWindow call come through here.
void RegisterWindowClass()
{
    static bool registered = false;
    if (registered)
        return;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = kWindowClass;
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    RegisterClassA(&windowClass);
    registered = true;
}

// A popup window has no border or caption, so its client area is the full width x height and
// matches a back buffer of that size. The messages already queued by the creation are dispatched
// before the window is handed to Direct3D.
HWND MakeWindow(int x, int y, int width, int height, bool visible = true)
{
    RegisterWindowClass();
    HWND window =
        CreateWindowExA(0, kWindowClass, "Drawing tests", visible ? (WS_POPUP | WS_VISIBLE) : WS_POPUP, x, y,
                        width, height, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        DispatchMessageA(&message);
    return window;
}

// The 32-bit back buffer format suits ReadSurface, which takes four bytes a pixel for formats
// other than R16F. The immediate interval keeps Present from waiting for the screen's refresh.
// Without `depthBuffer` the depth format set here has no effect.
D3DPRESENT_PARAMETERS MakeParameters(HWND window, UINT width, UINT height, bool depthBuffer)
{
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferCount = 1;
    parameters.EnableAutoDepthStencil = depthBuffer ? TRUE : FALSE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    return parameters;
}

// Leaves g_Shared.device null on failure, but keeps the interface and window made so far:
// CreateExtraDevice can still use the interface, and the teardown releases both.
void CreateShared(const Shape& shape)
{
    g_Shared.attempted = true;
    g_Shared.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!g_Shared.d3d)
        return;
    UINT width = shape.width;
    UINT height = shape.height;
    // A width of 0 takes both sizes from the current display mode, so a height given along with it
    // is ignored.
    if (width == 0)
    {
        D3DDISPLAYMODE mode = {};
        g_Shared.d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        width = mode.Width;
        height = mode.Height;
    }
    g_Shared.window = MakeWindow(0, 0, static_cast<int>(width), static_cast<int>(height), shape.visible);
    g_Shared.parameters = MakeParameters(g_Shared.window, width, height, true);
    // Many test programs share one display: a creation that fails while the others
    // start theirs is tried again before the program's drawing tests give up.
    HRESULT result = E_FAIL;
    for (int attempt = 0; attempt < 5; ++attempt)
    {
        // CreateDevice may write to the parameters it is given. A fresh copy lets each attempt
        // start from the same values and keeps g_Shared.parameters as the defaults for later
        // resets.
        D3DPRESENT_PARAMETERS parameters = g_Shared.parameters;
        result =
            g_Shared.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_Shared.window,
                                       D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &g_Shared.device);
        if (SUCCEEDED(result))
            break;
        std::fprintf(stderr, "test device: creation failed (0x%08lX), attempt %d\n",
                     static_cast<unsigned long>(result), attempt + 1);
        g_Shared.device = nullptr;
        Sleep(500); // the pace of the attempts, not a wait for anything
    }
    if (FAILED(result))
        return;
    CResourceManager::Instance()->InitFromDevice(g_Shared.device);
}

// Waits until the device has carried out every command sent to it. Wine runs each
// device's commands on a thread of its own; a process that exits while that thread is
// still at work can kill it inside the allocator and then hang on the lock it held.
void WaitUntilIdle(IDirect3DDevice9* device)
{
    IDirect3DQuery9* query = nullptr;
    if (FAILED(device->CreateQuery(D3DQUERYTYPE_EVENT, &query)) || !query)
        return;
    query->Issue(D3DISSUE_END);
    constexpr DWORD kLookMilliseconds = 1;
    // GetData answers S_FALSE while the device has not yet reached the event. The flush flag sends
    // the buffered commands off, without which the event might not be reached. An error also ends
    // the wait, so a lost device is not polled on.
    EntryLimit::WaitUntil([&] { return query->GetData(nullptr, 0, D3DGETDATA_FLUSH) != S_FALSE; },
                          kLookMilliseconds);
    query->Release();
}

struct DeviceToEnd
{
    IDirect3DDevice9* device;
    HWND window;
};
// Each entry owns one reference to its device, and its window; TearDown gives up both.
std::vector<DeviceToEnd> g_DevicesToEnd;

// Ends the shared device and those handed over after the last test, before the
// process exits.
class SharedDeviceTeardown : public ::testing::Environment
{
public:
    // Each device is drained before its release, and each window goes after the device that
    // presents to it. The Direct3D interface is released last. Pointers are cleared as they are
    // given up.
    void TearDown() override
    {
        for (const DeviceToEnd& entry : g_DevicesToEnd)
        {
            WaitUntilIdle(entry.device);
            DestroyExtraDevice(entry.device, entry.window);
        }
        g_DevicesToEnd.clear();
        if (g_Shared.device)
        {
            WaitUntilIdle(g_Shared.device);
            // A test may have bound another device, which is left bound. The shared one is unbound
            // before its release, so that the manager does not keep a pointer to a device that is
            // gone.
            if (CResourceManager::Instance()->GetDevice() == g_Shared.device)
                CResourceManager::Instance()->InitFromDevice(nullptr);
            g_Shared.device->Release();
            g_Shared.device = nullptr;
        }
        if (g_Shared.window)
            DestroyWindow(g_Shared.window);
        g_Shared.window = nullptr;
        if (g_Shared.d3d)
            g_Shared.d3d->Release();
        g_Shared.d3d = nullptr;
    }
};

// Registered before main runs the tests; the framework owns and deletes it.
const ::testing::Environment* const g_Teardown =
    ::testing::AddGlobalTestEnvironment(new SharedDeviceTeardown);

} // namespace

// The failure is added on each call without a device, not just the first, so each test that asks
// for one is marked. ADD_FAILURE does not leave the test: the caller still gets null and must
// check it.
IDirect3DDevice9* Get(const Shape& shape)
{
    if (!g_Shared.attempted)
        CreateShared(shape);
    if (!g_Shared.device)
        ADD_FAILURE() << "no Direct3D 9 HAL device could be created";
    return g_Shared.device;
}

// Does not create the shared device while another one is bound.
IDirect3DDevice9* Bound(const Shape& shape)
{
    if (IDirect3DDevice9* bound = CResourceManager::Instance()->GetDevice())
        return bound;
    return Get(shape);
}

// Calls Get with the default shape, as do the other helpers without a shape. A program that wants
// a small hidden window must therefore call Get or Bound with that shape before using them.
HWND GetWindow()
{
    Get();
    return g_Shared.window;
}

// Returns the stored parameters themselves, not a copy: what a caller changes here is used by the
// next ResetToDefaults and reported by Width and Height.
D3DPRESENT_PARAMETERS& GetPresentParameters()
{
    Get();
    return g_Shared.parameters;
}

UINT Width()
{
    return GetPresentParameters().BackBufferWidth;
}

UINT Height()
{
    return GetPresentParameters().BackBufferHeight;
}

bool ResetToDefaults()
{
    if (!Get())
        return false;
    // The reset gets a copy, since Direct3D may write to the parameters and the stored defaults
    // must stay as they are.
    D3DPRESENT_PARAMETERS parameters = g_Shared.parameters;
    return CResourceManager::Instance()->ResetDevice(&parameters);
}

// Calls Get first because the extra device is made from the shared Direct3D interface. `*window`
// is set even when null is returned, so the caller has a window to destroy either way. The new
// device is not bound to the resource manager here.
IDirect3DDevice9* CreateExtraDevice(bool depthBuffer, HWND* window)
{
    Get();
    *window = MakeWindow(0, 0, 64, 64);
    D3DPRESENT_PARAMETERS parameters = MakeParameters(*window, 64, 64, depthBuffer);
    IDirect3DDevice9* device = nullptr;
    if (!g_Shared.d3d ||
        FAILED(g_Shared.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, *window,
                                          D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    return device;
}

void DestroyExtraDevice(IDirect3DDevice9* device, HWND window)
{
    if (device)
        device->Release();
    if (window)
        DestroyWindow(window);
}

// The caller gives up its reference and must not release the device or destroy the window itself.
// Nothing is queued for a null device, so its window stays with the caller.
void EndAfterTheLastTest(IDirect3DDevice9* device, HWND window)
{
    if (device)
        g_DevicesToEnd.push_back({device, window});
}

// A render target in video memory cannot in general be locked, so it is first copied to a system
// memory surface of the same size and format, as GetRenderTargetData demands. A failed step leaves
// the result empty, with width and height 0; check that before calling At.
Pixels ReadSurface(IDirect3DDevice9* device, IDirect3DSurface9* surface)
{
    Pixels pixels;
    if (!device || !surface)
        return pixels;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(surface, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            pixels.width = desc.Width;
            pixels.height = desc.Height;
            pixels.data.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
            {
                // Rows are found by the pitch, which may be larger than the width times the pixel
                // size.
                const BYTE* bytes = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
                const auto* row = reinterpret_cast<const std::uint32_t*>(bytes);
                for (UINT x = 0; x < desc.Width; ++x)
                {
                    if (desc.Format == D3DFMT_R16F)
                    {
                        // Half floats (depth images) as red 0..255 over 0..1.
                        float value = 0;
                        D3DXFloat16To32Array(&value, reinterpret_cast<const D3DXFLOAT16*>(bytes) + x, 1);
                        const float clamped = value < 0 ? 0 : (value > 1 ? 1 : value);
                        // Adding 0.5 rounds to the nearest step: a depth of 0.5 gives 127.5 + 0.5
                        // = 128, stored as 0xFF800000.
                        pixels.data[y * desc.Width + x] =
                            0xFF000000u | (static_cast<std::uint32_t>(clamped * 255.0f + 0.5f) << 16);
                    }
                    else
                        pixels.data[y * desc.Width + x] = row[x] | 0xFF000000u;
                }
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    return pixels;
}

Pixels ReadRenderTarget(IDirect3DDevice9* device)
{
    IDirect3DSurface9* target = nullptr;
    if (!device || FAILED(device->GetRenderTarget(0, &target)))
        return Pixels();
    Pixels pixels = ReadSurface(device, target);
    target->Release();
    return pixels;
}

Pixels ReadBackBuffer(IDirect3DDevice9* device)
{
    IDirect3DSurface9* backBuffer = nullptr;
    if (!device || FAILED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer)))
        return Pixels();
    Pixels pixels = ReadSurface(device, backBuffer);
    backBuffer->Release();
    return pixels;
}

Pixels ReadBackBuffer()
{
    return ReadRenderTarget(Get());
}

// The managed pool lets the texture be locked directly and keeps it through a device reset. The
// caller owns the returned reference.
IDirect3DTexture9* CreateSolidTexture(UINT size, D3DCOLOR color)
{
    IDirect3DDevice9* device = Get();
    IDirect3DTexture9* texture = nullptr;
    if (!device ||
        FAILED(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < size; ++y)
        {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < size; ++x)
                row[x] = color;
        }
        texture->UnlockRect(0);
    }
    return texture;
}

// Compares blue, green and red in turn and ignores alpha. The tolerance is inclusive: 0x80 against
// 0x82 passes with 2 and fails with 1.
bool ColorNear(std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8)
    {
        const int a = static_cast<int>((actual >> shift) & 0xFF);
        const int e = static_cast<int>((expected >> shift) & 0xFF);
        if (std::abs(a - e) > tolerance)
            return false;
    }
    return true;
}

std::string ColorText(std::uint32_t color)
{
    char text[16];
    std::snprintf(text, sizeof(text), "0x%06X", color & 0xFFFFFFu);
    return text;
}

std::vector<std::uint32_t> LoadImageFile(IDirect3DDevice9* device, const std::string& path, UINT width,
                                         UINT height)
{
    std::vector<std::uint32_t> pixels;
    IDirect3DSurface9* surface = nullptr;
    if (!device || FAILED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH,
                                                              &surface, nullptr)))
        return pixels;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE,
                                           0, nullptr)) &&
        SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        pixels.resize(static_cast<std::size_t>(width) * height);
        // Copies row by row to drop the padding that the pitch may add, so the result is tightly
        // packed.
        for (UINT y = 0; y < height; ++y)
            std::memcpy(&pixels[y * width], static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch,
                        width * 4);
        surface->UnlockRect();
    }
    surface->Release();
    return pixels;
}

// Alpha is left out. One pixel of 0x000000 against 0x0000FF gives 255 / 3 = 85. Empty input counts
// as the greatest difference, so two failed reads do not pass for equal pictures.
double MeanDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b)
{
    if (a.size() != b.size() || a.empty())
        return 255.0;
    double sum = 0.0;
    for (std::size_t i = 0; i < a.size(); ++i)
        for (int c = 0; c < 3; ++c)
            sum += std::abs(static_cast<int>((a[i] >> (8 * c)) & 0xFF) -
                            static_cast<int>((b[i] >> (8 * c)) & 0xFF));
    return sum / (3.0 * a.size());
}

} // namespace TestDevice
