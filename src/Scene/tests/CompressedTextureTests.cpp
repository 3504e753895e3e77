// Block-compressed textures as the shipped content uses them: DXT1 for opaque colour,
// DXT5 for colour with alpha. They load without being decompressed and the device
// samples the texels the blocks encode.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/TexMap.h"

#include "MeshTestSupport.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

// Builds small DXT1 and DXT5 files in memory, loads them through a diffuse map and compares the
// texels the device draws with values worked out on the CPU. The same Block data goes two ways:
// PutBlock encodes it into the file and Decoded computes the expected texel, so both must agree on
// the row indices. DrawTexels runs twice per texture, once for colour and once for alpha, and
// hands back 64 pixels in row order for the comparison.
struct Block
{
    // Packed 5:6:5 colours. In DXT1 their order picks the mode, and Decoded handles just the
    // four-colour one, so colour0 must be greater than colour1.
    std::uint16_t colour0, colour1;
    std::uint8_t alpha0, alpha1; // DXT5 only
};

// Every row of a block uses one index, the same for colour and alpha: row r takes
// colour index r and alpha index kAlphaRows[r].
constexpr int kAlphaRows[4] = {0, 1, 2, 7};

// Widens each channel to 8 bits by copying its top bits into the freed low bits, so full scale
// stays full scale: 31 gives 248 | 7 = 255, and 16 gives 128 | 4 = 132.
std::array<std::uint8_t, 3> Expand565(std::uint16_t c)
{
    const int r = (c >> 11) & 31, g = (c >> 5) & 63, b = c & 31;
    return {static_cast<std::uint8_t>((r << 3) | (r >> 2)), static_cast<std::uint8_t>((g << 2) | (g >> 4)),
            static_cast<std::uint8_t>((b << 3) | (b >> 2))};
}

