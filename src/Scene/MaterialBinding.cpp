// Filling the variables a material's technique reads: the per-map variables, the
// semantics the renderer knows by name, and the light values.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <iterator>

namespace
{

// The six variables of a map slot, in the order of their presence bits.
enum MapVariable
{
    // The values double as the index into kMapSuffixes and MapVariables::variables and as the bit
    // number in the presence mask, where MapAddressV is bit 5, 0x20. Reordering them means
    // reordering the suffixes too.
    MapTexture,
    MapTexCoordIndex,
    MapTransformMatrix,
    MapTransformFlags,
    MapAddressU,
    MapAddressV,
    MapVariableCount
};

// Indexed by MapVariable. Bind appends the entry to the slot's name, so a slot called "Bump" looks
// for "BumpTexCoordIndex" in the technique.
const char* const kMapSuffixes[MapVariableCount] = {
    "", "TexCoordIndex", "TransformMatrix", "TransformFlags", "AddressU", "AddressV"};

// Presence bits above the six variables' belong to no variable and survive a rebind.
constexpr unsigned char kMapPresenceKept = 0xC0;

// "EnvironmentType" and "SpecularType": which lookup the shader takes for the map.
constexpr DWORD kCubeMapLookup = 3;
constexpr DWORD kPlanarMapLookup = 2;

// "TextureFactor" carries the chosen map's alpha in the top byte of a D3DCOLOR.
constexpr int kAlphaShift = 24;

// The single-light "LightMaterialSpecular" is written brightened, the array form plain:
// the single-light techniques expect the brighter term.
constexpr float kSingleLightSpecularBoost = 3.3f;

// "LightRangeValues".w is this over Attenuation1.
constexpr double kRangeAttenuationScale = 0.04;

// Array rows beyond the enabled lights: positions so far away that they light nothing.
const D3DXVECTOR4 kNoLightPosition(FLT_MAX, FLT_MAX, FLT_MAX, 0.0f);

// Connects the names a technique may use to the enumerators the update code switches on. A name
// added here also needs a case in GroupOf, or its binding is skipped on every update.
const std::map<std::string, int>& SemanticTable()
{
    // Built on the first call and shared by all effects from then on. std::map keeps it sorted by
    // name, so BindSemantics visits the names alphabetically, not in the order written here.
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

// The position in this list is the index into m_LightVariables, and SetLightVariables uses the
// indices as plain numbers. Moving a name would send one light value to another's variable.
const char* const kLightVariableNames[] = {
    "LightPosition",    "LightMaterialDiffuse", "LightMaterialAmbient", "LightMaterialSpecular",
    "LightRangeValues", "LightAttenuations",    "LightRange",           "ShaderLightParameters"};

// Unpacks a D3DCOLOR, whose bytes are ARGB from the top, into r, g, b, a between 0 and 1. For
// example 0x80FF0000 gives (1, 0, 0, 0.502).
D3DXVECTOR4 ColorVector(DWORD color)
{
    return D3DXVECTOR4(((color >> 16) & 0xFF) / 255.0f, ((color >> 8) & 0xFF) / 255.0f,
                       (color & 0xFF) / 255.0f, ((color >> 24) & 0xFF) / 255.0f);
}

// Direct3D 9 passes float render states as the raw bits of a DWORD, so a numeric cast would give
// the wrong value: 0x3F800000 has to come out as 1.0. The memcpy reads the bits without breaking
// the aliasing rules.
float FloatBits(DWORD bits)
{
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// A quotient whose divisor is 0 (or not finite) is 0: no inf or NaN reaches a shader.
float SafeDivide(double numerator, double denominator)
{
    // A NaN divisor fails the finite test as well, so it also ends as 0.
    if (denominator == 0.0 || !std::isfinite(denominator))
        return 0.0f;
    const double q = numerator / denominator;
    return std::isfinite(q) ? static_cast<float>(q) : 0.0f;
}

// Returns a copy, which lets callers pass the draw context's matrices without changing them.
D3DXMATRIX Transposed(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    D3DXMatrixTranspose(&out, &m);
    return out;
}

// D3DXMatrixInverse returns null for a matrix that has no inverse, such as a world matrix with a
// zero scale. The identity is used then, so the result is always initialised.
D3DXMATRIX Inverse(const D3DXMATRIX& m)
{
    D3DXMATRIX out;
    if (!D3DXMatrixInverse(&out, nullptr, &m))
        D3DXMatrixIdentity(&out);
    return out;
}

// Each light array keeps rows of its own: the variable points at them until the next
// update, so two arrays of one technique must never share a buffer. The five semantics of
// the first light come first, then the three of a light slot.
std::size_t LightArraySlot(int semantic)
{
    // Relies on each of the two runs of enumerators being contiguous and in order.
    // SemLightPosition maps to 0, SemLightMaterialSpecular to 4, SemLightRange to 5 and
    // SemShaderLightParameters to 7, so m_Scratch needs eight buffers. Only semantics of the two
    // light groups may be passed in.
    constexpr int kFirstLightSemantics = SemLightMaterialSpecular - SemLightPosition + 1;
    return static_cast<std::size_t>(semantic <= SemLightMaterialSpecular
                                        ? semantic - SemLightPosition
                                        : kFirstLightSemantics + semantic - SemLightRange);
}

} // namespace

// Nothing is cached here; the resource manager is asked again each time the semantic is updated.
IDirect3DCubeTexture9* GetNormalizationCubeMap()
{
    return CResourceManager::Instance()->GetNormalizationCube();
}

// --- Light values ----------------------------------------------------------------------

D3DXVECTOR4 LightValues::RangeValues(const D3DLIGHT9& light)
{
    // An Attenuation1 of 0.02 gives w = 0.04 / 0.02 = 2. A light without linear attenuation gives
    // w = 0 through SafeDivide.
    return D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2,
                       SafeDivide(kRangeAttenuationScale, static_cast<double>(light.Attenuation1)));
}

// Yields (-1/range, -1/smooth, range/smooth + 1, 1/(range/smooth + 1)). Range 100 and smooth 25
// give a ratio of 4 and so (-0.01, -0.04, 5, 0.2). With smooth 0 the ratio counts as 0, leaving
// (-1/range, 0, 1, 1).
D3DXVECTOR4 LightValues::ShaderParameters(float range, float smooth)
{
    const float ratio = SafeDivide(range, smooth);
    return D3DXVECTOR4(SafeDivide(-1.0, range), SafeDivide(-1.0, smooth), ratio + 1.0f,
                       SafeDivide(1.0, ratio + 1.0));
}

// The global ambient and the light's ambient are added before the material scales them: material
// 0.5, global 0.2 and light 0.4 give 0.5 * 0.6 = 0.3. A null light adds nothing, so the global
// part remains. The sum is not clamped, and w is 0.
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
    // Clears the six variable bits before testing the new technique. With a null technique they
    // stay clear and the pointers null, so a later Apply writes nothing.
    presence &= kMapPresenceKept;
    for (int i = 0; i < MapVariableCount; ++i)
    {
        // Drops the pointer from the previous binding even when the new technique does not use the
        // name.
        variables[i] = nullptr;
        const std::string name = slotName + kMapSuffixes[i];
        if (technique && technique->IsVariableUsed(name))
        {
            presence |= static_cast<unsigned char>(1u << i);
            // Only the raw pointer is kept, which does not hold the variable alive. The slot must
            // be bound again before it is applied once the technique's variables are gone.
            variables[i] = technique->GetVariable(name).get();
        }
    }
}

