// The packed and BMFont readers: the shipped fonts, the format's fields, and broken
// files, which are refused with a log line and never read beyond their end.
#include "Engine/Text/Font.h"
#include "Engine/Text/PackedFont.h"
#include "TestDevice.h"
#include "TestImages.h"
#include "TestSupport.h"
#include "TextTestDevice.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <array>
#include <climits>
#include <cstdio>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace
{

// Feeds shipped and hand-built font data to the packed and BMFont readers, then checks the glyph
// tables, textures, log lines and drawn pixels that result. The fixture loads the shipped font's
// bytes afresh for each test. Tests cut or patch those bytes, or take the real picture out with
// ImageOf and put it behind records of their own with MakeFont. A log capture is set up before the
// load it listens to, because a refusal is judged by its log line as well as by the return value.
// Texture and drawing checks need the shared test device, so the fixture insists on it first.
std::string ResourceBytes(const char* name)
{
    HRSRC resource = FindResourceA(nullptr, name, MAKEINTRESOURCEA(10));
    // Each step passes a null on instead of using it, so a missing resource ends as an empty
    // string, which the fixture's size check then reports.
    HGLOBAL handle = resource ? LoadResource(nullptr, resource) : nullptr;
    const char* data = handle ? static_cast<const char*>(LockResource(handle)) : nullptr;
    // The bytes are copied out because resource memory belongs to the module and is read-only,
    // while the tests patch what they get.
    return data ? std::string(data, SizeofResource(nullptr, resource)) : std::string();
}

// Appends the value low byte first, the order the packed format stores. -2 becomes FE FF FF FF.
void Put32(std::string& out, std::int32_t value)
{
    // The cast to unsigned comes before the shift so that a negative value shifts as a plain bit
    // pattern.
    for (int i = 0; i < 4; ++i)
        out += static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// Overwrites four bytes in place, so the length and every other field stay as they were. The
// caller must keep offset + 3 inside the string; nothing here checks it.
void Set32(std::string& bytes, std::size_t offset, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[offset + i] = static_cast<char>(static_cast<std::uint32_t>(value) >> (8 * i));
}

// The embedded image of a packed font file (the part after the kerning records).
std::string ImageOf(const std::string& font)
{
    // The two counts sit at offsets 24 and 28 of the 32-byte header, so the font must hold at
    // least 32 bytes before this is called.
    std::int32_t glyphs, kerning;
    std::memcpy(&glyphs, font.data() + 24, 4);
    std::memcpy(&kerning, font.data() + 28, 4);
    // A glyph record takes 32 bytes and a kerning record 8. With 2 glyphs and 1 kerning pair the
    // image starts at 32 + 64 + 8 = 104. Counts that point past the end make substr throw, so only
    // pass a whole font.
    return font.substr(32 + 32 * static_cast<std::size_t>(glyphs) + 8 * static_cast<std::size_t>(kerning));
}

// One glyph record as a test writes it down. MakeFont stores the values in exactly this order, so
// a brace list in a test reads like the record in the file.
struct GlyphSpec
{
    // Sixteen bits wide even for fonts that read one byte, because the record stores two bytes in
    // either case.
    std::uint16_t character;
    std::int32_t values[7]; // x offset, y offset, x, y, width, height, advance
};

// A small font with the given width digit, glyphs, kerning and the real image.
std::string MakeFont(char widthDigit, const std::vector<GlyphSpec>& glyphs,
                     const std::vector<std::array<std::int32_t, 3>>& kerning, const std::string& image)
{
    // The width digit is the fifth byte, and three filler bytes bring the line height to offset 8.
    std::string out = "fnt0";
    out += widthDigit;
    out += "\xCC\xCC\xCC";
    // Six fields at offsets 8 to 28: line height, texture width and height, image length, glyph
    // count, kerning count. The lengths and counts come from the arguments, so a font built here
    // is consistent, and a test that wants a false one patches it afterwards.
    for (std::int32_t v :
         {20, 512, 512, static_cast<std::int32_t>(image.size()), static_cast<std::int32_t>(glyphs.size()),
          static_cast<std::int32_t>(kerning.size())})
        Put32(out, v);
    // Each record is 2 bytes of character, 2 of padding and 7 x 4 of numbers, 32 in all. ImageOf
    // and the reader both count on that size.
    for (const GlyphSpec& g : glyphs)
    {
        out += static_cast<char>(g.character & 0xFF);
        out += static_cast<char>(g.character >> 8);
        // Built by count, since a "\0\0" literal would be taken as an empty string.
        out += std::string(2, '\0');
        for (std::int32_t v : g.values)
            Put32(out, v);
    }
    // Both characters are written as 16-bit units, low byte first, so a pair can name a code unit
    // beyond a byte, such as 0x410.
    for (const auto& k : kerning)
    {
        out += static_cast<char>(k[0] & 0xFF);
        out += static_cast<char>(k[0] >> 8);
        out += static_cast<char>(k[1] & 0xFF);
        out += static_cast<char>(k[1] >> 8);
        Put32(out, k[2]);
    }
    return out + image;
}

// Holds the shipped font's bytes for tests that parse, cut or patch them. Tests work on copies.
class FontFiles : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal check here keeps the test body from running, so the tests can use the device
        // without a null check.
        ASSERT_TRUE(TextTestDevice::Get());
        newFont = ResourceBytes("NEWFONT.FNT");
        // More than a bare header, which lets ImageOf read the two counts at offsets 24 and 28.
        ASSERT_GT(newFont.size(), 32u);
    }
    std::string newFont;
};

} // namespace

