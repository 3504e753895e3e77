// The leaves manager: the list file's sections, the leaves it creates from them, their
// tuning values, and the choice of shaders by fog mode.
#include "Engine/Utils/NameMatch.h"
#include "Engine/Leaves/Leaves.h"

#include <algorithm>

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Storage/StringsFile.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"

namespace
{
// A section header: "[" name "]", at least three characters.
bool IsSectionHeader(const std::string& line)
{
    // The length test refuses "[]", so a header always leaves at least one character for the name.
    return line.size() >= 3 && line[0] == '[';
}

// Copes with a pair that is empty or half filled. Resetting it afterwards drops the stale
// pointers, so a second call releases nothing.
void ReleasePair(LeavesShaderPair& pair)
{
    if (pair.shader)
        pair.shader->Release();
    if (pair.declaration)
        pair.declaration->Release();
    pair = LeavesShaderPair();
}
} // namespace

// Every mode other than the two exponential ones, D3DFOG_NONE included, falls into the linear
// group, so there is always a shader to choose.
LeavesFogGroup GetLeavesFogGroup(DWORD fogMode)
{
    switch (fogMode)
    {
    case D3DFOG_EXP:
        return kLeavesFogExp;
    case D3DFOG_EXP2:
        return kLeavesFogExp2;
    default:
        return kLeavesFogLinear;
    }
}

namespace
{
// Indexed by LeavesFogGroup, so the entries must stay in the order of its values.
const char* const kFogSuffix[kLeavesFogGroups] = {"FogExp.vsh", "FogExp2.vsh", "FogLinear.vsh"};
} // namespace

// The exp2 group gives "LeavesFogExp2.vsh" with lighting and "LeavesNoLightingFogExp2.vsh"
// without.
std::string GetLeavesShaderName(LeavesFogGroup group, bool lighting)
{
    return std::string("Leaves") + (lighting ? "" : "NoLighting") + kFogSuffix[group];
}

std::string GetProjShadowShaderName(LeavesFogGroup group)
{
    return std::string("LeavesProjShadows") + kFogSuffix[group];
}

// Load has to come first: binding walks the sections it fills and looks up the leaves it creates.
LeavesManager::LeavesManager(Scene* scene, TuningControl* tuning, const std::string& name,
                             const std::string& listFile)
    : m_pTuning(tuning), m_Name(name), m_pScene(scene)
{
    Load(listFile);
    BindAllTuning();
}

// The manager owns both the leaves and the shader pairs. The leaves go first because they were
// handed those pairs.
LeavesManager::~LeavesManager()
{
    for (Leaves* leaves : m_Leaves)
        delete leaves;
    m_Leaves.clear();
    for (int group = 0; group < kLeavesFogGroups; ++group)
    {
        ReleasePair(m_Shaders[group]);
        ReleasePair(m_ProjShaders[group]);
    }
}

void LeavesManager::Load(const std::string& listFile)
{
    std::vector<std::string> lines;
    LoadStringsFile(listFile, lines);
    LoadLines(lines);
}

// Works in two passes. The first gathers the matching objects under each header; the second turns
// them into leaves. AddLeaves removes objects from the scene, so doing it while reading would
// change what later patterns can match and disturb the walk over the objects.
void LeavesManager::LoadLines(const std::vector<std::string>& lines)
{
    if (!m_pScene)
        return;
    Section current;
    // Stores a copy of a section that matched something and drops an empty one. Only the objects
    // are cleared, since the next header overwrites the name.
    auto close = [this](Section& section) {
        if (!section.objects.empty())
            m_Sections.push_back(section);
        section.objects.clear();
    };
    for (const std::string& line : lines)
    {
        if (line.empty())
            continue;
        if (line[0] == '[')
        {
            if (!IsSectionHeader(line))
                continue;
            close(current);
            // Cuts off the first and last characters: "[Palms]" has 7, so 5 are taken from index
            // 1, giving "Palms".
            current.name = line.substr(1, line.size() - 2);
            continue;
        }
        // A pattern that does not compile would match nothing; say so once and go on.
        try
        {
            // Compiled only to see whether it throws; the result is discarded and ForEachObject
            // gets the text itself.
            CompileBoundedPattern(line);
        }
        catch (const std::regex_error&)
        {
            LogPrint(&g_Log, "Leaves: bad name pattern \"%s\" skipped\n", line.c_str());
            continue;
        }
        m_pScene->ForEachObject(line, [&](Object* object) {
            // The type check is what makes the static_cast valid, as a pattern can match objects
            // of other kinds too.
            if (object->GetType() == ObjectKind::GeomObject)
                current.objects.push_back(static_cast<GeomObject*>(object));
        });
    }
    close(current);
    for (const Section& section : m_Sections)
        for (GeomObject* object : section.objects)
            AddLeaves(object->GetName());
}

