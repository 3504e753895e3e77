/*
 * Checks a scene camera with GoogleTest, from reading its projection out of a scene record to
 * publishing its transforms for rendering. The helpers at the top build D3DX reference matrices
 * and protobuf records, and each test compares them with what the camera reports through its
 * getters. Most tests need only the camera itself. The angle animation also runs on the shared
 * test clock, the rejected records are traced through the global log, and the tests that call
 * Apply first bind a test device. Where a view or an animation is under test, the inputs are set
 * first, then UpdateViewMatrix is called, then the results are read.
 */
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Utils/Log.h"
#include "Engine/Scene/PublishedView.h"

#include "Scene.pb.h"
#include "TestClock.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{
// Failures are non-fatal, so one run reports every differing element. The message gives the D3DX
// member name: r = 3, c = 1 prints _42. A tolerance of 0 demands equal values.
void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance)
{
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            EXPECT_NEAR(actual.m[r][c], expected.m[r][c], tolerance) << "_" << r + 1 << c + 1;
}

void ExpectVectorNear(const D3DXVECTOR3& actual, const D3DXVECTOR3& expected, float tolerance)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance);
    EXPECT_NEAR(actual.y, expected.y, tolerance);
    EXPECT_NEAR(actual.z, expected.z, tolerance);
}

// Writes the matrix row by row, _11 first. The index wraps at 16, so a count of 17 repeats _11 as
// the surplus value instead of reading past the matrix, and a count of 15 leaves out _44.
ScenePack::Camera MakeRecord(const std::string& name, const D3DXMATRIX& projection, int valueCount = 16)
{
    ScenePack::Camera record;
    record.mutable_object()->set_name(name);
    const float* values = projection;
    for (int i = 0; i < valueCount; ++i)
        record.mutable_projectionmatrix()->add_values(values[i % 16]);
    return record;
}

// The angle is the vertical one: _22 = cot(fov / 2) and _11 = _22 / aspect. The matrix is
// left-handed, so points in front of the viewer have positive view z.
D3DXMATRIX Perspective(float fov, float aspect, float zn, float zf)
{
    D3DXMATRIX m;
    D3DXMatrixPerspectiveFovLH(&m, fov, aspect, zn, zf);
    return m;
}

D3DXMATRIX Ortho(float w, float h, float zn, float zf)
{
    D3DXMATRIX m;
    D3DXMatrixOrthoLH(&m, w, h, zn, zf);
    return m;
}
} // namespace

// ---- Projection ---------------------------------------------------------------------------

TEST(CameraTests, NameConstructorGivesTheDefaultPerspective)
{
    // The expected literals are pi / 2 and 4 / 3 as floats, the same values that go into the
    // reference matrix below.
    Camera camera("cam");
    EXPECT_EQ(camera.GetType(), ObjectKind::Camera);
    EXPECT_FLOAT_EQ(camera.GetFov(), 1.5707964f);
    EXPECT_FLOAT_EQ(camera.GetNearPlane(), 10.0f);
    EXPECT_FLOAT_EQ(camera.GetFarPlane(), 10000.0f);
    EXPECT_FLOAT_EQ(camera.GetAspectRatio(), 1.3333334f);
    EXPECT_FALSE(camera.IsOrthographic());
    ExpectMatrixNear(camera.GetProjectionMatrix(), Perspective(D3DX_PI / 2, 4.0f / 3.0f, 10, 10000), 1e-6f);
}

// One stored matrix with the parameters expected back from it. The ortho sizes are compared only
// when orthographic is set, so the 1, 1 in the perspective rows has no effect.
struct RecoveryCase
{
    const char* label;
    D3DXMATRIX stored;
    bool orthographic;
    float fov, aspect, nearPlane, farPlane, orthoWidth, orthoHeight;
};

