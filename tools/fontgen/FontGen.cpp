// Writes the renderer's bitmap fonts in the packed "fnt0" format: one glyph record per
// character of a single-byte code page, the kerning pairs the source font gives for
// them, and a 512 x 512 32-bit TGA of white glyphs whose alpha is their coverage.
// "NEWFONT.FNT" covers Windows-1252 (English, German, French), "RUSFONT.FNT"
// Windows-1251 (Russian). Glyphs are rendered by FreeType from the given TrueType file
// with fixed settings and packed in character order, so every run writes the same bytes.
//
//   fontgen FONT.ttf OUTPUT-FOLDER

#include <ft2build.h>
#include FT_FREETYPE_H

#include <iconv.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace
{

constexpr int kTextureSize = 512;
constexpr int kPixelSize = 20; // nominal em size; the line is about 1.2 em
constexpr int kPadding = 1;    // empty texels between cells, so filtering never bleeds

struct Glyph
{
    int character = 0;
    int xOffset = 0;
    int yOffset = 0;
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    int advance = 0;
    unsigned index = 0; // FreeType glyph index, for kerning
};

struct Kerning
{
    std::uint16_t first;
    std::uint16_t second;
    std::int32_t amount;
};

[[noreturn]] void Fail(const std::string& text)
{
    std::fprintf(stderr, "fontgen: %s\n", text.c_str());
    std::exit(1);
}

// The Unicode code point of byte `b` in `codePage` ("CP1252"), or 0 when undefined.
std::uint32_t ToUnicode(const char* codePage, unsigned char b)
{
    iconv_t cd = iconv_open("UTF-32LE", codePage);
    if (cd == reinterpret_cast<iconv_t>(-1))
        Fail(std::string("no iconv conversion from ") + codePage);
    char in[1] = {static_cast<char>(b)};
    std::uint32_t out = 0;
    char* inPtr = in;
    size_t inLeft = 1;
    char* outPtr = reinterpret_cast<char*>(&out);
    size_t outLeft = sizeof(out);
    const size_t result = iconv(cd, &inPtr, &inLeft, &outPtr, &outLeft);
    iconv_close(cd);
    return result == static_cast<size_t>(-1) ? 0 : out;
}

void Put32(std::vector<std::uint8_t>& out, std::int32_t value)
{
    for (int i = 0; i < 4; ++i)
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint32_t>(value) >> (8 * i)));
}

void Put16(std::vector<std::uint8_t>& out, std::uint16_t value)
{
    out.push_back(static_cast<std::uint8_t>(value));
    out.push_back(static_cast<std::uint8_t>(value >> 8));
}

