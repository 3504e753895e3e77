// One texel of a locked row: the field layout of each format and the read and write
// rules between fields and floats.
#include "Engine/Graphics/TextureUtil.h"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace
{

struct Field
{
    unsigned shift = 0;
    unsigned bits = 0; // 0: the format has no such channel

    std::uint32_t Maximum() const { return (1u << bits) - 1u; }
    std::uint32_t Mask() const { return Maximum() << shift; }
};

struct Layout
{
    UINT bytes = 0; // 0: a format outside the table
    Field red, green, blue, alpha;
};

Layout LayoutOf(D3DFORMAT format)
{
    switch (format)
    {
    case D3DFMT_A8R8G8B8:
    case D3DFMT_X8R8G8B8:
        return {4, {16, 8}, {8, 8}, {0, 8}, {24, 8}};
    // Three bytes a texel (blue, green, red in memory) rather than the four of its
    // 32-bit cousins, which would read one texel's red as the next one's blue.
    case D3DFMT_R8G8B8:
        return {3, {16, 8}, {8, 8}, {0, 8}, {0, 0}};
    case D3DFMT_R5G6B5:
        return {2, {11, 5}, {5, 6}, {0, 5}, {0, 0}};
    case D3DFMT_X1R5G5B5:
    case D3DFMT_A1R5G5B5:
        return {2, {10, 5}, {5, 5}, {0, 5}, {15, 1}};
    case D3DFMT_A4R4G4B4:
    case D3DFMT_X4R4G4B4:
        return {2, {8, 4}, {4, 4}, {0, 4}, {12, 4}};
    case D3DFMT_A8R3G3B2:
        return {2, {5, 3}, {2, 3}, {0, 2}, {8, 8}};
    // Bump formats are taken as unsigned colour data: U as red, V as green, L as blue.
    case D3DFMT_V8U8:
        return {2, {0, 8}, {8, 8}, {0, 0}, {0, 0}};
    case D3DFMT_L6V5U5:
        return {2, {0, 5}, {5, 5}, {10, 6}, {0, 0}};
    default:
        return {};
    }
}

std::uint32_t LoadTexel(const void* row, const Layout& layout, UINT index)
{
    std::uint32_t texel = 0; // little-endian, as the texels are stored
    std::memcpy(&texel, static_cast<const unsigned char*>(row) + static_cast<std::size_t>(index) * layout.bytes,
                layout.bytes);
    return texel;
}

void StoreTexel(void* row, const Layout& layout, UINT index, std::uint32_t texel)
{
    std::memcpy(static_cast<unsigned char*>(row) + static_cast<std::size_t>(index) * layout.bytes, &texel,
                layout.bytes);
}

float ReadField(std::uint32_t texel, const Field& field)
{
    if (field.bits == 0)
        return 0.0f;
    return static_cast<float>((texel >> field.shift) & field.Maximum()) / static_cast<float>(field.Maximum());
}

// value × maximum truncated toward zero, its low bits in the field: values outside
// 0..1 wrap rather than clamp. A value too large for any integer (or not a number)
// stores 0 instead of whatever the conversion would make of it.
std::uint32_t WriteField(std::uint32_t texel, const Field& field, float value)
{
    if (field.bits == 0)
        return texel;
    const float scaled = value * static_cast<float>(field.Maximum());
    const std::int64_t whole = std::fabs(scaled) < 9.0e18f ? static_cast<std::int64_t>(scaled) : 0;
    const std::uint32_t bits = static_cast<std::uint32_t>(static_cast<std::uint64_t>(whole)) & field.Maximum();
    return (texel & ~field.Mask()) | (bits << field.shift);
}

} // namespace

namespace TextureUtil
{

bool IsSupportedFormat(D3DFORMAT format)
{
    return LayoutOf(format).bytes != 0;
}

UINT GetTexelSize(D3DFORMAT format)
{
    return LayoutOf(format).bytes;
}

void ReadPixel(const void* row, D3DFORMAT format, UINT index, D3DXCOLOR* colour)
{
    const Layout layout = LayoutOf(format);
    if (!row || !colour || layout.bytes == 0)
        return;
    const std::uint32_t texel = LoadTexel(row, layout, index);
    colour->r = ReadField(texel, layout.red);
    colour->g = ReadField(texel, layout.green);
    colour->b = ReadField(texel, layout.blue);
    colour->a = ReadField(texel, layout.alpha);
}

void WritePixel(void* row, D3DFORMAT format, UINT index, const D3DXCOLOR& colour)
{
    const Layout layout = LayoutOf(format);
    if (!row || layout.bytes == 0)
        return;
    std::uint32_t texel = LoadTexel(row, layout, index);
    texel = WriteField(texel, layout.red, colour.r);
    texel = WriteField(texel, layout.green, colour.g);
    texel = WriteField(texel, layout.blue, colour.b);
    StoreTexel(row, layout, index, texel);
}

void WritePixelAlpha(void* row, D3DFORMAT format, UINT index, float alpha)
{
    const Layout layout = LayoutOf(format);
    if (!row || layout.bytes == 0 || layout.alpha.bits == 0)
        return;
    StoreTexel(row, layout, index, WriteField(LoadTexel(row, layout, index), layout.alpha, alpha));
}

} // namespace TextureUtil
