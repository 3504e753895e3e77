// Curves that units follow, asked for by distance travelled rather than by curve
// parameter:
// - CSpline: a Catmull-Rom spline through points, one arc-length table per segment;
// - CBezierCurve: a chain of cubic Bezier segments overlapping by half a segment,
//   grown one control point at a time and sampled evenly into its own CSpline;
// - HermiteSegment: one cubic Hermite segment with its own arc-length table.
// Failures answer false and leave outputs unwritten; a spline of fewer than two points
// logs so on every query.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <vector>

struct SplinePoint
{
    float fDistance = 0.0f;
    D3DXVECTOR3 vPosition = {0, 0, 0};
};

class CSpline
{
public:
    class TSplineSegment
    {
    public:
        // Stores the four Catmull-Rom points (the segment runs from p1 to p2) and
        // builds the arc-length table.
        void Set(const D3DXVECTOR3& p0, const D3DXVECTOR3& p1, const D3DXVECTOR3& p2, const D3DXVECTOR3& p3);
        // u in [0, 1] of the segment's length; outside, logs and answers p2.
        void Evaluate(float u, D3DXVECTOR3* out);
        const D3DXVECTOR3& GetTangent() const { return m_vTangent; }
        float GetLength() const { return fLength; }
        const D3DXVECTOR3& GetControlPoint(int i) const;

        float fStart = 0.0f, fEnd = 0.0f;
        int iSamples = 10;
        D3DXVECTOR3 vP0, vP1, vP2, vP3;
        float fLength = 0.0f;
        std::vector<float> table;

    private:
        D3DXVECTOR3 m_vTangent = {0, 0, 0};
    };

    void AddPoint(const D3DXVECTOR3& position);
    void RemovePoint(int i);
    // Drops points and segments; does not mark the spline dirty.
    void Clear();
    int GetPointCount() const { return static_cast<int>(m_Points.size()); }
    const SplinePoint& GetPoint(int i) const { return m_Points[i]; }
    int GetSegmentCount() const { return static_cast<int>(m_Segments.size()); }
    const TSplineSegment& GetSegment(int i) const { return *m_Segments[i]; }
    bool IsDirty() const { return m_bDirty; }
    void MarkDirty() { m_bDirty = true; }

    void Build();
    bool GetPointAtDistance(float d, D3DXVECTOR3* out);
    float GetLength();
    const D3DXVECTOR3& GetTangent() const { return m_vTangent; }
    // The point after d whose straight distance from the point at d is r; the
    // spline's last point when the walk leaves the spline.
    bool GetPointAtChordDistance(float d, float r, D3DXVECTOR3* out);
    // To the debug overlay: the curve in 1000 lines and a box at every point.
    void DrawDebug(const D3DXCOLOR& colour);
    // Straight to the device bound to the resource manager, in the caller's view and
    // projection, as plain lines of one colour (components clamped to 0 ... 1); the
    // device states are put back afterwards. `n` pieces of one segment:
    void DrawSegment(const TSplineSegment& segment, const D3DXCOLOR& colour, int n);
    // The tangent at distance d, `length` long; nothing when d is off the spline.
    void DrawTangent(float d, float length, const D3DXCOLOR& colour);
    // One line with the device's current colour states (world matrix as set).
    static void DrawLine(const D3DXVECTOR3& from, const D3DXVECTOR3& to);

private:
    std::vector<SplinePoint> m_Points;
    D3DXVECTOR3 m_vTangent = {0, 0, 0};
    std::vector<std::shared_ptr<TSplineSegment>> m_Segments;
    bool m_bDirty = true;
};

class HermiteSegment
{
public:
    // Table samples are `spacing` apart along the curve, at least one and at most
    // kMaxSamples whatever the spacing.
    static constexpr unsigned kMaxSamples = 4096;

    HermiteSegment(const D3DXVECTOR3& p1, const D3DXVECTOR3& t1, const D3DXVECTOR3& p2, const D3DXVECTOR3& t2,
                   float spacing);
    void Evaluate(float u, D3DXVECTOR3* out);
    D3DXVECTOR3 GetTangent(bool normalized = false) const;
    float GetLength() const { return m_fLength; }
    unsigned GetSampleCount() const { return m_Count; }

private:
    D3DXVECTOR3 Point(float s) const;

    D3DXVECTOR3 vP1, vT1, vP2, vT2;
    std::vector<float> m_Table;
    unsigned m_Hint = 0;
    unsigned m_Count = 0;
    float m_fSpacing;
    float m_fLength = 0.0f;
    D3DXVECTOR3 m_vTangent = {0, 0, 0};
};

struct BezierSegment
{
    float fStart = 0.0f, fEnd = 0.0f;
    D3DXVECTOR3 vB0, vB1, vB2, vB3;
};

class CBezierCurve
{
public:
    void AddControlPoint(const D3DXVECTOR3& p);
    void Clear();
    // Samples the chain into the spline.
    void Build();
    // Values below 1 count as 1.
    void SetSamplesPerSegment(int n);
    // On the Bezier chain itself.
    bool Evaluate(float d, D3DXVECTOR3* out);
    // On the sampled spline.
    bool GetPointAtDistance(float d, D3DXVECTOR3* out);
    float GetLength();
    const D3DXVECTOR3& GetTangent() const { return m_vTangent; }
    void DrawDebug(const D3DXCOLOR& colour);

    int GetControlPointCount() const { return static_cast<int>(m_ControlPoints.size()); }
    const D3DXVECTOR3& GetControlPoint(int i) const { return m_ControlPoints[i]; }
    int GetSegmentCount() const { return static_cast<int>(m_Segments.size()); }
    const BezierSegment& GetSegment(int i) const { return m_Segments[i]; }
    float GetChainLength() const { return m_fLength; }
    CSpline& GetSpline() { return m_spline; }

private:
    float SegmentLength(const BezierSegment& s) const;

    std::vector<D3DXVECTOR3> m_ControlPoints;
    std::vector<BezierSegment> m_Segments;
    float m_fLength = 0.0f;
    int m_iLengthSamples = 20;
    CSpline m_spline;
    bool m_bBuilt = false;
    int m_iSamplesPerSegment = 3;
    D3DXVECTOR3 m_vTangent = {0, 0, 0};
};

// The cubic Bezier point at t (weights in double precision).
D3DXVECTOR3 BezierPoint(const BezierSegment& s, float t);
