/*
 * Computes gradient noise in three dimensions and turns it into an animated three-component value.
 * Each component of CNoiseCoord has a clock of its own, whose speed is its frequency; Evaluate
 * feeds the clock times and the scaled sample position to PerlinNoise3, then applies strength or
 * range, and the fade amplitude last. A component gives 0 until a strength or range switches it
 * on. Evaluate also advances the fade, so the amplitude changes only when it is called.
 */
#include "Engine/Scene/Noise.h"

#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace
{
// Ken Perlin's reference permutation of 0 to 255.
const int kPermutation[256] = {
    151, 160, 137, 91,  90,  15,  131, 13,  201, 95,  96,  53,  194, 233, 7,   225, 140, 36,  103, 30,
    69,  142, 8,   99,  37,  240, 21,  10,  23,  190, 6,   148, 247, 120, 234, 75,  0,   26,  197, 62,
    94,  252, 219, 203, 117, 35,  11,  32,  57,  177, 33,  88,  237, 149, 56,  87,  174, 20,  125, 136,
    171, 168, 68,  175, 74,  165, 71,  134, 139, 48,  27,  166, 77,  146, 158, 231, 83,  111, 229, 122,
    60,  211, 133, 230, 220, 105, 92,  41,  55,  46,  245, 40,  244, 102, 143, 54,  65,  25,  63,  161,
    1,   216, 80,  73,  209, 76,  132, 187, 208, 89,  18,  169, 200, 196, 135, 130, 116, 188, 159, 86,
    164, 100, 109, 198, 173, 186, 3,   64,  52,  217, 226, 250, 124, 123, 5,   202, 38,  147, 118, 126,
    255, 82,  85,  212, 207, 206, 59,  227, 47,  16,  58,  17,  182, 189, 28,  42,  223, 183, 170, 213,
    119, 248, 152, 2,   44,  154, 163, 70,  221, 153, 101, 155, 167, 43,  172, 9,   129, 22,  39,  253,
    19,  98,  108, 110, 79,  113, 224, 232, 178, 185, 112, 104, 218, 246, 97,  228, 251, 34,  242, 193,
    238, 210, 144, 12,  191, 179, 162, 241, 81,  51,  145, 235, 249, 14,  239, 107, 49,  192, 214, 31,
    181, 199, 106, 157, 184, 84,  204, 176, 115, 121, 50,  45,  127, 4,   150, 254, 138, 236, 205, 93,
    222, 114, 67,  29,  24,  72,  243, 141, 128, 195, 78,  66,  215, 61,  156, 180};

// The permutation twice over, so that p[i + 1] never needs a wrap.
struct PermutationTable
{
    // The largest index formed is 255 + 255 + 1 = 511, the last entry: a table value and a cell
    // coordinate are each at most 255.
    PermutationTable()
    {
        for (int i = 0; i < 256; ++i)
            p[i] = p[i + 256] = kPermutation[i];
    }
    int p[512];
};

// The polynomial 6t^5 - 15t^4 + 10t^3 takes 0 to 0, 0.5 to 0.5 and 1 to 1. Its first and second
// derivatives are zero at both ends, so neighbouring cells join without a visible crease.
float Fade(float t)
{
    return t * t * t * (t * (t * 6.0f - 15.0f) + 10.0f);
}

// The weight comes first, unlike in many lerp functions: t = 0 gives a and t = 1 gives b.
float Lerp(float t, float a, float b)
{
    return a + t * (b - a);
}

// Dot product of the offset with one of twelve edge directions, picked by the low four bits of the
// hash. Hash 0 gives x + y, hash 9 gives z - y. Hashes 12 to 15 repeat four of the directions, so
// no modulo by 12 is needed.
float Gradient(int hash, float x, float y, float z)
{
    const int h = hash & 15;
    const float u = h < 8 ? x : y;
    const float v = h < 4 ? y : (h == 12 || h == 14 ? x : z);
    return ((h & 1) == 0 ? u : -u) + ((h & 2) == 0 ? v : -v);
}

// Marks a phase not yet taken over. The first Evaluate sees it in m_Phase.x and copies
// m_InitialPhase.
const float kUnsetPhase = FLT_MIN;
} // namespace

