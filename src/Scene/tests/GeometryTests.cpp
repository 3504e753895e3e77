/*
 * Checks the geometry helpers with small cases whose answers can be worked out by hand: rays,
 * spheres and triangles against boxes, angles and directions, frustum planes, vertex layouts and
 * the reading of colour and matrix records. Most tests loop over a table and attach the case's
 * label or input to a failure. The tests share no changing state, so they can run in any order.
 */
#include "Engine/Scene/GeometryUtils.h"

#include "Scene.pb.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cmath>

namespace
{
const float kPi = 3.1415927f;

struct RayCase
{
    const char* what;
    D3DXVECTOR3 origin;
    D3DXVECTOR3 direction;
    bool hits;
};

TEST(GeometryTests, RayAgainstUnitBox)
{
    const D3DXVECTOR3 lo(-1, -1, -1), hi(1, 1, 1);
    // A hit needs a stretch of the ray at or after its start that lies inside all three slabs.
    // From x = -5 towards +x the box spans 4 to 6 along the ray; towards -x it spans -6 to -4,
    // which is behind the start. An axis without movement only asks whether the origin lies
    // between the faces, and the faces themselves count as inside.
    const RayCase cases[] = {
        {"starts inside", {0, 0, 0}, {0.3f, 0.2f, 0.9f}, true},
        {"points at the box", {-5, 0, 0}, {1, 0, 0}, true},
        {"points away", {-5, 0, 0}, {-1, 0, 0}, false},
        {"diagonal hit", {-5, -5, -5}, {1, 1, 1}, true},
        {"passes beside", {-5, 3, 0}, {1, 0, 0}, false},
        {"parallel inside slab", {0, 0.5f, -5}, {0, 0, 1}, true},
        {"parallel on slab boundary", {1, 1, -5}, {0, 0, 1}, true},
        {"parallel outside slab", {1.01f, 0, -5}, {0, 0, 1}, false},
        {"almost parallel counts as parallel", {2, 0, -5}, {5e-6f, 0, 1}, false},
        {"box behind the start", {5, 0, 0}, {1, 0.1f, 0}, false},
    };
    for (const RayCase& c : cases)
        EXPECT_EQ(RayIntersectsBox(c.origin, c.direction, lo, hi), c.hits) << c.what;
}

TEST(GeometryTests, RaySlabNarrowsRunningLimits)
{
    // The widest possible limits, so the first slab alone decides the result. Each call then
    // narrows what the previous one left, which is how three slabs make up a box test.
    float tmin = -FLT_MAX, tmax = FLT_MAX;
    // Starting at -5 with speed 1, the slab from -1 to 1 is entered at 4 and left at 6. The last
    // call below starts at -20 and would enter at 19, after the limit of 6, so it fails.
    EXPECT_TRUE(RaySlab(&tmin, &tmax, -5.0f, 1.0f, -1.0f, 1.0f));
    EXPECT_FLOAT_EQ(tmin, 4.0f);
    EXPECT_FLOAT_EQ(tmax, 6.0f);
    // A parallel axis leaves the limits alone.
    EXPECT_TRUE(RaySlab(&tmin, &tmax, 0.0f, 0.0f, -1.0f, 1.0f));
    EXPECT_FLOAT_EQ(tmin, 4.0f);
    EXPECT_FLOAT_EQ(tmax, 6.0f);
    // A slab met only later than the first one ends leaves no common interval.
    EXPECT_FALSE(RaySlab(&tmin, &tmax, -20.0f, 1.0f, -1.0f, 1.0f));
}

// Angles are in radians, and the directions in the table have unit length.
struct AnglesCase
{
    D3DXVECTOR3 direction;
    float yaw;
    float pitch;
};

TEST(GeometryTests, DirectionToAngles)
{
    // Yaw turns from +x towards +y, and pitch is positive downwards, so (0, 0, -1) gives +pi/2.
    // Straight up or down has no heading, and yaw is then 0. The direction -x gives +pi, not -pi.
    const AnglesCase cases[] = {
        {{1, 0, 0}, 0.0f, 0.0f},
        {{0, 1, 0}, kPi / 2, 0.0f},
        {{0, -1, 0}, -kPi / 2, 0.0f},
        {{-1, 0, 0}, kPi, 0.0f},
        {{0, 0, 1}, 0.0f, -kPi / 2},
        {{0, 0, -1}, 0.0f, kPi / 2},
        {{0.70710678f, 0, -0.70710678f}, 0.0f, kPi / 4},
    };
    for (const AnglesCase& c : cases)
    {
        // Start values far outside the range of either angle, so an output left unwritten fails
        // the check.
        float yaw = 99.0f, pitch = 99.0f;
        DirectionToAngles(c.direction, &yaw, &pitch);
        EXPECT_NEAR(yaw, c.yaw, 1e-6f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
        EXPECT_NEAR(pitch, c.pitch, 1e-6f) << c.direction.x << " " << c.direction.y << " " << c.direction.z;
    }
    // Either output may be left out.
    float yaw = 0.0f;
    DirectionToAngles(D3DXVECTOR3(0, 1, 0), &yaw, nullptr);
    EXPECT_NEAR(yaw, kPi / 2, 1e-6f);
    float pitch = 0.0f;
    DirectionToAngles(D3DXVECTOR3(0, 0, 1), nullptr, &pitch);
    EXPECT_NEAR(pitch, -kPi / 2, 1e-6f);
}

TEST(GeometryTests, AnglesRoundTripForNonVerticalDirections)
{
    // None of these is vertical, because a vertical direction loses its heading and could not test
    // the yaw.
    const D3DXVECTOR3 directions[] = {
        {1, 2, 0.5f}, {-3, 1, -1}, {-1, -1, 0.2f}, {0.2f, -4, 2}, {0, 1, -0.9f}};
    for (const D3DXVECTOR3& d : directions)
    {
        D3DXVECTOR3 unit;
        // AnglesToDirection returns a unit vector, so the input needs unit length for the
        // comparison.
        D3DXVec3Normalize(&unit, &d);
        float yaw = 0, pitch = 0;
        DirectionToAngles(unit, &yaw, &pitch);
        const D3DXVECTOR3 back = AnglesToDirection(yaw, pitch);
        EXPECT_NEAR(back.x, unit.x, 1e-5f);
        EXPECT_NEAR(back.y, unit.y, 1e-5f);
        EXPECT_NEAR(back.z, unit.z, 1e-5f);
    }
}

TEST(GeometryTests, LerpAngleTakesTheShorterArc)
{
    struct Case
    {
        // From 3 to -3 the plain difference is -6, but the short way crosses pi and measures 2 *
        // pi - 6 = 0.2831855. Half of it gives about 3.14159. The reverse case ends near -3.14159,
        // so the result continues from the side it started on.
        float a, b, t, expected;
    } const cases[] = {
        {0.0f, 1.0f, 0.5f, 0.5f},
        {3.0f, -3.0f, 0.5f, 3.0f + 0.5f * 0.28318548f},
        {-3.0f, 3.0f, 0.5f, -3.0f - 0.5f * 0.28318548f},
        {1.0f, 2.0f, 0.0f, 1.0f},
        {1.0f, 2.0f, 1.0f, 2.0f},
    };
    for (const Case& c : cases)
        EXPECT_NEAR(LerpAngle(c.a, c.b, c.t), c.expected, 1e-5f) << c.a << " -> " << c.b;

    // Inputs of length 2 and 3 still give a unit vector at 45 degrees, so only their directions
    // count.
    const D3DXVECTOR3 half = SlerpDirection(D3DXVECTOR3(2, 0, 0), D3DXVECTOR3(0, 3, 0), 0.5f);
    EXPECT_NEAR(half.x, 0.70710678f, 1e-5f);
    EXPECT_NEAR(half.y, 0.70710678f, 1e-5f);
    EXPECT_NEAR(half.z, 0.0f, 1e-5f);
}

TEST(GeometryTests, SphereAgainstBoxes)
{
    const D3DXVECTOR3 lo(0, 0, 0), hi(2, 2, 2);
    struct Case
    {
        const char* what;
        D3DXVECTOR3 centre;
        float radius;
        // The distance is taken to the nearest point of the box. From (3, 3, 3) to the corner (2,
        // 2, 2) it is the square root of 3, about 1.732, so radius 1.8 reaches it and 1.7 does
        // not. Exact contact with a face counts as a hit.
        bool hits;
    } const cases[] = {
        {"centre inside", {1, 1, 1}, 0.1f, true},
        {"touches a face", {3, 1, 1}, 1.0f, true},
        {"just short of a face", {3.01f, 1, 1}, 1.0f, false},
        {"near a corner", {3, 3, 3}, 1.8f, true},
        {"beyond a corner", {3, 3, 3}, 1.7f, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SphereIntersectsBox(lo, hi, c.radius, c.centre), c.hits) << c.what;

    // The same box moved by 10 along x and scaled by 2: a sphere of radius 2 at x = 16
    // reaches its face at x = 14.
    D3DXMATRIX scale, move, boxMatrix;
    D3DXMatrixScaling(&scale, 2, 2, 2);
    D3DXMatrixTranslation(&move, 10, 0, 0);
    // Scaling comes first, which puts the box at x = 10 to 14. The other order would scale the
    // offset as well and give 20 to 24.
    D3DXMatrixMultiply(&boxMatrix, &scale, &move);
    EXPECT_TRUE(SphereIntersectsTransformedBox(lo, hi, 2.02f, boxMatrix, D3DXVECTOR3(16, 2, 2)));
    EXPECT_FALSE(SphereIntersectsTransformedBox(lo, hi, 1.9f, boxMatrix, D3DXVECTOR3(16, 2, 2)));
}

// The cube is centred on the origin and reaches 0.5 along each axis; expected holds one of the
// TRIANGLE_CUBE_ results.
struct CubeCase
{
    const char* what;
    D3DXVECTOR3 p1, p2, p3;
    int expected;
};

TEST(GeometryTests, TriangleAgainstUnitCube)
{
    // The large triangles have no corner near the cube, so only a test of their interior finds
    // them. The two diagonal misses pass every single face check: one has an edge on x + y = 1.3
    // where the cube ends at 1, the other lies in x + y + z = 1.6 where the cube ends at 1.5.
    const CubeCase cases[] = {
        {"vertex at the centre", {0, 0, 0}, {5, 5, 5}, {6, 5, 5}, TRIANGLE_CUBE_INSIDE},
        {"all beyond x = 0.5", {0.6f, -3, 0}, {2, 3, 0}, {0.7f, 0, 4}, TRIANGLE_CUBE_OUTSIDE},
        {"large through the centre", {-10, -10, 0}, {10, -10, 0}, {0, 10, 0}, TRIANGLE_CUBE_INSIDE},
        {"tilted large through the centre", {-10, -10, -3}, {10, -10, 2}, {0, 10, 1}, TRIANGLE_CUBE_INSIDE},
        {"edge crosses a face", {-2, 0.1f, 0.1f}, {2, 0.1f, 0.1f}, {2, 3, 0.1f}, TRIANGLE_CUBE_INSIDE},
        {"beyond an edge of the cube",
         {1.5f, -0.2f, 0},
         {-0.2f, 1.5f, 0},
         {1.5f, 1.5f, 0},
         TRIANGLE_CUBE_OUTSIDE},
        {"beyond a corner of the cube",
         {1.4f, 0.1f, 0.1f},
         {0.1f, 1.4f, 0.1f},
         {0.1f, 0.1f, 1.4f},
         TRIANGLE_CUBE_OUTSIDE},
        {"large but off the cube", {-10, -10, 3}, {10, -10, 3}, {0, 10, 3}, TRIANGLE_CUBE_OUTSIDE},
    };
    for (const CubeCase& c : cases)
        EXPECT_EQ(TriangleCubeTest(c.p1, c.p2, c.p3), c.expected) << c.what;
}

TEST(GeometryTests, TriangleAgainstBoxMapsIntoTheCube)
{
    // Centre (12, 21, 30.5) and size 4 by 2 by 1 map this box onto the unit cube. The height 32
    // becomes (32 - 30.5) / 1 = 1.5, beyond 0.5. The box corner (14, 22, 31) becomes (0.5, 0.5,
    // 0.5), and touching there counts as a hit.
    const Box box{{10, 20, 30}, {14, 22, 31}};
    const Triangle through{{{0, 21, 30.5f}, {30, 21, 30.5f}, {12, 40, 30.5f}}};
    const Triangle above{{{0, 21, 32}, {30, 21, 32}, {12, 40, 32}}};
    const Triangle corner{{{14, 22, 31}, {50, 50, 50}, {60, 50, 50}}};
    EXPECT_TRUE(TriangleIntersectsBox(box, through));
    EXPECT_FALSE(TriangleIntersectsBox(box, above));
    EXPECT_TRUE(TriangleIntersectsBox(box.min, box.max, corner.v[0], corner.v[1], corner.v[2]));
}

TEST(GeometryTests, FrustumPlanesOfACamera)
{
    // A camera at (0, -10, 0) looking along +y with z up, 90 degrees, square, 1 to 100.
    D3DXMATRIX view, projection, viewProjection;
    const D3DXVECTOR3 eye(0, -10, 0), at(0, 0, 0), up(0, 0, 1);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, kPi / 2, 1.0f, 1.0f, 100.0f);
    // View comes before projection, so the planes taken from the product are in world space and
    // can be tested against world points directly.
    D3DXMatrixMultiply(&viewProjection, &view, &projection);
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(viewProjection, planes);

    struct Case
    {
        const char* what;
        D3DXVECTOR3 p;
        bool inside;
    } const cases[] = {
        {"ahead", {0, 0, 0}, true},
        {"behind", {0, -20, 0}, false},
        {"closer than near", {0, -9.5f, 0}, false},
        {"beyond far", {0, 91, 0}, false},
        {"beyond x = 5 at distance 5", {6, -5, 0}, false},
        {"beyond x = -5 at distance 5", {-6, -5, 0}, false},
        {"above the view", {0, -5, 6}, false},
        {"below the view", {0, -5, -6}, false},
        {"inside near a corner", {4.5f, -5, -4.5f}, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(PointInFrustum(planes, c.p), c.inside) << c.what;

    // Which plane is which. Looking along +y with z up, the screen's right is world -x.
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_LEFT], D3DXVECTOR3(6, -5, 0)), 0.0f);
    // The planes face inwards: a point beyond one side is negative for that plane and positive for
    // the opposite one.
    EXPECT_GT(PlaneDotCoord(planes[FRUSTUM_LEFT], D3DXVECTOR3(-6, -5, 0)), 0.0f);
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_RIGHT], D3DXVECTOR3(-6, -5, 0)), 0.0f);
    EXPECT_GT(PlaneDotCoord(planes[FRUSTUM_RIGHT], D3DXVECTOR3(6, -5, 0)), 0.0f);
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_TOP], D3DXVECTOR3(0, -5, 6)), 0.0f);
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_BOTTOM], D3DXVECTOR3(0, -5, -6)), 0.0f);
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_NEAR], D3DXVECTOR3(0, -9.5f, 0)), 0.0f);
    EXPECT_LT(PlaneDotCoord(planes[FRUSTUM_FAR], D3DXVECTOR3(0, 91, 0)), 0.0f);
}

