// The coast: the two waves (the surge that moves the sand and leaves foam, and the
// small foam pieces), the foam post and the sea bottom with its moving caustics.
#include "Engine/Shore/VerdalmontApp.h"

#include <cstdio>
#include <cstdlib>

#include "Engine/Effects/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Shore/ShoreFoam.h"
#include "Engine/Utils/Log.h"

namespace
{
// The foam post's material starts a little into its animation.
constexpr float kFoamPostStartTime = 10.0f;
constexpr float kFoamPostDepthBias = -2e-6f;
constexpr float kBottomDepthBias = -4e-6f;

const char* const kFoamSpawnPoints = "Dummy_foam\\d\\d";
const char* const kFoamPieces = "Foam_piece\\d\\d";

Material* FirstMaterial(GeomObject* object)
{
    return object && object->GetMeshCount() > 0 ? object->GetMesh(0)->GetMaterial() : nullptr;
}
} // namespace

void CVerdalmontApp::InitCoastWaves()
{
    m_pCoastWave.reset(new OceanWave());
    m_pSand = m_pScene->GetObjectByName("Sand01");
    if (m_pSand)
    {
        m_pSand->AddModifier(&m_SandNoise);
        m_pSand->MakeDynamic();
        std::weak_ptr<int> alive = m_pAlive;
        CNoiseTranslation* noise = &m_SandNoise;
        m_Tuning.AddChangeHandler("Wave.CoastMoveNoise.Strength", [alive, noise](float value) {
            if (!alive.expired())
                noise->SetStrength(D3DXVECTOR3(0.0f, 0.0f, value));
        });
        m_Tuning.AddChangeHandler("Wave.CoastMoveNoise.Frequency", [alive, noise](float value) {
            if (!alive.expired())
                noise->SetFrequency(0.0f, 0.0f, value);
        });
        // The surge moves the sand up and down about where the scene put it.
        m_pCoastWave->SetCoastObject(m_pSand);
    }
    m_pCoastWave->RegisterTuning("Wave.", m_Tuning);
    for (int i = 1; i <= 4; ++i)
        for (int j = 1; j <= 2; ++j)
        {
            char name[32];
            std::snprintf(name, sizeof name, "Foam %02i_%02i", i, j);
            m_pCoastWave->AddMaterial(static_cast<std::size_t>(i - 1), m_pScene->GetMaterial(name));
        }
    MakeFoamSurface();
    if (GeomObject* foam = m_pScene->GetObjectByName("Foam01"))
        m_pCoastWave->SetObjectCallback([this, foam]() { return m_pFoam->Clone(foam, m_nFoamClones++); });
    PrimeWave(*m_pCoastWave);
    AddFoamSpawnPoints(*m_pCoastWave);
}

void CVerdalmontApp::InitWavePieces()
{
    m_pWavePieces.reset(new OceanWave());
    m_pWavePieces->RegisterTuning("WavePieces.", m_Tuning);
    m_pWavePieces->AddMaterial(0, m_pScene->GetMaterial("Foam_piece 01"));
    MakeFoamSurface();
    m_pScene->ForEachObject(kFoamPieces, [this](Object* object) {
        if (object->GetType() == ObjectKind::GeomObject)
            m_FoamPieceTemplates.push_back(static_cast<GeomObject*>(object));
    });
    if (!m_FoamPieceTemplates.empty())
        m_pWavePieces->SetObjectCallback([this]() {
            // A template drawn at random serves two clones in a row (the particle's pair).
            int index = m_nRememberedPiece;
            if (index >= 0)
            {
                m_nRememberedPiece = -1;
            }
            else
            {
                index = std::rand() % static_cast<int>(m_FoamPieceTemplates.size());
                m_nRememberedPiece = index;
            }
            return m_pFoam->Clone(m_FoamPieceTemplates[static_cast<std::size_t>(index)],
                                  m_nFoamPieceClones++);
        });
    PrimeWave(*m_pWavePieces);
    AddFoamSpawnPoints(*m_pWavePieces);
}

// The foam of both waves floats on the sea's plane, not on the moving sand.
void CVerdalmontApp::MakeFoamSurface()
{
    if (m_pFoam)
        return;
    const float waterHeight = m_pWater ? -m_pWater->GetWaterPlane().d : 0.0f;
    m_pFoam.reset(new ShoreFoam(m_pScene.get(), waterHeight));
    m_pFoam->SetSand(m_pSand);
}

// As many particles as can be alive at once, made before the first frame.
void CVerdalmontApp::PrimeWave(OceanWave& wave)
{
    const int count = wave.GetParticleCapacity();
    for (int i = 0; i < count; ++i)
        if (!wave.Regenerate())
            break;
}

void CVerdalmontApp::AddFoamSpawnPoints(OceanWave& wave)
{
    m_pScene->ForEachObject(kFoamSpawnPoints, [&wave](Object* object) {
        if (object)
            wave.AddSpawnPoint(object);
    });
}

// Both waves move on, and the foam they emitted lies on the water or the sand.
void CVerdalmontApp::UpdateWaves()
{
    for (OceanWave* wave : {m_pCoastWave.get(), m_pWavePieces.get()})
        if (wave)
            wave->Update();
    SettleFoam();
}

void CVerdalmontApp::SettleFoam()
{
    for (OceanWave* wave : {m_pCoastWave.get(), m_pWavePieces.get()})
        if (wave && m_pFoam)
            m_pFoam->Settle(*wave);
}

