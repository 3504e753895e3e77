// What the unit shows: its field of view, the frustum test of its box and the debug
// overlay of its state, heading, path, destination and box.
#include "Engine/Units/ObjectLinks.h"
#include "Engine/Units/Unit.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Scene/PublishedView.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdio>

namespace
{
// atan2 over the cross length and the dot product gives an unsigned angle from 0 to pi. Neither
// vector has to be normalized, since both arguments scale alike: (2,0,0) against (0,3,0) gives
// atan2(6, 0), a quarter turn.
float AngleOf(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &a, &b);
    return std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &b));
}
const D3DXCOLOR kWhite(1, 1, 1, 1);
const D3DXCOLOR kRed(1, 0, 0, 1);
const D3DXCOLOR kBlue(0, 0, 1, 1);
} // namespace

// m_fFov is the full opening in radians, so half of it is allowed on either side of the heading:
// pi/2 accepts units up to pi/4 off. Only direction counts; neither distance nor anything standing
// between the units is considered.
bool CUnit::IsInFOV(const CUnit* other) const
{
    if (!other || other == this)
        return false;
    D3DXVECTOR3 v = other->m_vPosition - m_vPosition;
    D3DXVec3Normalize(&v, &v);
    return AngleOf(m_vDirection, v) <= m_fFov * 0.5f;
}

float CUnit::GetDistanceToUnit(const CUnit& other) const
{
    const D3DXVECTOR3 d = other.m_vPosition - m_vPosition;
    return D3DXVec3Length(&d);
}

float CUnit::GetDistanceToObject(Object& object) const
{
    const float* p = object.GetPosition();
    const D3DXVECTOR3 d = D3DXVECTOR3(p[0], p[1], p[2]) - m_vPosition;
    return D3DXVec3Length(&d);
}

CUnit* CUnit::GetNearestUnit()
{
    return m_pManager ? m_pManager->GetNearestUnit(this) : nullptr;
}

std::string CUnit::GetGeomObjectName() const
{
    return m_pGeomObject ? m_pGeomObject->GetName() : std::string();
}

std::string CUnit::GetRootDummyName() const
{
    return m_pRootObject ? m_pRootObject->GetName() : std::string();
}

// Rebuilds the local corners from the geometry's box, scaled about its centre. Each side moves by
// half the extra size: an extent of 0 to 10 at scale 1.5 grows by 2.5 on both ends, to -2.5 and
// 12.5. Without a geometry object the old corners stay.
void CUnit::UpdateBoundingBox()
{
    if (!m_pGeomObject)
        return;
    D3DXVECTOR3 low, high;
    m_pGeomObject->GetLocalBoundingBoxMin(&low);
    m_pGeomObject->GetLocalBoundingBoxMax(&high);
    const D3DXVECTOR3 grow = (high - low) * ((m_fBoundingBoxScale - 1.0f) / 2.0f);
    low -= grow;
    high += grow;
    // Corners 0 to 3 go round the low z face and 4 to 7 lie above them in the same order. The edge
    // table in DrawBoundingBox depends on this order.
    m_boxCorners = {D3DXVECTOR3(low.x, low.y, low.z),    D3DXVECTOR3(high.x, low.y, low.z),
                    D3DXVECTOR3(high.x, high.y, low.z),  D3DXVECTOR3(low.x, high.y, low.z),
                    D3DXVECTOR3(low.x, low.y, high.z),   D3DXVECTOR3(high.x, low.y, high.z),
                    D3DXVECTOR3(high.x, high.y, high.z), D3DXVECTOR3(low.x, high.y, high.z)};
}

void CUnit::SetBoundingBoxScale(float scale)
{
    m_fBoundingBoxScale = scale;
    UpdateBoundingBox();
}

bool CUnit::IsInFrustum() const
{
    return IsInFrustum(GetCurrentFrustumPlanes());
}

// A view without a frustum passes null planes, which the plane test answers with true, so the unit
// counts as visible.
bool CUnit::IsInFrustum(const SceneView& view) const
{
    return IsInFrustum(view.hasFrustum ? view.frustum : nullptr);
}

// Rejects the box only when all eight corners lie outside one and the same plane. The test is
// conservative: a box beyond a frustum edge, outside no single plane entirely, still passes.
// `planes` must hold six planes whose positive side is the inside.
bool CUnit::IsInFrustum(const D3DXPLANE* planes) const
{
    if (!m_pRootObject || !planes)
        return true;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&corners[i], &m_boxCorners[i], &m_pRootObject->GetWorldMatrix());
    for (int k = 0; k < 6; ++k)
    {
        const D3DXPLANE& plane = planes[k];
        bool inside = false;
        // Only the sign matters, so the planes need not be normalized. A corner exactly on a plane
        // counts as outside.
        for (const D3DXVECTOR3& c : corners)
            inside = inside || plane.a * c.x + plane.b * c.y + plane.c * c.z + plane.d > 0.0f;
        if (!inside)
            return false;
    }
    return true;
}

