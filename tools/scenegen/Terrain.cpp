#include "Terrain.h"

#include <cmath>

#include "Noise.h"

namespace scenegen
{
namespace terrain
{

float ShoreY(float x)
{
    float t = Clamp(x / 11000.f, -1.f, 1.f);
    return -900.f * std::cos(t * kPi * 0.5f) + 60.f * Perlin2(x * 0.0004f, 0.5f, 0, 0, 17);
}

float Height(float x, float y)
{
    float d = ShoreDistance(x, y);
    float h;
    if (d >= 0)
    {
        // Gently shelving sand, a shallow lagoon, then the drop to deep water.
        h = -d / 12.f;
        if (d > 1800)
            h = -150.f - (d - 1800) * 0.02f;
        if (d > 7000)
            h = -234.f - (d - 7000) * 0.12f;
        h = std::max(h, -1100.f);
        h += 12.f * Fbm2(x * 0.002f, y * 0.002f, 0, 0, 3, 0.5f, 3) * SmoothStep(0, 1500, d);
    }
    else
    {
        float a = -d;
        h = a / 12.f; // the swash slope
        if (a > 1500)
            h = 125.f + (a - 1500) * 0.03f; // the dry backshore
        // Jungle-covered hills behind the beach.
        h += 2600.f * SmoothStep(3400, 11000, a) +
             400.f * SmoothStep(3000, 5000, a) *
                 (0.5f + 0.5f * Fbm2(x * 0.0003f, y * 0.0003f, 0, 0, 4, 0.5f, 5));
        h += 18.f * Fbm2(x * 0.003f, y * 0.003f, 0, 0, 3, 0.5f, 7) * SmoothStep(300, 1500, a);
    }
    return h;
}

} // namespace terrain
} // namespace scenegen
