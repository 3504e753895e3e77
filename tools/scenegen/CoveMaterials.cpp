/*
 * Fills the scene's material list, which objects refer to by name, so a name changed here must
 * change in the object code too. Each block starts from the MaterialDef defaults, overrides what
 * differs and appends a copy. Names and map order also steer the later light-map baking: a
 * light-mapped material whose name starts with "Bump_" is a template replaced by one copy per
 * object, while others gain their Light map in place.
 */
#include <cstdio>

#include "Content.h"

namespace scenegen
{

namespace
{
// Address-mode bits: bits 2-3 the U mode and 4-5 the V mode, each minus one.
constexpr int kWrap = 0;
// 40 is 8 + 32, a 2 in both the U and the V field, which stands for mode 3, clamp, on both axes.
constexpr int kClampBoth = 40;
// 32 sets only the V field to 2; the U field stays 0, which is mode 1, wrap.
constexpr int kWrapUClampV = 32;

// Starts a map with a single texture; animated maps get their further frames pushed on by the
// caller.
MapDef Map(const std::string& type, const std::string& texture, int channel = 0, int address = kWrap)
{
    MapDef m;
    m.type = type;
    m.channel = channel;
    m.addressModes = address;
    m.textures = {texture};
    return m;
}

// The format must take exactly one int: "water_bump_%02i.dds" with 3 gives "water_bump_03.dds".
// Results longer than 63 characters are cut off.
std::string Frame(const char* fmt, int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, i);
    return buf;
}
} // namespace

