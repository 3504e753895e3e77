// Filling the variables a material's technique reads: the per-map variables, the
// semantics the renderer knows by name, and the light values.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

const char* const kMapSuffixes[6] = {"",         "TexCoordIndex", "TransformMatrix", "TransformFlags",
                                     "AddressU", "AddressV"};

const std::map<std::string, int>& SemanticTable()
{
    static const std::map<std::string, int> table = {
        {"WorldViewProjectionMatrix", SemWorldViewProjectionMatrix},
        {"ViewProjectionMatrix", SemViewProjectionMatrix},
        {"WorldViewMatrix", SemWorldViewMatrix},
        {"WorldMatrix", SemWorldMatrix},
        {"InverseWorldMatrix", SemInverseWorldMatrix},
        {"EyePosition", SemEyePosition},
        {"TextureFactor", SemTextureFactor},
        {"InverseTransposeWorldMatrix", SemInverseTransposeWorldMatrix},
        {"NormalizationCubeMap", SemNormalizationCubeMap},
        {"LightPosition", SemLightPosition},
        {"LightRangeValues", SemLightRangeValues},
        {"LightMaterialAmbient", SemLightMaterialAmbient},
        {"LightMaterialDiffuse", SemLightMaterialDiffuse},
        {"LightMaterialSpecular", SemLightMaterialSpecular},
        {"MaterialDiffuse", SemMaterialDiffuse},
        {"EnvironmentType", SemEnvironmentType},
        {"InverseTransposeWorldViewMatrix", SemInverseTransposeWorldViewMatrix},
        {"SpecularType", SemSpecularType},
        {"InverseTransposeViewMatrix", SemInverseTransposeViewMatrix},
        {"FogColor", SemFogColor},
        {"FogDensity", SemFogDensity},
        {"FogLinearParameters", SemFogLinearParameters},
        {"Ambient", SemAmbient},
        {"AmbientColor", SemAmbientColor},
        {"LightRange", SemLightRange},
        {"LightDirection", SemLightDirection},
        {"ShaderLightParameters", SemShaderLightParameters},
        {"Time", SemTime},
        {"ProjectionMatrix", SemProjectionMatrix},
        {"ViewMatrix", SemViewMatrix},
        {"DepthBias", SemDepthBias},
        {"ClipPlane", SemClipPlane}};
    return table;
}

const char* const kLightVariableNames[8] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

