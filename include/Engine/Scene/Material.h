// The surface description every mesh part points to: the device material colours,
// two-sidedness, the alpha reference, eleven texture maps and the effect that draws
// them. A material chooses its effect lazily: changes only mark it dirty, and Update
// (run by every per-frame entry point) selects the effect and technique, compiles a
// meta effect for its inputs and binds the variables. Main thread only.
#pragma once

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/EffectManager.h"
#include "Engine/Scene/TexMap.h"

#include <d3d9.h>
#include <windows.h>

#include <nlohmann/json.hpp>

#include <map>
#include <memory>
#include <string>
#include <vector>

class CResourceManager;
class Material;
struct DrawContext;
class TuningControl;

enum MaterialMapID
{
    MaterialMapDiffuse = 0,
    MaterialMapDiffuse2 = 1,
    MaterialMapDiffuse3 = 2,
    MaterialMapBump = 3,
    MaterialMapEnvironment = 4,
    MaterialMapAlpha = 5,
    MaterialMapLight = 6,
    MaterialMapDiffuseAlpha = 7,
    MaterialMapEnvAlpha = 8,
    MaterialMapProjection = 9,
    MaterialMapSpecular = 10,
    MaterialMapCount = 11
};

// The slot of a scene-file map type name (case-sensitive); MaterialMapCount for none.
MaterialMapID MaterialMapIDFromName(const std::string& typeName);

// What the scene file says of a material (the scene's import unit reads it).
struct MaterialRecord
{
    using Map = TextureMapRecord;

    std::string name;
    D3DCOLORVALUE diffuse{};
    D3DCOLORVALUE ambient{};
    D3DCOLORVALUE specular{};
    D3DCOLORVALUE emissive{};
    float power = 0.0f;
    bool twoSided = false;
    int alphaRef = 0;
    bool hasMetadata = false;
    std::string metadata; // JSON text
    std::vector<Map> maps;
};

enum EffectSemantic
{
    SemWorldViewProjectionMatrix = 0,
    SemViewProjectionMatrix,
    SemWorldViewMatrix,
    SemWorldMatrix,
    SemInverseWorldMatrix,
    SemEyePosition,
    SemTextureFactor,
    SemInverseTransposeWorldMatrix,
    SemNormalizationCubeMap,
    SemLightPosition,
    SemLightRangeValues,
    SemLightMaterialAmbient,
    SemLightMaterialDiffuse,
    SemLightMaterialSpecular,
    SemMaterialDiffuse,
    SemEnvironmentType,
    SemInverseTransposeWorldViewMatrix,
    SemSpecularType,
    SemInverseTransposeViewMatrix,
    SemUnused19,
    SemFogColor,
    SemFogDensity,
    SemFogLinearParameters,
    SemAmbient,
    SemAmbientColor,
    SemLightRange,
    SemLightDirection,
    SemShaderLightParameters,
    SemTime,
    SemProjectionMatrix,
    SemViewMatrix,
    SemDepthBias,
    SemClipPlane,
    SemCount
};

// The six variables a technique may read of one map slot S: S, S+"TexCoordIndex",
// S+"TransformMatrix", S+"TransformFlags", S+"AddressU", S+"AddressV".
struct MapVariables
{
    unsigned char presence = 0;
    EffectVariable* variables[6] = {};

    void Bind(Technique* technique, const std::string& slotName);
    void Apply(Map* map, bool force);
};

struct SemanticBinding
{
    EffectVariablePtr variable;
    EffectSemantic semantic;
};

// The values a light gives a shader, for one device light and the current material.
struct LightValues
{
    static D3DXVECTOR4 RangeValues(const D3DLIGHT9& light);
    static D3DXVECTOR4 ShaderParameters(float range, float smooth);
    static D3DXVECTOR4 AmbientTerm(const D3DMATERIAL9& material, const D3DLIGHT9* light, D3DCOLOR ambient);
};

// The effect side of a material: its own copy of the chosen effect, the maps, the
// chosen technique and the bindings.
class MaterialEffect : public Effect
{
public:
    struct MapSlot
    {
        std::string name;
        Map* map = nullptr;
        bool enabled = false;
    };

    explicit MaterialEffect(Material* owner);
    MaterialEffect(const MaterialEffect&) = delete;
    MaterialEffect& operator=(const MaterialEffect& other);

    void InitMapSlots();
    void LoadMaps(const MaterialRecord& record, const SceneImageMap& images, ITextureCache* cache);

    void SelectEffect();
    void Update();
    void SelectTechnique();
    bool SelectTechnique(const char* name);
    // With an all-lights technique, one light pass per light the context has on (the
    // same lights the passes take theirs from).
    int GetPassCount(const DrawContext& context);
    void BeginPass(int pass, const DrawContext& context);
    // The device light slot of a per-light pass, from the draw's context.
    int GetLightSlot(int pass, const DrawContext& context) const;
    int GetTechniquePassIndex(int pass) const;

