// The scene object that turns a position and orientation into the Direct3D VIEW and
// PROJECTION transforms. Applying a camera makes it the process-wide current camera
// and publishes its six frustum planes for culling.
//
// Scene space is Z-up; the camera looks along the negative Z axis of its world
// matrix, or at a target object or point when one is set. Projections are the D3DX
// left-handed ones.
#pragma once

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>

namespace ScenePack
{
class Camera;
}

class Camera : public Object
{
public:
    explicit Camera(const char* name);
    explicit Camera(const ScenePack::Camera& record);
    Camera(const Camera& other, const std::string& name);
    ~Camera() override;

    void CopyFrom(const Camera& other);

    ObjectKind GetType() override { return ObjectKind::Camera; }
    // The world translation, as (x, z, y) while Y and Z are swapped.
    const float* GetPosition() override;

    // Makes this the current camera and sets the device's view and projection.
    virtual void Apply(void* context);
    virtual void SetPosition(const D3DXVECTOR3* p);
    // Advances a field-of-view animation and rebuilds the view matrix and its axes.
    virtual void UpdateViewMatrix();

    const D3DXPLANE* UpdateFrustumPlanes();
    const D3DXPLANE* GetFrustumPlanes() const { return m_FrustumPlanes; }
    const D3DXMATRIX& GetViewMatrix() const { return m_View; }
    const D3DXMATRIX& GetProjectionMatrix() const { return m_Projection; }
    void UpdateProjection();

    // ---- Projection parameters
    void SetFov(float radians);
    void SetNearPlane(float distance);
    void SetFarPlane(float distance);
    void SetAspectRatio(float ratio);
    void SetOrthoSize(float width, float height);
    void SetOrthographic(bool on);
    bool IsOrthographic() const { return m_bOrthographic; }
    void SetKeepHorizontalFov(bool on);
    void AnimateFov(float radians, float seconds);
    float GetFov() const { return m_Fov; }
    float GetNearPlane() const { return m_NearPlane; }
    float GetFarPlane() const { return m_FarPlane; }
    float GetAspectRatio() const { return m_AspectRatio; }
    float GetOrthoWidth() const { return m_OrthoWidth; }
    float GetOrthoHeight() const { return m_OrthoHeight; }
    void SetReflectionPlane(const D3DXPLANE& plane);
    // The mirrored view for reflections in the reflection plane (z = 0 unless set).
    void SetReflected(bool on) { m_bReflected = on; }
    bool IsReflected() const { return m_bReflected; }

    // ---- Position and orientation
    void SetSwapYZ(bool on) { m_bSwapYZ = on; }
    void SetTarget(Object* target);
    void SetTargetPoint(const D3DXVECTOR3& point);
    void ClearTarget();
    Object* GetTarget() const { return m_pTarget; }
    D3DXVECTOR3 GetTargetPosition();
    void LockHeight() { m_bHeightLock = true; }
    void UnlockHeight() { m_bHeightLock = false; }
    D3DXVECTOR3 GetViewDirection();
    D3DXVECTOR3 GetUpVector();
    D3DXVECTOR3 GetRightVector() const { return m_Right; }
    bool GetRotationAngles(float* x, float* y, float* z) const;
    // The unit direction through a screen point given in 0..1, (0, 0) at the top left.
    D3DXVECTOR3 GetPickDirection(float sx, float sy);

    // What billboards turn towards when this camera views the scene.
    BillboardView GetBillboardView();

protected:
    void UpdateFovAnimation();

    Object* m_pTarget = nullptr;
    D3DXVECTOR3 m_TargetPoint{0, 0, 0};
    bool m_bHasTargetPoint = false;
    float m_LockedHeight = 0.0f;
    bool m_bHeightLock = false;
    bool m_bHeightCaptured = false;
    D3DXPLANE m_FrustumPlanes[6];
    bool m_bReflected = false;
    bool m_bOrthographic = false;
    D3DXMATRIX m_FlipMatrix;
    D3DXMATRIX m_ReflectionMatrix;
    D3DXMATRIX m_Projection;
    D3DXMATRIX m_View;
    D3DXVECTOR3 m_Up{0, 0, 1};
    D3DXVECTOR3 m_Right{1, 0, 0};
    float m_Fov = 1.5707964f;
    float m_FovDuration = 0.0f;
    CLocalTimer m_FovTimer;
    float m_FovTarget = 0.0f;
    float m_FovStart = 0.0f;
    float m_NearPlane = 10.0f;
    float m_FarPlane = 10000.0f;
    float m_AspectRatio = 1.3333334f;
    bool m_bSwapYZ = false;
    bool m_bCursorCaptured = false;
    int m_SavedCursor[2] = {0, 0};
    bool m_bKeepHorizontalFov = false;
    float m_OrthoWidth = 1.0f;
    float m_OrthoHeight = 1.0f;

private:
    void InitMatrices();
    float m_SwappedPosition[3] = {0, 0, 0};
};
