/*
 * Checks how an occluder manager turns flat quads into shadow volumes for one camera and then
 * decides whether a box is hidden. In the tests with occluders, a quad is placed in the world and
 * registered, a camera is set up, and Update rebuilds the active volumes that IsBoxOccluded and
 * the size checks then read. Order matters: world matrices must be current before Update, and
 * results belong to the last Update that actually ran. Expected values follow from simple
 * geometry, with a 40 wide quad seen from 50 units away in most cases.
 */
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Utils/Log.h"

#include "MeshTestSupport.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

// Uses an identity parent, so the world matrix equals `local` and the tests can state positions
// directly in world space.
void Place(Object& object, const D3DXMATRIX& local)
{
    object.SetLocalMatrix(&local);
    const D3DXMATRIX identity = Identity();
    object.UpdateWorldMatrix(&identity);
}

// A 90° square camera from 1 to 1000, at `eye`, looking down -z or, turned, up +z.
void SetUpCamera(Camera& camera, const D3DXVECTOR3& eye, bool lookUpZ)
{
    camera.SetFov(D3DX_PI / 2);
    camera.SetAspectRatio(1.0f);
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(1000.0f);
    D3DXMATRIX turn, at, local;
    D3DXMatrixRotationY(&turn, lookUpZ ? D3DX_PI : 0.0f);
    D3DXMatrixTranslation(&at, eye.x, eye.y, eye.z);
    // With D3DX row vectors the left matrix applies first: the camera turns about its own origin
    // and is then moved. Swapped, the turn would also swing the eye, taking (0, 0, -100) to (0, 0,
    // 100).
    D3DXMatrixMultiply(&local, &turn, &at);
    Place(camera, local);
    camera.Apply(nullptr);
}

// The bits of the index choose the corner: bit 0 picks x, bit 1 y and bit 2 z. Index 5, for
// example, gives (hi.x, lo.y, hi.z).
void BoxCorners(const D3DXVECTOR3& lo, const D3DXVECTOR3& hi, D3DXVECTOR3 out[8])
{
    for (int i = 0; i < 8; ++i)
        out[i] = D3DXVECTOR3(i & 1 ? hi.x : lo.x, i & 2 ? hi.y : lo.y, i & 4 ? hi.z : lo.z);
}

// A 40 × 40 occluder quad lying flat in its local X-Y plane.
const D3DXVECTOR3 kQuadMin(-20, -20, 0), kQuadMax(20, 20, 0);
} // namespace

TEST(OccluderTests, WithoutOccludersTheManagerStaysIdle)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    Camera camera("cam");
    SetUpCamera(camera, D3DXVECTOR3(0, 0, 0), false);
    COccluderManager manager;
    manager.Update(&camera);
    // Passing a camera is not enough: with no occluder registered, Update leaves even the camera
    // pointer null.
    EXPECT_FALSE(manager.IsEnabled());
    EXPECT_FALSE(manager.IsActive());
    EXPECT_EQ(manager.GetCamera(), nullptr);
    EXPECT_TRUE(manager.GetActiveVolumes().empty());
}

TEST(OccluderTests, OccluderHidesTheBoxesInItsShadow)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    Object quad("Occluder01");
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 0, -50);
    Place(quad, at);
    // Volumes point back to the object they came from, so the quad is declared first and outlives
    // the manager. This one manager serves all the cases below.
    COccluderManager manager;
    manager.AddOccluder(&quad, kQuadMin, kQuadMax);
    EXPECT_TRUE(manager.IsEnabled());

    // From the origin the quad's half-width of 20 at depth 50 grows by 0.4 per unit, to 28 at
    // depth 70 and 32 at depth 80. A box reaching x = 25 at depth 70 is therefore covered, while
    // one reaching 35 sticks out. A box must be wholly inside the shadow to count as hidden.
    const struct
    {
        const char* label;
        D3DXVECTOR3 eye;
        bool lookUpZ;
        D3DXVECTOR3 lo, hi;
        bool hidden;
    } cases[] = {
        {"straight behind", {0, 0, 0}, false, {-5, -5, -80}, {5, 5, -70}, true},
        {"behind, in the widening shadow", {0, 0, 0}, false, {15, 15, -80}, {25, 25, -70}, true},
        {"behind, sticking out of the shadow", {0, 0, 0}, false, {25, -5, -80}, {35, 5, -70}, false},
        {"in front of the occluder", {0, 0, 0}, false, {-5, -5, -40}, {5, 5, -30}, false},
        {"through the occluder", {0, 0, 0}, false, {-5, -5, -60}, {5, 5, -40}, false},
        {"touching its back", {0, 0, 0}, false, {-5, -5, -60}, {5, 5, -50}, true},
        // From the other side the winding flips and the shadow falls towards the origin.
        {"other side, behind", {0, 0, -100}, true, {-5, -5, -20}, {5, 5, -10}, true},
        {"other side, in front", {0, 0, -100}, true, {-5, -5, -80}, {5, 5, -70}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Camera camera("cam");
        SetUpCamera(camera, c.eye, c.lookUpZ);
        manager.Update(&camera);
        ASSERT_TRUE(manager.IsActive());
        EXPECT_EQ(manager.GetCamera(), &camera);
        // Still one volume after repeated updates, since each Update replaces the previous result
        // instead of adding to it.
        ASSERT_EQ(manager.GetActiveVolumes().size(), 1u);
        const OccluderVolume& volume = manager.GetActiveVolumes()[0];
        EXPECT_EQ(volume.object, &quad);
        // The occluder's own plane faces the eye whichever side it is on.
        EXPECT_GT(PlaneDotCoord(volume.planes[0], c.eye), 0.0f);
        D3DXVECTOR3 corners[8];
        BoxCorners(c.lo, c.hi, corners);
        EXPECT_EQ(manager.IsBoxOccluded(corners), c.hidden);
    }
}

