// One cubic Hermite segment with an arc-length table.
#include "Engine/Navigation/Spline.h"

#include <algorithm>
#include <cmath>

// Measures the curve in small chords first, then stores for evenly spaced parameters the share of
// the length reached there. Length 10 with spacing 2 gives 5 intervals and 6 entries, the first
// being 0.
HermiteSegment::HermiteSegment(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2,
                               const D3DXVECTOR3& t2, float spacing)
    : vP1(p1), vT1(t1), vP2(p2), vT2(t2), m_fSpacing(spacing)
{
    D3DXVECTOR3 prev = vP1;
    for (float t = 0.01f; t <= 1.0f; t += 0.01f)
    {
        D3DXVECTOR3 q = Point(t), d = q - prev;
        m_fLength += D3DXVec3Length(&d);
        prev = q;
    }
    // A segment shorter than its spacing still gets one interval, and a tiny or
    // invalid spacing cannot ask for an unbounded table.
    float wanted = m_fSpacing > 0.0f ? m_fLength / m_fSpacing : 1.0f;
    // Written as a negation so that NaN, which fails every comparison, also ends up as 1.
    if (!(wanted >= 1.0f))
        wanted = 1.0f;
    m_Count = static_cast<unsigned>(std::min(wanted, static_cast<float>(kMaxSamples)));
    m_Table.assign(m_Count + 1, 0.0f);
    float cumulative = 0.0f;
    prev = vP1;
    for (unsigned i = 1; i <= m_Count; ++i)
    {
        D3DXVECTOR3 q = Point(static_cast<float>(i) / static_cast<float>(m_Count)), d = q - prev;
        cumulative += D3DXVec3Length(&d);
        prev = q;
        m_Table[i] = m_fLength > 0.0f ? cumulative / m_fLength : static_cast<float>(i) / m_Count;
    }
}

D3DXVECTOR3 HermiteSegment::Point(float s) const
{
    D3DXVECTOR3 out;
    D3DXVec3Hermite(&out, &vP1, &vT1, &vP2, &vT2, s);
    return out;
}

void HermiteSegment::Evaluate(float u, D3DXVECTOR3* out)
{
    // The table's coarser chords can add up to slightly less than the measured length, so its last
    // entry may be below 1; without the clamp, u = 1 would find no interval.
    const float v = std::min(u, m_Table[m_Count]);
    for (unsigned k = 0; k < m_Count; ++k)
    {
        // The search starts at the interval found last and wraps around, which is quick for
        // steadily moving callers.
        unsigned i = (m_Hint + k) % m_Count;
        if (m_Table[i] <= v && v <= m_Table[i + 1])
        {
            float span = m_Table[i + 1] - m_Table[i];
            float within = span > 0.0f ? (v - m_Table[i]) / span : 0.0f;
            // With 5 intervals, a value halfway through interval 2 gives s = (0.5 + 2) / 5 = 0.5.
            float s = (within + static_cast<float>(i)) / static_cast<float>(m_Count);
            *out = Point(s);
            m_Hint = i;
            m_vTangent = Point(s + 0.001f) - *out;
            return;
        }
    }
    *out = vP1;
}

D3DXVECTOR3 HermiteSegment::GetTangent(bool normalized) const
{
    if (!normalized)
        return m_vTangent;
    float l = D3DXVec3Length(&m_vTangent);
    return l > 0.0f ? m_vTangent / l : D3DXVECTOR3(0, 0, 0);
}