TEST(GeometryTests, VertexLayoutFromFvf)
{
    struct Case
    {
        const char* what;
        DWORD fvf;
        bool hasNormal;
        int normalOffset;
        bool hasDiffuse;
        int diffuseOffset;
        int texCoordCount;
        int texCoordOffset;
    } const cases[] = {
        {"position only", D3DFVF_XYZ, false, 12, false, 12, 0, 12},
        {"normal and one set", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, true, 12, false, 24, 1, 24},
        {"diffuse without sets", D3DFVF_XYZ | D3DFVF_DIFFUSE, false, 12, false, 12, 0, 12},
        {"normal, diffuse, one set", D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_TEX1, true, 12,
         true, 24, 1, 28},
        {"diffuse, specular, three sets", D3DFVF_XYZ | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX3, false,
         12, true, 12, 3, 20},
    };
    for (const auto& c : cases)
    {
        const VertexLayout layout = VertexLayout::FromFvf(c.fvf);
        EXPECT_EQ(layout.hasNormal, c.hasNormal) << c.what;
        EXPECT_EQ(layout.normalOffset, c.normalOffset) << c.what;
        EXPECT_EQ(layout.hasDiffuse, c.hasDiffuse) << c.what;
        EXPECT_EQ(layout.diffuseOffset, c.diffuseOffset) << c.what;
        EXPECT_EQ(layout.texCoordCount, c.texCoordCount) << c.what;
        EXPECT_EQ(layout.texCoordOffset, c.texCoordOffset) << c.what;
    }
}

