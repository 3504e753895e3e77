// The per-frame movement steps (net path, straight path, round path) with their
// states Moving, Resolve and Avoid, and the path and placement operations.
#include "Engine/Units/Unit.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"

#include <cfloat>
#include <cmath>

namespace
{
constexpr float kEpsilon = 1.1920929e-7f;
constexpr float kAvoidTime = 3.0f;
constexpr float kTwoPi = 6.2831855f;
// Size of the overlay markers of a failed planning.
constexpr float kFailedPlanMarkerSize = 10.0f;
} // namespace

// 0 means no wait is set. An expired time is cleared here, so later calls return at the first
// test.
bool CUnit::Waiting()
{
    if (m_fWaitUntil == 0.0f)
        return false;
    if (GetTime() < m_fWaitUntil)
        return true;
    m_fWaitUntil = 0.0f;
    return false;
}

// Moves one step along m_path and saves the values from before it, which CollisionCheck needs to
// undo the step. False means the path gave no position at the new distance; callers treat that as
// its end.
bool CUnit::Advance(float d, D3DXVECTOR3* savedPosition, D3DXVECTOR3* savedDirection, float* savedDistance)
{
    *savedDistance = m_fPathDistance;
    *savedPosition = m_vPosition;
    *savedDirection = m_vDirection;
    m_fPathDistance += d;
    const bool point = m_path.GetPositionAtDistance(m_fPathDistance, &m_vPosition);
    m_vDirection = m_path.GetDirection();
    // A zero direction has no yaw, so the previous heading is kept.
    if (D3DXVec3Length(&m_vDirection) == 0.0f)
        m_vDirection = *savedDirection;
    return point;
}

void CUnit::MoveAlongPath(const D3DXVECTOR3& endTarget)
{
    D3DXVECTOR3 position, direction;
    float distance = 0;
    const float d = Dt() * m_fSpeed;
    if (!Advance(d, &position, &direction, &distance))
    {
        // The last step snaps to the exact target and skips the collision check.
        m_vPosition = endTarget;
        m_bOnPosition = true;
        m_fPathDistance = 0;
        return;
    }
    CollisionCheck(d, position, direction, distance);
}

// Lets the step stand if nothing was hit or PushAside deals with the first unit hit. Otherwise the
// step is undone before StartResolve, so that resolving begins from the place held before the
// collision.
void CUnit::CollisionCheck(float d, const D3DXVECTOR3& position, const D3DXVECTOR3& direction, float distance)
{
    if (!DetectCollisions() || m_collided.empty() || PushAside(*m_collided.front()))
        return;
    m_fPathDistance = distance;
    m_vPosition = position;
    m_vDirection = direction;
    StartResolve(d);
}