TEST(OccluderTests, OnlyOccludersTouchingTheFrustumBecomeVolumes)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    // At 90° the frustum's half-width equals the depth. A quad centred on x = 200 at depth 50
    // spans 180 to 220, well past the edge at 50, and depth 2000 exceeds the far plane at 1000.
    const struct
    {
        const char* label;
        D3DXVECTOR3 position;
        bool volume;
    } cases[] = {
        {"in view", {0, 0, -50}, true},
        // The frustum's right edge runs through x = 50 at this depth; the quad spans 30 to 70.
        {"crossing the frustum edge", {50, 0, -50}, true},
        {"beside the frustum", {200, 0, -50}, false},
        {"behind the camera", {0, 0, 50}, false},
        {"beyond the far plane", {0, 0, -2000}, false},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Object quad("Occluder");
        D3DXMATRIX at;
        D3DXMatrixTranslation(&at, c.position.x, c.position.y, c.position.z);
        Place(quad, at);
        COccluderManager manager;
        manager.AddOccluder(&quad, kQuadMin, kQuadMax);
        Camera camera("cam");
        SetUpCamera(camera, D3DXVECTOR3(0, 0, 0), false);
        manager.Update(&camera);
        EXPECT_EQ(manager.GetActiveVolumes().size(), c.volume ? 1u : 0u);
        if (c.volume)
        {
            // World corners: the local quad moved to the object's place.
            const D3DXVECTOR3& corner = manager.GetActiveVolumes()[0].corners[2];
            EXPECT_FLOAT_EQ(corner.x, c.position.x + 20);
            EXPECT_FLOAT_EQ(corner.z, c.position.z);
        }
    }
}

// A skipped Update leaves the volume list untouched, so a filled list does not prove that culling
// is on; IsActive has to be asked separately.
TEST(OccluderTests, WithoutCameraOrDisabledTheLastVolumesStay)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    Object quad("Occluder");
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 0, -50);
    Place(quad, at);
    COccluderManager manager;
    manager.AddOccluder(&quad, kQuadMin, kQuadMax);
    Camera camera("cam");
    SetUpCamera(camera, D3DXVECTOR3(0, 0, 0), false);
    manager.Update(&camera);
    ASSERT_EQ(manager.GetActiveVolumes().size(), 1u);

    // The quad leaves the view, but updates that do not run keep the old volume.
    D3DXMatrixTranslation(&at, 500, 0, -50);
    Place(quad, at);
    manager.Update(nullptr);
    EXPECT_EQ(manager.GetActiveVolumes().size(), 1u);
    manager.Disable();
    manager.Update(&camera);
    EXPECT_EQ(manager.GetActiveVolumes().size(), 1u);
    EXPECT_FALSE(manager.IsActive());
    manager.Enable();
    // The first update to run again sees the quad at x = 480 to 520, far outside the edge at 50,
    // and drops the old volume.
    manager.Update(&camera);
    EXPECT_TRUE(manager.GetActiveVolumes().empty());
}

TEST(OccluderTests, GeometryObjectOccluderTakesItsFirstMeshAsTheQuad)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    MeshTestSupport::Context scene;
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Occluder01");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() =
        MeshTestSupport::MakeRecord(MeshTestSupport::Square(0, 0, 0, 40), MeshTestSupport::kSquareIndices);
    GeomObject quad(record, &scene);
    ASSERT_EQ(quad.GetMeshCount(), 1);
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 0, -50);
    Place(quad, at);

    COccluderManager manager;
    ASSERT_TRUE(manager.AddOccluder(&quad));
    const OccluderVolume& occluder = manager.GetOccluders()[0];
    // Registered corners stay in the object's local space: z is 0 here although the object already
    // stands at z = -50. The move into world space shows only in the active volumes.
    EXPECT_FLOAT_EQ(occluder.corners[0].x, -20.0f);
    EXPECT_FLOAT_EQ(occluder.corners[2].y, 20.0f);
    EXPECT_FLOAT_EQ(occluder.corners[2].z, 0.0f);

    Camera camera("cam");
    SetUpCamera(camera, D3DXVECTOR3(0, 0, 0), false);
    manager.Update(&camera);
    D3DXVECTOR3 corners[8];
    BoxCorners(D3DXVECTOR3(-5, -5, -80), D3DXVECTOR3(5, 5, -70), corners);
    EXPECT_TRUE(manager.IsBoxOccluded(corners));

    // An object without meshes hides nothing and says so.
    GeomObject empty("OccluderWithoutMesh");
    // Remembers the log's length so that the search below finds only text written by the failing
    // call.
    const std::size_t mark = g_Log.GetText().size();
    EXPECT_FALSE(manager.AddOccluder(&empty));
    EXPECT_NE(g_Log.GetText().find("\"OccluderWithoutMesh\" has no mesh", mark), std::string::npos);
    // The refused object was not added; the earlier quad is still the only occluder.
    EXPECT_EQ(manager.GetOccluders().size(), 1u);
}