// Writes the map's values only when the map reports a change, or when force is set. A freshly
// bound variable needs force, because an unchanged map would otherwise never reach it.
void MapVariables::Apply(Map* map, bool force)
{
    if (!map || (!map->NeedsUpdate() && !force))
        return;
    // The bit says the technique uses the name, the pointer that a variable was really obtained.
    // Both are tested, since GetVariable may have given null after the bit was set.
    auto present = [this](MapVariable v) { return (presence & (1u << v)) && variables[v]; };
    if (present(MapTexture))
        variables[MapTexture]->SetTexture(map->GetCurrentTexture());
    if (present(MapTexCoordIndex))
        variables[MapTexCoordIndex]->SetDWORD(map->GetTexCoordIndex());
    if (present(MapTransformMatrix))
        variables[MapTransformMatrix]->SetMatrix(map->GetTransformMatrix());
    if (present(MapTransformFlags))
        variables[MapTransformFlags]->SetDWORD(map->GetTransformFlags());
    if (present(MapAddressU))
        variables[MapAddressU]->SetDWORD(map->GetAddressU());
    if (present(MapAddressV))
        variables[MapAddressV]->SetDWORD(map->GetAddressV());
}

// Rebuilds m_MapVariables parallel to m_Slots, so index i means the same slot in both, as
// UpdateVariables relies on. Disabled slots are bound too but receive no values here.
void MaterialEffect::BindMapVariables()
{
    m_MapVariables.assign(m_Slots.size(), MapVariables());
    for (std::size_t i = 0; i < m_Slots.size(); ++i)
    {
        m_MapVariables[i].Bind(m_pTechnique, m_Slots[i].name);
        if (m_Slots[i].enabled)
        {
            // Update comes before Apply so that the values Apply reads from the map are those left
            // by the update. An enabled slot must have a map, as the pointer is used unchecked.
            m_Slots[i].map->Update(0, 0);
            m_MapVariables[i].Apply(m_Slots[i].map, true);
        }
    }
}

