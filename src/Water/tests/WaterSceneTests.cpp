// The sea drawn on the real device over the small generated scene of
// WaterSceneFixture.h.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Scene/Octree.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/ViewCulling.h"
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "WaterSceneFixture.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace WaterSceneFixture;

// Draws one frame with the wall above the water and the post and two floors below it, then checks
// that frame in four places: the reflection, the refraction, the depth texture and the back
// buffer. The images are also saved as PNG files, which no check reads.
TEST_F(WaterScene, ImagesShowWhatIsAboveAndBelowCutAtTheWater)
{
    ShallowWater water;
    PrepareSea(water);
    // Both checks guard the rest of the test. A failed target setup drops the quality to 0, as
    // TargetFailureFallsBackToQualityZero shows, and the images read below would then mean
    // nothing.
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    ASSERT_EQ(water.GetQuality(), 2);
    water.AddAbovewaterObject(wall.get());
    water.AddUnderwaterObject(post.get());
    water.AddUnderwaterObject(shallow.get());
    water.AddUnderwaterObject(deep.get());

    DrawFrame(water);
    EXPECT_NE(water.GetPond().GetEffect(), nullptr) << water.GetPond().GetCompileErrors();
    EXPECT_FALSE(sea->IsVisible()) << "the pond draws the sea, not the scene";
    EXPECT_EQ(water.GetPond().GetObjectName(), "WaterfallWater");
    EXPECT_EQ(water.GetPond().GetTechniqueSuffix(), ".All");

    // Reflection: the wall's upper half mirrored below the water line; its lower half,
    // under the water, is cut away. The mirrored camera draws the image upside down.
    CRenderToTexture& reflection = water.GetReflectionTarget();
    TestDevice::Pixels image = ReadTexture(device, reflection.GetTexture());
    // The pixel lookups below index into this image, so an empty read must end the test here.
    ASSERT_FALSE(image.data.empty());
    // The water lies at height 0, so the wall's point at height 50 appears at -50 in the mirror. A
    // wall point at -30 would appear at 30, and that is the spot that has to stay empty.
    POINT mirrored = Project(0, 200, -50, image.width, image.height);
    POINT cut = Project(0, 200, 30, image.width, image.height);
    // Project gives rows for an upright picture, while this image is upside down, so row y becomes
    // height - 1 - y. In an image 512 rows high, row 100 is read at row 411.
    mirrored.y = static_cast<LONG>(image.height) - 1 - mirrored.y;
    cut.y = static_cast<LONG>(image.height) - 1 - cut.y;
    EXPECT_TRUE(TestDevice::ColorNear(image.At(mirrored.x, mirrored.y), 0xFFFF0000, 40))
        << TestDevice::ColorText(image.At(mirrored.x, mirrored.y));
    // The tolerance is wider here (60) than in the check that red is present (40). A slightly
    // darkened red would still count as red and fail this check, so a faint leftover of the cut
    // part is noticed.
    EXPECT_FALSE(TestDevice::ColorNear(image.At(cut.x, cut.y), 0xFFFF0000, 60))
        << "the part under the water is not mirrored: " << TestDevice::ColorText(image.At(cut.x, cut.y));
    D3DXSaveTextureToFileA("water_reflection.png", D3DXIFF_PNG, reflection.GetTexture(), nullptr);

    // Refraction: the post below the water, not above it.
    CRenderToTexture& refraction = water.GetRefractionTarget();
    image = ReadTexture(device, refraction.GetTexture());
    ASSERT_FALSE(image.data.empty());
    // The two points are on the same post, 30 below and 30 above the water line, so only the cut
    // at the water can explain a difference between them.
    const POINT under = Project(200, 0, -30, image.width, image.height);
    const POINT over = Project(200, 0, 30, image.width, image.height);
    EXPECT_TRUE(TestDevice::ColorNear(image.At(under.x, under.y), 0xFF00FF00, 40))
        << TestDevice::ColorText(image.At(under.x, under.y));
    EXPECT_FALSE(TestDevice::ColorNear(image.At(over.x, over.y), 0xFF00FF00, 60))
        << TestDevice::ColorText(image.At(over.x, over.y));
    D3DXSaveTextureToFileA("water_refraction.png", D3DXIFF_PNG, refraction.GetTexture(), nullptr);

    // Depth: the deeper floor holds the larger value.
    const TestDevice::Pixels depth = ReadTexture(device, water.GetDepthTexture());
    ASSERT_FALSE(depth.data.empty());
    // The first point is aimed at the shallow floor and the second at the deep one. The two are
    // compared only with each other and with the ends of the range, so the test does not depend on
    // exact depth values.
    const POINT a = Project(-200, 0, -20, depth.width, depth.height);
    const POINT b = Project(-40, 40, -100, depth.width, depth.height);
    const float shallowDepth = DepthAt(depth, a.x, a.y);
    const float deepDepth = DepthAt(depth, b.x, b.y);
    // Together the three checks demand 0 < shallow < deep < 0.99. A texture left at its clear
    // value fails the last one, and a texture with one flat value fails the middle one.
    EXPECT_GT(shallowDepth, 0.0f);
    EXPECT_LT(shallowDepth, deepDepth);
    EXPECT_LT(deepDepth, 0.99f) << "1 is the clear value: nothing drawn";

    // The surface on screen: blue-green water.
    TestDevice::Pixels screen = TestDevice::ReadBackBuffer(device);
    ASSERT_FALSE(screen.data.empty());
    const POINT water_at = Project(300, 600, 0, screen.width, screen.height);
    // The pixel is packed as ARGB, with blue in the low byte and red in bits 16 to 23. For
    // 0xFF204060 the check compares blue 0x60 with red 0x20 and passes.
    const std::uint32_t c = screen.At(water_at.x, water_at.y);
    EXPECT_GT(c & 0xFF, (c >> 16) & 0xFF) << "blue above red: " << TestDevice::ColorText(c);
    SaveScreen(device, "water_surface.png");
    std::printf("water render targets: %zu bytes\n", water.GetRenderTargetBytes());
}

