/*
 * Checks how scene objects are built from ScenePack records, animated, sorted for drawing, drawn
 * and cloned. Most tests run ObjectRecord to turn frame times and vertex lists into a record,
 * construct a GeomObject from it and then compare its meshes, parts or pixels with known numbers.
 * The drawing tests share one Direct3D device and one CResourceManager state cache, so they set
 * the states they depend on and put the fog or light state back to off at the end. DrawCentre
 * gives the light test a single pixel to judge by.
 */
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/PublishedView.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// Pairs frameTimes[b] with frames[b], so frames needs at least as many entries as frameTimes;
// extra frames are ignored. Each time yields one mesh frame holding one mesh, and all the meshes
// use the same index list. Tests that need several meshes in one frame add them to the returned
// record.
ScenePack::GeomObject ObjectRecord(const std::string& name, const std::vector<int>& frameTimes,
                                   const std::vector<std::vector<Vertex>>& frames)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    for (std::size_t b = 0; b < frameTimes.size(); ++b)
    {
        ScenePack::MeshFrame* frame = record.add_meshframe();
        frame->set_time(frameTimes[b]);
        *frame->add_mesh() = MakeRecord(frames[b], kSquareIndices);
    }
    return record;
}

// Several mesh frames describe one mesh at different times, not several meshes: the frames at 0,
// 33 and 66 ms give one mesh, one part and three morph frames. A single frame is a still mesh and
// reports no morph frames.
TEST(GeomObjectBuild, MeshFramesBecomeMeshesAndMorphFrames)
{
    struct Case
    {
        const char* what;
        std::vector<int> times;
        int meshes;
        int morphFrames;
        int lastMs;
        const char* logged;
    };
    // The last case repeats 40 ms. Times have to rise strictly, so the object keeps its mesh but
    // drops the whole morph animation, reports 0 for the last time and logs the index of the
    // offending frame, 2.
    const Case cases[] = {
        {"no mesh frame", {}, 0, 0, 0, nullptr},
        {"one mesh frame", {0}, 1, 0, 0, nullptr},
        {"three mesh frames", {0, 33, 66}, 1, 3, 66, nullptr},
        {"times that do not increase",
         {0, 40, 40},
         1,
         0,
         0,
         "mesh frame 2 at 40 ms does not follow the one before"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // One identical square per time, so the expected bounding box is the same however many
        // frames a case has.
        std::vector<std::vector<Vertex>> frames(c.times.size(), Square(0, 0, 0.5f, 1));
        // Taken before the object is built, so that LogSince returns only what this construction
        // logged.
        const std::size_t mark = LogMark();
        GeomObject object(ObjectRecord("Sail", c.times, frames), nullptr);
        EXPECT_EQ(object.GetMeshCount(), c.meshes);
        EXPECT_EQ(object.GetPartCount(), c.meshes);
        EXPECT_EQ(object.GetMorphFrameCount(), c.morphFrames);
        EXPECT_EQ(object.GetLastMorphFrameTimeMs(), c.lastMs);
        EXPECT_EQ(object.GetMeshAnimation().GetFrameTimeCount(), c.morphFrames);
        // Records hold whole milliseconds while the animation works in seconds, so the second
        // frame at 33 ms reads back as 0.033.
        if (c.morphFrames > 0)
        {
            EXPECT_FLOAT_EQ(object.GetMeshAnimation().GetFrameTime(1), 0.033f);
        }
        D3DXVECTOR3 low, high;
        object.GetLocalBoundingBoxMin(&low);
        object.GetLocalBoundingBoxMax(&high);
        // Without meshes nothing shrinks the box, and its low corner keeps the starting value
        // FLT_MAX. Code that uses the box of an empty object has to expect this inverted range.
        if (c.meshes == 0)
        {
            EXPECT_EQ(low.x, FLT_MAX);
        }
        else
        {
            EXPECT_EQ(high, D3DXVECTOR3(0.5f, 0.5f, 0.5f));
        }
        const std::string log = LogSince(mark);
        if (c.logged)
        {
            EXPECT_NE(log.find(c.logged), std::string::npos) << log;
        }
    }
}

TEST(GeomObjectBuild, ARefusedMeshIsLeftOutOfTheObject)
{
    // The good mesh comes first and the damaged one second, which is why the expected message
    // names index 1 in "Reef[1]".
    ScenePack::GeomObject record = ObjectRecord("Reef", {0}, {Square(0, 0, 0.5f, 1)});
    ScenePack::Mesh* broken = record.mutable_meshframe(0)->add_mesh();
    *broken = MakeRecord(Square(1, 0, 0.5f, 1), kSquareIndices);
    // Forces the vertex array to 50 bytes, a length the mesh builder refuses. The refusal costs
    // only this mesh; the object is still built with the other one.
    broken->mutable_vertices()->resize(50);
    const std::size_t mark = LogMark();
    GeomObject object(record, nullptr);
    EXPECT_EQ(object.GetMeshCount(), 1);
    EXPECT_NE(LogSince(mark).find("ERROR: Object Reef[1]: vertex array of 50 bytes"), std::string::npos);
}

TEST(MeshAnimation, FrameLookup)
{
    struct Case
    {
        std::vector<float> times;
        float position;
        int frame;
        float fraction;
    };
    // The fraction is the position's share of the gap between two neighbouring frames. For times
    // 0, 0.1, 2 and position 1.0 that is (1.0 - 0.1) / (2 - 0.1) = 0.47368 in frame 1. The last
    // time belongs to the last gap, so 2.0 gives frame 1 with fraction 1, as does 2.5; 3.0 and
    // negative positions give the start.
    const Case cases[] = {
        {{0, 1, 2}, 1.5f, 1, 0.5f},
        {{0, 1, 2}, 2.0f, 1, 1.0f},
        {{0, 1, 2}, 2.5f, 1, 1.0f},
        {{0, 1, 2}, 3.0f, 0, 0.0f},
        {{0, 1, 2}, -0.5f, 0, 0.0f},
        {{0, 0.1f, 2}, 1.0f, 1, 0.47368f},
        {{0, 1.5f, 1.6f, 2}, 1.0f, 0, 0.6666667f},
    };
    for (const Case& c : cases)
    {
        AnimationState state;
        for (float t : c.times)
            state.AddFrameTime(t);
        // Values that no case expects, so an output left unwritten shows up as a failure.
        int frame = -1;
        float fraction = -1;
        state.FindFrame(c.position, &frame, &fraction);
        EXPECT_EQ(frame, c.frame) << c.position;
        EXPECT_NEAR(fraction, c.fraction, 1e-5f) << c.position;
    }
    // With no frame times GetFrame sets the frame to 0 and leaves the other two outputs alone. The
    // odd starting values 7 and 9 make both effects visible.
    AnimationState idle;
    int frame = 7;
    float fraction = 9, position = 9;
    idle.GetFrame(&frame, &fraction, &position);
    EXPECT_EQ(frame, 0);
    EXPECT_EQ(fraction, 9);
    EXPECT_EQ(position, 9);
}

TEST(MeshAnimation, AMorphObjectBlendsItsMeshAndFiresEvents)
{
    // The square moves two units right and one up between the frames at 0 and 1000 ms.
    GeomObject object(ObjectRecord("Buoy", {0, 1000}, {Square(0, 0, 0.5f, 1), Square(2, 1, 0.5f, 1)}),
                      nullptr);
    ASSERT_EQ(object.GetMorphFrameCount(), 2);
    // Set so that the lines below can show that a refused start keeps the object static and a real
    // one clears the flag.
    object.SetStatic(true);
    object.StartMeshAnimation(500, 500, 0, 1.0f, -1, false); // empty span: nothing starts
    EXPECT_FALSE(object.IsMeshAnimationStarted());
    EXPECT_TRUE(object.IsStatic());

    std::vector<float> fired;
    // Event positions are in seconds on the animation's time line. Each callback records its own
    // position, so the list shows which events fired and in what order.
    object.AddMeshAnimationEvent(
        0.25f, [&](int, Object*, float) { fired.push_back(0.25f); }, 0);
    object.AddMeshAnimationEvent(
        0.75f, [&](int, Object*, float) { fired.push_back(0.75f); }, 0);
    object.StartMeshAnimation(0, 1000, 0, 1.0f, -1, false);
    EXPECT_TRUE(object.IsMeshAnimationStarted());
    // A running morph rewrites vertices, so a successful start takes the object out of the static
    // state and gives its mesh a dynamic vertex buffer.
    EXPECT_FALSE(object.IsStatic());
    EXPECT_NE(object.GetMesh(0)->GetVertexBufferUsage() & D3DUSAGE_DYNAMIC, 0u);
    object.SetMeshAnimationSpeed(0.0f); // the play head moves only where the test puts it

    struct Step
    {
        double time;
        float dx, dy;
        std::vector<float> fired;
    };
    // The offset is the full movement (2, 1) times the position: at 0.9 it is 1.8 and 0.9. Going
    // from 0 to 0.5 passes the event at 0.25, and going on to 0.9 passes the one at 0.75. The jump
    // back to 0.1 moves the vertices but fires nothing.
    const Step steps[] = {{0.5, 1.0f, 0.5f, {0.25f}}, {0.9, 1.8f, 0.9f, {0.75f}}, {0.1, 0.2f, 0.1f, {}}};
    const std::vector<Vertex> start = Square(0, 0, 0.5f, 1);
    for (const Step& s : steps)
    {
        SCOPED_TRACE(s.time);
        // Emptied for each step, so the comparison covers only the events passed in that step.
        fired.clear();
        object.GetMeshAnimation().SetTime(s.time);
        object.Animate();
        EXPECT_EQ(fired, s.fired);
        // Fetched again after each Animate call, since the blend is what puts the new positions
        // into this buffer.
        const auto* v =
            static_cast<const Vertex*>(object.GetMesh(0)->GetManagedVertexBuffer()->GetData(false));
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(v[i].position.x, start[i].position.x + s.dx, 1e-5f);
            EXPECT_NEAR(v[i].position.y, start[i].position.y + s.dy, 1e-5f);
        }
    }
}