D3DXVECTOR4 ColorVector(DWORD color)
{
    return D3DXVECTOR4(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                       (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f);
}

float FloatBits(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A quotient whose divisor is 0 (or not finite) is 0: no inf or NaN reaches a shader.
float SafeDivide(double numerator, double denominator)
{
    if (denominator == 0.0 || !std::isfinite(denominator))
        return 0.0f;
    const double q = numerator / denominator;
    return std::isfinite(q) ? static_cast<float>(q) : 0.0f;
}

D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    if (!D3DXMatrixInverse(&out, nullptr, &m))
        D3DXMatrixIdentity(&out);
    return out;
}

// Each light array keeps rows of its own: the variable points at them until the next
// update, so two arrays of one technique must never share a buffer.
std::size_t LightArraySlot(int semantic)
{
    return static_cast<std::size_t>(semantic <= SemLightMaterialSpecular ? semantic - SemLightPosition
                                                                         : 5 + semantic - SemLightRange);
}

std::vector<Light*> EnabledLights()
{
    std::vector<Light*> lights;
    if (LightList* list = GetAppliedLightList())
        for (Light* light : list->GetAppliedLights())
            if (light && light->IsEnabled())
                lights.push_back(light);
    return lights;
}

bool GetFirstEnabledLight(CResourceManager* manager, D3DLIGHT9& light)
{
    for (DWORD slot = 0; slot < 8; ++slot)
        if (manager->IsLightEnabled(slot))
            return SUCCEEDED(manager->GetLight(slot, &light));
    return false;
}

IDirect3DCubeTexture9* g_NormalizationCube = nullptr;
bool g_NormalizationFailed = false;

BYTE ToByte(float c)
{
    const float v = c * 0.5f + 0.5f;
    if (v >= 1.0f)
        return 255;
    if (v <= 0.0f)
        return 0;
    return static_cast<BYTE>(v * 255.0f + 0.5f);
}

bool FillNormalizationCubeMap()
{
    constexpr int kEdge = 256;
    for (int face = 0; face < 6; ++face)
    {
        IDirect3DSurface9* surface = nullptr;
        if (FAILED(g_NormalizationCube->GetCubeMapSurface(static_cast<D3DCUBEMAP_FACES>(face), 0, &surface)))
            return false;
        D3DLOCKED_RECT locked = {};
        const HRESULT hr = surface->LockRect(&locked, nullptr, 0);
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "Failed to lock normalization cube map surface: %s\n", DXGetErrorString(hr));
            surface->Release();
            return false;
        }
        for (int y = 0; y < kEdge; ++y)
        {
            const float v = static_cast<float>(y) / kEdge * 2.0f - 1.0f;
            auto* row =
                reinterpret_cast<DWORD*>(static_cast<unsigned char*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < kEdge; ++x)
            {
                const float u = static_cast<float>(x) / kEdge * 2.0f - 1.0f;
                D3DXVECTOR3 d;
                switch (face)
                {
                case 0:
                    d = D3DXVECTOR3(1, -v, -u);
                    break;
                case 1:
                    d = D3DXVECTOR3(-1, -v, u);
                    break;
                case 2:
                    d = D3DXVECTOR3(u, 1, v);
                    break;
                case 3:
                    d = D3DXVECTOR3(u, -1, -v);
                    break;
                case 4:
                    d = D3DXVECTOR3(u, -v, 1);
                    break;
                default:
                    d = D3DXVECTOR3(-u, -v, -1);
                    break;
                }
                D3DXVec3Normalize(&d, &d);
                row[x] = static_cast<DWORD>(ToByte(d.x)) << 16 | static_cast<DWORD>(ToByte(d.y)) << 8 |
                         ToByte(d.z);
            }
        }
        surface->UnlockRect();
        surface->Release();
    }
    return true;
}

void CreateNormalizationCubeMap()
{
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    const HRESULT hr = device ? device->CreateCubeTexture(256, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED,
                                                          &g_NormalizationCube, nullptr)
                              : D3DERR_INVALIDCALL;
    if (FAILED(hr) || !g_NormalizationCube)
    {
        LogPrint(&g_Log, "Failed to create normalization cube map: %s\n", DXGetErrorString(hr));
        g_NormalizationCube = nullptr;
        g_NormalizationFailed = true;
        return;
    }
    CResourceManager::AddTexture(g_NormalizationCube);
    if (!FillNormalizationCubeMap())
        g_NormalizationFailed = true;
}

} // namespace

IDirect3DCubeTexture9* GetNormalizationCubeMap()
{
    if (!g_NormalizationCube && !g_NormalizationFailed)
        CreateNormalizationCubeMap();
    return g_NormalizationFailed ? nullptr : g_NormalizationCube;
}

// --- Light values ----------------------------------------------------------------------

D3DXVECTOR4 LightValues::RangeValues(const D3DLIGHT9& light)
{
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                       SafeDivide(0.04, static_cast<double>(light.Attenuation1)));
}

D3DXVECTOR4 LightValues::ShaderParameters(float range, float smooth)
{
    const float ratio = SafeDivide(range, smooth);
    return D3DXVECTOR4(SafeDivide(-1.0, range), SafeDivide(-1.0, smooth), ratio + 1.0f,
                       SafeDivide(1.0, ratio + 1.0));
}

