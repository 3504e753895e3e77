// The colour conversion of the overlay output: 32-bit frame rows (bytes B, G, R, X)
// packed as YUV 4:2:2, four bytes [U, Y0, V, Y1] for each pair of pixels.
#pragma once

#include <windows.h>

struct YuvColor
{
    BYTE y;
    BYTE u;
    BYTE v;
};

// The integer conversion of one pixel: each product is shifted on its own, so the
// results match what the overlay expects bit for bit.
YuvColor RgbToYuv(BYTE r, BYTE g, BYTE b);

// Converts `width` pixels of a B, G, R, X row into [U, Y0, V, Y1] words. The chroma of
// a pair is the mean of its two pixels; a last odd pixel has no partner and is dropped.
void PackRgbRow(const BYTE* source, unsigned width, BYTE* destination);

// The same packing for a row the overlay shader has already converted (red = Y,
// green = Cr, blue = Cb).
void PackConvertedRow(const BYTE* source, unsigned width, BYTE* destination);

// The conversion in floating point: Y = 0.257 R + 0.504 G + 0.098 B + 16 for each pixel,
// and the chroma of a pair from both pixels at half weight each, truncated to bytes.
void PackRgbRowFloat(const BYTE* source, unsigned width, BYTE* destination);
