// The vocabularies of effect descriptions: every name of every table, any case, and
// the exact "expected" texts of a miss.
#include "Engine/Effects/StateNames.h"
#include "Engine/Graphics/StateTable.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <vector>

namespace
{

using Lookup = std::function<DWORD(const char*, std::string&)>;

// Checks the functions that turn the words of effect files into Direct3D state numbers and values.
// The value parsers also need to know which state they parse for, so small adapters bind that
// state and give them the same shape as the plain name lookups; one loop can then run over both
// sorts. A lookup answers through two channels, the returned number and an "expected" string that
// stays empty on a hit and lists the accepted words on a miss. The tests go from hand-written
// tables through fixed message texts and numeric forms to a walk over the engine's own state
// table.
struct VocabularyCase
{
    // Label shown in the failure trace, so that a wrong number can be told apart from the same
    // word in another table.
    const char* vocabulary;
    Lookup lookup;
    // Upper-case word and the number it must give. The order is free, because JoinNames sorts a
    // copy before comparing.
    std::vector<std::pair<const char*, DWORD>> names;
};

// Works on its own copy of the text, so the table's literals stay as they are for the miss check
// that follows.
std::string Lower(std::string text)
{
    // The cast to unsigned char is needed because std::tolower is undefined for negative values,
    // which a plain char can hold.
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Builds the text a miss must report from the table itself: the names sorted and joined with a
// comma and a blank. The four filters NONE, POINT, LINEAR, ANISOTROPIC give "ANISOTROPIC, LINEAR,
// NONE, POINT". The vector is taken by value, so sorting leaves the caller's table in its order.
std::string JoinNames(std::vector<std::pair<const char*, DWORD>> names)
{
    // Comparing the pointers would order the names by address, hence the conversion to strings.
    // The order is by character code: digits come before letters, so "0WEIGHTS" precedes
    // "DISABLE", and a prefix comes before the longer word, so "COUNT1" precedes
    // "COUNT1|PROJECTED".
    std::sort(names.begin(), names.end(),
              [](const auto& a, const auto& b) { return std::string(a.first) < std::string(b.first); });
    std::string joined;
    // The separator goes in front of a name and is empty while nothing has been joined yet, which
    // avoids a leading or trailing comma.
    for (const auto& name : names)
        joined += (joined.empty() ? "" : ", ") + std::string(name.first);
    return joined;
}

// The state is captured by value, so the returned function stays valid after this call has ended
// and can be stored in a table.
Lookup StageValue(DWORD state)
{
    return [state](const char* text, std::string& expected) {
        return ParseTextureStageStateValue(state, text, expected);
    };
}

Lookup SamplerValue(DWORD state)
{
    return [state](const char* text, std::string& expected) {
        return ParseSamplerStateValue(state, text, expected);
    };
}

// ParseRenderStateValue takes the text before the state, the reverse of the stage and sampler
// parsers; the adapter hides that difference from the tables.
Lookup RenderValue(DWORD state)
{
    return [state](const char* text, std::string& expected) {
        return ParseRenderStateValue(text, state, expected);
    };
}

// Holds the complete word list of each vocabulary. Completeness matters as much as the numbers:
// the miss check compares the whole joined list, so a name the parser accepts and reports but
// which is absent here makes the test fail. Add new names in both places.
std::vector<VocabularyCase> Vocabularies()
{
    // A value vocabulary is reached through one state that uses it, for example the comparison
    // words through D3DRS_STENCILFUNC. The same word can mean different numbers: NONE is 0 for
    // filters and fog but 1 for culling, and DISABLE is 1 as a texture operation but 0 as a
    // transform. The combined transform flags are entries of their own, with PROJECTED adding 256,
    // so "COUNT2|PROJECTED" is 2 + 256 = 258.
    return {
        {"texture-stage states",
         LookupTextureStageState,
         {{"COLOROP", 1},
          {"COLORARG1", 2},
          {"COLORARG2", 3},
          {"ALPHAOP", 4},
          {"ALPHAARG1", 5},
          {"ALPHAARG2", 6},
          {"BUMPENVMAT00", 7},
          {"BUMPENVMAT01", 8},
          {"BUMPENVMAT10", 9},
          {"BUMPENVMAT11", 10},
          {"TEXCOORDINDEX", 11},
          {"BUMPENVLSCALE", 22},
          {"BUMPENVLOFFSET", 23},
          {"TEXTURETRANSFORMFLAGS", 24},
          {"COLORARG0", 26},
          {"ALPHAARG0", 27},
          {"RESULTARG", 28}}},
        {"texture operations",
         StageValue(D3DTSS_COLOROP),
         {{"DISABLE", 1},
          {"SELECTARG1", 2},
          {"SELECTARG2", 3},
          {"MODULATE", 4},
          {"MODULATE2X", 5},
          {"MODULATE4X", 6},
          {"ADD", 7},
          {"ADDSIGNED", 8},
          {"ADDSIGNED2X", 9},
          {"SUBTRACT", 10},
          {"ADDSMOOTH", 11},
          {"BLENDDIFFUSEALPHA", 12},
          {"BLENDTEXTUREALPHA", 13},
          {"BLENDFACTORALPHA", 14},
          {"BLENDTEXTUREALPHAPM", 15},
          {"BLENDCURRENTALPHA", 16},
          {"PREMODULATE", 17},
          {"MODULATEALPHAADDCOLOR", 18},
          {"MODULATECOLORADDALPHA", 19},
          {"MODULATEINVALPHAADDCOLOR", 20},
          {"MODULATEINVCOLORADDALPHA", 21},
          {"BUMPENVMAP", 22},
          {"BUMPENVMAPLUMINANCE", 23},
          {"DOTPRODUCT3", 24},
          {"MULTIPLYADD", 25},
          {"LERP", 26}}},
        {"texture arguments",
         StageValue(D3DTSS_ALPHAARG2),
         {{"DIFFUSE", 0},
          {"CURRENT", 1},
          {"TEXTURE", 2},
          {"TFACTOR", 3},
          {"SPECULAR", 4},
          {"TEMP", 5},
          {"SELECTMASK", 15}}},
        {"texture transforms",
         StageValue(D3DTSS_TEXTURETRANSFORMFLAGS),
         {{"DISABLE", 0},
          {"COUNT1", 1},
          {"COUNT2", 2},
          {"COUNT3", 3},
          {"COUNT4", 4},
          {"PROJECTED", 256},
          {"COUNT1|PROJECTED", 257},
          {"COUNT2|PROJECTED", 258},
          {"COUNT3|PROJECTED", 259},
          {"COUNT4|PROJECTED", 260}}},
        {"sampler states",
         LookupSamplerState,
         {{"ADDRESSU", 1},
          {"ADDRESSV", 2},
          {"ADDRESSW", 3},
          {"BORDERCOLOR", 4},
          {"MAGFILTER", 5},
          {"MINFILTER", 6},
          {"MIPFILTER", 7},
          {"MIPMAPLODBIAS", 8},
          {"MAXMIPLEVEL", 9},
          {"MAXANISOTROPY", 10}}},
        {"address modes",
         SamplerValue(D3DSAMP_ADDRESSW),
         {{"WRAP", 1}, {"MIRROR", 2}, {"CLAMP", 3}, {"BORDER", 4}, {"MIRRORONCE", 5}}},
        {"filters",
         SamplerValue(D3DSAMP_MIPFILTER),
         {{"NONE", 0}, {"POINT", 1}, {"LINEAR", 2}, {"ANISOTROPIC", 3}}},
        {"render states",
         LookupRenderState,
         {{"ZENABLE", 7},
          {"FILLMODE", 8},
          {"SHADEMODE", 9},
          {"ZWRITEENABLE", 14},
          {"ALPHATESTENABLE", 15},
          {"LASTPIXEL", 16},
          {"SRCBLEND", 19},
          {"DESTBLEND", 20},
          {"CULLMODE", 22},
          {"ZFUNC", 23},
          {"ALPHAREF", 24},
          {"ALPHAFUNC", 25},
          {"DITHERENABLE", 26},
          {"ALPHABLENDENABLE", 27},
          {"FOGENABLE", 28},
          {"SPECULARENABLE", 29},
          {"FOGCOLOR", 34},
          {"FOGTABLEMODE", 35},
          {"FOGSTART", 36},
          {"FOGEND", 37},
          {"FOGDENSITY", 38},
          {"RANGEFOGENABLE", 48},
          {"STENCILENABLE", 52},
          {"STENCILFAIL", 53},
          {"STENCILZFAIL", 54},
          {"STENCILPASS", 55},
          {"STENCILFUNC", 56},
          {"STENCILREF", 57},
          {"STENCILMASK", 58},
          {"STENCILWRITEMASK", 59},
          {"TEXTUREFACTOR", 60},
          {"WRAP0", 128},
          {"WRAP1", 129},
          {"WRAP2", 130},
          {"WRAP3", 131},
          {"WRAP4", 132},
          {"WRAP5", 133},
          {"WRAP6", 134},
          {"WRAP7", 135},
          {"CLIPPING", 136},
          {"LIGHTING", 137},
          {"AMBIENT", 139},
          {"FOGVERTEXMODE", 140},
          {"COLORVERTEX", 141},
          {"LOCALVIEWER", 142},
          {"NORMALIZENORMALS", 143},
          {"DIFFUSEMATERIALSOURCE", 145},
          {"SPECULARMATERIALSOURCE", 146},
          {"AMBIENTMATERIALSOURCE", 147},
          {"EMISSIVEMATERIALSOURCE", 148},
          {"VERTEXBLEND", 151},
          {"CLIPPLANEENABLE", 152},
          {"POINTSIZE", 154},
          {"POINTSIZEMIN", 155},
          {"POINTSPRITEENABLE", 156},
          {"POINTSCALEENABLE", 157},
          {"POINTSCALEA", 158},
          {"POINTSCALEB", 159},
          {"POINTSCALEC", 160},
          {"MULTISAMPLEANTIALIAS", 161},
          {"MULTISAMPLEMASK", 162},
          {"PATCHEDGESTYLE", 163},
          {"DEBUGMONITORTOKEN", 165},
          {"POINTSIZEMAX", 166},
          {"INDEXEDVERTEXBLENDENABLE", 167},
          {"COLORWRITEENABLE", 168},
          {"TWEENFACTOR", 170},
          {"BLENDOP", 171},
          {"DEPTHBIAS", 195}}},
        {"z-buffer values", RenderValue(D3DRS_ZENABLE), {{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}}},
        {"fill values", RenderValue(D3DRS_FILLMODE), {{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}}},
        {"shade values", RenderValue(D3DRS_SHADEMODE), {{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}}},
        {"blend values",
         RenderValue(D3DRS_DESTBLEND),
         {{"ZERO", 1},
          {"ONE", 2},
          {"SRCCOLOR", 3},
          {"INVSRCCOLOR", 4},
          {"SRCALPHA", 5},
          {"INVSRCALPHA", 6},
          {"DESTALPHA", 7},
          {"INVDESTALPHA", 8},
          {"DESTCOLOR", 9},
          {"INVDESTCOLOR", 10},
          {"SRCALPHASAT", 11},
          {"BOTHSRCALPHA", 12},
          {"BOTHINVSRCALPHA", 13}}},
        {"cull values", RenderValue(D3DRS_CULLMODE), {{"NONE", 1}, {"CW", 2}, {"CCW", 3}}},
        {"comparison values",
         RenderValue(D3DRS_STENCILFUNC),
         {{"NEVER", 1},
          {"LESS", 2},
          {"EQUAL", 3},
          {"LESSEQUAL", 4},
          {"GREATER", 5},
          {"NOTEQUAL", 6},
          {"GREATEREQUAL", 7},
          {"ALWAYS", 8}}},
        {"fog values",
         RenderValue(D3DRS_FOGVERTEXMODE),
         {{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}}},
        {"stencil operations",
         RenderValue(D3DRS_STENCILZFAIL),
         {{"KEEP", 1},
          {"ZERO", 2},
          {"REPLACE", 3},
          {"INCRSAT", 4},
          {"DECRSAT", 5},
          {"INVERT", 6},
          {"INCR", 7},
          {"DECR", 8}}},
        {"material sources",
         RenderValue(D3DRS_EMISSIVEMATERIALSOURCE),
         {{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}}},
        {"vertex blend values",
         RenderValue(D3DRS_VERTEXBLEND),
         {{"DISABLE", 0},
          {"1WEIGHTS", 1},
          {"2WEIGHTS", 2},
          {"3WEIGHTS", 3},
          {"TWEENING", 255},
          {"0WEIGHTS", 256}}},
        {"patch edge values", RenderValue(D3DRS_PATCHEDGESTYLE), {{"DISCRETE", 0}, {"CONTINUOUS", 1}}},
        {"debug monitor values", RenderValue(D3DRS_DEBUGMONITORTOKEN), {{"ENABLE", 0}, {"DISABLE", 1}}},
        {"blend operations",
         RenderValue(D3DRS_BLENDOP),
         {{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}}},
        {"transforms",
         LookupTransformState,
         {{"VIEW", 2},
          {"PROJECTION", 3},
          {"TEXTURE0", 16},
          {"TEXTURE1", 17},
          {"TEXTURE2", 18},
          {"TEXTURE3", 19},
          {"TEXTURE4", 20},
          {"TEXTURE5", 21},
          {"TEXTURE6", 22},
          {"TEXTURE7", 23}}},
        {"declaration types",
         LookupDeclarationType,
         {{"FLOAT1", 0},
          {"FLOAT2", 1},
          {"FLOAT3", 2},
          {"FLOAT4", 3},
          {"COLOR", 4},
          {"UBYTE4", 5},
          {"SHORT2", 6},
          {"SHORT4", 7}}},
        {"declaration usages",
         LookupDeclarationUsage,
         {{"POSITION", 0},
          {"BLENDWEIGHT", 1},
          {"BLENDINDICES", 2},
          {"NORMAL", 3},
          {"TEXCOORD", 5},
          {"TANGENT", 6},
          {"BINORMAL", 7},
          {"COLOR", 10}}},
    };
}

} // namespace

// Runs each table twice over: first the words that must be found, then one word that must not.
TEST(StateNames, EveryNameInAnyCaseAndTheExpectedTextOfAMiss)
{
    for (const VocabularyCase& vocabulary : Vocabularies())
    {
        SCOPED_TRACE(vocabulary.vocabulary);
        for (const auto& name : vocabulary.names)
        {
            // The table spelling and its lower-case form are both tried; mixed case is covered by
            // the number and flag cases further down.
            for (const std::string& text : {std::string(name.first), Lower(name.first)})
            {
                // A fresh string for each lookup keeps the text of one failure from spoiling the
                // checks after it.
                std::string expected;
                EXPECT_EQ(name.second, vocabulary.lookup(text.c_str(), expected)) << text;
                // The empty text is what tells a hit from a miss when the number is 0: "DIFFUSE"
                // rightly gives 0, and so does an unknown word.
                EXPECT_EQ("", expected) << text;
            }
        }
        // The miss comes once per table, after the hits, and must return 0 together with the full
        // sorted list.
        std::string expected;
        EXPECT_EQ(0u, vocabulary.lookup("NoSuchName", expected));
        EXPECT_EQ(JoinNames(vocabulary.names), expected);
    }
}

// The texts are written out here instead of being built by JoinNames, so a mistake in that helper
// cannot hide a wrong message.
TEST(StateNames, ExpectedTextsAsTheLoaderReportsThem)
{
    std::string expected;
    // "Address" is the beginning of three valid names and still counts as a miss: a word must
    // match in full.
    LookupSamplerState("Address", expected);
    EXPECT_EQ("ADDRESSU, ADDRESSV, ADDRESSW, BORDERCOLOR, MAGFILTER, MAXANISOTROPY, MAXMIPLEVEL, MINFILTER, "
              "MIPFILTER, MIPMAPLODBIAS",
              expected);
    // Cleared between lookups so that the next comparison sees only the text of its own call.
    expected.clear();
    LookupTransformState("World", expected);
    EXPECT_EQ(
        "PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, TEXTURE5, TEXTURE6, TEXTURE7, VIEW",
        expected);
    expected.clear();
    // Constant types report in another form than the states: quoted, in a fixed order instead of
    // sorted, and with "or" before the last one.
    EXPECT_EQ(0u, ParseShaderConstantType("Vector", expected));
    EXPECT_EQ("\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"", expected);
    // A trailing blank is part of the word.
    expected.clear();
    EXPECT_EQ(0u, ParseTextureStageStateValue(D3DTSS_COLOROP, "MODULATE ", expected));
    // Looking for one name of the list is enough to show that the miss was reported; the full text
    // is compared in the table test.
    EXPECT_NE(std::string::npos, expected.find("MODULATEINVCOLORADDALPHA"));
}

// Covers states whose values are numbers, floats, booleans or flag words, where the parser
// converts text instead of only looking it up.
TEST(StateNames, NumberAndFlagValues)
{
    struct Case
    {
        std::function<DWORD(const char*, std::string&)> parse;
        const char* text;
        // Float states come back as the bits of the float, not as a rounded integer: "0.5" gives
        // 0x3F000000 and "-1" gives 0xBF800000.
        DWORD value;
        // Text the parser must leave behind; empty where the input is accepted.
        const char* expected;
    };
    // A leading 0x means hex and a leading 0 means octal, so "0x20" is 32 while "010" is 8.
    // Texture coordinate indices take a number or a word, and "CameraSpaceNormal" equals 0x10000.
    // Boolean states take only the words, so "1" is refused. The last case differs from an
    // ordinary miss: the scissor state is not among the render state names listed above, and its
    // value yields 0 with no expected text, so an empty text alone does not prove that a value was
    // understood.
    const Case cases[] = {
        {StageValue(D3DTSS_TEXCOORDINDEX), "1", 1, ""},
        {StageValue(D3DTSS_TEXCOORDINDEX), "0x10000", 0x10000, ""},
        {StageValue(D3DTSS_TEXCOORDINDEX), "CameraSpaceNormal", 0x10000, ""},
        {StageValue(D3DTSS_TEXCOORDINDEX), "x", 0,
         "Dec or Hex number or CAMERASPACENORMAL, CAMERASPACEPOSITION, CAMERASPACEREFLECTIONVECTOR"},
        {StageValue(D3DTSS_TEXTURETRANSFORMFLAGS), "count2|projected", 258, ""},
        {StageValue(D3DTSS_BUMPENVMAT01), "0.5", 0x3F000000, ""},
        {RenderValue(D3DRS_FOGDENSITY), "0.5", 0x3F000000, ""},
        {RenderValue(D3DRS_FOGDENSITY), "dense", 0, "float number"},
        {RenderValue(D3DRS_ALPHAREF), "0x80", 128, ""},
        {RenderValue(D3DRS_ALPHAREF), "32", 32, ""},
        {RenderValue(D3DRS_ALPHAREF), "0x20", 32, ""},
        {RenderValue(D3DRS_ALPHAREF), "010", 8, ""},
        {RenderValue(D3DRS_ALPHAREF), "ten", 0, "dec or hex number"},
        {RenderValue(D3DRS_ALPHABLENDENABLE), "true", 1, ""},
        {RenderValue(D3DRS_ALPHABLENDENABLE), "False", 0, ""},
        {RenderValue(D3DRS_ALPHABLENDENABLE), "1", 0, "TRUE or FALSE"},
        {SamplerValue(D3DSAMP_MAXANISOTROPY), "4", 4, ""},
        {SamplerValue(D3DSAMP_MIPMAPLODBIAS), "-1", 0xBF800000, ""},
        {RenderValue(D3DRS_SCISSORTESTENABLE), "TRUE", 0, ""},
    };
    for (const Case& c : cases)
    {
        std::string expected;
        EXPECT_EQ(c.value, c.parse(c.text, expected)) << c.text;
        EXPECT_EQ(c.expected, expected) << c.text;
    }
    std::string expected;
    // Blanks around the bar make this a miss, although "count2|projected" is accepted above: the
    // combination is matched as one word, blanks included.
    EXPECT_EQ(0u, ParseTextureStageStateValue(D3DTSS_TEXTURETRANSFORMFLAGS, "COUNT2 | PROJECTED", expected));
    EXPECT_FALSE(expected.empty());
}

// Every named state of the state table reads back as its number, and every effect word
// of its kind's values as that value.
TEST(StateNames, EveryNamedStateAndValueOfTheStateTableRoundTrips)
{
    // Ties a kind of state to its two functions: one finds the state by name, the other reads a
    // value for it.
    struct Family
    {
        StateKind kind;
        Lookup lookup;
        // Takes the state as an argument, unlike Lookup, because the state changes with each row
        // of the table.
        std::function<DWORD(DWORD, const char*, std::string&)> parse;
    };
    // Only the render parser needs a lambda, to swap its arguments into the common order; the
    // other two already fit.
    const Family families[] = {
        {StateKind::Render, LookupRenderState,
         [](DWORD state, const char* text, std::string& expected) {
             return ParseRenderStateValue(text, state, expected);
         }},
        {StateKind::TextureStage, LookupTextureStageState, ParseTextureStageStateValue},
        {StateKind::Sampler, LookupSamplerState, ParseSamplerStateValue},
    };
    for (const Family& family : families)
    {
        // The rows come from the engine's table, so a named row added there is tested without a
        // change here.
        for (const StateRow& row : StateRows(family.kind))
        {
            // A row without a name has no word to look up.
            if (!row.IsNamed())
                continue;
            SCOPED_TRACE(row.name);
            // One string serves the whole row and is not cleared, since it must stay empty
            // throughout. After a first failure its text can make the later checks of the same row
            // fail too, so read the first one.
            std::string expected;
            EXPECT_EQ(family.lookup(row.name, expected), row.number);
            EXPECT_EQ(expected, "");
            // The words are chosen by the row's own value kind, not by the family, so states of
            // one family can have different sets.
            for (const StateValueName& name : ValueNames(row.kind))
            {
                // Values without an effect word cannot be written in an effect file and have
                // nothing to read back.
                if (!name.effectName)
                    continue;
                EXPECT_EQ(family.parse(row.number, name.effectName, expected), name.value) << name.effectName;
                EXPECT_EQ(expected, "") << name.effectName;
            }
        }
    }
}
