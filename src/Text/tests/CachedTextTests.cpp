// The text cache: placement, kerning, measurement, clipping, batching, and what it
// puts on the screen of the real device.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Text/CachedText.h"
#include "Engine/Text/Font.h"
#include "Engine/Text/PackedFont.h"
#include "TestSupport.h"
#include "TextTestDevice.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <string>

namespace
{

const float kWhite[4] = {1, 1, 1, 1};

// Each test gets its own fixture object, so the font is loaded again and the cache starts empty,
// while the device comes from TextTestDevice. The font is declared before the cache that points to
// it, so the cache is destroyed first.
class Text : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TextTestDevice::Get();
        // A fatal failure in SetUp keeps the test body from running, so the tests use the device
        // and font without checking them again.
        ASSERT_TRUE(device);
        ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
        text.SetFont(&font);
    }

    // Clears colour and depth and opens a scene. The caller must close it with EndScene, which the
    // tests do before they read the picture back.
    void BeginFrame(D3DCOLOR colour = 0xFF000000)
    {
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, colour, 1.0f, 0);
        device->BeginScene();
    }

    IDirect3DDevice9* device = nullptr;
    PackedFont font;
    CachedText text;
};

// The left edge of quad q of the last build.
float QuadLeft(const CachedText& text, unsigned q)
{
    // A quad takes four consecutive vertices and its first lies on the left edge, so quad 2 starts
    // at vertex 8. The cache must have been built by Update or Render before this is called.
    return text.GetVertices()[4 * q].x;
}

// UTF-8 text as bytes of a Windows code page, as the fonts index their glyphs.
std::string InCodePage(const char* utf8, UINT codePage)
{
    wchar_t wide[512];
    // The length of -1 makes the terminating null part of the conversion, so n counts it and the
    // second call writes it too. The returned string ends at that null. A line must fit in 512
    // units, terminator included.
    const int n = MultiByteToWideChar(CP_UTF8, 0, utf8, -1, wide, 512);
    char bytes[512];
    WideCharToMultiByte(codePage, 0, wide, n, bytes, 512, nullptr, nullptr);
    return bytes;
}

} // namespace

TEST_F(Text, AddTextSnapsToPixelCentresAndCountsCharacters)
{
    struct Case
    {
        float x, y;
        float expectedX, expectedY;
    };
    // The expected position is the floor plus one half. The negative case tells floor from
    // truncation: -0.3 goes down to -1 and gives -0.5, where truncation would give 0.5.
    const Case cases[] = {
        {10.7f, 20.2f, 10.5f, 20.5f}, {-0.3f, 0.0f, -0.5f, 0.5f}, {5.0f, 5.99f, 5.5f, 5.5f}};
    for (const Case& c : cases)
    {
        const float position[2] = {c.x, c.y};
        text.AddText("ab", position, kWhite, 1.0f);
        EXPECT_FLOAT_EQ(text.GetEntries().back().x, c.expectedX);
        EXPECT_FLOAT_EQ(text.GetEntries().back().y, c.expectedY);
    }
    EXPECT_EQ(text.GetCharacterTotal(), 6u);
    // Undefined characters count but make no quad.
    text.Clear();
    const float origin[2] = {0, 0};
    // The line break and the two control characters have no glyph to draw, so the total is 3 but
    // the build holds no quads. The two counts must therefore not be used in place of each other.
    text.AddText("\n\x01\x02", origin, kWhite, 1.0f);
    text.Update();
    EXPECT_EQ(text.GetCharacterTotal(), 3u);
    EXPECT_EQ(text.GetQuadCount(), 0u);
}

