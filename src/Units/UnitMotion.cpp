// Speed, rotation and placement of a unit: the acceleration models, the displayed
// yaw that follows the heading, the height over the surface and the root matrix.
#include "Engine/Units/Unit.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/GeometryUtils.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr float kTwoPi = 6.2831855f;
constexpr float kPi = 3.1415927f;
constexpr float kHalfPi = 1.5707964f;
constexpr float kFiveHalfPi = 7.853982f;
constexpr float kDegrees = 0.017453294f;

// FLT_MAX in all three components marks a vector as unset; TurnShownHeading writes that value when
// a turn ends.
bool IsUnset(const D3DXVECTOR3& v)
{
    return v.x == FLT_MAX && v.y == FLT_MAX && v.z == FLT_MAX;
}
} // namespace

// Ramps from min to max, holds, and ramps back over the length total. With max 10, min 2, both
// ramps 4 and total 20, e = 1 gives 4, e = 10 gives 10 and e = 18 gives 6.
float ProfileValue(const ProfileRecord& r, float e, float total)
{
    float a = r.accelerationDist, d = r.decelerationDist;
    if (!(total > r.accelerationDist + r.decelerationDist))
    {
        // Ramps that don't fit share the length in proportion and keep their slopes. With the same
        // numbers but total 4, a and d are 2 and the peak is 6.
        const float sum = r.accelerationDist + r.decelerationDist;
        a = sum > 0.0f ? r.accelerationDist * total / sum : 0.0f;
        d = total - a;
    }
    float v = r.max;
    if (e <= a && r.accelerationDist > 0.0f)
        v = (1.0f - e / r.accelerationDist) * r.min + (e / r.accelerationDist) * r.max;
    const float rest = total - e;
    if (rest < d && r.decelerationDist > 0.0f)
        v = (1.0f - rest / r.decelerationDist) * r.min + (rest / r.decelerationDist) * r.max;
    return v;
}

// Brings an angle into -pi to pi, both included. Infinity would keep the loops running for good,
// hence the early 0.
float WrapAngle(float angle)
{
    if (!std::isfinite(angle))
        return 0.0f;
    while (angle < -kPi)
        angle += kTwoPi;
    while (angle > kPi)
        angle -= kTwoPi;
    return angle;
}

// The yaw is the heading's angle plus a quarter turn: (1, 0) gives pi/2, (0, 1) gives pi, (0, -1)
// gives 0. A zero vector makes the division NaN and gets pi/2.
float CUnit::HeadingYaw(const D3DXVECTOR3& dir)
{
    float a = std::asin(dir.y / std::sqrt(dir.x * dir.x + dir.y * dir.y));
    if (dir.x < 0)
        a = kPi - a;
    if (std::isnan(a))
        return kHalfPi;
    float h = a + kHalfPi;
    if (h < 0)
        h += kTwoPi;
    return h;
}

void CUnit::UpdateSpeed()
{
    m_bCollisionDetected = false;
    if (!m_bUseAcceleration)
        return;
    if (m_accelerationType == kAccelerationAutomatic)
    {
        // Speed follows from the distance covered, so m_fPathDistance has to match m_path. At
        // distance 0 an acceleration ramp gives the minimum speed, which must be above zero for
        // the unit to set off.
        m_fSpeed = ProfileValue({m_fMaxSpeed, m_fMinSpeed, m_fAccelerationDist, m_fDecelerationDist},
                                m_fPathDistance, m_path.GetLength());
        return;
    }
    if (m_fSpeed == m_fDestSpeed)
        return;
    const float range = m_fMaxSpeed - m_fMinSpeed;
    const float dt = Dt();
    if (m_fSpeed > m_fDestSpeed)
    {
        // Limits 10 and 2 with a distance of 4 give a rate of 0.5 / 4 * 64 = 8. The clamp lands
        // exactly on m_fDestSpeed, which the equality test above relies on.
        m_fSpeed -= std::fabs(0.5f / m_fDecelerationDist * range * range * dt);
        if (m_fSpeed < m_fDestSpeed)
            m_fSpeed = m_fDestSpeed;
    }
    else
    {
        m_fSpeed += std::fabs(0.5f / m_fAccelerationDist * range * range * dt);
        if (m_fSpeed > m_fDestSpeed)
            m_fSpeed = m_fDestSpeed;
    }
}

