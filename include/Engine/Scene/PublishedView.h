// What is published as "current" while a view draws, for the callers that ask rather
// than take a view (scripts, the debug displays, the tree's own cull). The draw itself
// reads none of it: no file that draws includes this header (the build's draw-path
// check fails when one does), so the accessors below are not even declared there.
// What can't move here (the state cache's transforms and light slots, the map
// cameras, the applied list's lights) the same check looks for by name.
#pragma once

#include "Engine/Scene/SceneView.h"

#include <d3dx9math.h>

#include <optional>

class Camera;
class LightList;
struct SceneView;

// The camera applied last (null before any), and its six frustum planes.
Camera* GetCurrentCamera();
const D3DXPLANE* GetCurrentFrustumPlanes();
// Makes `camera` the current camera and, when given, `planes` the current frustum;
// Camera::Apply and the scene's view do this for the callers that ask.
void PublishCurrentCamera(Camera* camera, const D3DXPLANE planes[6]);
// The light list applied last (null before the first Apply or after it was destroyed).
LightList* GetAppliedLightList();
// Publishes the view for the callers that ask for "the current" camera, frustum and
// view transforms (GetCurrentCamera, GetCurrentFrustumPlanes, the device's VIEW and
// PROJECTION). The scene does it once a frame.
void ApplySceneView(const SceneView& view);

// Publishes a view for as long as it lives, then puts back what was published before:
// a view drawn in the middle of a frame (a reflection, a refraction) leaves the frame's
// own view current. Only what the view has is published: a view without a camera keeps
// the camera and transforms, one without a light list (or with the applied one) the
// applied lights.
class PublishedView
{
public:
    explicit PublishedView(const SceneView& view);
    PublishedView(const PublishedView&) = delete;
    PublishedView& operator=(const PublishedView&) = delete;
    ~PublishedView();

private:
    bool m_bCamera = false;
    Camera* m_pCamera = nullptr;
    D3DXPLANE m_Frustum[6];
    // Applied after the current camera is saved, put back before it is restored.
    std::optional<AppliedView> m_Applied;
};

// The view that is published now: the current camera with the state cache's view and
// projection and the current frustum (none without a current camera), and the applied
// light list. For the callers outside the draw that want the view as one value.
SceneView PublishedSceneView();
