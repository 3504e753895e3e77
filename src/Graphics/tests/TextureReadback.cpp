#include "TextureReadback.h"

namespace TextureReadback
{

TestDevice::Pixels Read(IDirect3DTexture9* texture)
{
    TestDevice::Pixels pixels;
    IDirect3DDevice9* device = TestDevice::Get();
    IDirect3DSurface9* level = nullptr;
    if (!device || !texture || FAILED(texture->GetSurfaceLevel(0, &level)))
        return pixels;
    D3DSURFACE_DESC desc;
    level->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(level, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            const std::uint32_t alphaFill = desc.Format == D3DFMT_X8R8G8B8 ? 0xFF000000u : 0u;
            pixels.width = desc.Width;
            pixels.height = desc.Height;
            pixels.data.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
                for (UINT x = 0; x < desc.Width; ++x)
                    pixels.data[y * desc.Width + x] = row[x] | alphaFill;
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    level->Release();
    return pixels;
}

IDirect3DTexture9* CreatePatterned(UINT width, UINT height,
                                   const std::function<std::uint32_t(UINT, UINT)>& pattern)
{
    IDirect3DDevice9* device = TestDevice::Get();
    IDirect3DTexture9* texture = nullptr;
    if (!device || FAILED(device->CreateTexture(width, height, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED,
                                                &texture, nullptr)))
        return nullptr;
    D3DLOCKED_RECT locked;
    if (SUCCEEDED(texture->LockRect(0, &locked, nullptr, 0)))
    {
        for (UINT y = 0; y < height; ++y)
        {
            auto* row = reinterpret_cast<std::uint32_t*>(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch);
            for (UINT x = 0; x < width; ++x)
                row[x] = pattern(x, y);
        }
        texture->UnlockRect(0);
    }
    return texture;
}

double MeanBrightness(const TestDevice::Pixels& pixels)
{
    if (pixels.data.empty())
        return 0.0;
    double sum = 0.0;
    for (std::uint32_t color : pixels.data)
        sum += ((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF);
    return sum / (3.0 * static_cast<double>(pixels.data.size()));
}

} // namespace TextureReadback
