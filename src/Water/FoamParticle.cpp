/*
 * Runs one foam particle, a pair of objects that drift together while a series of materials
 * cross-fades over them. Start draws the random properties and shows the pair, Update moves it and
 * hides it at the end of its lifetime, and Render draws the one or two materials due at that
 * moment. Visibility doubles as the running state: IsFinished reads it, so a particle can be
 * started again after it has ended.
 */
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/OceanWave.h"

#include <cmath>
#include <cstdlib>

namespace
{
constexpr float kPi = 3.14159265f;

float Random(float a, float b)
{
    return static_cast<float>(std::rand()) / 32767.0f * (b - a) + a;
}

void ShowObject(GeomObject* object, bool visible)
{
    if (object)
        object->SetVisible(visible, true);
}
} // namespace

// The handlers keep raw pointers to the members of s, so the settings must stay at the same
// address for as long as the control may call them. The prefix is joined to the names without a
// separator and has to bring its own.
void RegisterFoamParticleTuning(FoamParticleSettings& s, const std::string& prefix, TuningControl& control)
{
    auto bind = [&](const char* name, float* member) {
        control.AddChangeHandler(prefix + name, [member](float v) { *member = v; });
    };
    auto flag = [&](const char* name, bool* member) {
        // Tuning values are floats, so a flag counts as set above 0.5.
        control.AddChangeHandler(prefix + name, [member](float v) { *member = v > 0.5f; });
    };
    bind("LifeTimeMin", &s.lifeTimeMin);
    bind("LifeTimeMax", &s.lifeTimeMax);
    bind("MoveSpeedMin", &s.moveSpeedMin);
    bind("MoveSpeedMax", &s.moveSpeedMax);
    bind("StartScaleMin", &s.startScaleMin);
    bind("StartScaleMax", &s.startScaleMax);
    bind("ScaleSpeedMin", &s.scaleSpeedMin);
    bind("ScaleSpeedMax", &s.scaleSpeedMax);
    bind("PositionOffsetX", &s.positionOffsetX);
    bind("PositionOffsetYMin", &s.positionOffsetYMin);
    bind("PositionOffsetYMax", &s.positionOffsetYMax);
    bind("NumPerSeconds", &s.numPerSeconds);
    // The default of 1.0 makes y grow at the same rate as x and z, since Update multiplies the
    // scale speed by this value.
    control.GetFloat(prefix + "ScaleSpeedY", 1.0f);
    bind("ScaleSpeedY", &s.scaleSpeedY);
    bind("RotationSpeed", &s.rotationSpeed);
    flag("RotateAtStart", &s.rotateAtStart);
    flag("UseBackCycle", &s.useBackCycle);
}

FoamParticle::FoamParticle(GeomObject* a, GeomObject* b, std::vector<Material*> materials,
                           const FoamParticleSettings* settings)
    : m_pA(a), m_pB(b), m_Materials(std::move(materials)), m_Clock(1.0, 0.0, GetGlobalTimer()),
      m_pSettings(settings)
{
}

// The particle owns its materials but not the two objects, which it leaves alone.
FoamParticle::~FoamParticle()
{
    for (Material* material : m_Materials)
        delete material;
}

void FoamParticle::Start(Object* spawn)
{
    const FoamParticleSettings& s = *m_pSettings;
    // Without a spawn object the offsets count from the origin. Only x and y are taken from it; z
    // starts at 0.
    const float* local = spawn ? spawn->GetLocalPosition() : nullptr;
    m_Start[1] = Random(s.positionOffsetYMin, s.positionOffsetYMax) + (local ? local[1] : 0.0f);
    m_Start[0] = Random(-s.positionOffsetX, s.positionOffsetX) + (local ? local[0] : 0.0f);
    m_Start[2] = 0;
    // The clock is set back because particles are reused: the age from the last run would end this
    // one at once.
    m_Clock.SetTime(0);
    m_MoveSpeed = Random(s.moveSpeedMin, s.moveSpeedMax);
    m_StartScale = Random(s.startScaleMin, s.startScaleMax);
    m_ScaleSpeed = Random(s.scaleSpeedMin, s.scaleSpeedMax);
    m_Lifetime = Random(s.lifeTimeMin, s.lifeTimeMax);
    m_RotationSpeed = Random(-s.rotationSpeed, s.rotationSpeed);
    m_StartAngle = s.rotateAtStart ? Random(0, 2 * kPi) : 0.0f;
    m_FadeTime = 0.8f * m_Lifetime;
    ShowObject(m_pA, true);
    ShowObject(m_pB, true);
}

void FoamParticle::Update()
{
    const double t = m_Clock.GetTime();
    const float travel = CoastWave::FoamTravel(t, m_Lifetime, m_pSettings->useBackCycle);
    const float a = m_StartScale + m_ScaleSpeed * static_cast<float>(t);
    const float c = m_StartScale + m_ScaleSpeed * m_pSettings->scaleSpeedY * static_cast<float>(t);
    D3DXMATRIX scale, rotation, local;
    D3DXMatrixScaling(&scale, a, c, a);
    D3DXMatrixRotationZ(&rotation, static_cast<float>(m_StartAngle + t * m_RotationSpeed));
    // With row vectors the rotation acts first and the scale second. The stretch in y therefore
    // stays along the direction of travel, whatever angle the particle has turned to.
    D3DXMatrixMultiply(&local, &rotation, &scale);
    const float n = PerlinNoise3(static_cast<float>(t * 0.5), 0, 0);
    // Travel goes towards -y. The noise adds a slow sway along the same axis, scaled by 100 units.
    const D3DXVECTOR3 position(m_Start[0], n * 100 - travel * m_MoveSpeed + m_Start[1], m_Start[2]);
    for (GeomObject* object : {m_pA, m_pB})
    {
        if (!object)
            continue;
        // The matrix has no translation, so the position is set after it. Both objects get the
        // same pose, which keeps the two fading images on top of each other.
        object->SetLocalMatrix(&local);
        object->MakeDynamic();
        object->SetPosition(&position);
    }
    if (t > m_Lifetime)
    {
        ShowObject(m_pA, false);
        ShowObject(m_pB, false);
    }
}

void FoamParticle::Render(IDirect3DDevice9* device, const SceneView& view)
{
    const CoastWave::CrossFade fade =
        CoastWave::FoamCrossFade(m_Clock.GetTime(), m_Lifetime, static_cast<int>(m_Materials.size()));
    auto draw = [device, &view](GeomObject* object, Material* material, unsigned char alpha) {
        if (!object || !material || object->GetMeshCount() == 0)
            return;
        object->GetMesh(0)->SetMaterial(material);
        if (auto* map = dynamic_cast<DiffuseMap*>(material->GetMap(MaterialMapDiffuseAlpha)))
            map->SetAlphaValue(alpha);
        object->Render(device, 0, view);
    };
    // An image fades in on m_pB and, one slice later, fades out on m_pA. It reaches alpha 255 at
    // the end of the first slice and starts from 255 in the next, so the change of object does not
    // show.
    if (fade.outgoing >= 0)
        draw(m_pA, m_Materials[static_cast<std::size_t>(fade.outgoing)], fade.outgoingAlpha);
    if (fade.incoming >= 0)
        draw(m_pB, m_Materials[static_cast<std::size_t>(fade.incoming)], fade.incomingAlpha);
}

// A particle without its first object counts as finished, so it does not stay in an active list
// for good.
bool FoamParticle::IsFinished()
{
    return !m_pA || !m_pA->IsVisible();
}