TEST_F(Text, KerningMovesTheSecondGlyphAndCountsInTheWidth)
{
    const PackedGlyph& a = font.GetGlyph('A');
    const PackedGlyph& v = font.GetGlyph('V');
    // The lookup throws if the font has no such pair, and the check below demands a negative
    // value, because the later assertions are about a shift to the left.
    const int kern = a.kerning.at('V');
    ASSERT_LT(kern, 0);
    struct Case
    {
        const char* text;
        float scale;
        float width;
    };
    // A width is the sum of the advances plus the kerning of each adjacent pair, all times the
    // scale. The pair VA may be absent from the font, so its kerning is looked up only when
    // present. The line break adds no width itself, but it separates A from V and so removes their
    // kerning.
    const Case cases[] = {
        {"AV", 2.0f, 2.0f * (a.advance + kern + v.advance)},
        {"AV", 1.0f, a.advance + kern + v.advance},
        {"VA", 1.0f, v.advance + a.advance + (v.kerning.count('A') ? v.kerning.at('A') : 0)},
        {"A\nV", 1.0f, a.advance + v.advance}, // the kerning partner must be the next byte
        {"", 1.0f, 0.0f}};
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(text.MeasureText(c.scale, c.text), c.width) << c.text;

    const float origin[2] = {100, 100};
    // The three texts share one origin and their quads follow in the order they were added: 0 and
    // 1 are the pair, 2 is the single A and 3 the single V.
    text.AddText("AV", origin, kWhite, 2.0f);
    text.AddText("A", origin, kWhite, 2.0f);
    text.AddText("V", origin, kWhite, 2.0f);
    text.Update();
    ASSERT_EQ(text.GetQuadCount(), 4u);
    // The kerned V stands 2 x kern pixels left of where it would stand unkerned.
    EXPECT_FLOAT_EQ(QuadLeft(text, 1), QuadLeft(text, 2) + 2.0f * (a.advance + kern));
    // The origin 100 snaps to 100.5. Taking away the scaled advance of A and offset of V leaves
    // just the scaled kerning, so a kerning of -1 would leave -2.
    EXPECT_FLOAT_EQ(QuadLeft(text, 1) - (100.5f + 2.0f * (a.advance + v.xOffset)), 2.0f * kern);
    // AddText returns the scaled, kerned width cut to a whole number, whereas MeasureText keeps
    // the fraction.
    EXPECT_EQ(text.AddText("AV", origin, kWhite, 2.0f),
              static_cast<int>(2.0f * (a.advance + kern + v.advance)));
}

TEST_F(Text, AlignedTextIsPlacedByFractionsOfItsSize)
{
    const float position[2] = {300, 200};
    const float width = text.MeasureText(1.0f, "Centre");
    struct Case
    {
        float ax, ay;
    };
    // The fraction of the size is subtracted before the position is snapped. With an alignment of
    // 1 the y is 200 - 23 = 177, snapped to 177.5; with 0.5 it is 188.5, which floors to 188 and
    // snaps to 188.5 again.
    for (const Case& c : {Case{0, 0}, Case{0.5f, 0.5f}, Case{1, 1}})
    {
        const float alignment[2] = {c.ax, c.ay};
        text.AddTextAligned("Centre", position, alignment, kWhite, 1.0f);
        EXPECT_FLOAT_EQ(text.GetEntries().back().x, std::floor(300.0f - width * c.ax) + 0.5f);
        EXPECT_FLOAT_EQ(text.GetEntries().back().y, std::floor(200.0f - 23.0f * c.ay) + 0.5f);
    }
}

TEST_F(Text, TextAddedAfterABuildWaitsForClear)
{
    const float origin[2] = {10, 10};
    text.AddText("one", origin, kWhite, 1.0f);
    BeginFrame();
    // The first Render builds the quads from the entries and later ones reuse that build. The
    // second text is therefore stored but not drawn until Update rebuilds from both entries,
    // giving 3 + 3 quads.
    text.Render();
    EXPECT_EQ(text.GetQuadCount(), 3u);
    text.AddText("two", origin, kWhite, 1.0f);
    text.Render();
    EXPECT_EQ(text.GetQuadCount(), 3u);
    text.Update();
    EXPECT_EQ(text.GetQuadCount(), 6u);
    device->EndScene();
}

