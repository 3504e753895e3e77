/*
 * Turns an object's world matrix into a view matrix, pairs it with a projection and hands both to
 * the device. Apply drives a frame: UpdateViewMatrix advances the field-of-view animation and
 * rebuilds m_View, the transforms are set, then frustum planes are derived and published with the
 * camera as file-wide state. Projection setters rebuild m_Projection at once, while targets,
 * height lock and reflection take effect at the next UpdateViewMatrix. UpdateFrustumPlanes and
 * GetPickDirection use m_View as last computed, so a moved camera needs UpdateViewMatrix before
 * them.
 */
#include "Engine/Scene/Camera.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/PublishedView.h"

#include <cfloat>
#include <cmath>

namespace
{
// Not owned; the destructor clears it, so a destroyed camera doesn't stay published.
Camera* g_pCurrentCamera = nullptr;
D3DXPLANE g_CurrentFrustumPlanes[6];
} // namespace

Camera* GetCurrentCamera()
{
    return g_pCurrentCamera;
}

const D3DXPLANE* GetCurrentFrustumPlanes()
{
    return g_CurrentFrustumPlanes;
}

// Null planes change only the camera and leave the previously published planes in place.
void PublishCurrentCamera(Camera* camera, const D3DXPLANE planes[6])
{
    g_pCurrentCamera = camera;
    if (planes)
        for (int i = 0; i < 6; ++i)
            g_CurrentFrustumPlanes[i] = planes[i];
}

// ---- Construction ----------------------------------------------------------------------

Camera::Camera(const char* name) : Object(name), m_FovTimer(-1.0f, 0.0, GetGlobalTimer())
{
    InitMatrices();
}

Camera::Camera(const Camera& other, const std::string& name)
    : Object(other, name), m_FovTimer(-1.0f, 0.0, GetGlobalTimer())
{
    // CopyFrom overwrites every matrix and plane that InitMatrices would set, so that call isn't
    // needed here.
    CopyFrom(other);
}

Camera::~Camera()
{
    if (g_pCurrentCamera == this)
        g_pCurrentCamera = nullptr;
}

void Camera::InitMatrices()
{
    D3DXMatrixIdentity(&m_View);
    D3DXMatrixScaling(&m_FlipMatrix, 1.0f, -1.0f, 1.0f);
    SetReflectionPlane(D3DXPLANE(0.0f, 0.0f, 1.0f, 0.0f));
    UpdateProjection();
    // The view is still identity here, so the projection alone gives the right planes.
    FrustumPlanesFromMatrix(m_Projection, m_FrustumPlanes);
}

void Camera::CopyFrom(const Camera& other)
{
    if (this == &other)
        return;
    // Only the transforms of the object part: the copy keeps its own name and its own
    // place in the tree, so that it never shares the other camera's links.
    m_Local = other.m_Local;
    m_World = other.m_World;
    m_bStatic = other.m_bStatic;

    // The target is shared, not cloned: both cameras then follow the same object.
    m_pTarget = other.m_pTarget;
    m_TargetPoint = other.m_TargetPoint;
    m_bHasTargetPoint = other.m_bHasTargetPoint;
    m_LockedHeight = other.m_LockedHeight;
    m_bHeightLock = other.m_bHeightLock;
    m_bHeightCaptured = other.m_bHeightCaptured;
    for (int i = 0; i < 6; ++i)
        m_FrustumPlanes[i] = other.m_FrustumPlanes[i];
    m_bReflected = other.m_bReflected;
    m_bOrthographic = other.m_bOrthographic;
    m_FlipMatrix = other.m_FlipMatrix;
    m_ReflectionMatrix = other.m_ReflectionMatrix;
    m_Projection = other.m_Projection;
    m_View = other.m_View;
    m_Up = other.m_Up;
    m_Right = other.m_Right;
    m_Fov = other.m_Fov;
    m_FovDuration = other.m_FovDuration;
    m_FovTimer = other.m_FovTimer;
    m_FovTarget = other.m_FovTarget;
    m_FovStart = other.m_FovStart;
    m_NearPlane = other.m_NearPlane;
    m_FarPlane = other.m_FarPlane;
    m_AspectRatio = other.m_AspectRatio;
    m_bSwapYZ = other.m_bSwapYZ;
    m_bCursorCaptured = other.m_bCursorCaptured;
    m_SavedCursor[0] = other.m_SavedCursor[0];
    m_SavedCursor[1] = other.m_SavedCursor[1];
    m_bKeepHorizontalFov = other.m_bKeepHorizontalFov;
    m_OrthoWidth = other.m_OrthoWidth;
    m_OrthoHeight = other.m_OrthoHeight;
}

