// A chain of cubic Bezier segments grown one control point at a time, sampled evenly
// by distance into a Catmull-Rom spline.
#include "Engine/Navigation/Spline.h"

#include <algorithm>

namespace
{

// A vector of zero length gives the zero vector instead of a division by zero.
D3DXVECTOR3 Normalized(const D3DXVECTOR3& v)
{
    float l = D3DXVec3Length(&v);
    return l > 0.0f ? v / l : D3DXVECTOR3(0, 0, 0);
}

} // namespace

// The four weights sum to 1; at t = 0.5 they are 0.125, 0.375, 0.375 and 0.125. A t slightly above
// 1 extrapolates, which Evaluate relies on for the tangent at a segment's end.
D3DXVECTOR3 BezierPoint(const BezierSegment& s, float t)
{
    const double u = 1.0 - t, tt = t;
    const double w0 = u * u * u, w1 = 3.0 * tt * u * u, w2 = 3.0 * tt * tt * u, w3 = tt * tt * tt;
    auto mix = [&](float a, float b, float c, float d) {
        return static_cast<float>(w0 * a + w1 * b + w2 * c + w3 * d);
    };
    return D3DXVECTOR3(mix(s.vB0.x, s.vB1.x, s.vB2.x, s.vB3.x), mix(s.vB0.y, s.vB1.y, s.vB2.y, s.vB3.y),
                       mix(s.vB0.z, s.vB1.z, s.vB2.z, s.vB3.z));
}

// Adds up straight chords between samples. With 4 samples they end at t = 0.25, 0.5 and 0.75, and
// the last chord goes to vB3 itself, so rounding in t cannot cut the end off.
float CBezierCurve::SegmentLength(const BezierSegment& s) const
{
    const float a = 1.0f / static_cast<float>(m_iLengthSamples);
    D3DXVECTOR3 prev = s.vB0;
    float sum = 0.0f;
    for (float t = a; t < 1.0f; t += a)
    {
        D3DXVECTOR3 q = BezierPoint(s, t);
        D3DXVECTOR3 d = q - prev;
        sum += D3DXVec3Length(&d);
        prev = q;
    }
    D3DXVECTOR3 d = s.vB3 - prev;
    return sum + D3DXVec3Length(&d);
}

// The first three points are only stored, the fourth makes the first segment, and each later one
// adds a segment.
void CBezierCurve::AddControlPoint(const D3DXVECTOR3& p)
{
    m_ControlPoints.push_back(p);
    m_bBuilt = false;
    const std::size_t n = m_ControlPoints.size();
    if (n == 4)
    {
        BezierSegment s{
            0.0f, 0.0f, m_ControlPoints[0], m_ControlPoints[1], m_ControlPoints[2], m_ControlPoints[3]};
        s.fEnd = SegmentLength(s);
        m_Segments.push_back(s);
        m_fLength = s.fEnd;
    }
    else if (n >= 5)
    {
        // Split (B0, B1, Q, R) at its middle: the new segment starts at the middle of
        // the last one and continues it smoothly.
        const BezierSegment last = m_Segments.back();
        // These two equal the last segment's vB2 and vB3. For the fifth point they are control
        // points 2 and 3.
        const D3DXVECTOR3 q = m_ControlPoints[n - 3], r = m_ControlPoints[n - 2];
        const D3DXVECTOR3 m01 = (last.vB0 + last.vB1) * 0.5f, m1q = (last.vB1 + q) * 0.5f,
                          mqr = (q + r) * 0.5f;
        const D3DXVECTOR3 m = (m01 + m1q) * 0.5f, nn = (m1q + mqr) * 0.5f, o = (m + nn) * 0.5f;
        BezierSegment s{0.0f, 0.0f, o, nn, r, m_ControlPoints[n - 1]};
        // If the last segment covers 5 to 15 and the new one is 8 long, the new one covers 10 to
        // 18. The overlap from 10 to 15 is what Evaluate settles.
        s.fStart = last.fEnd - (last.fEnd - last.fStart) / 2.0f;
        s.fEnd = s.fStart + SegmentLength(s);
        m_Segments.push_back(s);
        m_fLength = s.fEnd;
    }
}

void CBezierCurve::Clear()
{
    m_ControlPoints.clear();
    m_Segments.clear();
    m_spline.Clear();
    m_bBuilt = false;
}

void CBezierCurve::SetSamplesPerSegment(int n)
{
    // At least one sample keeps the divisor in Build above zero.
    m_iSamplesPerSegment = std::max(1, n);
    Build();
}

bool CBezierCurve::Evaluate(float d, D3DXVECTOR3* out)
{
    if (m_ControlPoints.size() <= 3 || d < 0.0f || d > m_fLength)
        return false;
    // Newest first: where two segments overlap the newer one answers.
    for (auto s = m_Segments.rbegin(); s != m_Segments.rend(); ++s)
    {
        if (s->fStart <= d && d <= s->fEnd)
        {
            float span = s->fEnd - s->fStart;
            float t = span > 0.0f ? (d - s->fStart) / span : 0.0f;
            *out = BezierPoint(*s, t);
            // The tangent is the direction to a point slightly further along; a failed call leaves
            // the previous one.
            m_vTangent = Normalized(BezierPoint(*s, t + 0.01f) - *out);
            return true;
        }
    }
    return false;
}

void CBezierCurve::Build()
{
    m_spline.Clear();
    if (!m_Segments.empty())
    {
        // With length 20, two segments and 5 samples each, the step is 2. Samples fall at 0 to 16,
        // and the last control point closes the curve at its exact end.
        const float step = m_fLength / static_cast<float>(m_Segments.size() * m_iSamplesPerSegment);
        // A step of zero would never advance the loop.
        if (step > 0.0f)
            for (float d = 0.0f; m_fLength - d > step; d += step)
            {
                D3DXVECTOR3 p;
                if (Evaluate(d, &p))
                    m_spline.AddPoint(p);
            }
    }
    if (!m_ControlPoints.empty())
        m_spline.AddPoint(m_ControlPoints.back());
    m_spline.MarkDirty();
    m_bBuilt = true;
}

// Here d runs along the sampled spline, whose length can differ from m_fLength, the range Evaluate
// accepts.
bool CBezierCurve::GetPointAtDistance(float d, D3DXVECTOR3* out)
{
    if (!m_bBuilt)
        Build();
    if (!m_spline.GetPointAtDistance(d, out))
        return false;
    m_vTangent = m_spline.GetTangent();
    return true;
}

float CBezierCurve::GetLength()
{
    if (!m_bBuilt)
        Build();
    return m_spline.GetLength();
}

void CBezierCurve::DrawDebug(const D3DXCOLOR& colour)
{
    if (!m_bBuilt)
        Build();
    m_spline.DrawDebug(colour);
}
