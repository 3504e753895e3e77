// One view of the scene: everything a draw needs to know about where the scene is
// seen from, passed down as a value so that one frame can draw the scene from
// several views (reflection, refraction, the main view) without any of them reading
// what another left behind.
#pragma once

#include "Engine/Scene/Object.h"

#include <d3dx9math.h>

class Camera;
class LightList;

struct SceneView
{
    // The viewing camera; null draws with the view and projection the device already
    // has, without frustum culling.
    Camera* camera = nullptr;
    D3DXMATRIX view;
    D3DXMATRIX projection;
    bool hasFrustum = false;
    // A point p is inside when a·p.x + b·p.y + c·p.z + d >= 0 for all six.
    D3DXPLANE frustum[6];
    // The camera's world translation: the apex of the occluder volumes.
    D3DXVECTOR3 eye{0, 0, 0};
    // Where draw distances are measured from: the position the camera reports, which
    // for a Y/Z-swapping camera is not its world translation.
    D3DXVECTOR3 sortOrigin{0, 0, 0};
    // Applied to the device before the draw; its lights are the ones culled per object.
    LightList* lights = nullptr;
    // A pass that clips at a plane (the water's images) leaves out the parts wholly on
    // its negative side: the device would cut all of them away.
    bool hasCullPlane = false;
    D3DXPLANE cullPlane{0, 0, 0, 0};
    // The depth bias of a multi-pass material's passes after its first (the light
    // passes that add up on the same surface): the scene's setting.
    float depthBias = 0.001f;
    // The camera that throws the projected maps of what this view draws (the pond's
    // froth); none throws nothing.
    Camera* projector = nullptr;
    // What billboards turn towards while the object tree is updated.
    bool hasBillboard = false;
    BillboardView billboard;

    // The view through `camera` as it stands now. Brings the camera's view matrix up
    // to date first, which also advances a field-of-view animation.
    static SceneView FromCamera(Camera* camera, LightList* lights);
    // Another projection for the same view, with the frustum planes that go with it.
    void SetProjection(const D3DXMATRIX& projection);
};

// Sets the view's view and projection on the device (for fixed-function draws and the
// shaders that take them from there) and publishes nothing.
void ApplyViewTransforms(const SceneView& view);

// Applies a view to the device for as long as it lives (its view and projection, the
// camera the environment and projected maps follow, its light list), then puts back
// what was there: a view drawn in the middle of a frame (a reflection, a refraction)
// leaves the frame's own applied. Only what the view has is applied. The current
// camera and frustum published for the frame stay as they are.
class AppliedView
{
public:
    explicit AppliedView(const SceneView& view);
    AppliedView(const AppliedView&) = delete;
    AppliedView& operator=(const AppliedView&) = delete;
    ~AppliedView();

private:
    bool m_bCamera = false;
    D3DXMATRIX m_View;
    D3DXMATRIX m_Projection;
    Camera* m_pEnvironmentCamera = nullptr;
    Camera* m_pProjectionCamera = nullptr;
    bool m_bLights = false;
    LightList* m_pLights = nullptr;
};
