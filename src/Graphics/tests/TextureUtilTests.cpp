// Texel access: the field layouts and conversion rules of every format, texels written
// and read through real textures of the test device, copies between formats, and what
// goes wrong (formats that cannot be read or written, locked surfaces, sizes and level
// counts that differ, grids too small, null arguments).
#include "Engine/Graphics/TextureUtil.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{

// One format of the table: its texel size and the width of each channel (0: absent).
struct FormatCase
{
    D3DFORMAT format;
    const char* name;
    UINT bytes;
    unsigned red, green, blue, alpha;
};

const FormatCase kFormats[] = {
    {D3DFMT_A8R8G8B8, "A8R8G8B8", 4, 8, 8, 8, 8}, {D3DFMT_X8R8G8B8, "X8R8G8B8", 4, 8, 8, 8, 8},
    {D3DFMT_R8G8B8, "R8G8B8", 3, 8, 8, 8, 0},     {D3DFMT_R5G6B5, "R5G6B5", 2, 5, 6, 5, 0},
    {D3DFMT_X1R5G5B5, "X1R5G5B5", 2, 5, 5, 5, 1}, {D3DFMT_A1R5G5B5, "A1R5G5B5", 2, 5, 5, 5, 1},
    {D3DFMT_A4R4G4B4, "A4R4G4B4", 2, 4, 4, 4, 4}, {D3DFMT_X4R4G4B4, "X4R4G4B4", 2, 4, 4, 4, 4},
    {D3DFMT_A8R3G3B2, "A8R3G3B2", 2, 3, 3, 2, 8}, {D3DFMT_V8U8, "V8U8", 2, 8, 8, 0, 0},
    {D3DFMT_L6V5U5, "L6V5U5", 2, 5, 5, 6, 0},
};

// The texel value a channel of `bits` stores for `value` (the write rule, for values
// in 0..1).
float Stored(float value, unsigned bits)
{
    if (bits == 0)
        return 0.0f;
    const float maximum = static_cast<float>((1u << bits) - 1u);
    return static_cast<float>(static_cast<unsigned>(value * maximum)) / maximum;
}

std::uint32_t Texel(const unsigned char* row, UINT bytes, UINT index)
{
    std::uint32_t texel = 0;
    std::memcpy(&texel, row + index * bytes, bytes);
    return texel;
}

bool Near(const D3DXCOLOR& a, const D3DXCOLOR& b)
{
    auto close = [](float x, float y) { return x - y < 1e-6f && y - x < 1e-6f; };
    return close(a.r, b.r) && close(a.g, b.g) && close(a.b, b.b) && close(a.a, b.a);
}

std::string Text(const D3DXCOLOR& c)
{
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) + ", " +
           std::to_string(c.a) + ")";
}

// A managed texture of the format, or null when the device has none of that format.
IDirect3DTexture9* MakeTexture(UINT size, UINT levels, D3DFORMAT format)
{
    IDirect3DTexture9* texture = nullptr;
    if (FAILED(TestDevice::Get()
                   ->CreateTexture(size, size, levels, 0, format, D3DPOOL_MANAGED, &texture, nullptr)))
        return nullptr;
    return texture;
}

// Every texel of a level as four floats, by the read rule.
std::vector<D3DXCOLOR> ReadLevel(IDirect3DTexture9* texture, UINT level, UINT* width = nullptr)
{
    D3DSURFACE_DESC desc = {};
    texture->GetLevelDesc(level, &desc);
    D3DLOCKED_RECT locked = {};
    std::vector<D3DXCOLOR> texels;
    if (FAILED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)))
        return texels;
    for (UINT y = 0; y < desc.Height; ++y)
        for (UINT x = 0; x < desc.Width; ++x)
        {
            D3DXCOLOR colour(-1.0f, -1.0f, -1.0f, -1.0f);
            TextureUtil::ReadPixel(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch, desc.Format, x,
                                   &colour);
            texels.push_back(colour);
        }
    texture->UnlockRect(level);
    if (width)
        *width = desc.Width;
    return texels;
}

