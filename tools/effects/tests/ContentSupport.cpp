#include "ContentSupport.h"

#include <cctype>

std::string Upper(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(toupper(static_cast<unsigned char>(c)));
    return text;
}

namespace
{

BOOL CALLBACK CollectName(HMODULE, LPCSTR, LPSTR name, LONG_PTR out)
{
    if (!IS_INTRESOURCE(name))
        reinterpret_cast<std::vector<std::string>*>(out)->push_back(name);
    return TRUE;
}

} // namespace

std::vector<std::string> ResourceNames()
{
    std::vector<std::string> names;
    EnumResourceNamesA(nullptr, MAKEINTRESOURCEA(10) /* RT_RCDATA */, CollectName,
                       reinterpret_cast<LONG_PTR>(&names));
    return names;
}

bool ReadResource(const std::string& name, std::string& text)
{
    HRSRC found = FindResourceA(nullptr, name.c_str(), MAKEINTRESOURCEA(10));
    HGLOBAL loaded = found ? LoadResource(nullptr, found) : nullptr;
    const void* data = loaded ? LockResource(loaded) : nullptr;
    if (!data)
        return false;
    text.assign(static_cast<const char*>(data), SizeofResource(nullptr, found));
    return true;
}

namespace
{

LRESULT CALLBACK WindowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    return DefWindowProcA(window, message, wParam, lParam);
}

} // namespace

IDirect3DDevice9* Device()
{
    static IDirect3DDevice9* device = nullptr;
    static bool tried = false;
    if (tried)
        return device;
    tried = true;
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = WindowProcedure;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.lpszClassName = "EffectContentTestWindow";
    RegisterClassA(&windowClass);
    HWND window = CreateWindowExA(0, windowClass.lpszClassName, "Effects", WS_POPUP, 0, 0, kSize, kSize,
                                  nullptr, nullptr, windowClass.hInstance, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    if (!window || !d3d)
        return nullptr;
    D3DPRESENT_PARAMETERS parameters = {};
    parameters.Windowed = TRUE;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.BackBufferWidth = kSize;
    parameters.BackBufferHeight = kSize;
    parameters.hDeviceWindow = window;
    if (FAILED(d3d->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, window,
                                 D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device)))
        device = nullptr;
    return device;
}

std::vector<std::uint32_t> ReadBackBuffer(IDirect3DDevice9* device, const std::string& pngName)
{
    std::vector<std::uint32_t> pixels;
    IDirect3DSurface9* backBuffer = nullptr;
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->GetRenderTarget(0, &backBuffer)) &&
        SUCCEEDED(device->CreateOffscreenPlainSurface(kSize, kSize, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &copy,
                                                      nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)))
    {
        if (!pngName.empty())
            D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, copy, nullptr, nullptr);
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < kSize; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
                for (UINT x = 0; x < kSize; ++x)
                    pixels.push_back(row[x] & 0xFFFFFFu);
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    if (backBuffer)
        backBuffer->Release();
    return pixels;
}

IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT size,
                               const std::function<D3DCOLOR(UINT, UINT)>& texel)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(device->CreateTexture(size, size, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < size; ++y)
        {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < size; ++x)
                row[x] = texel(x, y);
        }
        texture->UnlockRect(0);
    }
    return texture;
}
