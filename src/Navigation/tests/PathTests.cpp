/*
 * Builds CPath objects in their different kinds and checks what they answer for a distance along
 * them: the returned flag, the point written out and sometimes the rewritten distance. A false
 * answer can still write the end of the path or leave the output alone, so outputs often start at
 * a marker such as (9, 9, 9) to tell the two apart. Node paths need a generated Surface handed
 * over before they are built, and transitions take a second path as their target.
 */
#include "Engine/Navigation/Path.h"
#include "Engine/Navigation/Surface.h"

#include "NavigationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace NavigationTest;

namespace
{

constexpr float kPi = 3.14159265f;

void ExpectNear(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float tolerance)
{
    EXPECT_NEAR(a.x, b.x, tolerance);
    EXPECT_NEAR(a.y, b.y, tolerance);
    EXPECT_NEAR(a.z, b.z, tolerance);
}

// Stands in for the world's occupancy: everything beyond x = blockedFrom is taken, whoever asks.
// The default of 1e9 leaves the whole test area free.
class Occupancy : public IPositionOccupancy
{
public:
    bool IsPositionOccupied(const D3DXVECTOR3& position, const CUnit*) override
    {
        return position.x > blockedFrom;
    }
    float blockedFrom = 1e9f;
};

} // namespace

TEST(PathKinds, CustomPointsSegmentsAndArcs)
{
    struct Case
    {
        const char* what;
        int kind;
        float length;
        float askAt;
        bool answers;
        D3DXVECTOR3 expected;
    };
    CPath polyline, curve, segment, arc, single;
    ASSERT_TRUE(polyline.BuildCustomPath({{0, 0, 0}, {4, 0, 0}, {4, 3, 0}}));
    ASSERT_TRUE(curve.BuildCustomPath({{0, 0, 0}, {10, 0, 0}, {20, 0, 0}, {30, 0, 0}}));
    segment.BuildStraightPath({0, 0, 0}, {0, 10, 0});
    // The start lies 2 / 1.01 from the centre, yet the expected answers are those of radius 2,
    // down to the 1e-4 direction check at the end. With an angle of pi the length is 2 * pi.
    ASSERT_TRUE(arc.SetArc({2 / 1.01f, 0, 0}, {0, 0, 0}, 2, kPi));
    {
        CLogCapture log;
        EXPECT_FALSE(single.BuildCustomPath({{1, 1, 1}}));
        EXPECT_NE(log.Text().find(
                      "Error at function CPath::BuildCustomPath not enough points, must be at least 2.\n"),
                  std::string::npos);
    }
    struct Row
    {
        CPath* path;
        Case c;
    };
    // The polyline has legs of 4 and 3, so 5.5 is 1.5 up the second leg, at (4, 1.5, 0). Ends
    // differ by kind: a polyline asked at exactly 7 writes nothing, while a segment at exactly 10
    // writes its end; both return false. An arc writes x and y only, so the marker's z of 9 stays.
    const Row rows[] = {
        {&polyline,
         {"3 points: a polyline, on its second leg", CPath::kPolyline, 7, 5.5f, true, {4, 1.5f, 0}}},
        {&polyline, {"polyline exactly at its end", CPath::kPolyline, 7, 7, false, {9, 9, 9}}},
        {&polyline, {"polyline past its end: the last point", CPath::kPolyline, 7, 8, false, {4, 3, 0}}},
        {&curve, {"4 points: a curve through all four", CPath::kCurve, 30, 15, true, {15, 0, 0}}},
        {&curve, {"curve past its end: its end", CPath::kCurve, 30, 31, false, {30, 0, 0}}},
        {&segment, {"segment", CPath::kSegment, 10, 4, true, {0, 4, 0}}},
        {&segment, {"segment exactly at its length: the end", CPath::kSegment, 10, 10, false, {0, 10, 0}}},
        {&arc, {"arc of radius 2, half way (z as given)", CPath::kArc, 2 * kPi, kPi, true, {0, 2, 9}}},
        {&arc, {"arc from 2 pi on", CPath::kArc, 2 * kPi, 2 * kPi, false, {9, 9, 9}}},
        {&single, {"too few points: nothing", CPath::kNone, 0, 0, false, {9, 9, 9}}},
    };
    for (const Row& r : rows)
    {
        const Case& c = r.c;
        SCOPED_TRACE(c.what);
        EXPECT_EQ(r.path->GetKind(), c.kind);
        EXPECT_NEAR(r.path->GetLength(), c.length, c.length * 0.01f + 1e-4f);
        // A copy is needed because the distance is passed by reference and a looping path rewrites
        // it.
        float d = c.askAt;
        D3DXVECTOR3 p(9, 9, 9);
        EXPECT_EQ(r.path->GetPositionAtDistance(d, &p), c.answers);
        ExpectNear(p, c.expected, 0.05f);
    }
    // Distance 1 on radius 2 is an angle of 0.5, and the direction is the tangent there, at right
    // angles to the radius.
    float d = 1.0f;
    D3DXVECTOR3 p;
    ASSERT_TRUE(arc.GetPositionAtDistance(d, &p));
    ExpectNear(arc.GetDirection(), {-std::sin(0.5f), std::cos(0.5f), 0}, 1e-4f);
}

