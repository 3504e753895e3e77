/*
 * Holds constant tables of Direct3D 9 state numbers, names and starting values, plus small
 * functions that read them. Two functions turn a number into a diagnostic name and give an empty
 * string when there is none. Three more fill arrays owned by the caller with the values of a fresh
 * device, indexed directly by state number, so a caller can look a value up without searching.
 * Nothing here calls a device or keeps changing state, so the functions can be called in any
 * order.
 */
#include "StateTables.h"

#include <cstring>

namespace
{

// Float-valued states travel in a DWORD as their raw IEEE bits, so an integer 1 would be read as a
// tiny fraction instead of 1.0. Zero needs no such constant, because 0.0f is all zero bits.
constexpr DWORD kOne = 0x3F800000; // 1.0f

struct NamedState
{
    DWORD state;
    const char* name;
};

// Rows follow the order of kKnownRenderStates, including D3DRS_DEPTHBIAS (195) sitting between 38
// and 48. The array size is fixed by the header's count: an extra row fails to compile, but a
// missing one leaves a zeroed row whose name is a null pointer, which RenderStateName(0) would
// then return.
const NamedState kKnownStates[kKnownRenderStateCount] = {
    {D3DRS_ZENABLE, "ZEnable"},
    {D3DRS_FILLMODE, "FillMode"},
    {D3DRS_SHADEMODE, "ShadeMode"},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable"},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable"},
    {D3DRS_LASTPIXEL, "LastPixel"},
    {D3DRS_SRCBLEND, "SrcBlend"},
    {D3DRS_DESTBLEND, "DestBlend"},
    {D3DRS_CULLMODE, "CullMode"},
    {D3DRS_ZFUNC, "ZFunc"},
    {D3DRS_ALPHAREF, "AlphaRef"},
    {D3DRS_ALPHAFUNC, "AlphaFunc"},
    {D3DRS_DITHERENABLE, "DitherEnable"},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable"},
    {D3DRS_FOGENABLE, "FogEnable"},
    {D3DRS_SPECULARENABLE, "SpecularEnable"},
    {D3DRS_FOGCOLOR, "FogColor"},
    {D3DRS_FOGTABLEMODE, "FogTableMode"},
    {D3DRS_FOGSTART, "FogStart"},
    {D3DRS_FOGEND, "FogEnd"},
    {D3DRS_FOGDENSITY, "FogDensity"},
    {D3DRS_DEPTHBIAS, "DepthBias"},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable"},
    {D3DRS_STENCILENABLE, "StencilEnable"},
    {D3DRS_STENCILFAIL, "StencilFail"},
    {D3DRS_STENCILZFAIL, "StencilZFail"},
    {D3DRS_STENCILPASS, "StencilPass"},
    {D3DRS_STENCILFUNC, "StencilFunc"},
    {D3DRS_STENCILREF, "StencilRef"},
    {D3DRS_STENCILMASK, "StencilMask"},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask"},
    {D3DRS_TEXTUREFACTOR, "TextureFactor"},
    {D3DRS_WRAP0, "Wrap0"},
    {D3DRS_WRAP1, "Wrap1"},
    {D3DRS_WRAP2, "Wrap2"},
    {D3DRS_WRAP3, "Wrap3"},
    {D3DRS_WRAP4, "Wrap4"},
    {D3DRS_WRAP5, "Wrap5"},
    {D3DRS_WRAP6, "Wrap6"},
    {D3DRS_WRAP7, "Wrap7"},
    {D3DRS_CLIPPING, "Clipping"},
    {D3DRS_LIGHTING, "Lighting"},
    {D3DRS_AMBIENT, "Ambient"},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode"},
    {D3DRS_COLORVERTEX, "ColorVertex"},
    {D3DRS_LOCALVIEWER, "LocalViewer"},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals"},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource"},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource"},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource"},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource"},
    {D3DRS_VERTEXBLEND, "VertexBlend"},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable"},
    {D3DRS_POINTSIZE, "PointSize"},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin"},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable"},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable"},
    {D3DRS_POINTSCALE_A, "PointScaleA"},
    {D3DRS_POINTSCALE_B, "PointScaleB"},
    {D3DRS_POINTSCALE_C, "PointScaleC"},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultiSampleAntialias"},
    {D3DRS_MULTISAMPLEMASK, "MultiSampleMask"},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle"},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken"},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax"},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable"},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable"},
    {D3DRS_TWEENFACTOR, "TweenFactor"},
    {D3DRS_BLENDOP, "BlendOp"},
};

