// The one place that reads and restores the published "current" values; the draw
// path takes a DrawContext instead.
#include "Engine/Scene/PublishedView.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/TexMap.h"

#include <cstring>

// The mesh's test against the published frustum is kept here with the other readers
// of the published state: the draw path culls with its view's planes.
bool Mesh::IsVisible(bool update)
{
    if (!update)
        return m_bVisible;
    D3DXMATRIX world;
    if (m_pOwner)
        world = m_pOwner->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&world);
    return IsVisible(GetCurrentFrustumPlanes(), world);
}

// The object's steps that the draw does from its view instead, for their callers that
// ask: the meshes' test against the published frustum and the applied list's lights.
bool GeomObject::DrawGeometry(int /*unused*/)
{
    CResourceManager::Instance()->SetTransform(D3DTS_WORLD, &m_World);
    bool any = false;
    for (CountedPtr<Mesh>& mesh : m_Meshes)
        any = mesh->IsVisible(GetCurrentFrustumPlanes(), m_World) || any;
    return any;
}

void GeomObject::ApplyLights(std::set<Light*>& switchedOff)
{
    CResourceManager* rm = CResourceManager::Instance();
    LightList* applied = GetAppliedLightList();
    const std::uint8_t mask = GetLightsOffMask(applied);
    for (DWORD slot = 0; slot < static_cast<DWORD>(LightList::kDeviceSlots); ++slot)
        if (mask & (1u << slot))
            rm->LightEnable(slot, FALSE);
    if (m_bHasExcludedLights)
        for (Light* light : m_ExcludedLights)
            if (light && light->IsEnabled())
                switchedOff.insert(light);
    if (applied)
        for (Light* light : applied->GetLights())
            if (light && light->IsEnabled() && light->GetIndex() >= 0 &&
                light->GetIndex() < LightList::kDeviceSlots && (mask & (1u << light->GetIndex())))
                switchedOff.insert(light);
}

// The tree culled against the published frustum, for the scene's callers that ask.
void COctreeManager::Cull()
{
    const D3DXPLANE* planes = GetCurrentFrustumPlanes();
    if (planes)
        Cull(planes);
}

void ApplySceneView(const SceneView& view)
{
    if (!view.camera)
        return;
    ApplyViewTransforms(view);
    PublishCurrentCamera(view.camera, view.frustum);
}

void Scene::PublishView(const SceneView& view)
{
    ApplySceneView(view);
    // Environment and projected maps follow the camera of the view.
    if (view.camera)
    {
        EnvironmentMap::SetCamera(view.camera);
        ProjectionMap::SetCamera(view.camera);
    }
    if (view.lights)
        view.lights->Apply();
}

SceneView PublishedSceneView()
{
    SceneView view;
    view.lights = GetAppliedLightList();
    if (Camera* camera = GetCurrentCamera())
    {
        // The view and projection the camera's Apply left in the state cache.
        CResourceManager* manager = CResourceManager::Instance();
        view.view = *manager->GetTransform(D3DTS_VIEW);
        view.projection = *manager->GetTransform(D3DTS_PROJECTION);
        view.camera = camera;
        view.hasFrustum = true;
        const D3DXPLANE* planes = GetCurrentFrustumPlanes();
        for (int i = 0; i < 6; ++i)
            view.frustum[i] = planes[i];
        const float* world = camera->Object::GetPosition();
        view.eye = D3DXVECTOR3(world[0], world[1], world[2]);
        const float* reported = camera->GetPosition();
        view.sortOrigin = D3DXVECTOR3(reported[0], reported[1], reported[2]);
    }
    return view;
}

namespace
{

// Sets a cached transform only when it differs: a change marks the clip plane stale.
void RestoreTransform(CResourceManager* manager, D3DTRANSFORMSTATETYPE type, const D3DXMATRIX& matrix)
{
    if (std::memcmp(manager->GetTransform(type), &matrix, sizeof matrix) != 0)
        manager->SetTransform(type, &matrix);
}

} // namespace

PublishedView::PublishedView(const SceneView& view)
{
    if (view.camera)
    {
        m_bCamera = true;
        m_pCamera = GetCurrentCamera();
        const D3DXPLANE* planes = GetCurrentFrustumPlanes();
        for (int i = 0; i < 6; ++i)
            m_Frustum[i] = planes[i];
    }
    m_Applied.emplace(view);
    if (view.camera)
        PublishCurrentCamera(view.camera, view.frustum);
}

PublishedView::~PublishedView()
{
    m_Applied.reset();
    if (m_bCamera)
        PublishCurrentCamera(m_pCamera, m_Frustum);
}

AppliedView::AppliedView(const SceneView& view)
{
    CResourceManager* manager = CResourceManager::Instance();
    if (view.camera)
    {
        m_bCamera = true;
        m_View = *manager->GetTransform(D3DTS_VIEW);
        m_Projection = *manager->GetTransform(D3DTS_PROJECTION);
        m_pEnvironmentCamera = EnvironmentMap::GetCamera();
        m_pProjectionCamera = ProjectionMap::GetCamera();
        ApplyViewTransforms(view);
        EnvironmentMap::SetCamera(view.camera);
        ProjectionMap::SetCamera(view.camera);
    }
    // A list that is the applied one already is on the device: applying it again would
    // undo the slots switched off since.
    if (view.lights && view.lights != GetAppliedLightList())
    {
        m_bLights = true;
        m_pLights = GetAppliedLightList();
        view.lights->Apply();
    }
}

AppliedView::~AppliedView()
{
    CResourceManager* manager = CResourceManager::Instance();
    if (m_bCamera)
    {
        RestoreTransform(manager, D3DTS_VIEW, m_View);
        RestoreTransform(manager, D3DTS_PROJECTION, m_Projection);
        EnvironmentMap::SetCamera(m_pEnvironmentCamera);
        ProjectionMap::SetCamera(m_pProjectionCamera);
    }
    // Re-applied, so that the device's light slots agree with the list again.
    if (m_bLights && m_pLights && m_pLights != GetAppliedLightList())
        m_pLights->Apply();
}
