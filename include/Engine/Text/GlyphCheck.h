// The ranges a glyph's numbers must keep, for both font formats. Text positions are
// sums of offsets, advances and kerning in floats and end as whole pixels: numbers
// near the 32-bit limits would place glyphs nowhere sensible or overflow the pixel
// position, and a cell outside the page would draw from texels that are no glyph.
#pragma once

#include <cstdint>

namespace GlyphLimits
{
// Far beyond any glyph of a page no larger than the loaders accept (16384 pixels),
// at any font size a screen can show.
constexpr std::int64_t kMaxOffset = 4096;
constexpr std::int64_t kMaxAdvance = 4096;
constexpr std::int64_t kMaxKerning = 4096;
// Logged one by one; the rest of a file's bad records are counted in one line.
constexpr int kRecordsLogged = 10;
} // namespace GlyphLimits

struct GlyphNumbers
{
    std::int64_t x, y, width, height; // the cell on the page, in pixels
    std::int64_t xOffset, yOffset, advance;
};

// Null when the glyph's numbers are usable on a page of this size, else what is wrong.
const char* CheckGlyph(const GlyphNumbers& glyph, std::int64_t pageWidth, std::int64_t pageHeight);
