// Texture bookkeeping of the render core: the identifier of a texel format for log
// lines, the running total of texture bytes, and power-of-two sizes.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>

// "D3DFMT_A8R8G8B8" and so on; "UNKNOWN FORMAT" for formats it does not list.
const char* GetFormatName(D3DFORMAT format);

// Process-wide total of the bytes of render targets and loaded textures
// (CResourceManager::AddTexture adds to it).
class TextureRegistry
{
public:
    static TextureRegistry* Instance();

    std::uint32_t GetTotal() const { return m_Total; }
    void Add(std::uint32_t bytes) { m_Total += bytes; }

private:
    TextureRegistry() = default;

    std::uint32_t m_Total = 0;
};

// Whether the value is a power of two (exactly; 0 is not).
bool IsPowerOfTwo(unsigned value);
// The power of two nearest to the value on the logarithmic scale.
unsigned NearestPowerOfTwo(unsigned value);