TEST_F(Text, ClipRectanglesKeepWholeCharactersOrThoseTheOuterOneHolds)
{
    const float origin[2] = {0, 10};
    std::string line(20, 'W'); // crosses x = 100 somewhere
    // With only this rectangle set, a character is kept when it lies wholly inside, so the right
    // edge of every quad, its second vertex, stays at or below 100.
    text.SetClipRect(0, 0, 100, 50);
    text.AddText(line, origin, kWhite, 1.0f);
    text.Update();
    const unsigned inside = text.GetQuadCount();
    EXPECT_GT(inside, 0u);
    for (unsigned q = 0; q < inside; ++q)
        EXPECT_LE(text.GetVertices()[4 * q + 1].x, 100.0f);
    // The outer rectangle ends at 120 and has room for the whole character that crosses 100, so
    // that one is no longer dropped. Clipping happens during the build, hence the Update after
    // each change.
    text.SetOuterClipRect(0, 0, 120, 60);
    text.Update();
    EXPECT_EQ(text.GetQuadCount(), inside + 1) << "the one crossing x = 100 is held by the outer rectangle";
    // kNoClip as the left edge turns clipping off whatever the other three values are. All 20
    // characters come back although the outer rectangle is still set.
    text.SetClipRect(CachedText::kNoClip, 0, 0, 0);
    text.Update();
    EXPECT_EQ(text.GetQuadCount(), 20u);
}

// The codes are sums of bits: 8 for left, 4 for right, 2 for above and 1 for below. A point left
// and above gives 8 + 2 = 10, one right and below 4 + 1 = 5. Comparisons are strict, so a point on
// an edge gives 0. No font or device is needed here.
TEST(CachedTextClip, OutcodesOfPointsAgainstTheClipAndTheOuterRectangle)
{
    CachedText text;
    text.SetClipRect(50, 20, 150, 80);
    text.SetOuterClipRect(40, 10, 160, 90);
    struct Case
    {
        float x, y;
        int clip, outer;
        const char* where;
    };
    const Case cases[] = {
        {100, 50, 0, 0, "inside both"},
        {50, 20, 0, 0, "on the clip rectangle's top left corner: edges are inside"},
        {150, 80, 0, 0, "on its bottom right corner"},
        {45, 50, 8, 0, "left of the clip rectangle, inside the outer one"},
        {155, 50, 4, 0, "right of it"},
        {100, 15, 2, 0, "above it"},
        {100, 85, 1, 0, "below it"},
        {45, 15, 10, 0, "left and above"},
        {155, 85, 5, 0, "right and below"},
        {30, 5, 10, 10, "left of and above both"},
        {170, 95, 5, 5, "right of and below both"},
        {49.5f, 80.5f, 9, 0, "half a pixel out, left and below"},
    };
    for (const Case& c : cases)
    {
        const float point[2] = {c.x, c.y};
        EXPECT_EQ(text.GetClipCode(point), c.clip) << c.where;
        EXPECT_EQ(text.GetOuterClipCode(point), c.outer) << c.where;
    }
    // An outer rectangle never set lies at the smallest integer: every point is outside it.
    CachedText unset;
    unset.SetClipRect(50, 20, 150, 80);
    const float inside[2] = {100, 50};
    EXPECT_EQ(unset.GetClipCode(inside), 0);
    // Any ordinary point lies right of and below such a rectangle, hence 4 + 1 = 5.
    EXPECT_EQ(unset.GetOuterClipCode(inside), 5);
}

