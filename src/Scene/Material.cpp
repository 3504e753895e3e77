/*
 * Turns a material's colours, maps, variables and metadata into a selected effect and technique,
 * and sets them on the device. Changes to patterns, maps or defined variables set m_bDirty, and
 * the next Apply, GetPassCount or GetTechnique runs Update. Update selects the effect, applies the
 * diffuse mix metadata, runs and compiles a meta effect, then selects the technique. m_Variables
 * holds the values by name, while m_ScriptVariables holds pointers to values for the meta script
 * and is cleared when their source changes. The map kind switch and the dump flag are shared by
 * all materials.
 */
#include "Engine/Scene/Material.h"

#include "Engine/Effects/MetaEffectDump.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Utils/Log.h"

#include <windows.h>

namespace
{

// Scene-file type names, in slot order, and the names effect matching sees.
const char* const kTypeNames[MaterialMapCount] = {"Diffuse",     "Diffuse2",   "Diffuse3", "Bump",
                                                  "Environment", "Alpha",      "Light",    "DiffuseAlpha",
                                                  "EnvAlpha",    "Projection", "Specular"};

std::map<int, bool>& MapKindSwitch()
{
    // A function-local static is built on first use, so a call during the start-up of another
    // source file finds a finished table.
    static std::map<int, bool> table;
    return table;
}

bool g_DumpCompiledMetaEffects = false;

const std::map<std::string, int>& BlendModeTable()
{
    static const std::map<std::string, int> table = {
        {"MULTIPLY", 1}, {"OVERLAY", 2}, {"ADD", 3}, {"COLOR", 4}, {"SCREEN", 5}};
    return table;
}

} // namespace

// The comparison is exact, including case. An unknown name gives MaterialMapCount, which is no
// valid slot, so callers must test for it before indexing.
MaterialMapID MaterialMapIDFromName(const std::string& typeName)
{
    for (int id = 0; id < MaterialMapCount; ++id)
        if (typeName == kTypeNames[id])
            return static_cast<MaterialMapID>(id);
    return MaterialMapCount;
}

void Material::SetMapKindEnabled(int id, bool enabled)
{
    MapKindSwitch()[id] = enabled;
}

bool Material::IsMapKindEnabled(int id)
{
    auto found = MapKindSwitch().find(id);
    // A kind that was not set before counts as enabled.
    return found == MapKindSwitch().end() || found->second;
}

void Material::SetDumpCompiledMetaEffects(bool dump)
{
    g_DumpCompiledMetaEffects = dump;
}

// The caller owns the returned material. Its colours are passed as zero, unlike the white diffuse
// and ambient of InitDefaults.
Material* CreateDefaultMaterial()
{
    Material* material = new Material();
    material->SetFixedFunctionMaterial(D3DMATERIAL9{});
    return material;
}

// --- Construction --------------------------------------------------------------------

Material::Material() : m_Effect(this)
{
    InitDefaults();
}

void Material::InitDefaults()
{
    m_Colors = D3DMATERIAL9{};
    m_Colors.Diffuse = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
    m_Colors.Ambient = D3DCOLORVALUE{1.0f, 1.0f, 1.0f, 1.0f};
}

Material::Material(const MaterialRecord& record, const SceneImageMap& textureImages, ITextureCache* cache)
    : m_Effect(this)
{
    m_Name = record.name;
    m_Colors.Diffuse = record.diffuse;
    m_Colors.Ambient = record.ambient;
    m_Colors.Specular = record.specular;
    m_Colors.Emissive = record.emissive;
    m_Colors.Power = record.power;
    // Metadata that does not parse is reported and dropped: the material still draws.
    if (record.hasMetadata)
    {
        try
        {
            // The flags turn exceptions on and refuse comments, so JSON with comments ends in the
            // handler below too.
            m_Metadata = nlohmann::json::parse(record.metadata, nullptr, true, false);
        }
        catch (const nlohmann::json::exception& e)
        {
            LogPrint(&g_Log, "Material %s: metadata is not valid JSON, ignored (%s)\n", m_Name.c_str(),
                     e.what());
            m_Metadata = nullptr;
        }
    }
    m_AlphaRef = record.alphaRef;
    m_bTwoSided = record.twoSided ? TRUE : FALSE;
    m_Effect.LoadMaps(record, textureImages, cache);
    // No effect is chosen during construction; the first use does it through Update.
    m_bDirty = true;
}