// Needs no device or scene, so it is a plain TEST without the fixture.
TEST(WaterObjectLists, InvalidPatternIsLoggedAndSkipped)
{
    ShallowWater water;
    const std::size_t mark = LogMark();
    // The list holds three lines: a pattern whose bracket is never closed, ended by a carriage
    // return and a newline, then an empty line, then a valid pattern. The expected message quotes
    // the first pattern without its carriage return. The scene is null, so the valid pattern has
    // nothing to match and the result is 0.
    EXPECT_EQ(water.AddObjectList(nullptr, "Bottom0[1\r\n\n.*\n", true), 0);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("invalid object name pattern \"Bottom0[1\" skipped"), std::string::npos) << log;
    EXPECT_EQ(log.find("\".*\""), std::string::npos) << "valid lines are not reported";
}

// Each case adds the same tower by another route and then compares the sizes of two lists: the
// reflection queue and the pond's own list of objects for the reflection depth. Only
// AddAbovewaterObject fills both.
TEST_F(WaterScene, OnlyObjectsAddedOneByOneStandInTheReflectionDepth)
{
    struct Case
    {
        const char* how;
        // A plain function pointer, so the lambdas in the table cannot capture anything. Whatever
        // they work on comes in through the parameters.
        void (*add)(ShallowWater& water, Scene& scene, GeomObject* tower);
        // The expected sizes of the reflection queue and of the pond's reflection depth list after
        // the add.
        std::size_t queued, depth;
    };
    const Case cases[] = {
        {"one object", [](ShallowWater& w, Scene&, GeomObject* t) { w.AddAbovewaterObject(t); }, 1, 1},
        {"a list's pattern",
         [](ShallowWater& w, Scene& s, GeomObject*) { w.AddAbovewaterObjects(&s, "Tow.*"); }, 1, 0},
        {"the draw list twice",
         [](ShallowWater& w, Scene&, GeomObject* t) {
             // The queue does not filter duplicates: the same object added twice gives two
             // entries, and the depth list stays empty.
             w.AddToReflectionQueue(t);
             w.AddToReflectionQueue(t);
         },
         2, 0},
        {"no object", [](ShallowWater& w, Scene&, GeomObject*) { w.AddToReflectionQueue(nullptr); }, 0, 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.how);
        Scene scene(device);
        // The test gives up its ownership here and keeps only a plain pointer for the checks,
        // which is valid as long as the scene keeps the object.
        GeomObject* tower = Wall("Tower", 0, 600, 550, 700, 100, 0xFFFFFF00).release();
        scene.AddObject(tower);
        // Declared after the scene, so it is destroyed first, while the tower it points to still
        // exists.
        ShallowWater water;
        water.SetUseReflectionDepth(true);
        c.add(water, scene, tower);
        EXPECT_EQ(water.GetReflectionQueue().size(), c.queued);
        for (RenderQueueObject* queued : water.GetReflectionQueue())
            EXPECT_EQ(queued, static_cast<RenderQueueObject*>(tower));
        EXPECT_EQ(water.GetPond().GetReflectionDepthObjects().size(), c.depth);
    }
}

