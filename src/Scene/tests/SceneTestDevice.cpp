/*
 * Creates one Direct3D 9 device on a small window that is never shown and shares it between tests.
 * Get first asks the resource manager and returns the device bound there; only without one does it
 * run Create, which binds the new device to the manager. The attempt is made once per process, and
 * a failed one makes each later call report a test failure and return null.
 */
#include "SceneTestDevice.h"

#include "Engine/Graphics/ResourceManager.h"

#include <gtest/gtest.h>

#include <windows.h>

namespace SceneTestDevice
{
namespace
{
struct Shared
{
    IDirect3D9* d3d = nullptr;
    IDirect3DDevice9* device = nullptr;
    HWND window = nullptr;
    bool attempted = false;
};

Shared g_Shared;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

void Create()
{
    // Set before anything can fail, so that a failed attempt is not repeated for every test.
    g_Shared.attempted = true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "SceneTestWindow";
    RegisterClassA(&windowClass);
    g_Shared.window = CreateWindowExA(0, windowClass.lpszClassName, "Scene tests", WS_POPUP, 0, 0, 128, 128,
                                      nullptr, nullptr, windowClass.hInstance, nullptr);
    g_Shared.d3d = Direct3DCreate9(D3D_SDK_VERSION);
    // Leaves the device null, which Get reports.
    if (!g_Shared.window || !g_Shared.d3d)
        return;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = 128;
    parameters.BackBufferHeight = 128;
    parameters.BackBufferCount = 1;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = g_Shared.window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(g_Shared.d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, g_Shared.window,
                                          D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters,
                                          &g_Shared.device)))
    {
        g_Shared.device = nullptr;
        return;
    }
    // Binds the device, so later calls to Get find it through the manager and skip the shared
    // state.
    CResourceManager::Instance()->InitFromDevice(g_Shared.device);
}
} // namespace

IDirect3DDevice9* Get()
{
    // Other test files may bind a device of their own; the code under test draws with
    // whichever the resource manager holds, so that is the one to check.
    if (IDirect3DDevice9* bound = CResourceManager::Instance()->GetDevice())
        return bound;
    if (!g_Shared.attempted)
        Create();
    // ADD_FAILURE does not stop the test, so callers still have to check for null.
    if (!g_Shared.device)
        ADD_FAILURE() << "no Direct3D 9 HAL device could be created";
    return g_Shared.device;
}

} // namespace SceneTestDevice