TEST(CameraTests, ProjectionParametersAreRecoveredFromTheSceneMatrix)
{
    // The orthographic row expects an angle and an aspect as well, taken from the same elements as
    // for a perspective. With size 200 by 100, _11 = 0.01 and _22 = 0.02, so the angle is 2 *
    // atan(1 / 0.02) = 2 * atan(50) and the aspect is 0.02 / 0.01 = 2.
    const RecoveryCase cases[] = {
        {"perspective", Perspective(0.8f, 1.6f, 5, 5000), false, 0.8f, 1.6f, 5, 5000, 1, 1},
        {"wide perspective", Perspective(1.2f, 16.0f / 9.0f, 2, 3000), false, 1.2f, 16.0f / 9.0f, 2, 3000, 1,
         1},
        {"orthographic", Ortho(200, 100, 1, 1001), true, 2.0f * std::atan(50.0f), 2.0f, 1, 1001, 200, 100},
    };
    for (const RecoveryCase& c : cases)
    {
        SCOPED_TRACE(c.label);
        Camera camera(MakeRecord(c.label, c.stored));
        EXPECT_EQ(camera.GetName(), c.label);
        EXPECT_EQ(camera.IsOrthographic(), c.orthographic);
        EXPECT_NEAR(camera.GetFov(), c.fov, 1e-5f);
        EXPECT_NEAR(camera.GetAspectRatio(), c.aspect, 1e-5f);
        EXPECT_NEAR(camera.GetNearPlane(), c.nearPlane, c.nearPlane * 1e-3f);
        // The tolerance is relative because the far distance hangs on the tiny difference between
        // _33 and 1. For planes 5 and 5000, _33 is about 1.001, and one float step of 1.2e-7 there
        // already shifts the far plane by about 0.6.
        EXPECT_NEAR(camera.GetFarPlane(), c.farPlane, c.farPlane * 1e-3f);
        if (c.orthographic)
        {
            EXPECT_NEAR(camera.GetOrthoWidth(), c.orthoWidth, 1e-3f);
            EXPECT_NEAR(camera.GetOrthoHeight(), c.orthoHeight, 1e-3f);
        }
        // The rebuilt projection is the one the file stored.
        ExpectMatrixNear(camera.GetProjectionMatrix(), c.stored, 1e-3f);
    }
}

