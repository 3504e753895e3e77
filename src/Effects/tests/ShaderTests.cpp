// Shader elements on the real device: registers and profile limits, declarations,
// Match variants, Link, assembly and the HLSL that Wine compiles, error texts.
#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectLoader.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using EffectsTest::Load;
using EffectsTest::Wrap;

namespace
{

// A minimal ps_1_1 shader. The constant tests put it next to a constant to bring in that profile's
// limit of 8 registers.
const char* const kPixelShader11 = R"(<PixelShader><Code><![CDATA[ps_1_1
mov r0, v0
]]></Code></PixelShader>)";

// Takes the Stream elements as XML and the assembly as plain text. The code goes into a CDATA
// section, so it may hold < and & but not the closing ]]> sequence.
std::string VertexShaderWithDeclaration(const std::string& registers, const std::string& code)
{
    return "<VertexShader><Declaration>" + registers + "</Declaration><Code><![CDATA[" + code +
           "]]></Code></VertexShader>";
}

} // namespace

TEST(Shaders, RegistersAreAllocatedInDocumentOrder)
{
    Effect effect;
    const auto messages = Load(Wrap(R"(<Pass>
        <VertexShaderConstant Type="Matrix" Value="Variable:World"/>
        <VertexShaderConstant Type="matrix" Value="Variable:View"/>
        <VertexShaderConstant Type="Float4" Value="Variable:Light"/>
        <VertexShaderConstant Register="20" Type="MatrixArray4x3" ArraySize="10" Value="Variable:Bones"/>
        <VertexShaderConstant Type="Float4Array" ArraySize="1" Value="Variable:One"/>
        <VertexShaderConstant Type="MatrixArray" ArraySize="2" Value="Variable:Pair"/>
      </Pass>)"),
                               effect);
    EXPECT_TRUE(messages.empty());
    const auto& constants = effect.GetTechnique(0).GetPass(0).GetVertexShaderConstants();
    ASSERT_EQ(6u, constants.size());
    // World takes c0 to c3, View c4 to c7 and Light c8. Bones asks for c20 and needs 10 * 3 = 30
    // registers, up to c49. Counting goes on from there and does not return to the gap: One gets
    // c50 and Pair starts at c51.
    const DWORD registers[] = {0, 4, 8, 20, 50, 51};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(registers[i], constants[i].firstRegister) << i;
    Technique& technique = effect.GetTechnique(0);
    // A 4x3 matrix array is kept as rows, three vectors for each of the ten matrices, hence the
    // vector array type and the capacity of 30. The full MatrixArray keeps its matrix type.
    EXPECT_EQ(30u, technique.GetVariable("Bones")->GetCapacity());
    EXPECT_EQ(TVVectorArray, technique.GetVariable("Bones")->GetType());
    EXPECT_EQ(TVMatrixArray, technique.GetVariable("Pair")->GetType());
    // Naming a variable in a plain Matrix constant does not give it a type yet.
    EXPECT_EQ(TVUndefined, technique.GetVariable("World")->GetType());
}

TEST(Shaders, HlslHeadersDeclareConstantsAndSamplers)
{
    // The header as the compiler sees it, through a shader that fails on purpose: its
    // error message quotes the header's lines.
    EffectLoader loader;
    Effect effect;
    const std::string xml = Wrap(R"(<Pass>
        <Stage><Texture Value="Variable:Diffuse"/></Stage>
        <VertexShaderConstant Register="20" Type="MatrixArray4x3" ArraySize="10" Value="Variable:Bones"/>
        <VertexShaderConstant Type="Float4Array" ArraySize="1" Value="Variable:One"/>
        <PixelShaderConstant Type="Float4" Value="Variable:Tint"/>
      </Pass>)");
    loader.LoadFromText(xml.data(), static_cast<int>(xml.size()), &effect);
    // The loader keeps the declarations of the pass it read last.
    EXPECT_EQ("float4x3 Bones[10] : register(c20);\nfloat4 One : register(c50);\nbody",
              loader.MakeVertexShaderHeader("body"));
    // The sampler takes its name from the texture variable and its register from the stage index.
    // Pixel constants are numbered separately from the vertex ones and start at c0.
    EXPECT_EQ("sampler Diffuse : register(s0);\n\nfloat4 Tint : register(c0);\n\nbody",
              loader.MakePixelShaderHeader("body"));
}

