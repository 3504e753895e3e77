// What is published as "current" while a view draws, for the callers that ask rather
// than take a view (GetCurrentCamera, GetCurrentFrustumPlanes, the state cache's VIEW
// and PROJECTION, the applied light list, the environment and projection map
// camera). The draw itself reads none of it.
#pragma once

#include "Engine/Scene/SceneView.h"

#include <d3dx9math.h>

#include <optional>

class Camera;
class LightList;
struct SceneView;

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
// light list. What the draw entry points without a view draw from.
SceneView PublishedSceneView();
