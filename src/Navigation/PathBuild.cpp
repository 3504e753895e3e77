// Building unit paths: node paths, custom points, segments, arcs, round paths and
// transitions between paths.
#include "Engine/Navigation/Path.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

#include <cmath>

namespace
{

constexpr float kPi = 3.14159265358979f;

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

// A zero vector comes back as zero instead of being divided by its length, so coinciding points
// give a null direction and no NaN enters the path.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    float l = Length(v);
    return l > 0.0f ? v / l : D3DXVECTOR3(0, 0, 0);
}

D3DXVECTOR3 PositionOf(Object* o)
{
    const float* p = o->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

} // namespace

bool CPath::SurfaceValid() const
{
    return m_pSurface && m_pSurface->IsValid();
}

// Each point is stored with its running distance from the first: (0,0,0), (3,4,0), (3,10,0) give
// 0, 5 and 11. The last entry therefore holds the whole length, which GetLength and
// BuildPathToPoint rely on.
void CPath::SetPolyline(const std::vector<D3DXVECTOR3>& points)
{
    m_Polyline.clear();
    float distance = 0.0f;
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        if (i > 0)
            distance += Length(points[i] - points[i - 1]);
        m_Polyline.push_back({distance, points[i]});
    }
}

void CPath::Clear()
{
    m_iKind = kNone;
    m_Nodes.clear();
    m_Polyline.clear();
    m_curve.Clear();
}

bool CPath::BuildNodePath(NetNode* start, NetNode* goal)
{
    m_bLoop = false;
    // The kind is reset before the checks, so a failed build leaves a path that answers no
    // positions.
    m_iKind = kNone;
    if (!start || !SurfaceValid() || !goal || goal == start)
        return false;
    m_Nodes.clear();
    if (!m_pSurface->GetNet().FindPath(start, goal, m_Nodes, m_bThinPath))
        return false;
    std::vector<D3DXVECTOR3> points;
    for (NetNode* n : m_Nodes)
        points.push_back(n->GetPosition());
    // Five or more nodes become a smooth curve, two to four a polyline. A single node has no
    // extent and fails, with the kind still kNone.
    if (points.size() >= 5)
    {
        m_iKind = kCurve;
        m_curve.Clear();
        for (const D3DXVECTOR3& p : points)
            m_curve.AddControlPoint(p);
        return true;
    }
    if (points.size() >= 2)
    {
        m_iKind = kPolyline;
        SetPolyline(points);
        return true;
    }
    return false;
}

bool CPath::BuildPathFromPosition(const D3DXVECTOR3& position, NetNode* goal)
{
    m_bLoop = false;
    m_iKind = kNone;
    if (!goal || !SurfaceValid())
        return false;
    m_Nodes.clear();
    if (!m_pSurface->GetNet().FindPathFromPosition(position, goal, m_Nodes, m_bThinPath) || m_Nodes.empty())
        return false;
    if (m_Nodes.size() >= 6)
    {
        m_iKind = kCurve;
        m_curve.Clear();
        m_curve.AddControlPoint(position);
        // The first node is replaced by the real position and the last one is left out. Six nodes
        // thus give five control points: the position and nodes 1 to 4. BuildPathToPoint appends
        // its exact goal after them.
        for (std::size_t i = 1; i + 1 < m_Nodes.size(); ++i)
            m_curve.AddControlPoint(m_Nodes[i]->GetPosition());
        return true;
    }
    // With the position in front, even a single node makes a valid polyline of two points.
    std::vector<D3DXVECTOR3> points = {position};
    for (NetNode* n : m_Nodes)
        points.push_back(n->GetPosition());
    m_iKind = kPolyline;
    SetPolyline(points);
    return true;
}

bool CPath::BuildPathToPoint(const D3DXVECTOR3& position, float goalX, float goalY)
{
    m_bLoop = false;
    NetNode* s = m_pSurface ? m_pSurface->FindNodeNear(goalX, goalY) : nullptr;
    if (!s || !BuildPathFromPosition(position, s))
        return false;
    // The goal has only x and y, so it borrows its height from the node found near it.
    const D3DXVECTOR3 g(goalX, goalY, s->GetPosition().z);
    if (m_iKind == kPolyline)
    {
        // The goal shares the node's height, so the horizontal distance is the full one between
        // them. When it is zero nothing is appended, which avoids a segment without length.
        const float horizontal = std::hypot(g.x - s->GetPosition().x, g.y - s->GetPosition().y);
        if (horizontal > 0.0f)
            m_Polyline.push_back({m_Polyline.back().fDistance + horizontal, g});
    }
    else if (m_iKind == kCurve)
        m_curve.AddControlPoint(g);
    return true;
}