// What the Direct3D 9 runtime puts into every defined render state when it creates or
// resets a device. ZENABLE and POINTSIZE_MAX are placeholders (see WriteRenderStateDefaults).
struct StateValue
{
    DWORD state;
    DWORD value;
};

// Holds the same 103 numbers as kDefinedRenderStates, so a state added to one belongs in the other
// too. A row left out without lowering the count becomes {0, 0}, and WriteRenderStateDefaults
// would then write to entry 0, which is not a defined state.
const StateValue kRenderDefaults[kDefinedRenderStateCount] = {
    {D3DRS_ZENABLE, D3DZB_TRUE},
    {D3DRS_FILLMODE, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, TRUE},
    {D3DRS_ALPHATESTENABLE, FALSE},
    {D3DRS_LASTPIXEL, TRUE},
    {D3DRS_SRCBLEND, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, D3DCULL_CCW},
    {D3DRS_ZFUNC, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, 0},
    {D3DRS_ALPHAFUNC, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, FALSE},
    {D3DRS_ALPHABLENDENABLE, FALSE},
    {D3DRS_FOGENABLE, FALSE},
    {D3DRS_SPECULARENABLE, FALSE},
    {D3DRS_FOGCOLOR, 0},
    {D3DRS_FOGTABLEMODE, D3DFOG_NONE},
    {D3DRS_FOGSTART, 0},
    {D3DRS_FOGEND, kOne},
    {D3DRS_FOGDENSITY, kOne},
    {D3DRS_RANGEFOGENABLE, FALSE},
    {D3DRS_STENCILENABLE, FALSE},
    {D3DRS_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, 0},
    {D3DRS_STENCILMASK, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, 0xFFFFFFFF},
    {D3DRS_WRAP0, 0},
    {D3DRS_WRAP1, 0},
    {D3DRS_WRAP2, 0},
    {D3DRS_WRAP3, 0},
    {D3DRS_WRAP4, 0},
    {D3DRS_WRAP5, 0},
    {D3DRS_WRAP6, 0},
    {D3DRS_WRAP7, 0},
    {D3DRS_CLIPPING, TRUE},
    {D3DRS_LIGHTING, TRUE},
    {D3DRS_AMBIENT, 0},
    {D3DRS_FOGVERTEXMODE, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, TRUE},
    {D3DRS_LOCALVIEWER, TRUE},
    {D3DRS_NORMALIZENORMALS, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, 0},
    {D3DRS_POINTSIZE, kOne},
    {D3DRS_POINTSIZE_MIN, kOne},
    {D3DRS_POINTSPRITEENABLE, FALSE},
    {D3DRS_POINTSCALEENABLE, FALSE},
    {D3DRS_POINTSCALE_A, kOne},
    {D3DRS_POINTSCALE_B, 0},
    {D3DRS_POINTSCALE_C, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, TRUE},
    {D3DRS_MULTISAMPLEMASK, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, D3DPATCHEDGE_DISCRETE},
    {D3DRS_DEBUGMONITORTOKEN, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, 0},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, FALSE},
    {D3DRS_COLORWRITEENABLE, 0x0000000F},
    {D3DRS_TWEENFACTOR, 0},
    {D3DRS_BLENDOP, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, FALSE},
    {D3DRS_MINTESSELLATIONLEVEL, kOne},
    {D3DRS_MAXTESSELLATIONLEVEL, kOne},
    {D3DRS_ADAPTIVETESS_X, 0},
    {D3DRS_ADAPTIVETESS_Y, 0},
    {D3DRS_ADAPTIVETESS_Z, kOne},
    {D3DRS_ADAPTIVETESS_W, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, FALSE},
    {D3DRS_TWOSIDEDSTENCILMODE, FALSE},
    {D3DRS_CCW_STENCILFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, 0x0000000F},
    {D3DRS_COLORWRITEENABLE2, 0x0000000F},
    {D3DRS_COLORWRITEENABLE3, 0x0000000F},
    {D3DRS_BLENDFACTOR, 0xFFFFFFFF},
    {D3DRS_SRGBWRITEENABLE, 0},
    {D3DRS_DEPTHBIAS, 0},
    {D3DRS_WRAP8, 0},
    {D3DRS_WRAP9, 0},
    {D3DRS_WRAP10, 0},
    {D3DRS_WRAP11, 0},
    {D3DRS_WRAP12, 0},
    {D3DRS_WRAP13, 0},
    {D3DRS_WRAP14, 0},
    {D3DRS_WRAP15, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, FALSE},
    {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, D3DBLENDOP_ADD},
};