void CUnit::UpdateFrustumCulling()
{
    ApplyFrustumCulling(IsInFrustum());
}

void CUnit::UpdateFrustumCulling(const SceneView& view)
{
    ApplyFrustumCulling(IsInFrustum(view));
}

// With culling on, this returns the result stored by the last ApplyFrustumCulling, which may be
// older than the camera's present position; with culling off it tests afresh.
bool CUnit::LyingInFrustum() const
{
    return m_bFrustumCulling ? m_bInFrustum : IsInFrustum();
}

// Stores the result for LyingInFrustum and RefreshSkeleton, and stops the animation of a culled
// unit along with hiding it. The geometry object may be null, but the animation controller must
// exist.
void CUnit::ApplyFrustumCulling(bool visible)
{
    m_bInFrustum = visible;
    if (m_pGeomObject)
        m_pGeomObject->SetVisible(visible, true);
    m_pAnimationController->SetActive(visible);
}

// Switching culling off has to undo the last cull, or a unit hidden at that moment would stay
// hidden and frozen. Switching it on changes nothing until the next culling update.
void CUnit::SetUsageFrustumCulling(bool on)
{
    m_bFrustumCulling = on;
    if (on)
        return;
    if (m_pGeomObject)
        m_pGeomObject->SetVisible(true, true);
    m_pAnimationController->SetActive(true);
}

void CUnit::SetVisible(bool visible)
{
    if (!m_pGeomObject || m_pGeomObject->GetType() != ObjectKind::GeomObject || !m_pRootObject)
        return;
    m_pRootObject->SetVisible(visible, false);
    // Only direct children of the geometry kind are switched; the kind check is also what makes
    // the cast valid.
    for (Object* child : m_pRootObject->GetChildren())
        if (child && child->GetType() == ObjectKind::GeomObject)
            static_cast<GeomObject*>(child)->SetVisible(visible, true);
}

void CUnit::DrawDebugInfo()
{
    if (!m_bDebugOutput)
        return;
    CDebugInfo* debug = CDebugInfo::Instance();
    CResourceManager* manager = CResourceManager::Instance();
    IDirect3DDevice9* device = manager ? manager->GetDevice() : nullptr;
    const D3DXMATRIX* view = manager ? manager->GetTransform(D3DTS_VIEW) : nullptr;
    const D3DXMATRIX* projection = manager ? manager->GetTransform(D3DTS_PROJECTION) : nullptr;
    D3DVIEWPORT9 viewport = {};
    // Only the text needs a device and matrices. The lines and boxes further down are added even
    // when this block is skipped.
    if (device && view && projection && SUCCEEDED(device->GetViewport(&viewport)))
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &m_vPosition, view);
        // Depth is read before projection, because the division by w could bring a point behind
        // the camera back into the -1 to 1 range.
        const bool front = p.z > 0;
        D3DXVec3TransformCoord(&p, &p, projection);
        if (front && p.x > -1 && p.x < 1 && p.y > -1 && p.y < 1)
        {
            // Maps -1..1 to pixels, with y flipped since screen rows grow downwards. In an 800 by
            // 600 viewport at the origin, (0.5, 0.5) lands on (600, 150).
            const unsigned x = static_cast<unsigned>(viewport.X + viewport.Width * 0.5f * (p.x + 1));
            unsigned y = static_cast<unsigned>(viewport.Y + viewport.Height * 0.5f * (1 - p.y));
            char line[256];
            auto text = [&](const char* s) {
                debug->AddText(x, y, s, kWhite);
                y += 10;
            };
            text(m_sName.c_str());
            // A yaw of FLT_MAX is not a real angle and is printed as 0; others are turned from
            // radians into degrees.
            std::snprintf(line, sizeof(line), "Angle: %f",
                          (m_fYaw == FLT_MAX ? 0.0f : m_fYaw) * 180.0f / 3.1415927f);
            text(line);
            std::snprintf(line, sizeof(line), "Speed: %f", m_fSpeed);
            text(line);
            std::snprintf(line, sizeof(line), "State: %s", GetStateName());
            text(line);
            std::snprintf(line, sizeof(line), "Position: %.1f, %.1f, %.1f", m_vPosition.x, m_vPosition.y,
                          m_vPosition.z);
            text(line);
            for (const std::string& s : m_debugStrings)
                text(s.c_str());
            for (const auto& variable : m_variables)
                text((variable.first + ": " + variable.second).c_str());
        }
    }
    // Marker size: a radius of 2 gives 10, and a negative radius falls back to 100.
    float e = 5.0f * m_fRadius;
    if (e < 0)
        e = 100.0f;
    const D3DXVECTOR3 raised = m_vPosition + D3DXVECTOR3(0, 0, e * 0.5f);
    const D3DXVECTOR3 ahead = m_vPosition + e * m_vDirection;
    debug->AddLine(m_vPosition, ahead, kRed);
    debug->AddLine(ahead, raised, kRed);
    debug->AddLine(raised, m_vPosition, kRed);
    // FLT_MAX in x marks a turn start that is not set; m_vDestination uses the same mark below.
    if (m_vTurnStart.x != FLT_MAX)
    {
        const D3DXVECTOR3 start = m_vPosition + e * m_vTurnStart;
        debug->AddLine(m_vPosition, start, kBlue);
        debug->AddLine(start, raised, kBlue);
        debug->AddLine(raised, m_vPosition, kBlue);
    }
    m_path.DrawDebug(debug);
    if (m_vDestination.x != FLT_MAX)
        debug->AddBox(m_vDestination, 10, 10, 10, kWhite);
    DrawBoundingBox();
}