// One frame of movement over the net. A new target uses the frame for planning; otherwise the
// state decides: Moving follows the path, Resolve follows it for a limited time, Avoid leaves it
// to turn past a unit met head-on.
void CUnit::FollowPathStep(const D3DXVECTOR3& target)
{
    UpdateSpeed();
    if (Waiting())
        return;
    const float z0 = m_vPosition.z;
    const float dt = Dt();
    // While this flag is true the radius factor stays 1, and the code below neither enters Avoid
    // nor runs the resolve timer.
    if (!g_unitAvoidance)
        UpdateRadiusFactor(dt);
    else
        m_fRadiusFactor = 1.0f;
    m_bNearUnit = false;
    m_nearUnits.clear();
    // Height is ignored, so a target that moves in z alone isn't planned again. Near 100
    // neighbouring floats lie about 0.0000076 apart, so there the tolerance amounts to equality.
    if (std::fabs(target.x - m_vDestination.x) > kEpsilon ||
        std::fabs(target.y - m_vDestination.y) > kEpsilon)
    {
        m_vDestination = target;
        m_bOnPosition = false;
        if (m_path.BuildPathToPoint(m_vPosition, target.x, target.y))
        {
            m_fPathDistance = 0;
            m_state = kUnitMoving;
            ApplyTransform(z0);
            return;
        }
        if (m_bDebugOutput)
        {
            m_debugStrings.push_back("___Debug_Error: Failed to build path");
            // Where the unit stands, where it could not get to, and the way between.
            CDebugInfo* debug = CDebugInfo::Instance();
            const D3DXCOLOR red(1, 0, 0, 1);
            CPath::DrawMarker(debug, m_vPosition, kFailedPlanMarkerSize, red);
            CPath::DrawMarker(debug, m_vDestination, kFailedPlanMarkerSize, red);
            debug->AddLine(m_vPosition, m_vDestination, red);
        }
        SetDestinationUnset();
        m_bOnPosition = true;
        return;
    }
    D3DXVECTOR3 position, direction;
    float distance = 0;
    if (m_state == kUnitMoving)
    {
        MoveAlongPath(m_vDestination);
        if (!g_unitAvoidance && !m_bOnPosition)
        {
            // (the collision check ran inside the move)
            if (CUnit* other = FindHeadOnUnit())
            {
                m_state = kUnitAvoid;
                // The unit with the higher priority picks the side for both. Turning the same way
                // round takes two units that face each other apart, while opposite turns would
                // bring them to the same side.
                if (m_iPriority > other->m_iPriority)
                {
                    ChooseAvoidSide(*other);
                    other->m_iAvoidSide = m_iAvoidSide;
                }
                m_fAvoidUntil = GetTime() + kAvoidTime;
            }
        }
    }
    else if (m_state == kUnitResolve)
    {
        const float d = dt * m_fSpeed;
        if (!Advance(d, &position, &direction, &distance))
        {
            if (!m_path.BuildPathToPoint(m_vPosition, m_vDestination.x, m_vDestination.y))
            {
                m_state = kUnitMoving;
                m_bOnPosition = false;
            }
            m_fPathDistance = 0;
            m_fResolveTime = 0;
        }
        if (!g_unitAvoidance)
        {
            CollisionCheck(d, position, direction, distance);
            m_fResolveTime -= dt;
            if (m_fResolveTime <= 0)
            {
                const bool planned = m_path.BuildPathToPoint(m_vPosition, m_vDestination.x, m_vDestination.y);
                m_state = kUnitMoving;
                m_fPathDistance = 0;
                m_fResolveTime = 0;
                if (planned)
                    SetDestinationUnset();
            }
        }
    }
    else if (m_state == kUnitAvoid)
    {
        if (FindHeadOnUnit())
            TurnStep(m_iAvoidSide == 1 ? 1.0f : -1.0f);
        const float d = dt * m_fSpeed;
        distance = m_fPathDistance;
        position = m_vPosition;
        direction = m_vDirection;
        // The path distance keeps counting although the unit moves along its own heading, so p is
        // where it would have been on the path.
        m_fPathDistance += d;
        D3DXVECTOR3 p(m_vPosition);
        m_path.GetPositionAtDistance(m_fPathDistance, &p);
        D3DXVec3Normalize(&m_vDirection, &m_vDirection);
        m_vPosition += m_vDirection * d;
        const D3DXVECTOR3 off = m_vPosition - p;
        // With radius 2 the unit may stray up to 6 from that point before the detour is given up.
        if (D3DXVec3Length(&off) > 3.0f * m_fRadius)
        {
            SetDestinationUnset();
            m_state = kUnitMoving;
            m_fPathDistance = 0;
            m_fAvoidUntil = 0;
        }
        // Stepping off the walkable surface while turning away ends the detour.
        if (m_bPositionFromSurface && !IsSurfacePoint(&m_vPosition))
        {
            m_vPosition = position;
            m_vDirection = direction;
            m_fPathDistance = distance;
            SetDestinationUnset();
            m_state = kUnitMoving;
            m_fAvoidUntil = 0;
        }
        else
            CollisionCheck(d, position, direction, distance);
        // The state is tested again because the branches above may already have ended Avoid.
        if (GetTime() > m_fAvoidUntil && m_state == kUnitAvoid)
        {
            SetDestinationUnset();
            m_fAvoidUntil = 0;
            m_fPathDistance = 0;
            m_state = kUnitMoving;
        }
    }
    ApplyTransform(z0);
}

