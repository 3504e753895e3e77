/*
 * Describes the Direct3D 9 render, texture-stage and sampler states in constant tables and answers
 * lookups from them. A state row ties a state's number to its names, the kind of value it takes
 * and its default; a second table names the values of each kind. Lookups by number and by kind are
 * binary searches, so the order of the rows matters as much as their content. Three writers spread
 * the defaults over flat DWORD arrays, laid out with the same keys CStateCache computes in its
 * setters. The one table built at run time is the list of named render states, made on first use.
 */
#include "Engine/Graphics/StateTable.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace
{

// The bit pattern, not the number, because the default column is a DWORD that goes to the device
// as it is. Writing 1 there would be read back as a float of about 1.4e-45.
constexpr DWORD kOne = 0x3F800000; // 1.0f

using V = StateValue;

// Every row's default is what the Direct3D 9 runtime puts into the state when it
// creates or resets a device, as a device here reports it.
const StateRow kRenderRows[] = {
    {D3DRS_ZENABLE, "ZEnable", "ZEnable", V::ZBuffer, D3DZB_TRUE}, // with a depth buffer
    {D3DRS_FILLMODE, "FillMode", "FillMode", V::Fill, D3DFILL_SOLID},
    {D3DRS_SHADEMODE, "ShadeMode", "ShadeMode", V::Shade, D3DSHADE_GOURAUD},
    {D3DRS_ZWRITEENABLE, "ZWriteEnable", "ZWriteEnable", V::Bool, TRUE},
    {D3DRS_ALPHATESTENABLE, "AlphaTestEnable", "AlphaTestEnable", V::Bool, FALSE},
    {D3DRS_LASTPIXEL, "LastPixel", "LastPixel", V::Bool, TRUE},
    {D3DRS_SRCBLEND, "SrcBlend", "SrcBlend", V::Blend, D3DBLEND_ONE},
    {D3DRS_DESTBLEND, "DestBlend", "DestBlend", V::Blend, D3DBLEND_ZERO},
    {D3DRS_CULLMODE, "CullMode", "CullMode", V::Cull, D3DCULL_CCW},
    {D3DRS_ZFUNC, "ZFunc", "ZFunc", V::Compare, D3DCMP_LESSEQUAL},
    {D3DRS_ALPHAREF, "AlphaRef", "AlphaRef", V::Dword, 0},
    {D3DRS_ALPHAFUNC, "AlphaFunc", "AlphaFunc", V::Compare, D3DCMP_ALWAYS},
    {D3DRS_DITHERENABLE, "DitherEnable", "DitherEnable", V::Bool, FALSE},
    {D3DRS_ALPHABLENDENABLE, "AlphaBlendEnable", "AlphaBlendEnable", V::Bool, FALSE},
    {D3DRS_FOGENABLE, "FogEnable", "FogEnable", V::Bool, FALSE},
    {D3DRS_SPECULARENABLE, "SpecularEnable", "SpecularEnable", V::Bool, FALSE},
    {D3DRS_FOGCOLOR, "FogColor", "FogColor", V::Colour, 0},
    {D3DRS_FOGTABLEMODE, "FogTableMode", "FogTableMode", V::Fog, D3DFOG_NONE},
    {D3DRS_FOGSTART, "FogStart", "FogStart", V::Float, 0},
    {D3DRS_FOGEND, "FogEnd", "FogEnd", V::Float, kOne},
    {D3DRS_FOGDENSITY, "FogDensity", "FogDensity", V::Float, kOne},
    {D3DRS_RANGEFOGENABLE, "RangeFogEnable", "RangeFogEnable", V::Bool, FALSE},
    {D3DRS_STENCILENABLE, "StencilEnable", "StencilEnable", V::Bool, FALSE},
    {D3DRS_STENCILFAIL, "StencilFail", "StencilFail", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILZFAIL, "StencilZFail", "StencilZFail", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILPASS, "StencilPass", "StencilPass", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_STENCILFUNC, "StencilFunc", "StencilFunc", V::Compare, D3DCMP_ALWAYS},
    {D3DRS_STENCILREF, "StencilRef", "StencilRef", V::Dword, 0},
    {D3DRS_STENCILMASK, "StencilMask", "StencilMask", V::Dword, 0xFFFFFFFF},
    {D3DRS_STENCILWRITEMASK, "StencilWriteMask", "StencilWriteMask", V::Dword, 0xFFFFFFFF},
    {D3DRS_TEXTUREFACTOR, "TextureFactor", "TextureFactor", V::Colour, 0xFFFFFFFF},
    {D3DRS_WRAP0, "Wrap0", "Wrap0", V::WrapFlags, 0},
    {D3DRS_WRAP1, "Wrap1", "Wrap1", V::WrapFlags, 0},
    {D3DRS_WRAP2, "Wrap2", "Wrap2", V::WrapFlags, 0},
    {D3DRS_WRAP3, "Wrap3", "Wrap3", V::WrapFlags, 0},
    {D3DRS_WRAP4, "Wrap4", "Wrap4", V::WrapFlags, 0},
    {D3DRS_WRAP5, "Wrap5", "Wrap5", V::WrapFlags, 0},
    {D3DRS_WRAP6, "Wrap6", "Wrap6", V::WrapFlags, 0},
    {D3DRS_WRAP7, "Wrap7", "Wrap7", V::WrapFlags, 0},
    {D3DRS_CLIPPING, "Clipping", "Clipping", V::Bool, TRUE},
    {D3DRS_LIGHTING, "Lighting", "Lighting", V::Bool, TRUE},
    {D3DRS_AMBIENT, "Ambient", "Ambient", V::Colour, 0},
    {D3DRS_FOGVERTEXMODE, "FogVertexMode", "FogVertexMode", V::Fog, D3DFOG_NONE},
    {D3DRS_COLORVERTEX, "ColorVertex", "ColorVertex", V::Bool, TRUE},
    {D3DRS_LOCALVIEWER, "LocalViewer", "LocalViewer", V::Bool, TRUE},
    {D3DRS_NORMALIZENORMALS, "NormalizeNormals", "NormalizeNormals", V::Bool, FALSE},
    {D3DRS_DIFFUSEMATERIALSOURCE, "DiffuseMaterialSource", "DiffuseMaterialSource", V::MaterialSource,
     D3DMCS_COLOR1},
    {D3DRS_SPECULARMATERIALSOURCE, "SpecularMaterialSource", "SpecularMaterialSource", V::MaterialSource,
     D3DMCS_COLOR2},
    {D3DRS_AMBIENTMATERIALSOURCE, "AmbientMaterialSource", "AmbientMaterialSource", V::MaterialSource,
     D3DMCS_MATERIAL},
    {D3DRS_EMISSIVEMATERIALSOURCE, "EmissiveMaterialSource", "EmissiveMaterialSource", V::MaterialSource,
     D3DMCS_MATERIAL},
    {D3DRS_VERTEXBLEND, "VertexBlend", "VertexBlend", V::VertexBlend, D3DVBF_DISABLE},
    {D3DRS_CLIPPLANEENABLE, "ClipPlaneEnable", "ClipPlaneEnable", V::ClipPlanes, 0},
    {D3DRS_POINTSIZE, "PointSize", "PointSize", V::Float, kOne},
    {D3DRS_POINTSIZE_MIN, "PointSizeMin", "PointSizeMin", V::Float, kOne},
    {D3DRS_POINTSPRITEENABLE, "PointSpriteEnable", "PointSpriteEnable", V::Bool, FALSE},
    {D3DRS_POINTSCALEENABLE, "PointScaleEnable", "PointScaleEnable", V::Bool, FALSE},
    {D3DRS_POINTSCALE_A, "PointScaleA", "PointScaleA", V::Float, kOne},
    {D3DRS_POINTSCALE_B, "PointScaleB", "PointScaleB", V::Float, 0},
    {D3DRS_POINTSCALE_C, "PointScaleC", "PointScaleC", V::Float, 0},
    {D3DRS_MULTISAMPLEANTIALIAS, "MultiSampleAntialias", "MultisampleAntialias", V::Bool, TRUE},
    {D3DRS_MULTISAMPLEMASK, "MultiSampleMask", "MustisampleMask", V::Dword, 0xFFFFFFFF},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle", "PatchEdgeStyle", V::PatchEdge, D3DPATCHEDGE_DISCRETE},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken", "DebugMonitorToken", V::DebugMonitor, 0xBAADCAFE},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax", "PointSizeMax", V::Float, 0}, // the device's largest point size
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable", "IndexedVertexBlendEnable", V::Bool, FALSE},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable", "ColorWriteEnable", V::ColourWrite, 0x0000000F},
    {D3DRS_TWEENFACTOR, "TweenFactor", "TweenFactor", V::Float, 0},
    {D3DRS_BLENDOP, "BlendOp", "BlendOp", V::BlendOp, D3DBLENDOP_ADD},
    {D3DRS_POSITIONDEGREE, "", "", V::Dword, D3DDEGREE_CUBIC},
    {D3DRS_NORMALDEGREE, "", "", V::Dword, D3DDEGREE_LINEAR},
    {D3DRS_SCISSORTESTENABLE, "", "", V::Bool, FALSE},
    {D3DRS_SLOPESCALEDEPTHBIAS, "", "", V::Float, 0},
    {D3DRS_ANTIALIASEDLINEENABLE, "", "", V::Bool, FALSE},
    {D3DRS_MINTESSELLATIONLEVEL, "", "", V::Float, kOne},
    {D3DRS_MAXTESSELLATIONLEVEL, "", "", V::Float, kOne},
    {D3DRS_ADAPTIVETESS_X, "", "", V::Float, 0},
    {D3DRS_ADAPTIVETESS_Y, "", "", V::Float, 0},
    {D3DRS_ADAPTIVETESS_Z, "", "", V::Float, kOne},
    {D3DRS_ADAPTIVETESS_W, "", "", V::Float, 0},
    {D3DRS_ENABLEADAPTIVETESSELLATION, "", "", V::Bool, FALSE},
    {D3DRS_TWOSIDEDSTENCILMODE, "", "", V::Bool, FALSE},
    {D3DRS_CCW_STENCILFAIL, "", "", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILZFAIL, "", "", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILPASS, "", "", V::StencilOp, D3DSTENCILOP_KEEP},
    {D3DRS_CCW_STENCILFUNC, "", "", V::Compare, D3DCMP_ALWAYS},
    {D3DRS_COLORWRITEENABLE1, "", "", V::ColourWrite, 0x0000000F},
    {D3DRS_COLORWRITEENABLE2, "", "", V::ColourWrite, 0x0000000F},
    {D3DRS_COLORWRITEENABLE3, "", "", V::ColourWrite, 0x0000000F},
    {D3DRS_BLENDFACTOR, "", "", V::Colour, 0xFFFFFFFF},
    {D3DRS_SRGBWRITEENABLE, "", "", V::Bool, FALSE},
    {D3DRS_DEPTHBIAS, "DepthBias", "DepthBias", V::DepthBias, 0},
    {D3DRS_WRAP8, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP9, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP10, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP11, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP12, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP13, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP14, "", "", V::WrapFlags, 0},
    {D3DRS_WRAP15, "", "", V::WrapFlags, 0},
    {D3DRS_SEPARATEALPHABLENDENABLE, "", "", V::Bool, FALSE},
    {D3DRS_SRCBLENDALPHA, "", "", V::Blend, D3DBLEND_ONE},
    {D3DRS_DESTBLENDALPHA, "", "", V::Blend, D3DBLEND_ZERO},
    {D3DRS_BLENDOPALPHA, "", "", V::BlendOp, D3DBLENDOP_ADD},
};

