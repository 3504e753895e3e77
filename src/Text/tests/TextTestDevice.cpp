#include "TextTestDevice.h"

#include "Engine/Graphics/ResourceManager.h"

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <cstdlib>

namespace TextTestDevice
{
namespace
{

IDirect3DDevice9* g_pDevice = nullptr;
bool g_bAttempted = false;

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

void Create()
{
    g_bAttempted = true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "TextTestWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Text tests", WS_POPUP, 0, 0, kWidth, kHeight,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kWidth;
    parameters.BackBufferHeight = kHeight;
    parameters.BackBufferCount = 1;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &g_pDevice)))
    {
        g_pDevice = nullptr;
        return;
    }
    CResourceManager::Instance()->InitFromDevice(g_pDevice);
}

} // namespace

IDirect3DDevice9* Get()
{
    if (!g_bAttempted)
        Create();
    if (!g_pDevice)
        ADD_FAILURE() << "no Direct3D 9 HAL device could be created";
    return g_pDevice;
}

unsigned Pixels::CountLit(int left, int top, int right, int bottom, unsigned threshold) const
{
    unsigned count = 0;
    for (int y = std::max(0, top); y < bottom && y < static_cast<int>(height); ++y)
    {
        for (int x = std::max(0, left); x < right && x < static_cast<int>(width); ++x)
        {
            const std::uint32_t c = At(static_cast<unsigned>(x), static_cast<unsigned>(y));
            if (((c >> 16) & 0xFF) > threshold || ((c >> 8) & 0xFF) > threshold || (c & 0xFF) > threshold)
                ++count;
        }
    }
    return count;
}

unsigned Pixels::CountNear(int left, int top, int right, int bottom, std::uint32_t colour,
                           int tolerance) const
{
    unsigned count = 0;
    for (int y = std::max(0, top); y < bottom && y < static_cast<int>(height); ++y)
    {
        for (int x = std::max(0, left); x < right && x < static_cast<int>(width); ++x)
        {
            const std::uint32_t c = At(static_cast<unsigned>(x), static_cast<unsigned>(y));
            bool close = true;
            for (int shift : {0, 8, 16})
                close = close && std::abs(static_cast<int>((c >> shift) & 0xFF) -
                                          static_cast<int>((colour >> shift) & 0xFF)) <= tolerance;
            count += close ? 1 : 0;
        }
    }
    return count;
}

Pixels ReadBack(const std::string& pngName)
{
    Pixels pixels;
    IDirect3DDevice9* device = Get();
    IDirect3DSurface9* backBuffer = nullptr;
    if (!device || FAILED(device->GetRenderTarget(0, &backBuffer)))
        return pixels;
    D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, backBuffer, nullptr, nullptr);
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            pixels.width = desc.Width;
            pixels.height = desc.Height;
            pixels.data.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
                for (UINT x = 0; x < desc.Width; ++x)
                    pixels.data[y * desc.Width + x] = row[x] & 0xFFFFFFu;
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    backBuffer->Release();
    return pixels;
}

} // namespace TextTestDevice