// Returns leaves that the manager owns, or null after logging why. New leaves start with the
// linear group's pairs, which may still be empty; CreateShaders later hands out those for the
// actual fog mode.
Leaves* LeavesManager::AddLeaves(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetObjectByName(name) : nullptr;
    if (!object)
    {
        LogPrint(&g_Log, "Error while adding leaves. No object with name \"%s\"\n", name.c_str());
        return nullptr;
    }
    auto* leaves = new Leaves(this);
    if (!leaves->Init(object, m_pScene))
    {
        LogPrint(&g_Log, "Error while adding leaves. Failed to init leaves based on object \"%s\"\n",
                 name.c_str());
        delete leaves;
        return nullptr;
    }
    const LeavesShaderPair& linear = m_Shaders[kLeavesFogLinear];
    leaves->SetShaders(linear);
    // Taken out only after Init has succeeded, so an object that fails stays in the scene. From
    // here on the leaves do the drawing.
    m_pScene->RemoveObject(object);
    m_Leaves.push_back(leaves);
    leaves->SetProjShadowShaders(m_ProjShaders[kLeavesFogLinear]);
    leaves->SetLighting(m_bLighting);
    leaves->SetUseEffect(m_bUseEffect);
    return leaves;
}

void LeavesManager::BindAllTuning()
{
    if (!m_pTuning)
        return;
    for (const Section& section : m_Sections)
        for (GeomObject* object : section.objects)
            BindTuning(section.name, object->GetName());
}

// Wave and wind values are named by section, so all objects of one section share them, while the
// ambient colour is named by object. With manager "Leaves", section "Palms" and object "Palm01"
// the names are "Leaves.Palms.WaveFrequency" and "Ambient.Leaves.Palm01.R".
void LeavesManager::BindTuning(const std::string& section, const std::string& objectName)
{
    Leaves* leaves = FindLeaves(objectName);
    if (!leaves || !m_pTuning)
        return;
    TuningControl& t = *m_pTuning;
    const std::string p = m_Name + "." + section;
    // The handlers hold a bare Leaves pointer and may outlive this manager. Each checks this token
    // first, so a change that arrives after the leaves are deleted does nothing.
    std::weak_ptr<int> alive = m_pAlive;
    // Creates a missing value with its default, so the handler starts with the default.
    auto value = [&t](const std::string& name, float defaultValue) {
        t.GetFloat(name, defaultValue);
        return name;
    };
    // Ties four values to one handler, so the setter always gets a complete vector even when a
    // single component changes.
    auto four = [&](const std::string& name, const float defaults[4],
                    void (Leaves::*set)(const D3DXVECTOR4&)) {
        t.AddChangeHandler4(value(name + ".X", defaults[0]), value(name + ".Y", defaults[1]),
                            value(name + ".Z", defaults[2]), value(name + ".W", defaults[3]),
                            [alive, leaves, set](float x, float y, float z, float w) {
                                if (!alive.expired())
                                    (leaves->*set)(D3DXVECTOR4(x, y, z, w));
                            });
    };
    auto one = [&](const std::string& name, float defaultValue, void (Leaves::*set)(float)) {
        t.AddChangeHandler(value(name, defaultValue), [alive, leaves, set](float v) {
            if (!alive.expired())
                (leaves->*set)(v);
        });
    };
    one(p + ".WaveFrequency", 0.02f, &Leaves::SetWaveFrequency);
    one(p + ".Wind.ChangeFrequency", 1.0f, &Leaves::SetWindChangeFrequency);
    one(p + ".Wind.MaxScale", 0.5f, &Leaves::SetWindMaxScale);
    one(p + ".Wind.MinScale", 0.1f, &Leaves::SetWindMinScale);
    t.AddChangeHandler3(value(p + ".WaveDistort.X", 1.0f), value(p + ".WaveDistort.Y", 1.0f),
                        value(p + ".WaveDistort.Z", 1.0f), [alive, leaves](float x, float y, float z) {
                            if (!alive.expired())
                                leaves->SetWaveDistort(D3DXVECTOR3(x, y, z));
                        });
    const float dirX[4] = {-0.004f, 0.001f, 0.005f, 0.008f};
    const float dirY[4] = {0.004f, 0.001f, 0.005f, -0.002f};
    const float speed[4] = {0.3f, 0.3f, 0.3f, 0.3f};
    const float lightScale[4] = {0.1f, 0.1f, 0.1f, 0.1f};
    const float scaleBias[4] = {0.5f, 0.9f, 0.4f, 0.4f};
    four(p + ".WaveDirX", dirX, &Leaves::SetWaveDirX);
    four(p + ".WaveDirY", dirY, &Leaves::SetWaveDirY);
    four(p + ".WaveSpeed", speed, &Leaves::SetWaveSpeed);
    four(p + ".LightingWaveScale", lightScale, &Leaves::SetLightingWaveScale);
    four(p + ".LightingScaleBias", scaleBias, &Leaves::SetLightingScaleBias);
    // The ambient colour's blue is also its alpha.
    const std::string a = "Ambient." + m_Name + "." + objectName;
    // The same name is passed for the third and fourth components, so there is no separate alpha
    // value to tune.
    const std::string blue = value(a + ".B", 1.0f);
    t.AddChangeHandler4(value(a + ".R", 1.0f), value(a + ".G", 1.0f), blue, blue,
                        [alive, leaves](float r, float g, float b, float b2) {
                            if (!alive.expired())
                                leaves->SetAmbientColor(D3DXVECTOR4(r, g, b, b2));
                        });
}

