// Cached transforms, the user clip plane in world and clip space, and the lights.
#include "Transforms.h"

#include "Engine/Utils/Log.h"
#include "StateCache.h"

#include <cmath>
#include <cstring>

namespace
{

// 2^-23, the gap between 1 and the next float. Near scales that differ by no more than this count
// as equal.
constexpr float kEpsilon = 1.1920929e-7f;

} // namespace

// Starts the caches at the identity transforms of a new device and with all lights off. `states`
// is kept by reference and must outlive this object. There is no device until Bind.
CTransformsAndLights::CTransformsAndLights(const CStateCache& states) : m_States(states)
{
    for (D3DXMATRIX& matrix : m_Transforms)
        D3DXMatrixIdentity(&matrix);
    for (LightEntry& entry : m_Lights)
    {
        std::memset(&entry, 0, sizeof(entry));
        // Zero is not a valid D3DLIGHTTYPE, so the cleared entry needs a real type.
        entry.light.Type = D3DLIGHT_POINT;
    }
    m_ClipSpaceClipPlane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
    m_WorldClipPlane = D3DXPLANE(0.0f, 0.0f, 0.0f, 0.0f);
}

// Maps a transform type to its cache index: 1 to 6 for the named ones, 7 to 14 for the texture
// stages, so D3DTS_TEXTURE3 gives 10. Other types share slot 0 and overwrite one another there.
// kTransforms must be at least 15.
unsigned CTransformsAndLights::TransformSlot(D3DTRANSFORMSTATETYPE type)
{
    // D3DTS_WORLD and its siblings are macros outside the enumeration: switch on the number.
    switch (static_cast<DWORD>(type))
    {
    case D3DTS_VIEW:
        return 1;
    case D3DTS_WORLD:
        return 2;
    case D3DTS_PROJECTION:
        return 3;
    case D3DTS_WORLD1:
        return 4;
    case D3DTS_WORLD2:
        return 5;
    case D3DTS_WORLD3:
        return 6;
    default:
        if (type >= D3DTS_TEXTURE0 && type <= D3DTS_TEXTURE7)
            return 7 + static_cast<unsigned>(type - D3DTS_TEXTURE0);
        return 0;
    }
}

// Points into the cache, so the contents change with the next SetTransform of that type. For the
// projection this is the caller's matrix, without the near scale.
const D3DXMATRIX* CTransformsAndLights::GetTransform(D3DTRANSFORMSTATETYPE type) const
{
    return &m_Transforms[TransformSlot(type)];
}

HRESULT CTransformsAndLights::SetTransform(D3DTRANSFORMSTATETYPE type, const D3DXMATRIX* matrix)
{
    if (!matrix)
        return D3DERR_INVALIDCALL;
    D3DXMATRIX& cached = m_Transforms[TransformSlot(type)];
    // SetProjectionNearScale and Resend pass the cached matrix itself; there is nothing to copy
    // then.
    if (&cached != matrix)
        cached = *matrix;
    // The cache has already taken the matrix, so a later Resend delivers it although this call
    // reports an error.
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;

    if (type == D3DTS_PROJECTION && m_NearScale > kEpsilon && std::fabs(cached._33) > kEpsilon)
    {
        // Push the near plane out by the scale, keeping the far plane, field of view and
        // aspect ratio of the caller's projection.
        const float farPlane = cached._43 / (1.0f - cached._33);
        // Inverts the left-handed perspective formulas. For near 1 and far 101, _33 is 1.01 and
        // _43 is -1.01: far = -1.01 / -0.01 = 101 and near = (1 - 1/1.01) * 101 = 1. A scale of
        // 0.5 then sends a near plane of 1.5.
        const float nearPlane = (1.0f - 1.0f / cached._33) * farPlane;
        const float fieldOfView = 2.0f * std::atan(1.0f / cached._22);
        const float aspect = cached._22 / cached._11;
        D3DXMATRIX adjusted;
        D3DXMatrixPerspectiveFovLH(&adjusted, fieldOfView, aspect, nearPlane * (1.0f + m_NearScale),
                                   farPlane);
        // Only the device gets the adjusted matrix. Were it cached, scales would pile up: 0.5
        // followed by 1.0 would give near 3 instead of 2.
        const HRESULT hr = m_pDevice->SetTransform(D3DTS_PROJECTION, &adjusted);
        m_bClipPlaneStale = true;
        return hr;
    }

    const HRESULT hr = m_pDevice->SetTransform(type, &cached);
    // The clip-space plane depends on view and projection only; the user plane is given in world
    // space, so a world matrix does not affect it.
    if (type == D3DTS_VIEW || type == D3DTS_PROJECTION)
        m_bClipPlaneStale = true;
    return hr;
}

