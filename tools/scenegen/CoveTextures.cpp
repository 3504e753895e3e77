/*
 * Generates the scene's textures in memory and encodes each as a DDS or BMP file. MakeTextures
 * passes the generated images to AddDds or AddBmp, which append the file name and encoded bytes to
 * c.images in call order. Three alpha-tested images also stay in c.keep as uncompressed
 * floating-point pixels, and the sun's direction and colour go into the scene content. The sky
 * cube is returned instead of being listed in c.images, so the caller has to store it.
 */
#include <cstdio>

#include "Content.h"
#include "ImageFiles.h"
#include "Textures.h"

namespace scenegen
{
namespace
{
// DXT1 drops the image's alpha, so an image whose alpha matters needs DXT5. `alphaTested` makes
// the encoder carry the top level's spread of alpha into the smaller mip levels.
void AddDds(SceneContent& c, const std::string& name, const Image& img, PixelFormat f,
            bool alphaTested = false)
{
    c.images.push_back({name, EncodeDds(img, f, alphaTested)});
}
void AddBmp(SceneContent& c, const std::string& name, const Image& img)
{
    c.images.push_back({name, EncodeBmp(img)});
}
// `fmt` must hold exactly one conversion, for an int. snprintf cuts the result at 63 characters,
// so names can be no longer than that.
std::string Numbered(const char* fmt, int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, i);
    return buf;
}
} // namespace

std::string MakeTextures(SceneContent& c)
{
    AddDds(c, "sky.dds", tex::SkyPanorama(2048, 512), PixelFormat::Dxt1);
    AddDds(c, "sun.dds", tex::Sun(256), PixelFormat::Dxt5);
    AddDds(c, "sand_dry.dds", tex::SandDry(512), PixelFormat::Dxt1);
    AddDds(c, "sand_wet.dds", tex::SandWet(512), PixelFormat::Dxt1);
    // Normal maps keep their height in alpha, so the compressed ones carry alpha too.
    AddDds(c, "sand_bump.dds", tex::NormalMap(tex::SandHeight(256), 3.f), PixelFormat::Dxt5);
    AddBmp(c, "sand_env.bmp", tex::EnvMask(128, 0.55f, 0.35f, 301));
    AddDds(c, "bottom_sand.dds", tex::SeaBottom(512, false), PixelFormat::Dxt1);
    AddBmp(c, "bottom_caustics.bmp", tex::EnvMask(128, 0.75f, 0.35f, 304));
    AddDds(c, "bottom_deep.dds", tex::SeaBottom(256, true), PixelFormat::Dxt1);
    AddDds(c, "jungle_ground.dds", tex::JungleGround(512), PixelFormat::Dxt1);
    AddDds(c, "rock.dds", tex::Rock(512), PixelFormat::Dxt1);
    AddDds(c, "rock_bump.dds", tex::NormalMap(tex::RockHeight(256), 5.f), PixelFormat::Dxt5);
    AddBmp(c, "rock_env.bmp", tex::EnvMask(128, 0.3f, 0.3f, 302));
    AddDds(c, "stone.dds", tex::Stone(512), PixelFormat::Dxt1);
    AddDds(c, "stone_bump.dds", tex::NormalMap(tex::StoneHeight(256), 4.f), PixelFormat::Dxt5);
    AddBmp(c, "stone_env.bmp", tex::EnvMask(128, 0.2f, 0.25f, 303));
    AddDds(c, "palm_bark.dds", tex::PalmBark(256, 512), PixelFormat::Dxt1);
    // The image is shared with c.keep before it is encoded. EncodeDds adjusts alpha only in its
    // own mip chain, so the kept pixels stay as generated.
    auto frond = std::make_shared<Image>(tex::PalmFrond(512));
    c.keep["palm_leaves"] = frond;
    AddDds(c, "palm_leaves.dds", *frond, PixelFormat::Dxt5, true);
    auto bush = std::make_shared<Image>(tex::BushLeaves(256));
    c.keep["bush"] = bush;
    AddDds(c, "bush.dds", *bush, PixelFormat::Dxt5, true);
    auto canopy = std::make_shared<Image>(tex::Canopy(256));
    c.keep["canopy"] = canopy;
    AddDds(c, "canopy.dds", *canopy, PixelFormat::Dxt5, true);
    // File names count from 1 but the generator's arguments from 0: i = 3, j = 2 writes
    // foam_03_02.dds from Foam(256, 2, 1).
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j)
            AddDds(c, Numbered("foam_%02i", i) + Numbered("_%02i.dds", j), tex::Foam(256, i - 1, j - 1),
                   PixelFormat::Dxt5);
    AddDds(c, "foam_piece.dds", tex::FoamPiece(128), PixelFormat::Dxt5);
    AddDds(c, "foam_post.dds", tex::FoamPost(512, 256), PixelFormat::Dxt5);
    AddBmp(c, "foam_post_mask.bmp", tex::FoamPostMask(512, 64));
    // Frames count from 0 in the name and the generator alike, so the last file carries
    // kCausticFrames - 1.
    for (int f = 0; f < kCausticFrames; ++f)
        AddDds(c, Numbered("caustic_%02i.dds", f), tex::Caustic(256, f, kCausticFrames), PixelFormat::Dxt1);
    // The water's shaders read only the frames' normals (not the height in alpha): DXT1
    // keeps them at an eighth of the bytes.
    for (int f = 0; f < kWaterFrames; ++f)
        AddDds(c, Numbered("water_bump_%02i.dds", f), tex::WaterNormal(256, f, kWaterFrames),
               PixelFormat::Dxt1);
    AddDds(c, "water_color.dds", tex::WaterColor(256), PixelFormat::Dxt5);
    AddDds(c, "starfish.dds", tex::Starfish(256), PixelFormat::Dxt1);
    AddDds(c, "glass.dds", tex::Glass(128), PixelFormat::Dxt5);
    AddDds(c, "glass_bump.dds", tex::NormalMap(tex::SandHeight(128), 1.f), PixelFormat::Dxt5);
    c.sunDir = tex::SunDirection();
    c.sunColor = {1.0f, 0.94f, 0.82f};
    return EncodeDdsCube(tex::SkyCube(256), PixelFormat::Dxt1);
}

} // namespace scenegen
