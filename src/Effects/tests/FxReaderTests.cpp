// Our reader of effect files (.fx): what it takes from a file, and the clear refusals
// of broken ones.
#include "Engine/Effects/FxEffect.h"
#include "Engine/Graphics/ResourceManager.h"

#include "EffectsTestDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{

// Either branch of the #ifdef leaves five semantics, four outside the condition and one inside it.
// The first technique has two passes and the second has one, which tells the two apart by pass
// count. The broken cases below also cut their texts out of this one.
const char* const kSmallEffect = R"(
// comment
float4x4 m : MatrixWorldViewProjection;
float4 tint : FogColor < string UIName = "tint"; > = {0.25, 0.5, 0.75, 1};
float tile : BumpTexCoordTile = 5;
texture bump : TextureBump;
#ifdef USE_EXTRA
float extra : RefractAttenuation;
#else
float other : FresnelPow;
#endif
sampler s = sampler_state { Texture = <bump>; AddressU = Wrap; MinFilter = Linear; };
technique T
{
    pass P0
    {
        ZEnable = True;
        CullMode = None;
        VertexShaderConstant4[0] = <m>;
        PixelShaderConstant1[0] = <tint>;
        Sampler[0] = (s);
        VertexShader = asm { vs_2_0
            dcl_position v0
            m4x4 oPos, v0, c0 };
        PixelShader = asm { ps_2_0
            mov oC0, c0 };
    }
    pass P1 { ZWriteEnable = False; }
}
technique Second { pass { } }
)";

