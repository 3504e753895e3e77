/*
 * Computes repeatable hash, gradient and cellular noise without stored state: the same arguments
 * give the same result. The integer hash supplies a pseudo-random value per lattice point, the
 * Perlin functions blend the gradients chosen from it, and the Fbm functions sum octaves of those.
 * Tiling comes from wrapping lattice coordinates before they are hashed, while distances still use
 * the unwrapped position.
 */
#include "Noise.h"

#include <cmath>

namespace scenegen
{

// Coordinates enter one after another with a rotation between them, so (1, 2) and (2, 1) mix
// differently. Unsigned arithmetic wraps by definition, which also makes negative coordinates
// valid.
uint32_t Hash(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    uint32_t h = seed * 0x27D4EB2Du ^ 0x165667B1u;
    h ^= uint32_t(x) * 0x85EBCA6Bu;
    h = (h << 13) | (h >> 19);
    h ^= uint32_t(y) * 0xC2B2AE35u;
    h = (h << 17) | (h >> 15);
    h ^= uint32_t(z) * 0x9E3779B1u;
    // The closing shifts and multiplies carry high bits into the low ones, which callers use
    // through % 2 and % 12.
    h ^= h >> 16;
    h *= 0x7FEB352Du;
    h ^= h >> 15;
    h *= 0x846CA68Bu;
    h ^= h >> 16;
    return h;
}

namespace
{
// C++ remainders take the sign of v, so negatives need the extra step: Wrap(-1, 4) has r = -1 and
// returns 3. A period of 0 or less leaves v unchanged.
inline int Wrap(int v, int p)
{
    if (p <= 0)
        return v;
    int r = v % p;
    return r < 0 ? r + p : r;
}
// First and second derivatives are zero at 0 and 1, so neighbouring cells join without visible
// creases.
inline float Fade(float t)
{
    return t * t * t * (t * (t * 6 - 15) + 10);
}

// Dot product of the offset with a unit gradient whose angle is hashed from the lattice point.
inline float Grad2(int x, int y, uint32_t seed, float dx, float dy)
{
    float a = HashFloat(x, y, 0, seed) * 6.2831853f;
    return std::cos(a) * dx + std::sin(a) * dy;
}

// The twelve gradients point to the edge midpoints of a cube, so each dot product reduces to two
// signed offsets.
inline float Grad3(int x, int y, int z, uint32_t seed, float dx, float dy, float dz)
{
    switch (Hash(x, y, z, seed) % 12)
    {
    case 0:
        return dx + dy;
    case 1:
        return -dx + dy;
    case 2:
        return dx - dy;
    case 3:
        return -dx - dy;
    case 4:
        return dx + dz;
    case 5:
        return -dx + dz;
    case 6:
        return dx - dz;
    case 7:
        return -dx - dz;
    case 8:
        return dy + dz;
    case 9:
        return -dy + dz;
    case 10:
        return dy - dz;
    default:
        return -dy - dz;
    }
}
} // namespace

float Perlin2(float x, float y, int px, int py, uint32_t seed)
{
    float fx = std::floor(x), fy = std::floor(y);
    int ix = int(fx), iy = int(fy);
    float dx = x - fx, dy = y - fy;
    // Wrapping happens before hashing: with px = 4 and x = 3.5 the corners are 3 and 0, so the
    // right edge meets the left one.
    int x0 = Wrap(ix, px), x1 = Wrap(ix + 1, px), y0 = Wrap(iy, py), y1 = Wrap(iy + 1, py);
    float u = Fade(dx), v = Fade(dy);
    float a = Lerp(Grad2(x0, y0, seed, dx, dy), Grad2(x1, y0, seed, dx - 1, dy), u);
    float b = Lerp(Grad2(x0, y1, seed, dx, dy - 1), Grad2(x1, y1, seed, dx - 1, dy - 1), u);
    // Unit gradients reach at most sqrt(0.5), at the cell centre; the factor sqrt(2) stretches
    // that to 1.
    return Lerp(a, b, v) * 1.41421356f;
}

float Fbm2(float x, float y, int px, int py, int octaves, float gain, uint32_t seed)
{
    float sum = 0, amp = 1, norm = 0;
    for (int o = 0; o < octaves; ++o)
    {
        sum += amp * Perlin2(x, y, px, py, seed + uint32_t(o) * 131u);
        norm += amp;
        amp *= gain;
        x *= 2;
        y *= 2;
        px *= 2;
        py *= 2;
    }
    // Dividing by the summed amplitudes keeps the range of a single octave; gain 0.5 over 3
    // octaves gives 1.75. At least one octave is required.
    return sum / norm;
}

float Perlin3(float x, float y, float z, uint32_t seed)
{
    float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    int ix = int(fx), iy = int(fy), iz = int(fz);
    float dx = x - fx, dy = y - fy, dz = z - fz;
    float u = Fade(dx), v = Fade(dy), w = Fade(dz);
    float c[2][2][2];
    for (int k = 0; k < 2; ++k)
        for (int j = 0; j < 2; ++j)
            for (int i = 0; i < 2; ++i)
                c[k][j][i] = Grad3(ix + i, iy + j, iz + k, seed, dx - i, dy - j, dz - k);
    float a0 = Lerp(Lerp(c[0][0][0], c[0][0][1], u), Lerp(c[0][1][0], c[0][1][1], u), v);
    float a1 = Lerp(Lerp(c[1][0][0], c[1][0][1], u), Lerp(c[1][1][0], c[1][1][1], u), v);
    return Lerp(a0, a1, w);
}

float Fbm3(const Vec3& p, int octaves, float gain, uint32_t seed)
{
    float sum = 0, amp = 1, norm = 0;
    Vec3 q = p;
    for (int o = 0; o < octaves; ++o)
    {
        sum += amp * Perlin3(q.x, q.y, q.z, seed + uint32_t(o) * 977u);
        norm += amp;
        amp *= gain;
        // Not exactly 2, because gradient noise is zero at integer points and doubling would line
        // those zeros up in every octave. Nothing has to tile here.
        q = q * 2.03f;
    }
    return sum / norm;
}

// Searches the 3 x 3 cells around the position. The wobble must stay small, as a point pushed
// beyond those neighbours would be missed.
Cells Worley2(float x, float y, int n, uint32_t seed, float phase, float wobble)
{
    int cx = int(std::floor(x)), cy = int(std::floor(y));
    Cells r{1e9f, 1e9f, 0};
    for (int j = -1; j <= 1; ++j)
        for (int i = -1; i <= 1; ++i)
        {
            int gx = cx + i, gy = cy + j;
            int wx = Wrap(gx, n), wy = Wrap(gy, n);
            float ox = HashFloat(wx, wy, 1, seed), oy = HashFloat(wx, wy, 2, seed);
            if (wobble > 0)
            {
                float a = (phase + HashFloat(wx, wy, 3, seed)) * 6.2831853f;
                // One or two whole turns per cell, so each point is back at its start when phase
                // reaches 1.
                float turns = 1.0f + float(Hash(wx, wy, 4, seed) % 2);
                ox += wobble * std::cos(a * turns);
                oy += wobble * std::sin(a * turns);
            }
            // Uses the unwrapped cell, so distances stay continuous across the tile border while
            // the hashes above repeat.
            float px = gx + ox, py = gy + oy;
            float d = std::sqrt((px - x) * (px - x) + (py - y) * (py - y));
            if (d < r.f1)
            {
                // The former nearest point becomes the second nearest before it is replaced.
                r.f2 = r.f1;
                r.f1 = d;
                r.id = Hash(wx, wy, 5, seed);
            }
            else if (d < r.f2)
                r.f2 = d;
        }
    return r;
}

} // namespace scenegen