TEST(CameraTests, ImpossibleProjectionRecordsKeepTheDefaultWithALogLine)
{
    const D3DXMATRIX zero(0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    D3DXMATRIX farAtInfinity = Perspective(0.8f, 1.6f, 5, 5000);
    // _33 is far / (far - near), which reaches 1 only as the far plane goes to infinity. No finite
    // far distance can be worked out from it.
    farAtInfinity._33 = 1.0f;
    const struct
    {
        const char* label;
        ScenePack::Camera record;
        const char* logLine;
    } cases[] = {
        {"17 values", MakeRecord("c17", Perspective(0.8f, 1.6f, 5, 5000), 17), "instead of 16"},
        {"15 values", MakeRecord("c15", Perspective(0.8f, 1.6f, 5, 5000), 15), "instead of 16"},
        {"all zero", MakeRecord("c0", zero), "is no projection"},
        {"_33 of 1", MakeRecord("c1", farAtInfinity), "is no projection"},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // The log keeps growing across cases, so the search starts at its length before the
        // constructor runs. Without the mark, the 15-value case would pass on the line logged for
        // 17 values.
        const std::size_t mark = g_Log.GetText().size();
        Camera camera(c.record);
        EXPECT_NE(g_Log.GetText().find(c.logLine, mark), std::string::npos);
        // Three of the records carry the angle 0.8 and near plane 5, so reading 1.5707964 and 10
        // shows that nothing was taken over from a rejected record, even when its first 16 values
        // are valid.
        EXPECT_FLOAT_EQ(camera.GetFov(), 1.5707964f);
        EXPECT_FLOAT_EQ(camera.GetNearPlane(), 10.0f);
        ExpectMatrixNear(camera.GetProjectionMatrix(), Perspective(D3DX_PI / 2, 4.0f / 3.0f, 10, 10000),
                         1e-6f);
    }
}

TEST(CameraTests, KeepHorizontalFovHoldsTheFourByThreeHorizontalAngle)
{
    const float fov = 1.0f;
    // For fov = 1 the half-angle tangent is 0.546, times 4 / 3 is 0.728, giving a horizontal angle
    // of about 1.26. To keep it at 16:9, the vertical angle has to narrow to about 0.78.
    const float horizontal43 = 2.0f * std::atan(std::tan(fov / 2) * 4.0f / 3.0f);
    const float aspects[] = {4.0f / 3.0f, 16.0f / 9.0f, 2.0f, 1.0f};
    for (float aspect : aspects)
    {
        SCOPED_TRACE(aspect);
        Camera camera("cam");
        camera.SetFov(fov);
        camera.SetAspectRatio(aspect);
        camera.SetKeepHorizontalFov(true);
        const D3DXMATRIX& p = camera.GetProjectionMatrix();
        // _11 = cot(horizontal / 2).
        EXPECT_NEAR(2.0f * std::atan(1.0f / p._11), horizontal43, 1e-5f);
        // At 4:3 the held angle equals the ordinary one, so the option must leave the projection
        // as it was. The exact float comparison works because the array entry comes from the same
        // expression.
        if (aspect == 4.0f / 3.0f)
            ExpectMatrixNear(p, Perspective(fov, aspect, 10, 10000), 1e-6f);
    }
}

TEST(CameraTests, FovAnimationRampsFromTheOldToTheNewAngle)
{
    CTimer* clock = TestClock();
    // Starting at 50 rather than 0 makes the ramp depend on the time of the AnimateFov call, not
    // on the absolute clock value.
    clock->SetTime(50.0);
    Camera camera("cam");
    camera.SetFov(1.0f);

    // A duration of zero takes effect at once, with no update call in between. It also sets the
    // starting angle for the next ramp.
    camera.AnimateFov(0.5f, 0.0f);
    EXPECT_FLOAT_EQ(camera.GetFov(), 0.5f);

    camera.AnimateFov(1.5f, 2.0f);
    // The ramp is linear from 0.5 to 1.5 over two seconds: after one second 0.5 + 1.0 * 1 / 2 =
    // 1.0. The step at three seconds checks that the angle stays at its end value.
    const struct
    {
        double seconds;
        float fov;
    } steps[] = {{0.0, 0.5f}, {1.0, 1.0f}, {2.0, 1.5f}, {3.0, 1.5f}};
    for (const auto& s : steps)
    {
        SCOPED_TRACE(s.seconds);
        clock->SetTime(50.0 + s.seconds);
        camera.UpdateViewMatrix();
        EXPECT_NEAR(camera.GetFov(), s.fov, 1e-5f);
        EXPECT_NEAR(camera.GetProjectionMatrix()._22, 1.0f / std::tan(s.fov / 2), 1e-4f);
    }
}

// ---- View ---------------------------------------------------------------------------------

TEST(CameraTests, ViewLooksAlongNegativeWorldZOrAtTheTarget)
{
    Camera camera("cam");
    D3DXMATRIX turned, at, world;
    D3DXMatrixRotationYawPitchRoll(&turned, 0.3f, 0.7f, -0.2f);
    D3DXMatrixTranslation(&at, 10, 20, 30);
    // D3DX uses row vectors, so this rotates first and then moves. The other order would rotate
    // the offset too, and the eye would no longer be at (10, 20, 30).
    D3DXMatrixMultiply(&world, &turned, &at);
    camera.SetLocalMatrix(&world);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);

    // Free view: the inverse of the world matrix with its Z axis turned round.
    camera.UpdateViewMatrix();
    D3DXVECTOR3 eye(10, 20, 30), inView;
    D3DXVec3TransformCoord(&inView, &eye, &camera.GetViewMatrix());
    ExpectVectorNear(inView, D3DXVECTOR3(0, 0, 0), 1e-4f);
    ExpectVectorNear(camera.GetViewDirection(), D3DXVECTOR3(-world._31, -world._32, -world._33), 1e-5f);

    // Target point: whatever the rotation, the point lies straight ahead, up is world z.
    const D3DXVECTOR3 target(110, 20, 30);
    camera.SetTargetPoint(target);
    camera.UpdateViewMatrix();
    D3DXVec3TransformCoord(&inView, &target, &camera.GetViewMatrix());
    EXPECT_NEAR(inView.x, 0.0f, 1e-3f);
    EXPECT_NEAR(inView.y, 0.0f, 1e-3f);
    // The target is 100 units from the eye along world x, and that distance must come back as view
    // depth.
    EXPECT_NEAR(inView.z, 100.0f, 1e-3f);
    ExpectVectorNear(camera.GetTargetPosition(), target, 0.0f);

    // A target object wins over nothing, and clearing returns to the free view.
    Object targetObject("target");
    D3DXMATRIX targetAt;
    D3DXMatrixTranslation(&targetAt, 10, 20, -70);
    targetObject.SetLocalMatrix(&targetAt);
    targetObject.UpdateWorldMatrix(&identity);
    // The object's position is reported in place of the point set earlier. ClearTarget then drops
    // both, and the view direction is read without another UpdateViewMatrix, so clearing has to
    // show at once.
    camera.SetTarget(&targetObject);
    ExpectVectorNear(camera.GetTargetPosition(), D3DXVECTOR3(10, 20, -70), 0.0f);
    camera.ClearTarget();
    ExpectVectorNear(camera.GetViewDirection(), D3DXVECTOR3(-world._31, -world._32, -world._33), 1e-5f);
    ExpectVectorNear(camera.GetTargetPosition(), D3DXVECTOR3(0, 0, 0), 0.0f);
}

