// Choosing a material's effect and technique and sequencing its passes, OmniPass
// per-light passes included.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/Material.h"
#include "Engine/Utils/Log.h"

#include <cstring>

namespace
{
// Listed in MaterialMapID order, the same order as the pointer table in InitMapSlots, so the two
// must change together. Index 7, the combined diffuse and alpha map, is also called "Diffuse", so
// an effect that asks for a diffuse map matches a material with either form.
const char* const kSlotNames[MaterialMapCount] = {"Diffuse",          "Diffuse2",   "Diffuse3", "Bump",
                                                  "Environment",      "Alpha",      "Light",    "Diffuse",
                                                  "EnvironmentAlpha", "Projection", "Specular"};
} // namespace

MaterialEffect::MaterialEffect(Material* owner)
    : m_pManager(CResourceManager::Instance()), m_pOwner(owner), m_Clock(1.0f, 0.0, GetGlobalTimer())
{
    InitMapSlots();
}

// Copies the effect, maps and settings but leaves m_pOwner and m_Clock alone, so the target still
// belongs to its own material. Whatever points into a technique is dropped instead of copied, and
// m_bReady goes false until a technique is selected again.
MaterialEffect& MaterialEffect::operator=(const MaterialEffect& other)
{
    if (this == &other)
        return *this;
    Effect::operator=(other);
    m_bEffectFound = other.m_bEffectFound;
    m_bEffectChanged = other.m_bEffectChanged;
    m_bReportFailure = other.m_bReportFailure;
    m_EffectPattern = other.m_EffectPattern;
    m_AmbientEffectPattern = other.m_AmbientEffectPattern;
    m_pDevice = other.m_pDevice;
    m_pManager = other.m_pManager;
    m_Diffuse = other.m_Diffuse;
    m_Diffuse2 = other.m_Diffuse2;
    m_Diffuse3 = other.m_Diffuse3;
    m_Alpha = other.m_Alpha;
    m_Light = other.m_Light;
    m_Environment = other.m_Environment;
    m_DiffuseAlpha = other.m_DiffuseAlpha;
    m_EnvAlpha = other.m_EnvAlpha;
    m_Projection = other.m_Projection;
    m_Bump = other.m_Bump;
    m_Specular = other.m_Specular;
    m_Slots = other.m_Slots;
    // The copied slots still point at the maps inside other. This points them at our own maps and
    // keeps the copied enabled flags.
    InitMapSlots();
    // The technique pointer and the bindings point into the other's copy: the next
    // selection builds ours.
    m_pTechnique = nullptr;
    m_MapVariables.clear();
    m_Semantics.clear();
    m_bOmniPass = other.m_bOmniPass;
    m_pAmbientEffect = other.m_pAmbientEffect;
    m_AmbientTechnique = other.m_AmbientTechnique;
    for (EffectVariablePtr& light : m_LightVariables)
        light.reset();
    m_AmbientTextureFactor.reset();
    m_PassCount = other.m_PassCount;
    m_bReady = false;
    m_TexCoordWatch = other.m_TexCoordWatch;
    // With the name empty, SelectTechnique(name) can't take the copy for one that already has that
    // technique and return early.
    m_CurrentTechniqueName.clear();
    return *this;
}

void MaterialEffect::InitMapSlots()
{
    m_Slots.resize(MaterialMapCount);
    Map* maps[MaterialMapCount] = {&m_Diffuse,     &m_Diffuse2,   &m_Diffuse3, &m_Bump,
                                   &m_Environment, &m_Alpha,      &m_Light,    &m_DiffuseAlpha,
                                   &m_EnvAlpha,    &m_Projection, &m_Specular};
    for (int id = 0; id < MaterialMapCount; ++id)
    {
        m_Slots[static_cast<std::size_t>(id)].name = kSlotNames[id];
        m_Slots[static_cast<std::size_t>(id)].map = maps[id];
    }
}