// Stage 0 modulates its texture; the later stages start disabled. A stage's coordinate
// index starts at the stage's own number.
const StateRow kTextureStageRows[] = {
    {D3DTSS_COLOROP, "ColorOp", "ColorOp", V::TextureOp, D3DTOP_DISABLE, D3DTOP_MODULATE},
    {D3DTSS_COLORARG1, "ColorArg1", "ColorArg1", V::TextureArg, D3DTA_TEXTURE},
    {D3DTSS_COLORARG2, "ColorArg2", "ColorArg2", V::TextureArg, D3DTA_CURRENT},
    {D3DTSS_ALPHAOP, "AlphaOp", "AlphaOp", V::TextureOp, D3DTOP_DISABLE, D3DTOP_SELECTARG1},
    {D3DTSS_ALPHAARG1, "AlphaArg1", "AlphaArg1", V::TextureArg, D3DTA_TEXTURE},
    {D3DTSS_ALPHAARG2, "AlphaArg2", "AlphaArg2", V::TextureArg, D3DTA_CURRENT},
    {D3DTSS_BUMPENVMAT00, "BumpEnvMat00", "BumpenvMat00", V::Float, 0},
    {D3DTSS_BUMPENVMAT01, "BumpEnvMat01", "BumpenvMat01", V::Float, 0},
    {D3DTSS_BUMPENVMAT10, "BumpEnvMat10", "BumpenvMat10", V::Float, 0},
    {D3DTSS_BUMPENVMAT11, "BumpEnvMat11", "BumpenvMat11", V::Float, 0},
    {D3DTSS_TEXCOORDINDEX, "TexCoordIndex", "TexcoordIndex", V::TexCoordIndex, 0},
    {D3DTSS_BUMPENVLSCALE, "BumpEnvLScale", "BumpenvScale", V::Float, 0},
    {D3DTSS_BUMPENVLOFFSET, "BumpEnvLOffset", "BumpenvLoffSet", V::Float, 0},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags", "TextureTransformFlags", V::TextureTransform,
     D3DTTFF_DISABLE},
    {D3DTSS_COLORARG0, "ColorArg0", "ColorArg0", V::TextureArg, D3DTA_CURRENT},
    {D3DTSS_ALPHAARG0, "AlphaArg0", "AlphaArg0", V::TextureArg, D3DTA_CURRENT},
    {D3DTSS_RESULTARG, "ResultArg", "ResultArg", V::TextureArg, D3DTA_CURRENT},
    {D3DTSS_CONSTANT, "", "", V::Colour, 0},
};

