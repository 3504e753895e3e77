// Positions along a unit path, nearest positions, looks ahead and debug drawing.
#include "Engine/Navigation/Path.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Text/DebugInfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace
{

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    float l = Length(v);
    return l > 0.0f ? v / l : D3DXVECTOR3(0, 0, 0);
}

} // namespace

// IsWalkable may write to the point through its last argument. Its answer is ignored, so a segment
// keeps its point even where an arc would fail.
void CPath::PlacePoint(D3DXVECTOR3* point) const
{
    if (m_bCheckSurface && m_pSurface)
        m_pSurface->IsWalkable(point->x, point->y, point);
}

float CPath::GetLength()
{
    switch (m_iKind)
    {
    case kCurve:
        return m_curve.GetLength();
    case kPolyline:
        return m_Polyline.empty() ? 0.0f : m_Polyline.back().fDistance;
    case kSegment:
        return Length(m_vLineEnd - m_vStart);
    case kArc:
        return m_fArcAngle * m_fRadius;
    default:
        return 0.0f;
    }
}

// Besides filling out, this moves the path's current position and direction, which other methods
// read afterwards. The distance is passed by reference and is changed when a loop wraps.
bool CPath::GetPositionAtDistance(float& distance, D3DXVECTOR3* out)
{
    if (m_iKind != kNone && m_bLoop)
    {
        const float length = GetLength();
        // A path without length has nothing to wrap around.
        if (length > 0.0f && distance > length)
            distance = std::fmod(distance, length);
    }
    const float d = distance;
    switch (m_iKind)
    {
    case kCurve: {
        const float length = m_curve.GetLength();
        D3DXVECTOR3 p;
        // Distances past the end are clamped, so the caller gets the end point along with the
        // answer false. If the curve yields no point, the last known position is returned.
        if (m_curve.GetPointAtDistance(d > length ? length : d, &p))
        {
            m_vPosition = p;
            m_vDirection = m_curve.GetTangent();
        }
        *out = m_vPosition;
        return !(d > length);
    }
    case kPolyline: {
        if (m_Polyline.empty())
            return false;
        const std::size_t n = m_Polyline.size();
        // Only distances beyond the total end here. At exactly the total no segment below
        // qualifies and out stays unwritten, so callers that want the end use GetEndPoint.
        if (d > m_Polyline.back().fDistance)
        {
            m_vPosition = *out = m_Polyline.back().vPosition;
            if (n >= 2)
                m_vDirection = Normalized(m_Polyline[n - 1].vPosition - m_Polyline[n - 2].vPosition);
            return false;
        }
        for (std::size_t k = 1; k < n; ++k)
        {
            const SplinePoint &a = m_Polyline[k - 1], &b = m_Polyline[k];
            if (!(b.fDistance > d))
                continue;
            const float span = b.fDistance - a.fDistance;
            // With stored distances 0, 5 and 11, a distance of 8 falls in the second segment with
            // t = (8 - 5) / 6 = 0.5. Negative distances are held at the first point, and repeated
            // points cannot cause a division by zero.
            const float t = span > 0.0f ? std::max(0.0f, (d - a.fDistance) / span) : 0.0f;
            m_vPosition = *out = a.vPosition + (b.vPosition - a.vPosition) * t;
            m_vDirection = Normalized(b.vPosition - a.vPosition);
            return true;
        }
        return false;
    }
    case kSegment: {
        if (m_vStart == m_vLineEnd)
        {
            m_vPosition = *out = m_vStart;
            return false;
        }
        const float length = Length(m_vLineEnd - m_vStart);
        // The end itself already counts as outside: it returns the end point with false. The
        // direction is not touched, since BuildStraightPath set it for the whole segment.
        const bool inside = d < length;
        D3DXVECTOR3 p = inside ? m_vStart + Normalized(m_vLineEnd - m_vStart) * d : m_vLineEnd;
        PlacePoint(&p);
        m_vPosition = *out = p;
        return inside;
    }
    case kArc: {
        if (!(m_fRadius > 0.0f))
            return false;
        // Distance divided by radius is the angle travelled: 10 along a radius of 5 is 2 radians.
        const float a = d / m_fRadius;
        if (!(a < m_fArcAngle))
            return false;
        // Side 1 runs clockwise with a falling angle, any other value counterclockwise. The sign s
        // below must match, or the unit would face against its motion.
        const float angle = m_iSide == 1 ? m_fStartAngle - a : m_fStartAngle + a;
        out->x = std::cos(angle) * m_fRadius + m_vCentre.x;
        out->y = std::sin(angle) * m_fRadius + m_vCentre.y;
        // Unlike a segment, an arc fails where the surface is not walkable, and the current
        // position and direction then stay as they were.
        if (m_bCheckSurface && m_pSurface && !m_pSurface->IsWalkable(out->x, out->y, out))
            return false;
        m_vPosition = *out;
        const float s = m_iSide == 1 ? 1.0f : -1.0f;
        m_vDirection = Normalized(D3DXVECTOR3(s * (out->y - m_vCentre.y), -s * (out->x - m_vCentre.x), 0.0f));
        return true;
    }
    default:
        return false;
    }
}