// Level 0 of the texture surface, released by the holder.
struct Level
{
    IDirect3DSurface9* surface = nullptr;
    Level(IDirect3DTexture9* texture, UINT level) { texture->GetSurfaceLevel(level, &surface); }
    ~Level()
    {
        if (surface)
            surface->Release();
    }
};

} // namespace

// Each format's channels in their fields: what a written colour stores, what reads
// back, channels the format lacks reading 0, and the alpha bits untouched by a colour
// write but set by an alpha write.
TEST(TexelAccess, EveryFormatStoresItsChannelsInItsFields)
{
    const D3DXCOLOR colour(0.8f, 0.4f, 0.2f, 0.6f);
    for (const FormatCase& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        EXPECT_TRUE(TextureUtil::IsSupportedFormat(f.format));
        EXPECT_EQ(TextureUtil::GetTexelSize(f.format), f.bytes);
        // Two texels and a guard byte: the second is written, the others stay.
        unsigned char row[9];
        std::memset(row, 0xA5, sizeof(row));
        const std::uint32_t first = Texel(row, f.bytes, 0);
        TextureUtil::WritePixel(row, f.format, 1, colour);
        EXPECT_EQ(Texel(row, f.bytes, 0), first);
        EXPECT_EQ(row[2 * f.bytes], 0xA5);
        D3DXCOLOR read(-1.0f, -1.0f, -1.0f, -1.0f);
        TextureUtil::ReadPixel(row, f.format, 1, &read);
        EXPECT_FLOAT_EQ(read.r, Stored(colour.r, f.red));
        EXPECT_FLOAT_EQ(read.g, Stored(colour.g, f.green));
        EXPECT_FLOAT_EQ(read.b, Stored(colour.b, f.blue));
        // The colour write leaves the 0xA5 pattern's alpha field as it was.
        if (f.alpha)
        {
            const float before = read.a;
            EXPECT_GT(before, 0.0f);
            TextureUtil::WritePixelAlpha(row, f.format, 1, colour.a);
            TextureUtil::ReadPixel(row, f.format, 1, &read);
            EXPECT_FLOAT_EQ(read.a, Stored(colour.a, f.alpha));
            // And an alpha write leaves the colour.
            EXPECT_FLOAT_EQ(read.r, Stored(colour.r, f.red));
        }
        else
        {
            EXPECT_EQ(read.a, 0.0f);
        }
        if (f.blue == 0)
        {
            EXPECT_EQ(read.b, 0.0f);
        }

        // A full field reads exactly 1.
        std::memset(row, 0xFF, sizeof(row));
        TextureUtil::ReadPixel(row, f.format, 0, &read);
        EXPECT_EQ(read.r, 1.0f);
        EXPECT_EQ(read.g, 1.0f);
        EXPECT_EQ(read.b, f.blue ? 1.0f : 0.0f);
        EXPECT_EQ(read.a, f.alpha ? 1.0f : 0.0f);
    }
}