// Must stay in ascending order of state number, since Find searches it by halves. Unlike the
// texture-stage rows, no row here gives a separate value for the first unit: every sampler starts
// with the same defaults.
const StateRow kSamplerRows[] = {
    {D3DSAMP_ADDRESSU, "AddressU", "AddressU", V::Address, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSV, "AddressV", "AddressV", V::Address, D3DTADDRESS_WRAP},
    {D3DSAMP_ADDRESSW, "AddressW", "AddressW", V::Address, D3DTADDRESS_WRAP},
    {D3DSAMP_BORDERCOLOR, "BorderColor", "BorderColor", V::Colour, 0},
    {D3DSAMP_MAGFILTER, "MagFilter", "MagFilter", V::Filter, D3DTEXF_POINT},
    {D3DSAMP_MINFILTER, "MinFilter", "MinFilter", V::Filter, D3DTEXF_POINT},
    {D3DSAMP_MIPFILTER, "MipFilter", "MipFilter", V::Filter, D3DTEXF_NONE},
    {D3DSAMP_MIPMAPLODBIAS, "MipMapLodBias", "MipMapLodBias", V::Float, 0},
    {D3DSAMP_MAXMIPLEVEL, "MaxMipLevel", "MaxMipLevel", V::Dword, 0},
    {D3DSAMP_MAXANISOTROPY, "MaxAnisotropy", "MaxAnisotropy", V::Dword, 1},
    {D3DSAMP_SRGBTEXTURE, "", "", V::Bool, FALSE},
    {D3DSAMP_ELEMENTINDEX, "", "", V::Dword, 0},
    {D3DSAMP_DMAPOFFSET, "", "", V::Dword, 0},
};