// Loads both shipped fonts by resource name and checks the tables against what the game's
// languages need. A font rebuilt with fewer glyphs, another line height or another page size fails
// here.
TEST_F(FontFiles, ShippedFontsParseWithTheirTablesAndTexture)
{
    struct Case
    {
        const char* resource;
        const char* lowerName;
        // Unsigned, because these codes lie above 0x7F and would print as negative numbers in a
        // failure message if held as signed char.
        unsigned char mustHave[6];
    };
    // The letters each language needs: German and French accents, Cyrillic (Windows-1251).
    const Case cases[] = {{"NEWFONT.FNT", "newfont.fnt", {0xE4, 0xF6, 0xFC, 0xDF, 0xE9, 0xE7}},
                          {"RUSFONT.FNT", "rusfont.fnt", {0xC0, 0xDF, 0xE0, 0xFF, 0xA8, 0xB8}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.resource);
        PackedFont font;
        CLogCapture log;
        ASSERT_TRUE(font.LoadFromResource(c.lowerName)); // names compare without case
        // An out-of-range record is skipped and the load still succeeds, so the return value alone
        // would not show it; the log does.
        EXPECT_EQ(log.Text().find("skipped"), std::string::npos) << "every record in range: " << log.Text();
        EXPECT_EQ(font.GetLineHeight(), 23);
        EXPECT_GT(font.GetDefinedGlyphCount(), 150);
        EXPECT_GT(font.GetKerningRecords().size(), 100u);
        ASSERT_TRUE(font.GetTexture());
        D3DSURFACE_DESC desc;
        font.GetTexture()->GetLevelDesc(0, &desc);
        EXPECT_EQ(desc.Width, 512u);
        EXPECT_EQ(desc.Height, 512u);
        // One level means no mipmaps were made for the page.
        EXPECT_EQ(font.GetTexture()->GetLevelCount(), 1u);
        for (unsigned char ch : c.mustHave)
            EXPECT_TRUE(font.GetGlyph(static_cast<char>(ch)).defined) << "character " << int(ch);
        // The printable ASCII range, from the space (32) to the tilde (126).
        for (int ch = 32; ch < 127; ++ch)
            EXPECT_TRUE(font.GetGlyph(static_cast<char>(ch)).defined) << "character " << ch;
        EXPECT_FALSE(font.GetGlyph('\n').defined);
    }
}