TEST_F(Text, EmptyTextDrawsNothingAndChangesNoState)
{
    CResourceManager* states = CResourceManager::Instance();
    const DWORD blend = states->GetRenderState(D3DRS_ALPHABLENDENABLE);
    const StateCacheStatistics before = states->GetStateStatistics();
    text.Render();
    // The count of requested states is compared, not just their values, so even a redundant
    // request from an empty cache would fail. No scene is open at this point, which is fine
    // because nothing is drawn.
    EXPECT_EQ(states->GetStateStatistics().requested, before.requested);
    EXPECT_EQ(states->GetRenderState(D3DRS_ALPHABLENDENABLE), blend);
    EXPECT_EQ(text.GetDrawCallCount(), 0u);
    // A draw leaves the cache as it found it.
    const float origin[2] = {10, 10};
    text.AddText("x", origin, kWhite, 1.0f);
    BeginFrame();
    text.Render();
    device->EndScene();
    EXPECT_EQ(states->GetRenderState(D3DRS_ALPHABLENDENABLE), blend);
    // A level of 0 means that each save of the states made while drawing was matched by a restore.
    EXPECT_EQ(states->GetSaveLevel(), 0u);
}

TEST_F(Text, LongTextsAreDrawnInBatchesWithinTheIndexLimit)
{
    // 40 rows of 1000 characters make 40000 quads. At four vertices each, 16384 quads use 65536
    // vertices, which is all that a 16-bit index can reach, so the build has to be split.
    std::string line(1000, 'i');
    for (int row = 0; row < 40; ++row)
    {
        const float position[2] = {0, static_cast<float>(row * 12)};
        text.AddText(line, position, kWhite, 0.5f);
    }
    BeginFrame();
    text.Render();
    device->EndScene();
    EXPECT_EQ(text.GetQuadCount(), 40000u);
    EXPECT_EQ(text.GetDrawCallCount(), 3u); // 16384 + 16384 + 7232
    EXPECT_GE(text.GetCapacity(), 40000u);
    const TextTestDevice::Pixels pixels = TextTestDevice::ReadBack("text-batches.png");
    // The third batch begins at quad 32768, in row 32 at y = 384. Everything from y = 440 down
    // belongs to it, so ink there shows that it was drawn with the right vertices.
    EXPECT_GT(pixels.CountLit(0, 440, 640, 480), 1000u) << "the last batch's rows are drawn";

    // Past the cache's bound the text is refused with a log line, not laid out.
    CachedText huge;
    huge.SetFont(&font);
    const std::string block(CachedText::kMaxCharacters / 2, 'x');
    const float origin[2] = {0, 0};
    CLogCapture log;
    // The two halves fill the cache exactly to its bound, which is still accepted. The third text
    // is refused as a whole, so the total does not move.
    huge.AddText(block, origin, kWhite, 1.0f);
    huge.AddText(block, origin, kWhite, 1.0f);
    huge.AddText("over", origin, kWhite, 1.0f);
    EXPECT_EQ(huge.GetCharacterTotal(), CachedText::kMaxCharacters);
    EXPECT_NE(log.Text().find("CachedText: more than"), std::string::npos);
}

