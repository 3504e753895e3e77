// Pictures whose headers claim more than a map of their kind takes, handed to each
// kind's Load directly and through the scene's loading: each is refused with a log line
// before any decoder sees it, and a picture just inside the bound is decoded once.
#include "Engine/Graphics/ImageCheck.h"
#include "Engine/Scene/TexMap.h"

#include "MeshTestSupport.h"
#include "TestImages.h"
#include "TestSupport.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace
{

enum class Kind
{
    Diffuse,
    DiffuseAlpha,
    Alpha,
    Light,
    Environment
};

std::unique_ptr<Map> MakeMap(Kind kind)
{
    switch (kind)
    {
    case Kind::Diffuse:
        return std::make_unique<DiffuseMap>();
    case Kind::DiffuseAlpha:
        return std::make_unique<DiffuseAlphaMap>();
    case Kind::Alpha:
        return std::make_unique<AlphaMap>();
    case Kind::Light:
        return std::make_unique<LightMap>();
    default:
        return std::make_unique<EnvironmentMap>();
    }
}

// A 16 x 16 DDS whose header claims `levels` mip levels; it carries them all when
// there are at most five.
std::string Dds16WithMips(std::uint32_t levels)
{
    std::string dds = TinyDds(16, 16);
    std::memcpy(&dds[28], &levels, 4);
    dds[10] |= 0x02;  // the mip count is valid
    dds[108] |= 0x08; // complex
    dds[110] |= 0x40; // mip-mapped
    if (levels <= 5)
        for (std::uint32_t side = 8, level = 1; level < levels; side /= 2, ++level)
            dds.append(side * side * 4, '\x40');
    return dds;
}

struct Case
{
    const char* what;
    Kind kind;
    const char* name; // its extension picks the path: a ".dds" environment is a cube file
    std::string bytes;
    const char* refusal; // empty: the picture loads, decoded once
};

// Long sides of 4 texels keep the pictures just inside the bounds small.
std::vector<Case> Cases()
{
    return {
        // The environment's cube faces were decoded with no check at all.
        {"face: RLE BMP of 30000 a side", Kind::Environment, "face.bmp", RunLengthBmp(30000, 30000),
         "claims a BMP picture of 30000 x 30000 pixels, larger than 1024 on a side"},
        {"face: JPEG of 65500 a side, scan cut short", Kind::Environment, "face.jpg", TinyJpeg(65500, 65500),
         "claims a JPEG picture of 65500 x 65500 pixels, larger than 1024 on a side"},
        {"face: PNG of 30000 a side", Kind::Environment, "face.png", TinyPng(30000, 30000),
         "claims a PNG picture of 30000 x 30000 pixels, larger than 1024 on a side"},
        {"face: PNG of 65500 a side", Kind::Environment, "face.png", TinyPng(65500, 65500),
         "claims a PNG picture of 65500 x 65500 pixels, larger than 1024 on a side"},
        {"face: 1025 a side", Kind::Environment, "face.tga", TinyTga(1025, 4), "larger than 1024 on a side"},
        {"face: 1024 a side", Kind::Environment, "face.tga", TinyTga(1024, 4), ""},
        {"cube: 1025 a side", Kind::Environment, "cube.dds", TinyDds(1025, 1025, 1, true),
         "larger than 1024 on a side"},
        {"cube: 16 a side", Kind::Environment, "cube.dds", TinyDds(16, 16, 1, true), ""},
        // A decoder walks every mip level a header claims.
        {"cube: 2^32 - 1 mip levels", Kind::Environment, "cube.dds",
         [] {
             std::string dds = TinyDds(16, 16, 1, true);
             std::memset(&dds[28], 0xFF, 4);
             return dds;
         }(),
         "claims a DDS picture of 16 x 16 pixels in 4294967295 mip levels, more than its 5"},
        {"diffuse: 2^32 - 1 mip levels", Kind::Diffuse, "mips.dds", Dds16WithMips(0xFFFFFFFF),
         "in 4294967295 mip levels, more than its 5"},
        {"diffuse: 6 mip levels of 16 a side", Kind::Diffuse, "mips.dds", Dds16WithMips(6),
         "in 6 mip levels, more than its 5"},
        {"diffuse: 5 mip levels of 16 a side", Kind::Diffuse, "mips.dds", Dds16WithMips(5), ""},
        {"diffuse: 8193 a side", Kind::Diffuse, "wide.dds", TinyDds(8193, 4), "larger than 8192 on a side"},
        {"diffuse: 8192 a side", Kind::Diffuse, "wide.dds", TinyDds(8192, 4), ""},
        // An alpha map of 8192 a side (RGBA, all zeros) took seconds for each of its decodes.
        {"alpha: PNG of 8192 a side", Kind::Alpha, "alpha.png", TinyPng(8192, 8192),
         "claims a PNG picture of 8192 x 8192 pixels, larger than 2048 on a side"},
        {"alpha: 2049 a side", Kind::Alpha, "alpha.dds", TinyDds(2049, 4), "larger than 2048 on a side"},
        {"alpha: 2048 a side", Kind::Alpha, "alpha.dds", TinyDds(2048, 4), ""},
        {"diffuse with alpha: 2049 a side", Kind::DiffuseAlpha, "leaves.dds", TinyDds(2049, 4),
         "larger than 2048 on a side"},
        {"diffuse with alpha: 2048 a side", Kind::DiffuseAlpha, "leaves.dds", TinyDds(2048, 4), ""},
        {"light: 4097 a side", Kind::Light, "light.dds", TinyDds(4097, 4), "larger than 4096 on a side"},
        {"light: 4096 a side", Kind::Light, "light.dds", TinyDds(4096, 4), ""},
    };
}

} // namespace