// Takes the table by reference so that its length is deduced at compile time. A family's count
// therefore follows when a row is added, and passing a plain pointer does not compile.
template <std::size_t N> constexpr unsigned Count(const StateRow (&)[N])
{
    return static_cast<unsigned>(N);
}

// Indexed by StateKind.
const StateFamily kFamilies[] = {
    {"render state", kRenderRows, Count(kRenderRows)},
    {"texture-stage state", kTextureStageRows, Count(kTextureStageRows)},
    {"sampler state", kSamplerRows, Count(kSamplerRows)},
};

// By kind, then value. The dump and effect files each have words of their own for a
// few values: the dump names cull modes by the face they remove, effect files by the
// winding; the dump has no words for the z-buffer or debug-monitor values.
const StateValueName kValueNames[] = {
    {V::TexCoordIndex, D3DTSS_TCI_CAMERASPACENORMAL, nullptr, "CAMERASPACENORMAL"},
    {V::TexCoordIndex, D3DTSS_TCI_CAMERASPACEPOSITION, nullptr, "CAMERASPACEPOSITION"},
    {V::TexCoordIndex, D3DTSS_TCI_CAMERASPACEREFLECTIONVECTOR, nullptr, "CAMERASPACEREFLECTIONVECTOR"},
    {V::ZBuffer, D3DZB_FALSE, nullptr, "FALSE"},
    {V::ZBuffer, D3DZB_TRUE, nullptr, "TRUE"},
    {V::ZBuffer, D3DZB_USEW, nullptr, "USEW"},
    {V::Fill, D3DFILL_POINT, "Point", "POINT"},
    {V::Fill, D3DFILL_WIREFRAME, "WireFrame", "WIREFRAME"},
    {V::Fill, D3DFILL_SOLID, "Solid", "SOLID"},
    {V::Shade, D3DSHADE_FLAT, "Flat", "FLAT"},
    {V::Shade, D3DSHADE_GOURAUD, "Gouraud", "GOURAUD"},
    {V::Shade, D3DSHADE_PHONG, "Phong", "PHONG"},
    {V::Blend, D3DBLEND_ZERO, "Zero", "ZERO"},
    {V::Blend, D3DBLEND_ONE, "One", "ONE"},
    {V::Blend, D3DBLEND_SRCCOLOR, "SrcColor", "SRCCOLOR"},
    {V::Blend, D3DBLEND_INVSRCCOLOR, "InvSrcColor", "INVSRCCOLOR"},
    {V::Blend, D3DBLEND_SRCALPHA, "SrcAlpha", "SRCALPHA"},
    {V::Blend, D3DBLEND_INVSRCALPHA, "InvSrcAlpha", "INVSRCALPHA"},
    {V::Blend, D3DBLEND_DESTALPHA, "DestAlpha", "DESTALPHA"},
    {V::Blend, D3DBLEND_INVDESTALPHA, "InvDestAlpha", "INVDESTALPHA"},
    {V::Blend, D3DBLEND_DESTCOLOR, "DestColor", "DESTCOLOR"},
    {V::Blend, D3DBLEND_INVDESTCOLOR, "InvDestColor", "INVDESTCOLOR"},
    {V::Blend, D3DBLEND_SRCALPHASAT, "SrcAlphaSat", "SRCALPHASAT"},
    {V::Blend, D3DBLEND_BOTHSRCALPHA, "BothSrcAlpha", "BOTHSRCALPHA"},
    {V::Blend, D3DBLEND_BOTHINVSRCALPHA, "BothInvSrcAlpha", "BOTHINVSRCALPHA"},
    {V::Cull, D3DCULL_NONE, "None", "NONE"},
    {V::Cull, D3DCULL_CW, "Front", "CW"},
    {V::Cull, D3DCULL_CCW, "Back", "CCW"},
    {V::Compare, D3DCMP_NEVER, "Never", "NEVER"},
    {V::Compare, D3DCMP_LESS, "Less", "LESS"},
    {V::Compare, D3DCMP_EQUAL, "Equal", "EQUAL"},
    {V::Compare, D3DCMP_LESSEQUAL, "LessEqual", "LESSEQUAL"},
    {V::Compare, D3DCMP_GREATER, "Greater", "GREATER"},
    {V::Compare, D3DCMP_NOTEQUAL, "NotEqual", "NOTEQUAL"},
    {V::Compare, D3DCMP_GREATEREQUAL, "GreaterEqual", "GREATEREQUAL"},
    {V::Compare, D3DCMP_ALWAYS, "Always", "ALWAYS"},
    {V::Fog, D3DFOG_NONE, "None", "NONE"},
    {V::Fog, D3DFOG_EXP, "Exp", "EXP"},
    {V::Fog, D3DFOG_EXP2, "Exp2", "EXP2"},
    {V::Fog, D3DFOG_LINEAR, "Linear", "LINEAR"},
    {V::StencilOp, D3DSTENCILOP_KEEP, "Keep", "KEEP"},
    {V::StencilOp, D3DSTENCILOP_ZERO, "Zero", "ZERO"},
    {V::StencilOp, D3DSTENCILOP_REPLACE, "Replace", "REPLACE"},
    {V::StencilOp, D3DSTENCILOP_INCRSAT, "IncrSat", "INCRSAT"},
    {V::StencilOp, D3DSTENCILOP_DECRSAT, "DecrSat", "DECRSAT"},
    {V::StencilOp, D3DSTENCILOP_INVERT, "Invert", "INVERT"},
    {V::StencilOp, D3DSTENCILOP_INCR, "Incr", "INCR"},
    {V::StencilOp, D3DSTENCILOP_DECR, "Decr", "DECR"},
    {V::MaterialSource, D3DMCS_MATERIAL, "Material", "MATERIAL"},
    {V::MaterialSource, D3DMCS_COLOR1, "Diffuse", "COLOR1"},
    {V::MaterialSource, D3DMCS_COLOR2, "Specular", "COLOR2"},
    {V::VertexBlend, D3DVBF_DISABLE, "Disable", "DISABLE"},
    {V::VertexBlend, D3DVBF_1WEIGHTS, "1Weights", "1WEIGHTS"},
    {V::VertexBlend, D3DVBF_2WEIGHTS, "2Weights", "2WEIGHTS"},
    {V::VertexBlend, D3DVBF_3WEIGHTS, "3Weights", "3WEIGHTS"},
    {V::VertexBlend, D3DVBF_TWEENING, "Tweening", "TWEENING"},
    {V::VertexBlend, D3DVBF_0WEIGHTS, "0Weights", "0WEIGHTS"},
    {V::PatchEdge, D3DPATCHEDGE_DISCRETE, "Discrete", "DISCRETE"},
    {V::PatchEdge, D3DPATCHEDGE_CONTINUOUS, "Continuous", "CONTINUOUS"},
    {V::DebugMonitor, D3DDMT_ENABLE, nullptr, "ENABLE"},
    {V::DebugMonitor, D3DDMT_DISABLE, nullptr, "DISABLE"},
    {V::BlendOp, D3DBLENDOP_ADD, "Add", "ADD"},
    {V::BlendOp, D3DBLENDOP_SUBTRACT, "Subtract", "SUBTRACT"},
    {V::BlendOp, D3DBLENDOP_REVSUBTRACT, "RevSubtract", "REVSUBTRACT"},
    {V::BlendOp, D3DBLENDOP_MIN, "Min", "MIN"},
    {V::BlendOp, D3DBLENDOP_MAX, "Max", "MAX"},
    {V::TextureOp, D3DTOP_DISABLE, "Disable", "DISABLE"},
    {V::TextureOp, D3DTOP_SELECTARG1, "SelectArg1", "SELECTARG1"},
    {V::TextureOp, D3DTOP_SELECTARG2, "SelectArg2", "SELECTARG2"},
    {V::TextureOp, D3DTOP_MODULATE, "Modulate", "MODULATE"},
    {V::TextureOp, D3DTOP_MODULATE2X, "Modulate2x", "MODULATE2X"},
    {V::TextureOp, D3DTOP_MODULATE4X, "Modulate4x", "MODULATE4X"},
    {V::TextureOp, D3DTOP_ADD, "Add", "ADD"},
    {V::TextureOp, D3DTOP_ADDSIGNED, "AddSigned", "ADDSIGNED"},
    {V::TextureOp, D3DTOP_ADDSIGNED2X, "AddSigned2x", "ADDSIGNED2X"},
    {V::TextureOp, D3DTOP_SUBTRACT, "Subtract", "SUBTRACT"},
    {V::TextureOp, D3DTOP_ADDSMOOTH, "AddSmooth", "ADDSMOOTH"},
    {V::TextureOp, D3DTOP_BLENDDIFFUSEALPHA, "BlendDiffuseAlpha", "BLENDDIFFUSEALPHA"},
    {V::TextureOp, D3DTOP_BLENDTEXTUREALPHA, "BlendTextureAlpha", "BLENDTEXTUREALPHA"},
    {V::TextureOp, D3DTOP_BLENDFACTORALPHA, "BlendFactorAlpha", "BLENDFACTORALPHA"},
    {V::TextureOp, D3DTOP_BLENDTEXTUREALPHAPM, "BlendTextureAlphaPM", "BLENDTEXTUREALPHAPM"},
    {V::TextureOp, D3DTOP_BLENDCURRENTALPHA, "BlendCurrentAlpha", "BLENDCURRENTALPHA"},
    {V::TextureOp, D3DTOP_PREMODULATE, "Premodulate", "PREMODULATE"},
    {V::TextureOp, D3DTOP_MODULATEALPHA_ADDCOLOR, "ModulateAlpha_AddColor", "MODULATEALPHAADDCOLOR"},
    {V::TextureOp, D3DTOP_MODULATECOLOR_ADDALPHA, "ModulateAlpha_AddAlpha", "MODULATECOLORADDALPHA"},
    {V::TextureOp, D3DTOP_MODULATEINVALPHA_ADDCOLOR, "ModulateInvAlpha_AddColor", "MODULATEINVALPHAADDCOLOR"},
    {V::TextureOp, D3DTOP_MODULATEINVCOLOR_ADDALPHA, "ModulateInvColor_AddAlpha", "MODULATEINVCOLORADDALPHA"},
    {V::TextureOp, D3DTOP_BUMPENVMAP, "BumpenvMap", "BUMPENVMAP"},
    {V::TextureOp, D3DTOP_BUMPENVMAPLUMINANCE, "BumpenvMapLuminance", "BUMPENVMAPLUMINANCE"},
    {V::TextureOp, D3DTOP_DOTPRODUCT3, "DotProduct3", "DOTPRODUCT3"},
    {V::TextureOp, D3DTOP_MULTIPLYADD, "MultiplyAdd", "MULTIPLYADD"},
    {V::TextureOp, D3DTOP_LERP, "Lerp", "LERP"},
    {V::TextureArg, D3DTA_DIFFUSE, "Diffuse", "DIFFUSE"},
    {V::TextureArg, D3DTA_CURRENT, "Current", "CURRENT"},
    {V::TextureArg, D3DTA_TEXTURE, "Texture", "TEXTURE"},
    {V::TextureArg, D3DTA_TFACTOR, "TFactor", "TFACTOR"},
    {V::TextureArg, D3DTA_SPECULAR, "Specular", "SPECULAR"},
    {V::TextureArg, D3DTA_TEMP, "Temp", "TEMP"},
    {V::TextureArg, D3DTA_SELECTMASK, "SelectMask", "SELECTMASK"},
    {V::TextureArg, D3DTA_COMPLEMENT, "Complement", nullptr},
    {V::TextureArg, D3DTA_ALPHAREPLICATE, "AlphaReplicate", nullptr},
    {V::TextureTransform, D3DTTFF_DISABLE, "Disable", "DISABLE"},
    {V::TextureTransform, D3DTTFF_COUNT1, "Count1", "COUNT1"},
    {V::TextureTransform, D3DTTFF_COUNT2, "Count2", "COUNT2"},
    {V::TextureTransform, D3DTTFF_COUNT3, "Count3", "COUNT3"},
    {V::TextureTransform, D3DTTFF_COUNT4, "Count4", "COUNT4"},
    {V::TextureTransform, D3DTTFF_PROJECTED, "Projected", "PROJECTED"},
    {V::TextureTransform, D3DTTFF_COUNT1 | D3DTTFF_PROJECTED, nullptr, "COUNT1|PROJECTED"},
    {V::TextureTransform, D3DTTFF_COUNT2 | D3DTTFF_PROJECTED, nullptr, "COUNT2|PROJECTED"},
    {V::TextureTransform, D3DTTFF_COUNT3 | D3DTTFF_PROJECTED, nullptr, "COUNT3|PROJECTED"},
    {V::TextureTransform, D3DTTFF_COUNT4 | D3DTTFF_PROJECTED, nullptr, "COUNT4|PROJECTED"},
    {V::Address, D3DTADDRESS_WRAP, "Wrap", "WRAP"},
    {V::Address, D3DTADDRESS_MIRROR, "Mirror", "MIRROR"},
    {V::Address, D3DTADDRESS_CLAMP, "Clamp", "CLAMP"},
    {V::Address, D3DTADDRESS_BORDER, "Border", "BORDER"},
    {V::Address, D3DTADDRESS_MIRRORONCE, "MirrorOnce", "MIRRORONCE"},
    {V::Filter, D3DTEXF_NONE, "None", "NONE"},
    {V::Filter, D3DTEXF_POINT, "Point", "POINT"},
    {V::Filter, D3DTEXF_LINEAR, "Linear", "LINEAR"},
    {V::Filter, D3DTEXF_ANISOTROPIC, "Anisotropic", "ANISOTROPIC"},
};

