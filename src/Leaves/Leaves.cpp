// One wind-animated leaves object: its wind factor, its shader constants and its draw.
#include "Engine/Leaves/Leaves.h"

#include <cfloat>
#include <cmath>

#include "Engine/Effects/Effect.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"

namespace
{
// The order value a leaves part would have in a render queue: among the transparent draws.
constexpr int kLeavesRenderOrder = 200000;

// The shaders' fixed constants.
const float kHalves[4] = {0.0f, 0.5f, 1.0f, 2.0f};
// The last three are 1/5!, -1/7! and 1/9!, the factors of x^5, x^7 and x^9 in the sine's power
// series; the first goes with x^3.
const float kSineSeries[4] = {-0.16161616f, 0.0083333f, -0.00019841f, 0.0000027557f};
// Stretches the wave phase a little past one period so the sine's ends overlap.
const float kPhaseStretch[4] = {1.07f, 0.0f, 0.0f, 0.0f};
// The last three are a quarter, a half and a full turn in radians.
const float kAngles[4] = {4.0f, D3DX_PI / 2.0f, D3DX_PI, 2.0f * D3DX_PI};

// Fills four registers, reg to reg + 3. D3DX matrices are laid out for row vectors, so the
// transpose puts one column in each register and a shader gets each output component from a single
// dot product.
void SetTransposed(IDirect3DDevice9* device, UINT reg, const D3DXMATRIX& m)
{
    D3DXMATRIX t;
    D3DXMatrixTranspose(&t, &m);
    device->SetVertexShaderConstantF(reg, static_cast<const float*>(t), 4);
}
} // namespace

float LeavesWindScale(float noise, float minScale, float maxScale)
{
    return noise * (maxScale - minScale) + minScale;
}

Leaves::Leaves(LeavesManager* manager) : m_pManager(manager), m_Clock(1.0f, 0.0, GetGlobalTimer())
{
    priority = kLeavesRenderOrder;
    // Distances are stored negated, so until one is set this key sorts behind all of them.
    sortKey = FLT_MAX;
    m_pDevice = CResourceManager::Instance()->GetDevice();
    D3DXMatrixIdentity(&m_ProjectionMatrix);
}

// Refuses an object without meshes before any member is written, so AddLeaves can simply delete
// the failed leaves. A null scene is accepted here; the overloads that take no view check for it.
bool Leaves::Init(GeomObject* object, Scene* scene)
{
    if (!object || object->GetMeshCount() == 0)
    {
        LogPrint(&g_Log, "Error while initializing leaves. Leaves object contain 0 meshes. \n");
        return false;
    }
    m_pScene = scene;
    m_pObject = object;
    m_Name = object->GetName();
    m_bEnabled = true;
    m_bReady = true;
    return true;
}

void Leaves::UpdateDistance()
{
    if (m_pScene)
        UpdateDistance(m_pScene->GetFrameView());
}

// Without a camera or an object the previous key stays as it was.
void Leaves::UpdateDistance(const SceneView& view)
{
    // The eye is the camera's world translation (its own GetPosition swaps y and z).
    if (view.camera && m_pObject)
        SetDistanceFrom(view.eye);
}

