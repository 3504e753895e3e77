// Keeping clear of the other units: the collision test, pushing lower priorities aside,
// the resolve arc round another unit, head-on avoidance, the shrinking collision radius
// of a crowded unit and the manager's slow-down, stop, resume and detour.
#include "Engine/Units/Unit.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Units/UnitManager.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace
{
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;

float AngleOf(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &a, &b);
    return std::atan2(D3DXVec3Length(&cross), D3DXVec3Dot(&a, &b));
}

float Horizontal(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}
} // namespace

bool CUnit::DetectCollisions()
{
    m_collided.clear();
    bool collided = false;
    if (m_pManager)
        for (CUnit* other : m_pManager->GetUnits())
        {
            if (!other || other == this)
                continue;
            const float d = Horizontal(other->m_vPosition, m_vPosition);
            const float r = other->GetEffectiveRadius() + GetEffectiveRadius();
            if (d < 2.0f * (other->m_fRadius + m_fRadius))
            {
                m_bNearUnit = true;
                m_nearUnits.insert(other);
            }
            if (d < r)
            {
                collided = true;
                m_collided.push_back(other);
            }
        }
    if (!collided && m_bBlocked)
    {
        m_bBlocked = false;
        m_bResumeAnimation = true;
    }
    m_bCollisionDetected = collided;
    return collided;
}

void CUnit::StartResolve(float step)
{
    if (m_collided.empty())
        return;
    CUnit& other = *m_collided.front();
    const int side = other.m_state == kUnitMoving ? ChooseAvoidSide(other) : other.m_iAvoidSide;
    bool ok = false;
    if (m_bAllowPriorityWhileResolving && other.m_iPriority > m_iPriority)
    {
        ok = BuildAvoidArc(other, side, 0.0f);
        m_fWaitUntil = GetTime() + 0.3f;
    }
    else
        ok = BuildAvoidArc(other, side, step);
    m_state = kUnitResolve;
    if (m_bBlocked && ok)
        m_bResumeAnimation = true;
    m_bBlocked = !ok;
}

int CUnit::ChooseAvoidSide(const CUnit& other)
{
    const D3DXVECTOR3 p(m_vDirection.y, -m_vDirection.x, 0);
    const D3DXVECTOR3 v = other.m_vPosition - m_vPosition;
    m_iAvoidSide = AngleOf(p, v) > kHalfPi ? 2 : 1;
    return m_iAvoidSide;
}

bool CUnit::BuildAvoidArc(const CUnit& other, int side, float advance)
{
    m_fPathDistance = 0;
    const D3DXVECTOR3 v = other.m_vPosition - m_vPosition;
    const float a = AngleOf(m_vDirection, v);
    const float arcAngle = (std::rand() / 32767.0f * 0.4f + 0.8f) * std::max(0.5f, kPi - 2.0f * a);
    m_path.SetArc(m_vPosition, other.m_vPosition, side, arcAngle);
    const float radius = m_path.GetRadius();
    m_fResolveTime = m_fSpeed > 0.0f ? radius * arcAngle / m_fSpeed * 0.5f : 0.0f;
    const D3DXVECTOR3 position = m_vPosition, direction = m_vDirection;
    m_fPathDistance += advance;
    D3DXVECTOR3 point;
    if (m_path.GetPositionAtDistance(m_fPathDistance, &point))
    {
        // The arc may swing over the edge of the walkable ground: such a point is as
        // blocked as one taken by another unit.
        if (IsSurfacePoint(&point))
        {
            m_vPosition = point;
            m_vDirection = m_path.GetDirection();
            if (!m_pManager || !m_pManager->IsOverlappingOtherUnit(this))
                return true;
        }
    }
    m_fPathDistance = 0;
    m_vPosition = position;
    m_vDirection = direction;
    return false;
}

bool CUnit::IsHeadOn(const CUnit& other) const
{
    if (std::fabs(AngleOf(m_vDirection, other.m_vDirection) - kPi) > 0.34906587f)
        return false;
    D3DXVECTOR3 v = other.m_vPosition - m_vPosition;
    const float distance = D3DXVec3Length(&v);
    if (distance > 0.0f)
        v /= distance;
    if (AngleOf(m_vDirection, v) > 0.17453294f)
        return false;
    return distance <= 10.0f * m_fRadius;
}

CUnit* CUnit::FindHeadOnUnit()
{
    if (!m_bAvoidCollisions || !m_pManager)
        return nullptr;
    CUnit* best = nullptr;
    float bestDistance = FLT_MAX;
    for (CUnit* other : m_pManager->GetUnits())
    {
        if (!other || other == this || !other->m_bAvoidCollisions || !IsHeadOn(*other))
            continue;
        const D3DXVECTOR3 v = other->m_vPosition - m_vPosition;
        const float d = D3DXVec3Length(&v);
        if (d < bestDistance)
            bestDistance = d, best = other;
    }
    return best;
}