// Curves, polylines and segments answer from their stored ends without moving the current
// position; an arc goes through GetPositionAtDistance and does move it.
bool CPath::GetEndPoint(D3DXVECTOR3* out)
{
    switch (m_iKind)
    {
    case kCurve:
        if (m_curve.GetControlPointCount() == 0)
            return false;
        *out = m_curve.GetControlPoint(m_curve.GetControlPointCount() - 1);
        return true;
    case kPolyline:
        if (m_Polyline.empty())
            return false;
        *out = m_Polyline.back().vPosition;
        return true;
    case kSegment:
        *out = m_vLineEnd;
        PlacePoint(out);
        return true;
    default: {
        // An arc answers just short of its end.
        float d = std::nextafter(GetLength(), 0.0f);
        return GetPositionAtDistance(d, out);
    }
    }
}

// Samples the path at 31 even steps and keeps the closest, so the precision is a thirtieth of the
// length: steps of 2 on a path of 60. One failed sample fails the whole search, and the current
// position moves along with the samples.
bool CPath::FindNearestPosition(D3DXVECTOR3* out, float* outDistance, const D3DXVECTOR3& point)
{
    const float length = GetLength();
    float best = FLT_MAX;
    for (int k = 0; k <= 30; ++k)
    {
        float d = static_cast<float>(k) * length / 30.0f;
        D3DXVECTOR3 p = point;
        // The last sample is the end, where every kind answers false: its end point
        // is taken instead, so that a path can be joined at its end.
        const bool ok = k < 30 ? GetPositionAtDistance(d, &p) : GetEndPoint(&p);
        if (!ok)
            return false;
        const float distance = Length(p - point);
        // The strict comparison keeps the earlier of two equally near samples.
        if (distance < best)
        {
            best = distance;
            *out = p;
            *outDistance = k < 30 ? d : length;
        }
    }
    return true;
}

// Tests count samples measured from the start of the path, not from the unit. A negative range
// counts as blocked, and without samples nothing is blocked.
bool CPath::IsBlockedAhead(const CUnit* unit, IPositionOccupancy* occupancy, float maxDistance, int count)
{
    if (maxDistance < 0.0f)
        return true;
    if (count < 1)
        return false;
    // The range is cut to the path's length: length 100, range 40 and count 4 test 10, 20, 30 and
    // 40.
    const float step = std::min(GetLength(), maxDistance) / static_cast<float>(count);
    float d = 0.0f;
    for (int i = 0; i < count; ++i)
    {
        d += step;
        // A copy is passed because a looping path wraps its argument; d itself must keep growing
        // evenly.
        float asked = d;
        D3DXVECTOR3 p;
        // A position the path cannot give counts as blocked, just like an occupied one.
        if (!GetPositionAtDistance(asked, &p) || (occupancy && occupancy->IsPositionOccupied(p, unit)))
            return true;
    }
    return false;
}

