// The bounds checked before outside data reaches a reader that has none: the macros of
// a shader source, the nesting of an XML text and the size a picture's header claims.
#include "Engine/Utils/ImageHeader.h"
#include "Engine/Utils/MacroBound.h"
#include "Engine/Utils/XmlDepth.h"

#include "TestImages.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

namespace
{

// `levels` macros, each naming the one before `copies` times: copies^levels tokens.
std::string MacroTower(int levels, int copies, const char* use = "mov oC0, M%d\n")
{
    // M0 is one token and the last macro is M(levels - 1), so its use expands to copies^(levels -
    // 1) tokens: MacroTower(11, 2) ends in M10, which stands for 2^10 = 1024 times c0.
    std::string text = "#define M0 c0\n";
    for (int i = 1; i < levels; ++i)
    {
        text += "#define M" + std::to_string(i);
        for (int c = 0; c < copies; ++c)
            text += " M" + std::to_string(i - 1);
        text += "\n";
    }
    char line[64];
    // The use text is a format with one %d for the top macro's index; filled in, it has to fit 64
    // bytes with its closing zero.
    std::snprintf(line, sizeof(line), use, levels - 1);
    return text + line;
}

std::string Repeat(const std::string& piece, int count)
{
    std::string out;
    for (int i = 0; i < count; ++i)
        out += piece;
    return out;
}

} // namespace