// Two objects are tried, one whose material has its bump map on and one with a plain material, to
// see who gets a record, what the clone looks like and which draw items it reaches.
TEST_F(WaterScene, ExpensiveMaterialsGetBasicClonesForTheImages)
{
    std::unique_ptr<Material> bumpy(CreateDefaultMaterial());
    bumpy->EnableMap(MaterialMapBump, true);
    std::unique_ptr<Material> plain(CreateDefaultMaterial());
    // Enabling the map can have no effect on a material, and then no clone would be made. The test
    // is skipped in that case instead of failing for an unrelated reason.
    if (!bumpy->IsMapEnabled(MaterialMapBump))
        GTEST_SKIP() << "a default material cannot switch its bump map on";
    wall->GetMesh(0)->SetMaterial(bumpy.get());
    post->GetMesh(0)->SetMaterial(plain.get());
    ShallowWater water;
    water.AddAbovewaterObject(wall.get());
    water.AddAbovewaterObject(post.get());
    water.AddUnderwaterObject(post.get());
    // Two objects were added above the water, but only the wall has a material that needs a clone,
    // so the post leaves no record in this list.
    ASSERT_EQ(water.GetReflectionOverrides().size(), 1u) << "only objects with clones are kept";
    const ObjectMaterialOverride& record = water.GetReflectionOverrides()[0];
    ASSERT_EQ(record.clones.size(), 1u);
    EXPECT_EQ(record.clones[0]->GetName(), bumpy->GetName() + "_clone");
    EXPECT_FALSE(record.clones[0]->IsMapEnabled(MaterialMapBump));
    // The underwater list follows another rule than the reflection list: the post is recorded here
    // although it has no clones. Code that walks this list has to ask HasClones first.
    ASSERT_EQ(water.GetUnderwaterOverrides().size(), 1u) << "every underwater object has a record";
    EXPECT_FALSE(water.GetUnderwaterOverrides()[0].HasClones());
    // The clone goes on the pass's own items of the wall; the mesh keeps its material,
    // and another object's items keep theirs.
    std::vector<const void*> groups;
    std::vector<DrawItem> items;
    const SceneView view = SceneView::FromCamera(camera.get(), nullptr);
    // The order of these two calls fixes the order of the items: the wall's single item comes
    // first and the post's second, which the indices below rely on.
    wall->CollectDrawItems(view, groups, items);
    post->CollectDrawItems(view, groups, items);
    ASSERT_EQ(items.size(), 2u);
    // The record is given the items of both objects on purpose. It has to pick out those of the
    // wall and leave the post's item alone.
    record.UseClones(items);
    EXPECT_EQ(items[0].material, record.clones[0]);
    EXPECT_EQ(items[1].material, plain.get());
    EXPECT_EQ(wall->GetMesh(0)->GetMaterial(), bumpy.get());
    // The meshes hold plain pointers to materials that end with this function, while the wall and
    // the post belong to the fixture. The pointers are cleared so that none of them outlives its
    // material.
    wall->GetMesh(0)->SetMaterial(nullptr);
    post->GetMesh(0)->SetMaterial(nullptr);
}

