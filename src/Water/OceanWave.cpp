/*
 * Drives a coast object up and down with the swell and throws out foam while the wave falls.
 * Particles live in two lists, m_Free and m_Active, and belong to one of them at a time: Update
 * takes them from the free list, makes new ones when it is empty, and returns them once they have
 * finished. The wave clock sets both the coast height and the time of emission. Spawn points,
 * materials and the object callback have to be supplied before any foam can appear.
 */
#include "Engine/Water/OceanWave.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"

#include <cstdlib>

OceanWave::OceanWave() : m_Clock(1.0, 0.0, GetGlobalTimer()) {}

OceanWave::~OceanWave()
{
    for (FoamParticle* p : m_Free)
        delete p;
    for (FoamParticle* p : m_Active)
        delete p;
}

void OceanWave::RegisterTuning(const std::string& prefix, TuningControl& control)
{
    control.AddChangeHandler(prefix + "CoastMoveAmplitude", [this](float v) { SetCoastMoveAmplitude(v); });
    control.AddChangeHandler(prefix + "CoastMoveSpeed", [this](float v) { SetCoastMoveSpeed(v); });
    RegisterFoamParticleTuning(m_Settings, prefix, control);
}

// The position at this moment becomes the rest height that Update swings around, so an object
// moved by other code has to be set again.
void OceanWave::SetCoastObject(Object* object)
{
    m_pCoast = object;
    if (object)
    {
        const float* p = object->GetPosition();
        m_Base[0] = p[0];
        m_Base[1] = p[1];
        m_Base[2] = p[2];
    }
}

void OceanWave::AddSpawnPoint(Object* object)
{
    m_SpawnPoints.Add(object);
    m_SpawnPoints.ResetLast();
}

void OceanWave::AddMaterial(std::size_t set, Material* material)
{
    // Sets are few (the foam has four); a set index from a broken caller must not
    // allocate without bound.
    if (set >= 64)
    {
        LogPrint(&g_Log, "Foam material set %u refused: at most 64 sets\n", static_cast<unsigned>(set));
        return;
    }
    m_MaterialSets.resize(set + 1);
    m_MaterialSets[set].push_back(material);
}

bool OceanWave::Regenerate()
{
    if (!m_Callback)
    {
        LogPrint(&g_Log, "Foam: no object callback, no particle made\n");
        return false;
    }
    // Each particle needs two objects, one for the image fading out and one for the image fading
    // in.
    GeomObject* a = m_Callback();
    GeomObject* b = m_Callback();
    if (!a || !b || m_MaterialSets.empty())
    {
        LogPrint(&g_Log, "Foam: no particle objects or no foam materials, no particle made\n");
        return false;
    }
    CreateParticle(a, b);
    return true;
}

// One material set is picked at random and copied, since the particle deletes its materials. It
// also keeps a pointer to m_Settings: tuned values reach existing particles, and this wave must
// not change its address while they live.
void OceanWave::CreateParticle(GeomObject* a, GeomObject* b)
{
    std::vector<Material*> copies;
    if (!m_MaterialSets.empty())
    {
        const std::vector<Material*>& set =
            m_MaterialSets[static_cast<std::size_t>(std::rand()) % m_MaterialSets.size()];
        for (Material* material : set)
            if (material)
                copies.push_back(new Material(*material, material->GetName() + "_" + a->GetName()));
    }
    m_Free.push_back(new FoamParticle(a, b, copies, &m_Settings));
}

int OceanWave::GetParticleCapacity()
{
    return CoastWave::Capacity(static_cast<float>(m_Clock.GetSpeed()), m_MinimumRemainingFall,
                               m_Settings.numPerSeconds);
}

float OceanWave::GetPhase()
{
    return CoastWave::Phase(m_Clock.GetTime(), m_Hold);
}

// Also stores the stage of the wave in m_State, which Update relies on when it decides whether to
// emit.
float OceanWave::GetWavePosition(float* slope)
{
    return CoastWave::Position(GetPhase(), m_Hold, slope, &m_State);
}

void OceanWave::Update()
{
    const float phi = GetPhase();
    const float w = GetWavePosition();
    if (m_pCoast)
    {
        const D3DXVECTOR3 p(m_Base[0], m_Base[1], m_Base[2] + m_Amplitude * w);
        m_pCoast->SetPosition(&p);
    }
    const float interval = CoastWave::EmissionInterval(m_Settings.numPerSeconds);
    const float t = static_cast<float>(m_Clock.GetTime());
    // Foam starts only while the wave falls, and only if enough of the fall remains for the
    // particle to be worth starting. RemainingFall is meaningful in that stage alone, so the state
    // is tested first.
    if (m_State == CoastWave::kFalling && t - m_LastSpawn > interval &&
        CoastWave::RemainingFall(phi, m_Hold, static_cast<float>(m_Clock.GetSpeed())) >
            m_MinimumRemainingFall &&
        m_SpawnPoints.GetCount() != 0)
    {
        const int count = CoastWave::EmissionCount(static_cast<float>(m_Clock.GetElapsedTime()), interval);
        for (int i = 0; i < count; ++i)
        {
            // Regenerate puts its new particle into m_Free, so back() is valid whenever it returns
            // true. On failure the rest of this batch is dropped.
            if (m_Free.empty() && !Regenerate())
                break;
            FoamParticle* particle = m_Free.back();
            m_Free.pop_back();
            m_Active.push_back(particle);
            particle->Start(m_SpawnPoints.Next());
        }
        m_LastSpawn = static_cast<float>(m_Clock.GetTime());
    }
    // Runs after the emission so that a particle started in this frame gets its pose before it is
    // drawn, and before the sweep below, because Update is what hides the finished ones.
    for (FoamParticle* particle : m_Active)
        particle->Update();
    for (auto it = m_Active.begin(); it != m_Active.end();)
    {
        if ((*it)->IsFinished())
        {
            m_Free.push_back(*it);
            it = m_Active.erase(it);
        }
        else
            ++it;
    }
}

void OceanWave::Render(const SceneView& view)
{
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    rm->PushStates();
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    for (FoamParticle* particle : m_Active)
        particle->Render(device, view);
    rm->PopStates();
}

// The clocks of the active particles move along with the wave's, which keeps foam and swell in
// step. Free particles need no shift, as Start sets their clock to 0.
void OceanWave::AdvanceTime(float seconds)
{
    m_Clock.SetTime(m_Clock.GetTime() + seconds);
    for (FoamParticle* particle : m_Active)
        particle->AdvanceTime(seconds);
}