// Direct3D 8 numbered its integer z-bias 47; the lists that predate DepthBias keep it there.
constexpr DWORD kDirect3D8ZBias = 47;

// This overload and the next let one comparison in ValueNames accept a table entry or a bare kind
// on either side. std::equal_range calls it both ways round, entry against kind and kind against
// entry.
StateValue KindOf(const StateValueName& name)
{
    return name.kind;
}
// The bare kind is its own key, so it can stand in for an entry without building a dummy
// StateValueName.
StateValue KindOf(StateValue kind)
{
    return kind;
}

// Sort key for the named list only. DepthBias has the Direct3D 9 number 195 but sorts as 47,
// between FogDensity at 38 and RangeFogEnable at 48. The row itself keeps 195, so whoever sets a
// state from the list still uses the number the device knows.
DWORD ListPlace(const StateRow& row)
{
    return row.number == D3DRS_DEPTHBIAS ? kDirect3D8ZBias : row.number;
}

} // namespace

// Finds a state's row by its Direct3D number, or returns null when the family has no row for it.
// The numbers have gaps, so a number inside the table's span can still be unknown. The result
// points into a constant table and stays valid for the whole run; the caller does not own it.
const StateRow* StateFamily::Find(DWORD number) const
{
    // Gives the first row whose number is not below the one asked for, which holds only while the
    // rows ascend. A row added out of order could hide itself or its neighbours from the search.
    const StateRow* row =
        std::lower_bound(begin(), end(), number, [](const StateRow& r, DWORD n) { return r.number < n; });
    // The end test must come first, because a number above the last row yields end(), which must
    // not be read. The equality test catches the gaps: among the render states, 47 lands on
    // RangeFogEnable at 48, so the result is null.
    return row != end() && row->number == number ? row : nullptr;
}

