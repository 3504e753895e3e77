// Catmull-Rom splines with arc-length tables.
#include "Engine/Navigation/Spline.h"

#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <cmath>

namespace
{

D3DXVECTOR3 CatmullRom(const CSpline::TSplineSegment& s, float t)
{
    D3DXVECTOR3 out;
    D3DXVec3CatmullRom(&out, &s.vP0, &s.vP1, &s.vP2, &s.vP3, t);
    return out;
}

float Length(const D3DXVECTOR3& v)
{
    return D3DXVec3Length(&v);
}

// A zero-length vector comes back as the zero vector instead of being divided by 0, so coincident
// samples give a zero tangent rather than NaN.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    float l = Length(v);
    return l > 0.0f ? v / l : D3DXVECTOR3(0, 0, 0);
}

} // namespace

// Stores the four control points, estimates the length as a sum of chords, then fills the table
// that Evaluate inverts. The curve itself runs from p1 to p2; p0 and p3 just shape its ends.
void CSpline::TSplineSegment::Set(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2,
                                  const D3DXVECTOR3& p3)
{
    vP0 = p0;
    vP1 = p1;
    vP2 = p2;
    vP3 = p3;
    fLength = 0.0f;
    D3DXVECTOR3 prev = vP1;
    // The first chord spans t from 0 to 0.1 and the later ones 0.05 each. The bound lies a little
    // above 1 so that a last t rounded slightly over 1 still counts.
    for (float t = 0.1f; t < 1.000001f; t += 0.05f)
    {
        D3DXVECTOR3 q = CatmullRom(*this, t);
        fLength += Length(q - prev);
        prev = q;
    }
    // One entry more than there are samples: entry 0 stays 0, so Evaluate can read table[i - 1]
    // from i = 1 on.
    table.assign(static_cast<std::size_t>(iSamples) + 1, 0.0f);
    float cumulative = 0.0f;
    prev = vP1;
    for (int i = 1; i <= iSamples; ++i)
    {
        D3DXVECTOR3 q = CatmullRom(*this, static_cast<float>(i) / static_cast<float>(iSamples));
        cumulative += Length(q - prev);
        prev = q;
        // A segment between coincident points has no length: spread it evenly.
        table[i] =
            fLength > 0.0f ? cumulative / fLength : static_cast<float>(i) / static_cast<float>(iSamples);
    }
    // Pinned to exactly 1 because the two loops sample at different steps and their sums can
    // differ. Any u up to 1 therefore finds an interval in Evaluate.
    table[iSamples] = 1.0f;
}

// Turns a fraction u of the arc length into the curve parameter by searching the table and
// interpolating linearly inside the interval found. With u halfway between table[2] and table[3],
// i is 3, within is 0.5 and s is 2.5 / iSamples.
void CSpline::TSplineSegment::Evaluate(float u, D3DXVECTOR3* out)
{
    for (int i = 1; i <= iSamples; ++i)
    {
        // Written as a negation so that a NaN u matches no interval and ends at the log line, with
        // vP2 as the result.
        if (!(u <= table[i]))
            continue;
        float span = table[i] - table[i - 1];
        float within = span > 0.0f ? (u - table[i - 1]) / span : 0.0f;
        float s = (within + static_cast<float>(i - 1)) / static_cast<float>(iSamples);
        *out = CatmullRom(*this, s);
        // The tangent is a backward difference over 0.01 of the parameter, scaled to unit length.
        // At s = 0 it evaluates the cubic slightly before the segment's start.
        m_vTangent = Normalized(*out - CatmullRom(*this, s - 0.01f));
        return;
    }
    LogPrint(&g_Log, "Error! %f\n", static_cast<double>(u));
    *out = vP2;
}

const D3DXVECTOR3& CSpline::TSplineSegment::GetControlPoint(int i) const
{
    switch (i)
    {
    case 1:
        return vP1;
    case 2:
        return vP2;
    case 3:
        return vP3;
    default:
        return vP0;
    }
}

// The distance 0 is a placeholder until Build fills it in; the dirty flag makes the next query
// rebuild.
void CSpline::AddPoint(const D3DXVECTOR3& position)
{
    m_Points.push_back({0.0f, position});
    m_bDirty = true;
}

void CSpline::RemovePoint(int i)
{
    if (i < 0 || i >= GetPointCount())
        return;
    m_Points.erase(m_Points.begin() + i);
    m_bDirty = true;
}

void CSpline::Clear()
{
    m_Points.clear();
    m_Segments.clear();
}