    void BindMapVariables();
    void BindSemantics(Technique* technique);
    void BindLightVariables();
    // All take what they write from the draw's context: there is no form without one.
    void UpdateVariables(int lightSlot, const DrawContext& context);
    void UpdateSemantics(int lightSlot, const DrawContext& context);
    void SetLightVariables(int lightSlot, const DrawContext& context);
    void SelectAmbientEffect();
    void BindAmbientVariables();
    void BeginLightPass(int pass, const DrawContext& context);
    void BeginAmbientPass(CResourceManager* manager, int pass);
    bool BindTexCoordVariable(const std::string& name, int*& pointer);

    bool IsOmniPass() const { return m_bOmniPass; }
    bool SetOmniPass()
    {
        m_bOmniPass = true;
        return true;
    }
    using Effect::GetTechnique; // the copy's techniques by index
    Technique* GetTechnique() const { return m_pTechnique; }
    Technique* GetAmbientTechnique() { return &m_AmbientTechnique; }
    Effect* GetAmbientEffect() const { return m_pAmbientEffect; }
    bool IsReady() const { return m_bReady; }
    void ClearReady() { m_bReady = false; }
    bool IsEffectFound() const { return m_bEffectFound; }
    bool IsEffectChanged() const { return m_bEffectChanged; }
    void ClearEffectChanged() { m_bEffectChanged = false; }
    bool IsTexCoordChanged() const { return m_bTexCoordChanged; }
    void ClearTexCoordChanged() { m_bTexCoordChanged = false; }
    std::map<int, int>& GetTexCoordWatch() { return m_TexCoordWatch; }

    MapSlot& GetSlot(int id) { return m_Slots[static_cast<std::size_t>(id)]; }
    const MapSlot& GetSlot(int id) const { return m_Slots[static_cast<std::size_t>(id)]; }
    Map* GetMap(int id) { return m_Slots[static_cast<std::size_t>(id)].map; }

    DiffuseMap& GetDiffuseMap() { return m_Diffuse; }
    DiffuseMap& GetDiffuse2Map() { return m_Diffuse2; }
    DiffuseMap& GetDiffuse3Map() { return m_Diffuse3; }
    AlphaMap& GetAlphaMap() { return m_Alpha; }
    LightMap& GetLightMap() { return m_Light; }
    EnvironmentMap& GetEnvironmentMap() { return m_Environment; }
    DiffuseAlphaMap& GetDiffuseAlphaMap() { return m_DiffuseAlpha; }
    AlphaMap& GetEnvAlphaMap() { return m_EnvAlpha; }
    ProjectionMap& GetProjectionMap() { return m_Projection; }
    DiffuseMap& GetBumpMap() { return m_Bump; }
    EnvironmentMap& GetSpecularMap() { return m_Specular; }

    std::string m_EffectPattern = "Basic.*";
    std::string m_AmbientEffectPattern = "Basic.*";
    IDirect3DDevice9* m_pDevice = nullptr;
    CResourceManager* m_pManager;
    Material* m_pOwner;
    CLocalTimer m_Clock;
    bool m_bReportFailure = true;

private:
    int GetPassCount(int lights);
    void LogSelectionFailure(const char* what, const std::string& owner, const std::string& pattern,
                             const std::vector<std::string>& names);
    std::vector<std::string> EnabledSlotNames() const;
    // The semantics whose values come from the material's own maps.
    void SetMapSemantic(EffectVariable& variable, EffectSemantic semantic);

    bool m_bEffectFound = false;
    bool m_bEffectChanged = false;
    Technique* m_pTechnique = nullptr;
    std::vector<MapSlot> m_Slots;
    DiffuseMap m_Diffuse, m_Diffuse2, m_Diffuse3;
    AlphaMap m_Alpha;
    LightMap m_Light;
    EnvironmentMap m_Environment;
    DiffuseAlphaMap m_DiffuseAlpha;
    AlphaMap m_EnvAlpha;
    ProjectionMap m_Projection;
    DiffuseMap m_Bump;
    EnvironmentMap m_Specular;

    std::vector<MapVariables> m_MapVariables;
    std::vector<SemanticBinding> m_Semantics;
    bool m_bOmniPass = false;
    Effect* m_pAmbientEffect = nullptr;
    Technique m_AmbientTechnique;
    EffectVariablePtr m_LightVariables[8];
    MapVariables m_AmbientDiffuse, m_AmbientLight, m_AmbientEnvironment, m_AmbientBump, m_AmbientEnvAlpha;
    EffectVariablePtr m_AmbientTextureFactor;
    std::vector<D3DXVECTOR4> m_Scratch[8];
    int m_PassCount = 0;
    bool m_bReady = false;
    bool m_bTexCoordChanged = false;
    std::map<int, int> m_TexCoordWatch;
    std::string m_CurrentTechniqueName;
};

struct MaterialVariable
{
    EffectVariablePtr bound;
    bool defined = false;
    int value = 0;
};