bool CUnit::CanPush(const CUnit& other) const
{
    return m_bPushLowerPriority && m_iPriority >= other.m_iPriority;
}

bool CUnit::PushAside(CUnit& other)
{
    if (!CanPush(other))
        return false;
    D3DXVECTOR3 v = other.m_vPosition - m_vPosition;
    v.z = 0;
    const float dist = D3DXVec3Length(&v);
    D3DXVECTOR3 h(m_vDirection.x, m_vDirection.y, 0);
    D3DXVec3Normalize(&v, &v);
    D3DXVec3Normalize(&h, &h);
    const float a = AngleOf(h, v);
    D3DXVECTOR3 p(h.y, -h.x, 0);
    if (AngleOf(p, v) > kHalfPi)
        p = -p;
    const float along = std::cos(a) * dist;
    const float r = (other.m_fRadius + m_fRadius) * 1.01f;
    const float lateral = std::sqrt(std::max(0.0f, r * r - along * along));
    D3DXVECTOR3 place = m_vPosition + along * h + lateral * p;
    place.z = m_vPosition.z;
    return other.MoveAsideTo(place);
}

bool CUnit::MoveAsideTo(D3DXVECTOR3 point)
{
    if (m_bPositionFromSurface && !IsSurfacePoint(&point))
        return false;
    if (m_pManager && m_pManager->IsPositionOccupied(point, this))
        return false;
    m_vPosition = point;
    m_state = kUnitMoving;
    SetDestinationUnset();
    m_fWaitUntil = GetTime() + 0.5f;
    m_fPathDistance = 0;
    m_fResolveTime = 0;
    ApplyTransform(m_vPosition.z);
    return true;
}

void CUnit::UpdateRadiusFactor(float dt)
{
    const float s = dt * 0.25f;
    const float now = GetTime();
    if (m_bNearUnit || m_state == kUnitResolve)
        m_fRadiusFactor -= s;
    else
        m_fRadiusFactor += s;
    if (m_fRadiusFactor < 0.1f)
    {
        if (m_fSlowDownArmTime < kEpsilon)
            m_fSlowDownArmTime = now + 1.0f;
    }
    else
        m_fSlowDownArmTime = 0;
    m_fRadiusFactor = std::min(1.0f, std::max(0.0f, m_fRadiusFactor));
    if (m_fRestoreTime <= kEpsilon && m_fSlowDownArmTime > kEpsilon && now > m_fSlowDownArmTime)
    {
        m_fSlowDownArmTime = 0;
        bool overridden = false;
        for (CUnit* nearby : m_nearUnits)
            overridden = overridden || nearby->m_bSpeedOverridden;
        if (!overridden)
        {
            SlowDown(std::rand() / 32767.0f * 0.25f + 0.5f);
            m_fRestoreTime = now + 3.0f;
        }
    }
    if (m_fRestoreTime > kEpsilon && now > m_fRestoreTime && !m_bNearUnit)
    {
        m_fRestoreTime = 0;
        m_fRadiusFactor = 1.0f;
        Resume();
    }
}

void CUnit::SlowDown(float factor)
{
    if (m_bSpeedOverridden || m_bDetourActive)
        return;
    m_fSavedSpeed = m_fSpeed;
    m_bSpeedOverridden = true;
    m_fSpeed *= factor;
}

void CUnit::Stop()
{
    if (m_bDetourActive)
        return;
    if (!m_bSpeedOverridden)
        m_fSavedSpeed = m_fSpeed;
    m_bSpeedOverridden = true;
    m_fSpeed = 0;
}

void CUnit::Resume()
{
    if (m_bSpeedOverridden)
        m_fSpeed = m_fSavedSpeed;
    if (m_bDetourActive)
    {
        m_path.BuildPathToPoint(m_vPosition, m_vDestination.x, m_vDestination.y);
        m_state = kUnitMoving;
        m_fPathDistance = 0;
    }
    m_bSpeedOverridden = false;
    m_bDetourActive = false;
}

void CUnit::StepAside(const D3DXVECTOR3& offset)
{
    SetDetourPath({m_vPosition, m_vPosition + offset, m_vPosition + offset + m_vDirection,
                   m_vPosition + offset + 2.0f * m_vDirection});
}

void CUnit::SetDetourPath(const std::vector<D3DXVECTOR3>& points)
{
    if (m_bDetourActive)
        return;
    m_path.BuildCustomPath(points);
    m_bDetourActive = true;
    m_state = kUnitResolve;
    m_fPathDistance = 0;
    m_fResolveTime = 10.0f;
}