TEST_F(Text, ScreenshotsOfKernedClippedAlignedTextAndARectangle)
{
    // Each element has a colour of its own, so the pixel counts below can tell them apart.
    const float yellow[4] = {1, 1, 0, 1};
    const float cyan[4] = {0, 1, 1, 1};
    BeginFrame(0xFF102030);
    // A rectangle under everything.
    Font::DrawRect(nullptr, 20, 300, 220, 360, 0.8f, 0.2f, 0.2f, 1.0f);
    // A kerned line at twice the size.
    const float kernedAt[2] = {20, 20};
    // This only stores the text. It reaches the screen in Render, after the rectangle has been
    // drawn, and so lies on top.
    text.AddText("AVATAR WAVE To Ty", kernedAt, yellow, 2.0f);
    // A line cut by a clip rectangle (x 20 to 200).
    CachedText clipped;
    // A clip rectangle applies to the whole cache, so the clipped line needs a second one to leave
    // the other texts uncut.
    clipped.SetFont(&font);
    clipped.SetClipRect(20, 100, 200, 140);
    const float clippedAt[2] = {20, 110};
    clipped.AddText("This line is clipped at two hundred pixels", clippedAt, cyan, 1.0f);
    // Aligned texts around the point (480, 240): top-left, centre and bottom-right.
    const float anchor[2] = {480, 240};
    const float alignments[3][2] = {{0, 0}, {0.5f, 0.5f}, {1, 1}};
    for (const auto& alignment : alignments)
        text.AddTextAligned("Anchor", anchor, alignment, kWhite, 1.0f);
    text.Render();
    clipped.Render();
    device->EndScene();
    const TextTestDevice::Pixels p = TextTestDevice::ReadBack("text-kerned-clipped-aligned.png");
    ASSERT_EQ(p.width, TextTestDevice::kWidth);
    EXPECT_GT(p.CountNear(20, 20, 420, 66, 0xFFFF00, 60), 800u) << "the kerned line";
    EXPECT_GT(p.CountNear(20, 110, 200, 134, 0x00FFFF, 60), 150u) << "the clipped line inside";
    EXPECT_EQ(p.CountNear(200, 105, 640, 140, 0x00FFFF, 60), 0u) << "nothing past the clip edge";
    EXPECT_GT(p.CountLit(480, 240, 560, 263, 150), 40u) << "top-left anchored text";
    EXPECT_GT(p.CountLit(400, 217, 480, 240, 150), 40u) << "bottom-right anchored text";
    // The right and bottom edges are exclusive, giving 220 - 20 = 200 by 360 - 300 = 60 pixels.
    // The colour follows from 0.8 x 255 = 204 = 0xCC and 0.2 x 255 = 51 = 0x33.
    EXPECT_EQ(p.CountNear(20, 300, 220, 360, 0xCC3333, 2), 200u * 60u) << "the rectangle, exactly";
    EXPECT_EQ(p.CountNear(0, 380, 640, 480, 0x102030, 0), 640u * 100u) << "untouched background";
}

TEST_F(Text, GermanFrenchAndRussianLinesDrawEveryLetter)
{
    PackedFont russian;
    ASSERT_TRUE(russian.LoadFromResource("RUSFONT.FNT"));
    CachedText russianText;
    // A cache has one font for all its entries, so the Russian lines need their own, and their
    // text must be in code page 1251 to match that font's glyph order.
    russianText.SetFont(&russian);
    struct Case
    {
        const char* utf8;
        UINT codePage;
        CachedText* cache;
    };
    const Case cases[] = {{"Größe: Übermäßig schöne Äpfel", 1252, &text},
                          {"Ça déçoit: «à l'œuvre», Noël, où êtes-vous?", 1252, &text},
                          {"Съешь же ещё этих мягких французских булок", 1251, &russianText},
                          {"ЁЛКА, ЮЖНЫЙ ЦИРК, ЩИТ — Эхо!", 1251, &russianText}};
    BeginFrame();
    float y = 40;
    for (const Case& c : cases)
    {
        const std::string line = InCodePage(c.utf8, c.codePage);
        // Every letter of the line has a glyph: none is skipped (the fonts draw no
        // placeholder box for a missing one, they draw nothing).
        for (unsigned char ch : line)
            EXPECT_TRUE(c.cache->GetFont()->GetGlyph(static_cast<char>(ch)).defined)
                << c.utf8 << ": byte " << int(ch);
        const float position[2] = {20, y};
        c.cache->AddText(line, position, kWhite, 1.0f);
        y += 40;
    }
    text.Render();
    russianText.Render();
    device->EndScene();
    // Undefined characters count without making a quad, so equal sums show that every byte of the
    // four lines, spaces included, was given one.
    EXPECT_EQ(text.GetQuadCount() + russianText.GetQuadCount(), text.GetCharacterTotal() +
                                                                    russianText.GetCharacterTotal() -
                                                                    /* spaces have cells too */ 0u);
    const TextTestDevice::Pixels p = TextTestDevice::ReadBack("text-languages.png");
    // Rows stand 40 pixels apart and each is checked over a height of 23, so the bands do not
    // overlap and a missing line cannot be hidden by its neighbour.
    for (int row = 0; row < 4; ++row)
        EXPECT_GT(p.CountLit(20, 40 + 40 * row, 620, 63 + 40 * row), 600u) << "line " << row;
}