// Collects only the semantics the technique uses, so UpdateSemantics does not walk the whole table
// on each draw. The binding keeps the smart pointer, unlike the raw pointers in MapVariables.
void MaterialEffect::BindSemantics(Technique* technique)
{
    if (!technique)
        return;
    for (const auto& entry : SemanticTable())
        if (technique->IsVariableUsed(entry.first))
            m_Semantics.push_back(
                {technique->GetVariable(entry.first), static_cast<EffectSemantic>(entry.second)});
}

// There is no IsVariableUsed test here, so an entry may be null, and SetLightVariables checks each
// one before writing. With a null technique all entries become null.
void MaterialEffect::BindLightVariables()
{
    for (std::size_t i = 0; i < std::size(kLightVariableNames); ++i)
        m_LightVariables[i] = m_pTechnique ? m_pTechnique->GetVariable(kLightVariableNames[i]) : nullptr;
}

// Brings the maps up to date for this draw and then writes the semantics. lightSlot matters only
// to the single forms of the slot light semantics.
void MaterialEffect::UpdateVariables(int lightSlot, const DrawContext& context)
{
    // The second bound covers slots that have no bound variables yet, as before BindMapVariables
    // has run.
    for (std::size_t i = 0; i < m_Slots.size() && i < m_MapVariables.size(); ++i)
        if (m_Slots[i].enabled)
        {
            Map* map = m_Slots[i].map;
            // The projection map is recognised by its address, not by its slot index, and gets the
            // projection camera; the other maps get the environment camera.
            map->UpdateForCamera(map == &m_Projection ? context.projectionCamera : context.environmentCamera,
                                 context.projector);
            // Not forced: a map without changes keeps the values written earlier, which is why
            // BindMapVariables has to write them all once.
            m_MapVariables[i].Apply(map, false);
        }
    // Runs after the map loop because SetMapSemantic reads alpha values and cube textures from the
    // maps.
    UpdateSemantics(lightSlot, context);
}