TEST(FxReader, ReadsParametersSemanticsTechniquesAndMacros)
{
    IDirect3DDevice9* device = EffectsTest::Device();
    ASSERT_NE(device, nullptr);
    struct Case
    {
        const char* what;
        std::vector<FxEffectMacro> macros;
        // The semantic of the branch that is read, and below it the one of the branch that is
        // skipped.
        const char* present;
        const char* absent;
    };
    const Case cases[] = {
        {"without the macro", {}, "FresnelPow", "RefractAttenuation"},
        {"with the macro", {{"USE_EXTRA", ""}}, "RefractAttenuation", "FresnelPow"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string errors;
        // Preset to a failure, so that the D3D_OK expected below must come from the call.
        HRESULT hr = E_FAIL;
        auto effect = CreateOwnFxEffect(device, kSmallEffect, c.macros, errors, hr);
        ASSERT_TRUE(effect) << errors;
        EXPECT_EQ(hr, D3D_OK);
        EXPECT_STREQ(effect->GetKind(), "own");
        EXPECT_NE(effect->GetParameterBySemantic("MatrixWorldViewProjection"), nullptr);
        EXPECT_NE(effect->GetParameterBySemantic("fogcolor"), nullptr) << "semantics match without case";
        EXPECT_NE(effect->GetParameterBySemantic(c.present), nullptr);
        EXPECT_EQ(effect->GetParameterBySemantic(c.absent), nullptr);
        EXPECT_EQ(effect->GetParameterBySemantic("TextureDepth"), nullptr);
        // MatrixWorldViewProjection, FogColor, BumpTexCoordTile and TextureBump, plus the one from
        // the branch taken.
        EXPECT_EQ(effect->GetSemantics().size(), 5u);
        UINT passes = 0;
        ASSERT_EQ(effect->Begin(&passes), D3D_OK);
        EXPECT_EQ(passes, 2u) << "only the first technique is drawn";
        ASSERT_EQ(effect->BeginPass(0), D3D_OK);
        CResourceManager* rm = CResourceManager::Instance();
        EXPECT_EQ(rm->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
        // The filter stands in the sampler_state block of s, so this also shows that Sampler[0] =
        // (s) carries the block's states to sampler 0.
        EXPECT_EQ(rm->GetSamplerState(0, D3DSAMP_MINFILTER), static_cast<DWORD>(D3DTEXF_LINEAR));
        IDirect3DVertexShader9* vs = nullptr;
        device->GetVertexShader(&vs);
        EXPECT_NE(vs, nullptr);
        // GetVertexShader added a reference to the shader it returned, which has to be given back.
        if (vs)
            vs->Release();
        // Starts as zeros, so a failed read cannot pass for the 0.5 expected in the second
        // component of tint.
        float constant[4] = {};
        device->GetPixelShaderConstantF(0, constant, 1);
        EXPECT_FLOAT_EQ(constant[1], 0.5f) << "initial values reach their registers";
        effect->EndPass();
        effect->End();
        // Pass P0 set the mode to none; counter-clockwise is the Direct3D default it returns to.
        EXPECT_EQ(rm->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW)) << "End restores";
    }
}

// A refusal has three signs, checked for each case: no effect, a failing result code and the
// reason in the error text.
TEST(FxReader, BrokenFilesAreRefusedWithAReason)
{
    IDirect3DDevice9* device = EffectsTest::Device();
    ASSERT_NE(device, nullptr);
    const std::string good = kSmallEffect;
    struct Case
    {
        const char* what;
        std::string text;
        // A fragment of the error text, not the whole of it.
        const char* reason;
    };
    // The first two texts are cut from the good one. One ends before its first technique, leaving
    // parameters alone; the other ends 40 characters past the middle, inside pass P0, with its
    // braces still open.
    const Case cases[] = {
        {"no technique", good.substr(0, good.find("technique T")), "no technique"},
        {"truncated", good.substr(0, good.size() / 2 + 40), "line"},
        {"truncated in a condition", "#ifdef A\nfloat x : FogColor;\n", "ends inside an #ifdef"},
        {"shader that does not assemble",
         "float4 c : FogColor;\ntechnique T { pass { PixelShader = asm { ps_2_0\n mov oC0, r99 }; } }",
         "pixel shader does not assemble"},
        {"unknown render state", "technique T { pass { NoSuchState = 1; } }",
         "unknown render state 'NoSuchState'"},
        {"unknown parameter", "technique T { pass { VertexShaderConstant4[0] = <nothing>; } }",
         "unknown parameter 'nothing'"},
        {"unknown type", "float17 x;", "unknown type"},
        {"HLSL compile", "technique T { pass { VertexShader = compile vs_2_0 main(); } }", "only asm"},
        {"include", "#include \"other.fx\"\n", "unsupported directive"},
        {"deep conditions",
         std::string(40 * 9, ' ')
             .replace(0, 0,
                      [] {
                          // Forty conditions are opened and none is closed, yet the depth must be
                          // the reason given, not the missing ends. The text goes in front of the
                          // 360 blanks (40 times 9), which stay behind it.
                          std::string s;
                          for (int i = 0; i < 40; ++i)
                              s += "#ifdef X\n";
                          return s;
                      }()),
         "nested deeper"},
        {"unterminated comment", "/* float x;", "unterminated comment"},
        // The file's macros go to the assembler, whose preprocessor expands them without end.
        {"macros that expand to 2^40 tokens",
         [] {
             // Each macro names the one before it twice, so M1 stands for 2 tokens, M2 for 4 and
             // M40 for 2^40, out of 41 short lines. Written out with single spaces, Mn takes 3 *
             // 2^n - 1 characters: M18 has 786431 and M19 has 1572863, which is already past the
             // limit of 1048576 named in the reason.
             std::string s = "#define M0 c0\n";
             for (int i = 1; i <= 40; ++i)
                 s += "#define M" + std::to_string(i) + " M" + std::to_string(i - 1) + " M" +
                      std::to_string(i - 1) + "\n";
             return s + "technique T { pass { PixelShader = asm { ps_2_0\n mov oC0, M40 }; } }";
         }(),
         "pixel shader does not assemble: refused: its macros expand to more than 1048576 bytes"},
        {"a macro naming itself",
         "#define A A\ntechnique T { pass { PixelShader = asm { ps_2_0\n mov oC0, A }; } }",
         "refused: macro A expands into itself"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::string errors;
        // Preset to success, so that the failure expected below must be set by the call.
        HRESULT hr = S_OK;
        auto effect = CreateOwnFxEffect(device, c.text, {}, errors, hr);
        EXPECT_FALSE(effect);
        EXPECT_TRUE(FAILED(hr));
        EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    }
}

} // namespace