// ---- Projection --------------------------------------------------------------------------

void Camera::UpdateProjection()
{
    float fov = m_Fov;
    // Treats m_Fov as the vertical angle of a 4:3 picture and keeps that picture's width. With 90
    // degrees and an aspect of 16:9, tan(45) * 1.3333 / 1.7778 = 0.75, giving about 73.7 degrees
    // vertically; at 4:3 the angle is unchanged.
    if (m_bKeepHorizontalFov)
        fov = 2.0f * std::atan2(std::tan(m_Fov / 2.0f) * 1.3333334f, m_AspectRatio);
    if (m_bOrthographic)
        D3DXMatrixOrthoLH(&m_Projection, m_OrthoWidth, m_OrthoHeight, m_NearPlane, m_FarPlane);
    else
        D3DXMatrixPerspectiveFovLH(&m_Projection, fov, m_AspectRatio, m_NearPlane, m_FarPlane);
}

void Camera::SetFov(float radians)
{
    m_Fov = radians;
    UpdateProjection();
}

void Camera::SetNearPlane(float distance)
{
    m_NearPlane = distance;
    UpdateProjection();
}

void Camera::SetFarPlane(float distance)
{
    m_FarPlane = distance;
    UpdateProjection();
}

void Camera::SetAspectRatio(float ratio)
{
    m_AspectRatio = ratio;
    UpdateProjection();
}

void Camera::SetOrthoSize(float width, float height)
{
    m_OrthoWidth = width;
    m_OrthoHeight = height;
    UpdateProjection();
}

void Camera::SetOrthographic(bool on)
{
    m_bOrthographic = on;
    UpdateProjection();
}

void Camera::SetKeepHorizontalFov(bool on)
{
    m_bKeepHorizontalFov = on;
    UpdateProjection();
}

void Camera::AnimateFov(float radians, float seconds)
{
    if (seconds < FLT_EPSILON)
    {
        m_Fov = radians;
        // A zero duration also stops an animation that is still running.
        m_FovDuration = 0.0f;
    }
    else
    {
        // Starting from the present angle lets a new animation take over from a running one
        // without a jump.
        m_FovStart = m_Fov;
        m_FovTarget = radians;
        m_FovTimer.SetTime(seconds);
        m_FovDuration = seconds;
    }
    UpdateProjection();
}

void Camera::UpdateFovAnimation()
{
    if (m_FovDuration <= FLT_EPSILON)
        return;
    const float remaining = static_cast<float>(m_FovTimer.GetTime());
    if (remaining > 0.0f)
    {
        // The weight c belongs to the start angle: with start 1.0, target 0.6 and c = 0.25 the
        // result is 0.75 * 0.6 + 0.25 * 1.0 = 0.7.
        const float c = CosineRamp(remaining / m_FovDuration);
        m_Fov = (1.0f - c) * m_FovTarget + c * m_FovStart;
    }
    else
    {
        // Lands exactly on the target; the zero duration then makes later calls return early.
        m_Fov = m_FovTarget;
        m_FovDuration = 0.0f;
    }
    UpdateProjection();
}

void Camera::SetReflectionPlane(const D3DXPLANE& plane)
{
    D3DXMatrixReflect(&m_ReflectionMatrix, &plane);
}

// ---- View ----------------------------------------------------------------------------------

