/*
 * Checks three ways of turning control points into positions by distance: CSpline through its
 * points, CBezierCurve as a chain of overlapping four-point segments that is also sampled into a
 * spline, and HermiteSegment with its table of arc lengths. Points go in first and queries bring
 * the curve up to date by themselves; Build is called where segments are read before any query.
 * The inputs are mostly straight lines, so the expected lengths and positions can be worked out by
 * hand.
 */
#include "Engine/Navigation/Spline.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Compares axis by axis, so the tolerance bounds each component and not the distance between the
// two points.
void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

} // namespace

TEST(Spline, SegmentsDistancesAndPositions)
{
    struct Case
    {
        const char* what;
        std::vector<D3DXVECTOR3> points;
        int segments;
        float length;
        float askAt;
        D3DXVECTOR3 expected;
    };
    // In the third row points 2 apart give segments 0-2, 2-4, 4-6 and 6-8, so distance 3 is half
    // way along the second, at y 3. Coincident points still make one segment, of length 0, which
    // must answer at distance 0 without dividing by that length.
    const Case cases[] = {
        {"two points 10 apart: one segment, midpoint at 5", {{0, 0, 0}, {10, 0, 0}}, 1, 10, 5, {5, 0, 0}},
        {"three collinear points", {{0, 0, 0}, {5, 0, 0}, {10, 0, 0}}, 2, 10, 7.5f, {7.5f, 0, 0}},
        {"five points on a line in y",
         {{0, 0, 0}, {0, 2, 0}, {0, 4, 0}, {0, 6, 0}, {0, 8, 0}},
         4,
         8,
         3,
         {0, 3, 0}},
        {"coincident points have no length", {{1, 1, 1}, {1, 1, 1}}, 1, 0, 0, {1, 1, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CSpline spline;
        for (const D3DXVECTOR3& p : c.points)
            spline.AddPoint(p);
        // No Build before this: the length query has to work from the points just added.
        EXPECT_NEAR(spline.GetLength(), c.length, 0.01f);
        ASSERT_EQ(spline.GetSegmentCount(), c.segments);
        for (int i = 0; i < c.segments; ++i)
        {
            // Point i + 1 carries the distance at which segment i ends, and the next segment
            // starts right there, so no distance falls between two segments.
            EXPECT_FLOAT_EQ(spline.GetPoint(i + 1).fDistance, spline.GetSegment(i).fEnd);
            if (i > 0)
            {
                EXPECT_FLOAT_EQ(spline.GetSegment(i).fStart, spline.GetSegment(i - 1).fEnd);
            }
        }
        D3DXVECTOR3 p;
        ASSERT_TRUE(spline.GetPointAtDistance(c.askAt, &p));
        ExpectNear(p, c.expected, 0.05f);
        // Both ends of the range 0 ... total are included, and anything outside is refused rather
        // than clamped. For the coincident points the total is 0, so 0 is the one distance
        // answered.
        const float total = spline.GetLength();
        EXPECT_TRUE(spline.GetPointAtDistance(total, &p)) << "exactly at the end";
        ExpectNear(p, c.points.back(), 0.01f);
        EXPECT_FALSE(spline.GetPointAtDistance(total + 0.001f, &p)) << "a hair beyond";
        EXPECT_FALSE(spline.GetPointAtDistance(-0.001f, &p));
    }
}

TEST(Spline, SegmentControlPointsRepeatTheEnds)
{
    CSpline spline;
    for (float x : {0.f, 1.f, 2.f, 3.f})
        spline.AddPoint({x, 0, 0});
    spline.Build();
    ASSERT_EQ(spline.GetSegmentCount(), 3);
    // Each point's x is its own index, so the table reads as point numbers. Segment s runs between
    // its two middle entries, s and s + 1; the outer two are the neighbours, and at either end of
    // the spline the end point stands in for the missing one.
    const float expected[3][4] = {{0, 0, 1, 2}, {0, 1, 2, 3}, {1, 2, 3, 3}};
    for (int s = 0; s < 3; ++s)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(spline.GetSegment(s).GetControlPoint(i).x, expected[s][i]) << s << "," << i;
    EXPECT_EQ(spline.GetSegment(0).GetControlPoint(7).x, 0.0f) << "other indices give p0";
}

TEST(Spline, TooFewPointsAndOutOfRangeSegmentLog)
{
    CSpline spline;
    spline.AddPoint({1, 2, 3});
    CLogCapture log;
    // The marker shows that a failed query leaves the output alone.
    D3DXVECTOR3 p(9, 9, 9);
    EXPECT_FALSE(spline.GetPointAtDistance(0, &p));
    EXPECT_EQ(p, D3DXVECTOR3(9, 9, 9));
    EXPECT_NE(log.Text().find("Error: spline must have more than one point!"), std::string::npos);
    EXPECT_TRUE(spline.IsDirty()) << "it tries again next time";

    // A second point is enough to recover, since the spline stayed dirty after the failure.
    spline.AddPoint({4, 2, 3});
    spline.Build();
    CSpline::TSplineSegment segment = spline.GetSegment(0);
    CLogCapture segmentLog;
    // The parameter runs from 0 to 1. At 1.5 the segment gives its end point exactly and logs the
    // value.
    segment.Evaluate(1.5f, &p);
    EXPECT_EQ(p, D3DXVECTOR3(4, 2, 3));
    EXPECT_NE(segmentLog.Text().find("Error! 1.500000"), std::string::npos);
}

TEST(Spline, ChordDistance)
{
    CSpline spline;
    for (float x : {0.f, 5.f, 10.f})
        spline.AddPoint({x, 0, 0});
    // On a straight line the chord equals the distance along it, so from 2 a chord of 3 reaches x
    // 5. From 8 a chord of 5 would need x 13 on a spline that ends at 10; that still returns true.
    D3DXVECTOR3 p;
    ASSERT_TRUE(spline.GetPointAtChordDistance(2, 3, &p));
    ExpectNear(p, {5, 0, 0}, 0.05f);
    ASSERT_TRUE(spline.GetPointAtChordDistance(8, 5, &p));
    ExpectNear(p, {10, 0, 0}, 0.001f); // past the end: the last point
}

TEST(BezierCurve, ChainOfHalfOverlappingSegments)
{
    CBezierCurve curve;
    const D3DXVECTOR3 points[] = {{0, 0, 0}, {10, 0, 0}, {20, 10, 0}, {30, 10, 0}, {40, 0, 0}};
    D3DXVECTOR3 p;
    for (int i = 0; i < 3; ++i)
        curve.AddControlPoint(points[i]);
    EXPECT_EQ(curve.GetSegmentCount(), 0);
    EXPECT_FALSE(curve.Evaluate(0, &p)) << "three control points make no segment";
    {
        // The length comes from the sampled spline, so asking for it builds that spline even when
        // there is no segment to sample.
        CLogCapture log;
        EXPECT_EQ(curve.GetLength(), 0.0f);
        EXPECT_NE(log.Text().find("Error: spline must have more than one point!"), std::string::npos);
        EXPECT_EQ(curve.GetSpline().GetPointCount(), 1) << "only the last control point";
    }

    curve.AddControlPoint(points[3]);
    ASSERT_EQ(curve.GetSegmentCount(), 1);
    const BezierSegment first = curve.GetSegment(0);
    EXPECT_EQ(first.fStart, 0.0f);
    // The straight distance from (0, 0) to (30, 10) is about 31.6, and a curve between them cannot
    // be shorter.
    EXPECT_GT(first.fEnd, 30.0f);
    ASSERT_TRUE(curve.Evaluate(0, &p));
    ExpectNear(p, points[0], 1e-5f);
    ASSERT_TRUE(curve.Evaluate(first.fEnd, &p));
    ExpectNear(p, points[3], 1e-4f);

    curve.AddControlPoint(points[4]);
    ASSERT_EQ(curve.GetSegmentCount(), 2);
    // One more control point adds a whole segment, because each segment after the first starts
    // inside the one before it.
    const BezierSegment second = curve.GetSegment(1);
    EXPECT_FLOAT_EQ(second.fStart, first.fEnd / 2) << "starts at the middle of the one before";
    // The split point is on the first segment's (B0, B1, Q, R) cubic at t = 0.5.
    BezierSegment split = first;
    // The copy in first was taken before the fifth point was added. Giving it the third and fourth
    // control points as its last two makes the cubic whose middle is where the second segment must
    // begin.
    split.vB2 = points[2];
    split.vB3 = points[3];
    ExpectNear(second.vB0, BezierPoint(split, 0.5f), 1e-4f);
    // The second half of the first segment is answered by the second segment.
    const float d = first.fEnd * 0.75f;
    // With L the end of the first segment, d = 0.75 L lies in both segments and the later one
    // wins. Its own parameter is 0.25 L over its length, as it starts at 0.5 L.
    ASSERT_TRUE(curve.Evaluate(d, &p));
    ExpectNear(p, BezierPoint(second, (d - second.fStart) / (second.fEnd - second.fStart)), 1e-4f);
    EXPECT_FALSE(curve.Evaluate(-0.1f, &p));
    EXPECT_FALSE(curve.Evaluate(curve.GetChainLength() + 0.1f, &p));

    // The sampled spline runs from the first to the last control point.
    ASSERT_TRUE(curve.GetPointAtDistance(0, &p));
    ExpectNear(p, points[0], 1e-4f);
    ASSERT_TRUE(curve.GetPointAtDistance(curve.GetLength(), &p));
    ExpectNear(p, points[4], 1e-3f);
    EXPECT_NEAR(curve.GetLength(), curve.GetChainLength(), curve.GetChainLength() * 0.05f);
    // Three samples a segment (the last may fall to rounding) and the last control point.
    EXPECT_NEAR(curve.GetSpline().GetPointCount(), 2 * 3 + 1, 1);
    // A new rate must resample what was already built: 2 segments with one sample each and the
    // last control point make 3 points instead of 7.
    curve.SetSamplesPerSegment(0);
    EXPECT_NEAR(curve.GetSpline().GetPointCount(), 2 + 1, 1) << "fewer than one sample counts as one";
}

TEST(HermiteSegment, ArcLengthTable)
{
    struct Case
    {
        const char* what;
        D3DXVECTOR3 t1, t2;
        float spacing;
        unsigned samples;
        float u;
        D3DXVECTOR3 expected;
    };
    // Expected points are for u as a share of the length, not the raw cubic parameter. With
    // tangents 30 and 0 the raw cubic at 0.5 would give x = 5 + 30 * 0.125 = 8.75; the table
    // brings it back to 5. The number of samples is length over spacing, 10 / 0.5 = 20, but at
    // least 1 and at most kMaxSamples.
    const Case cases[] = {
        {"even speed, spacing 1", {10, 0, 0}, {10, 0, 0}, 1.0f, 10, 0.5f, {5, 0, 0}},
        {"uneven speed is evened out by the table", {30, 0, 0}, {0, 0, 0}, 0.5f, 20, 0.5f, {5, 0, 0}},
        {"shorter than its spacing: one interval", {10, 0, 0}, {10, 0, 0}, 100.0f, 1, 0.25f, {2.5f, 0, 0}},
        {"no spacing: one interval", {10, 0, 0}, {10, 0, 0}, 0.0f, 1, 0.75f, {7.5f, 0, 0}},
        {"tiny spacing is bounded",
         {10, 0, 0},
         {10, 0, 0},
         1e-9f,
         HermiteSegment::kMaxSamples,
         0.5f,
         {5, 0, 0}},
        {"beyond the end: the end", {10, 0, 0}, {10, 0, 0}, 1.0f, 10, 2.0f, {10, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        HermiteSegment h({0, 0, 0}, c.t1, {10, 0, 0}, c.t2, c.spacing);
        EXPECT_NEAR(h.GetLength(), 10.0f, 0.01f);
        // Length over spacing, truncated: a length summed to just under 10 gives 9.
        EXPECT_NEAR(static_cast<double>(h.GetSampleCount()), static_cast<double>(c.samples), 1.0);
        D3DXVECTOR3 p;
        h.Evaluate(c.u, &p);
        ExpectNear(p, c.expected, 0.1f);
        if (c.u < 1.0f)
        {
            // The tangent takes no parameter, so it is read after Evaluate. It comes back with
            // unit length although the tangents put in are 10 or 30 long.
            D3DXVECTOR3 t = h.GetTangent(true);
            EXPECT_NEAR(t.x, 1.0f, 1e-3f);
        }
    }
}