// Blends the gradients at the eight corners of the cell round the point. The result is 0 where all
// three coordinates are whole numbers, and the pattern repeats every 256 units along each axis.
float PerlinNoise3(float x, float y, float z)
{
    static const PermutationTable table;
    const int* p = table.p;

    const float fx = std::floor(x), fy = std::floor(y), fz = std::floor(z);
    // The floor is taken before the cast, which would round towards zero: x = -0.25 falls in cell
    // -1, masked to 255, and leaves the offset 0.75.
    const int X = static_cast<int>(fx) & 255;
    const int Y = static_cast<int>(fy) & 255;
    const int Z = static_cast<int>(fz) & 255;
    x -= fx;
    y -= fy;
    z -= fz;
    const float u = Fade(x), v = Fade(y), w = Fade(z);
    // The corner hashes are chained through the table: x picks an entry, y is added and looked up,
    // then z. A and B are the two x sides; a + 1 in an index steps to the next corner in y or z.
    const int A = p[X] + Y, AA = p[A] + Z, AB = p[A + 1] + Z;
    const int B = p[X + 1] + Y, BA = p[B] + Z, BB = p[B + 1] + Z;

    return Lerp(
        w,
        Lerp(v, Lerp(u, Gradient(p[AA], x, y, z), Gradient(p[BA], x - 1, y, z)),
             Lerp(u, Gradient(p[AB], x, y - 1, z), Gradient(p[BB], x - 1, y - 1, z))),
        Lerp(v, Lerp(u, Gradient(p[AA + 1], x, y, z - 1), Gradient(p[BA + 1], x - 1, y, z - 1)),
             Lerp(u, Gradient(p[AB + 1], x, y - 1, z - 1), Gradient(p[BB + 1], x - 1, y - 1, z - 1))));
}

float RandomRange(float min, float max)
{
    // 32767 is the RAND_MAX of the Windows C runtime, so both ends can occur: for 2 to 4, a draw
    // of 0 gives 2 and 32767 gives 4.
    return min + static_cast<float>(std::rand()) / 32767.0f * (max - min);
}

// Eases from 0 at x = 0 through 0.5 at x = 0.5 to 1 at x = 1. The input is not clamped: past 1 the
// curve falls again, back to 0 at x = 2.
float CosineRamp(float x)
{
    return 0.5f - 0.5f * std::cos(3.1415927f * x);
}

// The spatial scale starts at zero, so the sample position has no influence until a scale is set.
CNoiseCoord::CNoiseCoord()
    : m_TimeX(1.0f, 0.0, GetGlobalTimer()), m_TimeY(1.0f, 0.0, GetGlobalTimer()),
      m_TimeZ(1.0f, 0.0, GetGlobalTimer()), m_Phase(kUnsetPhase, kUnsetPhase, kUnsetPhase),
      m_SamplePosition(0, 0, 0), m_SpatialScale(0, 0, 0), m_InitialPhase(0, 0, 0), m_Strength(0, 0, 0),
      m_RangeLow(0, 0, 0), m_bSigned(true), m_bRangeMode(false), m_bEnabled{false, false, false},
      m_Amplitude(1.0f), m_bFading(false), m_FadeTimer(1.0f, 0.0, GetGlobalTimer()), m_FadeFrom(0.0f),
      m_FadeTo(0.0f)
{
}

void CNoiseCoord::SetFrequency(float f)
{
    SetFrequency(f, f, f);
}

void CNoiseCoord::SetFrequency(const D3DXVECTOR3& f)
{
    SetFrequency(f.x, f.y, f.z);
}

void CNoiseCoord::SetFrequency(float x, float y, float z)
{
    m_TimeX.SetSpeed(x);
    m_TimeY.SetSpeed(y);
    m_TimeZ.SetSpeed(z);
}

D3DXVECTOR3 CNoiseCoord::GetFrequency()
{
    return D3DXVECTOR3(static_cast<float>(m_TimeX.GetSpeed()), static_cast<float>(m_TimeY.GetSpeed()),
                       static_cast<float>(m_TimeZ.GetSpeed()));
}

void CNoiseCoord::SetStrength(float s)
{
    SetStrength(s, s, s);
}