TEST(GeomObjectParts, PartsKeepTheirPriorityAndSortKeySign)
{
    Material glass;
    glass.SetName("Glass");
    ScenePack::Material alphaRecord;
    MeshTestSupport::Context scene;
    // The mesh finds its material by the map key "Stone"; the material's own name, "Glass", plays
    // no part in the lookup.
    scene.materials["Stone"] = &glass;
    glass.EnableMap(MaterialMapAlpha, true);
    GeomObject object(ObjectRecord("Lamp", {0}, {Square(0, 0, 0.5f, 1)}), &scene);
    GeomObjectPart* part = object.GetGeomPart(0);
    ASSERT_NE(part, nullptr);
    // Asking twice has to give the same part, because settings such as the priority are stored on
    // it.
    EXPECT_EQ(object.GetGeomPart(0), part);
    EXPECT_TRUE(part->IsTransparent());
    EXPECT_TRUE(object.HasTransparency());
    const SceneView view;
    part->UpdateSortKey(view, object.GetPosition());
    // Transparent parts get priority 200000, above the opaque range of 100000 to 199999, so they
    // sort after opaque ones. Their key is the negated distance, which puts the farthest part
    // first in ascending order, as blending needs.
    EXPECT_EQ(part->GetPriority(), 200000);
    EXPECT_LE(part->GetSortKey(), 0.0f);

    GeomObject opaque(ObjectRecord("Pier", {0}, {Square(0, 0, 0.5f, 1)}), nullptr);
    GeomObjectPart* other = opaque.GetGeomPart(0);
    other->UpdateSortKey(view, opaque.GetPosition());
    EXPECT_GE(other->GetPriority(), 100000);
    EXPECT_LT(other->GetPriority(), 200000);
    EXPECT_GE(other->GetSortKey(), 0.0f);
    // A priority set by hand outlives UpdateSortKey, which otherwise chooses one from the part's
    // transparency.
    other->SetPriority(5);
    other->UpdateSortKey(view, opaque.GetPosition());
    EXPECT_EQ(other->GetPriority(), 5);

    // A copy holds the same settings and no link back to its source.
    GeomObject copy("PierCopy");
    // Assignment onto an object that already exists: the part's priority comes across, but each
    // object ends up with a part of its own, so the later change to 7 stays in the copy.
    copy = opaque;
    EXPECT_EQ(copy.GetGeomPart(0)->GetPriority(), 5);
    copy.GetGeomPart(0)->SetPriority(7);
    EXPECT_EQ(opaque.GetGeomPart(0)->GetPriority(), 5);
    EXPECT_NE(copy.GetGeomPart(0), opaque.GetGeomPart(0));
}

