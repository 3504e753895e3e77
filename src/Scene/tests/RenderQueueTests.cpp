// The render queue of draw items: filled from a view by culling, sorted by key, and the
// view published for the callers that ask.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// A unit square at `at`, drawn with `material`.
std::unique_ptr<GeomObject> SquareAt(const char* name, const D3DXVECTOR3& at, Context* scene,
                                     const char* material)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(Square(0, 0, 0, 1), kSquareIndices, material);
    auto object = std::make_unique<GeomObject>(record, scene);
    D3DXMATRIX local, identity;
    D3DXMatrixTranslation(&local, at.x, at.y, at.z);
    D3DXMatrixIdentity(&identity);
    object->SetLocalMatrix(&local);
    object->UpdateWorldMatrix(&identity);
    return object;
}

// A 90° square camera at the origin looking down -z, seeing from 1 to 1000.
void PlaceEyeAtOrigin(Camera& camera)
{
    camera.SetFov(D3DX_PI / 2);
    camera.SetAspectRatio(1.0f);
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(1000.0f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
}

} // namespace

TEST(RenderQueue, FilledByCullingThenSortedOpaqueNearFirstAndTransparentFarFirst)
{
    ASSERT_NE(Device(), nullptr);
    Context scene;
    Material stone, glass;
    stone.SetName("Stone");
    glass.SetName("Glass");
    glass.EnableMap(MaterialMapAlpha, true);
    scene.materials["Stone"] = &stone;
    scene.materials["Glass"] = &glass;

    Camera camera("QueueEye");
    PlaceEyeAtOrigin(camera);
    const SceneView view = SceneView::FromCamera(&camera, nullptr);
    ASSERT_TRUE(view.hasFrustum);

    struct Placed
    {
        const char* name;
        D3DXVECTOR3 at;
        const char* material;
        bool hidden;
    };
    const Placed placed[] = {
        {"GlassNear", {0, 0, -20}, "Glass", false}, {"Far", {0, 0, -50}, "Stone", false},
        {"Behind", {0, 0, 20}, "Stone", false},     {"Near", {0, 0, -10}, "Stone", false},
        {"GlassFar", {0, 0, -40}, "Glass", false},  {"Hidden", {0, 0, -5}, "Stone", true}};
    std::vector<std::unique_ptr<GeomObject>> objects;
    RenderQueue queue;
    for (const Placed& p : placed)
    {
        objects.push_back(SquareAt(p.name, p.at, &scene, p.material));
        objects.back()->SetVisible(!p.hidden, false);
        queue.Add(objects.back().get());
    }
    EXPECT_EQ(queue.GetPartCount(), 6u);

    queue.Fill(view);
    queue.Sort();
    std::vector<std::string> order;
    for (const DrawItem& item : queue.GetItems())
    {
        order.push_back(item.object->GetName());
        EXPECT_EQ(item.transparent, order.back().rfind("Glass", 0) == 0) << order.back();
        EXPECT_EQ(item.world._43, item.object->GetWorldMatrix()._43);
    }
    // The square behind the camera and the hidden one never reach the sort.
    EXPECT_EQ(order, (std::vector<std::string>{"Near", "Far", "GlassFar", "GlassNear"}));

    // Without a camera nothing is culled but the hidden object, and nothing is nearer.
    queue.Fill(SceneView());
    EXPECT_EQ(queue.GetItems().size(), 5u);

    // Removing an object takes it out of the next fill.
    queue.Remove(objects[3].get());
    queue.Fill(view);
    EXPECT_EQ(queue.GetItems().size(), 3u);
}

TEST(RenderQueue, AppliedViewIsTheCurrentOneForCallersThatAsk)
{
    ASSERT_NE(Device(), nullptr);
    Camera first("FirstEye"), second("SecondEye");
    D3DXMATRIX identity, moved;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixTranslation(&moved, 5, 0, 0);
    first.UpdateWorldMatrix(&identity);
    second.SetLocalMatrix(&moved);
    second.UpdateWorldMatrix(&identity);
    const SceneView a = SceneView::FromCamera(&first, nullptr);
    const SceneView b = SceneView::FromCamera(&second, nullptr);
    for (const SceneView* view : {&a, &b})
    {
        ApplySceneView(*view);
        EXPECT_EQ(GetCurrentCamera(), view->camera);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(GetCurrentFrustumPlanes()[i], view->frustum[i]) << i;
    }
    EXPECT_NE(a.frustum[0], b.frustum[0]);
    PublishCurrentCamera(nullptr, nullptr);
}

// A pass into an image (the water's) culls by its own view: a projection confined to a
// part of the screen leaves out what lies outside that part, and a clip plane leaves
// out what lies wholly behind it, as the device would clip it away.
TEST(RenderQueue, APassCullsByItsConfinedProjectionAndItsClipPlane)
{
    ASSERT_NE(Device(), nullptr);
    Context scene;
    Material stone;
    stone.SetName("Stone");
    scene.materials["Stone"] = &stone;
    Camera camera("PassEye");
    PlaceEyeAtOrigin(camera);

    std::vector<std::unique_ptr<GeomObject>> objects;
    RenderQueue queue;
    for (const auto& placed : {std::make_pair("Left", D3DXVECTOR3(-5, 0, -10)),
                               std::make_pair("Right", D3DXVECTOR3(5, 0, -10)),
                               std::make_pair("Deep", D3DXVECTOR3(-5, 0, -50))})
    {
        objects.push_back(SquareAt(placed.first, placed.second, &scene, "Stone"));
        queue.Add(objects.back().get());
    }
    auto drawn = [&queue](const SceneView& view) {
        queue.Fill(view);
        queue.Sort();
        std::vector<std::string> names;
        for (const DrawItem& item : queue.GetItems())
            names.push_back(item.object->GetName());
        return names;
    };

    SceneView view = SceneView::FromCamera(&camera, nullptr);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Right", "Deep"}));
    // The left half of the screen stretched over the whole image.
    D3DXMATRIX shift, scale;
    D3DXMatrixTranslation(&shift, 0.5f, 0, 0);
    D3DXMatrixScaling(&scale, 2, 1, 1);
    view.SetProjection(view.projection * shift * scale);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Deep"}));
    // Kept: z >= -30.
    view.hasCullPlane = true;
    view.cullPlane = D3DXPLANE(0, 0, 1, 30);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left"}));
    // A plane through an object keeps it.
    view.cullPlane = D3DXPLANE(0, 0, 1, 50);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Deep"}));
}