// Gives the table that belongs to a kind of state, for searching with Find or for walking row by
// row as the state-cache test does.
const StateFamily& StateRows(StateKind kind)
{
    // The kind is used as the index without a range check, so a new StateKind needs its family at
    // the matching place in kFamilies.
    return kFamilies[static_cast<int>(kind)];
}

// Gives the named render states by position rather than by state number, in the order of the older
// lists. Valid positions run from 0 to kNamedRenderStateCount - 1; the index is not checked. The
// state-cache test draws a position in that range to pick a random state.
const StateRow& NamedRenderState(unsigned index)
{
    // Built by the first call and kept; C++ runs this initialisation once even if several threads
    // arrive together. It stores pointers to the constant rows, so the references handed out
    // remain valid.
    static const auto list = [] {
        // The braces set every slot to null, so a slot the loop does not reach holds no stray
        // pointer.
        std::array<const StateRow*, kNamedRenderStateCount> named{};
        unsigned count = 0;
        for (const StateRow& row : kRenderRows)
        {
            // The size test keeps the loop inside the array if the table gains more named rows
            // than kNamedRenderStateCount. The surplus would be left out in table order, before
            // sorting, so DepthBias, the last named row, would go first. Raise the constant
            // together with the table.
            if (row.IsNamed() && count < named.size())
                named[count++] = &row;
        }
        // Sorts only the filled part, since the comparison reads through each pointer and would
        // fail on an empty slot. The rows come in by Direct3D 9 number, so the one row that really
        // moves is DepthBias.
        std::stable_sort(named.begin(), named.begin() + count,
                         [](const StateRow* a, const StateRow* b) { return ListPlace(*a) < ListPlace(*b); });
        return named;
    }();
    return *list[index];
}