TEST(GeomObjectParts, SortKeysFollowTheCameraDistanceAndPrioritiesTheVertexBuffers)
{
    ASSERT_NE(Device(), nullptr);
    // Lives to the end of the program: it stays the current camera.
    static Camera camera("PartsEye");
    const D3DXVECTOR3 eye(10, 0, 0);
    camera.SetPosition(&eye);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
    // Makes this the current camera, which the assertion below confirms before any distances are
    // measured.
    camera.Apply(nullptr);
    ASSERT_EQ(GetCurrentCamera(), &camera);

    ScenePack::GeomObject record = ObjectRecord("Jetty", {0}, {Square(0, 0, 0.5f, 1)});
    // Puts three more squares at x = 1, 2 and 3 into the same mesh frame, giving four parts that
    // differ in place but share one object position.
    for (int i = 1; i < 4; ++i)
        *record.mutable_meshframe(0)->add_mesh() = MakeRecord(Square(float(i), 0, 0.5f, 1), kSquareIndices);
    GeomObject object(record, nullptr);
    ASSERT_EQ(object.GetPartCount(), 4);
    object.GetGeomPart(2)->SetTransparent(true);
    // A fresh buffer for mesh 1 of its own: the queue must put it in a group apart.
    object.GetMesh(1)->SetVertexBufferUsage(D3DUSAGE_DYNAMIC);
    const SceneView view = SceneView::FromCamera(&camera, nullptr);
    struct Case
    {
        int part;
        float key;
    };
    // The distance runs from the camera to the object's position, not to the single mesh, so it is
    // 10 for all parts. Part index times 0.0001 is added to keep equal distances in a fixed order:
    // part 3 gets 10 + 0.0003. Part 2 is transparent, so its sum is negated to -10.0002.
    const Case cases[] = {{0, 10.0f}, {3, 10.0003f}, {2, -10.0002f}};
    for (const Case& c : cases)
    {
        GeomObjectPart* part = object.GetGeomPart(c.part);
        part->UpdateSortKey(view, object.GetPosition());
        EXPECT_FLOAT_EQ(part->GetSortKey(), c.key) << c.part;
    }
    // The queue's items: opaque ones share a priority exactly when their meshes share a
    // device buffer, numbered from 100000 in the order the view meets the buffers; the
    // transparent one comes last.
    for (int i = 0; i < 4; ++i)
        object.GetMesh(i)->SetFrustumTest(false); // the camera looks away; only keys matter
    // Starts empty so that the numbering of vertex buffers begins at 100000 for the first one met.
    std::vector<const void*> groups;
    std::vector<DrawItem> items;
    object.CollectDrawItems(view, groups, items);
    ASSERT_EQ(items.size(), 4u);
    // Items arrive in part order, so index 2 is the part made transparent above. This holds only
    // while all four meshes pass the visibility checks.
    const std::uint64_t transparentKey = items[2].sortKey;
    // The upper 32 bits hold the priority with its sign bit flipped, which makes signed priorities
    // compare correctly as unsigned numbers. So 200000, or 0x00030D40, is stored as 0x80030D40.
    EXPECT_EQ(transparentKey >> 32, (200000u ^ 0x80000000u));
    for (int a = 0; a < 4; ++a)
        for (int b = 0; b < 4; ++b)
        {
            // The transparent item has a fixed priority that says nothing about its buffer, so it
            // is kept out of the pairwise comparison.
            if (a == 2 || b == 2)
                continue;
            const bool sameBuffer =
                object.GetMesh(a)->GetVertexBuffer() == object.GetMesh(b)->GetVertexBuffer();
            const std::uint64_t pa = items[a].sortKey >> 32, pb = items[b].sortKey >> 32;
            EXPECT_EQ(pa == pb, sameBuffer) << a << " " << b;
            EXPECT_GE(pa, 100000u ^ 0x80000000u);
            EXPECT_LT(pa, 200000u ^ 0x80000000u);
            EXPECT_LT(items[a].sortKey, transparentKey);
        }
    // Mesh 0 brings the first buffer and mesh 1, with its separate one, the second, hence 100000
    // and 100001.
    EXPECT_EQ(items[0].sortKey >> 32, 100000u ^ 0x80000000u);
    EXPECT_EQ(items[1].sortKey >> 32, 100001u ^ 0x80000000u);
}