TEST(GeometryTests, SceneFileRecords)
{
    ScenePack::Color color;
    color.set_r(0.1f);
    color.set_g(0.2f);
    color.set_b(0.3f);
    color.set_a(0.4f);
    const D3DXCOLOR c = ColorFromProto(color);
    EXPECT_FLOAT_EQ(c.r, 0.1f);
    EXPECT_FLOAT_EQ(c.g, 0.2f);
    EXPECT_FLOAT_EQ(c.b, 0.3f);
    EXPECT_FLOAT_EQ(c.a, 0.4f);

    ScenePack::Matrix record;
    // Values 1 to 16 make each element reveal its source index. Finding 4 in _14 and 13 in _41
    // shows that records are stored row by row; swapped values would mean columns.
    for (int i = 0; i < 16; ++i)
        record.add_values(static_cast<float>(i + 1));
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    // Stops the test on failure, because the checks on refused records below compare against this
    // matrix.
    ASSERT_TRUE(MatrixFromProto(record, &m));
    EXPECT_FLOAT_EQ(m._11, 1.0f);
    EXPECT_FLOAT_EQ(m._14, 4.0f);
    EXPECT_FLOAT_EQ(m._41, 13.0f);
    EXPECT_FLOAT_EQ(m._44, 16.0f);

    // Records of any other length are refused and leave the matrix alone.
    for (int count : {0, 15, 17})
    {
        ScenePack::Matrix bad;
        for (int i = 0; i < count; ++i)
            bad.add_values(-1.0f);
        D3DXMATRIX kept = m;
        EXPECT_FALSE(MatrixFromProto(bad, &kept)) << count;
        EXPECT_TRUE(kept == m) << count;
    }
}

