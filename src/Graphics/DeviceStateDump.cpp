// Device-state dumps: the fixed-function state as text files and bitmaps.
#include "Engine/Graphics/DeviceStateDump.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <d3dx9.h>

#include <cstdio>
#include <cstring>

namespace DeviceStateDump
{
namespace
{

struct Named
{
    DWORD value;
    const char* name;
};

// The render states a dump lists, in its order, with their names as the dump spells them.
const Named kRenderStates[] = {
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
    {D3DRS_MULTISAMPLEANTIALIAS, "MultisampleAntialias"},
    {D3DRS_MULTISAMPLEMASK, "MustisampleMask"},
    {D3DRS_PATCHEDGESTYLE, "PatchEdgeStyle"},
    {D3DRS_DEBUGMONITORTOKEN, "DebugMonitorToken"},
    {D3DRS_POINTSIZE_MAX, "PointSizeMax"},
    {D3DRS_INDEXEDVERTEXBLENDENABLE, "IndexedVertexBlendEnable"},
    {D3DRS_COLORWRITEENABLE, "ColorWriteEnable"},
    {D3DRS_TWEENFACTOR, "TweenFactor"},
    {D3DRS_BLENDOP, "BlendOp"},
};
static_assert(sizeof(kRenderStates) / sizeof(kRenderStates[0]) == 69, "the 69 known render states");

const Named kTextureStageTypes[] = {
    {D3DTSS_COLOROP, "ColorOp"},
    {D3DTSS_COLORARG1, "ColorArg1"},
    {D3DTSS_COLORARG2, "ColorArg2"},
    {D3DTSS_ALPHAOP, "AlphaOp"},
    {D3DTSS_ALPHAARG1, "AlphaArg1"},
    {D3DTSS_ALPHAARG2, "AlphaArg2"},
    {D3DTSS_BUMPENVMAT00, "BumpenvMat00"},
    {D3DTSS_BUMPENVMAT01, "BumpenvMat01"},
    {D3DTSS_BUMPENVMAT10, "BumpenvMat10"},
    {D3DTSS_BUMPENVMAT11, "BumpenvMat11"},
    {D3DTSS_TEXCOORDINDEX, "TexcoordIndex"},
    {D3DTSS_BUMPENVLSCALE, "BumpenvScale"},
    {D3DTSS_BUMPENVLOFFSET, "BumpenvLoffSet"},
    {D3DTSS_TEXTURETRANSFORMFLAGS, "TextureTransformFlags"},
    {D3DTSS_COLORARG0, "ColorArg0"},
    {D3DTSS_ALPHAARG0, "AlphaArg0"},
    {D3DTSS_RESULTARG, "ResultArg"},
};

const Named kBlends[] = {
    {1, "Zero"},
    {2, "One"},
    {3, "SrcColor"},
    {4, "InvSrcColor"},
    {5, "SrcAlpha"},
    {6, "InvSrcAlpha"},
    {7, "DestAlpha"},
    {8, "InvDestAlpha"},
    {9, "DestColor"},
    {10, "InvDestColor"},
    {11, "SrcAlphaSat"},
    {12, "BothSrcAlpha"},
    {13, "BothInvSrcAlpha"},
};
const Named kFillModes[] = {{1, "Point"}, {2, "WireFrame"}, {3, "Solid"}};
const Named kShadeModes[] = {{1, "Flat"}, {2, "Gouraud"}, {3, "Phong"}};
const Named kCullModes[] = {{1, "None"}, {2, "Front"}, {3, "Back"}};
const Named kCompares[] = {{1, "Never"},   {2, "Less"},     {3, "Equal"},        {4, "LessEqual"},
                           {5, "Greater"}, {6, "NotEqual"}, {7, "GreaterEqual"}, {8, "Always"}};
const Named kFogModes[] = {{0, "None"}, {1, "Exp"}, {2, "Exp2"}, {3, "Linear"}};
const Named kStencilOps[] = {{1, "Keep"},    {2, "Zero"},   {3, "Replace"}, {4, "IncrSat"},
                             {5, "DecrSat"}, {6, "Invert"}, {7, "Incr"},    {8, "Decr"}};
const Named kMaterialSources[] = {{0, "Material"}, {1, "Diffuse"}, {2, "Specular"}};
const Named kVertexBlends[] = {{0, "Disable"},  {1, "1Weights"},   {2, "2Weights"},
                               {3, "3Weights"}, {255, "Tweening"}, {256, "0Weights"}};
const Named kPatchEdgeStyles[] = {{0, "Discrete"}, {1, "Continuous"}};
const Named kBlendOps[] = {{1, "Add"}, {2, "Subtract"}, {3, "RevSubtract"}, {4, "Min"}, {5, "Max"}};

const Named kTextureOps[] = {
    {1, "Disable"},
    {2, "SelectArg1"},
    {3, "SelectArg2"},
    {4, "Modulate"},
    {5, "Modulate2x"},
    {6, "Modulate4x"},
    {7, "Add"},
    {8, "AddSigned"},
    {9, "AddSigned2x"},
    {10, "Subtract"},
    {11, "AddSmooth"},
    {12, "BlendDiffuseAlpha"},
    {13, "BlendTextureAlpha"},
    {14, "BlendFactorAlpha"},
    {15, "BlendTextureAlphaPM"},
    {16, "BlendCurrentAlpha"},
    {17, "Premodulate"},
    {18, "ModulateAlpha_AddColor"},
    {19, "ModulateAlpha_AddAlpha"},
    {20, "ModulateInvAlpha_AddColor"},
    {21, "ModulateInvColor_AddAlpha"},
    {22, "BumpenvMap"},
    {23, "BumpenvMapLuminance"},
    {24, "DotProduct3"},
    {25, "MultiplyAdd"},
    {26, "Lerp"},
};
const Named kTextureArguments[] = {{0, "Diffuse"},     {1, "Current"},     {2, "Texture"},
                                   {3, "TFactor"},     {4, "Specular"},    {5, "Temp"},
                                   {15, "SelectMask"}, {16, "Complement"}, {32, "AlphaReplicate"}};
const Named kTransformFlags[] = {{0, "Disable"}, {1, "Count1"}, {2, "Count2"},
                                 {3, "Count3"},  {4, "Count4"}, {256, "Projected"}};

const Named kSamplerTypes[] = {
    {1, "AddressU"},  {2, "AddressV"},  {3, "AddressW"},      {4, "BorderColor"}, {5, "MagFilter"},
    {6, "MinFilter"}, {7, "MipFilter"}, {8, "MipMapLodBias"}, {9, "MaxMipLevel"}, {10, "MaxAnisotropy"},
};
const Named kAddressModes[] = {{1, "Wrap"}, {2, "Mirror"}, {3, "Clamp"}, {4, "Border"}, {5, "MirrorOnce"}};
const Named kFilters[] = {{0, "None"}, {1, "Point"}, {2, "Linear"}, {3, "Anisotropic"}};

const char* const kCubeFaceNames[6] = {"PosX", "NegX", "PosY", "NegY", "PosZ", "NegZ"};

template <std::size_t N> std::string Lookup(const Named (&table)[N], DWORD value)
{
    for (const Named& entry : table)
    {
        if (entry.value == value)
            return entry.name;
    }
    return std::string(); // a value outside its state's list
}

std::string Undefined(DWORD number)
{
    return FormatString("Undefined: %u", static_cast<unsigned>(number));
}

std::string Hex(DWORD value)
{
    return FormatString("0x%08x", static_cast<unsigned>(value));
}

std::string FloatText(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return FormatString("%f", static_cast<double>(value));
}

// The dump reads the device itself: restores that pops left pending go out first.
IDirect3DDevice9* Device()
{
    CResourceManager* manager = CResourceManager::Instance();
    manager->FlushStates();
    return manager->GetDevice();
}

// A file of the dump, closed with the scope; null when it cannot be created.
class TextFile
{
public:
    explicit TextFile(const char* path) : m_pFile(std::fopen(path, "wt")) {}
    ~TextFile()
    {
        if (m_pFile)
            std::fclose(m_pFile);
    }
    TextFile(const TextFile&) = delete;
    TextFile& operator=(const TextFile&) = delete;
    explicit operator bool() const { return m_pFile != nullptr; }
    void Put(const std::string& text) { std::fputs(text.c_str(), m_pFile); }

private:
    std::FILE* m_pFile;
};

void SaveSurface(const std::string& path, IDirect3DSurface9* surface)
{
    D3DXSaveSurfaceToFileA(path.c_str(), D3DXIFF_BMP, surface, nullptr, nullptr);
}

} // namespace

std::string RenderStateName(D3DRENDERSTATETYPE state)
{
    for (const Named& entry : kRenderStates)
    {
        if (entry.value == static_cast<DWORD>(state))
            return entry.name;
    }
    return Undefined(state);
}

std::string RenderStateValueText(D3DRENDERSTATETYPE state, DWORD value)
{
    switch (state)
    {
    case D3DRS_ZENABLE:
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
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_POINTSPRITEENABLE:
    case D3DRS_POINTSCALEENABLE:
    case D3DRS_MULTISAMPLEANTIALIAS:
    case D3DRS_DEBUGMONITORTOKEN:
    case D3DRS_INDEXEDVERTEXBLENDENABLE:
    case D3DRS_COLORWRITEENABLE:
        return value != 0 ? "True" : "False";
    case D3DRS_FILLMODE:
        return Lookup(kFillModes, value);
    case D3DRS_SHADEMODE:
        return Lookup(kShadeModes, value);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        return Lookup(kBlends, value);
    case D3DRS_CULLMODE:
        return Lookup(kCullModes, value);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFUNC:
        return Lookup(kCompares, value);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
        return Lookup(kFogModes, value);
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
        return Lookup(kStencilOps, value);
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return Lookup(kMaterialSources, value);
    case D3DRS_VERTEXBLEND:
        return Lookup(kVertexBlends, value);
    case D3DRS_PATCHEDGESTYLE:
        return Lookup(kPatchEdgeStyles, value);
    case D3DRS_BLENDOP:
        return Lookup(kBlendOps, value);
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
    case D3DRS_MULTISAMPLEMASK:
    case D3DRS_DEPTHBIAS:
        return Hex(value);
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
        return FloatText(value);
    default:
        return Undefined(state);
    }
}

std::string TextureStageStateName(D3DTEXTURESTAGESTATETYPE type)
{
    for (const Named& entry : kTextureStageTypes)
    {
        if (entry.value == static_cast<DWORD>(type))
            return entry.name;
    }
    return Undefined(type);
}

std::string TextureStageValueText(DWORD value, D3DTEXTURESTAGESTATETYPE type)
{
    switch (type)
    {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return Lookup(kTextureOps, value);
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
        return Lookup(kTextureArguments, value);
    case D3DTSS_TEXTURETRANSFORMFLAGS:
        return Lookup(kTransformFlags, value);
    case D3DTSS_TEXCOORDINDEX:
        return Hex(value);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return FloatText(value);
    default:
        return Undefined(type);
    }
}

std::string SamplerStateName(D3DSAMPLERSTATETYPE type)
{
    for (const Named& entry : kSamplerTypes)
    {
        if (entry.value == static_cast<DWORD>(type))
            return entry.name;
    }
    return Undefined(type);
}

std::string SamplerStateValueText(D3DSAMPLERSTATETYPE type, DWORD value)
{
    switch (type)
    {
    case D3DSAMP_ADDRESSU:
    case D3DSAMP_ADDRESSV:
    case D3DSAMP_ADDRESSW:
        return Lookup(kAddressModes, value);
    case D3DSAMP_MAGFILTER:
    case D3DSAMP_MINFILTER:
    case D3DSAMP_MIPFILTER:
        return Lookup(kFilters, value);
    case D3DSAMP_MIPMAPLODBIAS:
        return FloatText(value);
    case D3DSAMP_BORDERCOLOR:
    case D3DSAMP_MAXMIPLEVEL:
    case D3DSAMP_MAXANISOTROPY:
        return Hex(value);
    default:
        return Undefined(type);
    }
}

std::string TransformName(D3DTRANSFORMSTATETYPE type)
{
    // D3DTS_WORLD and its siblings are macros outside the enumeration.
    const DWORD number = static_cast<DWORD>(type);
    if (number == D3DTS_VIEW)
        return "View";
    if (number == D3DTS_PROJECTION)
        return "Projection";
    if (number >= D3DTS_TEXTURE0 && number <= D3DTS_TEXTURE7)
        return FormatString("Texture%u", static_cast<unsigned>(number - D3DTS_TEXTURE0));
    switch (number)
    {
    case 256:
        return "World";
    case 257:
        return "World1";
    case 258:
        return "World2";
    case 259:
        return "World3";
    default:
        return "Undefined";
    }
}

std::string MatrixText(const D3DMATRIX& matrix)
{
    std::string text;
    for (int row = 0; row < 4; ++row)
    {
        for (int column = 0; column < 4; ++column)
        {
            if (row != 0 || column != 0)
                text += ", ";
            text += FormatString("%f", static_cast<double>(matrix.m[row][column]));
            if (column == 3)
                text += "\n";
        }
    }
    return text;
}

void WriteRenderStates(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    for (const Named& entry : kRenderStates)
    {
        const auto state = static_cast<D3DRENDERSTATETYPE>(entry.value);
        DWORD value = 0;
        device->GetRenderState(state, &value);
        file.Put(FormatString("%s = %s\n", entry.name, RenderStateValueText(state, value).c_str()));
    }
}

void WriteTextureStageStates(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        file.Put(FormatString("Stage: %u\n", static_cast<unsigned>(stage)));
        for (const Named& entry : kTextureStageTypes)
        {
            const auto type = static_cast<D3DTEXTURESTAGESTATETYPE>(entry.value);
            DWORD value = 0;
            device->GetTextureStageState(stage, type, &value);
            file.Put(FormatString("\t%s = %s\n", entry.name, TextureStageValueText(value, type).c_str()));
        }
    }
}