// Shared by the straight and round paths; the caller's rebuild makes the path again from the
// current position. Running out of path also uses up the resolve time. True means Resolve has
// ended and the unit is Moving again.
template <typename Rebuild> bool CUnit::ResolveStep(float dt, Rebuild&& rebuild)
{
    D3DXVECTOR3 position, direction;
    float distance = 0;
    const float d = dt * m_fSpeed;
    if (!Advance(d, &position, &direction, &distance))
    {
        rebuild();
        m_fPathDistance = 0;
        m_fResolveTime = 0;
    }
    CollisionCheck(d, position, direction, distance);
    m_fResolveTime -= dt;
    if (m_fResolveTime <= 0)
    {
        rebuild();
        m_state = kUnitMoving;
        m_fPathDistance = 0;
        m_fResolveTime = 0;
        return true;
    }
    return false;
}

// Moves in a straight line instead of over the net. A new target is planned and followed in the
// same frame.
void CUnit::MoveToStep(const D3DXVECTOR3& target)
{
    if (target.x == m_vPosition.x && target.y == m_vPosition.y)
    {
        m_bOnPosition = true;
        return;
    }
    UpdateSpeed();
    // There is no Avoid branch here, so a unit left in that state by FollowPathStep would
    // otherwise stand still.
    if (m_state == kUnitAvoid)
        m_state = kUnitMoving;
    if (Waiting())
        return;
    const float z0 = m_vPosition.z;
    const float dt = Dt();
    if (target.x != m_vDestination.x || target.y != m_vDestination.y)
    {
        m_vDestination = target;
        m_bOnPosition = false;
        m_path.BuildStraightPath(m_vPosition, target);
        m_fPathDistance = 0;
        m_state = kUnitMoving;
    }
    // When Resolve ends the destination is unset, so that the next call sees a new target and
    // builds a line from where the unit then stands.
    if (m_state == kUnitMoving)
        MoveAlongPath(m_vDestination);
    else if (m_state == kUnitResolve &&
             ResolveStep(dt, [this] { m_path.BuildStraightPath(m_vPosition, m_vDestination); }))
        SetDestinationUnset();
    ApplyTransform(z0);
}

void CUnit::FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& target)
{
    UpdateSpeed();
    if (m_state == kUnitAvoid)
        m_state = kUnitMoving;
    if (Waiting())
        return;
    const float z0 = m_vPosition.z;
    const float dt = Dt();
    // Centre and target have their own fields, compared exactly and with height, so a shift of
    // either builds a new path from the current position.
    if (centre != m_vRoundCentre || target != m_vRoundTarget)
    {
        m_vRoundCentre = centre;
        m_vRoundTarget = target;
        m_bOnPosition = false;
        m_path.BuildRoundPath(m_vPosition, centre, target);
        m_state = kUnitMoving;
    }
    if (m_state == kUnitMoving)
        MoveAlongPath(m_vRoundTarget);
    else if (m_state == kUnitResolve)
        ResolveStep(dt, [this] { m_path.BuildRoundPath(m_vPosition, m_vRoundCentre, m_vRoundTarget); });
    ApplyTransform(z0);
}

// Reads both positions on each call, so moving objects lead to new paths. Neither pointer may be
// null.
void CUnit::FollowRoundPath(Object* centreObject, Object* targetObject)
{
    const float* c = centreObject->GetPosition();
    const float* t = targetObject->GetPosition();
    FollowRoundPathStep(D3DXVECTOR3(c[0], c[1], c[2]), D3DXVECTOR3(t[0], t[1], t[2]));
}

// ---- Paths and positions

float CUnit::GetPathLength()
{
    return m_path.GetLength();
}