// Stores the scale first, because SetTransform reads it while resending the cached projection.
// Going back to 0 sends the caller's matrix unchanged.
void CTransformsAndLights::SetProjectionNearScale(float scale)
{
    if (std::fabs(scale - m_NearScale) <= kEpsilon)
        return;
    m_NearScale = scale;
    SetTransform(D3DTS_PROJECTION, &m_Transforms[TransformSlot(D3DTS_PROJECTION)]);
}

// Takes four floats a, b, c, d in world space. They are remembered even without a device, where
// the result is D3DERR_INVALIDCALL.
HRESULT CTransformsAndLights::SetClipPlane(const float* plane)
{
    if (!plane)
        return D3DERR_INVALIDCALL;
    m_WorldClipPlane = D3DXPLANE(plane[0], plane[1], plane[2], plane[3]);
    m_bClipPlaneStale = true;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    return m_pDevice->SetClipPlane(0, m_WorldClipPlane);
}

bool CTransformsAndLights::IsClipPlaneEnabled() const
{
    // Bit n of this state enables plane n, and only plane 0 is used here: a value of 2 counts as
    // disabled.
    return (m_States.GetRenderState(D3DRS_CLIPPLANEENABLE) & 1) != 0;
}

// Recomputes the clip-space plane if the plane, view or projection changed; true means it did so.
// The device is not touched.
bool CTransformsAndLights::UpdateClipPlane()
{
    if (!m_bClipPlaneStale)
        return false;
    m_ClipSpaceClipPlane = m_WorldClipPlane;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, GetTransform(D3DTS_VIEW), GetTransform(D3DTS_PROJECTION));
    D3DXMATRIX inverse;
    if (D3DXMatrixInverse(&inverse, nullptr, &viewProjection))
    {
        D3DXMATRIX inverseTranspose;
        D3DXMatrixTranspose(&inverseTranspose, &inverse);
        // Planes transform by the inverse transpose of the matrix that moves points. If that
        // matrix shifts z by 5, the plane z = 2, stored as (0, 0, 1, -2), becomes (0, 0, 1, -7).
        D3DXPlaneTransform(&m_ClipSpaceClipPlane, &m_ClipSpaceClipPlane, &inverseTranspose);
    }
    // A singular view-projection keeps the world plane: nothing sensible can be derived.
    m_bClipPlaneStale = false;
    return true;
}

// Direct3D 9 reads user clip planes in clip space while a vertex shader is bound and in world
// space otherwise, so the bound shader picks the version to send. True means that a plane marked
// as world space was just replaced by the clip-space one.
bool CTransformsAndLights::ApplyClipPlane()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return false;
    IDirect3DVertexShader9* shader = nullptr;
    m_pDevice->GetVertexShader(&shader);
    if (shader)
    {
        // GetVertexShader added a reference; the pointer served only as a yes or no.
        shader->Release();
        // Must be read before the flag is cleared below, as it is the return value.
        const bool worldWasOnDevice = m_bWorldPlaneOnDevice;
        UpdateClipPlane();
        m_pDevice->SetClipPlane(0, m_ClipSpaceClipPlane);
        m_bWorldPlaneOnDevice = false;
        return worldWasOnDevice;
    }
    m_pDevice->SetClipPlane(0, m_WorldClipPlane);
    m_bWorldPlaneOnDevice = true;
    return false;
}

// Sends the clip-space plane whether or not a vertex shader is bound; choosing the right moment is
// up to the caller.
void CTransformsAndLights::SetClipPlaneInClipSpace()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return;
    UpdateClipPlane();
    m_pDevice->SetClipPlane(0, m_ClipSpaceClipPlane);
    m_bWorldPlaneOnDevice = false;
}

