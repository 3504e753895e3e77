/*
 * Tests one glyph's numbers against its page and the fixed limits, giving null when they pass or
 * the text of the first fault found.
 */
#include "Engine/Text/GlyphCheck.h"

const char* CheckGlyph(const GlyphNumbers& g, std::int64_t pageWidth, std::int64_t pageHeight)
{
    using namespace GlyphLimits;
    if (g.width < 0 || g.height < 0)
        return "negative cell size";
    // A cell may end exactly on the page's edge: x 248 with width 8 fits a width of 256.
    if (g.x < 0 || g.y < 0 || g.x + g.width > pageWidth || g.y + g.height > pageHeight)
        return "cell outside the page";
    if (g.xOffset < -kMaxOffset || g.xOffset > kMaxOffset || g.yOffset < -kMaxOffset ||
        g.yOffset > kMaxOffset)
        return "offset out of range (-4096 to 4096)";
    if (g.advance < 0 || g.advance > kMaxAdvance)
        return "advance out of range (0 to 4096)";
    return nullptr;
}