bool CUnit::SameDestination(const D3DXVECTOR3& point) const
{
    return std::fabs(point.x - m_vDestination.x) <= kEpsilon &&
           std::fabs(point.y - m_vDestination.y) <= kEpsilon;
}

// Can be called each frame: an unchanged destination returns true without planning. FollowPathStep
// uses the same tolerance, so it follows this path without planning again.
bool CUnit::BuildPath(const D3DXVECTOR3& point)
{
    if (SameDestination(point))
        return true;
    m_vDestination = point;
    m_bOnPosition = false;
    if (m_path.BuildPathToPoint(m_vPosition, point.x, point.y))
    {
        m_state = kUnitMoving;
        m_fPathDistance = 0;
        return true;
    }
    SetDestinationUnset();
    return false;
}

// Follows m_path as it stands, with no look at the destination, waits or collisions, which suits a
// path from SetCustomPath.
void CUnit::Move()
{
    UpdateSpeed();
    m_state = kUnitMoving;
    const float z0 = m_vPosition.z;
    float d = m_fPathDistance + Dt() * m_fSpeed;
    if (m_path.GetPositionAtDistance(d, &m_vPosition))
    {
        m_vDirection = m_path.GetDirection();
        m_bOnPosition = false;
    }
    else
        m_bOnPosition = true;
    m_fPathDistance = d;
    ApplyTransform(z0);
}

// An unknown name leaves the current path in place. m_fPathDistance stays as it was;
// PathPositionTo places the unit on the new path.
void CUnit::SetCustomPath(const std::string& name)
{
    CPath* path = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!path)
    {
        LogPrint(&g_Log, "Failed to set custom path '%s' (doesn't exist)\n", name.c_str());
        return;
    }
    // Read before the assignment, which overwrites it; a path stored without a surface would
    // otherwise take the unit's surface away.
    Surface* surface = m_path.GetSurface();
    m_path = *path;
    if (!m_path.GetSurface())
        m_path.SetSurface(surface);
    m_bOnPosition = false;
}