// Writes the light variables for one light pass. Here slot indexes context.slots directly, whereas
// the lightSlot of SetSlotLightSemantic counts through the list of enabled lights, so the two
// numbers can mean different lights.
void MaterialEffect::SetLightVariables(int slot, const DrawContext& context)
{
    if (slot < 0 || slot >= DrawContext::kLightSlots)
        return;
    const D3DLIGHT9& light = context.slots[static_cast<std::size_t>(slot)].light;
    // Zeroed first, so that without a device the material products come out as 0 rather than
    // undefined.
    D3DMATERIAL9 m = {};
    if (m_pDevice)
        m_pDevice->GetMaterial(&m);
    // Multiplies all four channels, alpha included. The diffuse value therefore ends in material
    // alpha times light alpha, while the diffuse semantics write a fixed 1 there.
    auto product = [](const D3DCOLORVALUE& a, const D3DCOLORVALUE& b) {
        return D3DXVECTOR4(a.r * b.r, a.g * b.g, a.b * b.b, a.a * b.a);
    };
    if (m_LightVariables[0])
        m_LightVariables[0]->SetVector(
            D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0.0f));
    if (m_LightVariables[1])
        m_LightVariables[1]->SetVector(product(m.Diffuse, light.Diffuse));
    // Only the light's own share: the global ambient that AmbientTerm adds is left out, so a light
    // pass does not bring it in again.
    if (m_LightVariables[2])
        m_LightVariables[2]->SetVector(product(m.Ambient, light.Ambient));
    // The plain product. kSingleLightSpecularBoost is applied in SetFirstLightSemantic, not here.
    if (m_LightVariables[3])
        m_LightVariables[3]->SetVector(product(m.Specular, light.Specular));
    if (m_LightVariables[4])
        m_LightVariables[4]->SetVector(LightValues::RangeValues(light));
    if (m_LightVariables[5])
        m_LightVariables[5]->SetVector(
            D3DXVECTOR4(light.Attenuation0, light.Attenuation1, light.Attenuation2, 0.0f));
}

// --- Semantic update ---------------------------------------------------------------------

namespace
{

// The semantics in groups that read the same inputs.
enum class SemanticGroup
{
    None,       // never bound
    Matrix,     // the cached world, view and projection, multiplied, inverted, transposed
    Fog,        // the cached fog states
    Scene,      // the camera, the clock, the device's material, the cached ambient and bias
    Maps,       // the material's maps: alpha, lookup kinds, the normalization cube
    FirstLight, // single: the lowest enabled device light; array: every enabled light
    SlotLight,  // single: the enabled light of the pass's slot; array: every enabled light
};

// Chooses which setter handles a semantic. The setters treat the last member of their group as the
// default case, so a semantic added to a group here without its own case in the setter would be
// written as that last member.
SemanticGroup GroupOf(EffectSemantic semantic)
{
    switch (semantic)
    {
    case SemWorldViewProjectionMatrix:
    case SemViewProjectionMatrix:
    case SemWorldViewMatrix:
    case SemWorldMatrix:
    case SemInverseWorldMatrix:
    case SemInverseTransposeWorldMatrix:
    case SemInverseTransposeWorldViewMatrix:
    case SemInverseTransposeViewMatrix:
    case SemProjectionMatrix:
    case SemViewMatrix:
        return SemanticGroup::Matrix;
    case SemFogColor:
    case SemFogDensity:
    case SemFogLinearParameters:
        return SemanticGroup::Fog;
    case SemEyePosition:
    case SemMaterialDiffuse:
    case SemAmbient:
    case SemAmbientColor:
    case SemTime:
    case SemDepthBias:
    case SemClipPlane:
        return SemanticGroup::Scene;
    case SemTextureFactor:
    case SemEnvironmentType:
    case SemSpecularType:
    case SemNormalizationCubeMap:
        return SemanticGroup::Maps;
    case SemLightPosition:
    case SemLightRangeValues:
    case SemLightMaterialAmbient:
    case SemLightMaterialDiffuse:
    case SemLightMaterialSpecular:
        return SemanticGroup::FirstLight;
    case SemLightRange:
    case SemLightDirection:
    case SemShaderLightParameters:
        return SemanticGroup::SlotLight;
    default:
        return SemanticGroup::None;
    }
}

// What one update reads besides the bindings: the draw's context (transforms, eye,
// lights), the cached render states the draw sets itself, and the device's material,
// fetched once and only when a binding needs it.
class SemanticInputs
{
public:
    // Stores references into the draw context, so the object must not outlive it. UpdateSemantics
    // makes a new one per call, which also keeps the fetched material from being reused for a
    // later draw.
    SemanticInputs(const DrawContext& drawContext, CResourceManager* manager, IDirect3DDevice9* device)
        : context(drawContext), world(drawContext.world), view(drawContext.view),
          projection(drawContext.projection), hasLightList(drawContext.hasLightList), m_pManager(manager),
          m_pDevice(device)
    {
    }