TEST(GeomObjectParts, SortKeysOrderAsPriorityThenDistance)
{
    const struct
    {
        int priority;
        float distance;
    } ordered[] = {{-5, 3.0f},     {5, -1e30f},      {5, -2.0f},        {5, -0.5f},      {5, 0.0f},
                   {5, 1e-30f},    {5, 0.25f},       {5, 1e30f},        {100000, -1.0f}, {100000, 10.0003f},
                   {100001, 0.0f}, {200000, -10.0f}, {200000, -0.0003f}};
    for (std::size_t i = 1; i < sizeof(ordered) / sizeof(ordered[0]); ++i)
        EXPECT_LT(MakeSortKey(ordered[i - 1].priority, ordered[i - 1].distance),
                  MakeSortKey(ordered[i].priority, ordered[i].distance))
            << i;
}

TEST(GeomObjectDrawing, OverridesHoldOnlyWhileTheObjectDraws)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    CResourceManager* rm = CResourceManager::Instance();
    GeomObject object(ObjectRecord("Hut", {0}, {Square(0, 0, 0.5f, 1)}), nullptr);
    object.SetFogEnable(false);
    object.SetAmbientColor(0x00102030);
    object.SetDepthBias(0.5f);
    object.SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    object.SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Gives fog a known value that differs from the object's override, so both the override and
    // its removal can be seen.
    rm->SetRenderState(D3DRS_FOGENABLE, TRUE);
    // Saves the states before the overrides go in; the matching PopStates below takes them out
    // again.
    rm->PushStates();
    object.ApplyRenderStates(rm);
    struct Expected
    {
        D3DRENDERSTATETYPE state;
        DWORD value;
    };
    float bias = 0.5f;
    DWORD biasBits;
    // Direct3D takes the depth bias as a DWORD carrying the bits of a float, so 0.5 is expected as
    // 0x3F000000 and not as a converted integer.
    std::memcpy(&biasBits, &bias, 4);
    // Z writing is the control entry: the object does not override it, so it must still be TRUE
    // although depth testing is switched off.
    const Expected during[] = {{D3DRS_FOGENABLE, 0},         {D3DRS_AMBIENT, 0x00102030},
                               {D3DRS_DEPTHBIAS, biasBits},  {D3DRS_CULLMODE, D3DCULL_CW},
                               {D3DRS_ZENABLE, D3DZB_FALSE}, {D3DRS_ZWRITEENABLE, TRUE}};
    // The manager caches states, so they have to reach the device before the device is asked for
    // them.
    rm->SyncStates();
    for (const Expected& e : during)
    {
        DWORD value = 0;
        device->GetRenderState(e.state, &value);
        EXPECT_EQ(value, e.value) << e.state;
    }
    rm->PopStates();
    rm->FlushStates(); // as the next draw does
    DWORD fog = 0;
    device->GetRenderState(D3DRS_FOGENABLE, &fog);
    EXPECT_EQ(fog, static_cast<DWORD>(TRUE));
    // Leaves fog off for the tests that follow on the same device.
    rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
}