// Moves the shown yaw by at most one step, the shorter way round. On arrival it returns exactly
// the target, wrapped when smoothing is on, and TurnShownHeading tests for that value.
float CUnit::SmoothYaw(float target)
{
    if (!m_bSmoothRotation)
        return m_fYaw = target;
    float w = m_fRotationSpeed;
    // Equal limits would divide by zero: the rotation speed then stays fixed.
    if (m_bUseAcceleration && m_bUseRotAcceleration && m_fMaxSpeed != m_fMinSpeed)
    {
        const float t = (m_fSpeed - m_fMinSpeed) / (m_fMaxSpeed - m_fMinSpeed);
        w = (1.0f - t) * m_fMinRotSpeed + t * m_fMaxRotSpeed;
    }
    if (m_fYaw == FLT_MAX)
        m_fYaw = target;
    if (m_fYaw > kTwoPi)
        m_fYaw -= kTwoPi;
    else if (m_fYaw < 0)
        m_fYaw += kTwoPi;
    if (target > kTwoPi)
        target -= kTwoPi;
    else if (target < 0)
        target += kTwoPi;
    const float s = Dt() * w;
    const float d = std::fabs(std::fabs(target) - std::fabs(m_fYaw));
    // The second test covers a gap across zero: from 6.2 to 0.1, d is 6.1 but the real gap is
    // 0.18.
    if (s >= d || s >= std::fabs(kTwoPi - d))
        return m_fYaw = target;
    if (m_fYaw > target)
    {
        // A gap of pi or more is shorter the other way. The result may pass 2 pi; the next call
        // wraps it.
        if (m_fYaw - target >= kPi)
            return m_fYaw += s;
        m_fYaw -= s;
        if (m_fYaw < target)
            m_fYaw = target;
    }
    else if (target > m_fYaw)
    {
        if (target - m_fYaw >= kPi)
            return m_fYaw -= s;
        m_fYaw += s;
        if (m_fYaw > target)
            m_fYaw = target;
    }
    return m_fYaw;
}

// Like SmoothYaw, but the rate follows ProfileValue over the angle between m_vTurnStart and the
// target, so callers must set m_vTurnStart first.
float CUnit::SmoothYawAccelerated(float target)
{
    if (!m_bUseRotAcceleration)
        return SmoothYaw(target);
    if (m_fYaw == FLT_MAX)
        m_fYaw = target;
    if (m_fYaw > kTwoPi)
        m_fYaw -= kTwoPi;
    else if (m_fYaw < 0)
        m_fYaw += kTwoPi;
    if (target > kTwoPi)
        target -= kTwoPi;
    else if (target < 0)
        target += kTwoPi;
    if (std::fabs(target - m_fYaw) <= Dt() * m_fRotationSpeed)
        return m_fYaw = target;
    const D3DXVECTOR3& ts = m_vTurnStart;
    float a = std::asin(ts.y / std::sqrt(ts.x * ts.x + ts.y * ts.y));
    if (ts.x < 0)
        a = kPi - a;
    float start = std::isnan(a) ? kHalfPi : (a < -kHalfPi ? a + kFiveHalfPi : a + kHalfPi);
    float total = 0, progress = 0;
    bool wide = false;
    if (start > target)
    {
        total = start - target;
        if (total < kPi)
            progress = m_fYaw - target;
        else
            progress = m_fYaw - start, total = kTwoPi - total, wide = true;
    }
    else
    {
        total = target - start;
        if (total < kPi)
            progress = m_fYaw - start;
        else
            progress = m_fYaw - target, total = kTwoPi - total, wide = true;
    }
    // A turn across zero needs its difference wrapped: start 6.0, target 0.5 and yaw 0.2 give
    // -5.8, which becomes 0.48 out of a total of 0.78.
    if (wide)
    {
        if (progress > kTwoPi)
            progress -= kTwoPi;
        else if (progress < 0)
            progress += kTwoPi;
    }
    const float w = std::fabs(ProfileValue(
        {m_fMaxRotSpeed, m_fMinRotSpeed, m_fRotAccelerationDist, m_fRotDecelerationDist}, progress, total));
    // SmoothYaw is borrowed with changed settings: smoothing on, or it would jump to the target,
    // and acceleration off, or it would replace w by a rate based on linear speed. The members
    // must be restored before returning.
    const bool smooth = m_bSmoothRotation;
    const float saved = m_fRotationSpeed;
    const bool accel = m_bUseAcceleration;
    m_bSmoothRotation = true;
    m_fRotationSpeed = w;
    m_bUseAcceleration = false;
    const float yaw = SmoothYaw(target);
    m_bSmoothRotation = smooth;
    m_fRotationSpeed = saved;
    m_bUseAcceleration = accel;
    return yaw;
}

float CUnit::StepZ(float current, float target)
{
    const float step = Dt() * m_fZChangeSpeed;
    if (target > current)
        return std::min(target, current + step);
    return std::max(target, current - step);
}

// The factors apply from left to right: scale, the user angles in the unit's own frame, the
// heading, then the position, which is thereby neither scaled nor rotated.
void CUnit::WriteRootMatrix(float yaw)
{
    if (!m_pRootObject)
        return;
    D3DXMATRIX user, turn, scale, move, m;
    D3DXMatrixRotationYawPitchRoll(&user, m_vUserAngles.y, m_vUserAngles.x, m_vUserAngles.z);
    D3DXMatrixRotationZ(&turn, yaw);
    D3DXMatrixScaling(&scale, m_fScale, m_fScale, m_fScale);
    D3DXMatrixTranslation(&move, m_vPosition.x, m_vPosition.y, m_vPosition.z);
    m = scale * user * turn * move;
    m_pRootObject->SetLocalMatrix(&m);
}