bool CPath::EndsWithin(float maxDistance, int count)
{
    if (maxDistance < 0.0f)
        return true;
    if (count < 1)
        return false;
    const bool loop = m_bLoop;
    // A looping path would wrap instead of ending, so looping is off during the test. The loop
    // below stops through its condition and not by returning, so that the flag is restored.
    m_bLoop = false;
    const float step = std::min(GetLength(), maxDistance) / static_cast<float>(count);
    float d = 0.0f;
    bool ends = false;
    for (int i = 0; i < count && !ends; ++i)
    {
        d += step;
        float asked = d;
        D3DXVECTOR3 p;
        ends = !GetPositionAtDistance(asked, &p);
    }
    m_bLoop = loop;
    return ends;
}

void CPath::DrawMarker(CDebugInfo* debug, const D3DXVECTOR3& p, float a, const D3DXCOLOR& colour)
{
    if (!debug)
        return;
    // The marker is a pyramid standing on its tip at p: a size of 100 puts four corners 25 from
    // the axis at height 100.
    const D3DXVECTOR3 top(p.x, p.y, p.z + a);
    const D3DXVECTOR3 tips[4] = {{p.x + a / 4, p.y, p.z + a},
                                 {p.x - a / 4, p.y, p.z + a},
                                 {p.x, p.y + a / 4, p.z + a},
                                 {p.x, p.y - a / 4, p.z + a}};
    debug->AddLine(p, top, colour);
    for (const D3DXVECTOR3& t : tips)
        debug->AddLine(p, t, colour);
    debug->AddLine(tips[0], tips[1], colour);
    debug->AddLine(tips[2], tips[3], colour);
}

void CPath::DrawDebug(CDebugInfo* debug)
{
    if (!debug)
        return;
    float size = 100.0f;
    if (m_pSurface)
        size = std::max(m_pSurface->GetNet().GetCellX(), m_pSurface->GetNet().GetCellY());
    const bool loop = m_bLoop;
    // Looping is off while drawing, so distances near the end are not wrapped to the start; it is
    // restored at the bottom.
    m_bLoop = false;
    const D3DXCOLOR blue(0, 0, 255, 255), red(255, 0, 0, 255), green(0, 255, 0, 255);
    switch (m_iKind)
    {
    case kCurve:
        if (m_curve.GetControlPointCount() > 0)
        {
            m_curve.DrawDebug(blue);
            D3DXVECTOR3 p;
            float d = 0.0f;
            if (GetPositionAtDistance(d, &p))
                DrawMarker(debug, p, size, blue);
            // Just short of the end, so that rounding in the length cannot make the query fail.
            d = GetLength() - 0.01f;
            if (GetPositionAtDistance(d, &p))
                DrawMarker(debug, p, size, blue);
        }
        break;
    case kPolyline:
        if (m_Polyline.size() >= 2)
        {
            DrawMarker(debug, m_Polyline.front().vPosition, size, blue);
            DrawMarker(debug, m_Polyline.back().vPosition, size, blue);
            // Alternating colours make the joints between segments visible.
            for (std::size_t i = 1; i < m_Polyline.size(); ++i)
                debug->AddLine(m_Polyline[i - 1].vPosition, m_Polyline[i].vPosition,
                               (i - 1) % 2 ? red : blue);
        }
        break;
    case kSegment:
        debug->AddLine(m_vStart, m_vLineEnd, blue);
        break;
    case kArc: {
        const float f = m_fArcAngle * m_fRadius / 10.0f;
        for (int i = 1; i <= 9; ++i)
        {
            // An arc query computes only x and y, so both points begin with the start's height in
            // case no surface supplies one.
            D3DXVECTOR3 a = m_vStart, b = m_vStart;
            float da = (i - 1) * f, db = i * f;
            if (GetPositionAtDistance(da, &a) && GetPositionAtDistance(db, &b))
                debug->AddLine(a, b, green);
        }
        break;
    }
    default:
        break;
    }
    m_bLoop = loop;
}