void CNoiseCoord::SetStrength(const D3DXVECTOR3& s)
{
    SetStrength(s.x, s.y, s.z);
}

// Selects signed noise times strength. A strength of 0 does not clear the enabled flag here, but
// the multiplication still makes that component 0.
void CNoiseCoord::SetStrength(float x, float y, float z)
{
    m_bSigned = true;
    m_bRangeMode = false;
    m_Strength = D3DXVECTOR3(x, y, z);
    const float* s = m_Strength;
    for (int i = 0; i < 3; ++i)
    {
        if (std::fabs(s[i]) > 1e-6f)
            m_bEnabled[i] = true;
    }
}

// Selects noise between low and high, with the high end passed first. One end away from zero is
// enough to enable a component, so a range from 2 down to 0 works too.
void CNoiseCoord::SetStrengthRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low)
{
    m_bSigned = false;
    m_bRangeMode = true;
    m_Strength = high;
    m_RangeLow = low;
    const float* h = high;
    const float* l = low;
    for (int i = 0; i < 3; ++i)
    {
        if (std::fabs(h[i]) > 1e-6f || std::fabs(l[i]) > 1e-6f)
            m_bEnabled[i] = true;
    }
}

// Starts from the amplitude the last Evaluate left, so a fade begun during another continues
// without a jump.
void CNoiseCoord::FadeTo(float level, float duration)
{
    if (duration < FLT_EPSILON)
    {
        // An immediate level also ends a fade in progress, which would otherwise
        // override it at the next evaluation.
        m_Amplitude = level;
        m_bFading = false;
        return;
    }
    m_FadeFrom = m_Amplitude;
    m_FadeTo = level;
    m_bFading = true;
    m_FadeTimer.SetTime(0.0);
    // The fade timer runs from 0 to 1 over the duration: 4 gives a speed of 0.25. The early return
    // above keeps zero and negative durations out of the division.
    m_FadeTimer.SetSpeed(1.0f / duration);
}

D3DXVECTOR3 CNoiseCoord::Evaluate()
{
    if (m_Phase.x == kUnsetPhase)
        m_Phase = m_InitialPhase;

    const float tx = static_cast<float>(m_TimeX.GetTime());
    const float ty = static_cast<float>(m_TimeY.GetTime());
    const float tz = static_cast<float>(m_TimeZ.GetTime());
    const float a = m_SamplePosition.x * m_SpatialScale.x;
    const float b = m_SamplePosition.y * m_SpatialScale.y;
    const float c = m_SamplePosition.z * m_SpatialScale.z;

    float n[3] = {0.0f, 0.0f, 0.0f};
    if (m_bEnabled[0])
        n[0] = PerlinNoise3(b, c, tx + m_Phase.x);
    if (m_bEnabled[1])
        n[1] = PerlinNoise3(a, ty + m_Phase.y, c);
    if (m_bEnabled[2])
        n[2] = PerlinNoise3(tz + m_Phase.z, a, b);

    const float* high = m_Strength;
    const float* low = m_RangeLow;
    for (int i = 0; i < 3; ++i)
    {
        // A disabled component stays 0 in every mode.
        if (!m_bEnabled[i])
            continue;
        if (!m_bSigned)
            n[i] = (n[i] + 1.0f) * 0.5f;
        // With a range from 2 to 6, noise 0 first becomes 0.5 and then 2 + 4 x 0.5 = 4.
        n[i] = m_bRangeMode ? low[i] + (high[i] - low[i]) * n[i] : n[i] * high[i];
    }

    if (m_bFading)
    {
        const double s = m_FadeTimer.GetTime();
        if (s < 1.0)
        {
            m_Amplitude = static_cast<float>(static_cast<double>(m_FadeFrom) +
                                             (static_cast<double>(m_FadeTo) - m_FadeFrom) * s);
        }
        else
        {
            m_bFading = false;
            // Set to the target itself, as the last step before the end may have stopped short of
            // it.
            m_Amplitude = m_FadeTo;
        }
    }
    // The amplitude scales the finished value, range included: at 0.5 a range from 2 to 6 comes
    // out as 1 to 3.
    return D3DXVECTOR3(n[0], n[1], n[2]) * m_Amplitude;
}