// previousZ is the height before the move. The surface lookup comes first because its height is
// what StepZ eases towards. Each call also advances the shown yaw by a step.
void CUnit::ApplyTransform(float previousZ)
{
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsWalkable(m_vPosition.x, m_vPosition.y, &m_vPosition);
    D3DXVec3Normalize(&m_vDirection, &m_vDirection);
    const float yaw = SmoothYaw(HeadingYaw(m_vDirection));
    if (m_bPositionFromSurface && m_vPosition.z != previousZ)
        m_vPosition.z = StepZ(previousZ, m_vPosition.z);
    WriteRootMatrix(yaw);
}

bool CUnit::TurnShownHeading()
{
    float yaw = 0;
    DirectionToAngles(m_vDirection, &yaw, nullptr);
    float target = yaw + kHalfPi;
    // The smoothing functions wrap their target the same way; without this a negative target would
    // not equal shown at the end of the turn.
    if (target < 0)
        target += kTwoPi;
    const float shown = SmoothYawAccelerated(target);
    WriteRootMatrix(shown);
    if (shown == target)
    {
        m_vTurnStart = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
        return true;
    }
    return false;
}

bool CUnit::TurnTowards(const D3DXVECTOR3& point)
{
    if (point == m_vPosition)
        return true;
    // Recorded on the first call of a turn alone, and before m_vDirection is overwritten with the
    // new heading below.
    if (IsUnset(m_vTurnStart))
    {
        m_vTurnStart = D3DXVECTOR3(m_vDirection.x, m_vDirection.y, 0);
        D3DXVec3Normalize(&m_vTurnStart, &m_vTurnStart);
    }
    D3DXVECTOR3 heading(point.x - m_vPosition.x, point.y - m_vPosition.y, 0);
    if (D3DXVec3Length(&heading) == 0.0f)
        return true;
    D3DXVec3Normalize(&m_vDirection, &heading);
    return TurnShownHeading();
}

// Plans a path when point is new. A failed plan returns true, which ends the turn for the caller.
bool CUnit::TurnToPathDirection(const D3DXVECTOR3& point)
{
    if (point.x != m_vDestination.x || point.y != m_vDestination.y)
    {
        m_vDestination = point;
        m_bOnPosition = false;
        if (!m_path.BuildPathToPoint(m_vPosition, point.x, point.y))
        {
            SetDestinationUnset();
            return true;
        }
        m_state = kUnitMoving;
    }
    float distance = 1.0f;
    D3DXVECTOR3 p;
    if (m_path.GetPositionAtDistance(distance, &p))
    {
        m_vDirection = m_path.GetDirection();
        m_vDirection.z = 0;
        D3DXVec3Normalize(&m_vDirection, &m_vDirection);
    }
    if (IsUnset(m_vTurnStart))
        m_vTurnStart = m_vDirection;
    return TurnShownHeading();
}

void CUnit::TurnToPositionAtOnce(const D3DXVECTOR3& point)
{
    if (point == m_vPosition)
        return;
    D3DXVECTOR3 heading(point.x - m_vPosition.x, point.y - m_vPosition.y, 0);
    if (D3DXVec3Length(&heading) == 0.0f)
        return;
    D3DXVec3Normalize(&m_vDirection, &heading);
    float yaw = 0;
    DirectionToAngles(m_vDirection, &yaw, nullptr);
    m_fYaw = yaw + kHalfPi;
    if (m_fYaw < 0)
        m_fYaw += kTwoPi;
    WriteRootMatrix(m_fYaw);
}

// Turns the heading alone, from x towards y for a positive angle; the shown yaw follows at the
// next ApplyTransform.
void CUnit::TurnDirection(float sign, float angle)
{
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, sign * angle);
    D3DXVec3TransformNormal(&m_vDirection, &m_vDirection, &turn);
    D3DXVec3Normalize(&m_vDirection, &m_vDirection);
}

void CUnit::TurnStep(float sign)
{
    TurnDirection(sign, Dt() * m_fRotationSpeed);
}

void CUnit::TurnByAngle(float angle)
{
    TurnDirection(1.0f, angle);
    ApplyTransform(m_vPosition.z);
}

// Takes degrees and stores radians; the model changes at the next WriteRootMatrix.
void CUnit::SetUserAngles(float x, float y, float z)
{
    m_vUserAngles = D3DXVECTOR3(x, y, z) * kDegrees;
}

void CUnit::SetUserAngleX(float degrees)
{
    m_vUserAngles.x = degrees * kDegrees;
}

void CUnit::SetUserAngleY(float degrees)
{
    m_vUserAngles.y = degrees * kDegrees;
}

void CUnit::SetUserAngleZ(float degrees)
{
    m_vUserAngles.z = degrees * kDegrees;
}

void CUnit::SetScale(float scale)
{
    m_fScale = scale;
    ApplyTransform(m_vPosition.z);
}
