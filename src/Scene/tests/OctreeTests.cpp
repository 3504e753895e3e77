// The octree of static objects: which objects a camera's frustum culls, the tree's
// boxes, exclusions, disabling and removal.
#include "Engine/Scene/Octree.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/PublishedView.h"
#include "MeshTestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// A square tile of side 100 at (x, y) on the ground, owned by the scene.
GeomObject* AddTile(Scene& scene, const std::string& name, float x, float y)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(Square(x, y, 0, 100), kSquareIndices);
    auto* tile = new GeomObject(record, nullptr);
    scene.AddObject(tile);
    return tile;
}

// The test camera (field of view 1, far plane 5000) placed by `pose`.
void PoseCamera(Camera& camera, const D3DXMATRIX& pose)
{
    camera.SetLocalMatrix(&pose);
    camera.SetFov(1.0f);
    camera.SetFarPlane(5000.0f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
    camera.UpdateViewMatrix();
    camera.UpdateProjection();
}

// A camera at the origin, 200 above the ground, looking along +y.
const D3DXPLANE* CameraPlanes(Camera& camera)
{
    PoseCamera(camera, D3DXMATRIX(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, 0, 0, 200, 1));
    return camera.UpdateFrustumPlanes();
}

} // namespace

TEST(Octree, CullsWhatLiesOutsideTheFrustumAndNothingInside)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Scene scene(device);
    struct Tile
    {
        const char* name;
        float x, y;
        bool seen; // within the frustum
        bool culled;
    };
    const Tile tiles[] = {
        {"Ahead", 0, 1500, true, false},     {"FarAhead", 300, 4000, true, false},
        {"Behind", 0, -2000, false, true},   {"FarLeft", -6000, 1500, false, true},
        {"BeyondFar", 0, 9000, false, true}, {"BehindRight", 4000, -4000, false, true},
    };
    for (const Tile& t : tiles)
        AddTile(scene, t.name, t.x, t.y);

    COctreeManager octree(&scene);
    Camera camera("Viewer");
    const D3DXPLANE* planes = CameraPlanes(camera);
    octree.Cull(planes);
    EXPECT_EQ(octree.GetCulledCount(), 0) << "nothing is culled before a tree is built";

    for (int kind : {COctreeNode::kOctree, COctreeNode::kQuadtree})
    {
        SCOPED_TRACE(kind);
        COctreeManager tree(&scene);
        tree.Build(kind, 3);
        ASSERT_EQ(tree.GetStaticObjects().size(), std::size(tiles));
        EXPECT_EQ(tree.GetRoot().GetChildren().size(),
                  static_cast<std::size_t>(COctreeNode::GetChildCount(kind)));
        EXPECT_FLOAT_EQ(tree.GetRoot().GetBoxMin().x, -6050.0f);
        EXPECT_FLOAT_EQ(tree.GetRoot().GetBoxMax().y, 9050.0f);
        tree.Cull(planes);
        for (const Tile& t : tiles)
        {
            SCOPED_TRACE(t.name);
            EXPECT_EQ(scene.GetObjectByName(t.name)->IsCulled(), t.culled);
        }
        // Disabled, nothing stays culled; enabled again, the next cull marks them again.
        tree.SetEnabled(false);
        EXPECT_EQ(tree.GetCulledCount(), 0);
        tree.Cull(planes);
        EXPECT_EQ(tree.GetCulledCount(), 0);
        tree.SetEnabled(true);
        tree.Cull(planes);
        EXPECT_EQ(tree.GetCulledCount(), 4);
        // An object taken out of the tree is never culled again.
        GeomObject* behind = scene.GetObjectByName("Behind");
        tree.RemoveObject(behind);
        EXPECT_FALSE(behind->IsCulled());
        tree.Cull(planes);
        EXPECT_FALSE(behind->IsCulled());
        EXPECT_EQ(tree.GetCulledCount(), 3);
        scene.ForEachObject(".*", [](Object* o) { o->SetStatic(false); });
        tree.SetEnabled(false);
    }
}