// A terrain cut into pieces is one object with a mesh per piece, nearly all of one
// material: those share one clone, and a mesh of another material gets its own.
TEST_F(WaterScene, MeshesOfOneMaterialShareOneClone)
{
    std::unique_ptr<Material> sand(CreateDefaultMaterial());
    std::unique_ptr<Material> rock(CreateDefaultMaterial());
    std::unique_ptr<Material> plain(CreateDefaultMaterial());
    sand->EnableMap(MaterialMapBump, true);
    rock->EnableMap(MaterialMapBump, true);
    if (!sand->IsMapEnabled(MaterialMapBump))
        GTEST_SKIP() << "a default material cannot switch its bump map on";
    // Four quads side by side, each a mesh of its own.
    ScenePack::GeomObject record;
    // The object is built from a record of its own, not with MakeQuad, because MakeQuad makes one
    // mesh per object and this test needs four in one frame.
    record.mutable_object()->set_name("Terrain");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    for (int i = 0; i < 4; ++i)
    {
        // Each quad is 100 wide and starts where the last one ended: 0 to 100, 100 to 200, and so
        // on up to 400.
        const float x = 100.0f * static_cast<float>(i);
        const WaterTestScene::Vertex vertices[4] = {
            {D3DXVECTOR3(x, 0, 0), D3DXVECTOR3(0, 0, 1), 0, 0},
            {D3DXVECTOR3(x, 100, 0), D3DXVECTOR3(0, 0, 1), 0, 1},
            {D3DXVECTOR3(x + 100, 100, 0), D3DXVECTOR3(0, 0, 1), 1, 1},
            {D3DXVECTOR3(x + 100, 0, 0), D3DXVECTOR3(0, 0, 1), 1, 0}};
        // Two triangles that share the diagonal from corner 0 to corner 2.
        const WORD indices[6] = {0, 1, 2, 0, 2, 3};
        ScenePack::Mesh* mesh = frame->add_mesh();
        mesh->set_materialname("none");
        // The format has to describe WaterTestScene::Vertex exactly: position and normal of 12
        // bytes each and one pair of texture coordinates of 8. That makes 32 bytes a vertex and
        // 128 for the quad, copied as raw memory below.
        mesh->set_vertexformat(static_cast<int>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
        mesh->set_numvertices(4);
        mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
        mesh->set_numindices(6);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
    }
    GeomObject terrain(record, nullptr);
    ASSERT_EQ(terrain.GetMeshCount(), 4);
    // The plain material stands between the two pieces of sand, so sharing a clone only between
    // neighbouring meshes would not be enough. The rock has the same settings as the sand but is
    // another material object, so equal settings must not lead to sharing either.
    Material* const materials[4] = {sand.get(), plain.get(), sand.get(), rock.get()};
    for (int i = 0; i < 4; ++i)
        terrain.GetMesh(i)->SetMaterial(materials[i]);
    ShallowWater water;
    water.AddAbovewaterObject(&terrain);
    ASSERT_EQ(water.GetReflectionOverrides().size(), 1u);
    const ObjectMaterialOverride& clones = water.GetReflectionOverrides()[0];
    // The list runs parallel to the meshes, with one entry for each. A mesh that needs no clone
    // has a null entry, so the index of a clone is always the index of its mesh.
    ASSERT_EQ(clones.clones.size(), 4u);
    ASSERT_NE(clones.clones[0], nullptr);
    EXPECT_EQ(clones.clones[2], clones.clones[0]) << "the second piece of sand has the first one's clone";
    EXPECT_EQ(clones.clones[1], nullptr) << "a plain material draws as it is";
    ASSERT_NE(clones.clones[3], nullptr);
    EXPECT_NE(clones.clones[3], clones.clones[0]) << "the rock has a clone of its own";
    EXPECT_EQ(clones.clones[3]->GetName(), rock->GetName() + "_clone");
    for (int i = 0; i < 4; ++i)
        terrain.GetMesh(i)->SetMaterial(nullptr);
}

// An object of a pass's queue that notes, while the pass fills its items, the material
// a watched mesh has then.
class MaterialWitness : public GeomObject
{
public:
    explicit MaterialWitness(const Mesh* watched) : GeomObject("Witness"), m_pWatched(watched) {}
    using GeomObject::CollectDrawItems;
    // The using declaration above keeps the base's other overloads callable on this type, as
    // declaring this one would otherwise hide them.
    void CollectDrawItems(const SceneView& view, ViewCulling& culling, std::vector<const void*>& bufferGroups,
                          std::vector<DrawItem>& out) override
    {
        // The material is noted before the base class does its work, so the value is the one in
        // place while the pass is still filling its queue.
        seen.push_back(m_pWatched->GetMaterial());
        GeomObject::CollectDrawItems(view, culling, bufferGroups, out);
    }
    // One entry for each call, in call order, so the size also tells how often a pass asked for
    // items.
    std::vector<const Material*> seen;

private:
    // Not owned: the mesh has to outlive the witness.
    const Mesh* m_pWatched;
};

// Puts one witness into the reflection, specular and refraction passes, all watching the wall's
// mesh. A pass that swapped the material on the mesh and put it back afterwards would pass the
// checks after the frame, but the witness would have seen the swap.
TEST_F(WaterScene, NoPassChangesTheMaterialOfAMesh)
{
    std::unique_ptr<Material> bumpy(CreateDefaultMaterial());
    bumpy->EnableMap(MaterialMapBump, true);
    if (!bumpy->IsMapEnabled(MaterialMapBump))
        GTEST_SKIP() << "a default material cannot switch its bump map on";
    std::unique_ptr<Material> plain(CreateDefaultMaterial());
    wall->GetMesh(0)->SetMaterial(bumpy.get());
    post->GetMesh(0)->SetMaterial(bumpy.get());
    shallow->GetMesh(0)->SetMaterial(plain.get());
    // The wall and the post have clones in the images; the floor is a specular
    // occluder, drawn black.
    MaterialWitness witness(wall->GetMesh(0));
    ShallowWater water;
    PrepareSea(water);
    // As the specular source the witness is also asked for items in the specular pass, which gives
    // the third of the calls counted below.
    water.SetSpecularSource(&witness);
    water.AddSpecularOccluder(shallow.get());
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    water.AddAbovewaterObject(wall.get());
    water.AddAbovewaterObject(&witness);
    water.AddUnderwaterObject(post.get());
    water.AddUnderwaterObject(&witness);
    // Without a clone in play the checks below would pass without proving anything.
    ASSERT_FALSE(water.GetReflectionOverrides().empty());

    DrawFrame(water);
    ASSERT_GE(witness.seen.size(), 3u)
        << "the reflection, specular and refraction images filled their queues";
    for (const Material* material : witness.seen)
        EXPECT_EQ(material, bumpy.get()) << "the clone belongs on the pass's items, not on the mesh";
    EXPECT_EQ(wall->GetMesh(0)->GetMaterial(), bumpy.get());
    EXPECT_EQ(post->GetMesh(0)->GetMaterial(), bumpy.get());
    EXPECT_EQ(shallow->GetMesh(0)->GetMaterial(), plain.get());
    EXPECT_TRUE(shallow->IsVisible());

    // The wall still shows in the mirror, drawn with its clone.
    const TestDevice::Pixels image = ReadTexture(device, water.GetReflectionTarget().GetTexture());
    ASSERT_FALSE(image.data.empty());
    // ProjectMirrored is given the real height, 50, where the first test passes the mirrored
    // height and flips the row itself.
    const POINT mirrored = ProjectMirrored(0, 200, 50, image.width, image.height);
    // Only the background colour is ruled out. The wall is drawn with a clone of the material set
    // above, so the test does not insist on an exact colour for it.
    EXPECT_FALSE(TestDevice::ColorNear(image.At(mirrored.x, mirrored.y), 0xFF8CBFF2, 30))
        << "not the empty background: " << TestDevice::ColorText(image.At(mirrored.x, mirrored.y));
    D3DXSaveTextureToFileA("water_reflection_clones.png", D3DXIFF_PNG,
                           water.GetReflectionTarget().GetTexture(), nullptr);
    wall->GetMesh(0)->SetMaterial(nullptr);
    post->GetMesh(0)->SetMaterial(nullptr);
    shallow->GetMesh(0)->SetMaterial(nullptr);
}

// A yellow tower high above the far water, above the top of the camera's view, whose
// mirror image lies in the sea's reflection; and a flat occluder above the camera's
// line to the tower, which hides it from the camera but not from the camera's mirror
// image below the water.
TEST_F(WaterScene, TheReflectionCullsForItsOwnViewWhateverTheMainViewFound)
{
    const struct
    {
        const char* label;
        bool octree;
        bool occluder;
    } cases[] = {
        {"no octree, no occluder", false, false},
        {"octree", true, false},
        {"occluder", false, true},
    };
    // Filled by the first case, the one without octree and occluder, so that case has to stay
    // first in the table. The later ones are compared with it value by value.
    TestDevice::Pixels reference;
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.label);
        Scene scene(device);
        GeomObject* tower = Wall("Tower", 0, 600, 550, 700, 100, 0xFFFFFF00).release();
        scene.AddObject(tower);
        // The occluder is a square of 150 centred at y -225, so it covers x from -75 to 75 and y
        // from -300 to -150, at height 200.
        if (c.occluder)
            scene.AddObject(Floor("Occluder01", 0, -225, 200, 150, 0xFF0000FF).release());
        // Built only after the objects were added, so that the tree has the tower in it.
        if (c.octree)
            scene.BuildOctree(COctreeNode::kOctree, 2);
        ShallowWater water;
        PrepareSea(water);
        ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
        water.AddAbovewaterObject(tower);

        // The main view first: what it finds must not reach the reflection.
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        scene.Render(scene.MakeView(camera.get()));
        device->EndScene();
        if (c.octree)
        {
            // This proves that the case tests something: the tower really is marked as culled when
            // the water starts to draw, and the reflection must not take over that mark.
            EXPECT_TRUE(tower->IsCulled()) << "the main view does not see the tower";
        }
        if (c.occluder)
        {
            D3DXVECTOR3 corners[8];
            for (int i = 0; i < 8; ++i)
                corners[i] = tower->GetMesh(0)->GetBoxCorners()[static_cast<std::size_t>(i)];
            // The occluders still hold what the main view set up, because the water has not drawn
            // yet.
            EXPECT_TRUE(scene.GetOccluders()->IsBoxOccluded(corners))
                << "the occluder hides it from the camera";
        }
        DrawFrame(water);

        const TestDevice::Pixels image = ReadTexture(device, water.GetReflectionTarget().GetTexture());
        ASSERT_FALSE(image.data.empty());
        // The tower reaches from 550 to 700 at y 600, so a point at height 620 is well inside it.
        const POINT mirrored = ProjectMirrored(0, 600, 620, image.width, image.height);
        EXPECT_TRUE(TestDevice::ColorNear(image.At(mirrored.x, mirrored.y), 0xFFFFFF00, 40))
            << "the tower in the mirror: " << TestDevice::ColorText(image.At(mirrored.x, mirrored.y));
        const std::string file = std::string("water_reflection_") +
                                 (c.octree     ? "octree"
                                  : c.occluder ? "occluder"
                                               : "plain") +
                                 ".png";
        D3DXSaveTextureToFileA(file.c_str(), D3DXIFF_PNG, water.GetReflectionTarget().GetTexture(), nullptr);
        if (reference.data.empty())
        {
            reference = image;
            continue;
        }
        // The loop below uses one index for both images, so their sizes have to agree first.
        ASSERT_EQ(image.data.size(), reference.data.size());
        std::size_t differing = 0;
        for (std::size_t i = 0; i < image.data.size(); ++i)
            differing += image.data[i] != reference.data[i] ? 1 : 0;
        EXPECT_EQ(differing, 0u) << "the same picture as without an octree or occluder";
    }
}

