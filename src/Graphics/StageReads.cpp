/*
 * Works out which textures, samplers and stage states a draw can read. For fixed-function
 * blending, ReadsOfStages gathers the reads of the enabled stages, and StageReadsState answers for
 * a single state by the same argument rules. For pixel shaders, DeclaredSamplers walks the token
 * stream instead and reports all samplers whenever it cannot follow the code.
 */
#include "Engine/Graphics/StageReads.h"

namespace
{

bool UsesArgument0(DWORD op)
{
    return op == D3DTOP_MULTIPLYADD || op == D3DTOP_LERP;
}

bool UsesArgument1(DWORD op)
{
    return op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG2 && op != D3DTOP_BUMPENVMAP &&
           op != D3DTOP_BUMPENVMAPLUMINANCE;
}

bool UsesArgument2(DWORD op)
{
    return op != D3DTOP_DISABLE && op != D3DTOP_SELECTARG1 && op != D3DTOP_BUMPENVMAP &&
           op != D3DTOP_BUMPENVMAPLUMINANCE;
}

// Operations that read the stage's own texture whatever its arguments say.
bool ReadsOwnTexture(DWORD op)
{
    return op == D3DTOP_BLENDTEXTUREALPHA || op == D3DTOP_BLENDTEXTUREALPHAPM || op == D3DTOP_BUMPENVMAP ||
           op == D3DTOP_BUMPENVMAPLUMINANCE;
}

// Operations whose result depends on the next stage's texture.
bool ReadsNextTexture(DWORD op)
{
    return op == D3DTOP_PREMODULATE || op == D3DTOP_BUMPENVMAP || op == D3DTOP_BUMPENVMAPLUMINANCE;
}

// Adds what one operation and its arguments read.
void AddReads(DWORD op, DWORD arg0, DWORD arg1, DWORD arg2, DWORD stage, StageReads& reads)
{
    // An argument the operation ignores is replaced by D3DTA_CURRENT, which counts as neither
    // texture nor factor. So D3DTOP_SELECTARG1 with a texture in arg2 adds no sampler for it.
    const DWORD used[3] = {UsesArgument0(op) ? arg0 : D3DTA_CURRENT, UsesArgument1(op) ? arg1 : D3DTA_CURRENT,
                           UsesArgument2(op) ? arg2 : D3DTA_CURRENT};
    bool ownTexture = ReadsOwnTexture(op);
    for (DWORD arg : used)
    {
        // The mask strips modifiers such as D3DTA_COMPLEMENT, so an inverted texture still counts
        // as a texture.
        const DWORD source = arg & D3DTA_SELECTMASK;
        ownTexture = ownTexture || source == D3DTA_TEXTURE;
        reads.textureFactor = reads.textureFactor || source == D3DTA_TFACTOR;
    }
    // This operation blends by the factor's alpha without any argument naming it.
    reads.textureFactor = reads.textureFactor || op == D3DTOP_BLENDFACTORALPHA;
    if (ownTexture)
        reads.samplers |= 1u << stage;
    // Bit stage + 1: for stage 2, 2u << 2 is 8, which is sampler 3.
    if (ReadsNextTexture(op))
        reads.samplers |= 2u << stage;
}

} // namespace

// Each stage is a block of typesPerStage values indexed by state type. The stage
// firstDisabledStage itself is not visited.
StageReads ReadsOfStages(const DWORD* stages, DWORD typesPerStage, DWORD firstDisabledStage)
{
    StageReads reads;
    for (DWORD stage = 0; stage < firstDisabledStage; ++stage)
    {
        const DWORD* s = stages + stage * typesPerStage;
        AddReads(s[D3DTSS_COLOROP], s[D3DTSS_COLORARG0], s[D3DTSS_COLORARG1], s[D3DTSS_COLORARG2], stage, reads);
        AddReads(s[D3DTSS_ALPHAOP], s[D3DTSS_ALPHAARG0], s[D3DTSS_ALPHAARG1], s[D3DTSS_ALPHAARG2], stage, reads);
    }
    return reads;
}

bool StageReadsState(const DWORD* stage, DWORD type)
{
    switch (type)
    {
    case D3DTSS_COLORARG0:
        return UsesArgument0(stage[D3DTSS_COLOROP]);
    case D3DTSS_COLORARG1:
        return UsesArgument1(stage[D3DTSS_COLOROP]);
    case D3DTSS_COLORARG2:
        return UsesArgument2(stage[D3DTSS_COLOROP]);
    case D3DTSS_ALPHAARG0:
        return UsesArgument0(stage[D3DTSS_ALPHAOP]);
    case D3DTSS_ALPHAARG1:
        return UsesArgument1(stage[D3DTSS_ALPHAOP]);
    case D3DTSS_ALPHAARG2:
        return UsesArgument2(stage[D3DTSS_ALPHAOP]);
    // Other types, the two operations among them, are reported as read.
    default:
        return true;
    }
}

unsigned DeclaredSamplers(const DWORD* code, unsigned count)
{
    constexpr unsigned kEvery = ~0u;
    constexpr DWORD kEnd = 0x0000FFFF, kComment = 0xFFFE, kDeclare = 31, kSamplerRegister = 10;
    // Only pixel shader version tokens of model 2 or later pass: 0xFFFF0200 has major version 2.
    // Earlier models carry no instruction lengths to walk by.
    if (count == 0 || (code[0] & 0xFFFF0000) != 0xFFFF0000 || ((code[0] >> 8) & 0xFF) < 2)
        return kEvery;
    unsigned samplers = 0;
    for (unsigned at = 1; at < count;)
    {
        const DWORD token = code[at];
        if (token == kEnd)
            return samplers;
        const DWORD opcode = token & 0xFFFF;
        // From model 2.0 on every instruction gives its length.
        const unsigned length = opcode == kComment ? (token >> 16) & 0x7FFF : (token >> 24) & 0xF;
        // An instruction must leave room for the end token; this also keeps code[at + 2] below
        // within the array.
        if (at + length >= count)
            return kEvery;
        if (opcode == kDeclare && length == 2)
        {
            const DWORD target = code[at + 2];
            // The register type is split: its low three bits sit at 28 to 30, its high two at 11
            // and 12. 0xA00F0803 gives 2 | 8 = 10, a sampler, with number 3, so bit 3 is set.
            const DWORD registerType = ((target >> 28) & 0x7) | ((target >> 8) & 0x18);
            const DWORD number = target & 0x7FF;
            if (registerType == kSamplerRegister)
            {
                // Shifting a 32-bit value by 32 or more is undefined, and the number field can
                // hold up to 2047.
                if (number >= 32)
                    return kEvery;
                samplers |= 1u << number;
            }
        }
        // The length excludes the instruction token itself, hence the extra one.
        at += 1 + length;
    }
    // The tokens ran out without an end token, so the declarations seen so far are not relied on.
    return kEvery;
}