TEST(CameraTests, SwappedYAndZTravelThroughPositionAndUp)
{
    Camera camera("cam");
    camera.SetSwapYZ(true);
    const D3DXVECTOR3 p(1, 2, 3);
    camera.SetPosition(&p);
    // Position (1, 2, 3) is stored as (1, 3, 2), and GetPosition swaps it back. The world matrix
    // is checked without an UpdateWorldMatrix call, so SetPosition must refresh it as well.
    EXPECT_FLOAT_EQ(camera.GetLocalMatrix()._42, 3.0f);
    EXPECT_FLOAT_EQ(camera.GetLocalMatrix()._43, 2.0f);
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._42, 3.0f);
    const float* position = camera.GetPosition();
    EXPECT_FLOAT_EQ(position[0], 1.0f);
    EXPECT_FLOAT_EQ(position[1], 2.0f);
    EXPECT_FLOAT_EQ(position[2], 3.0f);
    // Identity rotation: view up is +y, reported as +z.
    ExpectVectorNear(camera.GetUpVector(), D3DXVECTOR3(0, 0, 1), 1e-6f);
}

TEST(CameraTests, HeightLockHoldsTheHeightOfTheFirstLock)
{
    Camera camera("cam");
    // Three distinct heights tell the possible outcomes apart: 5 is the height at the first lock,
    // 9 the height when locking again, and 13 the one requested under the second lock. The final
    // check expects 5, so unlocking does not forget the first height.
    const float heights[] = {5.0f, 9.0f, 13.0f};
    D3DXVECTOR3 p(0, 0, heights[0]);
    camera.SetPosition(&p);
    camera.LockHeight();
    camera.UpdateViewMatrix();
    camera.UnlockHeight();
    p.z = heights[1];
    camera.SetPosition(&p);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._43, heights[1]);
    camera.LockHeight();
    p.z = heights[2];
    camera.SetPosition(&p);
    camera.UpdateViewMatrix();
    EXPECT_FLOAT_EQ(camera.GetWorldMatrix()._43, heights[0]);
}