D3DXVECTOR4 LightValues::AmbientTerm(const D3DMATERIAL9& material, const D3DLIGHT9* light, D3DCOLOR ambient)
{
    const D3DXVECTOR4 g = ColorVector(ambient);
    const float lr = light ? light->Ambient.r : 0.0f, lg = light ? light->Ambient.g : 0.0f,
                lb = light ? light->Ambient.b : 0.0f;
    return D3DXVECTOR4(material.Ambient.r * (g.x + lr), material.Ambient.g * (g.y + lg),
                       material.Ambient.b * (g.z + lb), 0.0f);
}

// --- Map variables ------------------------------------------------------------------------

void MapVariables::Bind(Technique* technique, const std::string& slotName)
{
    presence &= 0xC0;
    for (int i = 0; i < 6; ++i)
    {
        variables[i] = nullptr;
        const std::string name = slotName + kMapSuffixes[i];
        if (technique && technique->IsVariableUsed(name))
        {
            presence |= static_cast<unsigned char>(1u << i);
            variables[i] = technique->GetVariable(name).get();
        }
    }
}

void MapVariables::Apply(Map* map, bool force)
{
    if (!map || (!map->NeedsUpdate() && !force))
        return;
    if ((presence & 1) && variables[0])
        variables[0]->SetTexture(map->GetCurrentTexture());
    if ((presence & 2) && variables[1])
        variables[1]->SetDWORD(map->GetTexCoordIndex());
    if ((presence & 4) && variables[2])
        variables[2]->SetMatrix(map->GetTransformMatrix());
    if ((presence & 8) && variables[3])
        variables[3]->SetDWORD(map->GetTransformFlags());
    if ((presence & 16) && variables[4])
        variables[4]->SetDWORD(map->GetAddressU());
    if ((presence & 32) && variables[5])
        variables[5]->SetDWORD(map->GetAddressV());
}

void MaterialEffect::BindMapVariables()
{
    m_MapVariables.assign(m_Slots.size(), MapVariables());
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
    {
        m_MapVariables[i].Bind(m_pTechnique, m_Slots[i].name);
        if (m_Slots[i].enabled)
        {
            m_Slots[i].map->Update(0, 0);
            m_MapVariables[i].Apply(m_Slots[i].map, true);
        }
    }
}

void MaterialEffect::BindSemantics(Technique* technique)
{
    if (!technique)
        return;
    for (const auto& entry : SemanticTable())
        if (technique->IsVariableUsed(entry.first))
            m_Semantics.push_back(
                {technique->GetVariable(entry.first), static_cast<EffectSemantic>(entry.second)});
}

void MaterialEffect::BindLightVariables()
{
    for (int i = 0; i < 8; ++i)
        m_LightVariables[i] = m_pTechnique ? m_pTechnique->GetVariable(kLightVariableNames[i]) : nullptr;
}

void MaterialEffect::UpdateVariables(int lightSlot)
{
    for (std::size_t i = 0; i < m_Slots.size() && i < m_MapVariables.size(); ++i)
        if (m_Slots[i].enabled)
        {
            m_Slots[i].map->Update(0, 0);
            m_MapVariables[i].Apply(m_Slots[i].map, false);
        }
    UpdateSemantics(lightSlot);
}

void MaterialEffect::SetLightVariables(int slot)
{
    D3DLIGHT9 light = {};
    if (slot < 0 || FAILED(m_pManager->GetLight(static_cast<DWORD>(slot), &light)))
        return;
    D3DMATERIAL9 m = {};
    if (m_pDevice)
        m_pDevice->GetMaterial(&m);
    auto product = [](const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
        return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
    };
    if (m_LightVariables[0])
        m_LightVariables[0]->SetVector(
            D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0.0f));
    if (m_LightVariables[1])
        m_LightVariables[1]->SetVector(product(m.Diffuse, light.Diffuse));
    if (m_LightVariables[2])
        m_LightVariables[2]->SetVector(product(m.Ambient, light.Ambient));
    if (m_LightVariables[3])
        m_LightVariables[3]->SetVector(product(m.Specular, light.Specular));
    if (m_LightVariables[4])
        m_LightVariables[4]->SetVector(LightValues::RangeValues(light));
    if (m_LightVariables[5])
        m_LightVariables[5]->SetVector(
            D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.0f));
}

