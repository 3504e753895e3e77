/*
 * Turns rows of 4-byte B, G, R, X pixels into packed video rows of two bytes per pixel. Each pair
 * of pixels becomes four bytes: shared blue difference, first luma, shared red difference, second
 * luma. The conversion runs either in whole numbers or in floats, while a row converted beforehand
 * is only packed. An odd last pixel is dropped.
 */
#include "Engine/Wallpaper/YuvPacking.h"

namespace
{
// Arithmetic shifts of signed products; for 8-bit inputs nothing wraps.
inline int Scaled(int factor, int value)
{
    // Factors are in 128ths and each product is cut on its own, so small losses add up: white
    // gives 63 + 129 + 25 + 16 = 233 in LumaOf.
    return (factor * value) >> 7;
}

inline int LumaOf(int r, int g, int b)
{
    return Scaled(32, r) + Scaled(65, g) + Scaled(13, b) + 16;
}

inline int BlueDifferenceOf(int r, int g, int b)
{
    return Scaled(56, b) - Scaled(19, r) - Scaled(37, g) + 128;
}

inline int RedDifferenceOf(int r, int g, int b)
{
    return Scaled(56, r) - Scaled(47, g) - Scaled(9, b) + 128;
}
} // namespace

YuvColor RgbToYuv(BYTE r, BYTE g, BYTE b)
{
    return {static_cast<BYTE>(LumaOf(r, g, b)), static_cast<BYTE>(BlueDifferenceOf(r, g, b)),
            static_cast<BYTE>(RedDifferenceOf(r, g, b))};
}

void PackRgbRow(const BYTE* source, unsigned width, BYTE* destination)
{
    for (unsigned pair = 0; pair < width / 2; ++pair, source += 8, destination += 4)
    {
        const int b0 = source[0], g0 = source[1], r0 = source[2];
        const int b1 = source[4], g1 = source[5], r1 = source[6];
        // Each difference lies between 18 and 239, so the mask changes nothing.
        const int u = (BlueDifferenceOf(r0, g0, b0) & 255) + (BlueDifferenceOf(r1, g1, b1) & 255);
        const int v = (RedDifferenceOf(r0, g0, b0) & 255) + (RedDifferenceOf(r1, g1, b1) & 255);
        destination[0] = static_cast<BYTE>(u >> 1);
        destination[1] = static_cast<BYTE>(LumaOf(r0, g0, b0));
        destination[2] = static_cast<BYTE>(v >> 1);
        destination[3] = static_cast<BYTE>(LumaOf(r1, g1, b1));
    }
}

void PackConvertedRow(const BYTE* source, unsigned width, BYTE* destination)
{
    for (unsigned pair = 0; pair < width / 2; ++pair, source += 8, destination += 4)
    {
        // Blue difference sits in byte 0, red difference in byte 1 and luma in byte 2. Halves are
        // cut, so 40 and 61 give 50.
        destination[0] = static_cast<BYTE>((source[0] + source[4]) >> 1);
        destination[1] = source[2];
        destination[2] = static_cast<BYTE>((source[1] + source[5]) >> 1);
        destination[3] = source[6];
    }
}

void PackRgbRowFloat(const BYTE* source, unsigned width, BYTE* destination)
{
    for (unsigned pair = 0; pair < width / 2; ++pair, source += 8, destination += 4)
    {
        const float b0 = source[0], g0 = source[1], r0 = source[2];
        const float b1 = source[4], g1 = source[5], r1 = source[6];
        // The factors are already halved, so the sum over both pixels is their average.
        const float u =
            0.2195f * b0 - 0.074f * r0 - 0.1455f * g0 + 0.2195f * b1 - 0.074f * r1 - 0.1455f * g1 + 128.0f;
        const float v =
            0.2195f * r0 - 0.184f * g0 - 0.0355f * b0 + 0.2195f * r1 - 0.184f * g1 - 0.0355f * b1 + 128.0f;
        destination[0] = static_cast<BYTE>(static_cast<int>(u));
        destination[1] = static_cast<BYTE>(static_cast<int>(0.257f * r0 + 0.504f * g0 + 0.098f * b0 + 16.0f));
        destination[2] = static_cast<BYTE>(static_cast<int>(v));
        destination[3] = static_cast<BYTE>(static_cast<int>(0.257f * r1 + 0.504f * g1 + 0.098f * b1 + 16.0f));
    }
}
