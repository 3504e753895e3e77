// Procedural textures of the cove. Tileable textures repeat seamlessly; the
// animated ones (water normals, caustics) also loop in time over their frames.
#pragma once

#include <array>

#include "Image.h"

namespace scenegen
{

namespace tex
{
Image SandDry(int size);
Image SandWet(int size);
Image SeaBottom(int size, bool deep);
Image JungleGround(int size);
Image Rock(int size);
Image Stone(int size);
// Height fields in [0, 1] of the textures above, for their bump maps.
Image SandHeight(int size);
Image RockHeight(int size);
Image StoneHeight(int size);
// Tangent-space normal map (RGB = n * 0.5 + 0.5, Z up) with the height in alpha.
Image NormalMap(const Image& height, float strength);
// Grey mask for how strongly a surface reflects the sky (EnvAlpha maps).
Image EnvMask(int size, float base, float variation, uint32_t seed);
Image PalmBark(int w, int h);
// Frond texture: the stem at v = 1, the tip at v = 0; alpha cuts out the leaflets.
Image PalmFrond(int size);
Image BushLeaves(int size);
// A round cluster of leaves for the crowns of jungle trees.
Image Canopy(int size);
// Surf foam patches: `set` picks one of four looks, `stage` 0 fresh, 1 dispersing.
Image Foam(int size, int set, int stage);
Image FoamPiece(int size);
// Foam strip along the shore: u along the beach (tiles), v across it.
Image FoamPost(int w, int h);
// The foam strip's fade across its width (grey, loaded as alpha).
Image FoamPostMask(int w, int h);
Image Caustic(int size, int frame, int frames);
Image WaterNormal(int size, int frame, int frames);
Image WaterColor(int size);
Image Starfish(int size);
Image Glass(int size);
Image Sun(int size);
// Sky panorama: u = azimuth (tiles), v from the zenith (0) to 4 degrees below the horizon (1).
Image SkyPanorama(int w, int h);
// The same sky as a cube map in Direct3D face order; cube direction (x, y, z)
// shows world direction (x, z, y), so cube +Y is the zenith. Includes the sun.
std::array<Image, 6> SkyCube(int size);
// Direction towards the sun (world space) and the sky colour in a direction.
Vec3 SunDirection();
Vec3 SkyColor(const Vec3& dir, bool withSun);
} // namespace tex

} // namespace scenegen