// Makes n - 1 segments for n points, doubling the end points because they lack an outer neighbour.
// Four points give (0,0,1,2), (0,1,2,3) and (1,2,3,3).
void CSpline::Build()
{
    m_Segments.clear();
    const int n = GetPointCount();
    if (n < 2)
    {
        // The dirty flag stays set here, so a query after more points are added builds again.
        LogPrint(&g_Log, "Error: spline must have more than one point!");
        return;
    }
    m_bDirty = false;
    auto p = [&](int k) { return m_Points[k].vPosition; };
    auto add = [&](int a, int b, int c, int d) {
        auto s = std::make_shared<TSplineSegment>();
        s->fStart = m_Segments.empty() ? 0.0f : m_Segments.back()->fEnd;
        s->Set(p(a), p(b), p(c), p(d));
        s->fEnd = s->fStart + s->fLength;
        // The curve of a segment ends at its third control point, so that point receives the
        // running length.
        m_Points[c].fDistance = s->fEnd;
        m_Segments.push_back(s);
    };
    if (n == 2)
        add(0, 0, 1, 1);
    else
        add(0, 0, 1, 2);
    for (int k = 0; k <= n - 4; ++k)
        add(k, k + 1, k + 2, k + 3);
    if (n >= 3)
        add(n - 3, n - 2, n - 1, n - 1);
}

bool CSpline::GetPointAtDistance(float d, D3DXVECTOR3* out)
{
    if (m_bDirty)
        Build();
    for (auto& s : m_Segments)
    {
        // Both ends are inclusive, so a distance exactly on a joint is answered by the earlier
        // segment. A distance outside the spline leaves out unwritten.
        if (s->fStart <= d && d <= s->fEnd)
        {
            float span = s->fEnd - s->fStart;
            s->Evaluate(span > 0.0f ? (d - s->fStart) / span : 0.0f, out);
            m_vTangent = s->GetTangent();
            return true;
        }
    }
    return false;
}

float CSpline::GetLength()
{
    if (m_bDirty)
        Build();
    return m_Points.empty() ? 0.0f : m_Points.back().fDistance;
}

// Finds a point ahead of d whose straight-line distance from the point at d is r, by walking in
// steps of r / 20 until two samples bracket r. It returns false just when d is off the spline;
// running past the end, or an r that is not positive, gives the last control point. The samples
// also overwrite m_vTangent.
bool CSpline::GetPointAtChordDistance(float d, float r, D3DXVECTOR3* out)
{
    D3DXVECTOR3 a0;
    if (!GetPointAtDistance(d, &a0))
        return false;
    const float step = 0.05f * r;
    // A chord is no longer than its arc, so the search can begin one step short of arc length r.
    // With r = 10 the step is 0.5 and the walk starts at d + 9.5.
    float e = d + r - step;
    D3DXVECTOR3 a;
    if (!(step > 0.0f) || !GetPointAtDistance(e, &a))
    {
        *out = m_Points.back().vPosition;
        return true;
    }
    float chordA = Length(a - a0);
    const float length = GetLength();
    // The walk is bounded by the spline's length over the step.
    for (e += step; e <= length; e += step)
    {
        D3DXVECTOR3 q;
        if (!GetPointAtDistance(e, &q))
            break;
        float chordB = Length(q - a0);
        if (chordA <= r && r <= chordB)
        {
            D3DXVECTOR3 dir = Normalized(q - a);
            // With a practically on a0, the answer is simply r along the direction of travel.
            if (chordA < 1.0f / 8388608.0f)
            {
                *out = a + dir * r;
                return true;
            }
            // |a - a0 + t dir| = r: the root with t >= 0 of t^2 + 2 t (dir.(a - a0)) + |a - a0|^2 - r^2.
            D3DXVECTOR3 w = a - a0;
            float b = D3DXVec3Dot(&dir, &w);
            float c = chordA * chordA - r * r;
            // For r = 10, chordA = 9.5 and dir along w, b is 9.5, c is -9.75, disc is 100 and t is
            // 0.5. Clamping disc at 0 keeps rounding from feeding a negative number to the square
            // root.
            float disc = b * b - c;
            float t = -b + std::sqrt(disc > 0.0f ? disc : 0.0f);
            *out = a + dir * t;
            return true;
        }
        a = q;
        chordA = chordB;
    }
    *out = m_Points.back().vPosition;
    return true;
}

void CSpline::DrawDebug(const D3DXCOLOR& colour)
{
    CDebugInfo* debug = CDebugInfo::Instance();
    const float length = GetLength();
    if (m_Points.empty())
        return;
    D3DXVECTOR3 prev = m_Points.front().vPosition;
    for (int i = 0; i < 1000; ++i)
    {
        D3DXVECTOR3 q;
        if (GetPointAtDistance(static_cast<float>(i) * 0.001f * length, &q))
        {
            debug->AddLine(prev, q, colour);
            prev = q;
        }
    }
    for (const SplinePoint& p : m_Points)
        debug->AddBox(p.vPosition, 5.0f, 5.0f, 5.0f, colour);
}