// Parses one glyph under different width digits and follows its numbers into texture coordinates
// and pixel sizes.
TEST_F(FontFiles, GlyphRecordsBecomeCornersSizesAndOffsets)
{
    const std::string image = ImageOf(newFont);
    struct Case
    {
        char widthDigit;
        std::uint16_t character; // as stored
        unsigned char expected;  // the glyph it lands in
    };
    // "1": the first two bytes are a 16-bit character (through the code page); any
    // other digit reads one byte. Character 0 is a glyph like any other.
    const Case cases[] = {
        {'1', 0x41, 'A'}, {'0', 0x41, 'A'}, {'2', 0x41, 'A'}, {'x', 0x41, 'A'}, {'0', 0, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string("width digit ") + c.widthDigit);
        const std::string data =
            MakeFont(c.widthDigit, {{c.character, {-1, 2, 128, 64, 32, 16, 30}}}, {}, image);
        PackedFont font;
        // The records name a 512 x 512 page, so every coordinate below is a pixel position divided
        // by 512.
        ASSERT_TRUE(font.Parse(data.data(), data.size()));
        const PackedGlyph& g = font.GetGlyph(static_cast<char>(c.expected));
        ASSERT_TRUE(g.defined);
        // Corner 0 is the top left: 128 / 512 = 0.25 across and 64 / 512 = 0.125 down.
        EXPECT_FLOAT_EQ(g.corners[0][0], 0.25f);
        EXPECT_FLOAT_EQ(g.corners[0][1], 0.125f);
        // Corner 2 is the bottom right: (128 + 32) / 512 = 0.3125 and (64 + 16) / 512 = 0.15625.
        EXPECT_FLOAT_EQ(g.corners[2][0], 0.3125f);
        EXPECT_FLOAT_EQ(g.corners[2][1], 0.15625f);
        // Corner 1 shares the right edge with corner 2, and corner 3 shares its bottom edge.
        // Swapping the two would twist the quad.
        EXPECT_FLOAT_EQ(g.corners[1][0], 0.3125f);
        EXPECT_FLOAT_EQ(g.corners[3][1], 0.15625f);
        // The width stays in pixels while dv is the height as a fraction of the page.
        EXPECT_FLOAT_EQ(g.width, 32.0f);
        EXPECT_FLOAT_EQ(g.dv, 16.0f / 512.0f);
        EXPECT_FLOAT_EQ(g.xOffset, -1.0f);
        EXPECT_FLOAT_EQ(g.yOffset, 2.0f);
        EXPECT_FLOAT_EQ(g.advance, 30.0f);
        EXPECT_EQ(font.GetDefinedGlyphCount(), 1);
    }
}

// Checks how the flat list of kerning records is spread over maps, one per first character and
// keyed by the second character's byte.
TEST_F(FontFiles, KerningPairsLandInTheFirstGlyphsMap)
{
    const std::string image = ImageOf(newFont);
    // The pair A-V appears twice with different amounts, and the last pair names 0x410, which does
    // not fit in a byte.
    const std::string data =
        MakeFont('0', {{'A', {0, 0, 0, 0, 10, 20, 12}}, {'V', {0, 0, 10, 0, 10, 20, 11}}},
                 {{'A', 'V', -2}, {'V', 'A', 3}, {'A', 'V', -3}, {33, 148, -2}, {'A', 0x410, 5}}, image);
    PackedFont font;
    ASSERT_TRUE(font.Parse(data.data(), data.size()));
    // The record list keeps all five, including the repeated pair and the one that reaches no map.
    EXPECT_EQ(font.GetKerningRecords().size(), 5u);
    const PackedGlyph& a = font.GetGlyph('A');
    // A later record of the same pair wins.
    EXPECT_EQ(a.kerning.at('V'), -3);
    EXPECT_EQ(font.GetGlyph('V').kerning.at('A'), 3);
    // An 8-bit font's kerning names bytes; a code unit beyond a byte names none.
    EXPECT_EQ(font.GetGlyph('!').kerning.at(148), -2);
    // Only V is in the map. Had 0x410 been cut down to its low byte, a second entry would appear
    // under 0x10.
    EXPECT_EQ(a.kerning.size(), 1u);

    // The shipped font carries the source font's pairs for the classic ones.
    PackedFont shipped;
    ASSERT_TRUE(shipped.Parse(newFont.data(), newFont.size()));
    // Only the sign is checked, so the shipped amounts may change as long as the letters still
    // move closer.
    EXPECT_LT(shipped.GetGlyph('A').kerning.at('V'), 0);
    EXPECT_LT(shipped.GetGlyph('T').kerning.at('o'), 0);
}