TEST(PathKinds, LoopingWrapsTheDistance)
{
    CPath path;
    ASSERT_TRUE(path.BuildCustomPathPolyline({{0, 0, 0}, {10, 0, 0}}));
    path.SetLoop(true);
    // On a length of 10, a distance of 25 wraps twice and leaves 5, which is also written back
    // into d.
    float d = 25.0f;
    D3DXVECTOR3 p;
    ASSERT_TRUE(path.GetPositionAtDistance(d, &p));
    EXPECT_FLOAT_EQ(d, 5.0f);
    ExpectNear(p, {5, 0, 0}, 1e-5f);

    CPath empty;
    // Start and end coincide, so the length is 0 and wrapping would have nothing to divide by. The
    // distance must come back unchanged, though the single point is still written.
    empty.BuildStraightPath({1, 1, 1}, {1, 1, 1});
    empty.SetLoop(true);
    d = 3.0f;
    EXPECT_FALSE(empty.GetPositionAtDistance(d, &p)) << "no length to wrap around";
    EXPECT_EQ(d, 3.0f);
    ExpectNear(p, {1, 1, 1}, 0);
}

TEST(PathKinds, DegenerateInputsAreGuarded)
{
    CPath arc;
    // The point equals the centre, which makes the radius 0 whatever the other arguments say. A
    // refused arc must go on answering false.
    EXPECT_FALSE(arc.SetArc({0, 0, 0}, {0, 0, 0}, 1, kPi)) << "radius 0";
    float d = 1.0f;
    D3DXVECTOR3 p;
    EXPECT_FALSE(arc.GetPositionAtDistance(d, &p));
    CPath repeated;
    // The first leg has no length, so interpolating along it would divide by zero. Distance -1
    // must still give a finite point, and distance 1 must skip that leg and land half way from x 1
    // to x 3.
    ASSERT_TRUE(repeated.BuildCustomPathPolyline({{1, 0, 0}, {1, 0, 0}, {3, 0, 0}}));
    d = -1.0f;
    ASSERT_TRUE(repeated.GetPositionAtDistance(d, &p));
    EXPECT_TRUE(std::isfinite(p.x));
    d = 1.0f;
    ASSERT_TRUE(repeated.GetPositionAtDistance(d, &p));
    ExpectNear(p, {2, 0, 0}, 1e-5f);
    CPath none;
    EXPECT_EQ(none.GetLength(), 0.0f);
    D3DXVECTOR3 nearest;
    float at;
    EXPECT_FALSE(none.FindNearestPosition(&nearest, &at, {0, 0, 0}));
    EXPECT_FALSE(none.BuildNodePath(nullptr, nullptr));
    EXPECT_FALSE(none.BuildPathToPoint({0, 0, 0}, 1, 1));
    EXPECT_FALSE(none.BuildFromPath(arc, 2));
    EXPECT_FALSE(none.BuildRoundPathAroundObjects({0, 0, 0}, nullptr, nullptr));
}

TEST(PathKinds, NodePathsOnASurface)
{
    // 20 cells over 20 units put the nodes one unit apart, all at height 1.
    auto floor = MakeObject("Walk", {FlatRect(0, 0, 20, 20, 1)});
    Surface surface;
    ASSERT_TRUE(surface.GenerateSurface(floor.get(), 20, 20));
    struct Case
    {
        const char* what;
        std::pair<int, int> start, goal;
        bool thin;
        int kind;
    };
    // Neighbouring nodes give too few points for a curve. The goal four columns away comes out as
    // a polyline once the path is thinned.
    const Case cases[] = {
        {"long path: a curve", {0, 0}, {0, 15}, false, CPath::kCurve},
        {"thinned short path: a polyline", {0, 0}, {0, 4}, true, CPath::kPolyline},
        {"neighbours: a polyline", {3, 3}, {3, 4}, false, CPath::kPolyline},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CPath path;
        path.SetSurface(&surface);
        path.SetThinPath(c.thin);
        ASSERT_TRUE(path.BuildNodePath(surface.GetNodeAt(c.start.first, c.start.second),
                                       surface.GetNodeAt(c.goal.first, c.goal.second)));
        EXPECT_EQ(path.GetKind(), c.kind);
        float d = 0.0f;
        D3DXVECTOR3 p;
        ASSERT_TRUE(path.GetPositionAtDistance(d, &p));
        ExpectNear(p, surface.GetNodeAt(c.start.first, c.start.second)->GetPosition(), 0.01f);
    }
    CPath toPoint;
    toPoint.SetSurface(&surface);
    ASSERT_TRUE(toPoint.BuildPathToPoint({0.5f, 0.5f, 1}, 12.5f, 3.25f));
    D3DXVECTOR3 end;
    float at;
    // The query point is far past the end, so the nearest position is the end itself. Nodes sit at
    // whole units, so a path that stopped at a node would miss x 12.5 by 0.5, more than the
    // tolerance allows.
    ASSERT_TRUE(toPoint.FindNearestPosition(&end, &at, {30, 3, 1}));
    ExpectNear(end, {12.5f, 3.25f, 1}, 0.2f);

    // A segment off the ground is placed onto it.
    CPath segment;
    segment.SetSurface(&surface);
    segment.BuildStraightPath({2, 2, 9}, {8, 2, 9});
    float d = 3.0f;
    D3DXVECTOR3 p;
    ASSERT_TRUE(segment.GetPositionAtDistance(d, &p));
    ExpectNear(p, {5, 2, 1}, 1e-4f);
    // The nodes are valid, but a path without a surface of its own must refuse them.
    CPath unsurfaced;
    EXPECT_FALSE(unsurfaced.BuildNodePath(surface.GetNodeAt(0, 0), surface.GetNodeAt(1, 1))) << "no surface";
}