void MakeMaterials(SceneContent& c)
{
    auto add = [&](MaterialDef m) { c.materials.push_back(m); };
    {
        MaterialDef m;
        m.name = "Sky 01";
        m.emissive = {1, 1, 1};
        m.specular = {0, 0, 0};
        // U runs once round the dome and must join up at its seam, so it wraps; V runs from the
        // zenith to the lower rim, and clamping keeps those two edges from blending into each
        // other.
        m.maps = {Map("Diffuse", "sky.dds", 0, kWrapUClampV)};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Sun 01";
        m.emissive = {1, 1, 1};
        m.specular = {0, 0, 0};
        m.twoSided = true;
        m.maps = {Map("DiffuseAlpha", "sun.dds", 0, kClampBoth)};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Water 01";
        m.diffuse = {0.75f, 0.9f, 0.95f};
        m.specular = {1, 1, 1};
        m.power = 60;
        m.maps = {Map("Diffuse", "water_color.dds")};
        MapDef bump = Map("Bump", Frame("water_bump_%02i.dds", 0));
        // Frame 0 is already in the map, so the loop starts at 1 and the list ends with
        // kWaterFrames textures in playing order.
        for (int i = 1; i < kWaterFrames; ++i)
            bump.textures.push_back(Frame("water_bump_%02i.dds", i));
        m.maps.push_back(bump);
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Caustic 01";
        MapDef d = Map("Diffuse", Frame("caustic_%02i.dds", 0));
        for (int i = 1; i < kCausticFrames; ++i)
            d.textures.push_back(Frame("caustic_%02i.dds", i));
        m.maps = {d};
        add(m);
    }
    // Templates of the light-mapped materials; baking makes one per object.
    {
        MaterialDef m;
        m.name = "Bump_Sand 01";
        m.specular = {0.35f, 0.35f, 0.33f};
        m.power = 30;
        // Keep Diffuse and Bump first: baking inserts the Light map at index 2, which makes the
        // order Diffuse, Bump, Light, EnvAlpha.
        m.maps = {Map("Diffuse", "sand_wet.dds"), Map("Bump", "sand_bump.dds"),
                  Map("EnvAlpha", "sand_env.bmp")};
        add(m);
    }
    {
        MaterialDef m;
        // Without the "Bump_" prefix the Light map is appended to this very material, so a second
        // light-mapped object using it would add a second Light map.
        m.name = "Sand 02";
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("Diffuse", "sand_dry.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Ground 01";
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("Diffuse", "jungle_ground.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Bottom 01";
        // Sun and sky light the bottom to about 0.7, so that the caustics added on top
        // still brighten it instead of being cut off at full white.
        m.diffuse = {0.7f, 0.7f, 0.7f};
        m.ambient = {0.6f, 0.6f, 0.6f};
        m.specular = {0.05f, 0.05f, 0.05f};
        // Diffuse and Alpha (where the caustics show): the shore adds the caustic
        // frames as its Projection map, and the "Caustic" effect is made for these three.
        m.maps = {Map("Diffuse", "bottom_sand.dds"), Map("Alpha", "bottom_caustics.bmp")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Bottom 02";
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("Diffuse", "bottom_deep.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Bump_Rock 01";
        m.specular = {0.25f, 0.25f, 0.25f};
        m.maps = {Map("Diffuse", "rock.dds"), Map("Bump", "rock_bump.dds"), Map("EnvAlpha", "rock_env.bmp")};
        add(m);
    }
    {
        MaterialDef m; // small rocks, lit by the engine (no light map)
        // Same maps as "Bump_Rock 01", but under a name of its own: that one is removed as a
        // template after baking, while this one stays because no light-mapped object uses it.
        m.name = "Bump_Rock 02";
        m.specular = {0.25f, 0.25f, 0.25f};
        m.maps = {Map("Diffuse", "rock.dds"), Map("Bump", "rock_bump.dds"), Map("EnvAlpha", "rock_env.bmp")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Bump_Stone 01";
        m.specular = {0.2f, 0.2f, 0.18f};
        m.maps = {Map("Diffuse", "stone.dds"), Map("Bump", "stone_bump.dds"),
                  Map("EnvAlpha", "stone_env.bmp")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Palm_bark 01";
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("Diffuse", "palm_bark.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Palm_leaves 01";
        m.twoSided = true;
        // About half of the 0 to 255 alpha range; a negative value would mean no alpha reference
        // at all.
        m.alphaRef = 128;
        m.specular = {0.1f, 0.1f, 0.1f};
        m.maps = {Map("DiffuseAlpha", "palm_leaves.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Bush 01";
        m.twoSided = true;
        m.alphaRef = 128;
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("DiffuseAlpha", "bush.dds")};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Tree_leaves 01";
        m.twoSided = true;
        m.alphaRef = 128;
        m.specular = {0.05f, 0.05f, 0.05f};
        m.maps = {Map("DiffuseAlpha", "canopy.dds")};
        add(m);
    }
    // Makes eight materials, "Foam 01_01" to "Foam 04_02". Frame formats one number per call, so
    // each name is joined from two calls; i = 3, j = 2 gives "Foam 03_02" with the texture
    // "foam_03_02.dds".
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j)
        {
            MaterialDef m;
            m.name = Frame("Foam %02i", i) + Frame("_%02i", j);
            m.twoSided = true;
            m.emissive = {0.25f, 0.25f, 0.25f};
            m.specular = {0, 0, 0};
            m.maps = {Map("DiffuseAlpha", Frame("foam_%02i", i) + Frame("_%02i.dds", j), 0, kClampBoth)};
            add(m);
        }
    {
        MaterialDef m;
        m.name = "Foam_piece 01";
        m.twoSided = true;
        m.emissive = {0.25f, 0.25f, 0.25f};
        m.specular = {0, 0, 0};
        m.maps = {Map("DiffuseAlpha", "foam_piece.dds", 0, kClampBoth)};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Foam_post 01";
        m.emissive = {0.2f, 0.2f, 0.2f};
        m.specular = {0, 0, 0};
        // The "Foam" effect scrolls the diffuse layers (so they wrap) under the fixed mask.
        m.maps = {Map("Diffuse", "foam_post.dds"), Map("Alpha", "foam_post_mask.bmp", 0, kWrapUClampV)};
        add(m);
    }
    {
        MaterialDef m;
        m.name = "Starfish 01";
        m.maps = {Map("Diffuse", "starfish.dds")};
        add(m);
    }
    {
        MaterialDef m;
        // Despite its prefix this is not turned into per-object copies, since the orb that uses it
        // is not light-mapped.
        m.name = "Bump_Glass 01";
        m.diffuse = {0.6f, 0.9f, 0.85f};
        m.specular = {1, 1, 1};
        m.power = 80;
        m.opacity = 0.7f;
        m.maps = {Map("Diffuse", "glass.dds"), Map("Bump", "glass_bump.dds")};
        add(m);
    }
}

} // namespace scenegen