void WriteMatrices(const char* path)
{
    TextFile file(path);
    if (!file)
        return;
    const CResourceManager* manager = CResourceManager::Instance();
    auto put = [&](const char* title, D3DTRANSFORMSTATETYPE type) {
        file.Put(title);
        const D3DXMATRIX& matrix = *manager->GetTransform(type);
        for (int row = 0; row < 4; ++row)
        {
            for (int column = 0; column < 4; ++column)
                file.Put(FormatString("%f ", static_cast<double>(matrix.m[row][column])));
            file.Put("\n");
        }
    };
    put("World:\n", D3DTS_WORLD);
    put("View:\n", D3DTS_VIEW);
    put("Projections:\n", D3DTS_PROJECTION);
    for (int i = 0; i < 8; ++i)
        put(FormatString("Texture%02i:\n", i).c_str(),
            static_cast<D3DTRANSFORMSTATETYPE>(D3DTS_TEXTURE0 + i));
}

void WriteBoundTextures(const std::string& directory)
{
    IDirect3DDevice9* device = Device();
    if (!device)
        return;
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        IDirect3DBaseTexture9* texture = nullptr;
        if (FAILED(device->GetTexture(stage, &texture)) || !texture)
            break;
        const DWORD levels = texture->GetLevelCount();
        const D3DRESOURCETYPE type = texture->GetType();
        // The folder is never part of a format: it may hold any character.
        if (type == D3DRTYPE_TEXTURE)
        {
            auto* plain = static_cast<IDirect3DTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level)
            {
                IDirect3DSurface9* surface = nullptr;
                if (SUCCEEDED(plain->GetSurfaceLevel(level, &surface)))
                {
                    SaveSurface(directory + FormatString("\\Texture_%u_%u.bmp", static_cast<unsigned>(stage),
                                                         static_cast<unsigned>(level)),
                                surface);
                    surface->Release();
                }
            }
        }
        else if (type == D3DRTYPE_CUBETEXTURE)
        {
            auto* cube = static_cast<IDirect3DCubeTexture9*>(texture);
            for (DWORD level = 0; level < levels; ++level)
            {
                for (int face = 0; face < 6; ++face)
                {
                    IDirect3DSurface9* surface = nullptr;
                    if (SUCCEEDED(
                            cube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), level, &surface)))
                    {
                        SaveSurface(directory +
                                        FormatString("\\Texture_%u_%s_%u.bmp", static_cast<unsigned>(stage),
                                                     kCubeFaceNames[face], static_cast<unsigned>(level)),
                                    surface);
                        surface->Release();
                    }
                }
            }
        }
        texture->Release();
    }
}