TEST(Octree, TheSceneCullsEveryViewItDrawsOnceATreeIsBuilt)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Scene scene(device);
    // Off the tree's middle lines, so that each tile fits into a child of the root.
    GeomObject* ahead = AddTile(scene, "Ahead", 300, 1500);
    GeomObject* behind = AddTile(scene, "Behind", 300, -2000);
    AddTile(scene, "Left", -3000, 1500);
    Camera camera("Viewer");
    CameraPlanes(camera);
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    scene.Render(scene.MakeView(&camera));
    EXPECT_FALSE(behind->IsCulled()) << "no tree: nothing is culled";
    scene.BuildOctree(COctreeNode::kOctree, 2);
    scene.Render(scene.MakeView(&camera));
    device->EndScene();
    EXPECT_FALSE(ahead->IsCulled());
    EXPECT_TRUE(behind->IsCulled());
    // An object taken out of the scene leaves the tree with its flag cleared.
    EXPECT_EQ(behind->GetOctree(), scene.GetOctree());
    scene.RemoveObject(behind);
    EXPECT_FALSE(behind->IsCulled());
    EXPECT_EQ(behind->GetOctree(), nullptr);
    EXPECT_EQ(scene.GetOctree()->GetStaticObjects().size(), 2u);
    delete behind;
    // An object made dynamic leaves the tree through its own link; one destroyed leaves
    // it too.
    ahead->MakeDynamic();
    EXPECT_EQ(ahead->GetOctree(), nullptr);
    EXPECT_EQ(scene.GetOctree()->GetStaticObjects().size(), 1u);
    GeomObject* left = scene.GetObjectByName("Left");
    ASSERT_NE(left, nullptr);
    scene.RemoveObject(left);
    delete left;
    EXPECT_TRUE(scene.GetOctree()->GetStaticObjects().empty());
    // A clone is not in the tree.
    GeomObject clone(*ahead, "Clone", false);
    EXPECT_EQ(clone.GetOctree(), nullptr);
}

TEST(Octree, DepthZeroKindThreeExclusionsAndInclusiveBounds)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Scene scene(device);
    AddTile(scene, "Ahead", 0, 1500);
    AddTile(scene, "Behind", 0, -2000);
    AddTile(scene, "Kept", 0, -3000);
    Camera camera("Viewer");
    const D3DXPLANE* planes = CameraPlanes(camera);

    {
        // Depth 0: one box for all; it straddles the frustum, so nothing is culled.
        COctreeManager tree(&scene);
        tree.Build(COctreeNode::kOctree, 0);
        EXPECT_TRUE(tree.GetRoot().GetChildren().empty());
        tree.Cull(planes);
        EXPECT_EQ(tree.GetCulledCount(), 0);
        tree.SetEnabled(false);
    }
    {
        // Kind 3 leaves the root without children at any depth.
        COctreeManager tree(&scene);
        tree.Build(3, 4);
        EXPECT_TRUE(tree.GetRoot().GetChildren().empty());
        tree.SetEnabled(false);
    }
    {
        // An excluded object never becomes static; an unknown name is logged.
        COctreeManager tree(&scene);
        const std::size_t mark = LogMark();
        tree.AddExcludedStaticObject("Kept");
        tree.AddExcludedStaticObject("Nowhere");
        EXPECT_NE(LogSince(mark).find("no object with name Nowhere"), std::string::npos);
        tree.Build(COctreeNode::kQuadtree, 30);
        EXPECT_NE(LogSince(mark).find("Octree: depth 30 lowered to 8"), std::string::npos);
        EXPECT_EQ(tree.GetStaticObjects().size(), 2u);
        EXPECT_EQ(tree.GetRoot().GetStaticObjects().size(), 2u);
        EXPECT_EQ(scene.GetObjectByName("Ahead")->GetOctree(), &tree);
        tree.SetEnabled(false);
    }
    // A tree that goes lets go of its objects.
    EXPECT_EQ(scene.GetObjectByName("Ahead")->GetOctree(), nullptr);

    // Inclusive bounds: a box that ends exactly on a child's boundary is inside it.
    COctreeNode node;
    node.SetBox(D3DXVECTOR3(100, 100, 100), D3DXVECTOR3(0, 0, 0));
    OctreeStaticObject onEdge;
    onEdge.boxMin = D3DXVECTOR3(0, 50, 50);
    onEdge.boxMax = D3DXVECTOR3(50, 100, 100);
    COctreeNode child;
    D3DXVECTOR3 mx, mn;
    node.GetChildBox(COctreeNode::kOctree, 0, &mx, &mn); // lower x, upper y, upper z
    child.SetBox(mx, mn);
    child.Build({&onEdge}, COctreeNode::kOctree, &node, 0);
    EXPECT_EQ(child.GetStaticObjects().size(), 1u);
}

