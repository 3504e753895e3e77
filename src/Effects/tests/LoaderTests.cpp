// The description format as the loader reads it: structure, value syntax and the
// messages of broken elements.
#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/Effects/EffectManager.h"
#include "MemoryStorage.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

using EffectsTest::Load;
using EffectsTest::Wrap;

namespace
{

// Float render states travel as a DWORD with the same bits, not as a rounded integer: 2.5f becomes
// 0x40200000 and not 2. Copying the bytes avoids reading a float through a DWORD pointer, which
// the language does not allow.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

} // namespace

// Each row puts one render state into a pass and looks at the variable behind it. A literal and a
// named variable both end up as a variable of the state, so the two kinds are told apart by its
// name.
TEST(Loader, ValueSyntaxOfStates)
{
    struct Case
    {
        const char* element;
        DWORD value;      // the literal's DWORD, when no variable is named
        const char* name; // the variable named, or null for a literal
    };
    // State names, TRUE and FALSE, blend names and the "Variable:" prefix match without case.
    // Numbers follow the C prefixes: "0x20" is 2 * 16 = 32, and "010" is octal, so 8. What follows
    // the prefix is taken as it stands, so a blank after the colon becomes part of the name and
    // nothing after it gives an empty name.
    const Case cases[] = {
        {R"(<RenderState State="AlphaRef" Value="32"/>)", 32, nullptr},
        {R"(<RenderState State="alpharef" Value="0x20"/>)", 32, nullptr},
        {R"(<RenderState State="ALPHAREF" Value="010"/>)", 8, nullptr},
        {R"(<RenderState State="FogStart" Value="2.5"/>)", FloatBits(2.5f), nullptr},
        {R"(<RenderState State="ZWriteEnable" Value="false"/>)", 0, nullptr},
        {R"(<RenderState State="AlphaBlendEnable" Value="True"/>)", 1, nullptr},
        {R"(<RenderState State="SrcBlend" Value="invsrcalpha"/>)", D3DBLEND_INVSRCALPHA, nullptr},
        {R"(<RenderState State="TextureFactor" Value="Variable:TextureFactor"/>)", 0, "TextureFactor"},
        {R"(<RenderState State="TextureFactor" Value="variable:Diffuse"/>)", 0, "Diffuse"},
        {R"(<RenderState State="TextureFactor" Value="Variable: Diffuse"/>)", 0, " Diffuse"},
        {R"(<RenderState State="TextureFactor" Value="Variable:"/>)", 0, ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        Effect effect;
        const auto messages = Load(Wrap(std::string("<Pass>") + c.element + "</Pass>"), effect);
        EXPECT_TRUE(messages.empty());
        ASSERT_EQ(1, effect.GetTechniqueCount());
        const auto& states = effect.GetTechnique(0).GetPass(0).GetRenderStates();
        ASSERT_EQ(1u, states.size());
        if (c.name)
        {
            EXPECT_EQ(c.name, states[0].variable->GetName());
            EXPECT_TRUE(effect.GetTechnique(0).IsVariableUsedInPass(0, c.name));
            // The state must hold the very object the technique's table holds, or a value set by
            // name would not reach the state.
            EXPECT_EQ(effect.GetTechnique(0).GetVariable(c.name).get(), states[0].variable.get());
        }
        else
        {
            // A literal gets a variable under this fixed name, which carries the value.
            EXPECT_EQ("LocalRenderState", states[0].variable->GetName());
            EXPECT_EQ(c.value, states[0].variable->GetDWORD());
        }
    }
}

TEST(Loader, VectorLiteralsOfConstants)
{
    struct Case
    {
        const char* value;
        bool accepted;
    };
    // Blanks after the commas are optional and the closing bracket may be missing, but three
    // numbers are refused, not filled up with a zero.
    const Case cases[] = {
        {"(0, 0, 1, 0)", true}, {"(0,0,1,0)", true}, {"(0.5, -1, 2, 3", true}, {"(0, 0, 1)", false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        Effect effect;
        const auto messages = Load(Wrap(std::string(R"(<Pass><VertexShaderConstant Type="Float4" Value=")") +
                                        c.value + "\"/></Pass>"),
                                   effect);
        const auto& constants = effect.GetTechnique(0).GetPass(0).GetVertexShaderConstants();
        if (c.accepted)
        {
            EXPECT_TRUE(messages.empty());
            ASSERT_EQ(1u, constants.size());
            EXPECT_EQ("LocalVertexShaderConstant", constants[0].variable->GetName());
            EXPECT_EQ(TVVector, constants[0].variable->GetType());
        }
        else
        {
            // The refused value is quoted in the message and the constant is left out of the pass.
            ASSERT_EQ(1u, messages.size());
            EXPECT_EQ("Error in VertexShaderConstant->Value: Find (0, 0, 1); Expected variable or vector\n",
                      messages[0]);
            EXPECT_TRUE(constants.empty());
        }
    }
}

// The messages are compared whole, with the lists of accepted names and the line break that some
// of them end with and others lack. A change to a message or to a list of names therefore has to
// be made here too.
TEST(Loader, MessagesOfBrokenElements)
{
    struct Case
    {
        const char* element;
        const char* message;
    };
    // "World" is refused as a transform because it is not among the accepted names, even though
    // its value is a variable. A literal for an accepted transform such as "View" is refused as
    // well, with a message of its own.
    const Case cases[] = {
        {R"(<RenderState State="AlphaBlendEnable" Value="Yes"/>)",
         "Error: Find: Yes; expected: TRUE or FALSE."},
        {R"(<Stage><TextureStageState State="ColourOp" Value="Modulate"/></Stage>)",
         "Error: Find: ColourOp; expected: ALPHAARG0, ALPHAARG1, ALPHAARG2, ALPHAOP, BUMPENVLOFFSET, "
         "BUMPENVLSCALE, "
         "BUMPENVMAT00, BUMPENVMAT01, BUMPENVMAT10, BUMPENVMAT11, COLORARG0, COLORARG1, COLORARG2, COLOROP, "
         "RESULTARG, TEXCOORDINDEX, TEXTURETRANSFORMFLAGS."},
        {R"(<Stage><Texture Value="Diffuse"/></Stage>)",
         "Warning: Texture value is not a variable(\"Diffuse\")."},
        {R"(<Transform State="World" Value="Variable:World"/>)",
         "Error: Find World; Expected: PROJECTION, TEXTURE0, TEXTURE1, TEXTURE2, TEXTURE3, TEXTURE4, "
         "TEXTURE5, "
         "TEXTURE6, TEXTURE7, VIEW\n"},
        {R"(<Transform State="View" Value="Identity"/>)", "Transformation value must be variable\n"},
        {R"(<VertexShaderConstant Register="x" Type="Float4" Value="Variable:A"/>)",
         "Error in VertexShaderConstant->Register: Find x; Expected Integer\n"},
        {R"(<PixelShaderConstant Type="Vector" Value="Variable:A"/>)",
         "Error in PixelShaderConstant->Type: Find Vector; Expected \"Matrix\", \"Float4\", \"MatrixArray\", "
         "\"MatrixArray4x3\" or \"Float4Array\"\n"},
        {R"(<PixelShader Link="Nowhere"/>)", "Can't find link to pixel shader Nowhere\n"},
        {R"(<VertexShader Link="Nowhere"/>)", "Can't find link to vertex shader Nowhere\n"},
        {R"(<PixelShader><Match Value="SpecularPow" Equal="3"/></PixelShader>)",
         "Expected variable in 'Value' attribute\n"},
        {R"(<PixelShader><Match Value="Variable:SpecularPow" Equal="three"/></PixelShader>)",
         "Expected integer in 'Equal' attribute\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.element);
        Effect effect;
        const auto messages = Load(Wrap(std::string("<Pass>") + c.element + "</Pass>"), effect);
        // One broken element gives exactly one message, with nothing reported after it as a
        // consequence.
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ(c.message, messages[0]);
        // The element is left out, the rest is read.
        ASSERT_EQ(1, effect.GetTechniqueCount());
        EXPECT_EQ(1, effect.GetTechnique(0).GetPassCount());
    }
}

// The first two top-level elements fill the same effect: the later name replaces the earlier one,
// the techniques add up, and the condition of the first stays. A technique with a Disabled element
// is dropped even when the element follows its pass, and a top-level element other than an effect
// is passed over.
TEST(Loader, DocumentStructure)
{
    Effect effect;
    const auto messages = Load(R"(<?xml version="1.0" encoding="windows-1251"?>
<!-- two effects fill one -->
<effect><NAME>First</NAME><Condition><Texture Type="Color">Diffuse</Texture><Texture/></Condition>
  <Technique><Name>A</Name>
    <Pass><Stage><Disabled/><TextureStageState State="ColorOp" Value="Add"/></Stage>
          <Stage><TextureStageState State="ColorOp" Value="Add"/></Stage></Pass>
    <Pass><Disabled/><RenderState State="Lighting" Value="TRUE"/></Pass>
    <Pass><RenderState State="TextureFactor" Value="Variable:Third"/></Pass>
  </Technique>
  <Technique><Name>Dropped</Name><Pass/><Disabled/></Technique>
</effect>
<Effect><Name>Second</Name><Technique><Name>B</Name><Pass/></Technique></Effect>
<Other><Technique><Name>Ignored</Name></Technique></Other>)",
                               effect);
    EXPECT_TRUE(messages.empty());
    EXPECT_EQ("Second", effect.GetName());
    // The condition holds two Texture elements, but the empty one adds no entry.
    ASSERT_EQ(1u, effect.GetCondition().size());
    EXPECT_EQ("Color", effect.GetCondition()[0].type);
    ASSERT_EQ(2, effect.GetTechniqueCount());
    const Technique& a = effect.GetTechnique(0);
    EXPECT_EQ("A", a.GetName());
    EXPECT_EQ("B", effect.GetTechnique(1).GetName());
    // Three passes are written and the middle one is disabled, so the pass that uses "Third" moves
    // from index 2 to index 1.
    ASSERT_EQ(2, a.GetPassCount());
    // A disabled stage still takes its number; the disabled pass takes none.
    ASSERT_EQ(1u, a.GetPass(0).GetTextureStageStates().size());
    EXPECT_EQ(1u, a.GetPass(0).GetTextureStageStates()[0].stage);
    EXPECT_TRUE(a.IsVariableUsedInPass(1, "Third"));

    Effect none;
    // An empty text is no error: it gives no message.
    EXPECT_TRUE(Load("", none).empty());
    EffectLoader loader;
    // The length passed is that of the text, 14 characters. Well-formed XML without an effect
    // element makes the loader return false.
    EXPECT_FALSE(loader.LoadFromText("<NotAnEffect/>", 14, &none));
}

// The document ends with Technique and Effect still open. Just the prefix and the position are
// checked, since the words between them come from the XML parser.
TEST(Loader, XmlErrorsBecomeMessagesWithLineAndColumn)
{
    Effect effect;
    const auto messages = Load("<Effect>\n  <Name>Broken</Name>\n  <Technique>\n", effect);
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(0u, messages[0].find("Error: XML: ")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find("(line ")) << messages[0];
    EXPECT_NE(std::string::npos, messages[0].find(", column ")) << messages[0];

}

// Nesting deeper than the limit is refused before a recursive reader sees it, on each
// way a description is read: the loader's own (TinyXML), the manager's look at its name
// and condition (pugixml) and the meta text's blocks. Closing tags with nothing open
// once counted the nesting down below zero, so that deep nesting after them passed and
// crashed the reader.
TEST(Loader, DeepNestingIsRefusedOnEveryPath)
{
    const auto repeat = [](const char* piece, int count) {
        std::string out;
        for (int i = 0; i < count; ++i)
            out += piece;
        return out;
    };
    struct Case
    {
        const char* what;
        std::string text;
    };
    // The third text closes what it opens, so its depth alone is at fault: 300 levels inside
    // Effect are more than 256. Its 1000 stray closing tags would bring a plain counter to 1 -
    // 1000 + 300 = -699, far below the limit.
    const Case cases[] = {
        {"100,000 levels", "<Effect>" + repeat("<a>", 100000)},
        {"stray closing tags, then 200,000 levels", repeat("</a>", 200000) + "<Effect>" + repeat("<a>", 200000)},
        {"stray closing tags inside, then deeper", "<Effect><Name>Deep</Name>" + repeat("</x>", 1000) +
                                                       repeat("<a>", 300) + repeat("</a>", 300) + "</Effect>"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Effect effect;
        const auto messages = Load(c.text, effect);
        // The refusal comes as one message, not as one for each level.
        ASSERT_EQ(1u, messages.size());
        EXPECT_EQ("Error: XML nests elements deeper than 256 levels\n", messages[0]);

        TestStorage::MemoryFiles storage;
        // The same text now goes through the manager's file class, which reads it from memory
        // under this name.
        storage.files["DEEP.XML"] = c.text;
        CLogCapture log;
        EffectFile file("DEEP.XML", &storage, nullptr);
        file.Parse();
        EXPECT_NE(log.Text().find("Effect file DEEP.XML: Error: XML nests elements deeper than 256 levels"),
                  std::string::npos)
            << log.Text();
        // The third text has the name "Deep" ahead of its nesting, so an empty name shows that the
        // whole text is refused before the name is looked up.
        EXPECT_EQ("", file.GetName());
        std::shared_ptr<Effect> loaded = file.GetEffect().lock();
        // A refused file still has an effect object, but one without techniques, so a caller need
        // not expect null here.
        ASSERT_TRUE(loaded);
        EXPECT_EQ(0, loaded->GetTechniqueCount());
        ASSERT_EQ(1u, file.GetLoadMessages().size());
    }
    // The reader goes on: the next description loads.
    Effect after;
    EXPECT_TRUE(Load(Wrap("<Pass/>"), after).empty());
    EXPECT_EQ(1, after.GetTechniqueCount());
}