// Draws the object's mesh lit by device light 0 straight on and returns the colour at
// the centre of the screen.
std::uint32_t DrawCentre(GeomObject& object)
{
    IDirect3DDevice9* device = Device();
    CResourceManager* rm = CResourceManager::Instance();
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    // With identity transforms, object coordinates are screen coordinates from -1 to 1, so a
    // square of half size 0.5 around the origin covers the centre.
    rm->SetTransform(D3DTS_VIEW, &identity);
    rm->SetTransform(D3DTS_PROJECTION, &identity);
    rm->SetRenderState(D3DRS_LIGHTING, TRUE);
    // Without ambient light an unlit mesh comes out black, which can be told apart from the dark
    // blue clear colour that shows when nothing is drawn.
    rm->SetRenderState(D3DRS_AMBIENT, 0);
    rm->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
    // A view of its own with the device's identity transforms: a view without a camera
    // draws nothing.
    static Camera camera("CentreEye");
    camera.UpdateWorldMatrix(&identity);
    SceneView view = SceneView::FromCamera(&camera, nullptr);
    // Has to follow FromCamera, which fills in the camera's own matrices.
    view.view = identity;
    view.SetProjection(identity);
    device->BeginScene();
    object.Render(device, 0, view);
    device->EndScene();
    UINT width = 0, height = 0;
    std::vector<std::uint32_t> pixels = ReadBackBuffer(&width, &height);
    // Pixels lie row by row, so the centre of a 640 by 480 buffer is 240 * 640 + 320 = 153920. A
    // failed read back gives 0.
    return pixels.empty() ? 0 : pixels[(height / 2) * width + width / 2];
}