// Damages the shipped font in three ways: cutting it short, putting false numbers in the header,
// and spoiling the magic or the picture. After a cut or a false number the glyph table must also
// be empty, so a refused font leaves no half-read glyphs behind.
TEST_F(FontFiles, BrokenPackedFontsAreRefusedWithALogLine)
{
    // Cut short everywhere in the header and the records, and at steps through the image.
    std::vector<std::size_t> cuts;
    // Every length up to 64 bytes is tried, which covers the whole header, then every 37th. As 37
    // is not a multiple of the record sizes 32 and 8, the cuts fall at changing places inside the
    // records.
    for (std::size_t n = 0; n < 32 + 32 * 220 + 8 * 600 && n < newFont.size(); n += (n < 64 ? 1 : 37))
        cuts.push_back(n);
    // The first cut here leaves the records whole and the image empty; the large step keeps the
    // number of parses low.
    for (std::size_t n = newFont.size() - ImageOf(newFont).size(); n < newFont.size(); n += 65521)
        cuts.push_back(n);
    // One byte short, the smallest cut there is.
    cuts.push_back(newFont.size() - 1);
    for (std::size_t cut : cuts)
    {
        // A copy of exactly `cut` bytes, so that a read past its end is a read past memory.
        std::vector<char> data(newFont.begin(), newFont.begin() + static_cast<std::ptrdiff_t>(cut));
        CLogCapture log;
        PackedFont font;
        EXPECT_FALSE(font.Parse(data.data(), data.size())) << "cut at " << cut;
        EXPECT_NE(log.Text().find("PackedFont: FAILED"), std::string::npos) << "cut at " << cut;
        EXPECT_EQ(font.GetDefinedGlyphCount(), 0) << "cut at " << cut;
    }

    struct Case
    {
        const char* what;
        std::size_t offset;
        std::int32_t value;
    };
    // Each row replaces one header field. The large counts also try the size arithmetic:
    // 0x10000000 kerning records of 8 bytes make 0x80000000, which no longer fits a signed 32-bit
    // number.
    const Case cases[] = {{"glyph count past the end", 24, 0x7FFFFFFF},
                          {"glyph count negative", 24, -1},
                          {"kerning count past the end", 28, 0x10000000},
                          {"kerning count negative", 28, -5},
                          {"image length past the end", 20, 0x7FFFFFF0},
                          {"image length negative", 20, -100},
                          {"image length one too long", 20, 0},
                          {"zero texture width", 12, 0},
                          {"negative line height", 8, -3}};
    for (const Case& c : cases)
    {
        std::string data = newFont;
        std::int32_t value = c.value;
        // The real image length is known only at run time, so a 0 at offset 20 in the table stands
        // for that length plus one.
        if (c.offset == 20 && value == 0)
            value = static_cast<std::int32_t>(ImageOf(newFont).size()) + 1;
        Set32(data, c.offset, value);
        CLogCapture log;
        PackedFont font;
        EXPECT_FALSE(font.Parse(data.data(), data.size())) << c.what;
        EXPECT_NE(log.Text().find("PackedFont: FAILED"), std::string::npos) << c.what;
        EXPECT_EQ(font.GetDefinedGlyphCount(), 0) << c.what;
    }

    // Changes the fourth byte of "fnt0" and leaves the rest intact, so the magic is the only
    // reason to refuse.
    std::string wrongMagic = newFont;
    wrongMagic[3] = '1';
    PackedFont font;
    EXPECT_FALSE(font.Parse(wrongMagic.data(), wrongMagic.size()));
    // A null pointer with a length that claims data must be refused before anything is read.
    EXPECT_FALSE(font.Parse(nullptr, 100));
    // An image that is no picture: the tables are read, the load still fails.
    std::string badImage = newFont;
    const std::size_t imageStart = newFont.size() - ImageOf(newFont).size();
    // Only the first 64 bytes of the picture are overwritten. Header, counts and lengths still
    // agree, so the parse gets as far as decoding the image.
    std::memset(&badImage[imageStart], 0x5A, 64);
    PackedFont noTexture;
    EXPECT_FALSE(noTexture.Parse(badImage.data(), badImage.size()));
    EXPECT_FALSE(noTexture.GetTexture());
}