// The warm-up's fixed step: both waves and the foam they emitted move on by `seconds`.
void CVerdalmontApp::StepWaves(float seconds)
{
    for (OceanWave* wave : {m_pCoastWave.get(), m_pWavePieces.get()})
        if (wave)
            wave->AdvanceTime(seconds);
    // Where the foam lies matters only to the picture: it is settled once after the
    // thousands of warm-up steps, not at each.
    for (OceanWave* wave : {m_pCoastWave.get(), m_pWavePieces.get()})
        if (wave)
            wave->Update();
    UpdateFoamPost(seconds);
}

void CVerdalmontApp::InitFoamPost()
{
    GeomObject* post = m_pScene->GetObjectByName("Foam_post01");
    m_pFoamPostMaterial = FirstMaterial(post);
    if (m_pFoamPostMaterial)
    {
        m_pFoamPostMaterial->SetEffectPattern("Foam");
        m_pFoamPostMaterial->GetEffectClock().SetTime(kFoamPostStartTime);
    }
    if (!post)
        return;
    m_Tuning.GetFloat("FoamPost.DepthBias", kFoamPostDepthBias);
    std::weak_ptr<int> alive = m_pAlive;
    m_Tuning.AddChangeHandler("FoamPost.DepthBias", [alive, post](float bias) {
        if (!alive.expired())
            post->SetDepthBias(bias);
    });
}

void CVerdalmontApp::UpdateFoamPost(float dt)
{
    // The foam post's animation starts over each time a wave begins to run up the shore.
    const int state = m_pCoastWave ? m_pCoastWave->GetState() : CoastWave::kHolding;
    if (m_nLastFoamPostState < 0)
        m_nLastFoamPostState = state;
    m_FoamPostTime += dt;
    if (state != m_nLastFoamPostState && state == CoastWave::kRising)
        m_FoamPostTime = 0.0f;
    m_nLastFoamPostState = state;
    if (m_pFoamPostMaterial)
        m_pFoamPostMaterial->GetEffectClock().SetTime(m_FoamPostTime);
}

void CVerdalmontApp::InitBottom()
{
    GeomObject* bottom = m_pScene->GetObjectByName("Bottom01");
    if (bottom)
    {
        m_Tuning.GetFloat("Bottom01.DepthBias", kBottomDepthBias);
        std::weak_ptr<int> alive = m_pAlive;
        m_Tuning.AddChangeHandler("Bottom01.DepthBias", [alive, bottom](float bias) {
            if (!alive.expired())
                bottom->SetDepthBias(bias);
        });
    }
    Material* caustic = m_pScene->GetMaterial("Caustic 01");
    Material* material = FirstMaterial(bottom);
    if (!material)
        return;
    material->EnableMap(MaterialMapProjection, true);
    Map* projection = material->GetMap(MaterialMapProjection);
    Map* source = caustic ? caustic->GetMap(MaterialMapDiffuse) : nullptr;
    if (projection && source && source->GetTextures())
        for (IDirect3DBaseTexture9* texture : *source->GetTextures())
            projection->AddTexture(texture);
    material->SetEffectPattern("Caustic");
    std::weak_ptr<int> alive = m_pAlive;
    m_Tuning.AddChangeHandler("Bottom01.Caustic.AnimationFPS", [alive, material](float fps) {
        if (!alive.expired())
            material->SetMapAnimationFps(static_cast<unsigned>(fps > 0.0f ? fps : 0.0f),
                                         MaterialMapProjection);
    });
}

void CVerdalmontApp::UpdateCaustics()
{
    if (!m_bCausticsRead)
    {
        m_bCausticsRead = true;
        m_ShoreBumpSpeed = *m_Tuning.GetValue("Wave.BumpSpeed");
        m_pBottomMaterial = m_pScene->GetMaterial("Bottom 01");
        m_CausticMoveSpeed = *m_Tuning.GetValue("Bottom01.Caustic.MoveSpeed");
        m_pCausticClock.reset(new CLocalTimer(1.0f, 0.0, GetGlobalTimer()));
        m_pCausticClock->SetTime(0.0);
    }
    // The coast wave's rate of change moves the water's ripples towards the shore and
    // the caustics on the sea bottom with it; both rest while the wave holds.
    float rate = 0.0f;
    if (m_pCoastWave)
        m_pCoastWave->GetWavePosition(&rate);
    const bool holding = !m_pCoastWave || m_pCoastWave->GetState() == CoastWave::kHolding;
    if (m_pWater)
        m_pWater->SetShoreOffset(holding ? 0.0f : -m_ShoreBumpSpeed * rate, 0.0f);
    m_CausticOffset += static_cast<float>(m_pCausticClock->GetElapsedTime()) * m_CausticMoveSpeed * rate;
    if (!m_pBottomMaterial)
        return;
    if (m_pBottomMaterial->IsDirty())
        m_pBottomMaterial->Update();
    Technique* technique = m_pBottomMaterial->GetTechnique();
    if (technique && technique->GetVariables().count("CausticMove"))
    {
        technique->GetVariable("CausticMove")->SetVector(D3DXVECTOR4(0.0f, m_CausticOffset, 0.0f, 0.0f));
    }
    else if (!m_bCausticMissingLogged)
    {
        // Said once: the same line every frame would bury the log.
        m_bCausticMissingLogged = true;
        LogPrint(&g_Log, "Error: Can't find variable \"%s\" in effect \"%s\"\n", "CausticMove",
                 m_pBottomMaterial->GetEffect().GetName().c_str());
    }
}
