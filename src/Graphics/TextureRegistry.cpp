// Format names, the texture byte total and power-of-two helpers.
#include "Engine/Graphics/TextureRegistry.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

#include <cmath>

namespace
{

// Pairs one Direct3D format with the text GetFormatName returns for it.
struct FormatName
{
    D3DFORMAT format;
    const char* name;
};

// The # operator quotes the enumerator as it is spelled in the table, so a value and its text
// cannot drift apart: FORMAT_NAME(D3DFMT_A8) becomes { D3DFMT_A8, "D3DFMT_A8" }.
#define FORMAT_NAME(f)                                                                                       \
    {                                                                                                        \
        f, #f                                                                                                \
    }
const FormatName kFormatNames[] = {
    FORMAT_NAME(D3DFMT_UNKNOWN),      FORMAT_NAME(D3DFMT_R8G8B8),       FORMAT_NAME(D3DFMT_A8R8G8B8),
    FORMAT_NAME(D3DFMT_X8R8G8B8),     FORMAT_NAME(D3DFMT_R5G6B5),       FORMAT_NAME(D3DFMT_X1R5G5B5),
    FORMAT_NAME(D3DFMT_A1R5G5B5),     FORMAT_NAME(D3DFMT_A4R4G4B4),     FORMAT_NAME(D3DFMT_R3G3B2),
    FORMAT_NAME(D3DFMT_A8),           FORMAT_NAME(D3DFMT_A8R3G3B2),     FORMAT_NAME(D3DFMT_X4R4G4B4),
    FORMAT_NAME(D3DFMT_A8P8),         FORMAT_NAME(D3DFMT_P8),           FORMAT_NAME(D3DFMT_L8),
    FORMAT_NAME(D3DFMT_A8L8),         FORMAT_NAME(D3DFMT_A4L4),         FORMAT_NAME(D3DFMT_V8U8),
    FORMAT_NAME(D3DFMT_L6V5U5),       FORMAT_NAME(D3DFMT_X8L8V8U8),     FORMAT_NAME(D3DFMT_Q8W8V8U8),
    FORMAT_NAME(D3DFMT_V16U16),       FORMAT_NAME(D3DFMT_D16_LOCKABLE), FORMAT_NAME(D3DFMT_D32),
    FORMAT_NAME(D3DFMT_D15S1),        FORMAT_NAME(D3DFMT_D24S8),        FORMAT_NAME(D3DFMT_D24X8),
    FORMAT_NAME(D3DFMT_D24X4S4),      FORMAT_NAME(D3DFMT_D16),          FORMAT_NAME(D3DFMT_L16),
    FORMAT_NAME(D3DFMT_D32_LOCKABLE), FORMAT_NAME(D3DFMT_S8_LOCKABLE),  FORMAT_NAME(D3DFMT_VERTEXDATA),
    FORMAT_NAME(D3DFMT_INDEX16),      FORMAT_NAME(D3DFMT_INDEX32),      FORMAT_NAME(D3DFMT_Q16W16V16U16),
    FORMAT_NAME(D3DFMT_R16F),         FORMAT_NAME(D3DFMT_G16R16F),      FORMAT_NAME(D3DFMT_A16B16G16R16F),
    FORMAT_NAME(D3DFMT_R32F),         FORMAT_NAME(D3DFMT_G32R32F),      FORMAT_NAME(D3DFMT_A32B32G32R32F),
    FORMAT_NAME(D3DFMT_CxV8U8),       FORMAT_NAME(D3DFMT_MULTI2_ARGB8), FORMAT_NAME(D3DFMT_DXT1),
    FORMAT_NAME(D3DFMT_DXT2),         FORMAT_NAME(D3DFMT_DXT3),         FORMAT_NAME(D3DFMT_DXT4),
    FORMAT_NAME(D3DFMT_DXT5),         FORMAT_NAME(D3DFMT_UYVY),         FORMAT_NAME(D3DFMT_YUY2),
};
#undef FORMAT_NAME

// Natural logarithm times 1/ln 2. Zero gives minus infinity, which NearestPowerOfTwo carries
// through to a result of 0.
float Log2(unsigned value)
{
    return std::log(static_cast<float>(value)) * 1.442695f;
}

} // namespace

// Linear search, so the order of the table has no meaning. Both results are string literals:
// callers may pass them straight to a %s and must not free them.
const char* GetFormatName(D3DFORMAT format)
{
    for (const FormatName& entry : kFormatNames)
    {
        if (entry.format == format)
            return entry.name;
    }
    return "UNKNOWN FORMAT";
}

// The registry is built on the first call and lives until the program ends; callers share it and
// must not delete it.
TextureRegistry* TextureRegistry::Instance()
{
    static TextureRegistry registry;
    return &registry;
}

void CResourceManager::AddTexture(IDirect3DBaseTexture9* texture)
{
    if (!texture)
        return;
    const D3DRESOURCETYPE type = texture->GetType();
    // The resource type decides which interface the base pointer really has, so each static_cast
    // below is valid only inside its own case. A volume texture ends in the default case: it is
    // logged and adds nothing to the total.
    switch (type)
    {
    case D3DRTYPE_TEXTURE:
        TextureRegistry::Instance()->Add(GetTextureMemorySize(static_cast<IDirect3DTexture9*>(texture)));
        break;
    case D3DRTYPE_CUBETEXTURE:
        TextureRegistry::Instance()->Add(
            GetCubeTextureMemorySize(static_cast<IDirect3DCubeTexture9*>(texture)));
        break;
    default:
        LogPrint(&g_Log, "CResourceManager: unknown texture type: %u\n", static_cast<unsigned>(type));
        break;
    }
}

bool IsPowerOfTwo(unsigned value)
{
    // Bitwise, not by logarithm: a single-precision log2 lands just below the whole
    // number for 8192, 32768 and larger powers and would call them uneven.
    return value != 0 && (value & (value - 1)) == 0;
}

// Rounds in the exponent, not in the value: 5 has log2 2.32 and gives 4, while 6 has 2.58 and
// gives 8, although 6 lies midway between the two. Zero gives 0.
unsigned NearestPowerOfTwo(unsigned value)
{
    const float log2 = Log2(value);
    const float whole = std::floor(log2);
    // A logarithm that lands just under a whole number has a fraction near 1 and is rounded up
    // again, so 8192 still gives 8192.
    const float exponent = log2 - whole < 0.5f ? whole : whole + 1.0f;
    // 2^32 does not fit: the largest power an unsigned holds stands in for it.
    if (exponent >= 32.0f)
        return 0x80000000u;
    return static_cast<unsigned>(std::pow(2.0f, exponent));
}