TEST(GeomObjectDrawing, AnExcludedLightIsOffOnlyWhileTheObjectDraws)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    CResourceManager* rm = CResourceManager::Instance();
    D3DLIGHT9 sun = {};
    sun.Type = D3DLIGHT_DIRECTIONAL;
    sun.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    // Shines along +z, straight into the screen, so the square gets the full diffuse colour.
    sun.Direction = D3DXVECTOR3(0, 0, 1);
    device->SetLight(0, &sun);
    // The slot cache may remember another test's state; bring both into step.
    rm->LightEnable(0, FALSE);
    rm->LightEnable(0, TRUE);
    device->LightEnable(0, TRUE);

    ScenePack::Light record;
    record.mutable_object()->set_name("Sun");
    record.set_type(ScenePack::Light::DIRECTIONAL);
    for (ScenePack::Color* c :
         {record.mutable_diffuse(), record.mutable_specular(), record.mutable_ambient()})
    {
        c->set_r(1);
        c->set_g(1);
        c->set_b(1);
        c->set_a(1);
    }
    Light light(record);
    light.Enable();
    // Ties the scene light to device slot 0, where the sun was set; that slot is the one switched
    // off when the light is excluded.
    light.SetIndex(0);

    struct Case
    {
        const char* what;
        bool excluded;
        std::uint32_t expected;
    };
    const Case cases[] = {{"lit", false, D3DCOLOR_XRGB(255, 255, 255)},
                          {"excluded", true, D3DCOLOR_XRGB(0, 0, 0)}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A new object for each case, so the exclusion does not carry over.
        GeomObject object(ObjectRecord("Hut", {0}, {Square(0, 0, 0.5f, 1)}), nullptr);
        object.GetMesh(0)->SetFrustumTest(false);
        if (c.excluded)
            object.AddExcludedLight(&light);
        const std::uint32_t centre = DrawCentre(object);
        EXPECT_TRUE(ColorNear(centre, c.expected, 3)) << std::hex << centre;
        BOOL enabled = FALSE;
        device->GetLightEnable(0, &enabled);
        EXPECT_TRUE(enabled); // switched on again right after the mesh
    }

    GeomObject hidden(ObjectRecord("Hut", {0}, {Square(0, 0, 0.5f, 1)}), nullptr);
    hidden.GetMesh(0)->SetFrustumTest(false);
    // A hidden object draws nothing, so the centre keeps the clear colour instead of turning
    // black.
    hidden.SetVisible(false, true);
    EXPECT_TRUE(ColorNear(DrawCentre(hidden), D3DCOLOR_XRGB(0, 0, 64), 1));
    rm->LightEnable(0, FALSE);
}