// The glyph image is any picture the device can read; a few bytes of header once claimed
// a picture whose decoding took gigabytes and minutes (JPEG, run-length BMP) or crashed
// (DDS). The size each claims is checked first.
TEST_F(FontFiles, GlyphImagesClaimingAHugeSizeAreRefused)
{
    // The glyph is the same in each case and valid for the 512 x 512 page the header names, so the
    // outcome depends on the image alone.
    const GlyphSpec glyph = {'A', {0, 0, 0, 0, 8, 8, 9}};
    struct Case
    {
        const char* what;
        std::string image;
        const char* refusal; // empty: loaded
    };
    // The small pictures load, which shows that the big ones are refused for their claimed size
    // and not for their format.
    const Case cases[] = {
        {"JPEG 8 a side", TinyJpeg(8, 8), ""},
        {"Targa 8 a side", TinyTga(8, 8), ""},
        {"DDS 8 a side", TinyDds(8, 8), ""},
        {"JPEG 16384 a side", TinyJpeg(16384, 16384), "claims a JPEG picture of 16384 x 16384 pixels"},
        {"JPEG 65500 a side", TinyJpeg(65500, 65500), "claims a JPEG picture of 65500 x 65500 pixels"},
        {"DDS 65536 a side", TinyDds(65536, 65536), "claims a DDS picture of 65536 x 65536 pixels"},
        {"run-length BMP 60000 a side", RunLengthBmp(60000, 60000), "claims a BMP picture of 60000 x 60000"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // An empty refusal text marks a case that must load.
        const bool loaded = *c.refusal == '\0';
        const std::string data = MakeFont('0', {glyph}, {}, c.image);
        CLogCapture log;
        PackedFont font;
        EXPECT_EQ(font.Parse(data.data(), data.size()), loaded);
        // A refused image must leave no texture, and a loaded one must leave one.
        EXPECT_EQ(font.GetTexture() != nullptr, loaded);
        if (!loaded)
        {
            EXPECT_NE(log.Text().find(std::string("PackedFont: \"glyph image\" ") + c.refusal), std::string::npos)
                << log.Text();
            EXPECT_NE(log.Text().find("larger than 8192 on a side; it is not loaded"), std::string::npos);
        }
    }
}

// Covers where a file name leads: an absolute path is used as it is, a bare name is not taken from
// the current folder, and an unknown resource name fails.
TEST_F(FontFiles, LoadFromFileReadsInTheProgramFolderOrAnAbsolutePath)
{
    CScratchFolder folder("text-font-files");
    const std::string good = folder.Write("Good.fnt", newFont);
    // The first 1,000 bytes hold the header and some records, so the file opens and the parse has
    // to refuse it.
    const std::string truncated = folder.Write("Short.fnt", newFont.substr(0, 1000));
    PackedFont font;
    EXPECT_TRUE(font.LoadFromFile(good));
    PackedFont shortFont;
    EXPECT_FALSE(shortFont.LoadFromFile(truncated));
    // A bare name is looked for beside the program, not in the current folder.
    CScratchFolder current("text-current");
    current.Write("Current.fnt", newFont);
    // The current folder belongs to the whole process, so it is saved here and put back before the
    // test ends.
    char previous[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, previous);
    SetCurrentDirectoryA(current.Path().c_str());
    PackedFont fromCurrent;
    // Kept as a non-fatal check: an ASSERT would return at once and leave the later tests in the
    // scratch folder.
    EXPECT_FALSE(fromCurrent.LoadFromFile("Current.fnt"));
    SetCurrentDirectoryA(previous);
    EXPECT_FALSE(PackedFont().LoadFromResource("MISSING.FNT"));
}

// Reads small descriptions and looks at one glyph slot after each. Unusable character lines are
// passed over and the read still returns true, so the slot has to be looked at.
TEST_F(FontFiles, BMFontDescriptionLines)
{
    struct Case
    {
        const char* text;
        unsigned nominal;
        int id;      // glyph to look at
        // Judged by a non-zero advance, which is why the character lines in the table all have
        // one.
        bool filled; // whether that glyph was read
        float yOffset;
    };
    // With base 32 the stored y offset 10 becomes 3 and 7 becomes 0. Ids 300 and -1 must not wrap
    // into slots 44 (300 & 0xFF) and 255. The fourth row's common line has no scaleH or pages, so
    // the nominal height stays 0 and its glyph is not taken. The last row ends without a newline
    // and must still be read.
    const Case cases[] = {
        {"info face=x\ncommon lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\nchars count=3\n"
         "char id=65 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9 page=0\n",
         26, 65, true, 3.0f},
        {"common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\n"
         "char id=300 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9 page=0\n",
         26, 300 & 0xFF, false, 0.0f},
        {"common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\n"
         "char id=-1 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9 page=0\n",
         26, 255, false, 0.0f},
        {"common lineHeight=40 base=20 scaleW=256\n"
         "char id=66 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9\n",
         0, 66, false, 0.0f},
        {"common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\nkerning first=65 second=86 amount=-2\n"
         "char id=0 x=0 y=0 width=4 height=4 xoffset=0 yoffset=7 xadvance=5 page=0",
         26, 0, true, 0.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        Font font;
        std::istringstream stream(c.text);
        EXPECT_TRUE(font.ReadDescription(stream));
        EXPECT_EQ(font.GetNominalHeight(), c.nominal);
        const FontGlyph& g = font.GetGlyph(static_cast<unsigned char>(c.id));
        EXPECT_EQ(g.xAdvance != 0.0f, c.filled);
        if (c.filled)
        {
            EXPECT_FLOAT_EQ(g.yOffset, c.yOffset);
        }
    }
    Font font;
    std::istringstream stream(
        "common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\n"
        "char id=65 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9 page=0\n");
    ASSERT_TRUE(font.ReadDescription(stream));
    const FontGlyph& a = font.GetGlyph('A');
    // Positions and sizes are divided by the page's width and height separately, here 256 and 128.
    EXPECT_FLOAT_EQ(a.u, 16.0f / 256.0f);
    EXPECT_FLOAT_EQ(a.v, 32.0f / 128.0f);
    EXPECT_FLOAT_EQ(a.du, 8.0f / 256.0f);
    EXPECT_FLOAT_EQ(a.dv, 16.0f / 128.0f);
    font.SetHeight(13.0f);
    EXPECT_EQ(font.MeasureText("AA"), 9); // (9 + 9) x 13 / 26
}

// A line beyond the limit ends the read with a failure, unlike a bad character line, which is only
// skipped.
TEST_F(FontFiles, LongBMFontLinesAreRefusedWithALogLine)
{
    // One length not far above a thousand characters and one a hundred times that, so neither a
    // slight nor a gross excess gets through.
    for (std::size_t length : {std::size_t(1024), std::size_t(100 * 1024)})
    {
        std::string text = "common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\ninfo ";
        text += std::string(length, 'x');
        text += "\nchar id=65 x=16 y=32 width=8 height=16 xoffset=1 yoffset=10 xadvance=9 page=0\n";
        std::istringstream stream(text);
        CLogCapture log;
        Font font;
        EXPECT_FALSE(font.ReadDescription(stream)) << length;
        EXPECT_NE(log.Text().find("Font: FAILED: description line 2"), std::string::npos) << length;
        EXPECT_EQ(font.GetGlyph('A').xAdvance, 0.0f) << "nothing after the refused line is read";
    }
    // Exactly the longest allowed line is read.
    std::string text = "common lineHeight=40 base=32 scaleW=256 scaleH=128 pages=1\n";
    // The newline is not part of the count: the line holds kMaxLineLength characters before it.
    text += std::string(Font::kMaxLineLength, 'y') + "\n";
    std::istringstream stream(text);
    Font font;
    EXPECT_TRUE(font.ReadDescription(stream));
}

// Takes a BMFont from files on disk to pixels on the device: writes a page and a description,
// draws with them, and counts colours in the picture read back.
TEST_F(FontFiles, BMFontFromFilesDrawsItsText)
{
    CScratchFolder folder("text-bmfont");
    // The page is the packed font's own TGA; the description names a few of its cells.
    PackedFont packed;
    ASSERT_TRUE(packed.Parse(newFont.data(), newFont.size()));
    folder.Write("Page.tga", ImageOf(newFont));
    std::string description =
        "info face=\"generated\"\ncommon lineHeight=23 base=24 scaleW=512 scaleH=512 pages=1\n"
        "page id=0 file=\"Page.tga\"\nchars count=26\n";
    // Goes from the space straight to A and then on to Z, the only characters the texts below use.
    for (char c = ' '; c <= 'Z'; c = c == ' ' ? 'A' : static_cast<char>(c + 1))
    {
        const PackedGlyph& g = packed.GetGlyph(c);
        char line[200];
        std::snprintf(line, sizeof(line),
                      "char id=%d x=%d y=%d width=%d height=%d xoffset=%d yoffset=7 xadvance=%d page=0\n", c,
                      static_cast<int>(g.corners[0][0] * 512 + 0.5f),
                      static_cast<int>(g.corners[0][1] * 512 + 0.5f), static_cast<int>(g.width),
                      static_cast<int>(g.height), static_cast<int>(g.xOffset), static_cast<int>(g.advance));
        description += line;
    }
    folder.Write("Page.fnt", description);
    IDirect3DDevice9* device = TextTestDevice::Get();
    Font font;
    // The name goes in without its extension, and the description written as Page.fnt is found.
    ASSERT_EQ(font.CreateFromFile(device, folder.Path() + "Page"), S_OK);
    EXPECT_TRUE(FAILED(Font().CreateFromFile(device, folder.Path() + "Missing")));
    font.SetHeight(18.0f);
    font.SetColor(1.0f, 1.0f, 0.0f, 1.0f);
    font.SetBackgroundColor(0xFF202080);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    device->BeginScene();
    font.DrawText(20, 20, "BMFONT TEXT");
    // Longer than the 200-character buffers: drawn in batches, small enough to fit.
    std::string longText;
    for (int i = 0; i < 25; ++i)
        longText += "ABCDEFGHIJ";
    font.SetHeight(1.8f); // a tenth of the nominal height
    // No background box, so the lit pixels counted for the long text are its letters.
    font.SetBackgroundColor(0);
    const int longWidth = font.MeasureText(longText.c_str());
    font.DrawText(20, 80, longText.c_str());
    Font::DrawRect(nullptr, 20, 140, 120, 180, 0.0f, 0.8f, 0.0f, 1.0f);
    device->EndScene();
    const TextTestDevice::Pixels pixels = TextTestDevice::ReadBack("text-bmfont.png");
    ASSERT_EQ(pixels.width, TextTestDevice::kWidth);
    EXPECT_GT(pixels.CountNear(20, 20, 200, 45, 0xFFFF00, 40), 80u) << "yellow text";
    EXPECT_GT(pixels.CountNear(18, 19, 200, 45, 0x202080, 8), 300u) << "its background box";
    // Starting at 20 and narrower than 600, the text ends before 620, which leaves room for the
    // empty strip checked to its right.
    ASSERT_LT(longWidth, 600);
    // The text repeats the same ten letters 25 times, so 200 of its 250 characters take exactly
    // 200 / 250 of the width. Pixels beyond this edge can only come from a later batch.
    const int batchEdge = 20 + longWidth * 200 / 250;
    EXPECT_GT(pixels.CountLit(batchEdge + 2, 78, 20 + longWidth, 86, 20), 20u)
        << "the text after 200 characters";
    EXPECT_EQ(pixels.CountLit(20 + longWidth + 4, 70, 640, 100, 20), 0u);
    // A green of 0.8 is 204 of 255, or CC. The right and bottom edges are not filled, hence 100 x
    // 40 pixels.
    EXPECT_EQ(pixels.CountNear(20, 140, 120, 180, 0x00CC00, 2), 100u * 40u) << "the rectangle, exactly";
    EXPECT_EQ(pixels.CountLit(121, 140, 200, 181), 0u);
}

// Glyph numbers near the 32-bit limits once reached the pen position and the quads as
// they stood. Each is checked on its own; a bad record is skipped with a log line and
// the font loads with the rest. Pages are 512 x 512 pixels in both formats here.
TEST_F(FontFiles, GlyphNumbersOutOfRangeAreSkippedWithALogLine)
{
    struct Case
    {
        const char* what;
        std::int32_t values[7]; // x offset, y offset, x, y, width, height, advance
        const char* fault;      // null: the glyph is taken
    };
    // Two rows reach the page edge exactly (480 + 32 and 496 + 16 are both 512), and one passes it
    // by a pixel (481 + 32 = 513). INT_MAX + INT_MAX would wrap to -2 in 32 bits and look small.
    // The last three rows break several rules at once and fix which is named: a negative size
    // comes first, then the cell, before any bad offset.
    const Case cases[] = {
        {"an ordinary glyph", {-1, 2, 128, 64, 32, 16, 30}, nullptr},
        {"the widest ranges", {-4096, 4096, 0, 0, 512, 512, 4096}, nullptr},
        {"a cell at the page's corner", {4096, -4096, 480, 496, 32, 16, 0}, nullptr},
        {"an empty cell (a space)", {0, 0, 0, 0, 0, 0, 9}, nullptr},
        {"x offset INT_MIN", {INT_MIN, 0, 0, 0, 8, 8, 9}, "offset out of range"},
        {"x offset INT_MAX", {INT_MAX, 0, 0, 0, 8, 8, 9}, "offset out of range"},
        {"x offset 4097", {4097, 0, 0, 0, 8, 8, 9}, "offset out of range"},
        {"y offset INT_MIN", {0, INT_MIN, 0, 0, 8, 8, 9}, "offset out of range"},
        {"y offset -4097", {0, -4097, 0, 0, 8, 8, 9}, "offset out of range"},
        {"x -1", {0, 0, -1, 0, 8, 8, 9}, "cell outside the page"},
        {"y INT_MAX", {0, 0, 0, INT_MAX, 8, 8, 9}, "cell outside the page"},
        {"x INT_MAX with width INT_MAX", {0, 0, INT_MAX, 0, INT_MAX, 8, 9}, "cell outside the page"},
        {"a cell one pixel past the edge", {0, 0, 481, 0, 32, 8, 9}, "cell outside the page"},
        {"width -1", {0, 0, 0, 0, -1, 8, 9}, "negative cell size"},
        {"height INT_MIN", {0, 0, 0, 0, 8, INT_MIN, 9}, "negative cell size"},
        {"width INT_MAX", {0, 0, 0, 0, INT_MAX, 8, 9}, "cell outside the page"},
        {"advance -1", {0, 0, 0, 0, 8, 8, -1}, "advance out of range"},
        {"advance INT_MIN", {0, 0, 0, 0, 8, 8, INT_MIN}, "advance out of range"},
        {"advance INT_MAX", {0, 0, 0, 0, 8, 8, INT_MAX}, "advance out of range"},
        {"advance 4097", {0, 0, 0, 0, 8, 8, 4097}, "advance out of range"},
        {"everything -1", {-1, -1, -1, -1, -1, -1, -1}, "negative cell size"},
        {"everything INT_MIN",
         {INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN, INT_MIN},
         "negative cell size"},
        {"everything INT_MAX",
         {INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX, INT_MAX},
         "cell outside the page"},
    };
    const std::string image = ImageOf(newFont);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const auto* v = c.values;
        // Packed: the record for 'A' and a good 'B' after it.
        {
            GlyphSpec a = {'A', {}};
            std::memcpy(a.values, v, sizeof(a.values));
            // The good B after the bad record shows that reading goes on at the right place.
            const std::string data = MakeFont('0', {a, {'B', {0, 0, 16, 16, 8, 8, 9}}}, {}, image);
            CLogCapture log;
            PackedFont font;
            ASSERT_TRUE(font.Parse(data.data(), data.size())) << log.Text();
            EXPECT_EQ(font.GetGlyph('A').defined, c.fault == nullptr);
            EXPECT_TRUE(font.GetGlyph('B').defined);
            EXPECT_EQ(font.GetDefinedGlyphCount(), c.fault ? 1 : 2);
            if (c.fault)
                EXPECT_NE(
                    log.Text().find(std::string("PackedFont: glyph record 0 (character 65): ") + c.fault),
                    std::string::npos)
                    << log.Text();
            else
                EXPECT_EQ(log.Text().find("skipped"), std::string::npos) << log.Text();
        }
        // BMFont text: the same numbers on a "char" line.
        {
            // Seven times INT_MIN adds 77 characters, and the three lines still stay well under
            // 400.
            char line[400];
            std::snprintf(line, sizeof(line),
                          "common lineHeight=40 base=32 scaleW=512 scaleH=512 pages=1\n"
                          "char id=65 x=%d y=%d width=%d height=%d xoffset=%d yoffset=%d xadvance=%d page=0\n"
                          "char id=66 x=16 y=16 width=8 height=8 xoffset=0 yoffset=0 xadvance=9 page=0\n",
                          v[2], v[3], v[4], v[5], v[0], v[1], v[6]);
            CLogCapture log;
            Font font;
            std::istringstream stream(line);
            EXPECT_TRUE(font.ReadDescription(stream));
            EXPECT_FLOAT_EQ(font.GetGlyph('B').xAdvance, 9.0f);
            if (c.fault)
            {
                EXPECT_EQ(font.GetGlyph('A').width, 0.0f);
                EXPECT_EQ(font.GetGlyph('A').xAdvance, 0.0f);
                EXPECT_NE(log.Text().find(std::string("Font: description line 2: character 65: ") + c.fault),
                          std::string::npos)
                    << log.Text();
            }
            else
            {
                EXPECT_EQ(font.GetGlyph('A').xAdvance, float(v[6]));
                EXPECT_EQ(log.Text().find("skipped"), std::string::npos) << log.Text();
            }
            // This is the nominal height, so the scale is 1 and the widest accepted advance gives
            // at most 3 x (4096 + 9) = 12315.
            font.SetHeight(26.0f);
            EXPECT_GE(font.MeasureText("ABABAB"), 0);
            EXPECT_LE(font.MeasureText("ABABAB"), 3 * (4096 + 9));
        }
    }

    // Thousands of bad records: ten named, the rest counted; kerning beyond the range goes too.
    std::vector<GlyphSpec> many(3000, GlyphSpec{'C', {0, 0, 0, 0, -1, -1, -1}});
    many.push_back({'D', {0, 0, 0, 0, 8, 8, 9}});
    const std::string data =
        MakeFont('0', many, {{'D', 'D', INT_MIN}, {'D', 'D', 4096}, {'D', 'C', INT_MAX}}, image);
    CLogCapture log;
    PackedFont font;
    ASSERT_TRUE(font.Parse(data.data(), data.size()));
    EXPECT_EQ(font.GetDefinedGlyphCount(), 1);
    // Records beyond the range are left out of the list itself, unlike a pair that names a
    // character no byte can hold.
    EXPECT_EQ(font.GetKerningRecords().size(), 1u);
    EXPECT_EQ(font.GetGlyph('D').kerning.at('D'), 4096);
    size_t named = 0;
    // The search moves on by one character after each hit, so each skipped-record line is counted
    // once.
    for (size_t at = log.Text().find("); skipped"); at != std::string::npos;
         at = log.Text().find("); skipped", at + 1))
        ++named;
    // 3,000 bad records less the 10 named leave the 2,990 in the summary line.
    EXPECT_EQ(named, 10u);
    EXPECT_NE(log.Text().find("PackedFont: 2990 more glyph records out of range were skipped"),
              std::string::npos);
    EXPECT_NE(log.Text().find("PackedFont: 2 kerning records beyond 4096 pixels were skipped"),
              std::string::npos);
}