TEST(Shaders, ConstantsPastTheProfileLimitAreRefused)
{
    struct Case
    {
        const char* pass;
        const char* message; // empty: accepted
        // How many constants the pass still has after loading.
        size_t kept;
    };
    // A matrix takes four registers: from c4 it ends at c7, the last one allowed, and from c6 it
    // would need c8 and c9.
    const Case cases[] = {
        // ps_1_1 has 8 registers: a matrix at c6 would end at c9.
        {R"(<PixelShaderConstant Register="6" Type="Matrix" Value="Variable:M"/>)", "lie past the limit of 8",
         0},
        {R"(<PixelShaderConstant Register="4" Type="Matrix" Value="Variable:M"/>)", "", 1},
        // No profile has 300 pixel-shader registers: refused before any shader.
        {R"~(<PixelShaderConstant Register="300" Type="Float4" Value="(1, 0, 0, 1)"/>)~",
         "lie past the limit of 224", 0},
        {R"(<PixelShaderConstant Register="-5" Type="Float4" Value="Variable:N"/>)", "lie past the limit", 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        Effect effect;
        // The constant stands before the shader, so the limit of 8 can only be applied once the
        // shader's profile is known.
        const auto messages = Load(Wrap(std::string("<Pass>") + c.pass + kPixelShader11 + "</Pass>"), effect);
        if (*c.message)
        {
            ASSERT_EQ(1u, messages.size());
            EXPECT_NE(std::string::npos, messages[0].find(c.message)) << messages[0];
        }
        else
        {
            EXPECT_TRUE(messages.empty());
        }
        ASSERT_EQ(1, effect.GetTechniqueCount());
        const Pass& pass = effect.GetTechnique(0).GetPass(0);
        EXPECT_EQ(c.kept, pass.GetPixelShaderConstants().size());
        // Refusing a constant costs neither the shader nor the technique.
        EXPECT_EQ(1u, pass.GetPixelShaders().size());
    }
    // A constant after the shader meets the shader's limit too.
    Effect after;
    // With eight registers the last is c7, so c8 is the first one refused.
    const auto messages =
        Load(Wrap(std::string("<Pass>") + kPixelShader11 +
                  R"(<PixelShaderConstant Register="8" Type="Float4" Value="Variable:Late"/></Pass>)"),
             after);
    ASSERT_EQ(1u, messages.size());
    EXPECT_TRUE(after.GetTechnique(0).GetPass(0).GetPixelShaderConstants().empty());
}

TEST(Shaders, DeclarationElementsAndUsageIndices)
{
    Effect effect;
    const auto messages = Load(Wrap("<Pass>" +
                                    VertexShaderWithDeclaration(R"(
        <Stream><Register Number="0" Type="Float3" Semantics="Position"/>
                <Register Number="1" Type="Float3" Semantics="Normal"/>
                <Register Number="2" Type="Float2" Semantics="TexCoord"/>
                <Register Number="3" Type="Float2" Semantics="Texcoord"/></Stream>
        <Stream><Register Number="4" Type="Float4" Semantics="Tangent"/>
                <Register Number="5" Type="Bogus" Semantics="Nothing"/></Stream>)",
                                                                "vs_1_1\ndcl_position v0\nmov oPos, v0\n") +
                                    "</Pass>"),
                               effect);
    // The last register has both an unknown type and an unknown semantic, and each is reported on
    // its own.
    ASSERT_EQ(2u, messages.size());
    // Finding the text at position 0 means the message starts with it; the rest of the list of
    // names is left unchecked.
    EXPECT_EQ(0u, messages[0].find(
                      "Error in Declaration->Stream->Register->Type: Find Bogus; Expected one of: COLOR, "
                      "FLOAT1"));
    EXPECT_EQ(0u, messages[1].find(
                      "Error in Declaration->Stream->Register->Semantic: Find Nothing; Expected one of: "
                      "BINORMAL, BLENDINDICES"));
    ASSERT_EQ(1, effect.GetTechniqueCount());
    const Pass& pass = effect.GetTechnique(0).GetPass(0);
    ASSERT_EQ(1u, pass.GetVertexShaders().size());
    IDirect3DVertexDeclaration9* declaration = pass.GetVertexShaders()[0].declaration;
    ASSERT_NE(nullptr, declaration);
    D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
    // Goes in as the room in the array and comes back as the number of elements written, the end
    // marker included.
    UINT count = MAXD3DDECLLENGTH;
    ASSERT_EQ(D3D_OK, declaration->GetDeclaration(elements, &count));
    // Five valid registers and the end marker; the bogus register adds nothing.
    ASSERT_EQ(6u, count);
    // Offsets add up the sizes before them in the same stream: 12 for the position, 24 after the
    // normal, 32 after the first texture coordinate. A new stream starts at 0 again. The second
    // TexCoord, though spelled with a small c, counts as the same usage and gets index 1.
    const D3DVERTEXELEMENT9 expected[] = {
        {0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
        {0, 24, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 0},
        {0, 32, D3DDECLTYPE_FLOAT2, 0, D3DDECLUSAGE_TEXCOORD, 1},
        {1, 0, D3DDECLTYPE_FLOAT4, 0, D3DDECLUSAGE_TANGENT, 0},
    };
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(expected[i].Stream, elements[i].Stream) << i;
        EXPECT_EQ(expected[i].Offset, elements[i].Offset) << i;
        EXPECT_EQ(expected[i].Type, elements[i].Type) << i;
        EXPECT_EQ(expected[i].Usage, elements[i].Usage) << i;
        EXPECT_EQ(expected[i].UsageIndex, elements[i].UsageIndex) << i;
    }
    // Stream 0xFF is the marker Direct3D uses to end a declaration.
    EXPECT_EQ(0xFF, elements[5].Stream);
    // The Tangent semantic sets the flag on the pass, and the technique reports it on behalf of
    // its passes.
    EXPECT_TRUE(pass.UsesTangents());
    EXPECT_TRUE(effect.GetTechnique(0).NeedsTangents());
}

