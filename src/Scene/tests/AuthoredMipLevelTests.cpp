// A DDS file's own mip levels reach the device as they stand. The content authors the
// smaller levels of its alpha-tested leaves to keep the share of texels that pass the
// test; a loader that filtered the chain anew from the top level would average their
// alpha below the reference, and the palm crowns would vanish in the distance.
#include "Engine/Scene/TexMap.h"

#include "MeshTestSupport.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr std::uint32_t kSize = 16;
constexpr std::uint32_t kLevels = 5; // 16, 8, 4, 2, 1

struct Layout
{
    const char* name;
    bool dxt5;
    D3DFORMAT format;
};

// Bytes of one row of blocks (DXT5) or texels (A8R8G8B8), and the rows of a level.
std::uint32_t RowBytes(const Layout& l, std::uint32_t side)
{
    return l.dxt5 ? ((side + 3) / 4) * 16 : side * 4;
}
std::uint32_t Rows(const Layout& l, std::uint32_t side)
{
    return l.dxt5 ? (side + 3) / 4 : side;
}

// Each level its own alpha, unlike what filtering the level above would give: level k
// holds alpha 255 - 50 k (DXT5: in the first of each block's alpha pair, which all its
// texels take).
std::vector<unsigned char> LevelBytes(const Layout& l, std::uint32_t level)
{
    const std::uint32_t side = kSize >> level;
    const unsigned char alpha = static_cast<unsigned char>(255 - 50 * level);
    std::vector<unsigned char> bytes;
    for (std::uint32_t row = 0; row < Rows(l, side); ++row)
        for (std::uint32_t at = 0; at < RowBytes(l, side); at += l.dxt5 ? 16 : 4)
        {
            if (l.dxt5)
            {
                const unsigned char block[16] = {alpha, 0,    0,    0,    0,    0,    0,    0,
                                                 0xE0,  0x07, 0x1F, 0x00, 0x00, 0x00, 0x00, 0x00};
                bytes.insert(bytes.end(), block, block + 16);
            }
            else
            {
                const unsigned char texel[4] = {static_cast<unsigned char>(row * 8), 0x80,
                                                static_cast<unsigned char>(at), alpha};
                bytes.insert(bytes.end(), texel, texel + 4);
            }
        }
    return bytes;
}

std::vector<unsigned char> DdsFile(const Layout& l)
{
    std::vector<unsigned char> file(128, 0);
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(file.data() + at, &v, 4); };
    std::memcpy(file.data(), "DDS ", 4);
    put(4, 124);
    put(8, l.dxt5 ? 0x000A1007 : 0x0002100F); // caps, size, pixel format, mip count, linear size or pitch
    put(12, kSize);
    put(16, kSize);
    put(20, l.dxt5 ? RowBytes(l, kSize) * Rows(l, kSize) : RowBytes(l, kSize));
    put(28, kLevels);
    put(76, 32);
    if (l.dxt5)
    {
        put(80, 0x4); // four-cc
        std::memcpy(file.data() + 84, "DXT5", 4);
    }
    else
    {
        put(80, 0x41); // RGB with alpha
        put(88, 32);
        put(92, 0x00FF0000);
        put(96, 0x0000FF00);
        put(100, 0x000000FF);
        put(104, 0xFF000000);
    }
    put(108, 0x401008); // complex, texture, mipmap
    for (std::uint32_t level = 0; level < kLevels; ++level)
    {
        const std::vector<unsigned char> bytes = LevelBytes(l, level);
        file.insert(file.end(), bytes.begin(), bytes.end());
    }
    return file;
}

} // namespace

TEST(AuthoredMipLevels, EveryLevelOfADdsFileReachesTheDeviceAsWritten)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    const Layout layouts[] = {{"leaves.dds", true, D3DFMT_DXT5}, {"plain.dds", false, D3DFMT_A8R8G8B8}};
    const UINT savedLevels = DiffuseAlphaMap::MipLevels;
    DiffuseAlphaMap::MipLevels = 0; // the whole chain, as the shipped settings ask
    for (const Layout& l : layouts)
    {
        SCOPED_TRACE(l.name);
        const std::vector<unsigned char> file = DdsFile(l);
        SceneImageMap images = {{l.name, {file.data(), file.size()}}};
        TestCache cache(device);
        TextureMapRecord entry;
        entry.typeName = "DiffuseAlpha";
        entry.textures = {l.name};
        DiffuseAlphaMap map;
        map.LoadFromScene(entry, images, &cache, "");
        IDirect3DBaseTexture9* base = map.GetCurrentTexture();
        ASSERT_NE(base, nullptr);
        ASSERT_EQ(base->GetType(), D3DRTYPE_TEXTURE);
        auto* texture = static_cast<IDirect3DTexture9*>(base);
        ASSERT_EQ(texture->GetLevelCount(), kLevels);
        for (std::uint32_t level = 0; level < kLevels; ++level)
        {
            SCOPED_TRACE("level " + std::to_string(level));
            D3DSURFACE_DESC desc = {};
            texture->GetLevelDesc(level, &desc);
            ASSERT_EQ(desc.Format, l.format);
            ASSERT_EQ(desc.Width, kSize >> level);
            D3DLOCKED_RECT locked = {};
            ASSERT_TRUE(SUCCEEDED(texture->LockRect(level, &locked, nullptr, D3DLOCK_READONLY)));
            const std::vector<unsigned char> written = LevelBytes(l, level);
            const std::uint32_t rowBytes = RowBytes(l, kSize >> level);
            std::size_t differing = 0;
            for (std::uint32_t row = 0; row < Rows(l, kSize >> level); ++row)
                differing += std::memcmp(static_cast<const unsigned char*>(locked.pBits) +
                                             static_cast<std::size_t>(row) * locked.Pitch,
                                         written.data() + static_cast<std::size_t>(row) * rowBytes, rowBytes) != 0;
            texture->UnlockRect(level);
            EXPECT_EQ(differing, 0u) << "rows of the level differ from the file's";
        }
    }
    DiffuseAlphaMap::MipLevels = savedLevels;
}