// Indexed by the type number itself, so the empty strings hold the places of the gaps 0, 12 to 21
// and 25. Removing one would shift every later name; for example, D3DTSS_BUMPENVLSCALE must stay
// at index 22.
const char* const kTextureStageNames[29] = {
    "",
    "ColorOp",
    "ColorArg1",
    "ColorArg2",
    "AlphaOp",
    "AlphaArg1",
    "AlphaArg2",
    "BumpEnvMat00",
    "BumpEnvMat01",
    "BumpEnvMat10",
    "BumpEnvMat11",
    "TexCoordIndex",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "",
    "BumpEnvLScale",
    "BumpEnvLOffset",
    "TextureTransformFlags",
    "",
    "ColorArg0",
    "AlphaArg0",
    "ResultArg",
};

} // namespace

// A namespace-scope const is private to its source file by default; the extern declaration in the
// included header is what makes these arrays visible to other files.
const DWORD kKnownRenderStates[kKnownRenderStateCount] = {
    7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,  35,
    36,  37,  38,  195, 48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130, 131,
    132, 133, 134, 135, 136, 137, 139, 140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154,
    155, 156, 157, 158, 159, 160, 161, 162, 163, 165, 166, 167, 168, 170, 171,
};

const DWORD kDefinedRenderStates[kDefinedRenderStateCount] = {
    7,   8,   9,   14,  15,  16,  19,  20,  22,  23,  24,  25,  26,  27,  28,  29,  34,  35,  36,  37,  38,
    48,  52,  53,  54,  55,  56,  57,  58,  59,  60,  128, 129, 130, 131, 132, 133, 134, 135, 136, 137, 139,
    140, 141, 142, 143, 145, 146, 147, 148, 151, 152, 154, 155, 156, 157, 158, 159, 160, 161, 162, 163, 165,
    166, 167, 168, 170, 171, 172, 173, 174, 175, 176, 178, 179, 180, 181, 182, 183, 184, 185, 186, 187, 188,
    189, 190, 191, 192, 193, 194, 195, 198, 199, 200, 201, 202, 203, 204, 205, 206, 207, 208, 209,
};

// The highest type is 32, which is why WriteTextureStageDefaults uses 33 slots per stage.
const DWORD kDefinedTextureStageTypes[kDefinedTextureStageTypeCount] = {1,  2,  3,  4,  5,  6,  7,  8,  9,
                                                                        10, 11, 22, 23, 24, 26, 27, 28, 32};

const DWORD kDefinedSamplerTypes[kDefinedSamplerTypeCount] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13};

// Searches by number, so row order does not affect the result. An empty result does not mean the
// state is undefined: D3DRS_SCISSORTESTENABLE (174) has a default value but no name here. The
// returned text is a string literal, so callers must not free it.
const char* RenderStateName(DWORD state)
{
    for (const NamedState& entry : kKnownStates)
    {
        if (entry.state == state)
            return entry.name;
    }
    return "";
}

// The bound check comes first because the table ends at 28: type 28 gives "ResultArg", while
// D3DTSS_CONSTANT (32) is a defined type yet falls past the end and gives an empty string.
const char* TextureStageTypeName(DWORD type)
{
    return type < sizeof(kTextureStageNames) / sizeof(kTextureStageNames[0]) ? kTextureStageNames[type] : "";
}

