// The images of a frame: the scene above the water mirrored in it, the scene below it
// seen through it, and the surface drawn with them.
#include "Engine/Water/ShallowWater.h"

#include "Engine/Graphics/ManagedTexture.h"
#include "Engine/Graphics/RandomBlur.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"

namespace
{
DWORD ToColor(const D3DXCOLOR& c)
{
    auto channel = [](float v) -> DWORD {
        if (v >= 1.0f)
            return 255;
        if (v <= 0.0f)
            return 0;
        return static_cast<DWORD>(v * 255.0f + 0.5f);
    };
    return (channel(c.a) << 24) | (channel(c.r) << 16) | (channel(c.g) << 8) | channel(c.b);
}

struct PixEvent
{
    explicit PixEvent(const wchar_t* name) { D3DPERF_BeginEvent(0xFFFFFFFF, name); }
    ~PixEvent() { D3DPERF_EndEvent(); }
};
} // namespace

void ShallowWater::SetClipPlane(const D3DXPLANE& plane)
{
    CResourceManager* rm = CResourceManager::Instance();
    rm->SetRenderState(D3DRS_CLIPPLANEENABLE, 1);
    rm->SetClipPlane(0, plane);
}

void ShallowWater::ClipPlaneOff()
{
    CResourceManager::Instance()->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

void ShallowWater::HideWater()
{
    if (!m_pWater)
        return;
    // A surface the pond cannot draw (its effect failed) stays the scene's to draw.
    if (m_Pond.HasFailedEffect())
    {
        m_pWater->SetVisible(true, true);
        return;
    }
    m_pWater->SetVisible(false, true);
}

int ShallowWater::RenderTextures(Camera* camera)
{
    if (m_Quality != 0 && camera)
    {
        m_Pond.SetCamera(camera);
        D3DVIEWPORT9 viewport;
        m_pDevice->GetViewport(&viewport);
        if (m_bTextureSpaceOptimization && m_pWater && viewport.Width > 0 && viewport.Height > 0)
        {
            float minX, minY, maxX, maxY;
            m_pWater->GetProjectedBounds(camera, viewport, &minX, &minY, &maxX, &maxY);
            if (minX < maxX && minY < maxY)
            {
                const float left = minX / viewport.Width - 0.04f, right = maxX / viewport.Width + 0.04f;
                const float top = minY / viewport.Height - 0.04f, bottom = maxY / viewport.Height + 0.04f;
                m_Pond.SetProjectionScale(1.0f / (right - left), 1.0f / (bottom - top), 1, 1);
                m_Pond.SetProjectionShift(1.0f - left - right, 1.0f - top - bottom);
            }
        }
        CResourceManager* rm = CResourceManager::Instance();
        rm->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
        rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
        rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
        rm->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
        if (m_ReflectionTarget.IsValid())
        {
            PixEvent event(L"Render_water_reflection_texture");
            RenderReflection(camera);
        }
        if (m_RefractionTarget.IsValid())
        {
            PixEvent event(L"Render_water_refraction_texture");
            RenderRefraction(camera);
        }
    }
    if (m_pTextureMixer && m_pMixedTexture)
    {
        m_pTextureMixer->Update(m_pDevice);
        // After a device reset the mixed texture is a new one: point the map at it.
        IDirect3DTexture9* mixed = m_pMixedTexture->GetTexture();
        if (mixed && m_pMixerTarget != mixed && m_pMixerMap)
        {
            m_pMixerTarget = mixed;
            m_pTextureMixer->SetTarget(mixed);
            m_pMixerMap->ClearTextures();
            m_pMixerMap->AddTexture(mixed);
        }
    }
    if (m_Quality != 0)
        HideWater();
    return 0;
}

void ShallowWater::RenderReflection(Camera* camera)
{
    if (FAILED(m_ReflectionTarget.Begin(true)))
        return;
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    camera->SetReflectionPlane(m_WaterPlane);
    camera->SetReflected(true);
    camera->UpdateViewMatrix();
    camera->Apply(m_pDevice);
    SetClipPlane(m_ReflectionClipPlane);
    if (m_bReflectionFog)
    {
        rm->SetRenderState(D3DRS_FOGENABLE, 1);
        rm->SetRenderState(D3DRS_FOGCOLOR, ToColor(m_ReflectionFogColor));
        rm->SetRenderStateFloat(D3DRS_FOGDENSITY, m_ReflectionFogDensity);
    }
    for (const auto& callback : m_PreReflection)
        callback();
    // The meshes' materials as they are now are the ones put back afterwards.
    for (ObjectMaterialOverride& record : m_ReflectionOverrides)
        for (std::size_t i = 0; i < record.clones.size(); ++i)
            if (record.clones[i] && record.object->GetMesh(static_cast<int>(i)))
                record.own[i] = record.object->GetMesh(static_cast<int>(i))->GetMaterial();
    for (const ObjectMaterialOverride& record : m_ReflectionOverrides)
        record.Swap(true);
    m_ReflectionQueue.Render(m_pDevice, SceneView::FromCamera(camera, nullptr));
    for (const ObjectMaterialOverride& record : m_ReflectionOverrides)
        record.Swap(false);
    for (const auto& callback : m_PostReflection)
        callback();
    m_ReflectionTarget.End();
    ClipPlaneOff();
    camera->SetReflected(false);
    camera->UpdateViewMatrix();
    camera->Apply(m_pDevice);
    rm->PopStates();
}

void ShallowWater::RenderRefraction(Camera* camera)
{
    if (FAILED(m_RefractionTarget.Begin(true)))
        return;
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    camera->Apply(m_pDevice);
    SetClipPlane(m_RefractionClipPlane);
    for (const ObjectMaterialOverride& record : m_UnderwaterOverrides)
        record.Swap(true);
    m_UnderwaterQueue.Render(m_pDevice, SceneView::FromCamera(camera, nullptr));
    for (const ObjectMaterialOverride& record : m_UnderwaterOverrides)
        record.Swap(false);
    m_RefractionTarget.End();
    ClipPlaneOff();
    camera->Apply(m_pDevice);
    rm->PopStates();
}

int ShallowWater::Render()
{
    if (m_Quality == 0)
        return 0;
    IDirect3DTexture9* reflection = m_ReflectionTarget.IsValid() ? m_ReflectionTarget.GetTexture() : nullptr;
    m_pCurrentReflection = reflection;
    if (m_pReflectionBlur && reflection)
    {
        PixEvent event(L"Blur_water_reflection");
        m_pReflectionBlur->SetSourceTexture(reflection);
        if (IDirect3DTexture9* blurred = m_pReflectionBlur->Render())
            m_pCurrentReflection = blurred;
    }
    m_Pond.SetReflectionTexture(m_pCurrentReflection);
    if (m_bRefraction && m_RefractionTarget.IsValid())
        m_Pond.SetRefractionTexture(m_RefractionTarget.GetTexture());
    PixEvent event(L"Render_water");
    m_Pond.Render();
    return 0;
}