    const DrawContext& context;
    const D3DXMATRIX& world;
    const D3DXMATRIX& view;
    const D3DXMATRIX& projection;
    // Without a light list the light arrays and the slot lights write nothing.
    const bool hasLightList;

    IDirect3DDevice9* Device() const { return m_pDevice; }
    // Reads the manager's cached state rather than asking the device. The manager pointer is not
    // checked and must not be null.
    DWORD RenderState(D3DRENDERSTATETYPE state) const { return m_pManager->GetRenderState(state); }

    // Without a device the zeroed material is returned. The flag is set either way, so the device
    // is asked at most once in the object's lifetime. Because it may fill the cache, this method
    // is not const, and setters that need the material take the inputs by non-const reference.
    const D3DMATERIAL9& Material()
    {
        if (!m_bHaveMaterial && m_pDevice)
            m_pDevice->GetMaterial(&m_Material);
        m_bHaveMaterial = true;
        return m_Material;
    }

    // The setters dereference these pointers unchecked, so the list must hold no null entries.
    const std::vector<Light*>& Lights() const { return context.lights; }

private:
    CResourceManager* m_pManager;
    IDirect3DDevice9* m_pDevice;
    D3DMATERIAL9 m_Material = {};
    bool m_bHaveMaterial = false;
};

// Direct3D multiplies row vectors, hence the order world, view, projection. The plain forms are
// transposed before writing, to suit shaders that read constants in column-major order. Inverse
// forms of a singular matrix fall back to the identity.
void SetMatrixSemantic(EffectVariable& variable, EffectSemantic semantic, const SemanticInputs& in)
{
    D3DXMATRIX m;
    switch (semantic)
    {
    case SemWorldViewProjectionMatrix:
        D3DXMatrixMultiply(&m, &in.world, &in.view);
        // D3DXMatrixMultiply allows the output to be one of its inputs, so m can be extended in
        // place.
        D3DXMatrixMultiply(&m, &m, &in.projection);
        variable.SetMatrix(Transposed(m));
        break;
    case SemViewProjectionMatrix:
        D3DXMatrixMultiply(&m, &in.view, &in.projection);
        variable.SetMatrix(Transposed(m));
        break;
    case SemWorldViewMatrix:
        D3DXMatrixMultiply(&m, &in.world, &in.view);
        variable.SetMatrix(Transposed(m));
        break;
    case SemWorldMatrix:
        variable.SetMatrix(Transposed(in.world));
        break;
    case SemInverseWorldMatrix:
        variable.SetMatrix(Transposed(Inverse(in.world)));
        break;
    // The "InverseTranspose" forms are written untransposed: a shader reading constants in
    // column-major order then gets the inverse transpose.
    case SemInverseTransposeWorldMatrix:
        variable.SetMatrix(Inverse(in.world));
        break;
    case SemInverseTransposeWorldViewMatrix:
        D3DXMatrixMultiply(&m, &in.world, &in.view);
        variable.SetMatrix(Inverse(m));
        break;
    case SemInverseTransposeViewMatrix:
        variable.SetMatrix(Inverse(in.view));
        break;
    case SemProjectionMatrix:
        variable.SetMatrix(Transposed(in.projection));
        break;
    default: // SemViewMatrix
        variable.SetMatrix(Transposed(in.view));
        break;
    }
}

void SetFogSemantic(EffectVariable& variable, EffectSemantic semantic, const SemanticInputs& in)
{
    switch (semantic)
    {
    case SemFogColor:
        variable.SetVector(ColorVector(in.RenderState(D3DRS_FOGCOLOR)));
        break;
    case SemFogDensity: {
        // The density is repeated in all four components, so the shader may read it from whichever
        // one it likes.
        const float density = FloatBits(in.RenderState(D3DRS_FOGDENSITY));
        variable.SetVector(D3DXVECTOR4(density, density, density, density));
        break;
    }
    default: { // SemFogLinearParameters
        // x is 1 / (end - start) and y is end, enough for linear fog as (end - d) * x. With start
        // 50 and end 250, x is 0.005, and a distance of 100 gives 150 * 0.005 = 0.75. Equal start
        // and end give x = 0.
        const float start = FloatBits(in.RenderState(D3DRS_FOGSTART));
        const float end = FloatBits(in.RenderState(D3DRS_FOGEND));
        variable.SetVector(D3DXVECTOR4(SafeDivide(1.0, static_cast<double>(end) - start), end, 0.0f, 0.0f));
        break;
    }
    }
}

void SetSceneSemantic(EffectVariable& variable, EffectSemantic semantic, SemanticInputs& in,
                      CLocalTimer& clock)
{
    switch (semantic)
    {
    case SemEyePosition: {
        const D3DXVECTOR3& eye = in.context.eye;
        // Without an eye the variable is set to zero, so it does not keep the position from an
        // earlier draw.
        variable.SetVector(in.context.hasEye ? D3DXVECTOR4(eye.x, eye.y, eye.z, 0.0f) : D3DXVECTOR4(0, 0, 0, 0));
        break;
    }
    case SemMaterialDiffuse: {
        const D3DCOLORVALUE& d = in.Material().Diffuse;
        variable.SetVector(D3DXVECTOR4(d.r, d.g, d.b, d.a));
        break;
    }
    // "Ambient" gets the packed D3DCOLOR as it stands, while "AmbientColor" below gets the same
    // state unpacked into floats.
    case SemAmbient:
        variable.SetDWORD(in.RenderState(D3DRS_AMBIENT));
        break;
    case SemAmbientColor:
        variable.SetVector(ColorVector(in.RenderState(D3DRS_AMBIENT)));
        break;
    case SemTime: {
        const float t = static_cast<float>(clock.GetTime());
        variable.SetVector(D3DXVECTOR4(t, t, t, t));
        break;
    }
    case SemDepthBias:
        variable.SetVector(D3DXVECTOR4(FloatBits(in.RenderState(D3DRS_DEPTHBIAS)), 0, 0, 0));
        break;
    default: { // SemClipPlane: user clip plane 0 while it is on, else one that clips nothing
        // The default plane evaluates to 1 at every point, and Direct3D discards only where the
        // result is negative. It stays in place when plane 0 is off or there is no device.
        D3DXVECTOR4 plane(0, 0, 0, 1);
        if ((in.RenderState(D3DRS_CLIPPLANEENABLE) & D3DCLIPPLANE0) && in.Device())
            in.Device()->GetClipPlane(0, static_cast<float*>(plane));
        variable.SetVector(plane);
        break;
    }
    }
}

// The array forms: one row per enabled light, up to the variable's capacity or the number
// of lights as each semantic has it; rows beyond the lights take `beyond`.
void SetLightArraySemantic(EffectVariable& variable, EffectSemantic semantic, SemanticInputs& in,
                           std::vector<D3DXVECTOR4>& rows)
{
    const std::vector<Light*>& enabled = in.Lights();
    const unsigned capacity = variable.GetCapacity();
    const D3DMATERIAL9& mat = in.Material();
    const DWORD ambient = in.RenderState(D3DRS_AMBIENT);
    // Calls value only for rows that have a light, so it never gets an index past the list. With
    // capacity 4 and two lights, "LightPosition" writes four rows, the last two at
    // kNoLightPosition, while "LightRangeValues" writes two. The variable is given rows.data(), so
    // rows must stay untouched until the next update.
    auto fill = [&](std::size_t count, auto value, const D3DXVECTOR4& beyond) {
        rows.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            rows[i] = i < enabled.size() ? value(*enabled[i]) : beyond;
        variable.SetVectorArray(rows.data(), static_cast<unsigned>(rows.size()));
    };
    // Never larger than the number of lights, so the semantics using this count never need the
    // filler row.
    const std::size_t lightsInCapacity = std::min<std::size_t>(capacity, enabled.size());
    const D3DXVECTOR4 zero(0, 0, 0, 0);
    switch (semantic)
    {
    case SemLightPosition:
        fill(
            capacity,
            [](Light& l) {
                const float* p = l.GetPosition();
                return D3DXVECTOR4(p[0], p[1], p[2], 0.0f);
            },
            kNoLightPosition);
        break;
    case SemLightRangeValues:
        fill(
            enabled.size(), [](Light& l) { return LightValues::RangeValues(l.GetDeviceLight()); }, zero);
        break;
    case SemLightMaterialAmbient:
        fill(
            enabled.size(),
            [&](Light& l) { return LightValues::AmbientTerm(mat, &l.GetDeviceLight(), ambient); }, zero);
        break;
    // As in the single form, w is a fixed 1 and not the product of the alphas.
    case SemLightMaterialDiffuse:
        fill(
            capacity,
            [&](Light& l) {
                const D3DCOLORVALUE& d = l.GetDeviceLight().Diffuse;
                return D3DXVECTOR4(mat.Diffuse.r * d.r, mat.Diffuse.g * d.g, mat.Diffuse.b * d.b, 1.0f);
            },
            zero);
        break;
    case SemLightMaterialSpecular:
        fill(
            lightsInCapacity,
            [&](Light& l) {
                const D3DCOLORVALUE& s = l.GetDeviceLight().Specular;
                return D3DXVECTOR4(mat.Specular.r * s.r, mat.Specular.g * s.g, mat.Specular.b * s.b,
                                   mat.Specular.a * s.a);
            },
            zero);
        break;
    // w is 0 here, while the single form in SetSlotLightSemantic repeats the range in all four
    // components.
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
    default: // SemShaderLightParameters
        fill(
            lightsInCapacity,
            [](Light& l) {
                return LightValues::ShaderParameters(l.GetShaderRange(), l.GetShaderAttenuationSmooth());
            },
            zero);
        break;
    }
}

// The single form of a slot light: the enabled light of the pass's slot; nothing when the
// slot holds none.
void SetSlotLightSemantic(EffectVariable& variable, EffectSemantic semantic, SemanticInputs& in,
                          int lightSlot)
{
    // lightSlot counts enabled lights from 0, so slot 1 is the second light that is on, whatever
    // its device index. Out of range, negative included, the variable keeps its previous value.
    const std::vector<Light*>& enabled = in.Lights();
    if (lightSlot < 0 || static_cast<std::size_t>(lightSlot) >= enabled.size())
        return;
    Light& l = *enabled[static_cast<std::size_t>(lightSlot)];
    const float r = l.GetShaderRange();
    if (semantic == SemLightRange)
        variable.SetVector(D3DXVECTOR4(r, r, r, r));
    else if (semantic == SemLightDirection)
    {
        const D3DXVECTOR3 d = l.GetDirection();
        variable.SetVector(D3DXVECTOR4(d.x, d.y, d.z, 0.0f));
    }
    else
        variable.SetVector(LightValues::ShaderParameters(r, l.GetShaderAttenuationSmooth()));
}

// The single form of a first-light semantic: the draw's lowest light slot that is on.
// Without one, the colour terms count it black and the others keep their values.
void SetFirstLightSemantic(EffectVariable& variable, EffectSemantic semantic, SemanticInputs& in)
{
    const D3DLIGHT9* first = in.context.FirstEnabledLight();
    const bool found = first != nullptr;
    // Copying into a zeroed light when none is found lets the cases below read it without testing
    // the pointer.
    const D3DLIGHT9 light = found ? *first : D3DLIGHT9{};
    const D3DMATERIAL9& mat = in.Material();
    switch (semantic)
    {
    case SemLightPosition:
        if (found)
            variable.SetVector(D3DXVECTOR4(light.Position.x, light.Position.y, light.Position.z, 0.0f));
        break;
    case SemLightRangeValues:
        if (found)
            variable.SetVector(LightValues::RangeValues(light));
        break;
    // Written even when no light is on, since the global ambient still lights the material.
    case SemLightMaterialAmbient:
        variable.SetVector(
            LightValues::AmbientTerm(mat, found ? &light : nullptr, in.RenderState(D3DRS_AMBIENT)));
        break;
    case SemLightMaterialDiffuse: {
        // A missing light gives black but still w = 1, so the alpha written does not depend on a
        // light being on.
        const D3DCOLORVALUE d = found ? light.Diffuse : D3DCOLORVALUE{0, 0, 0, 0};
        variable.SetVector(D3DXVECTOR4(mat.Diffuse.r * d.r, mat.Diffuse.g * d.g, mat.Diffuse.b * d.b, 1.0f));
        break;
    }
    default: // SemLightMaterialSpecular
        if (found)
        {
            // The boost scales all four channels, alpha included: material 0.5 and light 0.4 give
            // 3.3 * 0.2 = 0.66.
            const float k = kSingleLightSpecularBoost;
            variable.SetVector(
                D3DXVECTOR4(k * mat.Specular.r * light.Specular.r, k * mat.Specular.g * light.Specular.g,
                            k * mat.Specular.b * light.Specular.b, k * mat.Specular.a * light.Specular.a));
        }
        break;
    }
}

} // namespace