// Loads each entry into the slot of its kind and enables the slot only if textures came of it.
// Entry order matters for alpha: it merges with the diffuse map only if an earlier entry loaded
// that one, otherwise it goes to its own slot.
void MaterialEffect::LoadMaps(const MaterialRecord& record, const SceneImageMap& images, ITextureCache* cache)
{
    for (const MaterialRecord::Map& entry : record.maps)
    {
        const MaterialMapID id = MaterialMapIDFromName(entry.typeName);
        if (!Material::IsMapKindEnabled(id))
            continue;
        switch (id)
        {
        case MaterialMapDiffuse:
        case MaterialMapDiffuse2:
        case MaterialMapDiffuse3:
        case MaterialMapBump:
        case MaterialMapLight:
        case MaterialMapEnvAlpha:
            m_Slots[id].map->LoadFromScene(entry, images, cache, "");
            m_Slots[id].enabled = m_Slots[id].map->GetTextures() != nullptr;
            break;
        case MaterialMapEnvironment:
            m_Environment.LoadFromScene(entry, images, cache, "");
            m_Slots[id].enabled = m_Environment.GetTextures() != nullptr || m_Environment.GetCurrentTexture();
            break;
        case MaterialMapAlpha:
            // When the diffuse map's address mode bits include 2, both maps are combined in
            // m_DiffuseAlpha. The plain diffuse slot is then turned off, because both slots are
            // named "Diffuse" and the effect search would otherwise get that name twice.
            if (m_Slots[MaterialMapDiffuse].enabled && (m_Diffuse.GetAddressModeBits() & 2) != 0)
            {
                m_DiffuseAlpha.LoadCombined(entry, images, cache, &m_Diffuse);
                m_Slots[MaterialMapDiffuse].enabled = false;
                m_Slots[MaterialMapDiffuseAlpha].enabled = m_DiffuseAlpha.GetTextures() != nullptr;
            }
            else
            {
                m_Alpha.LoadFromScene(entry, images, cache, "");
                m_Slots[id].enabled = m_Alpha.GetTextures() != nullptr;
            }
            break;
        case MaterialMapDiffuseAlpha:
            m_DiffuseAlpha.LoadCombined(entry, images, cache, nullptr);
            m_Slots[id].enabled = m_DiffuseAlpha.GetTextures() != nullptr;
            break;
        default:
            LogPrint(&g_Log, "ERROR: material %s, unknown map id %s\n",
                     m_pOwner ? m_pOwner->GetName().c_str() : "", entry.typeName.c_str());
            break;
        }
    }
}

std::vector<std::string> MaterialEffect::EnabledSlotNames() const
{
    std::vector<std::string> names;
    for (const MapSlot& slot : m_Slots)
        if (slot.enabled)
            names.push_back(slot.name);
    return names;
}

void MaterialEffect::LogSelectionFailure(const char* what, const std::string& owner,
                                         const std::string& pattern, const std::vector<std::string>& names)
{
    LogPrint(&g_Log, "%s: FAILED to find suitable %s \"%s\" with maps:", owner.c_str(), what,
             pattern.c_str());
    for (const std::string& name : names)
        LogPrint(&g_Log, " %s", name.c_str());
    LogPrint(&g_Log, "\n");
}

// Looks up an effect by the enabled maps' names and the pattern, and copies it into this object
// through the base class assignment. On failure the former effect and m_bEffectFound stay as they
// were. Either way m_bReady ends false, so SelectTechnique has to follow.
void MaterialEffect::SelectEffect()
{
    m_bOmniPass = false;
    const std::vector<std::string> textures = EnabledSlotNames();
    Effect* effect = EffectManager::Instance()->FindEffect(textures, m_EffectPattern.c_str());
    if (effect)
    {
        m_bEffectFound = true;
        m_bEffectChanged = true;
        // The pointer refers to a technique inside this object's effect, which the assignment
        // below replaces.
        m_pTechnique = nullptr;
        Effect::operator=(*effect);
        if (IsMeta())
        {
            // The manager's effect may have been expanded for other values (or none):
            // this material's copy is generated again from its own.
            GetMetaText().Parse();
            GetMetaText().ClearResult();
            ClearCompiled();
        }
        m_CurrentTechniqueName.clear();
    }
    else
        LogSelectionFailure("effect", m_pOwner ? m_pOwner->GetName() : "", m_EffectPattern, textures);
    m_bReady = false;
}

void MaterialEffect::Update()
{
    if (!m_pDevice)
        m_pDevice = m_pManager->GetDevice();
    SelectEffect();
}