void Camera::UpdateViewMatrix()
{
    UpdateFovAnimation();

    // The first update under the lock records the current height; later ones write it back into
    // the world matrix, undoing any vertical movement in between.
    if (m_bHeightLock)
    {
        if (m_bHeightCaptured)
        {
            m_World._43 = m_LockedHeight;
        }
        else
        {
            m_LockedHeight = m_World._43;
            m_bHeightCaptured = true;
        }
    }

    // The camera looks along its local -z, whereas view space has +z pointing forward. Negating
    // the z row before inverting makes up that difference.
    D3DXMATRIX eye = m_World;
    eye._31 = -eye._31;
    eye._32 = -eye._32;
    eye._33 = -eye._33;
    eye._34 = -eye._34;
    // A singular world matrix (zero scale) keeps the last view.
    D3DXMATRIX inverse;
    if (D3DXMatrixInverse(&inverse, nullptr, &eye))
        m_View = inverse;

    // A target replaces the orientation taken from the world matrix. The look-at is built with x
    // and y exchanged, so (1, 2, 3) enters as (2, 1, 3), and swapping the first two rows
    // afterwards lets it accept ordinary world points. The exchange mirrors the space just as the
    // negated z row does above, so both paths agree in handedness.
    if (m_pTarget || m_bHasTargetPoint)
    {
        const D3DXVECTOR3 target = GetTargetPosition();
        const D3DXVECTOR3 from(m_World._42, m_World._41, m_World._43);
        const D3DXVECTOR3 at(target.y, target.x, target.z);
        const D3DXVECTOR3 up(0.0f, 0.0f, 1.0f);
        D3DXMatrixLookAtLH(&m_View, &from, &at, &up);
        for (int column = 0; column < 4; ++column)
        {
            const float first = m_View.m[0][column];
            m_View.m[0][column] = m_View.m[1][column];
            m_View.m[1][column] = first;
        }
    }

    // World points are mirrored first, then viewed, then flipped in y. Two mirrorings cancel in
    // handedness, so triangle winding and culling stay as they were, but the image is upside down.
    if (m_bReflected)
    {
        D3DXMATRIX mirrored;
        D3DXMatrixMultiply(&mirrored, &m_ReflectionMatrix, &m_View);
        D3DXMatrixMultiply(&m_View, &mirrored, &m_FlipMatrix);
    }

    // The view's first two columns are the camera's right and up axes in world space; normalizing
    // removes any scale left by the world matrix.
    D3DXVECTOR3 up(m_View._12, m_View._22, m_View._32);
    D3DXVECTOR3 right(m_View._11, m_View._21, m_View._31);
    D3DXVec3Normalize(&m_Up, &up);
    D3DXVec3Normalize(&m_Right, &right);
}

// Planes taken from view times projection lie in world space. The returned array belongs to the
// camera and is overwritten by the next call.
const D3DXPLANE* Camera::UpdateFrustumPlanes()
{
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, &m_View, &m_Projection);
    FrustumPlanesFromMatrix(viewProjection, m_FrustumPlanes);
    return m_FrustumPlanes;
}

void Camera::Apply(void*)
{
    // Must come first: it may change m_Projection through the animation as well as m_View.
    UpdateViewMatrix();
    CResourceManager* manager = CResourceManager::Instance();
    // SetTransform caches, reaches the device and marks view and projection as changed.
    manager->SetTransform(D3DTS_VIEW, &m_View);
    manager->SetTransform(D3DTS_PROJECTION, &m_Projection);
    PublishCurrentCamera(this, UpdateFrustumPlanes());
}

// ---- Position and orientation ----------------------------------------------------------------

const float* Camera::GetPosition()
{
    if (!m_bSwapYZ)
        return &m_World._41;
    m_SwappedPosition[0] = m_World._41;
    m_SwappedPosition[1] = m_World._43;
    m_SwappedPosition[2] = m_World._42;
    return m_SwappedPosition;
}

