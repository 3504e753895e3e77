#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/ResourceManager.h"

#include <gtest/gtest.h>

namespace EffectsTest
{
namespace
{

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

IDirect3DDevice9* CreateDevice()
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "EffectsTestWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "EffectsTestWindow", "Effects tests", WS_POPUP | WS_VISIBLE, 0, 0, 64,
                                  64, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!d3d || !window)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = 64;
    parameters.BackBufferHeight = 64;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return nullptr;
    CResourceManager::Instance()->InitFromDevice(device);
    return device;
}

} // namespace

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = CreateDevice();
    if (!device)
        ADD_FAILURE() << "no Direct3D 9 HAL device could be created";
    return device;
}

std::vector<std::string> Load(const std::string& xml, Effect& effect)
{
    Device();
    EffectLoader loader;
    loader.LoadFromText(xml.data(), static_cast<int>(xml.size()), &effect);
    return loader.GetMessages();
}

std::string Wrap(const std::string& passes)
{
    return "<Effect><Name>Test</Name><Technique><Name>T</Name>" + passes + "</Technique></Effect>";
}

} // namespace EffectsTest