TEST(GeometryTests, ScalarHelpers)
{
    // The limit of 1e-5 itself no longer counts as near zero, on either side.
    EXPECT_TRUE(IsNearZero(0.0f));
    EXPECT_TRUE(IsNearZero(9.9e-6f));
    EXPECT_TRUE(IsNearZero(-9.9e-6f));
    EXPECT_FALSE(IsNearZero(1e-5f));
    EXPECT_FALSE(IsNearZero(-1e-5f));
    // One call with a float and one with a double, since both types have to be recognised.
    EXPECT_TRUE(IsNaN(std::nanf("")));
    EXPECT_TRUE(IsNaN(std::nan("")));
    EXPECT_FALSE(IsNaN(1.0f));
    EXPECT_EQ(FloatClass(0.0), FP_ZERO);
    EXPECT_EQ(FloatClass(1.0), FP_NORMAL);

    // The length comes from x, y and z alone: the square root of 9 + 16 is 5. All four components
    // are then divided by it, so w goes from 10 to 2. The tolerances are wider here than in most
    // of the tests above because the result is only approximate.
    D3DXVECTOR4 v(3, 0, 4, 10);
    FastNormalize(&v);
    EXPECT_NEAR(v.x, 0.6f, 1e-4f);
    EXPECT_NEAR(v.z, 0.8f, 1e-4f);
    EXPECT_NEAR(v.w, 2.0f, 1e-3f);
}
} // namespace