// Where the fields lie, bit by bit, and how values are rounded and wrapped.
TEST(TexelAccess, FieldsTruncateAndWrapWithoutClamping)
{
    struct Case
    {
        D3DFORMAT format;
        D3DXCOLOR colour;
        bool alpha;
        std::uint32_t expected;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, D3DXCOLOR(1.0f, 0.5f, 0.999f, 0.0f), false, 0x00FF7FFEu},
        {D3DFMT_A8R8G8B8, D3DXCOLOR(1.5f, -0.5f, 0.0f, 0.0f), false, 0x007E8100u}, // 382 & 255, -127 & 255
        {D3DFMT_R8G8B8, D3DXCOLOR(1.0f, 0.0f, 0.5f, 0.0f), false, 0xFF007Fu},
        {D3DFMT_R5G6B5, D3DXCOLOR(1.0f, 0.5f, 0.5f, 0.0f), false, 0xFBEFu}, // 31, 31, 15
        {D3DFMT_A1R5G5B5, D3DXCOLOR(0.0f, 0.0f, 1.0f, 1.0f), true, 0x801Fu},
        {D3DFMT_A1R5G5B5, D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.99f), true, 0x0000u},
        {D3DFMT_A4R4G4B4, D3DXCOLOR(1.0f, 0.0f, 0.5f, 0.5f), true, 0x7F07u},
        {D3DFMT_A8R3G3B2, D3DXCOLOR(1.0f, 0.5f, 1.0f, 1.0f), true, 0xFFEFu}, // 7, 3, 3
        {D3DFMT_V8U8, D3DXCOLOR(1.0f, 0.5f, 1.0f, 1.0f), false, 0x7FFFu},
        {D3DFMT_L6V5U5, D3DXCOLOR(1.0f, 0.0f, 1.0f, 0.0f), false, 0xFC1Fu},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(Text(c.colour) + " as format " + std::to_string(c.format));
        unsigned char row[4] = {};
        TextureUtil::WritePixel(row, c.format, 0, c.colour);
        if (c.alpha)
            TextureUtil::WritePixelAlpha(row, c.format, 0, c.colour.a);
        EXPECT_EQ(Texel(row, TextureUtil::GetTexelSize(c.format), 0), c.expected);
    }
    // Numbers no integer holds store 0 rather than whatever a conversion makes of them.
    unsigned char row[4] = {0xFF, 0xFF, 0xFF, 0xFF};
    TextureUtil::WritePixel(row, D3DFMT_A8R8G8B8, 0, D3DXCOLOR(1e30f, std::nanf(""), -1e30f, 0.0f));
    EXPECT_EQ(Texel(row, 4, 0), 0xFF000000u);
}

// Formats outside the table and null pointers change nothing.
TEST(TexelAccess, UnknownFormatsAndNullPointersAreLeftAlone)
{
    const D3DFORMAT unknown[] = {D3DFMT_A8, D3DFMT_DXT1, D3DFMT_L8, D3DFMT_A16B16G16R16F, D3DFMT_UNKNOWN};
    for (D3DFORMAT format : unknown)
    {
        SCOPED_TRACE(format);
        EXPECT_FALSE(TextureUtil::IsSupportedFormat(format));
        EXPECT_EQ(TextureUtil::GetTexelSize(format), 0u);
        unsigned char row[8];
        std::memset(row, 0x5A, sizeof(row));
        D3DXCOLOR colour(0.25f, 0.5f, 0.75f, 1.0f);
        TextureUtil::ReadPixel(row, format, 0, &colour);
        EXPECT_TRUE(Near(colour, D3DXCOLOR(0.25f, 0.5f, 0.75f, 1.0f)));
        TextureUtil::WritePixel(row, format, 0, D3DXCOLOR(1.0f, 1.0f, 1.0f, 1.0f));
        TextureUtil::WritePixelAlpha(row, format, 0, 1.0f);
        for (unsigned char byte : row)
            EXPECT_EQ(byte, 0x5A);
    }
    D3DXCOLOR colour(0.25f, 0.5f, 0.75f, 1.0f);
    TextureUtil::ReadPixel(nullptr, D3DFMT_A8R8G8B8, 0, &colour);
    EXPECT_TRUE(Near(colour, D3DXCOLOR(0.25f, 0.5f, 0.75f, 1.0f)));
    unsigned char row[4] = {};
    TextureUtil::ReadPixel(row, D3DFMT_A8R8G8B8, 0, nullptr);
    TextureUtil::WritePixel(nullptr, D3DFMT_A8R8G8B8, 0, colour);
    TextureUtil::WritePixelAlpha(nullptr, D3DFMT_A8R8G8B8, 0, 1.0f);
}

