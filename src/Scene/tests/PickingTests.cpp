// Picking a geometry object with a world-space line, and the screen rectangle of its
// box for a camera.
#include "Engine/Scene/Picking.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "MeshTestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// Checks picking against panels whose place is known, so the expected points, distances and pixels
// can be worked out by hand. MakePanels builds an object with one mesh per offset and brings its
// world matrix up to date, and Aim does the same for a camera looking along +y; the tests then
// send lines through the panels or project them. IntersectRay is expected to give the nearest hit,
// HitTest the first mesh in order. The tests that build panels stop at once when there is no
// device.
const D3DXMATRIX kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// A panel 100 × 100 upright in its local y = 0 plane (x and z from -50 to 50) for each
// offset along local y, placed at `at`.
std::unique_ptr<GeomObject> MakePanels(const std::vector<float>& offsets, const D3DXVECTOR3& at)
{
    // One frame holds all the panels, a mesh for each offset in the order given: offsets {200, 0}
    // make mesh 0 at local y 200 and mesh 1 at local y 0. The tests about mesh order rely on this.
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Panel");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    for (float y : offsets)
    {
        const D3DXVECTOR3 n(0, -1, 0);
        const std::vector<Vertex> vertices = {
            {{-50, y, -50}, n}, {{-50, y, 50}, n}, {{50, y, 50}, n}, {{50, y, -50}, n}};
        *frame->add_mesh() = MakeRecord(vertices, kSquareIndices);
    }
    auto object = std::make_unique<GeomObject>(record, nullptr);
    D3DXMATRIX place;
    D3DXMatrixTranslation(&place, at.x, at.y, at.z);
    // The parent is the identity, so the world matrix equals this translation: offset 200 placed
    // at y 1000 stands at world y 1200. The local matrix has to be set before the update that uses
    // it.
    object->SetLocalMatrix(&place);
    object->UpdateWorldMatrix(&kIdentity);
    return object;
}

// A camera at the origin looking along +y with a square view of 90°.
void Aim(Camera& camera)
{
    // The rows say where the camera's own axes end up in the world: x stays x, y becomes z and z
    // becomes -y. The camera looks down its own -z, which is therefore world +y, and world z
    // points up on the screen.
    const D3DXMATRIX pose(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 0, 1);
    camera.SetLocalMatrix(&pose);
    camera.SetAspectRatio(1.0f);
    camera.SetFov(D3DX_PI / 2);
    // The updates follow the setters, and the view matrix follows the world matrix because it
    // depends on where the camera stands.
    camera.UpdateWorldMatrix(&kIdentity);
    camera.UpdateViewMatrix();
    camera.UpdateProjection();
}

} // namespace