namespace
{
// The camera of CameraPlanes turned to look along -y from (0, y, 200).
void LookBack(Camera& camera, float y)
{
    PoseCamera(camera, D3DXMATRIX(-1, 0, 0, 0, 0, 0, 1, 0, 0, 1, 0, 0, 0, y, 200, 1));
}

std::vector<std::string> Drawn(const RenderQueue& queue)
{
    std::vector<std::string> names;
    for (const DrawItem& item : queue.GetItems())
        names.push_back(item.object->GetName());
    return names;
}
} // namespace

// Two views of one frame, as the water's image and the main view: what the octree or an
// occluder hides from one never reaches the other's items, in either order.
TEST(ViewCulling, AViewsItemsDoNotDependOnWhatAnotherViewCulled)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    const struct
    {
        const char* label;
        bool octree;
        bool occluder;
        float backY; // where the second camera looks back from
        std::vector<std::string> first, second;
    } cases[] = {
        // The first camera sees Ahead only, the second (at the origin) Behind only.
        {"octree", true, false, 0, {"Ahead"}, {"Behind"}},
        // A quad halfway between the first camera and Ahead hides it from there; the
        // second camera sees Ahead from beyond it, and Behind further on.
        {"occluder", false, true, 2500, {}, {"Ahead", "Behind"}},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Scene scene(device);
        // Off the tree's middle lines (Left widens the tree), so that each tile fits into
        // a child of the root; no camera sees Left.
        AddTile(scene, "Ahead", 300, 1500);
        AddTile(scene, "Behind", 300, -2000);
        AddTile(scene, "Left", -3000, 1500);
        if (c.occluder)
        {
            ScenePack::GeomObject record;
            record.mutable_object()->set_name("Occluder01");
            ScenePack::MeshFrame* frame = record.add_meshframe();
            frame->set_time(0);
            *frame->add_mesh() = MakeRecord(Square(150, 750, 100, 200), kSquareIndices);
            scene.AddObject(new GeomObject(record, nullptr));
        }
        if (c.octree)
        {
            scene.BuildOctree(COctreeNode::kOctree, 2);
            // Only the tree decides what these views leave out.
            scene.GetOctree()->SetMeshFrustumTests(false);
        }
        Camera first("First"), second("Second");
        CameraPlanes(first);
        LookBack(second, c.backY);
        const SceneView firstView = scene.MakeView(&first);
        const SceneView secondView = scene.MakeView(&second);

        RenderQueue pass;
        for (RenderQueueObject* object : scene.GetRenderQueue()->GetObjects())
            pass.Add(object);
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        // Each view alone, then each after the other was drawn as the main view.
        pass.Fill(firstView);
        EXPECT_EQ(Drawn(pass), c.first);
        pass.Fill(secondView);
        EXPECT_EQ(Drawn(pass), c.second);
        scene.Render(secondView);
        pass.Fill(firstView);
        EXPECT_EQ(Drawn(pass), c.first) << "after the second view was drawn";
        scene.Render(firstView);
        pass.Fill(secondView);
        EXPECT_EQ(Drawn(pass), c.second) << "after the first view was drawn";
        device->EndScene();
        // The last main view's answer stays for the callers that ask.
        if (c.octree)
        {
            EXPECT_TRUE(scene.GetObjectByName("Behind")->IsCulled());
            EXPECT_FALSE(scene.GetObjectByName("Ahead")->IsCulled());
        }
    }
}

