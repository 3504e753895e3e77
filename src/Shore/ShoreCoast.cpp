// The coast: the sand's surge, the foam post and the sea bottom with its caustics.
#include "Engine/Shore/VerdalmontApp.h"

#include "Engine/Effects/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Utils/Log.h"

namespace
{
// The foam post's material starts a little into its animation.
constexpr float kFoamPostStartTime = 10.0f;
constexpr float kFoamPostDepthBias = -2e-6f;
constexpr float kBottomDepthBias = -4e-6f;

Material* FirstMaterial(GeomObject* object)
{
    return object && object->GetMeshCount() > 0 ? object->GetMesh(0)->GetMaterial() : nullptr;
}
} // namespace

void CVerdalmontApp::InitCoastWaves()
{
    GeomObject* sand = m_pScene->GetObjectByName("Sand01");
    if (!sand)
        return;
    sand->AddModifier(&m_SandNoise);
    sand->MakeDynamic();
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
    // The coast wave (the sand's run up the beach and the foam it leaves) and the foam
    // pieces are the sea's; they are wired in here with it.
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
    // Without the coast wave there is no run-up to restart it: the foam post's
    // animation runs on.
    m_FoamPostTime += dt;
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
        m_Tuning.GetValue("Wave.BumpSpeed");
        m_pBottomMaterial = m_pScene->GetMaterial("Bottom 01");
        m_CausticMoveSpeed = *m_Tuning.GetValue("Bottom01.Caustic.MoveSpeed");
        m_pCausticClock.reset(new CLocalTimer(1.0f, 0.0, GetGlobalTimer()));
        m_pCausticClock->SetTime(0.0);
    }
    // The coast wave's rate of change moves the caustics with the water; it is 0 until
    // the sea is wired in.
    const float rate = 0.0f;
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