void MaterialEffect::SelectTechnique()
{
    if (!m_bEffectFound)
        return;
    // The passes applied below change device state. The push here and a pop on each later way out
    // keep those changes from reaching the next draw.
    m_pManager->PushStates();
    if (GetTechniqueCount() == 0)
    {
        LogPrint(&g_Log, "Can't find valid technique in selected effect %s\n%s", GetName().c_str(), "");
        m_bReady = false;
        m_pManager->PopStates();
        return;
    }
    // The first technique whose passes validate on this device; the first one when
    // none does (the device then draws what it can).
    m_pTechnique = &GetTechnique(0);
    Technique& valid = FindValidTechnique();
    // The result counts only if it is one of this effect's own techniques; otherwise the first
    // one, set above, stays.
    for (int i = 0; i < GetTechniqueCount(); ++i)
        if (&GetTechnique(i) == &valid)
            m_pTechnique = &valid;
    BindMapVariables();
    m_Semantics.clear();
    BindSemantics(m_pTechnique);
    // The setup has no draw to take lights, transforms and cameras from: it writes the
    // starting values of an unseen, unlit context, and every pass writes its own from
    // its draw's context before it draws.
    const DrawContext setup = DrawContext::Unseen();
    if (m_pTechnique->GetName() == "OmniPass")
    {
        m_bOmniPass = true;
        BindLightVariables();
        // The ambient technique has to be chosen before GetPassCount runs below, since its passes
        // are part of the count.
        SelectAmbientEffect();
        if (setup.EnabledSlotCount() > 0)
            SetLightVariables(GetLightSlot(m_AmbientTechnique.GetPassCount(), setup), setup);
    }
    else
        m_AmbientTechnique.Clear();
    UpdateSemantics(0, setup);
    m_PassCount = GetPassCount(setup);
    UpdateVariables(0, setup);
    for (int i = 0; i < m_PassCount; ++i)
        m_pTechnique->ApplyPass(GetTechniquePassIndex(i));
    m_bReady = true;
    m_pManager->PopStates();
}

// Returns true only when the technique was switched. False covers no effect, a null name, an
// unknown name and the name already selected, so it isn't an error by itself.
bool MaterialEffect::SelectTechnique(const char* name)
{
    if (!m_bEffectFound || !name || m_CurrentTechniqueName == name)
        return false;
    for (int i = 0; i < GetTechniqueCount(); ++i)
        if (GetTechnique(i).GetName() == name)
        {
            m_pTechnique = &GetTechnique(i);
            BindMapVariables();
            m_Semantics.clear();
            BindSemantics(m_pTechnique);
            m_CurrentTechniqueName = name;
            return true;
        }
    return false;
}

int MaterialEffect::GetPassCount(const DrawContext& context)
{
    return GetPassCount(context.EnabledSlotCount());
}

// Without a technique the answer is one pass, in which BeginPass sets up plain vertex colour. An
// OmniPass material runs its ambient passes once and the technique's passes once per light: 1
// ambient pass, 2 technique passes and 3 lights give 2 * 3 + 1 = 7.
int MaterialEffect::GetPassCount(int lights)
{
    if (!m_pTechnique)
        return 1;
    int n = m_pTechnique->GetPassCount();
    if (m_bOmniPass)
        n = n * lights + m_AmbientTechnique.GetPassCount();
    m_PassCount = n;
    return n;
}

// Maps a pass of the draw to a pass inside its technique. With 1 ambient and 2 technique passes,
// pass 0 stays 0 and belongs to the ambient technique, while passes 1 to 6 become 0, 1, 0, 1, 0,
// 1.
int MaterialEffect::GetTechniquePassIndex(int pass) const
{
    const int a = m_bOmniPass ? m_AmbientTechnique.GetPassCount() : 0;
    const int t = m_pTechnique ? m_pTechnique->GetPassCount() : 0;
    if (!m_bOmniPass || pass < a)
        return pass;
    // A technique without passes has no light passes to map to.
    return t > 0 ? (pass - a) % t : 0;
}

// Finds the light for a pass, in step with GetTechniquePassIndex. With the same 1 and 2, passes 1
// and 2 ask for enabled slot number 0, passes 3 and 4 for number 1, passes 5 and 6 for number 2.
// Ambient passes and a technique without passes give -1.
int MaterialEffect::GetLightSlot(int pass, const DrawContext& context) const
{
    const int a = m_bOmniPass ? m_AmbientTechnique.GetPassCount() : 0;
    const int t = m_pTechnique ? m_pTechnique->GetPassCount() : 0;
    if (t <= 0 || pass < a)
        return -1;
    return context.NthEnabledSlot((pass - a) / t);
}