// The tree's operations reached through the scene: what each one changes in the culled
// flags and counts, and that they act on the scene's own tree.
TEST(Octree, TheScenesStaticObjectOperationsReachItsTree)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Scene scene(device);
    AddTile(scene, "Ahead", 300, 1500);
    AddTile(scene, "Behind", 300, -2000);
    AddTile(scene, "BehindLeft", -3000, -2500);
    AddTile(scene, "ExcludedByName", 300, -3000);
    GeomObject* byPointer = AddTile(scene, "ExcludedByPointer", -300, -3000);
    Camera camera("Viewer");
    CameraPlanes(camera);
    scene.AddObject(new Object("Plain"));

    const std::size_t mark = LogMark();
    scene.AddExcludedStaticObject("ExcludedByName");
    scene.AddExcludedStaticObject(byPointer);
    scene.AddExcludedStaticObject("Nowhere");
    EXPECT_NE(LogSince(mark).find("no object with name Nowhere"), std::string::npos);
    scene.BuildOctree(COctreeNode::kOctree, 2);
    ASSERT_EQ(scene.GetOctree()->GetStaticObjects().size(), 3u) << "two objects excluded";
    EXPECT_EQ(byPointer->GetOctree(), nullptr);

    // CullStaticObjects culls against the published (current) camera.
    ApplySceneView(scene.MakeView(&camera));
    struct Step
    {
        const char* label;
        void (*act)(Scene&);
        int culled;                // GetCulledStaticObjectCount afterwards
        std::vector<bool> flags;   // IsCulled of Ahead, Behind, BehindLeft
        std::size_t staticObjects; // left in the tree
    };
    const Step steps[] = {
        {"before any cull", [](Scene&) {}, 0, {false, false, false}, 3},
        {"cull", [](Scene& s) { s.CullStaticObjects(); }, 2, {false, true, true}, 3},
        {"disable", [](Scene& s) { s.SetOctreeEnabled(false); }, 0, {false, false, false}, 3},
        {"cull while disabled", [](Scene& s) { s.CullStaticObjects(); }, 0, {false, false, false}, 3},
        {"enable and cull",
         [](Scene& s) {
             s.SetOctreeEnabled(true);
             s.CullStaticObjects();
         },
         2,
         {false, true, true},
         3},
        {"remove a plain object",
         [](Scene& s) { s.RemoveStaticObject(s.FindObject("Plain", ObjectKind::Any)); },
         2,
         {false, true, true},
         3},
        {"remove Behind as an object",
         [](Scene& s) { s.RemoveStaticObject(static_cast<Object*>(s.GetObjectByName("Behind"))); },
         1,
         {false, false, true},
         2},
        {"remove BehindLeft",
         [](Scene& s) { s.RemoveStaticObject(s.GetObjectByName("BehindLeft")); },
         0,
         {false, false, false},
         1},
        {"cull again", [](Scene& s) { s.CullStaticObjects(); }, 0, {false, false, false}, 1},
    };
    const char* names[] = {"Ahead", "Behind", "BehindLeft"};
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.label);
        step.act(scene);
        EXPECT_EQ(scene.GetCulledStaticObjectCount(), step.culled);
        EXPECT_EQ(scene.GetCulledStaticObjectCount(), scene.GetOctree()->GetCulledCount());
        for (std::size_t i = 0; i < std::size(names); ++i)
            EXPECT_EQ(scene.GetObjectByName(names[i])->IsCulled(), step.flags[i]) << names[i];
        EXPECT_EQ(scene.GetOctree()->GetStaticObjects().size(), step.staticObjects);
    }

    const std::size_t printed = LogMark();
    scene.PrintStaticObjects();
    const std::string log = LogSince(printed);
    EXPECT_NE(log.find("= Scene static objects (1)\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Static object: \"Ahead\""), std::string::npos) << log;
    EXPECT_EQ(log.find("Behind"), std::string::npos) << log;
    scene.SetOctreeEnabled(false);
}