TEST(Shaders, MatchChoosesTheVariantOnTheDevice)
{
    std::string pass = "<Pass>";
    // Builds eight variants for the powers 3 to 10, so the index of a variant is its power minus
    // 3. Only the first one carries the Default.
    for (int power = 3; power <= 10; ++power)
        pass += "<PixelShader><Match Value=\"Variable:SpecularPow\" Equal=\"" + std::to_string(power) + "\"" +
                (power == 3 ? " Default=\"3\"" : "") + "/><Code><![CDATA[ps_2_0\ndef c0, " +
                std::to_string(power) + ".0, 0, 0, 1\nmov oC0, c0\n]]></Code></PixelShader>";
    pass += "</Pass>";
    Effect effect;
    ASSERT_TRUE(Load(Wrap(pass), effect).empty());
    Technique technique = effect.GetTechnique(0);
    const auto& shaders = technique.GetPass(0).GetPixelShaders();
    ASSERT_EQ(8u, shaders.size());
    EffectVariablePtr power = technique.GetVariable("SpecularPow");
    // The Default gives the variable both its type and its starting value, before anything is set
    // from code.
    EXPECT_EQ(TVDWORD, power->GetType());
    EXPECT_EQ(3u, power->GetDWORD());

    IDirect3DDevice9* device = EffectsTest::Device();
    ASSERT_NE(nullptr, device);
    struct Case
    {
        DWORD value;
        int chosen; // -1: none
    };
    // Power 3 picks index 0, 4 picks 1 and 10 picks 7. No variant equals 11.
    for (const Case& c : {Case{3, 0}, Case{4, 1}, Case{10, 7}, Case{11, -1}})
    {
        *power->GetDWORDAddress() = c.value;
        // The variant is chosen when the pass is applied, so each new value needs another
        // ApplyPass.
        technique.ApplyPass(0);
        IDirect3DPixelShader9* bound = nullptr;
        device->GetPixelShader(&bound);
        // With no match the pass must leave no pixel shader bound. The round before bound the one
        // for power 10, so a null here means it was really cleared.
        EXPECT_EQ(c.chosen < 0 ? nullptr : shaders[static_cast<size_t>(c.chosen)].shader, bound) << c.value;
        // GetPixelShader returned a counted reference.
        if (bound)
            bound->Release();
    }
}