// The texel a block row decodes to, as 0xAARRGGBB (alpha 0xFF for DXT1).
std::uint32_t Decoded(const Block& b, int row, bool dxt5)
{
    const auto c0 = Expand565(b.colour0), c1 = Expand565(b.colour1);
    int rgb[3];
    for (int i = 0; i < 3; ++i)
    {
        // Rows 2 and 3 are the one-third blends; the + 1 rounds to nearest. For colours 0xFFE0 and
        // 0x001F, row 2 gives red (2 * 255 + 1) / 3 = 170 and blue (255 + 1) / 3 = 85.
        const int weights[4][2] = {{3, 0}, {0, 3}, {2, 1}, {1, 2}};
        rgb[i] = (weights[row][0] * c0[i] + weights[row][1] * c1[i] + 1) / 3;
    }
    int alpha = 255;
    if (dxt5)
    {
        // The order of the two alphas picks the mode. With 255 and 0 there are eight steps, so
        // index 2 gives (6 * 255 + 3) / 7 = 219 and index 7 gives 36. With 40 and 200 there are
        // six steps, so index 2 gives (4 * 40 + 200 + 2) / 5 = 72, while index 7 is a fixed 255.
        const int index = kAlphaRows[row];
        const int a0 = b.alpha0, a1 = b.alpha1;
        if (index == 0)
            alpha = a0;
        else if (index == 1)
            alpha = a1;
        else if (a0 > a1)
            alpha = ((8 - index) * a0 + (index - 1) * a1 + 3) / 7;
        else if (index < 6)
            alpha = ((6 - index) * a0 + (index - 1) * a1 + 2) / 5;
        else
            alpha = index == 6 ? 0 : 255;
    }
    // Alpha is made unsigned before the shift because 255 << 24 does not fit a signed int.
    return (static_cast<std::uint32_t>(alpha) << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
}

void PutBlock(std::vector<unsigned char>& file, const Block& b, bool dxt5)
{
    if (dxt5)
    {
        // Sixteen 3-bit indices fill 48 bits with pixel 0 lowest, so pixel 4, the first of row 1,
        // starts at bit 12. The six bytes then go out lowest first, after the two alpha end
        // points.
        std::uint64_t indices = 0;
        for (int pixel = 0; pixel < 16; ++pixel)
            indices |= static_cast<std::uint64_t>(kAlphaRows[pixel / 4]) << (3 * pixel);
        file.push_back(b.alpha0);
        file.push_back(b.alpha1);
        for (int i = 0; i < 6; ++i)
            file.push_back(static_cast<unsigned char>(indices >> (8 * i)));
    }
    file.push_back(static_cast<unsigned char>(b.colour0));
    file.push_back(static_cast<unsigned char>(b.colour0 >> 8));
    file.push_back(static_cast<unsigned char>(b.colour1));
    file.push_back(static_cast<unsigned char>(b.colour1 >> 8));
    // 0x55 repeats a 2-bit index of 1 four times, so the products 0x00, 0x55, 0xAA and 0xFF set a
    // whole row to index 0, 1, 2 or 3.
    for (unsigned char row = 0; row < 4; ++row)
        file.push_back(static_cast<unsigned char>(row * 0x55));
}

// An 8 x 8 DDS file of four blocks (left to right, top to bottom) with its mip chain;
// the smaller levels repeat the first block.
std::vector<unsigned char> DdsFile(const Block (&blocks)[4], bool dxt5)
{
    // Four bytes of magic and a 124-byte header; fields not set below stay zero.
    std::vector<unsigned char> file(128, 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, 0x000A1007);
    put(12, 8);
    put(16, 8);
    // Size of the top level: four blocks of 16 bytes for DXT5 or 8 for DXT1.
    put(20, dxt5 ? 64 : 32);
    // Four levels: 8, 4, 2 and 1 texels wide. The loop at the end must write as many as this
    // announces.
    put(28, 4);
    put(76, 32);
    put(80, 4); // DDPF_FOURCC
    std::memcpy(file.data() + 84, dxt5 ? "DXT5" : "DXT1", 4);
    put(108, 0x401008);
    for (const Block& b : blocks)
        PutBlock(file, b, dxt5);
    // A level smaller than 4 x 4 still takes a whole block, so the three small levels add one
    // block each: 7 blocks in total, 184 bytes for DXT1 and 240 for DXT5.
    for (int level = 1; level < 4; ++level)
        PutBlock(file, blocks[0], dxt5);
    return file;
}

// The member order must match the vertex format set in DrawTexels: a transformed position with
// rhw, then one pair of texture coordinates.
struct QuadVertex
{
    float x, y, z, rhw, u, v;
};

// Draws the texture on a 64 x 64 square at the top left, each texel 8 x 8 pixels, showing
// its colour or (with `alpha`) its alpha as grey; returns the texel centres' pixels.
std::vector<std::uint32_t> DrawTexels(IDirect3DDevice9* device, IDirect3DBaseTexture9* texture, bool alpha)
{
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, FALSE);
    manager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    manager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    // The texture argument passes through unmodified, and disabling stage 1 ends the cascade, so
    // the pixel is the sampled value itself.
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1,
                                  alpha ? D3DTA_TEXTURE | D3DTA_ALPHAREPLICATE : D3DTA_TEXTURE);
    manager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 0);
    manager->SetTextureStageState(0, D3DTSS_TEXTURETRANSFORMFLAGS, D3DTTFF_DISABLE);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    // Point sampling without mips keeps neighbouring texels and the smaller levels out of the
    // result.
    manager->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    manager->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_POINT);
    manager->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_NONE);
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1);
    device->SetTexture(0, texture);
    // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the quad
    // cover pixels 0 to 63 exactly and texel edges fall between pixels.
    const float lo = -0.5f, hi = 63.5f;
    const QuadVertex quad[4] = {
        {lo, lo, 0.5f, 1, 0, 0}, {hi, lo, 0.5f, 1, 1, 0}, {lo, hi, 0.5f, 1, 0, 1}, {hi, hi, 0.5f, 1, 1, 1}};
    // A draw straight on the device: restores left pending by earlier pops go out first.
    manager->FlushStates();
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(QuadVertex));
    device->EndScene();
    // Unbinding drops the device's reference to the texture. Of the states set above, just the
    // stage 0 colour operation and its argument are set again afterwards.
    device->SetTexture(0, nullptr);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
    manager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
    UINT width = 0, height = 0;
    const std::vector<std::uint32_t> pixels = MeshTestSupport::ReadBackBuffer(&width, &height);
    std::vector<std::uint32_t> texels;
    // An undersized back buffer gives an empty result, which the caller's size check turns into a
    // failure before anything is indexed.
    if (width < 64 || height < 64)
        return texels;
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 8; ++x)
            texels.push_back(pixels[static_cast<std::size_t>(y * 8 + 4) * width + x * 8 + 4]);
    return texels;
}