Material::Material(const Material& source, const std::string& name) : m_Effect(this)
{
    *this = source;
    if (!m_Effect.m_pDevice)
        m_Effect.m_pDevice = CResourceManager::Instance()->GetDevice();
    m_Effect.SelectEffect();
    m_Effect.m_pOwner = this;
    m_Effect.InitMapSlots();
    m_Name = name;
    // A pass count override on the source is not inherited: the copy asks its own effect. The
    // assignment above copied it, so it has to be cleared afterwards.
    m_bPassCountOverride = false;
    m_PassCountOverride = 0;
    m_bDirty = true;
}

// Copies the drawing state but not m_pTuningScope: handlers bound by BindTuningVariables capture
// the address of the other material.
Material& Material::operator=(const Material& other)
{
    if (this == &other)
        return *this;
    m_Colors = other.m_Colors;
    m_Name = other.m_Name;
    m_bTwoSided = other.m_bTwoSided;
    m_Effect = other.m_Effect;
    // Set after the effect is copied, so that it refers to this material and not to the other one.
    m_Effect.m_pOwner = this;
    m_AlphaRef = other.m_AlphaRef;
    m_Variables = other.m_Variables;
    m_bPassCountOverride = other.m_bPassCountOverride;
    m_PassCountOverride = other.m_PassCountOverride;
    // The script table points into the other material's values: it is rebuilt here.
    m_ScriptVariables.clear();
    m_bDirty = other.m_bDirty;
    m_Metadata = other.m_Metadata;
    return *this;
}

Material::~Material() = default;

// --- Update and apply ------------------------------------------------------------------

void Material::Update()
{
    if (!m_Effect.m_pDevice)
        m_Effect.m_pDevice = CResourceManager::Instance()->GetDevice();
    // The order matters: UpdateDiffuseMix may switch to another effect, UpdateMetaEffect may
    // replace the compiled one, and SelectTechnique has to choose from the final result.
    m_Effect.SelectEffect();
    // Metadata values of the wrong type make the JSON library throw. The mix is then cut short,
    // but the rest of the update still runs.
    try
    {
        UpdateDiffuseMix();
    }
    catch (const nlohmann::json::exception& e)
    {
        LogPrint(&g_Log, "Material %s: diffuse mix metadata ignored (%s)\n", m_Name.c_str(), e.what());
    }
    UpdateMetaEffect();
    m_Effect.SelectTechnique();
    // Cleared last, because SetVariable can set the flag again during UpdateDiffuseMix; left set,
    // it would cause another update at the next use.
    m_bDirty = false;
}

// Fails before touching any device state when the effect is not ready or there is no device. The
// material is updated first, so a change made since the last draw takes effect here.
HRESULT Material::Apply(IDirect3DDevice9* device, int pass, const DrawContext& context)
{
    if (m_bDirty)
        Update();
    if (!m_Effect.IsReady() || !device)
        return E_FAIL;
    device->SetMaterial(&m_Colors);
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_ALPHAREF, static_cast<DWORD>(m_AlphaRef));
    manager->SetRenderState(D3DRS_CULLMODE, m_bTwoSided ? D3DCULL_NONE : D3DCULL_CCW);
    // The values have to be in the technique's variables before the pass begins.
    BindEffectVariables();
    m_Effect.BeginPass(pass, context);
    // A texture coordinate change seen after BeginPass drops the script's result and marks the
    // material dirty. This pass goes on with the current effect; the next use runs the script
    // again.
    if (m_Effect.IsTexCoordChanged())
    {
        m_Effect.GetMetaText().ClearResult();
        m_Effect.ClearTexCoordChanged();
        m_bDirty = true;
    }
    return S_OK;
}

int Material::GetPassCount(const DrawContext& context)
{
    if (m_bDirty)
        Update();
    // The override wins even when the effect is not ready; without it, an effect that is not ready
    // has 0 passes.
    if (m_bPassCountOverride)
        return m_PassCountOverride;
    return m_Effect.IsReady() ? m_Effect.GetPassCount(context) : 0;
}