TEST(Shaders, LinkReusesANamedShaderInALaterPass)
{
    Effect effect;
    const auto messages = Load(
        Wrap(
            "<Pass><VertexShader Name=\"Basic\"><Declaration><Stream><Register Number=\"0\" Type=\"Float3\" "
            "Semantics=\"Position\"/><Register Number=\"1\" Type=\"Float3\" "
            "Semantics=\"Tangent\"/></Stream></Declaration><Code><![CDATA[vs_1_1\ndcl_position v0\nmov oPos, "
            "v0\n]]></Code></VertexShader><PixelShader Name=\"Flat\"><Code><![CDATA[ps_1_1\nmov r0, "
            "v0\n]]></Code></PixelShader><Disabled/></Pass>"
            "<Pass><VertexShader Link=\"Basic\"/><PixelShader Link=\"Flat\"/></Pass>"),
        effect);
    EXPECT_TRUE(messages.empty());
    // The pass that made the shaders was dropped; the link still holds live shaders.
    ASSERT_EQ(1, effect.GetTechniqueCount());
    ASSERT_EQ(1, effect.GetTechnique(0).GetPassCount());
    const Pass& pass = effect.GetTechnique(0).GetPass(0);
    ASSERT_EQ(1u, pass.GetVertexShaders().size());
    ASSERT_EQ(1u, pass.GetPixelShaders().size());
    // The link brings over the tangent flag along with the shader, although the linking element
    // has no declaration of its own.
    EXPECT_TRUE(pass.UsesTangents());
    IDirect3DDevice9* shaderDevice = nullptr;
    // Calling into the shader shows that it is still alive after its first pass was dropped.
    // GetDevice adds a reference to the device, so each success is paired with a Release.
    ASSERT_EQ(D3D_OK, pass.GetVertexShaders()[0].shader->GetDevice(&shaderDevice));
    shaderDevice->Release();
    EXPECT_EQ(D3D_OK, pass.GetPixelShaders()[0].shader->GetDevice(&shaderDevice));
    shaderDevice->Release();
}

TEST(Shaders, BrokenCodeIsReportedWholeAndLeavesThePassWithoutIt)
{
    // A long source whose error lies past any fixed-size line buffer.
    std::string code = "ps_2_0\n";
    for (int i = 0; i < 300; ++i)
        code += "mov r0, c0 // " + std::string(40, 'x') + "\n";
    code += "frobnicate r0, r1\n";
    Effect effect;
    const auto messages =
        Load(Wrap("<Pass><PixelShader><Code><![CDATA[" + code + "]]></Code></PixelShader></Pass>"), effect);
    ASSERT_EQ(1u, messages.size());
    EXPECT_EQ(0u, messages[0].find("Error in pixel shader: \n")) << messages[0];
    // Wine's assembler names the line without a column; its text arrives whole.
    EXPECT_NE(std::string::npos, messages[0].find("302")) << messages[0];
    ASSERT_EQ(1, effect.GetTechniqueCount());
    // The pass stays in the technique, only without the shader that failed.
    EXPECT_TRUE(effect.GetTechnique(0).GetPass(0).GetPixelShaders().empty());
}