// Load itself checks: a direct call meets the same refusal as the scene's loading.
TEST(HostilePictures, EveryKindOfMapChecksTheHeaderBeforeDecoding)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    for (const Case& c : Cases())
    {
        SCOPED_TRACE(c.what);
        std::unique_ptr<Map> map = MakeMap(c.kind);
        TextureData data;
        data.data = c.bytes.data();
        data.length = static_cast<std::uint32_t>(c.bytes.size());
        TextureLoadInfo info;
        info.name = c.name;
        info.count = 6;
        info.width = info.height = c.kind == Kind::Environment ? 16 : 0;
        CLogCapture log;
        const unsigned long long decodesBefore = ImageDecodeCount();
        IDirect3DBaseTexture9* texture = map->Load(device, data, info);
        const unsigned long long decodes = ImageDecodeCount() - decodesBefore;
        if (*c.refusal)
        {
            EXPECT_EQ(texture, nullptr);
            EXPECT_EQ(decodes, 0u);
            EXPECT_NE(log.Text().find(info.name + ": claims a "), std::string::npos) << log.Text();
            EXPECT_NE(log.Text().find(c.refusal), std::string::npos) << log.Text();
        }
        else
        {
            EXPECT_EQ(decodes, 1u);
            EXPECT_EQ(log.Text(), "");
            // A face or a cube goes into the map's cube; the rest come back.
            if (c.kind == Kind::Environment)
                EXPECT_NE(static_cast<EnvironmentMap*>(map.get())->GetCubeTexture(), nullptr);
            else
                EXPECT_NE(texture, nullptr);
        }
        if (texture)
            texture->Release();
    }
}

// Through the scene's loading, with a size asked that once had a decoder read the
// picture for its size first: refused pictures leave the checker, good ones are decoded
// once and shared.
TEST(HostilePictures, TheScenesLoadingDecodesEachPictureOnce)
{
    IDirect3DDevice9* device = MeshTestSupport::Device();
    ASSERT_NE(device, nullptr);
    for (const Case& c : Cases())
    {
        if (c.kind == Kind::Environment)
            continue;
        SCOPED_TRACE(c.what);
        TestCache cache(device);
        const std::string name = c.name;
        const SceneImageMap images = {{name, {c.bytes.data(), c.bytes.size()}}};
        TextureMapRecord entry;
        entry.typeName = "Diffuse";
        entry.width = entry.height = 8;
        entry.textures = {name};
        CLogCapture log;
        const unsigned long long decodesBefore = ImageDecodeCount();
        for (int material = 0; material < 3; ++material)
        {
            std::unique_ptr<Map> map = MakeMap(c.kind);
            map->LoadFromScene(entry, images, &cache, "");
            EXPECT_NE(map->GetCurrentTexture(), nullptr) << "the picture or the checker";
        }
        EXPECT_EQ(ImageDecodeCount() - decodesBefore, *c.refusal ? 0u : 1u);
        if (*c.refusal)
        {
            EXPECT_NE(log.Text().find(name + ": claims a "), std::string::npos) << log.Text();
            EXPECT_NE(log.Text().find(c.refusal), std::string::npos) << log.Text();
        }
    }
}