// The checks work on a local point, so a refusal leaves the unit's position and distance
// unchanged.
bool CUnit::PathPositionTo(float distance)
{
    D3DXVECTOR3 point;
    if (!m_path.GetPositionAtDistance(distance, &point))
    {
        LogPrint(&g_Log, "Warning unable to set new path position, failed to get position from path.\n");
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    if (m_pManager && m_pManager->IsPositionOccupied(point, this))
    {
        LogPrint(&g_Log, "Warning unable to set new path position, collisions detected.\n");
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    m_fPathDistance = distance;
    m_vPosition = point;
    m_vDirection = m_path.GetDirection();
    m_bOnPosition = distance == m_path.GetLength();
    // Taking the ground height first leaves ApplyTransform no change to ease, so the unit is put
    // there at once.
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsWalkable(m_vPosition.x, m_vPosition.y, &m_vPosition);
    ApplyTransform(m_vPosition.z);
    return true;
}

// Units not tied to the surface pass without a test. For the others a missing surface means false,
// and the test may write to point.
bool CUnit::IsSurfacePoint(D3DXVECTOR3* point) const
{
    if (!m_bPositionFromSurface)
        return true;
    return m_pSurface && m_pSurface->IsWalkable(point->x, point->y, point);
}

// Occupancy is tested at the point as given, before the surface test can adjust it. On false the
// unit hasn't moved.
bool CUnit::SetPosition(D3DXVECTOR3 point)
{
    if (m_pManager && m_pManager->IsPositionOccupied(point, this))
    {
        LogPrint(&g_Log, "Error in function Unit:SetPosition. Failed to set new position, position already "
                         "occupied.\n");
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    if (!IsSurfacePoint(&point))
    {
        LogPrint(&g_Log,
                 "Error in function Unit:SetPosition. Trying to set incorrect position. Position must be on "
                 "surface\n");
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    m_vPosition = point;
    ApplyTransform(m_vPosition.z);
    return true;
}

// Skips the occupancy test and ignores the surface result, so a point off the surface is accepted.
void CUnit::ForceSetPosition(D3DXVECTOR3 point)
{
    m_vPosition = point;
    if (m_bPositionFromSurface && m_pSurface)
        m_pSurface->IsWalkable(point.x, point.y, &m_vPosition);
    ApplyTransform(m_vPosition.z);
}

// Tries ten points on the circle itself, not inside it: centre (10, 5) and radius 4 with angle 0
// give (14, 5). If all fail the unit stays put.
bool CUnit::SetRandomPosition(const D3DXVECTOR3& centre, float radius)
{
    for (int i = 0; i < 10; ++i)
    {
        const float angle = RandomRange(0.0f, kTwoPi);
        D3DXVECTOR3 p(centre.x + std::cos(angle) * radius, centre.y + std::sin(angle) * radius, centre.z);
        if (m_pManager && m_pManager->IsPositionOccupied(p, this))
            continue;
        if (!IsSurfacePoint(&p))
            continue;
        m_vPosition = p;
        ApplyTransform(p.z);
        return true;
    }
    return false;
}

// Tries five random nodes and reports the first that passes, without moving the unit; out is
// written on success alone.
bool CUnit::FindRandomFreePosition(D3DXVECTOR3* out)
{
    for (int i = 0; i < 5; ++i)
    {
        if (!m_pSurface || !m_pSurface->IsValid())
            continue;
        NetNode* node = m_pSurface->GetNet().GetRandomNode();
        if (!node)
            continue;
        D3DXVECTOR3 p = node->GetPosition();
        if (m_pManager && m_pManager->IsPositionOccupied(p, this))
            continue;
        if (!IsSurfacePoint(&p))
            continue;
        *out = p;
        return true;
    }
    return false;
}

bool CUnit::BuildIntermediatePath(const std::string& name, float* newDistance, float transitionLength)
{
    CPath* target = m_pManager ? m_pManager->GetCustomPath(name) : nullptr;
    if (!target)
    {
        LogPrint(&g_Log, "Error at function CUnit::BuildIntermediatePath, no path with name %s.\n",
                 name.c_str());
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    if (!m_path.BuildIntermediatePath(m_fPathDistance, target, newDistance, transitionLength))
    {
        LogPrint(&g_Log, "Error at function CUnit::BuildIntermediatePath failed to build path.\n");
        LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
        return false;
    }
    // m_fPathDistance was measured on the path before the transition, so the unit is placed anew
    // at distance 0.
    PathPositionTo(0.0f);
    return true;
}

// A node in range is returned without an occupancy test; the fallback picks from the whole net and
// does test it.
D3DXVECTOR3 CUnit::FindRandomFreePositionNear(const D3DXVECTOR3& point, float a, float b)
{
    if (m_pSurface && m_pSurface->IsValid())
        if (NetNode* node = m_pSurface->GetNet().GetRandomNodeInRange(point, a, b))
            return node->GetPosition();
    return FindRandomFreePosition();
}

// The origin stands for failure here; the overload that returns bool tells it apart from a real
// position at the origin.
D3DXVECTOR3 CUnit::FindRandomFreePosition()
{
    D3DXVECTOR3 found(0, 0, 0);
    if (!FindRandomFreePosition(&found))
        found = D3DXVECTOR3(0, 0, 0);
    return found;
}

D3DXVECTOR3 CUnit::GetRandomSurfacePositionCollection(const std::string& name) const
{
    return m_pManager ? m_pManager->GetRandomCollectionPosition(name) : D3DXVECTOR3(0, 0, 0);
}

// Unlike IsSurfacePoint this asks for a height regardless of m_bPositionFromSurface, and discards
// it.
bool CUnit::IsValidSurfacePosition(float x, float y) const
{
    D3DXVECTOR3 ground;
    return m_pSurface && m_pSurface->GetHeightAt(x, y, &ground);
}