TEST(PathKinds, TransitionsBetweenPaths)
{
    CPath target;
    ASSERT_TRUE(target.BuildCustomPathPolyline({{0, 10, 0}, {30, 10, 0}}));
    CPath path;
    path.BuildStraightPath({0, 0, 0}, {30, 0, 0});
    // A marker: a transition of length 0 must leave the distance as it was.
    float newDistance = -1.0f;
    ASSERT_TRUE(path.BuildIntermediatePath(10, &target, &newDistance, 0));
    EXPECT_EQ(path.GetKind(), CPath::kSegment) << "length 0: a straight segment across";
    EXPECT_EQ(newDistance, -1.0f);
    EXPECT_NEAR(path.GetLength(), 10.0f, 1e-4f);

    CPath smooth;
    smooth.BuildStraightPath({0, 0, 0}, {30, 0, 0});
    ASSERT_TRUE(smooth.BuildIntermediatePath(10, &target, &newDistance, 6));
    EXPECT_EQ(smooth.GetKind(), CPath::kCurve);
    // The curve leaves at 10 and joins the target 6 further on, so the caller carries on at 10 + 6
    // = 16 on the target, where the last control point lies.
    EXPECT_NEAR(newDistance, 16.0f, 1e-4f);
    EXPECT_EQ(smooth.GetCurve().GetControlPointCount(), 4);
    ExpectNear(smooth.GetCurve().GetControlPoint(3), {16, 10, 0}, 1e-4f);

    CLogCapture log;
    EXPECT_FALSE(smooth.BuildIntermediatePath(0, nullptr, &newDistance, 1));
    EXPECT_NE(log.Text().find("new path is null"), std::string::npos);

    CPath resampled;
    // The 4 is a number of points, not a spacing: control point 3 is already the end at x 30,
    // where a spacing of 4 would put it at x 12.
    ASSERT_TRUE(resampled.BuildFromPath(target, 4));
    EXPECT_EQ(resampled.GetKind(), CPath::kCurve);
    ExpectNear(resampled.GetCurve().GetControlPoint(3), {30, 10, 0}, 1e-4f); // the end is kept
}

TEST(PathKinds, LookingAhead)
{
    CPath path;
    path.BuildStraightPath({0, 0, 0}, {10, 0, 0});
    Occupancy occupancy;
    // Nothing is occupied yet, so this true comes from the negative distance alone. Zero looks, on
    // the next line, find nothing blocked.
    EXPECT_TRUE(path.IsBlockedAhead(nullptr, &occupancy, -1, 4));
    EXPECT_FALSE(path.IsBlockedAhead(nullptr, &occupancy, 5, 0));
    EXPECT_FALSE(path.IsBlockedAhead(nullptr, &occupancy, 5, 4));
    occupancy.blockedFrom = 3.0f;
    EXPECT_TRUE(path.IsBlockedAhead(nullptr, &occupancy, 5, 4));
    // The 5 is the whole distance looked ahead, not the step between looks: four steps of 5 would
    // reach 20 and run off a path 10 long.
    EXPECT_FALSE(path.EndsWithin(5, 4));
    EXPECT_TRUE(path.EndsWithin(50, 4)) << "the last look lands on the end";
    // On a loop a distance of 50 would wrap and never meet an end, so EndsWithin has to answer as
    // if the path did not loop and leave the flag set afterwards.
    path.SetLoop(true);
    EXPECT_TRUE(path.EndsWithin(50, 4));
    EXPECT_TRUE(path.GetLoop()) << "restored";
}

TEST(PathKinds, RoundPathRunsAroundTheCentre)
{
    CPath path;
    ASSERT_TRUE(path.BuildRoundPath({10, 0, 0}, {0, 0, 0}, {0, 10, 0}));
    EXPECT_EQ(path.GetCurve().GetControlPointCount(), 11);
    for (int i = 0; i < 11; ++i)
    {
        const D3DXVECTOR3& c = path.GetCurve().GetControlPoint(i);
        EXPECT_NEAR(std::sqrt(c.x * c.x + c.y * c.y), 10.0f, 1e-3f) << i;
        // The short way from (10, 0) to (0, 10) is a quarter turn with x and y both at least 0.
        // The long way would pass through negative values.
        EXPECT_GE(c.x, -1e-3f);
        EXPECT_GE(c.y, -1e-3f) << "the short way round";
    }
}