void MaterialEffect::BeginPass(int pass, const DrawContext& context)
{
    if (!m_pTechnique)
    {
        if (!m_bEffectFound && m_bReportFailure)
        {
            LogSelectionFailure("effect", m_pOwner ? m_pOwner->GetName() : "", m_EffectPattern,
                                EnabledSlotNames());
            // This branch runs at each pass drawn without a technique, so the flag limits the
            // report to one.
            m_bReportFailure = false;
        }
        // Fixed-function fallback: stage 0 hands the vertex diffuse colour and alpha straight
        // through, and stage 1 is switched off so that no texture takes part.
        m_pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        m_pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        m_pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        m_pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        m_pManager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
        m_pManager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        return;
    }
    // Looks for texture coordinate indices that changed since they were bound. The watch entries
    // are the very ints whose addresses BindTexCoordVariable hands out, so storing the new index
    // here also updates what those pointers read.
    for (auto& watch : m_TexCoordWatch)
    {
        if (watch.first < 0 || watch.first >= MaterialMapCount)
            continue;
        const int index =
            static_cast<int>(m_Slots[static_cast<std::size_t>(watch.first)].map->GetTexCoordIndex());
        if (index != watch.second)
        {
            m_bTexCoordChanged = true;
            watch.second = index;
        }
    }
    UpdateVariables(GetLightSlot(pass, context), context);
    if (m_bOmniPass)
    {
        BeginLightPass(pass, context);
        return;
    }
    m_pTechnique->ApplyPass(pass);
}

void MaterialEffect::BeginLightPass(int pass, const DrawContext& context)
{
    const int a = m_AmbientTechnique.GetPassCount();
    if (pass < a)
        BeginAmbientPass(m_pManager, pass);
    else
    {
        const int slot = GetLightSlot(pass, context);
        if (slot < 0)
            LogPrint(
                &g_Log,
                "FAILED to setup advanced lighting technique: can't find any light source for material %s.\n",
                m_pOwner ? m_pOwner->GetName().c_str() : "");
        else
            SetLightVariables(slot, context);
        m_pTechnique->ApplyPass(GetTechniquePassIndex(pass));
    }
    // Only the first pass writes depth; later ones draw the same triangles again. The write comes
    // after the pass is applied, so it wins over the technique's own setting.
    m_pManager->SetRenderState(D3DRS_ZWRITEENABLE, pass == 0 ? TRUE : FALSE);
    DWORD bias = 0;
    // D3DRS_DEPTHBIAS takes the bits of a float in a DWORD, hence the byte copy: a numeric cast
    // would turn 0.5 into 0. Pass 0 is drawn with no bias.
    if (pass != 0)
        std::memcpy(&bias, &context.depthBias, sizeof bias);
    m_pManager->SetRenderState(D3DRS_DEPTHBIAS, bias);
}

// Builds m_AmbientTechnique from the maps the ambient passes can use. Either diffuse slot adds
// "Diffuse" once. Bump and environment alpha count only beside an environment map;
// BindAmbientVariables and BeginAmbientPass test for the same combination, so the three must
// change together.
void MaterialEffect::SelectAmbientEffect()
{
    std::vector<std::string> names;
    if (m_Slots[MaterialMapDiffuse].enabled || m_Slots[MaterialMapDiffuseAlpha].enabled)
        names.push_back("Diffuse");
    if (m_Slots[MaterialMapLight].enabled)
        names.push_back("Light");
    if (m_Slots[MaterialMapEnvironment].enabled)
    {
        names.push_back("Environment");
        if (m_Slots[MaterialMapBump].enabled)
            names.push_back("Bump");
        if (m_Slots[MaterialMapEnvAlpha].enabled)
            names.push_back("EnvironmentAlpha");
    }
    m_pAmbientEffect = EffectManager::Instance()->FindEffect(names, m_AmbientEffectPattern.c_str());
    if (!m_pAmbientEffect)
    {
        LogSelectionFailure("ambient effect", m_pOwner ? m_pOwner->GetName() : "", m_AmbientEffectPattern,
                            names);
        return;
    }
    if (m_pAmbientEffect->IsMeta())
    {
        // A private copy is compiled: the manager's effect is shared by every material.
        Effect copy = *m_pAmbientEffect;
        copy.GetMetaText().Parse();
        int bump = static_cast<int>(m_Bump.GetTexCoordIndex());
        int light = static_cast<int>(m_Light.GetTexCoordIndex());
        int envAlpha = static_cast<int>(m_EnvAlpha.GetTexCoordIndex());
        // The table holds the addresses of the locals above, so they must stay alive until Update
        // has read them.
        const std::map<std::string, int*> variables = {{"BumpTexCoordIndex", &bump},
                                                       {"LightTexCoordIndex", &light},
                                                       {"EnvironmentAlphaTexCoordIndex", &envAlpha}};
        CLuaHost::SetScriptName(copy.GetFileName());
        copy.GetMetaText().Update(&variables);
        copy.Compile();
        // The technique is copied into the member because the private effect ends with this block.
        if (copy.GetTechniqueCount() > 0)
            m_AmbientTechnique = copy.GetTechnique(0);
        else
            m_AmbientTechnique.Clear();
    }
    else if (m_pAmbientEffect->GetTechniqueCount() > 0)
        m_AmbientTechnique = m_pAmbientEffect->GetTechnique(0);
    else
        m_AmbientTechnique.Clear(); // no technique: no ambient pass
    BindAmbientVariables();
}