TEST(GeomObjectClone, ClonesShareOrCopyMeshesAndNameTheirMaterials)
{
    MeshTestSupport::Context scene;
    Material stone;
    stone.SetName("Stone");
    scene.materials["Stone"] = &stone;
    Object root("Root");
    GeomObject* rock = new GeomObject(ObjectRecord("Rock", {0}, {Square(0, 0, 0.5f, 1)}), &scene);
    GeomObject* pebble = new GeomObject(ObjectRecord("Pebble", {0}, {Square(1, 0, 0.5f, 1)}), &scene);
    Object* marker = new Object("Marker"); // not geometry: skipped by the clone
    root.AddChild(rock);
    rock->AddChild(pebble);
    rock->AddChild(marker);

    struct Case
    {
        const char* suffix;
        bool copyMeshes;
    };
    // The third case repeats the first suffix, so its material already exists and must be found
    // again instead of being made a second time.
    const Case cases[] = {{"_clone01", false}, {"_clone02", true}, {"_clone01", true}};
    std::vector<std::unique_ptr<Object>> made;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.suffix);
        // Emptied so that the count below covers one clone call: the rock and the pebble, without
        // the marker.
        scene.added.clear();
        // With a null third argument the clone lands beside its source, under the same parent.
        GeomObject* clone = rock->Clone(c.suffix, &scene, nullptr, true, c.copyMeshes, true, true);
        made.emplace_back(clone);
        EXPECT_EQ(clone->GetName(), std::string("Rock") + c.suffix);
        EXPECT_EQ(clone->GetParent(), &root);
        ASSERT_EQ(clone->GetChildren().size(), 1u);
        made.emplace_back(clone->GetChildren()[0]);
        EXPECT_EQ(clone->GetChildren()[0]->GetName(), std::string("Pebble") + c.suffix);
        ASSERT_EQ(scene.added.size(), 2u);
        Material* material = clone->GetMesh(0)->GetMaterial();
        EXPECT_EQ(material->GetName(), std::string("Stone") + c.suffix);
        EXPECT_EQ(material, scene.FindMaterial(std::string("Stone") + c.suffix));
        // Both source meshes use Stone, so parent and child clones share one renamed material.
        EXPECT_EQ(static_cast<GeomObject*>(clone->GetChildren()[0])->GetMesh(0)->GetMaterial(), material);
        EXPECT_NE(clone->GetMesh(0), rock->GetMesh(0));
        EXPECT_EQ(clone->GetMesh(0)->GetOwner(), clone);
        // Each clone gets mesh objects of its own either way; copyMeshes decides only whether the
        // vertex data behind them is shared.
        EXPECT_EQ(clone->GetMesh(0)->GetVertexData() == rock->GetMesh(0)->GetVertexData(), !c.copyMeshes);
    }
    EXPECT_EQ(scene.owned.size(), 2u); // Stone_clone01 and Stone_clone02, each made once
    EXPECT_EQ(rock->GetMesh(0)->GetRefCount(), 1);
    // Detaches each clone from its parent before the unique_ptrs delete it, so no child list is
    // left pointing at a deleted object.
    for (auto& object : made)
        if (Object* parent = object->GetParent())
            parent->RemoveChild(object.get());
    rock->RemoveChild(pebble);
    rock->RemoveChild(marker);
    root.RemoveChild(rock);
    delete marker;
    delete pebble;
    delete rock;
}

} // namespace