void MaterialEffect::UpdateSemantics(int lightSlot)
{
    const D3DXMATRIX& world = *m_pManager->GetTransform(D3DTS_WORLD);
    const D3DXMATRIX& view = *m_pManager->GetTransform(D3DTS_VIEW);
    const D3DXMATRIX& projection = *m_pManager->GetTransform(D3DTS_PROJECTION);
    D3DMATERIAL9 material = {};
    bool haveMaterial = false;
    auto currentMaterial = [&]() -> const D3DMATERIAL9& {
        if (!haveMaterial && m_pDevice)
            m_pDevice->GetMaterial(&material);
        haveMaterial = true;
        return material;
    };
    std::vector<Light*> lights;
    bool haveLights = false;
    auto enabledLights = [&]() -> const std::vector<Light*>& {
        if (!haveLights)
            lights = EnabledLights();
        haveLights = true;
        return lights;
    };
    const bool hasLightList = GetAppliedLightList() != nullptr;
    for (SemanticBinding& binding : m_Semantics)
    {
        EffectVariable* variable = binding.variable.get();
        if (!variable)
            continue;
        const bool array = variable->GetType() == TVVectorArray;
        D3DXMATRIX m;
        switch (binding.semantic)
        {
        case SemWorldViewProjectionMatrix:
            D3DXMatrixMultiply(&m, &world, &view);
            D3DXMatrixMultiply(&m, &m, &projection);
            variable->SetMatrix(Transposed(m));
            break;
        case SemViewProjectionMatrix:
            D3DXMatrixMultiply(&m, &view, &projection);
            variable->SetMatrix(Transposed(m));
            break;
        case SemWorldViewMatrix:
            D3DXMatrixMultiply(&m, &world, &view);
            variable->SetMatrix(Transposed(m));
            break;
        case SemWorldMatrix:
            variable->SetMatrix(Transposed(world));
            break;
        case SemInverseWorldMatrix:
            variable->SetMatrix(Transposed(Inverse(world)));
            break;
        case SemInverseTransposeWorldMatrix:
            variable->SetMatrix(Inverse(world));
            break;
        case SemInverseTransposeWorldViewMatrix:
            D3DXMatrixMultiply(&m, &world, &view);
            variable->SetMatrix(Inverse(m));
            break;
        case SemInverseTransposeViewMatrix:
            variable->SetMatrix(Inverse(view));
            break;
        case SemProjectionMatrix:
            variable->SetMatrix(Transposed(projection));
            break;
        case SemViewMatrix:
            variable->SetMatrix(Transposed(view));
            break;
        case SemEyePosition: {
            Camera* camera = GetCurrentCamera();
            const float* p = camera ? camera->GetPosition() : nullptr;
            variable->SetVector(p ? D3DXVECTOR4(p[0], p[1], p[2], 0.0f) : D3DXVECTOR4(0, 0, 0, 0));
            break;
        }
        case SemTextureFactor: {
            BYTE alpha = m_DiffuseAlpha.GetAlphaValue();
            if (m_Slots[MaterialMapDiffuse].enabled)
                alpha = m_Diffuse.GetAlphaValue();
            else if (m_Slots[MaterialMapProjection].enabled)
                alpha = m_Projection.GetAlphaValue();
            variable->SetDWORD(static_cast<DWORD>(alpha) << 24);
            break;
        }
        case SemNormalizationCubeMap:
            if (g_NormalizationFailed)
                break;
            variable->SetTexture(GetNormalizationCubeMap());
            break;
        case SemMaterialDiffuse: {
            const D3DCOLORVALUE& d = currentMaterial().Diffuse;
            variable->SetVector(D3DXVECTOR4(d.r, d.g, d.b, d.a));
            break;
        }
        case SemEnvironmentType:
            variable->SetDWORD(m_Environment.GetCubeTexture() ? 3 : 2);
            break;
        case SemSpecularType:
            variable->SetDWORD(m_Specular.GetCubeTexture() ? 3 : 2);
            break;
        case SemFogColor:
            variable->SetVector(ColorVector(m_pManager->GetRenderState(D3DRS_FOGCOLOR)));
            break;
        case SemFogDensity: {
            const float density = FloatBits(m_pManager->GetRenderState(D3DRS_FOGDENSITY));
            variable->SetVector(D3DXVECTOR4(density, density, density, density));
            break;
        }
        case SemFogLinearParameters: {
            const float start = FloatBits(m_pManager->GetRenderState(D3DRS_FOGSTART));
            const float end = FloatBits(m_pManager->GetRenderState(D3DRS_FOGEND));
            variable->SetVector(
                D3DXVECTOR4(SafeDivide(1.0, static_cast<double>(end) - start), end, 0.0f, 0.0f));
            break;
        }
        case SemAmbient:
            variable->SetDWORD(m_pManager->GetRenderState(D3DRS_AMBIENT));
            break;
        case SemAmbientColor:
            variable->SetVector(ColorVector(m_pManager->GetRenderState(D3DRS_AMBIENT)));
            break;
        case SemTime: {
            const float t = static_cast<float>(m_Clock.GetTime());
            variable->SetVector(D3DXVECTOR4(t, t, t, t));
            break;
        }
        case SemDepthBias:
            variable->SetVector(D3DXVECTOR4(FloatBits(m_pManager->GetRenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
            break;
        case SemClipPlane: {
            D3DXVECTOR4 plane(0, 0, 0, 1);
            if ((m_pManager->GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) && m_pDevice)
                m_pDevice->GetClipPlane(0, static_cast<float*>(plane));
            variable->SetVector(plane);
            break;
        }
        case SemLightPosition:
        case SemLightRangeValues:
        case SemLightMaterialAmbient:
        case SemLightMaterialDiffuse:
        case SemLightMaterialSpecular:
        case SemLightRange:
        case SemLightDirection:
        case SemShaderLightParameters: {
            const bool indexed = binding.semantic == SemLightRange || binding.semantic == SemLightDirection ||
                                 binding.semantic == SemShaderLightParameters;
            if (array)
            {
                if (!hasLightList)
                    break;
                const std::vector<Light*>& enabled = enabledLights();
                const unsigned capacity = variable->GetCapacity();
                std::vector<D3DXVECTOR4>& rows = m_Scratch[LightArraySlot(binding.semantic)];
                const D3DMATERIAL9& mat = currentMaterial();
                const DWORD ambient = m_pManager->GetRenderState(D3DRS_AMBIENT);
                auto fill = [&](std::size_t count, auto value, const D3DXVECTOR4& beyond) {
                    rows.resize(count);
                    for (std::size_t i = 0; i < count; ++i)
                        rows[i] = i < enabled.size() ? value(*enabled[i]) : beyond;
                    variable->SetVectorArray(rows.data(), static_cast<unsigned>(rows.size()));
                };
                const std::size_t lightsInCapacity = std::min<std::size_t>(capacity, enabled.size());
                const D3DXVECTOR4 zero(0, 0, 0, 0);
                switch (binding.semantic)
                {
                case SemLightPosition:
                    fill(
                        capacity,
                        [](Light& l) {
                            const float* p = l.GetPosition();
                            return D3DXVECTOR4(p[0], p[1], p[2], 0.0f);
                        },
                        D3DXVECTOR4(FLT_MAX, FLT_MAX, FLT_MAX, 0));
                    break;
                case SemLightRangeValues:
                    fill(
                        enabled.size(), [](Light& l) { return LightValues::RangeValues(l.GetDeviceLight()); },
                        zero);
                    break;
                case SemLightMaterialAmbient:
                    fill(
                        enabled.size(),
                        [&](Light& l) { return LightValues::AmbientTerm(mat, &l.GetDeviceLight(), ambient); },
                        zero);
                    break;
                case SemLightMaterialDiffuse:
                    fill(
                        capacity,
                        [&](Light& l) {
                            const D3DCOLORVALUE& d = l.GetDeviceLight().Diffuse;
                            return D3DXVECTOR4(mat.Diffuse.r * d.r, mat.Diffuse.g * d.g, mat.Diffuse.b * d.b,
                                               1.0f);
                        },
                        zero);
                    break;
                case SemLightMaterialSpecular:
                    fill(
                        lightsInCapacity,
                        [&](Light& l) {
                            const D3DCOLORVALUE& s = l.GetDeviceLight().Specular;
                            return D3DXVECTOR4(mat.Specular.r * s.r, mat.Specular.g * s.g,
                                               mat.Specular.b * s.b, mat.Specular.a * s.a);
                        },
                        zero);
                    break;
                case SemLightRange:
                    fill(
                        capacity,
                        [](Light& l) {
                            const float r = l.GetShaderRange();
                            return D3DXVECTOR4(r, r, r, 0.0f);
                        },
                        zero);
                    break;
                case SemLightDirection:
                    fill(
                        capacity,
                        [](Light& l) {
                            const D3DXVECTOR3 d = l.GetDirection();
                            return D3DXVECTOR4(d.x, d.y, d.z, 0.0f);
                        },
                        zero);
                    break;
                default:
                    fill(
                        lightsInCapacity,
                        [](Light& l) {
                            return LightValues::ShaderParameters(l.GetShaderRange(),
                                                                 l.GetShaderAttenuationSmooth());
                        },
                        zero);
                    break;
                }
                break;
            }
            if (indexed)
            {
                if (!hasLightList)
                    break;
                const std::vector<Light*>& enabled = enabledLights();
                if (lightSlot < 0 || static_cast<std::size_t>(lightSlot) >= enabled.size())
                    break;
                Light& l = *enabled[static_cast<std::size_t>(lightSlot)];
                const float r = l.GetShaderRange();
                if (binding.semantic == SemLightRange)
                    variable->SetVector(D3DXVECTOR4(r, r, r, r));
                else if (binding.semantic == SemLightDirection)
                {
                    const D3DXVECTOR3 d = l.GetDirection();
                    variable->SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0.0f));
                }
                else
                    variable->SetVector(LightValues::ShaderParameters(r, l.GetShaderAttenuationSmooth()));
                break;
            }
            if (m_bOmniPass)
                break;
            D3DLIGHT9 light = {};
            const bool found = GetFirstEnabledLight(m_pManager, light);
            const D3DMATERIAL9& mat = currentMaterial();
            switch (binding.semantic)
            {
            case SemLightPosition:
                if (found)
                    variable->SetVector(
                        D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0.0f));
                break;
            case SemLightRangeValues:
                if (found)
                    variable->SetVector(LightValues::RangeValues(light));
                break;
            case SemLightMaterialAmbient:
                variable->SetVector(LightValues::AmbientTerm(mat, found ? &light : nullptr,
                                                             m_pManager->GetRenderState(D3DRS_AMBIENT)));
                break;
            case SemLightMaterialDiffuse: {
                const D3DCOLORVALUE d = found ? light.Diffuse : D3DCOLORVALUE{0, 0, 0, 0};
                variable->SetVector(
                    D3DXVECTOR4(mat.Diffuse.r * d.r, mat.Diffuse.g * d.g, mat.Diffuse.b * d.b, 1.0f));
                break;
            }
            default:
                if (found)
                    variable->SetVector(D3DXVECTOR4(
                        3.3f * mat.Specular.r * light.Specular.r, 3.3f * mat.Specular.g * light.Specular.g,
                        3.3f * mat.Specular.b * light.Specular.b, 3.3f * mat.Specular.a * light.Specular.a));
                break;
            }
            break;
        }
        default:
            break;
        }
    }
}