// Whole textures of every format the device makes: a generator's colours with the mean
// as alpha on every level, the generator called column by column; a fill with one
// colour; alpha derived from the colour afterwards.
TEST(TextureUtil, TexturesOfEveryFormatRoundTripTheirTexels)
{
    int made = 0;
    for (const FormatCase& f : kFormats)
    {
        SCOPED_TRACE(f.name);
        IDirect3DTexture9* texture = MakeTexture(8, 0, f.format);
        if (!texture)
        {
            // Formats a device may lack (Wine's has no 24-bit textures).
            std::printf("[ note     ] no %s textures on this device\n", f.name);
            continue;
        }
        ++made;
        const UINT levels = texture->GetLevelCount();
        EXPECT_EQ(levels, 4u);
        std::vector<std::pair<UINT, UINT>> order;
        auto colourOf = [](unsigned level, unsigned x, unsigned y) {
            return TextureUtil::GridColour{x / 8.0f, y / 8.0f, level / 4.0f};
        };
        TextureUtil::GenerateTexture(texture, [&](unsigned level, unsigned x, unsigned y) {
            if (level == 0)
                order.emplace_back(x, y);
            return colourOf(level, x, y);
        });
        ASSERT_EQ(order.size(), 64u);
        EXPECT_EQ(order[1], std::make_pair(0u, 1u)) << "column by column";
        EXPECT_EQ(order[8], std::make_pair(1u, 0u));
        for (UINT level = 0; level < levels; ++level)
        {
            UINT width = 0;
            const std::vector<D3DXCOLOR> texels = ReadLevel(texture, level, &width);
            ASSERT_EQ(texels.size(), static_cast<std::size_t>(width) * width);
            for (UINT i = 0; i < texels.size(); ++i)
            {
                const TextureUtil::GridColour c = colourOf(level, i % width, i / width);
                const float mean = (c.r + c.g + c.b) * 0.33333334f;
                const D3DXCOLOR expected(Stored(c.r, f.red), Stored(c.g, f.green), Stored(c.b, f.blue),
                                         Stored(mean, f.alpha));
                ASSERT_TRUE(Near(texels[i], expected))
                    << "level " << level << " texel " << i << ": " << Text(texels[i]) << " not " << Text(expected);
            }
        }

        // One colour over the whole top level, alpha from its fourth value.
        {
            Level top(texture, 0);
            ASSERT_TRUE(top.surface);
            EXPECT_EQ(TextureUtil::FillSurface(top.surface, D3DXCOLOR(1.0f, 0.0f, 1.0f, 0.0f)), S_OK);
            for (const D3DXCOLOR& texel : ReadLevel(texture, 0))
                ASSERT_TRUE(Near(texel, D3DXCOLOR(1.0f, 0.0f, f.blue ? 1.0f : 0.0f, 0.0f))) << Text(texel);
        }
        // The mean of that colour as alpha, on every level; the colour stays.
        TextureUtil::SetTextureAlphaFromColour(texture);
        const D3DXCOLOR top = ReadLevel(texture, 0)[5];
        EXPECT_FLOAT_EQ(top.r, 1.0f);
        EXPECT_FLOAT_EQ(top.a, f.blue ? Stored(2.0f * 0.33333334f, f.alpha) : Stored(0.33333334f, f.alpha));
        texture->Release();
    }
    EXPECT_GE(made, 9) << "the device makes too few of the formats";
}