// Does not run Update, so it answers for the technique chosen last, and with false when there is
// none.
bool Material::NeedsTangents() const
{
    return m_Effect.GetTechnique() && m_Effect.GetTechnique()->NeedsTangents();
}

void Material::BindEffectVariables()
{
    for (auto& entry : m_Variables)
    {
        MaterialVariable& variable = entry.second;
        // Bindings are looked up by name on demand, since OnEffectUpdated drops them. A name the
        // technique does not know stays unbound and is tried again at the next call.
        if (!variable.bound)
        {
            if (m_bDirty)
                Update();
            if (m_Effect.IsReady() && m_Effect.GetTechnique())
                variable.bound = m_Effect.GetTechnique()->GetVariable(entry.first);
        }
        // The stored values are integers, so a variable that already has another type, such as a
        // float, is left alone.
        if (variable.bound &&
            (variable.bound->GetType() == TVUndefined || variable.bound->GetType() == TVDWORD))
            variable.bound->SetDWORD(static_cast<DWORD>(variable.value));
    }
}

void Material::SetVariable(const char* name, int value)
{
    MaterialVariable& entry = m_Variables[name ? name : ""];
    const int old = entry.value;
    entry.value = value;
    // A value for a name that is not defined yet is just stored for later. An unchanged value
    // returns too, which saves a needless update.
    if (!entry.defined || value == old)
        return;
    m_bDirty = true;
    // UpdateMetaEffect gives the script a pointer to the value when bound is set, so a nameless
    // placeholder stands in until a real variable is found.
    if (!entry.bound)
        entry.bound = std::make_shared<EffectVariable>("", "");
}

// Reacts to an effect reload, matching by name against the material's own and its ambient effect.
// Dropping the bindings makes BindEffectVariables look them up in the new technique; the values in
// m_Variables stay.
void Material::OnEffectUpdated(const std::weak_ptr<Effect>& effect)
{
    const std::shared_ptr<Effect> updated = effect.lock();
    if (!updated)
        return;
    const std::string& own = m_Effect.GetName();
    const std::string ambient = m_Effect.GetAmbientEffect() ? m_Effect.GetAmbientEffect()->GetName() : "";
    if (updated->GetName() != own && updated->GetName() != ambient)
        return;
    m_bDirty = true;
    for (auto& entry : m_Variables)
        entry.second.bound.reset();
}

// --- Accessors -------------------------------------------------------------------------

void Material::SetEffectPattern(const char* pattern)
{
    m_Effect.m_EffectPattern = pattern ? pattern : "";
    m_bDirty = true;
}

void Material::SetAmbientEffectPattern(const char* pattern)
{
    m_Effect.m_AmbientEffectPattern = pattern ? pattern : "";
    m_bDirty = true;
}

void Material::EnableMap(MaterialMapID id, bool enabled)
{
    // Setting the state a map already has does not mark the material dirty, so repeated calls cost
    // no update.
    if (id < 0 || id >= MaterialMapCount || m_Effect.GetSlot(id).enabled == enabled)
        return;
    m_Effect.GetSlot(id).enabled = enabled;
    m_bDirty = true;
}

bool Material::IsMapEnabled(MaterialMapID id) const
{
    // MaterialMapCount, the answer of MaterialMapIDFromName to an unknown name, reads as disabled.
    return id >= 0 && id < MaterialMapCount && m_Effect.GetSlot(id).enabled;
}

bool Material::HasAlphaMap() const
{
    return IsMapEnabled(MaterialMapDiffuseAlpha) || IsMapEnabled(MaterialMapAlpha);
}

// Bit n stands for slot n: diffuse (0) and bump (3) enabled give 1 + 8 = 9.
unsigned Material::GetMapMask() const
{
    unsigned mask = 0;
    for (int id = 0; id < MaterialMapCount; ++id)
        if (m_Effect.GetSlot(id).enabled)
            mask |= 1u << id;
    return mask;
}

void Material::SetMapAnimationFps(unsigned fps, MaterialMapID id)
{
    if (id >= 0 && id < MaterialMapCount)
        m_Effect.GetMap(id)->SetAnimationFps(static_cast<float>(fps));
}