void CTransformsAndLights::SetClipPlaneInWorldSpace()
{
    if (!IsClipPlaneEnabled() || !m_pDevice)
        return;
    m_pDevice->SetClipPlane(0, m_WorldClipPlane);
    m_bWorldPlaneOnDevice = true;
}

HRESULT CTransformsAndLights::LightEnable(DWORD index, BOOL enable)
{
    if (index >= kLights)
    {
        LogPrint(&g_Log, "CResourceManager: light %lu does not exist (0 to %u)\n", index, kLights - 1);
        return D3DERR_INVALIDCALL;
    }
    // BOOL may hold any non-zero value; without this, enabling with 1 and then 2 would look like a
    // change and count the light twice.
    const BOOL normalized = enable ? TRUE : FALSE;
    LightEntry& entry = m_Lights[index];
    if (entry.enabled == normalized)
        return S_OK;
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->LightEnable(index, normalized);
    if (FAILED(hr))
        return hr;
    // Entry and count change only after the device agreed, so the count stays equal to the number
    // of enabled entries.
    entry.enabled = normalized;
    m_EnabledLightCount += normalized ? 1 : -1;
    return hr;
}

HRESULT CTransformsAndLights::SetLight(DWORD index, const D3DLIGHT9* light)
{
    if (index >= kLights || !light)
    {
        LogPrint(&g_Log, "CResourceManager: light %lu does not exist (0 to %u)\n", index, kLights - 1);
        return D3DERR_INVALIDCALL;
    }
    if (!m_pDevice)
        return D3DERR_INVALIDCALL;
    const HRESULT hr = m_pDevice->SetLight(index, light);
    if (SUCCEEDED(hr))
    {
        // Cached only on success, so Resend repeats nothing the device had refused.
        m_Lights[index].light = *light;
        m_Lights[index].sent = true;
    }
    return hr;
}

// The result doubles as the on/off state: for a valid index a light that is off is still copied
// out, with E_FAIL.
HRESULT CTransformsAndLights::GetLight(DWORD index, D3DLIGHT9* light) const
{
    if (index >= kLights || !light)
        return D3DERR_INVALIDCALL;
    *light = m_Lights[index].light;
    return m_Lights[index].enabled ? S_OK : E_FAIL;
}

bool CTransformsAndLights::IsLightEnabled(DWORD index) const
{
    return index < kLights && m_Lights[index].enabled != 0;
}

void CTransformsAndLights::Resend()
{
    // A reset returns the device's transforms to identity and its lights to off while
    // the caches keep their values: a later LightEnable of a cached enable would be
    // skipped and the light would stay dark. The device gets the cached values back.
    static const D3DTRANSFORMSTATETYPE kCachedTypes[] = {
        D3DTS_VIEW,     D3DTS_WORLD,    D3DTS_PROJECTION, D3DTS_WORLD1,   D3DTS_WORLD2,
        D3DTS_WORLD3,   D3DTS_TEXTURE0, D3DTS_TEXTURE1,   D3DTS_TEXTURE2, D3DTS_TEXTURE3,
        D3DTS_TEXTURE4, D3DTS_TEXTURE5, D3DTS_TEXTURE6,   D3DTS_TEXTURE7,
    };
    // Going through SetTransform applies the near scale again and marks the clip-space plane
    // stale. Slot 0 is left out because it does not record which type it holds.
    for (D3DTRANSFORMSTATETYPE type : kCachedTypes)
        SetTransform(type, &m_Transforms[TransformSlot(type)]);
    for (DWORD index = 0; index < kLights; ++index)
    {
        const LightEntry& entry = m_Lights[index];
        // Needs a bound device. Properties go before the enable, so a light has its values when it
        // comes on; entries never sent are skipped, as they hold only the constructor's filler.
        if (entry.sent)
            m_pDevice->SetLight(index, &entry.light);
        // Calls the device directly: the class's own LightEnable would see the cached TRUE and
        // return early. The enabled count is already right.
        if (entry.enabled)
            m_pDevice->LightEnable(index, TRUE);
    }
}