// Setup's return value is not checked. The fallback is read from the quality, from the log and
// from the sea staying visible after RenderTextures.
TEST_F(WaterScene, TargetFailureFallsBackToQualityZero)
{
    ShallowWater water;
    water.SetQuality(2);
    water.SetWaterObjects(sea.get(), sea.get());
    water.ForceTargetFailure(true);
    const std::size_t mark = LogMark();
    water.Setup(*tuning, "Water");
    EXPECT_EQ(water.GetQuality(), 0);
    EXPECT_NE(LogSince(mark).find("falls back to quality 0"), std::string::npos) << LogSince(mark);
    water.RenderTextures(camera.get());
    EXPECT_TRUE(sea->IsVisible()) << "at quality 0 the scene draws the sea";
}

// Returns the whole file as a string. A file that cannot be opened gives an empty string, which
// callers have to check for.
std::string ReadStorageFile(const std::string& name)
{
    std::string text;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    if (Storage::IStorageFile* file = storage->OpenFile(name))
    {
        text.resize(file->GetSize());
        // The first resize makes room for the read, and the second cuts the string to what Read
        // reports. If 1000 bytes were expected and 990 came, the text is 990 long.
        text.resize(file->Read(&text[0], file->GetSize()));
        storage->CloseFile(file);
    }
    return text;
}