void CUnit::DrawBoundingBox()
{
    if (!m_pRootObject)
        return;
    D3DXVECTOR3 c[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&c[i], &m_boxCorners[i], &m_pRootObject->GetWorldMatrix());
    // Four edges of the low face, four of the high face, then the four uprights joining corner i
    // to i + 4.
    static const int edges[12][2] = {{0, 1}, {1, 2}, {2, 3}, {3, 0}, {4, 5}, {5, 6},
                                     {6, 7}, {7, 4}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};
    for (const auto& edge : edges)
        CDebugInfo::Instance()->AddLine(c[edge[0]], c[edge[1]], kWhite);
}

void CUnit::SetPositionFromObject(Object* object)
{
    if (!object)
        return;
    const D3DXMATRIX& w = object->GetWorldMatrix();
    m_vPosition = D3DXVECTOR3(w._41, w._42, w._43);
    // The yaw the object wrappers report for a world matrix (their second Euler angle).
    const float a = std::asin(std::max(-1.0f, std::min(1.0f, w._13)));
    const float yaw = a < 1.570796f ? -std::atan2(w._21, w._22) : std::atan2(w._21, w._22);
    D3DXMATRIX turn;
    // The heading is +X turned by the yaw less a quarter turn, so yaw 0 faces -Y.
    D3DXMatrixRotationZ(&turn, yaw - 1.5707964f);
    const D3DXVECTOR3 ahead(1, 0, 0);
    D3DXVec3TransformNormal(&m_vDirection, &ahead, &turn);
    const bool smooth = m_bSmoothRotation;
    // ApplyTransform must run with smoothing off here, so the flag is cleared for that one call
    // and then restored.
    m_bSmoothRotation = false;
    ApplyTransform(m_vPosition.z);
    m_bSmoothRotation = smooth;
}

namespace
{

// A skinned mesh is ready once its bones are bound to the scene's objects.
bool AreMeshesReady(const GeomObject& object)
{
    // Null meshes and meshes without bones are passed over. An object with no meshes at all counts
    // as ready.
    for (int i = 0; i < object.GetMeshCount(); ++i)
        if (const Mesh* mesh = object.GetMesh(i))
            if (mesh->GetBoneCount() > 0 && !mesh->AreBonesBound())
                return false;
    return true;
}

} // namespace

// Does its work only while a visible unit in the frustum still has a skinned mesh with unbound
// bones; once they are bound, the readiness check makes this return early.
void CUnit::RefreshSkeleton()
{
    if (!m_pGeomObject || !m_pRootObject || m_pGeomObject->GetMeshCount() == 0 ||
        AreMeshesReady(*m_pGeomObject) || !m_pGeomObject->IsVisible() || !m_bInFrustum)
        return;
    // The controller is paused while the root's matrices are updated. Setting it active again is
    // consistent with the frustum check above, which has already excluded culled units.
    m_pAnimationController->SetActive(false);
    Object* parent = m_pRootObject->GetParent();
    m_pRootObject->UpdateWorldMatrix(parent ? &parent->GetWorldMatrix() : nullptr);
    m_pRootObject->Update();
    m_pAnimationController->SetActive(true);
}

// Hangs the object under the unit's root while keeping its place in the world. The root itself is
// refused, as it cannot become its own child.
void CUnit::Link(Object* object)
{
    if (!object || !m_pRootObject || object == m_pRootObject)
        return;
    ReparentKeepingWorld(object, m_pRootObject, m_pRootObject->GetWorldMatrix(), "CUnit::Link");
}

// Puts the object under the scene's root, so it does nothing for a unit without a scene or a scene
// without a root.
void CUnit::Unlink(Object* object)
{
    if (!object || !m_pRootObject || !m_pScene || !m_pScene->GetRoot())
        return;
    Object* root = m_pScene->GetRoot();
    ReparentKeepingWorld(object, root, root->GetLocalMatrix(), "CUnit::Unlink");
}