// The returned pointer should not be kept: the next Update can replace the technique. It is null
// while the effect is not ready.
Technique* Material::GetTechnique()
{
    if (m_bDirty)
        Update();
    return m_Effect.IsReady() ? m_Effect.GetTechnique() : nullptr;
}

Technique* Material::GetAmbientTechnique()
{
    if (m_bDirty)
        Update();
    return m_Effect.IsReady() ? m_Effect.GetAmbientTechnique() : nullptr;
}

void Material::BindTuningVariables(TuningControl* control, const std::string& prefix)
{
    Technique* technique = GetTechnique();
    if (!technique)
        return;
    // Every Update replaces the technique copy: the handlers ask this material for the
    // technique it draws with at the moment of each change, so a re-selection (another
    // effect, a reloaded file) keeps receiving the values.
    technique->BindTuningVariables(control, prefix, m_pTuningScope, [this]() { return GetTechnique(); });
}

void SetMaterialVariableComponent(Material* material, const std::string& name, int index, float value)
{
    if (material)
        SetTechniqueVariableComponent(material->GetTechnique(), name, index, value);
}

void Material::LogInfo() const
{
    LogPrint(&g_Log, "Material: %s\n", m_Name.c_str());
    LogPrint(&g_Log, "Maps: ");
    // Listed by name in alphabetical order, not in slot order. The text printed is the name stored
    // in the slot.
    static const struct
    {
        const char* name;
        MaterialMapID id;
    } kSorted[] = {{"Alpha", MaterialMapAlpha},       {"Bump", MaterialMapBump},
                   {"Diffuse", MaterialMapDiffuse},   {"Diffuse2", MaterialMapDiffuse2},
                   {"Diffuse3", MaterialMapDiffuse3}, {"DiffuseAlpha", MaterialMapDiffuseAlpha},
                   {"EnvAlpha", MaterialMapEnvAlpha}, {"Environment", MaterialMapEnvironment},
                   {"Light", MaterialMapLight},       {"Projection", MaterialMapProjection},
                   {"Specular", MaterialMapSpecular}};
    bool first = true;
    for (const auto& entry : kSorted)
        if (IsMapEnabled(entry.id))
        {
            LogPrint(&g_Log, first ? "%s" : ", %s", m_Effect.GetSlot(entry.id).name.c_str());
            first = false;
        }
    LogPrint(&g_Log, "\n");
}

// --- Diffuse mix -------------------------------------------------------------------------

void Material::UpdateDiffuseMix()
{
    if (m_Metadata.is_null() || !m_Metadata.is_object() || !m_Metadata.contains("diffuseMixMode"))
        return;
    // The check on the name keeps later updates from selecting the same effect again. The pattern
    // set here replaces one given through SetEffectPattern.
    if (m_Effect.GetName().find("MatDiffMix") == std::string::npos)
    {
        m_Effect.m_EffectPattern = "MatDiffMix.*";
        if (!m_Effect.m_pDevice)
            m_Effect.m_pDevice = CResourceManager::Instance()->GetDevice();
        m_Effect.SelectEffect();
    }
    // Must come before the SetVariable calls below, which mark the material dirty and create a
    // binding for defined entries alone.
    m_Variables["MatDiffMixType"].defined = true;
    m_Variables["MatDiffMixIndex"].defined = true;
    const std::string mode = m_Metadata["diffuseMixMode"].get<std::string>();
    // An unknown mode is logged and falls back to 1, the same as MULTIPLY.
    int type = 1;
    const auto found = BlendModeTable().find(mode);
    if (found != BlendModeTable().end())
        type = found->second;
    else
        LogPrint(&g_Log, "Error: Unknown color mix mode: %s in material %s.\n", mode.c_str(), m_Name.c_str());
    SetVariable("MatDiffMixType", type);
    int index = 0;
    if (m_Metadata.contains("diffuseMixIndex"))
    {
        const nlohmann::json& value = m_Metadata["diffuseMixIndex"];
        // true becomes 1, false 0, and a fraction is cut off, so 2.9 gives 2. A string makes
        // get<int> throw, which Update catches; the type has been set by then and the index keeps
        // its old value.
        if (value.is_boolean())
            index = value.get<bool>() ? 1 : 0;
        else if (value.is_number_float())
        {
            // Values beyond int are clamped rather than converted with undefined results.
            const double d = value.get<double>();
            // The lowest int is written as -2147483647 - 1 because 2147483648 does not fit an int
            // literal.
            index = d >= 2147483647.0    ? 2147483647
                    : d <= -2147483648.0 ? -2147483647 - 1
                                         : static_cast<int>(d);
        }
        else
            index = value.get<int>();
    }
    SetVariable("MatDiffMixIndex", index);
}