// Takes the working effect file, damages copies of it in different ways and lets the water load
// each one. Every case has to log its own message, and the sea has to be drawn by exactly one
// side, the pond or the scene.
TEST_F(WaterScene, BrokenEffectFilesAreLoggedAndTheSeaFallsBack)
{
    const std::string good = ReadStorageFile("VerdalmontWater.fx");
    ASSERT_FALSE(good.empty());
    static Storage::CDiskStorage folder; // lives with the main storage
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    // The cases below are written with bare file names, so they land in the current directory.
    // Making it a storage root lets the effect loader find them by the same names.
    folder.SetRootPath(cwd);
    Storage::CMainStorage::Instance()->AddStorage(&folder, false);
    struct Case
    {
        const char* file;
        std::string text;
        const char* logged;
        bool compiles;
    };
    // If the text to replace were not in the file, find would return npos and replace would throw,
    // so a changed effect file cannot turn this case into an undamaged one unnoticed.
    std::string unknown = good;
    unknown.replace(unknown.find(": FresnelPow"), std::strlen(": FresnelPow"), ": FresnelPower");
    std::string noTechnique = good.substr(0, good.find("technique Water"));
    std::string badShader = good;
    // The 12 is the length of the replaced instruction. The new one is just as long but names a
    // register beyond those a pixel shader has, so the text still reads well and fails only when
    // assembled.
    badShader.replace(badShader.find("mov oC0, r11"), 12, "mov oC0, r99");
    const Case cases[] = {
        {"broken_technique.fx", noTechnique, "the effect has no technique", false},
        {"broken_semantic.fx", unknown, "unknown semantic \"FresnelPower\" is not fed", true},
        {"broken_shader.fx", badShader, "pixel shader does not assemble", false},
        {"broken_truncated.fx", good.substr(0, good.size() * 2 / 3),
         "FAILED to compile effect broken_truncated.fx", false},
        {"missing.fx", "", "FAILED to compile effect missing.fx", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        // The case with empty text writes no file, which is how the missing file is tested.
        if (!c.text.empty())
        {
            FILE* out = std::fopen(c.file, "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(c.text.data(), 1, c.text.size(), out);
            std::fclose(out);
        }
        ShallowWater water;
        water.SetQuality(2);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName(c.file);
        water.GetPond().SetTryNativeEffect(false);
        water.Setup(*tuning, "Water");
        // The mark is taken after Setup, so the expected message must come from the drawing calls
        // below.
        const std::size_t mark = LogMark();
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        water.RenderTextures(camera.get());
        water.Render();
        // The second call runs after the pond has had its chance to draw, and the visibility
        // checked below is the one it leaves.
        water.RenderTextures(camera.get());
        device->EndScene();
        EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
        EXPECT_EQ(water.GetPond().GetEffect() != nullptr, c.compiles);
        // Only the case with the unknown semantic compiles: the pond then has its effect and the
        // sea is hidden from the scene. In the other cases there is no effect and the scene keeps
        // the sea.
        EXPECT_EQ(sea->IsVisible(), !c.compiles) << "a surface the pond cannot draw stays the scene's";
    }
    // Taken out again so that later tests do not find files in the current directory through the
    // storage.
    Storage::CMainStorage::Instance()->RemoveStorage(&folder);
}

} // namespace