bool CPath::BuildStraightPath(const D3DXVECTOR3& from, const D3DXVECTOR3& to)
{
    m_bLoop = false;
    m_vStart = from;
    m_vLineEnd = to;
    m_iKind = kSegment;
    // Equal ends leave m_vDirection at its former value. The build still succeeds, and
    // GetPositionAtDistance then answers false with the start point.
    if (from != to)
        m_vDirection = Normalized(to - from);
    return true;
}

bool CPath::SetArc(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, int side, float arcAngle)
{
    m_bLoop = false;
    m_iKind = kArc;
    m_vCentre = centre;
    m_vStart = start;
    m_fArcAngle = arcAngle;
    m_iSide = side;
    // A little wider than the start point, so that the unit clears what it circles.
    m_fRadius = Length(start - centre) * 1.01f;
    float pitch;
    // Only the heading from the centre to the start is kept, as the angle the arc counts from; the
    // pitch is discarded.
    DirectionToAngles(Normalized(start - centre), &m_fStartAngle, &pitch);
    // A start lying on the centre gives radius zero and fails, and GetPositionAtDistance refuses
    // such an arc too.
    return m_fRadius > 0.0f;
}

// Sweeps from start to target around the centre while blending the radius from one distance to the
// other. With distances 10 and 20 and a quarter turn, the fifth of the nine inner points lies at
// 45 degrees and radius 15.
bool CPath::BuildRoundPath(const D3DXVECTOR3& start, const D3DXVECTOR3& centre, const D3DXVECTOR3& target)
{
    m_bLoop = false;
    m_iKind = kCurve;
    m_curve.Clear();
    D3DXVECTOR3 u = start - centre, v = target - centre;
    const float r1 = Length(u), r2 = Length(v);
    u = Normalized(u);
    v = Normalized(v);
    D3DXVECTOR3 cross;
    D3DXVec3Cross(&cross, &u, &v);
    // This angle has no sign, it runs from 0 to pi, so the direction of the turn has to be found
    // separately.
    const float angle = std::atan2(Length(cross), D3DXVec3Dot(&u, &v));
    // w is v turned a quarter clockwise in the plane. If u lies within 90 degrees of w, the short
    // way from u to v is counterclockwise: u = (1,0) and v = (0,1) give w = (1,0) and sign +1.
    D3DXVECTOR3 w(v.y, -v.x, 0.0f), crossW;
    D3DXVec3Cross(&crossW, &u, &w);
    const float sign = std::atan2(Length(crossW), D3DXVec3Dot(&u, &w)) < kPi / 2 ? 1.0f : -1.0f;
    m_curve.AddControlPoint(start);
    for (int i = 1; i <= 9; ++i)
    {
        const float f = static_cast<float>(i) / 10.0f;
        D3DXMATRIX rotation;
        D3DXMatrixRotationZ(&rotation, sign * angle * f);
        D3DXVECTOR3 dir;
        D3DXVec3TransformNormal(&dir, &u, &rotation);
        m_curve.AddControlPoint(centre + dir * ((1.0f - f) * r1 + f * r2));
    }
    // The exact target closes the curve, so rounding in the rotations cannot move its end; the
    // start was added the same way.
    m_curve.AddControlPoint(target);
    return true;
}

bool CPath::BuildRoundPathAroundObjects(const D3DXVECTOR3& start, Object* centreObject, Object* targetObject)
{
    // One object as both centre and target would give no direction to turn towards.
    if (!centreObject || !targetObject || centreObject == targetObject)
        return false;
    return BuildRoundPath(start, PositionOf(centreObject), PositionOf(targetObject));
}

bool CPath::BuildCustomPath(const std::vector<D3DXVECTOR3>& points)
{
    m_bLoop = false;
    // Clearing comes before the count check, so too few points leave an empty path and not the
    // previous one.
    Clear();
    if (points.size() < 2)
    {
        LogPrint(&g_Log, "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n");
        return false;
    }
    // Four or more points are smoothed into a curve; two or three stay straight lines.
    if (points.size() > 3)
    {
        m_iKind = kCurve;
        for (const D3DXVECTOR3& p : points)
            m_curve.AddControlPoint(p);
    }
    else
    {
        m_iKind = kPolyline;
        SetPolyline(points);
    }
    return true;
}