// The distance is negated so that an ascending sort puts the farthest leaves first, as alpha
// blending needs. Seen from the origin, an object at (3, 4, 0) gets -5 and one 10 units away gets
// -10, so the latter is drawn first. m_pObject must be set.
void Leaves::SetDistanceFrom(const D3DXVECTOR3& eye)
{
    const float* p = m_pObject->GetPosition();
    const float dx = eye.x - p[0], dy = eye.y - p[1], dz = eye.z - p[2];
    sortKey = -std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Each component is repeated over a whole vector, so one shader register can scale four waves at
// once. The new values reach the shaders only after UpdateWind has scaled them into
// m_ScaledDistort.
void Leaves::SetWaveDistort(const D3DXVECTOR3& distort)
{
    m_Distort[0] = D3DXVECTOR4(distort.x, distort.x, distort.x, distort.x);
    m_Distort[1] = D3DXVECTOR4(distort.y, distort.y, distort.y, distort.y);
    m_Distort[2] = D3DXVECTOR4(distort.z, distort.z, distort.z, distort.z);
}

// Walks along one axis of the noise as the clock runs, so the wind strength drifts smoothly
// instead of jumping; a higher change frequency walks faster. The result is always computed from
// m_Distort, so the factor never builds up from frame to frame.
void Leaves::UpdateWind()
{
    const float t = static_cast<float>(m_Clock.GetTime());
    const float w =
        LeavesWindScale(PerlinNoise3(t * m_WindChangeFrequency, 0.0f, 0.0f), m_WindMin, m_WindMax);
    for (int axis = 0; axis < 3; ++axis)
        m_ScaledDistort[axis] = m_Distort[axis] * w;
}

// Fills registers 0, 1, 4 to 8, 10 to 17 and 20 to 25, which both shader kinds share. Registers
// 18, 19 and those from 26 on are left to the two callers. The numbers are a contract with the
// assembly files, so a change here needs the same change there.
void Leaves::SetCommonConstants(IDirect3DDevice9* device, const DrawContext& context)
{
    // Row vectors are multiplied from the left, so the world comes first and the projection last.
    const D3DXMATRIX worldView = context.world * context.view;
    const D3DXMATRIX worldViewProjection = worldView * context.projection;
    const float time[4] = {static_cast<float>(m_Clock.GetTime()), 0.0f, 0.0f, 0.0f};
    device->SetVertexShaderConstantF(0, kHalves, 1);
    device->SetVertexShaderConstantF(1, time, 1);
    SetTransposed(device, 4, worldViewProjection);
    device->SetVertexShaderConstantF(8, kSineSeries, 1);
    device->SetVertexShaderConstantF(10, kPhaseStretch, 1);
    device->SetVertexShaderConstantF(11, static_cast<const float*>(m_ScaledDistort[0]), 1);
    device->SetVertexShaderConstantF(12, static_cast<const float*>(m_ScaledDistort[1]), 1);
    device->SetVertexShaderConstantF(13, static_cast<const float*>(m_ScaledDistort[2]), 1);
    device->SetVertexShaderConstantF(14, static_cast<const float*>(m_WaveDirX), 1);
    device->SetVertexShaderConstantF(15, static_cast<const float*>(m_WaveDirY), 1);
    device->SetVertexShaderConstantF(16, static_cast<const float*>(m_WaveSpeed), 1);
    device->SetVertexShaderConstantF(17, kAngles, 1);
    const FogParams& fog = m_pManager->GetFog();
    // A zero fog range gives 0, not an infinite slope.
    const float range = fog.end - fog.start;
    // With start 100 and end 500 the third value is 1 / 400 = 0.0025, so a linear fog factor takes
    // a multiplication and no division.
    const float fogConstants[4] = {fog.start, fog.end, range != 0.0f ? 1.0f / range : 0.0f, fog.density};
    device->SetVertexShaderConstantF(20, fogConstants, 1);
    SetTransposed(device, 21, worldView);
    const float frequency[4] = {m_WaveFrequency, 0.01f, 0.001f, 0.0001f};
    device->SetVertexShaderConstantF(25, frequency, 1);
}

// Render calls this only when the plain pair is built. UpdateWind has to run first, since the
// common constants include the scaled distortion.
void Leaves::SetShaderConstants(const DrawContext& context)
{
    IDirect3DDevice9* device = m_pDevice;
    SetCommonConstants(device, context);
    if (m_bLighting)
    {
        device->SetVertexShaderConstantF(18, static_cast<const float*>(m_LightingWaveScale), 1);
        device->SetVertexShaderConstantF(19, static_cast<const float*>(m_LightingScaleBias), 1);
    }
    // Register 26 holds the ambient colour here but the start of the projection matrix in
    // SetProjShadowConstants, so each path must write it anew before drawing.
    device->SetVertexShaderConstantF(26, static_cast<const float*>(m_Ambient), 1);
    device->SetVertexDeclaration(m_Plain.declaration);
    device->SetVertexShader(m_Plain.shader);
    device->SetPixelShader(nullptr);
    CResourceManager* rm = CResourceManager::Instance();
    // Direct3D 9 expects each stage's coordinate index at its default, the stage's own number,
    // while a vertex shader is bound.
    for (DWORD stage = 0; stage < 8; ++stage)
        rm->SetTextureStageState(stage, D3DTSS_TEXCOORDINDEX, stage);
    // Ordinary blending over what is already drawn: a source alpha of 0.25 gives a quarter leaf
    // and three quarters background. This is why RenderAll draws from far to near.
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
}

void Leaves::SetProjShadowConstants(const DrawContext& context)
{
    if (!m_ProjShadow.IsBuilt())
        return;
    IDirect3DDevice9* device = m_pDevice;
    SetCommonConstants(device, context);
    // Written whether or not m_bLighting is set, unlike in SetShaderConstants.
    device->SetVertexShaderConstantF(18, static_cast<const float*>(m_LightingWaveScale), 1);
    device->SetVertexShaderConstantF(19, static_cast<const float*>(m_LightingScaleBias), 1);
    SetTransposed(device, 26, m_ProjectionMatrix);
    device->SetVertexDeclaration(m_ProjShadow.declaration);
    device->SetVertexShader(m_ProjShadow.shader);
    device->SetPixelShader(nullptr);
}

// The effect path's counterpart to the register constants. The test for waveDistortx stands for
// the whole group: a technique that does not use it gets none of the six values.
void Leaves::SetEffectVariables()
{
    for (int i = 0; i < m_pObject->GetMeshCount(); ++i)
    {
        Material* material = m_pObject->GetMesh(i)->GetMaterial();
        if (!material)
            continue;
        if (material->IsDirty())
            material->Update();
        Technique* technique = material->GetTechnique();
        if (!technique || !technique->IsVariableUsed("waveDistortx"))
            continue;
        technique->SetVector("waveDistortx", m_ScaledDistort[0]);
        technique->SetVector("waveDistorty", m_ScaledDistort[1]);
        technique->SetVector("waveDistortz", m_ScaledDistort[2]);
        // The frequency is multiplied into the directions here, while the assembly shaders get it
        // separately in register 25. A direction of 0.005 at frequency 0.02 becomes 0.0001.
        technique->SetVector("waveDirx", m_WaveDirX * m_WaveFrequency);
        technique->SetVector("waveDiry", m_WaveDirY * m_WaveFrequency);
        technique->SetVector("waveSpeed", m_WaveSpeed);
    }
}

bool Leaves::Render()
{
    return m_pScene ? Render(m_pScene->GetFrameView()) : Render(SceneView{});
}

bool Leaves::IsSeenFrom(const SceneView& view)
{
    if (!view.hasFrustum)
        return true;
    const D3DXMATRIX& world = m_pObject->GetWorldMatrix();
    // Every mesh is tested: the test keeps each mesh's answer.
    bool any = false;
    // The call stands left of the ||, so it runs even when an earlier mesh was visible; swapping
    // the operands would skip the remaining tests.
    for (int i = 0; i < m_pObject->GetMeshCount(); ++i)
        any = m_pObject->GetMesh(i)->IsVisible(view.frustum, world) || any;
    return any;
}

// Returns true only when the meshes were submitted. Visibility is tested before m_bEnabled, so the
// meshes' answers are refreshed even for disabled leaves.
bool Leaves::Render(const SceneView& view)
{
    if (!m_pObject || !IsSeenFrom(view))
        return false;
    if (!m_bEnabled)
        return false;
    if (m_bNeedsReset)
    {
        m_bReady = true;
        m_bNeedsReset = false;
    }
    if (!m_bReady)
        return false;
    const std::optional<DrawContext> viewContext = DrawContext::ForView(view);
    if (!viewContext)
        return false;
    // Must come before the constants are set, as all three paths read m_ScaledDistort.
    UpdateWind();
    const D3DXMATRIX& world = m_pObject->GetWorldMatrix();
    const DrawContext context = viewContext->ForItem(world, 0);
    // The effect wins over projection shadows, and those over the plain shader. If none applies,
    // the meshes are drawn with no shader set here.
    const bool projected = !m_bUseEffect && m_bProjectionShadows && m_ProjShadow.IsBuilt();
    if (m_bUseEffect)
        SetEffectVariables();
    else if (projected)
        SetProjShadowConstants(context);
    else if (m_Plain.IsBuilt())
        SetShaderConstants(context);
    // With a shader of its own the mesh keeps it: the mesh sets no format and the
    // material's fixed-function pass sets textures and states only.
    const bool ownShader = !m_bUseEffect && (projected || m_Plain.IsBuilt());
    // The fixed-function pass reads the world from the device.
    CResourceManager::Instance()->SetTransform(D3DTS_WORLD, &world);
    for (int i = 0; i < m_pObject->GetMeshCount(); ++i)
    {
        Mesh* mesh = m_pObject->GetMesh(i);
        // Set just for this draw and cleared right after it, so a later draw of the same mesh
        // elsewhere does not inherit the flag.
        mesh->SetUseOwnFormat(ownShader);
        mesh->Render(m_pDevice, mesh->GetMaterial(), context);
        mesh->SetUseOwnFormat(false);
    }
    // The device keeps a vertex shader until it is replaced, so it is unbound here to let later
    // fixed-function draws work.
    if (ownShader)
    {
        m_pDevice->SetVertexShader(nullptr);
        m_pDevice->SetVertexDeclaration(nullptr);
    }
    return true;
}
