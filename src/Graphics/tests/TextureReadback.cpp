/*
 * Moves texels between textures and plain memory for tests: a pattern function fills a new
 * texture, and level 0 of a drawn one comes back as pixels that can be averaged into one
 * brightness figure. The caller owns a created texture and must release it.
 */
#include "TextureReadback.h"

namespace TextureReadback
{

TestDevice::Pixels Read(IDirect3DTexture9* texture)
{
    IDirect3DSurface9* level = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &level)))
        return TestDevice::Pixels();
    const TestDevice::Pixels pixels = TestDevice::ReadSurface(TestDevice::Get(), level);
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
            // Rows are found by Pitch, in bytes, because the driver may pad a row beyond width *
            // 4.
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
    // Alpha is left out: a single pixel 0xFFFF0000 sums to 255 and gives a mean of 85.
    for (std::uint32_t color : pixels.data)
        sum += ((color >> 16) & 0xFF) + ((color >> 8) & 0xFF) + (color & 0xFF);
    return sum / (3.0 * static_cast<double>(pixels.data.size()));
}

} // namespace TextureReadback