TEST(Picking, SegmentPlaneAndPointPlane)
{
    // The plane z = 0 with its normal along +z, so the side a point lies on is the sign of its z.
    const D3DXPLANE ground(0, 0, 1, 0);
    struct Case
    {
        const char* what;
        D3DXVECTOR3 a, b;
        bool cut;
        D3DXVECTOR3 at;
    };
    // A segment whose end touches the plane counts as cut. One from z 3 to z 1 does not, although
    // the endless line through it would meet the plane. The crossing case runs from z 4 to z -4
    // and is cut halfway.
    const Case cases[] = {{"crossing", {1, 2, 4}, {1, 2, -4}, true, {1, 2, 0}},
                          {"ending on it", {0, 0, 3}, {0, 0, 0}, true, {0, 0, 0}},
                          {"short of it", {0, 0, 3}, {0, 0, 1}, false, {}},
                          {"parallel", {0, 0, 3}, {5, 0, 3}, false, {}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Starts at a point no case expects, so a cut reported without writing the point fails the
        // comparison.
        D3DXVECTOR3 out(9, 9, 9);
        EXPECT_EQ(IntersectSegmentPlane(&c.a, &c.b, &ground, &out), c.cut);
        if (c.cut)
        {
            EXPECT_EQ(out, c.at);
        }
    }
    const D3DXVECTOR3 above(0, 0, 1), on(3, 3, 0), below(0, 0, -1);
    EXPECT_EQ(ClassifyPointPlane(&ground, &above), 1);
    EXPECT_EQ(ClassifyPointPlane(&ground, &on), 0);
    EXPECT_EQ(ClassifyPointPlane(&ground, &below), -1);
}

TEST(Picking, TheNearestHitOverAllMeshesIsPicked)
{
    ASSERT_NE(Device(), nullptr);
    // Panels at y = 1000 and y = 1200 (the second mesh first in mesh order).
    auto panels = MakePanels({200, 0}, D3DXVECTOR3(0, 1000, 0));
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        float y;
    };
    // From y 0 the panel at 1000 comes first; from y 3000 looking back, the one at 1200 is 1800
    // away and the other 2000. Between them the two directions rule out an answer that goes by
    // mesh order or by smallest y. The last line runs at x 300, past the panels' edge at x 50.
    const Case cases[] = {{"from the camera side", {10, 0, 10}, {0, 1, 0}, true, 1000},
                          {"from beyond both", {10, 3000, 10}, {0, -1, 0}, true, 1200},
                          {"beside both", {300, 0, 0}, {0, 1, 0}, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        D3DXVECTOR3 hit(0, 0, 0);
        EXPECT_EQ(panels->IntersectRay(&hit, &c.origin, &c.direction), c.hit);
        if (c.hit)
        {
            EXPECT_NEAR(hit.y, c.y, 1e-3f);
        }
    }
}

TEST(Picking, ProjectedBoundsFollowTheBoxOnScreen)
{
    ASSERT_NE(Device(), nullptr);
    Camera camera("Viewer");
    Aim(camera);
    // The expected pixels hold for this size, whose square shape matches the camera's aspect ratio
    // of 1.
    D3DVIEWPORT9 viewport = {0, 0, 400, 400, 0.0f, 1.0f};
    struct Case
    {
        const char* what;
        D3DXVECTOR3 at;
        float minX, maxX, minY, maxY; // expected, in pixels; minX > maxX: off screen
    };
    // 90° square view: at distance 1000 the screen spans x from -1000 to 1000 over 400
    // pixels, 5 units a pixel; the panel of 100 covers 20 pixels.
    const Case cases[] = {
        {"straight ahead", {0, 1000, 0}, 190, 210, 190, 210},
        {"to the right and up", {500, 1000, 300}, 290, 310, 130, 150},
        {"across the left edge", {-1000, 1000, 0}, 0, 10, 190, 210},
        {"behind the camera", {0, -1000, 0}, 1, 0, 1, 0},
    };
    // For the panel at (500, 1000, 300) the centre falls at x 200 + 500 / 5 = 300 and, as screen y
    // grows downwards, at y 200 - 300 / 5 = 140, with 10 pixels to each side. The panel at x -1000
    // would span -10 to 10 and is cut to 0 to 10 at the screen's edge.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        auto panel = MakePanels({0}, c.at);
        float minX, minY, maxX, maxY;
        panel->GetProjectedBounds(&camera, viewport, &minX, &minY, &maxX, &maxY);
        // An object off the screen is reported by a minimum above its maximum on both axes. The 1
        // and 0 in the table just mark that case and are not compared as pixels.
        if (c.minX > c.maxX)
        {
            EXPECT_GT(minX, maxX);
            EXPECT_GT(minY, maxY);
            continue;
        }
        EXPECT_NEAR(minX, c.minX, 0.5f);
        EXPECT_NEAR(maxX, c.maxX, 0.5f);
        EXPECT_NEAR(minY, c.minY, 0.5f);
        EXPECT_NEAR(maxY, c.maxY, 0.5f);
    }
}