void MaterialEffect::SetMapSemantic(EffectVariable& variable, EffectSemantic semantic)
{
    switch (semantic)
    {
    case SemTextureFactor: {
        // The diffuse map's alpha wins when its slot is enabled, then the projection map's;
        // m_DiffuseAlpha supplies the value only when both slots are off.
        BYTE alpha = m_DiffuseAlpha.GetAlphaValue();
        if (m_Slots[MaterialMapDiffuse].enabled)
            alpha = m_Diffuse.GetAlphaValue();
        else if (m_Slots[MaterialMapProjection].enabled)
            alpha = m_Projection.GetAlphaValue();
        // The cast must come before the shift: a BYTE is promoted to a signed int, which 255 << 24
        // would overflow. Alpha 128 gives 0x80000000, with the colour bytes zero.
        variable.SetDWORD(static_cast<DWORD>(alpha) << kAlphaShift);
        break;
    }
    case SemEnvironmentType:
        // The kind follows from whether a cube texture is present, so a map holding no texture at
        // all also reports the planar lookup.
        variable.SetDWORD(m_Environment.GetCubeTexture() ? kCubeMapLookup : kPlanarMapLookup);
        break;
    case SemSpecularType:
        variable.SetDWORD(m_Specular.GetCubeTexture() ? kCubeMapLookup : kPlanarMapLookup);
        break;
    default: // SemNormalizationCubeMap: null when the device has none
            variable.SetTexture(GetNormalizationCubeMap());
        break;
    }
}