// A grid of colours: every level takes the grid's corner of its own size, and the mean
// alpha sets a one-bit alpha only for a mean of exactly 1. A grid smaller than a level
// is refused rather than read past its end.
TEST(TextureUtil, GridsFillLevelsAndTooSmallGridsAreRefused)
{
    IDirect3DTexture9* texture = MakeTexture(4, 0, D3DFMT_A1R5G5B5);
    ASSERT_TRUE(texture);
    for (const auto& [blue, alpha] : {std::make_pair(1.0f, 1.0f), std::make_pair(0.99f, 0.0f)})
    {
        const TextureUtil::ColourGrid grid(4, std::vector<TextureUtil::GridColour>(4, {1.0f, 1.0f, blue}));
        TextureUtil::WriteTexture(texture, grid);
        for (UINT level = 0; level < texture->GetLevelCount(); ++level)
            for (const D3DXCOLOR& texel : ReadLevel(texture, level))
                ASSERT_EQ(texel.a, alpha) << "blue " << blue << " level " << level;
    }

    TextureUtil::ColourGrid grid(4, std::vector<TextureUtil::GridColour>(4, {0.0f, 0.0f, 0.0f}));
    grid[3][2] = {1.0f, 0.0f, 0.0f};
    Level top(texture, 0);
    EXPECT_EQ(TextureUtil::WriteSurface(top.surface, grid), S_OK);
    const std::vector<D3DXCOLOR> texels = ReadLevel(texture, 0);
    EXPECT_EQ(texels[2 * 4 + 3].r, 1.0f) << "grid[x][y] is column x, row y";
    EXPECT_EQ(texels[3 * 4 + 2].r, 0.0f);

    // Too small: a missing column, then a short one.
    const std::size_t mark = TestDevice::LogMark();
    TextureUtil::ColourGrid narrow(3, std::vector<TextureUtil::GridColour>(4, {1.0f, 1.0f, 1.0f}));
    EXPECT_EQ(TextureUtil::WriteSurface(top.surface, narrow), D3DERR_INVALIDCALL);
    TextureUtil::ColourGrid shortColumn = grid;
    shortColumn[1].pop_back();
    EXPECT_EQ(TextureUtil::WriteSurface(top.surface, shortColumn), D3DERR_INVALIDCALL);
    TextureUtil::WriteTexture(texture, narrow);
    const std::string log = TestDevice::LogSince(mark);
    EXPECT_NE(log.find("Surface write: the surface is 4x4, larger than its colour grid; skipped"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Texture write: level 0 is 4x4, larger than its colour grid; skipped"), std::string::npos)
        << log;
    // The smaller levels fit the narrow grid and are written; the top one is not.
    EXPECT_EQ(ReadLevel(texture, 0)[2 * 4 + 3].r, 1.0f);
    EXPECT_EQ(ReadLevel(texture, 1)[0].g, 1.0f);
    texture->Release();
}

// Copies convert between formats, keep the destination's alpha, copy the overlap of
// differing sizes and level counts (and say false), and refuse what they cannot read or
// write before locking anything.
TEST(TextureUtil, CopiesConvertFormatsAndReportPartialCopies)
{
    struct Pair
    {
        D3DFORMAT destination, source;
    };
    const Pair pairs[] = {
        {D3DFMT_R5G6B5, D3DFMT_A8R8G8B8},   {D3DFMT_A4R4G4B4, D3DFMT_R5G6B5}, {D3DFMT_A8R8G8B8, D3DFMT_A1R5G5B5},
        {D3DFMT_A8R8G8B8, D3DFMT_R5G6B5},   {D3DFMT_X1R5G5B5, D3DFMT_A8R3G3B2}, {D3DFMT_L6V5U5, D3DFMT_V8U8},
        {D3DFMT_A8R8G8B8, D3DFMT_A8R8G8B8},
    };
    for (const Pair& p : pairs)
    {
        SCOPED_TRACE(std::to_string(p.source) + " into " + std::to_string(p.destination));
        IDirect3DTexture9* source = MakeTexture(8, 0, p.source);
        IDirect3DTexture9* destination = MakeTexture(8, 0, p.destination);
        if (!source || !destination)
        {
            std::printf("[ note     ] the device lacks one of the formats %d and %d\n", p.source, p.destination);
            if (source)
                source->Release();
            if (destination)
                destination->Release();
            continue;
        }
        TextureUtil::GenerateTexture(source, [](unsigned, unsigned x, unsigned y) {
            return TextureUtil::GridColour{x / 7.0f, y / 7.0f, 1.0f};
        });
        // The destination's alpha is a mark the copy must keep.
        for (UINT level = 0; level < destination->GetLevelCount(); ++level)
        {
            Level surface(destination, level);
            TextureUtil::FillSurface(surface.surface, D3DXCOLOR(0.0f, 0.0f, 0.0f, 0.5f));
        }
        const D3DXCOLOR alphaBefore = ReadLevel(destination, 0)[0];
        EXPECT_TRUE(TextureUtil::CopyTexture(destination, source));
        for (UINT level = 0; level < source->GetLevelCount(); ++level)
        {
            const std::vector<D3DXCOLOR> from = ReadLevel(source, level), to = ReadLevel(destination, level);
            ASSERT_EQ(from.size(), to.size());
            for (std::size_t i = 0; i < from.size(); ++i)
            {
                D3DXCOLOR expected = to[i];
                unsigned char row[4] = {};
                // What the destination's format makes of the source's colour.
                TextureUtil::WritePixel(row, p.destination, 0, from[i]);
                TextureUtil::ReadPixel(row, p.destination, 0, &expected);
                expected.a = alphaBefore.a;
                ASSERT_TRUE(Near(to[i], expected)) << "level " << level << " texel " << i << ": " << Text(to[i])
                                                   << " not " << Text(expected);
            }
        }
        source->Release();
        destination->Release();
    }

    // 16 x 16 with 5 levels into 8 x 8 with 4: the overlap of each level, and false.
    IDirect3DTexture9* large = MakeTexture(16, 0, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* small = MakeTexture(8, 0, D3DFMT_R5G6B5);
    ASSERT_TRUE(large && small);
    TextureUtil::GenerateTexture(large, [](unsigned, unsigned, unsigned) { return TextureUtil::GridColour{1, 1, 1}; });
    TextureUtil::GenerateTexture(small, [](unsigned, unsigned, unsigned) { return TextureUtil::GridColour{0, 0, 0}; });
    EXPECT_FALSE(TextureUtil::CopyTexture(small, large));
    for (UINT level = 0; level < small->GetLevelCount(); ++level)
        for (const D3DXCOLOR& texel : ReadLevel(small, level))
            ASSERT_EQ(texel.r, 1.0f) << "level " << level;
    // Surfaces of differing sizes: the overlap, and false.
    {
        Level to(large, 0), from(small, 1);
        TextureUtil::GenerateTexture(small, [](unsigned, unsigned, unsigned) { return TextureUtil::GridColour{0, 0, 0}; });
        EXPECT_FALSE(TextureUtil::CopySurface(to.surface, from.surface));
        UINT width = 0;
        const std::vector<D3DXCOLOR> texels = ReadLevel(large, 0, &width);
        EXPECT_EQ(texels[3 * width + 3].r, 0.0f);
        EXPECT_EQ(texels[3 * width + 4].r, 1.0f);
        EXPECT_EQ(texels[4 * width + 3].r, 1.0f);
    }
    large->Release();
    small->Release();
}

TEST(TextureUtil, FailuresAreLoggedAndReturned)
{
    IDirect3DTexture9* colour = MakeTexture(4, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* other = MakeTexture(4, 1, D3DFMT_A8R8G8B8);
    IDirect3DTexture9* dxt = MakeTexture(4, 1, D3DFMT_DXT1);
    IDirect3DTexture9* alphaOnly = MakeTexture(4, 1, D3DFMT_A8);
    ASSERT_TRUE(colour && other && dxt);
    Level colourTop(colour, 0), otherTop(other, 0), dxtTop(dxt, 0);

    struct Case
    {
        const char* what;
        std::function<bool()> copy;
        const char* line;
    };
    const std::vector<Case> cases = {
        {"compressed source", [&] { return TextureUtil::CopyTexture(colour, dxt); },
         "FAILED to read info from DXT texture!"},
        {"compressed surface", [&] { return TextureUtil::CopySurface(colourTop.surface, dxtTop.surface); },
         "FAILED to read texels of a D3DFMT_DXT1 texture!"},
        {"compressed destination", [&] { return TextureUtil::CopyTexture(dxt, colour); },
         "FAILED to write texels of a D3DFMT_DXT1 texture!"},
        {"alpha-only source", [&] { return !alphaOnly || TextureUtil::CopyTexture(colour, alphaOnly); },
         alphaOnly ? "FAILED to read texels of a D3DFMT_A8 texture!" : ""},
        {"no source", [&] { return TextureUtil::CopyTexture(colour, nullptr); }, "FAILED to copy texels: no source texture"},
        {"no destination", [&] { return TextureUtil::CopySurface(nullptr, colourTop.surface); },
         "FAILED to copy texels: no destination surface"},
        {"locked destination",
         [&] {
             D3DLOCKED_RECT locked;
             colour->LockRect(0, &locked, nullptr, 0);
             const bool copied = TextureUtil::CopyTexture(colour, other);
             colour->UnlockRect(0);
             return copied;
         },
         "FAILED to lock destination texture!"},
        {"locked source",
         [&] {
             D3DLOCKED_RECT locked;
             other->LockRect(0, &locked, nullptr, 0);
             const bool copied = TextureUtil::CopySurface(colourTop.surface, otherTop.surface);
             other->UnlockRect(0);
             return copied;
         },
         "FAILED to lock source texture!"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t mark = TestDevice::LogMark();
        EXPECT_FALSE(c.copy());
        const std::string log = TestDevice::LogSince(mark);
        EXPECT_NE(log.find(c.line), std::string::npos) << log;
    }
    // The failed source lock left the destination unlocked again.
    D3DLOCKED_RECT locked;
    ASSERT_EQ(colour->LockRect(0, &locked, nullptr, 0), D3D_OK);

    // Surface writes on a locked surface return the lock's failure; a format outside the
    // table is nothing to write; no surface is an invalid call.
    const TextureUtil::ColourGrid grid(4, std::vector<TextureUtil::GridColour>(4));
    EXPECT_TRUE(FAILED(TextureUtil::FillSurface(colourTop.surface, D3DXCOLOR(1, 1, 1, 1))));
    EXPECT_TRUE(FAILED(TextureUtil::WriteSurface(colourTop.surface, grid)));
    TextureUtil::SetAlphaFromColour(colourTop.surface);
    colour->UnlockRect(0);
    EXPECT_EQ(TextureUtil::FillSurface(dxtTop.surface, D3DXCOLOR(1, 1, 1, 1)), S_OK);
    EXPECT_EQ(TextureUtil::WriteSurface(dxtTop.surface, grid), S_OK);
    const std::size_t mark = TestDevice::LogMark();
    EXPECT_EQ(TextureUtil::FillSurface(nullptr, D3DXCOLOR(1, 1, 1, 1)), D3DERR_INVALIDCALL);
    EXPECT_EQ(TextureUtil::WriteSurface(nullptr, grid), D3DERR_INVALIDCALL);
    TextureUtil::GenerateTexture(colour, TextureUtil::Generator());
    TextureUtil::GenerateTexture(nullptr, [](unsigned, unsigned, unsigned) { return TextureUtil::GridColour{}; });
    TextureUtil::WriteTexture(nullptr, grid);
    TextureUtil::SetAlphaFromColour(nullptr);
    TextureUtil::SetTextureAlphaFromColour(nullptr);
    const std::string log = TestDevice::LogSince(mark);
    for (const char* line : {"Surface fill skipped: no surface", "Surface write skipped: no surface",
                             "Texture generation skipped: no generator", "Texture generation skipped: no texture",
                             "Texture write skipped: no texture", "Alpha from colour skipped: no surface",
                             "Alpha from colour skipped: no texture"})
        EXPECT_NE(log.find(line), std::string::npos) << line;

    if (alphaOnly)
        alphaOnly->Release();
    dxt->Release();
    other->Release();
    colour->Release();
}
