// What a draw's texturing reads: the fixed-function stages' samplers and texture factor,
// and the samplers a pixel shader declares.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/StageReads.h"

#include <gtest/gtest.h>

#include <d3dx9shader.h>

#include <cstring>
#include <vector>

namespace
{

// Feeds shader code and stage tables to DeclaredSamplers and ReadsOfStages and compares the
// answers with masks in which bit n stands for sampler n. Shaders are assembled from text at run
// time, then also cut or stripped to see that unreadable code gives the cautious answer, every bit
// set, as in this constant. The stage cases fill a table laid out like the cache's own, one row of
// kTextureStageTypes values per stage.
constexpr unsigned kEvery = ~0u;

// Returns the code as 32-bit words, or an empty vector when the source does not assemble, so
// callers check for that before using it.
std::vector<DWORD> Assemble(const char* source)
{
    ID3DXBuffer* code = nullptr;
    std::vector<DWORD> words;
    if (SUCCEEDED(D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0, &code,
                                     nullptr)) &&
        code)
    {
        // The pointer belongs to the buffer, so the words are copied out before the release. The
        // buffer size is in bytes, hence the division.
        const DWORD* begin = static_cast<const DWORD*>(code->GetBufferPointer());
        words.assign(begin, begin + code->GetBufferSize() / sizeof(DWORD));
        code->Release();
    }
    return words;
}

} // namespace

TEST(StageReads, APixelShaderReadsTheSamplersItDeclares)
{
    struct Case
    {
        const char* source;
        // Declaring s0 and s3 gives 1 + 8 = 0x9; s5 alone gives 0x20.
        unsigned samplers;
    };
    const Case cases[] = {
        // Before model 2.0 nothing is declared: every sampler counts as read.
        {"ps_1_1\n tex t0\n mov r0, t0\n", kEvery},
        {"ps_2_0\n mov oC0, c0\n", 0},
        {"ps_2_0\n dcl t0.xy\n dcl_2d s0\n dcl_cube s3\n texld r0, t0, s0\n texld r1, t0, s3\n"
         " add oC0, r0, r1\n",
         0x9},
        {"ps_3_0\n dcl_texcoord0 v0.xy\n def c0, 1, 0, 0, 1\n dcl_2d s5\n texld r0, v0, s5\n"
         " mul oC0, r0, c0\n",
         1u << 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.source);
        const std::vector<DWORD> code = Assemble(c.source);
        ASSERT_FALSE(code.empty());
        EXPECT_EQ(DeclaredSamplers(code.data(), static_cast<unsigned>(code.size())), c.samplers);
    }

    // Code that does not read as a whole shader counts as reading every sampler.
    std::vector<DWORD> code = Assemble("ps_2_0\n dcl t0.xy\n dcl_2d s2\n texld r0, t0, s2\n mov oC0, r0\n");
    // Makes sure that the cut to three words below really removes something.
    ASSERT_GT(code.size(), 4u);
    EXPECT_EQ(DeclaredSamplers(code.data(), 0), kEvery);
    EXPECT_EQ(DeclaredSamplers(code.data(), static_cast<unsigned>(code.size()) - 1), kEvery); // no end
    EXPECT_EQ(DeclaredSamplers(code.data(), 3), kEvery);                                      // cut short
    // Without its first word, the version, the rest is no recognisable shader even though its end
    // is intact.
    std::vector<DWORD> noVersion(code.begin() + 1, code.end());
    EXPECT_EQ(DeclaredSamplers(noVersion.data(), static_cast<unsigned>(noVersion.size())), kEvery);
}

TEST(StageReads, FixedFunctionStagesReadWhatTheirOperationsTake)
{
    constexpr DWORD kTypes = CResourceManager::kTextureStageTypes;
    struct Stage
    {
        DWORD colorOp, colorArg1, colorArg2, alphaOp, alphaArg1, alphaArg2;
    };
    struct Case
    {
        const char* name;
        std::vector<Stage> stages; // the enabled ones; the next is disabled
        unsigned samplers;
        bool textureFactor;
    };
    // The operation decides what counts, not the arguments alone. SELECTARG1 ignores the second
    // argument, so a factor there is not read. BLENDTEXTUREALPHA reads its own stage's texture
    // though no argument names it, which gives 0x2 for stage 1. BUMPENVMAP in stage 0 reads its
    // bump map and the texture of stage 1, so 1 + 2 = 0x3. D3DTA_COMPLEMENT is a flag added to the
    // argument and must not hide the texture beneath it.
    const Case cases[] = {
        {"nothing enabled", {}, 0, false},
        {"texture modulated",
         {{D3DTOP_MODULATE, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TEXTURE, D3DTA_TFACTOR}},
         0x1, false},
        {"texture only in an argument the operation drops",
         {{D3DTOP_SELECTARG2, D3DTA_TEXTURE, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_TFACTOR, D3DTA_TEXTURE}},
         0, true},
        {"blending by the texture's alpha",
         {{D3DTOP_SELECTARG1, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT},
          {D3DTOP_BLENDTEXTUREALPHA, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_CURRENT,
           D3DTA_CURRENT}},
         0x2, false},
        {"bump map reading the next stage's texture",
         {{D3DTOP_BUMPENVMAP, D3DTA_CURRENT, D3DTA_DIFFUSE, D3DTOP_SELECTARG1, D3DTA_DIFFUSE, D3DTA_CURRENT}},
         0x3, false},
        {"complemented texture and the factor's alpha",
         {{D3DTOP_MODULATE, D3DTA_TEXTURE | D3DTA_COMPLEMENT, D3DTA_DIFFUSE, D3DTOP_BLENDFACTORALPHA,
           D3DTA_DIFFUSE, D3DTA_CURRENT}},
         0x1, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Rows past the case's stages stay 0, which is not D3DTOP_DISABLE, so the number of
        // enabled stages is passed separately below.
        std::vector<DWORD> states(kTypes * 8, 0);
        for (std::size_t i = 0; i < c.stages.size(); ++i)
        {
            // Row i starts at i * kTypes, and the D3DTSS numbers index straight into it.
            DWORD* stage = &states[i * kTypes];
            stage[D3DTSS_COLOROP] = c.stages[i].colorOp;
            stage[D3DTSS_COLORARG1] = c.stages[i].colorArg1;
            stage[D3DTSS_COLORARG2] = c.stages[i].colorArg2;
            stage[D3DTSS_ALPHAOP] = c.stages[i].alphaOp;
            stage[D3DTSS_ALPHAARG1] = c.stages[i].alphaArg1;
            stage[D3DTSS_ALPHAARG2] = c.stages[i].alphaArg2;
        }
        const StageReads reads = ReadsOfStages(states.data(), kTypes, static_cast<DWORD>(c.stages.size()));
        EXPECT_EQ(reads.samplers, c.samplers);
        EXPECT_EQ(reads.textureFactor, c.textureFactor);
    }
}
