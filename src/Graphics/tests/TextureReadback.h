// Reading render-target textures back and making patterned test textures, for the
// tests of the passes that draw into textures.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <functional>

#include "TestDevice.h"

namespace TextureReadback
{

// Level 0 of a default-pool render-target texture, read back as the shared test
// device reads surfaces (alpha forced to 0xFF); empty when it cannot be read.
TestDevice::Pixels Read(IDirect3DTexture9* texture);

// A managed A8R8G8B8 texture whose texel (x, y) is pattern(x, y).
IDirect3DTexture9* CreatePatterned(UINT width, UINT height,
                                   const std::function<std::uint32_t(UINT, UINT)>& pattern);

// Mean of the red, green and blue channels over all pixels.
double MeanBrightness(const TestDevice::Pixels& pixels);

inline int Red(std::uint32_t color)
{
    return static_cast<int>((color >> 16) & 0xFF);
}

} // namespace TextureReadback
