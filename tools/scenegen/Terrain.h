// The shape of the cove. Scene unit: one centimetre (100 units = 1 m), Z up,
// water level at z = 0, the open sea towards +y and the land towards -y, the
// beach a shallow crescent around the origin.
#pragma once

#include "Math.h"

namespace scenegen
{

namespace terrain
{
// Resting waterline: y of the shore at x.
float ShoreY(float x);
// Distance from the resting waterline, positive towards the sea.
inline float ShoreDistance(float x, float y)
{
    return y - ShoreY(x);
}
// Ground height (sand, sea bottom, jungle floor) at rest.
float Height(float x, float y);
// Position on the ground for a point given by x and its shore distance d.
inline Vec3 AtShore(float x, float d)
{
    float y = ShoreY(x) + d;
    return {x, y, Height(x, y)};
}
} // namespace terrain

} // namespace scenegen