// Macros the compiler's preprocessor would expand without end: a tower of macros that
// each name the one before twice (2^40 tokens) hung the build of the shader, one that
// names itself ran on and ate memory. Each is refused with a message before D3DX sees
// it; the pass keeps its other shader and the next description loads.
TEST(Shaders, SourcesWhoseMacrosExplodeAreRefused)
{
    std::string tower = "#define M0 c0\n";
    // Each macro names the one before twice, so the tokens double at each step: M1 gives 2, M2
    // gives 4 and M40 gives 2^40. M20 alone, with 2^20 tokens of two characters, is already past
    // the limit of 1048576 bytes.
    for (int i = 1; i <= 40; ++i)
        tower += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" + std::to_string(i - 1) + "\n";
    struct Case
    {
        const char* what;
        std::string code; // a pixel shader's Code element
        const char* refusal;
    };
    // The cases cover pure growth, a macro naming itself directly and a call whose argument grows
    // with each round, in assembly and, for the tower, in HLSL too. Growth is refused by size,
    // self-reference by the macro's name.
    const Case cases[] = {
        {"assembly, a tower of 2^40 tokens",
         "<Code><![CDATA[" + tower + "ps_2_0\nmov oC0, M40\n]]></Code>", "its macros expand to more than 1048576 bytes"},
        {"assembly, a macro naming itself", "<Code><![CDATA[#define A A\nps_2_0\nmov oC0, A\n]]></Code>",
         "macro A expands into itself"},
        {"assembly, a call calling itself", "<Code><![CDATA[#define F(x) F(x x)\nps_2_0\nF(1)\n]]></Code>",
         "macro F expands into itself"},
        {"HLSL, a tower of 2^40 tokens",
         "<Code Type=\"hlsl\" Profile=\"ps_2_0\"><![CDATA[" + tower +
             "float4 main() : COLOR { return M40; }\n]]></Code>",
         "its macros expand to more than 1048576 bytes"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Effect effect;
        // The vertex shader is valid in each case, so a pass that loses it would show the refusal
        // reaching too far.
        const auto messages = Load(Wrap("<Pass><VertexShader><Declaration><Stream><Register Number=\"0\" "
                                        "Type=\"Float4\" Semantics=\"Position\"/></Stream></Declaration><Code>"
                                        "<![CDATA[vs_1_1\ndcl_position v0\nmov oPos, v0\n]]></Code></VertexShader>"
                                        "<PixelShader>" +
                                        c.code + "</PixelShader></Pass>"),
                                   effect);
        ASSERT_EQ(1u, messages.size());
        // Compared in full, so a second line from the assembler or compiler would fail the test as
        // well.
        EXPECT_EQ(std::string("Error in pixel shader: \nrefused: ") + c.refusal + "\n", messages[0]);
        ASSERT_EQ(1, effect.GetTechniqueCount());
        EXPECT_TRUE(effect.GetTechnique(0).GetPass(0).GetPixelShaders().empty());
        EXPECT_EQ(1u, effect.GetTechnique(0).GetPass(0).GetVertexShaders().size());
    }
    Effect after;
    EXPECT_TRUE(Load(Wrap(std::string("<Pass>") + kPixelShader11 + "</Pass>"), after).empty());
    EXPECT_EQ(1u, after.GetTechnique(0).GetPass(0).GetPixelShaders().size());
}

TEST(Shaders, HlslCompilesThroughTheGeneratedHeader)
{
    Effect effect;
    // The sources use WorldViewProj, Tint and Color without declaring them, so they compile only
    // if the header supplies the declarations from the constants. Both spellings of the type, HLSL
    // and hlsl, are accepted.
    const auto messages = Load(Wrap(R"(<Pass>
        <VertexShaderConstant Type="Matrix" Value="Variable:WorldViewProj"/>
        <VertexShaderConstant Type="Float4" Value="Variable:Tint"/>
        <VertexShader>
          <Declaration><Stream><Register Number="0" Type="Float4" Semantics="Position"/></Stream></Declaration>
          <Code Type="HLSL" Profile="vs_2_0"><![CDATA[
float4 main(float4 position : POSITION) : POSITION
{
    return mul(position, WorldViewProj) + Tint;
}
]]></Code>
        </VertexShader>
        <PixelShaderConstant Type="Float4" Value="Variable:Color"/>
        <PixelShader><Code Type="hlsl" Profile="ps_2_0"><![CDATA[
float4 main() : COLOR
{
    return Color;
}
]]></Code></PixelShader>
      </Pass>)"),
                               effect);
    // The conditional keeps messages[0] from being read when the list is empty.
    EXPECT_TRUE(messages.empty()) << (messages.empty() ? "" : messages[0]);
    ASSERT_EQ(1, effect.GetTechniqueCount());
    EXPECT_EQ(1u, effect.GetTechnique(0).GetPass(0).GetVertexShaders().size());
    EXPECT_EQ(1u, effect.GetTechnique(0).GetPass(0).GetPixelShaders().size());

    // The same source without Type is assembled, and fails.
    Effect assembled;
    // A Profile alone does not select the HLSL compiler; the Type does.
    const auto assemblyMessages = Load(
        Wrap(
            R"(<Pass><PixelShader><Code Profile="ps_2_0"><![CDATA[float4 main() : COLOR { return 1; }]]></Code></PixelShader></Pass>)"),
        assembled);
    EXPECT_EQ(1u, assemblyMessages.size());
}

TEST(Shaders, AnnotationStaysInsideTheSource)
{
    EXPECT_EQ("x(3,7): error\nline three\n       ^\n",
              AnnotateShaderErrors("line one\nline two\nline three\r\n", "x(3,7): error"));
    // Only an error line with a "(line,column):" position is kept. The first has no position and
    // the second no colon, so nothing remains.
    EXPECT_EQ("", AnnotateShaderErrors("one\n", "error without a position\n(3,7) no colon"));
    // Positions outside the source name no source line and read nothing past it.
    EXPECT_EQ("(0,1): a\n(no such source line)\n(9,1): b\n(no such source line)\n",
              AnnotateShaderErrors("one\ntwo", "(0,1): a\r(9,1): b"));
    // A caret column far past the line is kept to the line's width.
    EXPECT_EQ("(1,99999): c\nab\n   ^\n", AnnotateShaderErrors("ab", "(1,99999): c"));
}

TEST(Shaders, ADeviceFailureDropsOnlyItsTechnique)
{
    // The second pass's vertex shader has no declaration to be created with.
    Effect effect;
    const auto messages = Load(R"(<Effect><Name>Fx</Name>
      <Technique><Name>Before</Name><Pass/></Technique>
      <Technique><Name>Failing</Name><Pass/>
        <Pass><VertexShader><Code><![CDATA[vs_1_1
dcl_position v0
mov oPos, v0
]]></Code></VertexShader></Pass>
      </Technique>
      <Technique><Name>After</Name><Pass/></Technique></Effect>)",
                               effect);
    // The technique is lost as a whole, its valid first pass included, and gives a single message.
    ASSERT_EQ(1u, messages.size());
    // The message names the effect and spells the device's result as a symbol, not a number.
    EXPECT_EQ("Effect Fx: Failed to create vertex declaration: D3DERR_INVALIDCALL\n", messages[0]);
    // Those before and after the failing technique keep their order and close the gap, so After
    // moves to index 1.
    ASSERT_EQ(2, effect.GetTechniqueCount());
    EXPECT_EQ("Before", effect.GetTechnique(0).GetName());
    EXPECT_EQ("After", effect.GetTechnique(1).GetName());
}

TEST(Shaders, FindValidTechniqueTakesTheFirstThatValidates)
{
    Effect effect;
    ASSERT_TRUE(Load(R"(<Effect><Name>Fx</Name>
      <Technique><Name>Fixed</Name><Pass><RenderState State="Lighting" Value="FALSE"/></Pass></Technique>
      <Technique><Name>Second</Name><Pass/></Technique></Effect>)",
                     effect)
                    .empty());
    ASSERT_NE(nullptr, EffectsTest::Device());
    // Second is an empty pass and comes later in the document; the first technique that passes
    // validation wins.
    EXPECT_EQ("Fixed", effect.FindValidTechnique().GetName());

    Effect none;
    none.SetName("Nothing");
    // Capturing starts before the call that logs the error.
    CLogCapture log;
    // With no technique to offer, the call still returns one that can be used, with zero passes,
    // so callers test the pass count and not for null.
    EXPECT_EQ(0, none.FindValidTechnique().GetPassCount());
    EXPECT_NE(std::string::npos, log.Text().find("Error: Can't find valid technique in effect Nothing\n"));
}
