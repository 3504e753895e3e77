// Modelled props of the cove: rocks, stone ruins, palms, bushes, small things.
// Each builder returns meshes in the object's own space (origin at its base).
#pragma once

#include <cstdint>

#include "Mesh.h"

namespace scenegen
{
namespace shapes
{
// A weathered boulder: a noisy sphere, flattened below.
Mesh Rock(float radius, const Vec3& stretch, uint32_t seed, int detail);
// A temple platform with columns, some broken, and fallen drums.
Mesh ColumnTemple(uint32_t seed);
// A massive gateway of two pillars and a lintel on a stepped base.
Mesh Gateway(uint32_t seed);
// A small stepped pyramid with a shrine on top and a stair at the front (+y).
Mesh StepPyramid(uint32_t seed);
// A couchant sphinx on a plinth, looking along +y.
Mesh Sphinx();
// A palm trunk from the origin; the top of the trunk is returned in `top`.
Mesh PalmTrunk(float height, const Vec3& lean, uint32_t seed, Vec3& top);
// The crown of fronds around `top` (two texture sets; v = 1 at the stem).
Mesh PalmCrown(const Vec3& top, uint32_t seed);
// Crossed cards of leaves.
Mesh Bush(float height, uint32_t seed);
// Foliage cards of a broad-leaved jungle tree about `height` tall (crown only).
Mesh JungleTree(float height, uint32_t seed);
Mesh Starfish(float radius);
Mesh Orb(float radius);
// A flat quad in the xy plane centred at the origin.
Mesh FlatQuad(float sx, float sy);
} // namespace shapes
} // namespace scenegen