void BuildFont(FT_Face face, const char* codePage, const std::string& path)
{
    const int ascender = static_cast<int>((face->size->metrics.ascender + 63) >> 6);
    const int lineHeight = static_cast<int>((face->size->metrics.height + 63) >> 6);

    // Coverage, top row first.
    std::vector<std::uint8_t> alpha(kTextureSize * kTextureSize, 0);
    std::vector<Glyph> glyphs;
    int penX = kPadding;
    int penY = kPadding;
    for (int b = 32; b < 256; ++b)
    {
        if (b == 127)
            continue;
        const std::uint32_t code = ToUnicode(codePage, static_cast<unsigned char>(b));
        if (code == 0 || (code >= 0x80 && code < 0xA0))
            continue;
        const unsigned index = FT_Get_Char_Index(face, code);
        if (index == 0)
            continue;
        if (FT_Load_Glyph(face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_LIGHT) != 0)
            Fail("cannot render character " + std::to_string(code));
        const FT_GlyphSlot slot = face->glyph;
        const FT_Bitmap& bitmap = slot->bitmap;
        if (bitmap.pixel_mode != FT_PIXEL_MODE_GRAY && bitmap.rows > 0)
            Fail("unexpected bitmap mode");

        Glyph g;
        g.character = b;
        g.index = index;
        g.advance = static_cast<int>((slot->advance.x + 32) >> 6);
        // A full-height cell from the pen (or the ink's left edge, when it reaches back)
        // to the advance (or the ink's right edge, when it reaches further).
        const int left = std::min(0, slot->bitmap_left);
        const int right = std::max(g.advance, slot->bitmap_left + static_cast<int>(bitmap.width));
        g.xOffset = left;
        g.yOffset = 0;
        g.width = right - left;
        g.height = lineHeight;
        if (penX + g.width + kPadding > kTextureSize)
        {
            penX = kPadding;
            penY += lineHeight + kPadding;
        }
        if (penY + lineHeight + kPadding > kTextureSize)
            Fail("the glyphs do not fit the texture");
        g.x = penX;
        g.y = penY;
        penX += g.width + kPadding;

        const int originX = g.x - left + slot->bitmap_left;
        const int originY = g.y + ascender - slot->bitmap_top;
        for (unsigned row = 0; row < bitmap.rows; ++row)
        {
            for (unsigned col = 0; col < bitmap.width; ++col)
            {
                const int tx = originX + static_cast<int>(col);
                const int ty = originY + static_cast<int>(row);
                // Ink beyond the line (deep descenders, tall capitals with accents)
                // is cut at the cell's edge.
                if (ty < g.y || ty >= g.y + g.height || tx < g.x || tx >= g.x + g.width)
                    continue;
                alpha[ty * kTextureSize + tx] = bitmap.buffer[row * bitmap.pitch + col];
            }
        }
        glyphs.push_back(g);
    }

    std::vector<Kerning> kerning;
    if (FT_HAS_KERNING(face))
    {
        for (const Glyph& a : glyphs)
        {
            for (const Glyph& b : glyphs)
            {
                FT_Vector delta;
                if (FT_Get_Kerning(face, a.index, b.index, FT_KERNING_DEFAULT, &delta) != 0)
                    continue;
                const int amount =
                    static_cast<int>(delta.x >= 0 ? (delta.x + 32) >> 6 : -((-delta.x + 32) >> 6));
                if (amount != 0)
                    kerning.push_back({static_cast<std::uint16_t>(a.character),
                                       static_cast<std::uint16_t>(b.character), amount});
            }
        }
    }

    // The image: an uncompressed 32-bit TGA, rows bottom first as TGA stores them.
    std::vector<std::uint8_t> image;
    const std::uint8_t header[18] = {0,
                                     0,
                                     2,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     0,
                                     kTextureSize & 0xFF,
                                     kTextureSize >> 8,
                                     kTextureSize & 0xFF,
                                     kTextureSize >> 8,
                                     32,
                                     8};
    image.insert(image.end(), header, header + 18);
    for (int y = kTextureSize - 1; y >= 0; --y)
    {
        for (int x = 0; x < kTextureSize; ++x)
        {
            image.insert(image.end(), {255, 255, 255, alpha[y * kTextureSize + x]});
        }
    }

    std::vector<std::uint8_t> out;
    out.insert(out.end(), {'f', 'n', 't', '0', '0', 0xCC, 0xCC, 0xCC});
    Put32(out, lineHeight);
    Put32(out, kTextureSize);
    Put32(out, kTextureSize);
    Put32(out, static_cast<std::int32_t>(image.size()));
    Put32(out, static_cast<std::int32_t>(glyphs.size()));
    Put32(out, static_cast<std::int32_t>(kerning.size()));
    for (const Glyph& g : glyphs)
    {
        out.insert(out.end(), {static_cast<std::uint8_t>(g.character), 0, 0, 0});
        for (int v : {g.xOffset, g.yOffset, g.x, g.y, g.width, g.height, g.advance})
            Put32(out, v);
    }
    for (const Kerning& k : kerning)
    {
        Put16(out, k.first);
        Put16(out, k.second);
        Put32(out, k.amount);
    }
    out.insert(out.end(), image.begin(), image.end());

    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file || std::fwrite(out.data(), 1, out.size(), file) != out.size() || std::fclose(file) != 0)
        Fail("cannot write " + path);
    std::printf("fontgen: %s: line height %d, %zu glyphs, %zu kerning pairs\n", path.c_str(), lineHeight,
                glyphs.size(), kerning.size());
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
        Fail("usage: fontgen FONT.ttf OUTPUT-FOLDER");
    FT_Library library;
    if (FT_Init_FreeType(&library) != 0)
        Fail("FreeType does not start");
    FT_Face face;
    if (FT_New_Face(library, argv[1], 0, &face) != 0)
        Fail(std::string("cannot open ") + argv[1]);
    if (FT_Set_Pixel_Sizes(face, 0, kPixelSize) != 0)
        Fail("cannot set the pixel size");
    const std::string folder = argv[2];
    BuildFont(face, "CP1252", folder + "/NEWFONT.FNT");
    BuildFont(face, "CP1251", folder + "/RUSFONT.FNT");
    FT_Done_Face(face);
    FT_Done_FreeType(library);
    return 0;
}