void WriteMaterial(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    D3DMATERIAL9 material = {};
    device->GetMaterial(&material);
    auto put = [&](const char* format, const D3DCOLORVALUE& c) {
        file.Put(FormatString(format, static_cast<double>(c.r), static_cast<double>(c.g),
                              static_cast<double>(c.b), static_cast<double>(c.a)));
    };
    put("Ambient: R:%f G:%f B:%f A:%f\n", material.Ambient);
    put("Diffuse: R:%f G:%f B:%f A:%f\n", material.Diffuse);
    put("Emissive: R:%f G:%f B:%f A:%f\n", material.Emissive);
    put("Specular: R:%f G:%f B:%f A:%f\n", material.Specular);
    file.Put(FormatString("Power: %f\n", static_cast<double>(material.Power)));
}

void WriteShaders(const char* path)
{
    IDirect3DDevice9* device = Device();
    TextFile file(path);
    if (!file || !device)
        return;
    IDirect3DVertexShader9* vertexShader = nullptr;
    IDirect3DPixelShader9* pixelShader = nullptr;
    device->GetVertexShader(&vertexShader);
    device->GetPixelShader(&pixelShader);
    file.Put(FormatString("VertexShader: 0x%p\n", static_cast<void*>(vertexShader)));
    file.Put(FormatString("PixelShader: 0x%p\n", static_cast<void*>(pixelShader)));
    if (vertexShader)
        vertexShader->Release();
    if (pixelShader)
        pixelShader->Release();
}

std::string GetDeviceStateDumpFolder(const std::string& directory)
{
    const std::string userFolder = GetUserDataFolder();
    if (userFolder.empty())
        return std::string();
    // One folder inside the per-user folder, whatever the name holds (object names
    // come from the scene file): a drive, a share, a root or ".." cannot lead out.
    return userFolder + PlainFileName(directory);
}

void DumpDeviceState(const std::string& directory)
{
    const std::string folder = GetDeviceStateDumpFolder(directory);
    if (folder.empty())
    {
        LogPrint(&g_Log, "DumpDeviceState: no folder to write the dump of \"%s\" to\n", directory.c_str());
        return;
    }
    CreateDirectoryA(folder.c_str(), nullptr);
    WriteRenderStates((folder + "\\RenderStates.txt").c_str());
    WriteTextureStageStates((folder + "\\TextureStageStates.txt").c_str());
    WriteMatrices((folder + "\\Matrices.txt").c_str());
    WriteBoundTextures(folder);
    WriteMaterial((folder + "\\Material.txt").c_str());
    WriteShaders((folder + "\\Shaders.txt").c_str());
}

} // namespace DeviceStateDump