// A tower of 2^10 tokens stays at a few kilobytes, one of 2^40 would fill terabytes. The check
// therefore has to settle a refusal without writing the expansion out.
TEST(MacroBound, RealShadersPassAndExplodingOnesAreRefused)
{
    struct Case
    {
        const char* what;
        std::string source;
        std::vector<MacroDefinition> predefined;
        const char* refusal; // empty: accepted
    };
    // Size, depth and self-reference are separate grounds for refusal. An argument counts even if
    // the macro drops it, as IGNORE(M40) shows. Pasting is judged by the name it makes: G(A)
    // pastes A and G to AG, which becomes A, so G never comes back and the source passes. The last
    // case swaps the lines of M0 and M1 for ones broken by a comment and a backslash and keeps the
    // tower from M2 on.
    const Case cases[] = {
        {"plain assembly", "ps_2_0\ndcl t0\nmov oC0, t0\n", {}, ""},
        {"object and function macros as shaders use them",
         "#define LIGHT c4\n#define MADD(d, a, b, c) mad d, a, b, c\nvs_2_0\nMADD(r0, v0, LIGHT, c5)\n", {}, ""},
        {"a tower 2^10 tokens high", MacroTower(11, 2), {}, ""},
        {"nested calls of a doubling macro, 2^10", "#define D(x) x x\n" + Repeat("D(", 10) + "a" + Repeat(")", 10),
         {}, ""},
        {"stringizing and pasting", "#define S(x) #x\n#define P(a, b) a##b\nP(M, 1) S(r0)\n", {}, ""},
        {"a tower 2^40 tokens high", MacroTower(41, 2), {}, "its macros expand to more than 1048576 bytes"},
        {"a tower 10^8 tokens high", MacroTower(9, 10), {}, "its macros expand to more than 1048576 bytes"},
        {"nested calls of a doubling macro, 2^40", "#define D(x) x x\n" + Repeat("D(", 40) + "a" + Repeat(")", 40),
         {}, "its macros expand to more than 1048576 bytes"},
        {"a tower fed through an argument that is never used",
         MacroTower(41, 2, "#define IGNORE(x)\nIGNORE(M%d)\n"), {}, "its macros expand to more than"},
        {"a macro naming itself", "#define A A\nmov oC0, A\n", {}, "macro A expands into itself"},
        {"two macros naming each other", "#define A B\n#define B A\nA\n", {}, "macro A expands into itself"},
        {"a call that calls itself", "#define F(x) F(x x)\nF(1)\n", {}, "macro F expands into itself"},
        {"pasting its own name", "#define G(x) x##G\n#define AG A\nG(A)(1)\n", {}, ""},
        {"a chain 100 macros deep",
         [] {
             // N0 leads to N1 and so on to N99, which names the undefined N100. Each step yields
             // one token, so the size stays small and only the depth of 100 against 64 refuses it.
             std::string s;
             for (int i = 0; i < 100; ++i)
                 s += "#define N" + std::to_string(i) + " N" + std::to_string(i + 1) + "\n";
             return s + "N0\n";
         }(),
         {}, "macros nest deeper than 64 levels"},
        {"a tower among the compiler's macros", "mov oC0, M40\n",
         [] {
             // The source names M40 but defines nothing, so the refusal shows that macros handed
             // in beside the source count too. Each one doubles the one before, up to 2^40 tokens
             // at M40.
             std::vector<MacroDefinition> defined = {{"M0", "c0"}};
             for (int i = 1; i <= 40; ++i)
                 defined.push_back({"M" + std::to_string(i), "M" + std::to_string(i - 1) + " M" +
                                                                  std::to_string(i - 1)});
             return defined;
         }(),
         "its macros expand to more than"},
        {"a tower across line continuations and comments",
         "#define M0 c0 /* a\n comment */\n#define M1 M0 \\\n M0\n" +
             MacroTower(41, 2).substr(MacroTower(41, 2).find("#define M2")),
         {},
         "its macros expand to more than"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::string refusal = CheckMacroExpansion(c.source, c.predefined);
        // Acceptance means an entirely empty message. A refusal needs only to contain the expected
        // words, which lets a case leave the byte count out.
        if (*c.refusal == '\0')
        {
            EXPECT_EQ(refusal, "");
        }
        else
        {
            EXPECT_NE(refusal.find(c.refusal), std::string::npos) << refusal;
        }
    }
}

// Closing tags without an opening one must not buy room: if 100000 of them took the depth to
// -100000, the 100000 opening tags after them would only bring it back to 0 and pass. Matched ones
// do count down, so 200 levels opened, closed and opened again peak at 200, not 400.
TEST(XmlDepth, NestingIsCountedAsTheReadersNest)
{
    // 300 levels are over the limit of 256, so text holding this is accepted only where its tags
    // are skipped, as in a comment or CDATA section.
    const std::string deep = Repeat("<a>", 300);
    struct Case
    {
        const char* what;
        std::string text;
        bool accepted;
    };
    const Case cases[] = {
        {"a description", "<Effect><Technique><Pass><VertexShader/></Pass></Technique></Effect>", true},
        {"256 levels", Repeat("<a>", 256) + Repeat("</a>", 256), true},
        {"257 levels", Repeat("<a>", 257), false},
        {"stray closing tags before deep nesting", Repeat("</a>", 100000) + Repeat("<a>", 100000), false},
        {"stray closing tags inside, then deeper", "<r>" + Repeat("</x>", 1000) + deep + "</r>", false},
        {"closing tags after nesting count down", Repeat("<a>", 200) + Repeat("</a>", 200) + Repeat("<a>", 200),
         true},
        {"tags inside comments, CDATA and quotes", "<r a='<b><b>'><!--" + deep + "--><![CDATA[" + deep + "]]></r>",
         true},
        {"self-closing tags", Repeat("<a/>", 100000), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string message;
        EXPECT_EQ(CheckXmlDepth(c.text, kMaxXmlDepth, message), c.accepted);
        if (!c.accepted)
        {
            EXPECT_EQ(message, "Error: XML nests elements deeper than 256 levels\n");
        }
    }
}

TEST(ImageHeader, ClaimsAreReadAndHugeOnesRefusedBeforeDecoding)
{
    // Sets the mip level count of a DDS file, four bytes at offset 28 with the lowest first: 10
    // becomes 0A 00 00 00. The picture comes in by value, so the change stays in the returned
    // copy.
    const auto withMips = [](std::string dds, std::uint32_t levels) {
        for (int i = 0; i < 4; ++i)
            dds[28 + i] = static_cast<char>(levels >> (8 * i));
        return dds;
    };
    std::string progressive = TinyJpeg(300, 200);
    // FF C0 marks a baseline JPEG frame and FF C2 a progressive one. The search has to find the
    // marker: npos + 1 is 0, which would hit the first byte instead.
    progressive[progressive.find("\xFF\xC0") + 1] = '\xC2';
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* format;
        unsigned width, height;
        const char* logged; // empty: accepted
    };
    // A side of 8192 passes, yet the volume of 512 x 512 x 8192 is refused: it holds 2^31 pixels.
    // The longest side sets the mip levels: 256 halves to 1 in 9 levels, also beside a side of 16,
    // and a depth of 2048 allows 12. The HDR size line gives the height first, so -Y 20000 +X 30
    // is 30 wide. The JPEG without a frame spells out its length of 6 because its bytes hold a
    // zero.
    const Case cases[] = {
        {"JPEG 640 x 480", TinyJpeg(640, 480), "JPEG", 640, 480, ""},
        {"progressive JPEG", progressive, "JPEG", 300, 200, ""},
        {"JPEG 8192 a side", TinyJpeg(8192, 8192), "JPEG", 8192, 8192, ""},
        {"JPEG 16384 a side", TinyJpeg(16384, 16384), "JPEG", 16384, 16384,
         "claims a JPEG picture of 16384 x 16384 pixels, larger than 8192 on a side"},
        {"JPEG 65500 a side", TinyJpeg(65500, 65500), "JPEG", 65500, 65500,
         "claims a JPEG picture of 65500 x 65500 pixels, larger than 8192 on a side"},
        {"JPEG 0 high", TinyJpeg(64, 0), "JPEG", 64, 0, "claims an empty JPEG picture"},
        {"JPEG without a frame", std::string("\xFF\xD8\xFF\xDA\x00\x02", 6), "", 0, 0,
         "has no frame header before its data"},
        {"DDS 256 a side", TinyDds(256, 256), "DDS", 256, 256, ""},
        {"DDS 65536 a side", TinyDds(65536, 65536), "DDS", 65536, 65536,
         "claims a DDS picture of 65536 x 65536 pixels, larger than 8192 on a side"},
        {"DDS cube 4096", TinyDds(4096, 4096, 1, true), "DDS", 4096, 4096, ""},
        {"DDS volume 8192 deep", TinyDds(512, 512, 8192), "DDS", 512, 512, "claims a DDS picture of"},
        {"DDS cut short", TinyDds(16, 16).substr(0, 60), "", 0, 0, "has a header cut short"},
        // A decoder walks every level a header claims.
        {"DDS of 2^32 - 1 mip levels", withMips(TinyDds(256, 256), 0xFFFFFFFF), "DDS", 256, 256,
         "claims a DDS picture of 256 x 256 pixels in 4294967295 mip levels, more than its 9"},
        {"DDS of 10 mip levels, 256 x 16", withMips(TinyDds(256, 16), 10), "DDS", 256, 16,
         "claims a DDS picture of 256 x 16 pixels in 10 mip levels, more than its 9"},
        {"DDS of 9 mip levels, 256 x 16", withMips(TinyDds(256, 16), 9), "DDS", 256, 16, ""},
        {"DDS volume of 12 levels, 16 x 16 x 2048", withMips(TinyDds(16, 16, 2048), 12), "DDS", 16, 16, ""},
        {"RLE BMP 255 x 1", RunLengthBmp(255, 1), "BMP", 255, 1, ""},
        {"RLE BMP 60000 a side", RunLengthBmp(60000, 60000), "BMP", 60000, 60000,
         "claims a BMP picture of 60000 x 60000 pixels, larger than 8192 on a side"},
        {"TGA 64 x 32", TinyTga(64, 32), "TGA", 64, 32, ""},
        {"TGA 65535 a side", TinyTga(65535, 65535), "TGA", 65535, 65535,
         "claims a TGA picture of 65535 x 65535 pixels, larger than 8192 on a side"},
        {"PNG 16 x 16", TinyPng(16, 16), "PNG", 16, 16, ""},
        {"PNG 2^31 a side", TinyPng(0x7FFFFFFF, 0x7FFFFFFF), "PNG", 0x7FFFFFFF, 0x7FFFFFFF,
         "claims a PNG picture of 2147483647 x 2147483647 pixels, larger than 8192"},
        {"PPM", "P6\n# made here\n640 480\n255\n", "PPM", 640, 480, ""},
        {"HDR", "#?RADIANCE\nFORMAT=32-bit_rle_rgbe\n\n-Y 20000 +X 30\n", "HDR", 30, 20000,
         "claims a HDR picture of 30 x 20000 pixels, larger than 8192 on a side"},
        {"noise", SeededNoise(1000, 7), "", 0, 0, "is no picture of a format read here"},
        {"nothing", "", "", 0, 0, "has a header cut short"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ImageClaim claim;
        std::string why;
        if (*c.format)
        {
            // Reading and judging are separate: a picture of 65500 a side still gives its size
            // here and is refused only by CheckImageClaim. A failed read ends the whole test,
            // later cases included.
            ASSERT_TRUE(ReadImageClaim(c.bytes.data(), c.bytes.size(), claim, why)) << why;
            EXPECT_STREQ(claim.format, c.format);
            EXPECT_EQ(claim.width, c.width);
            EXPECT_EQ(claim.height, c.height);
        }
        CLogCapture log;
        EXPECT_EQ(CheckImageClaim(c.bytes.data(), c.bytes.size(), "Test", "picture"), *c.logged == '\0');
        if (*c.logged)
        {
            EXPECT_NE(log.Text().find(std::string("Test: \"picture\" ") + c.logged), std::string::npos)
                << log.Text();
        }
        else
        {
            EXPECT_EQ(log.Text(), "");
        }
    }
    // A device's smaller limit is the one that holds.
    const std::string picture = TinyJpeg(4096, 4096);
    CLogCapture log;
    // 4096 a side is under the usual 8192, so only the limit passed as the last argument can
    // refuse it, and the message names that limit.
    EXPECT_FALSE(CheckImageClaim(picture.data(), picture.size(), "Test", "picture", 2048));
    EXPECT_NE(log.Text().find("larger than 2048 on a side"), std::string::npos) << log.Text();
}