// Gives the names of all values of one kind as a half-open range: `first` is the first entry and
// `last` is one past the final one. For V::Cull that is three entries, None, Front and Back in the
// dump's words. Kinds such as Bool or Float have no entries and give an empty range, so test for
// that before reading `first`.
StateValueNames ValueNames(StateValue kind)
{
    // Relies on the entries of a kind standing together and on the kinds following the order of
    // the StateValue enumerators, because KindOf results are compared with `<`. A new group of
    // names must go where its enumerator falls. The order of values inside a group does not matter
    // to this search, but the state-cache test takes the first and last entry as the lowest and
    // highest value.
    const auto range = std::equal_range(std::begin(kValueNames), std::end(kValueNames), kind,
                                        [](const auto& a, const auto& b) { return KindOf(a) < KindOf(b); });
    return {range.first, range.second};
}

// Fills a render-state array, indexed directly by state number, with what a new or reset device
// holds. The two parameters supply the defaults that depend on the device and so cannot be
// constants in the table. The array is taken by reference with its exact size, so a shorter one
// does not compile; kRenderStates must stay above 209, the last row's number.
void WriteRenderStateDefaults(DWORD (&states)[CResourceManager::kRenderStates], bool hasDepthBuffer,
                              float maxPointSize)
{
    // Numbers without a row, such as 10 to 13, are not written and keep what the caller's array
    // held. This loop has to run before the two lines after it, or the table's placeholders would
    // overwrite the device's own values.
    for (const StateRow& row : kRenderRows)
        states[row.number] = row.defaultValue;
    // The row assumes a depth buffer; a device created without one starts with depth testing off.
    states[D3DRS_ZENABLE] = hasDepthBuffer ? D3DZB_TRUE : D3DZB_FALSE;
    // Stores the float's bits, as the state expects: a largest size of 64 becomes 0x42800000,
    // where an assignment would convert it to the integer 64. The table's 0 for this state is only
    // a placeholder.
    std::memcpy(&states[D3DRS_POINTSIZE_MAX], &maxPointSize, sizeof(DWORD));
}