// The array reference makes the compiler insist on exactly 210 entries, enough for the highest
// state, D3DRS_BLENDOPALPHA (209).
void WriteRenderStateDefaults(DWORD (&states)[210], bool hasDepthBuffer, float maxPointSize)
{
    for (const StateValue& entry : kRenderDefaults)
        states[entry.state] = entry.value;
    // The two device-dependent states must be set after the loop, or the table's placeholders
    // would overwrite them.
    states[D3DRS_ZENABLE] = hasDepthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
    DWORD pointSizeBits;
    // Copies the bits rather than converting the number: 64.0f is stored as 0x42800000, where a
    // cast would store 64. memcpy also avoids the aliasing trouble of reading a float through a
    // DWORD pointer.
    std::memcpy(&pointSizeBits, &maxPointSize, sizeof(pointSizeBits));
    states[D3DRS_POINTSIZE_MAX] = pointSizeBits;
}

// Lays the stages out one after another, so type t of stage s is at s * 33 + t; the last slot is 7
// * 33 + 32 = 263. Slots of undefined types keep whatever the caller had there.
void WriteTextureStageDefaults(DWORD (&values)[8 * 33])
{
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        DWORD* v = values + stage * 33;
        // Only stage 0 starts active. The fixed-function pipeline stops at the first stage whose
        // colour operation is disabled, so stages 1 to 7 have no effect until a program enables
        // them.
        v[D3DTSS_COLOROP] = stage == 0 ? D3DTOP_MODULATE : D3DTOP_DISABLE;
        v[D3DTSS_COLORARG1] = D3DTA_TEXTURE;
        v[D3DTSS_COLORARG2] = D3DTA_CURRENT;
        v[D3DTSS_ALPHAOP] = stage == 0 ? D3DTOP_SELECTARG1 : D3DTOP_DISABLE;
        v[D3DTSS_ALPHAARG1] = D3DTA_TEXTURE;
        v[D3DTSS_ALPHAARG2] = D3DTA_CURRENT;
        v[D3DTSS_BUMPENVMAT00] = 0;
        v[D3DTSS_BUMPENVMAT01] = 0;
        v[D3DTSS_BUMPENVMAT10] = 0;
        v[D3DTSS_BUMPENVMAT11] = 0;
        // Each stage starts with the texture coordinate set of its own number, so this default
        // differs per stage: stage 3 reads set 3.
        v[D3DTSS_TEXCOORDINDEX] = stage;
        v[D3DTSS_BUMPENVLSCALE] = 0;
        v[D3DTSS_BUMPENVLOFFSET] = 0;
        v[D3DTSS_TEXTURETRANSFORMFLAGS] = D3DTTFF_DISABLE;
        v[D3DTSS_COLORARG0] = D3DTA_CURRENT;
        v[D3DTSS_ALPHAARG0] = D3DTA_CURRENT;
        v[D3DTSS_RESULTARG] = D3DTA_CURRENT;
        v[D3DTSS_CONSTANT] = 0;
    }
}

// Covers samplers 0 to 7 with 14 slots each, since sampler types run from 1 to 13. Slot 0 of each
// sampler is never written, and the last write lands at 7 * 14 + 13 = 111.
void WriteSamplerDefaults(DWORD (&values)[8 * 14])
{
    for (DWORD sampler = 0; sampler < 8; ++sampler)
    {
        DWORD* v = values + sampler * 14;
        v[D3DSAMP_ADDRESSU] = D3DTADDRESS_WRAP;
        v[D3DSAMP_ADDRESSV] = D3DTADDRESS_WRAP;
        v[D3DSAMP_ADDRESSW] = D3DTADDRESS_WRAP;
        v[D3DSAMP_BORDERCOLOR] = 0;
        v[D3DSAMP_MAGFILTER] = D3DTEXF_POINT;
        v[D3DSAMP_MINFILTER] = D3DTEXF_POINT;
        // No mip filter means mipmapping is off, so only one level is sampled until a program
        // changes this.
        v[D3DSAMP_MIPFILTER] = D3DTEXF_NONE;
        // This state is a float held as bits, and zero bits mean a bias of 0.0.
        v[D3DSAMP_MIPMAPLODBIAS] = 0;
        v[D3DSAMP_MAXMIPLEVEL] = 0;
        v[D3DSAMP_MAXANISOTROPY] = 1;
        v[D3DSAMP_SRGBTEXTURE] = 0;
        v[D3DSAMP_ELEMENTINDEX] = 0;
        v[D3DSAMP_DMAPOFFSET] = 0;
    }
}