// Hands each leaves object the shaders for the fog mode, or passes the fog to its object when
// effects are on. Pairs are built on first use and kept per fog group, so switching back to an
// earlier mode assembles nothing. A pair that failed to build stays empty and is tried again for
// the next leaves and on the next call.
void LeavesManager::CreateShaders(const FogParams& fog)
{
    m_Fog = fog;
    IDirect3DDevice9* device = nullptr;
    for (Leaves* leaves : m_Leaves)
    {
        GeomObject* object = leaves->GetObject();
        if (m_bUseEffect)
        {
            object->SetFogEnable(fog.mode != D3DFOG_NONE);
            object->SetFogColor(fog.color);
            object->SetFogDensity(fog.density);
            continue;
        }
        // Fetched on first need, so a run with effects on never asks for it.
        if (!device)
            device = CResourceManager::Instance()->GetDevice();
        const LeavesFogGroup group = GetLeavesFogGroup(fog.mode);
        if (!m_Shaders[group].IsBuilt())
            AssembleLeavesShader(device, m_Shaders[group], GetLeavesShaderName(group, leaves->IsLighting()));
        if (!m_ProjShaders[group].IsBuilt())
            AssembleProjShadowShader(device, m_ProjShaders[group], GetProjShadowShaderName(group));
        leaves->SetShaders(m_Shaders[group]);
        leaves->SetProjShadowShaders(m_ProjShaders[group]);
    }
}

// Keys are negated distances, so ascending order is far to near. Leaves at equal distance may end
// up in either order, as std::sort is not stable.
void LeavesManager::SortByDistance()
{
    std::sort(m_Leaves.begin(), m_Leaves.end(),
              [](const Leaves* a, const Leaves* b) { return a->sortKey < b->sortKey; });
}

void LeavesManager::RenderAll()
{
    RenderAll(m_pScene ? m_pScene->GetFrameView() : SceneView{});
}

// All keys are refreshed before the sort and nothing is drawn until it is done; updating and
// drawing in one loop would blend in the order of an earlier view.
void LeavesManager::RenderAll(const SceneView& view)
{
    for (Leaves* leaves : m_Leaves)
        leaves->UpdateDistance(view);
    SortByDistance();
    for (Leaves* leaves : m_Leaves)
        leaves->Render(view);
}

// An index outside the list gives null. RenderAll reorders the list, so an index may mean other
// leaves after each frame.
Leaves* LeavesManager::GetLeaves(int index) const
{
    return index >= 0 && index < GetCount() ? m_Leaves[static_cast<std::size_t>(index)] : nullptr;
}

// Compares whole names exactly and returns the first match in the current order, or null.
Leaves* LeavesManager::FindLeaves(const std::string& name) const
{
    for (Leaves* leaves : m_Leaves)
        if (leaves->GetName() == name)
            return leaves;
    return nullptr;
}

// Reaches only the leaves that exist now; the value is not kept for later ones, and a tuning
// change can replace it.
void LeavesManager::SetWaveFrequency(float value)
{
    for (Leaves* leaves : m_Leaves)
        leaves->SetWaveFrequency(value);
}

// Also remembered, so that AddLeaves can pass it on to leaves created later.
void LeavesManager::SetLighting(bool on)
{
    m_bLighting = on;
    for (Leaves* leaves : m_Leaves)
        leaves->SetLighting(on);
}

// After effects are switched off, CreateShaders has to run again, since it hands out no shaders
// while they are on.
void LeavesManager::SetUseEffect(bool on)
{
    m_bUseEffect = on;
    for (Leaves* leaves : m_Leaves)
        leaves->SetUseEffect(on);
}