class Material : public EffectUpdateObserver
{
public:
    Material();
    Material(const MaterialRecord& record, const SceneImageMap& textureImages, ITextureCache* cache);
    Material(const Material& source, const std::string& name);
    Material& operator=(const Material& other);
    ~Material() override;

    void OnEffectUpdated(const std::weak_ptr<Effect>& effect) override;

    // Brings the material up to date before use; clears the dirty flag.
    void Update();
    // Colours, states and pass `pass` of the chosen technique, its shader values taken
    // from `context`; E_FAIL when the material has no usable technique (and then nothing
    // is set).
    HRESULT Apply(IDirect3DDevice9* device, int pass, const DrawContext& context);
    // The passes a draw with `context` makes (see MaterialEffect::GetPassCount).
    int GetPassCount(const DrawContext& context);
    bool NeedsTangents() const;
    bool UsesEffect() const { return m_Effect.GetTechnique() != nullptr; }
    void BindEffectVariables();

    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const D3DMATERIAL9& GetColors() const { return m_Colors; }
    void SetFixedFunctionMaterial(const D3DMATERIAL9& colors) { m_Colors = colors; }
    bool IsTwoSided() const { return m_bTwoSided != FALSE; }
    int GetAlphaRef() const { return m_AlphaRef; }
    void SetAlphaRef(int alphaRef) { m_AlphaRef = alphaRef; }
    bool IsDirty() const { return m_bDirty; }
    // Makes the next use rebuild the material (effect choice, bindings).
    void MarkDirty() { m_bDirty = true; }
    const nlohmann::json& GetMetadata() const { return m_Metadata; }

    void SetEffectPattern(const char* pattern);
    const std::string& GetEffectPattern() const { return m_Effect.m_EffectPattern; }
    void SetAmbientEffectPattern(const char* pattern);
    void EnableMap(MaterialMapID id, bool enabled);
    bool IsMapEnabled(MaterialMapID id) const;
    bool HasAlphaMap() const;
    unsigned GetMapMask() const;
    void SetMapAnimationFps(unsigned fps, MaterialMapID id);
    Technique* GetTechnique();
    Technique* GetAmbientTechnique();
    bool IsOmniPass() const { return m_Effect.IsOmniPass(); }
    bool SelectTechnique(const char* name) { return m_Effect.SelectTechnique(name); }
    // Registers a change handler (prefix + tuning name) for every tuned component of the
    // chosen technique's variables. The handlers write into whichever technique the
    // material draws with when the value changes, and live as long as the material.
    void BindTuningVariables(TuningControl* control, const std::string& prefix);
    void SetVariable(const char* name, int value);
    const std::map<std::string, MaterialVariable>& GetVariables() const { return m_Variables; }
    void LogInfo() const;

    MaterialEffect& GetEffect() { return m_Effect; }
    const MaterialEffect& GetEffect() const { return m_Effect; }
    Map* GetMap(MaterialMapID id) { return m_Effect.GetMap(id); }
    DiffuseMap* GetDiffuse2Map() { return &m_Effect.GetDiffuse2Map(); }
    DiffuseMap* GetDiffuse3Map() { return &m_Effect.GetDiffuse3Map(); }
    AlphaMap* GetAlphaMap() { return &m_Effect.GetAlphaMap(); }
    AlphaMap* GetEnvAlphaMap() { return &m_Effect.GetEnvAlphaMap(); }
    EnvironmentMap* GetSpecularMap() { return &m_Effect.GetSpecularMap(); }
    CLocalTimer& GetEffectClock() { return m_Effect.m_Clock; }

    bool HasPassCountOverride() const { return m_bPassCountOverride; }
    int GetPassCountOverride() const { return m_PassCountOverride; }

    void UpdateDiffuseMix();
    void UpdateMetaEffect();

    static void SetMapKindEnabled(int id, bool enabled);
    static bool IsMapKindEnabled(int id);
    static void SetDumpCompiledMetaEffects(bool dump);

private:
    void InitDefaults();

    D3DMATERIAL9 m_Colors = {};
    std::string m_Name;
    BOOL m_bTwoSided = TRUE;
    MaterialEffect m_Effect;
    int m_AlphaRef = 0;
    std::map<std::string, MaterialVariable> m_Variables;
    bool m_bPassCountOverride = false;
    int m_PassCountOverride = 0;
    std::map<std::string, int*> m_ScriptVariables;
    bool m_bDirty = true;
    nlohmann::json m_Metadata;
    // Scope of the tuning handlers bound to this material; never copied with it.
    std::shared_ptr<const int> m_pTuningScope = std::make_shared<const int>(0);
};

// Writes one component of a tuned float4 into the technique the material draws with
// now (brought up to date first); nothing when the material has no effect or no pass
// of its technique declares the variable.
void SetMaterialVariableComponent(Material* material, const std::string& name, int index, float value);

// A material whose device colours are all zero (meshes that name no known material).
Material* CreateDefaultMaterial();
// The normalization cube map of the shaders that need one: the bound device's (made and
// released with the device by the resource manager); null without one.
IDirect3DCubeTexture9* GetNormalizationCubeMap();