// Compares the three low bytes and ignores the top one, since the expected grey carries no alpha
// and the drawn pixel's own is of no interest.
bool Near(std::uint32_t a, std::uint32_t b, int tolerance)
{
    for (int shift = 0; shift < 24; shift += 8)
        if (std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)) >
            tolerance)
            return false;
    return true;
}

} // namespace

// Runs the same four blocks through both formats; for DXT1 the alpha pairs go unused and the alpha
// pass must come out white.
TEST(CompressedTextures, DxtOneAndFiveSampleTheTexelsTheirBlocksEncode)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    // Colour 0 above colour 1 everywhere: the four-colour mode the content uses. The
    // alpha pairs cover both alpha modes.
    const Block blocks[4] = {{0xFFE0, 0x001F, 255, 0},
                             {0xF800, 0x07E0, 40, 200},
                             {0xFFFF, 0x0000, 200, 16},
                             {0xF81F, 0x07FF, 0, 255}};
    struct Case
    {
        const char* name;
        bool dxt5;
        D3DFORMAT format;
    };
    const Case cases[] = {{"opaque.dds", false, D3DFMT_DXT1}, {"alpha.dds", true, D3DFMT_DXT5}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::vector<unsigned char> file = DdsFile(blocks, c.dxt5);
        SceneImageMap images = {{c.name, {file.data(), file.size()}}};
        TestCache cache(device);
        TextureMapRecord entry;
        entry.typeName = c.dxt5 ? "DiffuseAlpha" : "Diffuse";
        entry.textures = {c.name};
        DiffuseMap opaque;
        DiffuseAlphaMap withAlpha;
        // Both maps exist but one is loaded. The casts give the two branches a common type, so the
        // rest of the loop need not know which it is.
        Map& map = c.dxt5 ? static_cast<Map&>(withAlpha) : static_cast<Map&>(opaque);
        map.LoadFromScene(entry, images, &cache, "");
        IDirect3DBaseTexture9* texture = map.GetCurrentTexture();
        ASSERT_NE(texture, nullptr);
        // Guards the downcast below, which is valid for a plain 2D texture and not for a cube or
        // volume one.
        ASSERT_EQ(texture->GetType(), D3DRTYPE_TEXTURE);
        D3DSURFACE_DESC desc = {};
        static_cast<IDirect3DTexture9*>(texture)->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Format, c.format) << "kept compressed";

        const std::vector<std::uint32_t> colour = DrawTexels(device, texture, false);
        const std::vector<std::uint32_t> alpha = DrawTexels(device, texture, true);
        ASSERT_EQ(colour.size(), 64u);
        ASSERT_EQ(alpha.size(), 64u);
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x)
            {
                // Texel (5, 2) lies in block 1, row 2: red (510 + 1) / 3 = 170, green 85, blue 0
                // and, for DXT5, alpha 72, so 0x48AA5500 is expected.
                const std::uint32_t expected = Decoded(blocks[(y / 4) * 2 + x / 4], y % 4, c.dxt5);
                const std::uint32_t a = expected >> 24;
                const std::uint32_t grey = (a << 16) | (a << 8) | a;
                // The tolerance of 4 per channel leaves room for devices that round the blended
                // steps differently from Decoded.
                EXPECT_TRUE(Near(colour[y * 8 + x], expected, 4))
                    << "texel " << x << "," << y << ": " << std::hex << colour[y * 8 + x] << " drawn, "
                    << expected << " encoded";
                EXPECT_TRUE(Near(alpha[y * 8 + x], grey, 4))
                    << "texel " << x << "," << y << " alpha: " << std::hex << alpha[y * 8 + x] << " drawn, "
                    << a << " encoded";
            }
    }
}