void Camera::SetPosition(const D3DXVECTOR3* p)
{
    // Undoes the exchange GetPosition makes: (1, 2, 3) is stored as (1, 3, 2).
    const D3DXVECTOR3 local = m_bSwapYZ ? D3DXVECTOR3(p->x, p->z, p->y) : *p;
    Object::SetPosition(&local);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    UpdateWorldMatrix(m_pParent ? &m_pParent->GetWorldMatrix() : &identity);
    Object::Update();
}

// Object and point targets exclude each other, the last one set winning; null returns the camera
// to its own orientation. The pointer is used at each view update, so clear it before the object
// goes away.
void Camera::SetTarget(Object* target)
{
    m_pTarget = target;
    m_bHasTargetPoint = false;
}

void Camera::SetTargetPoint(const D3DXVECTOR3& point)
{
    m_TargetPoint = point;
    m_bHasTargetPoint = true;
    m_pTarget = nullptr;
}

void Camera::ClearTarget()
{
    m_pTarget = nullptr;
    m_bHasTargetPoint = false;
    m_TargetPoint = D3DXVECTOR3(0, 0, 0);
}

D3DXVECTOR3 Camera::GetTargetPosition()
{
    if (m_pTarget)
    {
        // Read afresh on each call, so a moving target is followed.
        const float* p = m_pTarget->GetPosition();
        return D3DXVECTOR3(p[0], p[1], p[2]);
    }
    if (m_bHasTargetPoint)
        return m_TargetPoint;
    return D3DXVECTOR3(0, 0, 0);
}

D3DXVECTOR3 Camera::GetViewDirection()
{
    // Refreshing the view also advances the field-of-view animation and applies the height lock.
    UpdateViewMatrix();
    return D3DXVECTOR3(m_View._13, m_View._23, m_View._33);
}

D3DXVECTOR3 Camera::GetUpVector()
{
    UpdateViewMatrix();
    if (m_bSwapYZ)
        return D3DXVECTOR3(m_Up.x, m_Up.z, m_Up.y);
    return m_Up;
}

bool Camera::GetRotationAngles(float* x, float* y, float* z) const
{
    const D3DXMATRIX& w = m_World;
    if (w._13 > -1.0f && w._13 < 1.0f)
    {
        *x = std::atan2(-w._23, w._33);
        *y = std::asin(w._13);
        *z = std::atan2(-w._12, w._11);
        return true;
    }
    if (w._13 <= -1.0f)
    {
        *x = -std::atan2(w._21, w._22);
        *y = -D3DX_PI / 2.0f;
    }
    else
    {
        *x = std::atan2(w._21, w._22);
        *y = D3DX_PI / 2.0f;
    }
    *z = 0.0f;
    return false;
}

D3DXVECTOR3 Camera::GetPickDirection(float sx, float sy)
{
    D3DXMATRIX viewProjection, inverse;
    D3DXMatrixMultiply(&viewProjection, &m_View, &m_Projection);
    D3DXVECTOR3 result(0, 0, 0);
    // A matrix that can't be inverted yields the zero vector, which callers can test for.
    if (!D3DXMatrixInverse(&inverse, nullptr, &viewProjection))
        return result;
    // Fractions from the top left become clip coordinates: (0, 0) gives (-1, 1) and (0.5, 0.5) the
    // centre. Under perspective each depth unprojects onto the same line through the eye; -100
    // lands just in front of it, at roughly 1/101 of the near distance when the far plane is
    // distant.
    const D3DXVECTOR3 screen(2.0f * sx - 1.0f, 1.0f - 2.0f * sy, -100.0f);
    D3DXVECTOR3 q;
    D3DXVec3TransformCoord(&q, &screen, &inverse);
    const float* p = GetPosition();
    const D3DXVECTOR3 d(q.x - p[0], q.y - p[1], q.z - p[2]);
    D3DXVec3Normalize(&result, &d);
    return result;
}

BillboardView Camera::GetBillboardView()
{
    BillboardView view;
    // Comes before the copies because it refreshes m_View and may correct the height in m_World.
    view.cameraUp = GetUpVector();
    view.cameraWorld = m_World;
    view.cameraView = m_View;
    return view;
}