// Fills the defaults of all stages into one flat array, stage after stage. As with the render
// states, type numbers without a row, such as 12 to 21, are left as the caller had them.
void WriteTextureStageDefaults(DWORD (&values)[CResourceManager::kTextureStageValues])
{
    for (DWORD stage = 0; stage < CResourceManager::kTextureStages; ++stage)
    {
        for (const StateRow& row : kTextureStageRows)
        {
            // Only the colour and alpha operations list a value of their own for the first stage.
            // ColorOp, for example, becomes MODULATE in stage 0 and DISABLE in stage 1 and after.
            DWORD value = stage == 0 ? row.firstUnitDefault : row.defaultValue;
            // This default differs for every stage, so it cannot come from the row, whose 0 is
            // right for stage 0 alone. Stage 2 gets 2 and so reads the third set of texture
            // coordinates.
            if (row.kind == StateValue::TexCoordIndex)
                value = stage;
            // The same key as in CStateCache::SetTextureStageState; the two must change together,
            // or the cache would compare a set against another state's default. kTextureStageTypes
            // has to exceed 32, the number of D3DTSS_CONSTANT, or the end of one stage would run
            // into the next.
            values[stage * CResourceManager::kTextureStageTypes + row.number] = value;
        }
    }
}

// Fills the defaults of all samplers into one flat array, sampler after sampler. The numbers run
// from 1 to 13 without a gap, so within that span each entry is written; entry 0 of each sampler
// belongs to no state and is left alone.
void WriteSamplerDefaults(DWORD (&values)[CResourceManager::kSamplerValues])
{
    for (DWORD sampler = 0; sampler < CResourceManager::kSamplers; ++sampler)
    {
        // Uses the same key as CStateCache::SetSamplerState. With kSamplerTypes entries per
        // sampler, AddressU of sampler 2 lands at 2 * kSamplerTypes + 1. The constant has to stay
        // above 13, the last row's number, to keep the samplers apart.
        for (const StateRow& row : kSamplerRows)
            values[sampler * CResourceManager::kSamplerTypes + row.number] = row.defaultValue;
    }
}