// --- Meta effects ------------------------------------------------------------------------

void Material::UpdateMetaEffect()
{
    if (!m_Effect.IsMeta())
    {
        m_Variables.clear();
        return;
    }
    // Another script may read other names, so the pointers go and no entry counts as defined. The
    // entries keep their values in case the new script reads the same names.
    if (m_Effect.IsEffectChanged())
    {
        m_ScriptVariables.clear();
        for (auto& entry : m_Variables)
            entry.second.defined = false;
        m_Effect.ClearEffectChanged();
    }
    CLuaMetaText& meta = m_Effect.GetMetaText();
    if (!meta.IsUpdated())
    {
        // New text makes the compiled effect outdated, so the part after the loop has to compile
        // or find one again.
        m_Effect.ClearCompiled();
        // Each round gives every missing name a source, so a name is reported once;
        // the bound stops scripts whose reads depend on values from going on for ever.
        constexpr int kMaxRounds = 16;
        for (int round = 0; round < kMaxRounds; ++round)
        {
            CLuaHost::SetScriptName(m_Effect.GetFileName());
            // Returns the names the script read without a source. If it reads A, and B depending
            // on A, the first run returns A, the second B, and the third nothing, which ends the
            // loop.
            const std::set<std::string> missing = meta.Update(&m_ScriptVariables);
            if (missing.empty())
                break;
            for (const std::string& name : missing)
            {
                MaterialVariable& entry = m_Variables[name];
                entry.defined = true;
                // A reference into the table, so that the binding call or the lines below can fill
                // it in. A name without a source stays in the table as null and is not reported
                // again.
                int*& pointer = m_ScriptVariables[name];
                pointer = nullptr;
                if (!m_Effect.BindTexCoordVariable(name, pointer) && entry.bound)
                {
                    if (entry.bound->GetType() == TVUndefined)
                        entry.bound->SetDWORD(3);
                    // Map entries stay in place when others are added, so this address holds until
                    // the entry is erased.
                    pointer = &entry.value;
                }
            }
            if (round == kMaxRounds - 1)
                LogPrint(&g_Log, "Material %s: meta effect %s still reads new names after %d runs\n",
                         m_Name.c_str(), m_Effect.GetName().c_str(), kMaxRounds);
        }
        // The effect name comes from the description: the helper refuses one that is no
        // plain file name, and writes into the per-user folder, never the current one.
        if (g_DumpCompiledMetaEffects)
            DumpCompiledMetaEffect(m_Effect.GetName() + ".xml", meta.GetResult());
    }
    // Script result and compiled effect are both current, so there is nothing to replace.
    if (m_Effect.IsCompiled())
        return;
    // File name and variable values together form the cache key, so the same file with A = 1 and A
    // = 2 is kept as two compiled effects. Names without a source are left out of the key.
    std::map<std::string, int> values;
    for (const auto& entry : m_ScriptVariables)
        if (entry.second)
            values[entry.first] = *entry.second;
    EffectManager* manager = EffectManager::Instance();
    // The cast assigns the Effect base part alone, so the material's own owner, map slots and
    // patterns survive.
    if (Effect* cached = manager->FindCompiledEffect(m_Effect.GetFileName(), values))
        static_cast<Effect&>(m_Effect) = *cached;
    else
    {
        m_Effect.Compile();
        manager->StoreCompiledEffect(m_Effect.GetFileName(), values, m_Effect);
    }
    // Needed on both paths, cached or freshly compiled, before Update goes on to SelectTechnique.
    m_Effect.ClearReady();
}
