// The vocabularies of effect descriptions: state names and named values, each table
// upper case and ordered by byte value, filled on first use.
#include "Engine/Effects/StateNames.h"

#include "Engine/Effects/Effect.h"

#include <d3d9.h>

#include <cctype>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <utility>

namespace
{

using Entries = std::initializer_list<std::pair<const char*, DWORD>>;

NameTable MakeTable(Entries entries)
{
    NameTable table;
    for (const auto& entry : entries)
        table.emplace(entry.first, entry.second);
    return table;
}

std::string UpperCopy(const char* text)
{
    std::string upper = text ? text : "";
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

DWORD LookupName(const NameTable& table, const char* text, std::string& expected)
{
    return FindNameValue(table, UpperCopy(text), expected);
}

// "%i", then "0x%x"; true when one of them read a number.
bool ReadInteger(const char* text, DWORD& value)
{
    if (!text)
        return false;
    int number = 0;
    if (std::sscanf(text, "%i", &number) == 1)
    {
        value = static_cast<DWORD>(number);
        return true;
    }
    unsigned hex = 0;
    if (std::sscanf(text, "0x%x", &hex) == 1)
    {
        value = hex;
        return true;
    }
    return false;
}

DWORD ParseInteger(const char* text, std::string& expected)
{
    DWORD value = 0;
    if (ReadInteger(text, value))
        return value;
    expected = "dec or hex number";
    return 0;
}

DWORD ParseFloat(const char* text, std::string& expected)
{
    float number = 0.0f;
    if (!text || std::sscanf(text, "%f", &number) != 1)
    {
        expected = "float number";
        return 0;
    }
    DWORD bits = 0;
    std::memcpy(&bits, &number, sizeof(bits));
    return bits;
}

DWORD ParseBoolean(const char* text, std::string& expected)
{
    const std::string upper = UpperCopy(text);
    if (upper == "FALSE")
        return 0;
    if (upper == "TRUE")
        return 1;
    expected = "TRUE or FALSE";
    return 0;
}

const NameTable& TextureStageStates()
{
    static const NameTable table = MakeTable({
        {"COLOROP", D3DTSS_COLOROP},
        {"COLORARG1", D3DTSS_COLORARG1},
        {"COLORARG2", D3DTSS_COLORARG2},
        {"ALPHAOP", D3DTSS_ALPHAOP},
        {"ALPHAARG1", D3DTSS_ALPHAARG1},
        {"ALPHAARG2", D3DTSS_ALPHAARG2},
        {"BUMPENVMAT00", D3DTSS_BUMPENVMAT00},
        {"BUMPENVMAT01", D3DTSS_BUMPENVMAT01},
        {"BUMPENVMAT10", D3DTSS_BUMPENVMAT10},
        {"BUMPENVMAT11", D3DTSS_BUMPENVMAT11},
        {"TEXCOORDINDEX", D3DTSS_TEXCOORDINDEX},
        {"BUMPENVLSCALE", D3DTSS_BUMPENVLSCALE},
        {"BUMPENVLOFFSET", D3DTSS_BUMPENVLOFFSET},
        {"TEXTURETRANSFORMFLAGS", D3DTSS_TEXTURETRANSFORMFLAGS},
        {"COLORARG0", D3DTSS_COLORARG0},
        {"ALPHAARG0", D3DTSS_ALPHAARG0},
        {"RESULTARG", D3DTSS_RESULTARG},
    });
    return table;
}

const NameTable& TextureOperations()
{
    static const NameTable table = MakeTable({
        {"DISABLE", 1},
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
        {"LERP", 26},
    });
    return table;
}

const NameTable& TextureArguments()
{
    static const NameTable table = MakeTable({
        {"DIFFUSE", 0},
        {"CURRENT", 1},
        {"TEXTURE", 2},
        {"TFACTOR", 3},
        {"SPECULAR", 4},
        {"TEMP", 5},
        {"SELECTMASK", 15},
    });
    return table;
}

const NameTable& TexCoordGeneration()
{
    static const NameTable table = MakeTable({
        {"CAMERASPACENORMAL", 0x10000},
        {"CAMERASPACEPOSITION", 0x20000},
        {"CAMERASPACEREFLECTIONVECTOR", 0x30000},
    });
    return table;
}

const NameTable& TextureTransformFlags()
{
    static const NameTable table = MakeTable({
        {"DISABLE", 0},
        {"COUNT1", 1},
        {"COUNT2", 2},
        {"COUNT3", 3},
        {"COUNT4", 4},
        {"PROJECTED", 256},
        {"COUNT1|PROJECTED", 257},
        {"COUNT2|PROJECTED", 258},
        {"COUNT3|PROJECTED", 259},
        {"COUNT4|PROJECTED", 260},
    });
    return table;
}

const NameTable& SamplerStates()
{
    static const NameTable table = MakeTable({
        {"ADDRESSU", 1},
        {"ADDRESSV", 2},
        {"ADDRESSW", 3},
        {"BORDERCOLOR", 4},
        {"MAGFILTER", 5},
        {"MINFILTER", 6},
        {"MIPFILTER", 7},
        {"MIPMAPLODBIAS", 8},
        {"MAXMIPLEVEL", 9},
        {"MAXANISOTROPY", 10},
    });
    return table;
}

const NameTable& AddressModes()
{
    static const NameTable table = MakeTable({
        {"WRAP", 1},
        {"MIRROR", 2},
        {"CLAMP", 3},
        {"BORDER", 4},
        {"MIRRORONCE", 5},
    });
    return table;
}

const NameTable& Filters()
{
    static const NameTable table = MakeTable({
        {"NONE", 0},
        {"POINT", 1},
        {"LINEAR", 2},
        {"ANISOTROPIC", 3},
    });
    return table;
}

const NameTable& RenderStates()
{
    static const NameTable table = MakeTable({
        {"ZENABLE", D3DRS_ZENABLE},
        {"FILLMODE", D3DRS_FILLMODE},
        {"SHADEMODE", D3DRS_SHADEMODE},
        {"ZWRITEENABLE", D3DRS_ZWRITEENABLE},
        {"ALPHATESTENABLE", D3DRS_ALPHATESTENABLE},
        {"LASTPIXEL", D3DRS_LASTPIXEL},
        {"SRCBLEND", D3DRS_SRCBLEND},
        {"DESTBLEND", D3DRS_DESTBLEND},
        {"CULLMODE", D3DRS_CULLMODE},
        {"ZFUNC", D3DRS_ZFUNC},
        {"ALPHAREF", D3DRS_ALPHAREF},
        {"ALPHAFUNC", D3DRS_ALPHAFUNC},
        {"DITHERENABLE", D3DRS_DITHERENABLE},
        {"ALPHABLENDENABLE", D3DRS_ALPHABLENDENABLE},
        {"FOGENABLE", D3DRS_FOGENABLE},
        {"SPECULARENABLE", D3DRS_SPECULARENABLE},
        {"FOGCOLOR", D3DRS_FOGCOLOR},
        {"FOGTABLEMODE", D3DRS_FOGTABLEMODE},
        {"FOGSTART", D3DRS_FOGSTART},
        {"FOGEND", D3DRS_FOGEND},
        {"FOGDENSITY", D3DRS_FOGDENSITY},
        {"RANGEFOGENABLE", D3DRS_RANGEFOGENABLE},
        {"STENCILENABLE", D3DRS_STENCILENABLE},
        {"STENCILFAIL", D3DRS_STENCILFAIL},
        {"STENCILZFAIL", D3DRS_STENCILZFAIL},
        {"STENCILPASS", D3DRS_STENCILPASS},
        {"STENCILFUNC", D3DRS_STENCILFUNC},
        {"STENCILREF", D3DRS_STENCILREF},
        {"STENCILMASK", D3DRS_STENCILMASK},
        {"STENCILWRITEMASK", D3DRS_STENCILWRITEMASK},
        {"TEXTUREFACTOR", D3DRS_TEXTUREFACTOR},
        {"WRAP0", D3DRS_WRAP0},
        {"WRAP1", D3DRS_WRAP1},
        {"WRAP2", D3DRS_WRAP2},
        {"WRAP3", D3DRS_WRAP3},
        {"WRAP4", D3DRS_WRAP4},
        {"WRAP5", D3DRS_WRAP5},
        {"WRAP6", D3DRS_WRAP6},
        {"WRAP7", D3DRS_WRAP7},
        {"CLIPPING", D3DRS_CLIPPING},
        {"LIGHTING", D3DRS_LIGHTING},
        {"AMBIENT", D3DRS_AMBIENT},
        {"FOGVERTEXMODE", D3DRS_FOGVERTEXMODE},
        {"COLORVERTEX", D3DRS_COLORVERTEX},
        {"LOCALVIEWER", D3DRS_LOCALVIEWER},
        {"NORMALIZENORMALS", D3DRS_NORMALIZENORMALS},
        {"DIFFUSEMATERIALSOURCE", D3DRS_DIFFUSEMATERIALSOURCE},
        {"SPECULARMATERIALSOURCE", D3DRS_SPECULARMATERIALSOURCE},
        {"AMBIENTMATERIALSOURCE", D3DRS_AMBIENTMATERIALSOURCE},
        {"EMISSIVEMATERIALSOURCE", D3DRS_EMISSIVEMATERIALSOURCE},
        {"VERTEXBLEND", D3DRS_VERTEXBLEND},
        {"CLIPPLANEENABLE", D3DRS_CLIPPLANEENABLE},
        {"POINTSIZE", D3DRS_POINTSIZE},
        {"POINTSIZEMIN", D3DRS_POINTSIZE_MIN},
        {"POINTSPRITEENABLE", D3DRS_POINTSPRITEENABLE},
        {"POINTSCALEENABLE", D3DRS_POINTSCALEENABLE},
        {"POINTSCALEA", D3DRS_POINTSCALE_A},
        {"POINTSCALEB", D3DRS_POINTSCALE_B},
        {"POINTSCALEC", D3DRS_POINTSCALE_C},
        {"MULTISAMPLEANTIALIAS", D3DRS_MULTISAMPLEANTIALIAS},
        {"MULTISAMPLEMASK", D3DRS_MULTISAMPLEMASK},
        {"PATCHEDGESTYLE", D3DRS_PATCHEDGESTYLE},
        {"DEBUGMONITORTOKEN", D3DRS_DEBUGMONITORTOKEN},
        {"POINTSIZEMAX", D3DRS_POINTSIZE_MAX},
        {"INDEXEDVERTEXBLENDENABLE", D3DRS_INDEXEDVERTEXBLENDENABLE},
        {"COLORWRITEENABLE", D3DRS_COLORWRITEENABLE},
        {"TWEENFACTOR", D3DRS_TWEENFACTOR},
        {"BLENDOP", D3DRS_BLENDOP},
        {"DEPTHBIAS", D3DRS_DEPTHBIAS},
    });
    return table;
}

// Value kinds of the render states, by state number.
enum class RenderValueKind
{
    None,
    ZBuffer,
    Fill,
    Shade,
    Boolean,
    Blend,
    Cull,
    Compare,
    Integer,
    Fog,
    Float,
    StencilOp,
    MaterialSource,
    VertexBlend,
    PatchEdge,
    DebugMonitor,
    BlendOp,
};

RenderValueKind RenderStateKind(DWORD state)
{
    switch (state)
    {
    case D3DRS_ZENABLE:
        return RenderValueKind::ZBuffer;
    case D3DRS_FILLMODE:
        return RenderValueKind::Fill;
    case D3DRS_SHADEMODE:
        return RenderValueKind::Shade;
    case D3DRS_ZWRITEENABLE:
    case D3DRS_ALPHATESTENABLE:
    case D3DRS_LASTPIXEL:
    case D3DRS_DITHERENABLE:
    case D3DRS_ALPHABLENDENABLE:
    case D3DRS_FOGENABLE:
    case D3DRS_SPECULARENABLE:
    case D3DRS_RANGEFOGENABLE:
    case D3DRS_STENCILENABLE:
    case D3DRS_CLIPPING:
    case D3DRS_LIGHTING:
    case D3DRS_COLORVERTEX:
    case D3DRS_LOCALVIEWER:
    case D3DRS_NORMALIZENORMALS:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_INDEXEDVERTEXBLENDENABLE:
        return RenderValueKind::Boolean;
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        return RenderValueKind::Blend;
    case D3DRS_CULLMODE:
        return RenderValueKind::Cull;
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
        return RenderValueKind::Compare;
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_WRAP0:
    case D3DRS_WRAP1:
    case D3DRS_WRAP2:
    case D3DRS_WRAP3:
    case D3DRS_WRAP4:
    case D3DRS_WRAP5:
    case D3DRS_WRAP6:
    case D3DRS_WRAP7:
    case D3DRS_AMBIENT:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_MULTISAMPLEMASK:
    case D3DRS_COLORWRITEENABLE:
        return RenderValueKind::Integer;
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
        return RenderValueKind::Fog;
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
    case D3DRS_DEPTHBIAS:
        return RenderValueKind::Float;
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
        return RenderValueKind::StencilOp;
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return RenderValueKind::MaterialSource;
    case D3DRS_VERTEXBLEND:
        return RenderValueKind::VertexBlend;
    case D3DRS_PATCHEDGESTYLE:
        return RenderValueKind::PatchEdge;
    case D3DRS_DEBUGMONITORTOKEN:
        return RenderValueKind::DebugMonitor;
    case D3DRS_BLENDOP:
        return RenderValueKind::BlendOp;
    default:
        return RenderValueKind::None;
    }
}

const NameTable& RenderValueTable(RenderValueKind kind)
{
    static const NameTable zbuffer = MakeTable({{"FALSE", 0}, {"TRUE", 1}, {"USEW", 2}});
    static const NameTable fill = MakeTable({{"POINT", 1}, {"WIREFRAME", 2}, {"SOLID", 3}});
    static const NameTable shade = MakeTable({{"FLAT", 1}, {"GOURAUD", 2}, {"PHONG", 3}});
    static const NameTable blend = MakeTable({{"ZERO", 1},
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
                                              {"BOTHINVSRCALPHA", 13}});
    static const NameTable cull = MakeTable({{"NONE", 1}, {"CW", 2}, {"CCW", 3}});
    static const NameTable compare = MakeTable({{"NEVER", 1},
                                                {"LESS", 2},
                                                {"EQUAL", 3},
                                                {"LESSEQUAL", 4},
                                                {"GREATER", 5},
                                                {"NOTEQUAL", 6},
                                                {"GREATEREQUAL", 7},
                                                {"ALWAYS", 8}});
    static const NameTable fog = MakeTable({{"NONE", 0}, {"EXP", 1}, {"EXP2", 2}, {"LINEAR", 3}});
    static const NameTable stencil = MakeTable({{"KEEP", 1},
                                                {"ZERO", 2},
                                                {"REPLACE", 3},
                                                {"INCRSAT", 4},
                                                {"DECRSAT", 5},
                                                {"INVERT", 6},
                                                {"INCR", 7},
                                                {"DECR", 8}});
    static const NameTable material = MakeTable({{"MATERIAL", 0}, {"COLOR1", 1}, {"COLOR2", 2}});
    static const NameTable vertexBlend = MakeTable({{"DISABLE", 0},
                                                    {"1WEIGHTS", 1},
                                                    {"2WEIGHTS", 2},
                                                    {"3WEIGHTS", 3},
                                                    {"TWEENING", 255},
                                                    {"0WEIGHTS", 256}});
    static const NameTable patchEdge = MakeTable({{"DISCRETE", 0}, {"CONTINUOUS", 1}});
    static const NameTable debugMonitor = MakeTable({{"ENABLE", 0}, {"DISABLE", 1}});
    static const NameTable blendOp =
        MakeTable({{"ADD", 1}, {"SUBTRACT", 2}, {"REVSUBTRACT", 3}, {"MIN", 4}, {"MAX", 5}});
    static const NameTable none;
    switch (kind)
    {
    case RenderValueKind::ZBuffer:
        return zbuffer;
    case RenderValueKind::Fill:
        return fill;
    case RenderValueKind::Shade:
        return shade;
    case RenderValueKind::Blend:
        return blend;
    case RenderValueKind::Cull:
        return cull;
    case RenderValueKind::Compare:
        return compare;
    case RenderValueKind::Fog:
        return fog;
    case RenderValueKind::StencilOp:
        return stencil;
    case RenderValueKind::MaterialSource:
        return material;
    case RenderValueKind::VertexBlend:
        return vertexBlend;
    case RenderValueKind::PatchEdge:
        return patchEdge;
    case RenderValueKind::DebugMonitor:
        return debugMonitor;
    case RenderValueKind::BlendOp:
        return blendOp;
    default:
        return none;
    }
}

const NameTable& TransformStates()
{
    static const NameTable table = MakeTable({
        {"VIEW", 2},
        {"PROJECTION", 3},
        {"TEXTURE0", 16},
        {"TEXTURE1", 17},
        {"TEXTURE2", 18},
        {"TEXTURE3", 19},
        {"TEXTURE4", 20},
        {"TEXTURE5", 21},
        {"TEXTURE6", 22},
        {"TEXTURE7", 23},
    });
    return table;
}

const NameTable& DeclarationTypes()
{
    static const NameTable table = MakeTable({
        {"FLOAT1", D3DDECLTYPE_FLOAT1},
        {"FLOAT2", D3DDECLTYPE_FLOAT2},
        {"FLOAT3", D3DDECLTYPE_FLOAT3},
        {"FLOAT4", D3DDECLTYPE_FLOAT4},
        {"COLOR", D3DDECLTYPE_D3DCOLOR},
        {"UBYTE4", D3DDECLTYPE_UBYTE4},
        {"SHORT2", D3DDECLTYPE_SHORT2},
        {"SHORT4", D3DDECLTYPE_SHORT4},
    });
    return table;
}

const NameTable& DeclarationUsages()
{
    static const NameTable table = MakeTable({
        {"POSITION", D3DDECLUSAGE_POSITION},
        {"BLENDWEIGHT", D3DDECLUSAGE_BLENDWEIGHT},
        {"BLENDINDICES", D3DDECLUSAGE_BLENDINDICES},
        {"NORMAL", D3DDECLUSAGE_NORMAL},
        {"TEXCOORD", D3DDECLUSAGE_TEXCOORD},
        {"TANGENT", D3DDECLUSAGE_TANGENT},
        {"BINORMAL", D3DDECLUSAGE_BINORMAL},
        {"COLOR", D3DDECLUSAGE_COLOR},
    });
    return table;
}

} // namespace

DWORD FindNameValue(const NameTable& table, const std::string& upperName, std::string& expected)
{
    auto found = table.find(upperName);
    if (found != table.end())
        return found->second;
    bool first = true;
    for (const auto& entry : table)
    {
        if (!first)
            expected += ", ";
        expected += entry.first;
        first = false;
    }
    return 0;
}

DWORD LookupTextureStageState(const char* name, std::string& expected)
{
    return LookupName(TextureStageStates(), name, expected);
}

DWORD ParseTextureStageStateValue(DWORD state, const char* value, std::string& expected)
{
    switch (state)
    {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return LookupName(TextureOperations(), value, expected);
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
        return LookupName(TextureArguments(), value, expected);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return ParseFloat(value, expected);
    case D3DTSS_TEXCOORDINDEX: {
        DWORD number = 0;
        if (ReadInteger(value, number))
            return number;
        std::string names;
        const DWORD generation = LookupName(TexCoordGeneration(), value, names);
        if (!names.empty())
            expected = "Dec or Hex number or " + names;
        return generation;
    }
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        return LookupName(TextureTransformFlags(), value, expected);
    default:
        return 0;
    }
}

DWORD LookupSamplerState(const char* name, std::string& expected)
{
    return LookupName(SamplerStates(), name, expected);
}

DWORD ParseSamplerStateValue(DWORD state, const char* value, std::string& expected)
{
    switch (state)
    {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        return LookupName(AddressModes(), value, expected);
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_MAXMIPLEVEL:
    case D3DSAMP_MAXANISOTROPY:
        return ParseInteger(value, expected);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
        return LookupName(Filters(), value, expected);
    case D3DSAMP_MIPMAPLODBIAS:
        return ParseFloat(value, expected);
    default:
        return 0;
    }
}

DWORD LookupRenderState(const char* name, std::string& expected)
{
    return LookupName(RenderStates(), name, expected);
}

DWORD ParseRenderStateValue(const char* value, DWORD state, std::string& expected)
{
    const RenderValueKind kind = RenderStateKind(state);
    switch (kind)
    {
    case RenderValueKind::None:
        return 0;
    case RenderValueKind::Boolean:
        return ParseBoolean(value, expected);
    case RenderValueKind::Integer:
        return ParseInteger(value, expected);
    case RenderValueKind::Float:
        return ParseFloat(value, expected);
    default:
        return LookupName(RenderValueTable(kind), value, expected);
    }
}

DWORD LookupTransformState(const char* name, std::string& expected)
{
    return LookupName(TransformStates(), name, expected);
}

DWORD LookupDeclarationType(const char* name, std::string& expected)
{
    return LookupName(DeclarationTypes(), name, expected);
}

DWORD LookupDeclarationUsage(const char* name, std::string& expected)
{
    return LookupName(DeclarationUsages(), name, expected);
}

DWORD ParseShaderConstantType(const char* name, std::string& expected)
{
    static const char* const kNames[] = {"Float4", "Matrix", "MatrixArray", "MatrixArray4x3", "Float4Array"};
    const std::string upper = UpperCopy(name);
    for (DWORD i = 0; i < 5; ++i)
        if (upper == UpperCopy(kNames[i]))
            return i;
    expected = "\"Matrix\", \"Float4\", \"MatrixArray\", \"MatrixArray4x3\" or \"Float4Array\"";
    return 0;
}

unsigned DeclarationTypeSize(DWORD type)
{
    switch (type)
    {
    case D3DDECLTYPE_FLOAT1:
        return 4;
    case D3DDECLTYPE_FLOAT2:
        return 8;
    case D3DDECLTYPE_FLOAT3:
        return 12;
    case D3DDECLTYPE_FLOAT4:
        return 16;
    case D3DDECLTYPE_D3DCOLOR:
    case D3DDECLTYPE_UBYTE4:
    case D3DDECLTYPE_SHORT2:
        return 4;
    case D3DDECLTYPE_SHORT4:
        return 8;
    default:
        return 0;
    }
}
