// The least a Direct3D 9 program does before its first frame: a window, the Direct3D
// object, a windowed device, one clear and one present. It then sets the event named
// on its command line and ends: startup_bench measures the renderer's start against it.
//   empty_start EVENTNAME
#include <windows.h>

#include <d3d9.h>

namespace
{
LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    const HINSTANCE instance = GetModuleHandleA(nullptr);
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = instance;
    windowClass.lpszClassName = "EmptyStart";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, "EmptyStart", "Empty start", WS_POPUP | WS_VISIBLE, 0, 0, 1024, 768,
                                  nullptr, nullptr, instance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return 1;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_UNKNOWN;
    parameters.EnableAutoDepthStencil = TRUE;
    parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
    parameters.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        return 1;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(0x1E, 0x5A, 0x8C), 1.0f, 0);
    device->Present(nullptr, nullptr, nullptr, nullptr);
    if (HANDLE shown = OpenEventA(EVENT_MODIFY_STATE, FALSE, argv[1]))
    {
        SetEvent(shown);
        CloseHandle(shown);
    }
    device->Release();
    d3d->Release();
    DestroyWindow(window);
    return 0;
}