void MaterialEffect::BindAmbientVariables()
{
    if (m_Slots[MaterialMapDiffuse].enabled || m_Slots[MaterialMapDiffuseAlpha].enabled)
        m_AmbientDiffuse.Bind(&m_AmbientTechnique, "Diffuse");
    if (m_Slots[MaterialMapLight].enabled)
        m_AmbientLight.Bind(&m_AmbientTechnique, "Light");
    // This variable is optional in the technique; BeginAmbientPass skips it when the pointer is
    // null.
    if (m_AmbientTechnique.IsVariableUsed("TextureFactor"))
        m_AmbientTextureFactor = m_AmbientTechnique.GetVariable("TextureFactor");
    if (m_Slots[MaterialMapEnvironment].enabled)
    {
        m_AmbientEnvironment.Bind(&m_AmbientTechnique, "Environment");
        if (m_Slots[MaterialMapBump].enabled)
            m_AmbientBump.Bind(&m_AmbientTechnique, "Bump");
        if (m_Slots[MaterialMapEnvAlpha].enabled)
            m_AmbientEnvAlpha.Bind(&m_AmbientTechnique, "EnvironmentAlpha");
    }
    BindSemantics(&m_AmbientTechnique);
}

void MaterialEffect::BeginAmbientPass(CResourceManager* manager, int pass)
{
    // The combined map goes before the plain one when both hold textures.
    if (m_DiffuseAlpha.GetTextures())
        m_AmbientDiffuse.Apply(&m_DiffuseAlpha, true);
    else if (m_Diffuse.GetTextures())
        m_AmbientDiffuse.Apply(&m_Diffuse, true);
    if (m_Slots[MaterialMapLight].enabled)
        m_AmbientLight.Apply(&m_Light, true);
    if (m_Slots[MaterialMapEnvironment].enabled)
    {
        m_AmbientEnvironment.Apply(&m_Environment, true);
        if (m_Slots[MaterialMapBump].enabled)
            m_AmbientBump.Apply(&m_Bump, true);
        if (m_Slots[MaterialMapEnvAlpha].enabled)
            m_AmbientEnvAlpha.Apply(&m_EnvAlpha, true);
    }
    // Hands the current ambient render state to the technique as its texture factor, so the
    // ambient colour still reaches a pass that is drawn with lighting off.
    if (m_AmbientTextureFactor)
        m_AmbientTextureFactor->SetDWORD(manager->GetRenderState(D3DRS_AMBIENT));
    m_AmbientTechnique.ApplyPass(pass);
    // These writes must follow ApplyPass, or the technique's own states could replace them.
    manager->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
    manager->SetRenderState(D3DRS_LIGHTING, FALSE);
}

// Finds the enabled slot whose name plus "TexCoordIndex" equals name, so "BumpTexCoordIndex" picks
// the bump map. The caller gets the address of the watched int, not a copy. Without a match
// pointer is left untouched; if both slots called "Diffuse" are on, the later one wins.
bool MaterialEffect::BindTexCoordVariable(const std::string& name, int*& pointer)
{
    bool matched = false;
    for (int i = 0; i < MaterialMapCount; ++i)
    {
        MapSlot& slot = m_Slots[static_cast<std::size_t>(i)];
        if (!slot.enabled || slot.name + "TexCoordIndex" != name)
            continue;
        int& watched = m_TexCoordWatch[i];
        watched = static_cast<int>(slot.map->GetTexCoordIndex());
        pointer = &watched;
        matched = true;
    }
    return matched;
}
