/*
 * Gathers what drawing needs from a camera into a SceneView value: matrices, frustum planes, eye
 * and sort positions. FromCamera fills it, SetProjection may then replace the projection, and
 * ApplyViewTransforms passes the matrices to the resource manager.
 */
#include "Engine/Scene/SceneView.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeometryUtils.h"

SceneView SceneView::FromCamera(Camera* camera, LightList* lights)
{
    SceneView view;
    view.lights = lights;
    D3DXMatrixIdentity(&view.view);
    D3DXMatrixIdentity(&view.projection);
    // Without a camera the view keeps identity matrices and the given lights.
    if (!camera)
        return view;
    view.camera = camera;
    // The billboard view brings the camera's view matrix up to date itself.
    view.billboard = camera->GetBillboardView();
    view.hasBillboard = true;
    view.view = camera->GetViewMatrix();
    view.projection = camera->GetProjectionMatrix();
    const D3DXPLANE* planes = camera->UpdateFrustumPlanes();
    for (int i = 0; i < 6; ++i)
        view.frustum[i] = planes[i];
    view.hasFrustum = true;
    // The qualified call bypasses any Camera override, so eye and sortOrigin may differ.
    const float* world = camera->Object::GetPosition();
    view.eye = D3DXVECTOR3(world[0], world[1], world[2]);
    const float* reported = camera->GetPosition();
    view.sortOrigin = D3DXVECTOR3(reported[0], reported[1], reported[2]);
    return view;
}

// Recomputes the frustum along with the projection so that the two agree; the camera itself is not
// changed.
void SceneView::SetProjection(const D3DXMATRIX& newProjection)
{
    projection = newProjection;
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    FrustumPlanesFromMatrix(viewProjection, frustum);
    hasFrustum = true;
}

void ApplyViewTransforms(const SceneView& view)
{
    // A view without a camera leaves the current transforms as they are.
    if (!view.camera)
        return;
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetTransform(D3DTS_VIEW, &view.view);
    manager->SetTransform(D3DTS_PROJECTION, &view.projection);
}