TEST(CameraTests, RotationAnglesAndTheirDegenerateCases)
{
    // In this product _13 is sin(y), so y comes from its arcsine. At plus or minus 90 degrees x
    // and z turn about the same axis and only their combination is fixed; the camera then returns
    // false and reports z as 0. The test leaves x unchecked there.
    const struct
    {
        const char* label;
        float x, y, z;
        bool unique;
    } cases[] = {
        {"general", 0.3f, -0.4f, 0.5f, true},
        {"identity", 0, 0, 0, true},
        {"straight up", 0, D3DX_PI / 2, 0, false},
        {"straight down", 0, -D3DX_PI / 2, 0, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        // W = Rx · Ry · Rz with column-vector rotations (the transposed D3DX ones).
        D3DXMATRIX rx, ry, rz;
        D3DXMatrixRotationX(&rx, c.x);
        D3DXMatrixRotationY(&ry, c.y);
        D3DXMatrixRotationZ(&rz, c.z);
        D3DXMatrixTranspose(&rx, &rx);
        D3DXMatrixTranspose(&ry, &ry);
        D3DXMatrixTranspose(&rz, &rz);
        D3DXMATRIX w = rx * ry * rz;
        if (!c.unique)
        {
            // Clamp the sine exactly onto the pole.
            w._13 = c.y > 0 ? 1.0f : -1.0f;
        }
        Camera camera("cam");
        camera.SetLocalMatrix(&w);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        camera.UpdateWorldMatrix(&identity);
        // The start value 9 matches no expected angle, so an output that is never written fails
        // the check.
        float x = 9, y = 9, z = 9;
        EXPECT_EQ(camera.GetRotationAngles(&x, &y, &z), c.unique);
        EXPECT_NEAR(y, c.y, 1e-4f);
        if (c.unique)
        {
            EXPECT_NEAR(x, c.x, 1e-4f);
            EXPECT_NEAR(z, c.z, 1e-4f);
        }
        else
        {
            EXPECT_FLOAT_EQ(z, 0.0f);
        }
    }
}

TEST(CameraTests, CopyKeepsItsOwnNameAndTakesTheProjection)
{
    Camera original("original");
    original.SetFov(0.7f);
    original.SetAspectRatio(2.0f);
    const D3DXVECTOR3 p(4, 5, 6);
    original.SetPosition(&p);
    Camera copy(original, "copy");
    EXPECT_EQ(copy.GetName(), "copy");
    EXPECT_FLOAT_EQ(copy.GetFov(), 0.7f);
    EXPECT_FLOAT_EQ(copy.GetAspectRatio(), 2.0f);
    EXPECT_FLOAT_EQ(copy.GetPosition()[2], 6.0f);
    ExpectMatrixNear(copy.GetProjectionMatrix(), original.GetProjectionMatrix(), 0.0f);
}

// ---- Apply ----------------------------------------------------------------------------------

TEST(CameraTests, ApplyPublishesTheCameraTransformsAndFrustum)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    Camera camera("applied");
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(100.0f);
    camera.SetFov(D3DX_PI / 2);
    camera.SetAspectRatio(1.0f);
    camera.Apply(nullptr);

    EXPECT_EQ(GetCurrentCamera(), &camera);
    for (int i = 0; i < 6; ++i)
    {
        EXPECT_EQ(GetCurrentFrustumPlanes()[i], camera.GetFrustumPlanes()[i]) << i;
    }
    D3DXMATRIX onDevice;
    // A failed read would leave onDevice without usable contents, so the test stops here instead
    // of comparing them.
    ASSERT_TRUE(SUCCEEDED(device->GetTransform(D3DTS_VIEW, &onDevice)));
    ExpectMatrixNear(onDevice, camera.GetViewMatrix(), 0.0f);
    ASSERT_TRUE(SUCCEEDED(device->GetTransform(D3DTS_PROJECTION, &onDevice)));
    ExpectMatrixNear(onDevice, camera.GetProjectionMatrix(), 0.0f);
    ExpectMatrixNear(*CResourceManager::Instance()->GetTransform(D3DTS_VIEW), camera.GetViewMatrix(), 0.0f);

    // The identity camera looks down -z with a 90° square frustum from 1 to 100.
    const struct
    {
        D3DXVECTOR3 p;
        bool inside;
    } points[] = {
        {{0, 0, -50}, true},    {{0, 0, 50}, false},   {{0, 0, -1}, true}, // near plane itself
        {{0, 0, -0.5f}, false}, {{0, 0, -100}, true},  {{0, 0, -101}, false},
        {{49, 0, -50}, true},   {{51, 0, -50}, false}, {{0, -51, -50}, false},
    };
    // With a 90 degree angle and aspect 1, the half-width equals the depth. At depth 50 the sides
    // lie at 50, so x = 49 is inside and 51 is outside. Points exactly on the near or far plane
    // count as inside.
    for (const auto& c : points)
        EXPECT_EQ(PointInFrustum(GetCurrentFrustumPlanes(), c.p), c.inside)
            << c.p.x << " " << c.p.y << " " << c.p.z;

    // The middle of the screen picks straight ahead.
    ExpectVectorNear(camera.GetPickDirection(0.5f, 0.5f), D3DXVECTOR3(0, 0, -1), 1e-4f);
}

TEST(CameraTests, DestroyedCameraIsNoLongerCurrent)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    {
        Camera camera("short-lived");
        camera.Apply(nullptr);
        EXPECT_EQ(GetCurrentCamera(), &camera);
    }
    // The current camera is held as a plain pointer, so the end of the camera's life must reset
    // it; otherwise later callers would reach a destroyed object.
    EXPECT_EQ(GetCurrentCamera(), nullptr);
}
