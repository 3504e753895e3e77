// Deterministic random numbers and noise. Everything derives from fixed seeds so
// that two runs of the generator write identical bytes.
#pragma once

#include <cstdint>

#include "Math.h"

namespace scenegen
{

class Rng
{
public:
    explicit Rng(uint64_t seed) : m_state(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next()
    {
        uint64_t z = (m_state += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // Uniform in [0, 1).
    float Uniform() { return float(Next() >> 40) * (1.0f / 16777216.0f); }
    float Range(float lo, float hi) { return lo + (hi - lo) * Uniform(); }
    int Int(int n) { return int(Next() % uint64_t(n)); }

private:
    uint64_t m_state;
};

uint32_t Hash(int32_t x, int32_t y, int32_t z, uint32_t seed);
inline float HashFloat(int32_t x, int32_t y, int32_t z, uint32_t seed)
{
    return float(Hash(x, y, z, seed) >> 8) * (1.0f / 16777216.0f);
}

// Gradient noise in [-1, 1] that repeats every (px, py) lattice cells; a period
// of 0 means no repetition on that axis.
float Perlin2(float x, float y, int px, int py, uint32_t seed);
// Fractal sum of Perlin2 octaves; the base period doubles with each octave so
// the result still tiles with period (px, py) in units of the base lattice.
float Fbm2(float x, float y, int px, int py, int octaves, float gain, uint32_t seed);
float Perlin3(float x, float y, float z, uint32_t seed);
float Fbm3(const Vec3& p, int octaves, float gain, uint32_t seed);

// Cellular noise over a grid of n x n cells that tiles with period n. Returns
// the distances to the nearest and second nearest feature point (in cell units).
// `phase` in [0, 1) moves every point around a small circle, so phase 0 and 1
// give the same pattern (looping animations).
struct Cells
{
    float f1, f2;
    uint32_t id;
};
Cells Worley2(float x, float y, int n, uint32_t seed, float phase = 0.f, float wobble = 0.f);

} // namespace scenegen