TEST(Picking, CollisionTreesAnswerAsTheTrianglesDo)
{
    ASSERT_NE(Device(), nullptr);
    auto plain = MakePanels({200, 0, -300}, D3DXVECTOR3(0, 1000, 0));
    auto treed = MakePanels({200, 0, -300}, D3DXVECTOR3(0, 1000, 0));
    // The trees are built while the object stands at its first place and both objects are moved
    // afterwards, so the trees must keep answering after a change of the world matrix without
    // being rebuilt.
    treed->BuildCollisionTrees();
    // Without this check the test could pass with no tree built, comparing the triangle walk with
    // itself.
    ASSERT_FALSE(treed->GetMesh(0)->GetCollisionTree().root.IsEmpty());
    // Turned, stretched unevenly and moved: the tree works in the mesh's own coordinates.
    D3DXMATRIX scale, turn, move;
    D3DXMatrixScaling(&scale, 3, 0.5f, 2);
    D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, 0.2f, 0.4f);
    D3DXMatrixTranslation(&move, 40, 900, -20);
    // With row vectors the leftmost matrix acts first: scale, then turn, then move.
    const D3DXMATRIX place = scale * turn * move;
    for (GeomObject* object : {plain.get(), treed.get()})
    {
        object->SetLocalMatrix(&place);
        object->UpdateWorldMatrix(&kIdentity);
    }
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
    };
    // The slanted direction is not of unit length, so the hit point must not depend on a
    // normalised direction.
    const Case cases[] = {{"along +y", {45, -500, -15}, {0, 1, 0}},
                          {"along -y", {30, 3000, -30}, {0, -1, 0}},
                          {"slanted", {-200, 0, 50}, {0.2f, 1, -0.05f}},
                          {"missing", {900, 0, 900}, {0, 1, 0}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        D3DXVECTOR3 a(0, 0, 0), b(0, 0, 0);
        const bool hitPlain = plain->IntersectRay(&a, &c.origin, &c.direction);
        // The object without trees is the reference: no case states whether it should hit, just
        // that both objects agree.
        EXPECT_EQ(treed->IntersectRay(&b, &c.origin, &c.direction), hitPlain);
        if (hitPlain)
        {
            const D3DXVECTOR3 apart = a - b;
            EXPECT_NEAR(D3DXVec3Length(&apart), 0.0f, 1e-2f);
        }
    }
}

TEST(Picking, TheScreenHitTestTakesTheFirstMeshTheLineMeets)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Camera camera("Viewer");
    Aim(camera);
    CResourceManager* manager = CResourceManager::Instance();
    // HitTest is given a pixel but no camera, so the view and projection are set on the shared
    // resource manager before it is called.
    manager->SetTransform(D3DTS_VIEW, &camera.GetViewMatrix());
    manager->SetTransform(D3DTS_PROJECTION, &camera.GetProjectionMatrix());
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    // The middle pixel looks straight along the camera's axis, here world +y from the origin,
    // whatever the size of the device's viewport.
    const int cx = static_cast<int>(viewport.Width / 2), cy = static_cast<int>(viewport.Height / 2);
    struct Case
    {
        const char* what;
        std::vector<float> offsets;
        float at;
        bool hit;
        float distance;
    };
    // Mesh order decides, not nearness; a hit behind the eye has a negative distance.
    const Case cases[] = {{"the farther mesh first", {200, 0}, 1000, true, 1200},
                          {"the nearer mesh first", {0, 200}, 1000, true, 1000},
                          {"behind the eye", {0}, -1000, true, -1000},
                          {"beside the line", {0}, 1000, false, 0}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The case meant to miss is moved 500 along x, where its panel covers x 450 to 550 and
        // stays clear of the middle line.
        auto panels = MakePanels(c.offsets, D3DXVECTOR3(c.hit ? 0.0f : 500.0f, c.at, 0));
        float distance = 0.0f;
        EXPECT_EQ(panels->HitTest(cx, cy, &distance), c.hit);
        if (c.hit)
        {
            EXPECT_NEAR(distance, c.distance, 0.05f);
        }
    }
    // The ray test of the same panels takes the nearest.
    auto panels = MakePanels({200, 0}, D3DXVECTOR3(0, 1000, 0));
    D3DXVECTOR3 hit;
    const D3DXVECTOR3 eye(0, 0, 0), ahead(0, 1, 0);
    // The same layout as the first case above, for which HitTest gives 1200.
    ASSERT_TRUE(panels->IntersectRay(&hit, &eye, &ahead));
    EXPECT_NEAR(hit.y, 1000.0f, 1e-3f);
}