// Writes the bound semantics for one draw, sending each to its group's setter. They share one
// SemanticInputs, so several bindings that need the material cost a single device call.
void MaterialEffect::UpdateSemantics(int lightSlot, const DrawContext& context)
{
    SemanticInputs in(context, m_pManager, m_pDevice);
    for (SemanticBinding& binding : m_Semantics)
    {
        EffectVariable* variable = binding.variable.get();
        if (!variable)
            continue;
        const EffectSemantic semantic = binding.semantic;
        const SemanticGroup group = GroupOf(semantic);
        switch (group)
        {
        case SemanticGroup::Matrix:
            SetMatrixSemantic(*variable, semantic, in);
            break;
        case SemanticGroup::Fog:
            SetFogSemantic(*variable, semantic, in);
            break;
        case SemanticGroup::Scene:
            SetSceneSemantic(*variable, semantic, in, m_Clock);
            break;
        case SemanticGroup::Maps:
            SetMapSemantic(*variable, semantic);
            break;
        case SemanticGroup::FirstLight:
        case SemanticGroup::SlotLight:
            // The type of the variable, not its name, selects the array or the single form. This
            // test comes before the one on m_bOmniPass, so array variables are still written while
            // that flag is on.
            if (variable->GetType() == TVVectorArray)
            {
                if (in.hasLightList)
                    SetLightArraySemantic(*variable, semantic, in, m_Scratch[LightArraySlot(semantic)]);
            }
            else if (group == SemanticGroup::SlotLight)
            {
                // lightSlot is handed on unchecked; SetSlotLightSemantic does the range test.
                if (in.hasLightList)
                    SetSlotLightSemantic(*variable, semantic, in, lightSlot);
            }
            // While OmniPass is on, SetLightVariables writes these per light pass.
            else if (!m_bOmniPass)
                SetFirstLightSemantic(*variable, semantic, in);
            break;
        case SemanticGroup::None:
            break;
        }
    }
}