bool CPath::BuildCustomPathPolyline(const std::vector<D3DXVECTOR3>& points)
{
    m_bLoop = false;
    Clear();
    if (points.size() < 2)
    {
        LogPrint(&g_Log,
                 "Error at function CPath::BuildCustomPathPolyline not enough points, must be at least 2.\n");
        return false;
    }
    m_iKind = kPolyline;
    SetPolyline(points);
    return true;
}

// Builds a transition from this path at the given distance onto newPath, replacing this path by
// the result. Up to the Clear below, a failure keeps the current shape.
bool CPath::BuildIntermediatePath(float distance, CPath* newPath, float* newDistance, float transitionLength)
{
    m_bLoop = false;
    if (!newPath)
    {
        LogPrint(&g_Log, "Error at function CPath::BuildIntermediatePath, new path is null.\n");
        return false;
    }
    D3DXVECTOR3 p;
    if (!GetPositionAtDistance(distance, &p))
    {
        LogPrint(&g_Log,
                 "Error at function CPath::BuildIntermediatePath, failed to get initial position on this "
                 "path.\n");
        return false;
    }
    // GetPositionAtDistance has just brought m_vDirection up to date for p, so it must run before
    // this copy.
    const D3DXVECTOR3 dir = m_vDirection;
    D3DXVECTOR3 q;
    float qDistance;
    if (!newPath->FindNearestPosition(&q, &qDistance, p))
    {
        LogPrint(&g_Log,
                 "Error at function CPath::BuildIntermediatePath, failed to get nearest position on new "
                 "path.\n");
        return false;
    }
    // Without a transition length the two points are joined by a straight line, and newDistance is
    // not written.
    if (transitionLength == 0.0f)
        return BuildStraightPath(p, q);
    Clear();
    m_iKind = kCurve;
    m_curve.AddControlPoint(p);
    // The inner control points lie a third of the length along the old direction and a third back
    // along the new one, so the curve leaves and joins smoothly. A length of 30 puts them 10 from
    // each end.
    m_curve.AddControlPoint(p + dir * (transitionLength / 3.0f));
    // The variable is passed by reference and wrapped on a looping path: nearest 90 plus 30 on a
    // length of 100 becomes 20, and the caller receives that wrapped value.
    float joinDistance = qDistance + transitionLength;
    D3DXVECTOR3 r;
    if (!newPath->GetPositionAtDistance(joinDistance, &r))
    {
        LogPrint(&g_Log,
                 "Error at function CPath::BuildIntermediatePath, failed to get additional position on new "
                 "path.\n");
        Clear();
        return false;
    }
    // The direction belongs to the position asked last, so this has to follow the call that
    // fetched r.
    const D3DXVECTOR3 dir2 = newPath->GetDirection();
    m_curve.AddControlPoint(r - dir2 * (transitionLength / 3.0f));
    m_curve.AddControlPoint(r);
    if (newDistance)
        *newDistance = joinDistance;
    return true;
}

bool CPath::BuildFromPath(CPath& other, int count)
{
    if (count <= 2)
        return false;
    // There is one interval fewer than samples: a length of 90 with count 4 gives samples at 0,
    // 30, 60 and 90.
    const float step = other.GetLength() / static_cast<float>(count - 1);
    std::vector<D3DXVECTOR3> points;
    for (int i = 0; i < count; ++i)
    {
        float d = static_cast<float>(i) * step;
        D3DXVECTOR3 p = other.GetPosition();
        // The last sample lies at the end, where most kinds answer false with the end
        // point; that point is still the one wanted.
        if (!other.GetPositionAtDistance(d, &p) && i == count - 1)
            other.GetEndPoint(&p);
        points.push_back(p);
    }
    // Repeating the first point closes the ring, so wrapping from the end to the start makes no
    // jump.
    if (other.GetLoop() && !points.empty())
        points.push_back(points.front());
    const bool result = BuildCustomPath(points);
    // BuildCustomPath switches looping off, so the flag can only be copied after it.
    m_bLoop = other.GetLoop();
    return result;
}
