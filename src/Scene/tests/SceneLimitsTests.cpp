// Hostile scene files: deep and looping parent chains, huge key-frame time spans, long
// names, refused objects that others name, empty files. Each is refused or handled
// with a log line, and the scene draws afterwards.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/MemoryFile.h"
#include "Engine/Utils/NameMatch.h"

#include "MemoryStorage.h"
#include "MeshTestSupport.h"
#include "SceneLinks.h"
#include "TestDevice.h"
#include "TestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <map>
#include <string>

using namespace MeshTestSupport;

namespace
{

using TestStorage::MemoryFiles;

// Appends one identity key frame: of the sixteen values, those at 0, 5, 10 and 15 (the multiples
// of 5) are the diagonal. A second call adds a second frame, so a caller that wants other times
// clears the frames first.
void SetMatrix(ScenePack::ObjectProperties* object, int time)
{
    ScenePack::MatrixFrame* frame = object->add_matrixframe();
    frame->set_time(time);
    for (int i = 0; i < 16; ++i)
        frame->mutable_matrix()->add_values(i % 5 == 0 ? 1.0f : 0.0f);
}

// The returned light belongs to `scene`, so callers go on editing it in place, for example to add
// excluded objects. An empty `parent` means a light directly under the root.
ScenePack::Light* AddLight(ScenePack::Scene& scene, const std::string& name, const std::string& parent)
{
    ScenePack::Light* light = scene.add_light();
    light->mutable_object()->set_name(name);
    light->mutable_object()->set_parentname(parent);
    SetMatrix(light->mutable_object(), 0);
    light->set_type(ScenePack::Light::POINT);
    for (ScenePack::Color* color :
         {light->mutable_diffuse(), light->mutable_specular(), light->mutable_ambient()})
    {
        color->set_r(1);
        color->set_g(1);
        color->set_b(1);
        color->set_a(1);
    }
    return light;
}

// Sets no parent name, and names a material, "Plain", that none of these scenes define, so the
// load also has to cope with a missing material.
ScenePack::GeomObject* AddGeom(ScenePack::Scene& scene, const std::string& name)
{
    ScenePack::GeomObject* geom = scene.add_geomobject();
    geom->mutable_object()->set_name(name);
    SetMatrix(geom->mutable_object(), 0);
    ScenePack::MeshFrame* frame = geom->add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(Square(0, 0, 0.5f, 1), kSquareIndices, "Plain");
    return geom;
}

ScenePack::Camera* AddCamera(ScenePack::Scene& scene, const std::string& name)
{
    ScenePack::Camera* camera = scene.add_camera();
    camera->mutable_object()->set_name(name);
    SetMatrix(camera->mutable_object(), 0);
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
    // D3DXMATRIX converts to a pointer to its sixteen floats, row after row, which is the order
    // the file's matrix fields are filled in.
    for (int i = 0; i < 16; ++i)
        camera->mutable_projectionmatrix()->add_values(static_cast<const float*>(projection)[i]);
    return camera;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Loads `scene` as "limits.SSS" into `into`, then draws one frame.
bool LoadAndDraw(Scene& into, const ScenePack::Scene& scene)
{
    MemoryFiles files;
    files.files["limits.SSS"] = scene.SerializeAsString();
    // The result is kept and not acted on, so the frame is drawn after a refused load too. The
    // device is used unchecked here; each test asserts that it exists before calling.
    const bool loaded = into.Load("limits.SSS", nullptr);
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    device->BeginScene();
    into.Update();
    device->EndScene();
    return loaded;
}

// Counts the steps up to `root`: the root itself gives 0, its direct child 1. A chain that never
// meets `root` is counted to its end, and one that loops would never return, so use this only on
// trees whose loops are cut.
int LevelBelowRoot(Object* object, Object* root)
{
    int level = 0;
    for (; object && object != root; object = object->GetParent())
        ++level;
    return level;
}

} // namespace

// A chain of 50,000 parents once made every frame's tree update (and the scene's
// destruction) recurse 50,000 deep, and each link searched the chain above it. Past
// kDeepestObject levels an object now hangs under SceneRoot; loops are cut.
TEST(SceneLimits, DeepAndLoopingParentChainsAreCut)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    constexpr int kChain = 50000;
    ScenePack::Scene file;
    // L0 has no parent and each later light names the one before it, so uncut the last light would
    // stand 50,000 levels down.
    for (int i = 0; i < kChain; ++i)
        AddLight(file, "L" + std::to_string(i), i ? "L" + std::to_string(i - 1) : "");
    AddLight(file, "LoopA", "LoopB");
    AddLight(file, "LoopB", "LoopA");
    AddLight(file, "Self", "Self");

    CLogCapture log;
    {
        // The scene lives in an inner block, so tearing down the long chain is part of the test as
        // well.
        Scene scene(TestDevice::Bound(TestDevice::kSmallHidden));
        ASSERT_TRUE(LoadAndDraw(scene, file));
        Object* root = scene.GetRoot();
        const int deepest = SceneLinks::kDeepestObject;
        // L0 is at level 1, so with a limit of 128 the light L127 is the last one allowed, at
        // level 128. L128 would be at 129 and goes to the root instead; L129 still hangs under
        // L128, so only one link in every 128 is cut.
        EXPECT_EQ(LevelBelowRoot(scene.GetLightByName("L" + std::to_string(deepest - 1)), root), deepest);
        Object* cut = scene.GetLightByName("L" + std::to_string(deepest));
        EXPECT_EQ(cut->GetParent(), root);
        EXPECT_EQ(scene.GetLightByName("L" + std::to_string(deepest + 1))->GetParent(), cut);
        // Cuts fall on the multiples of 128. The last one is L49920 at level 1, which puts L49999
        // at level 80, and 50000 % 128 is 80. A chain length that is an exact multiple of the
        // limit would give 0 here although the real level is 128, so keep that in mind when
        // changing kChain.
        EXPECT_EQ(LevelBelowRoot(scene.GetLightByName("L" + std::to_string(kChain - 1)), root),
                  kChain % deepest);
        // The limit is spelled out in this text, so changing kDeepestObject means changing the
        // message here too.
        EXPECT_TRUE(Contains(log.Text(),
                             "Object \"L128\": more than 128 levels below SceneRoot; hung under SceneRoot"));

        Object* a = scene.GetLightByName("LoopA");
        Object* b = scene.GetLightByName("LoopB");
        // Either link of the loop may be the one that is cut. What counts is that one light ends
        // under the root and the other keeps its parent.
        EXPECT_TRUE((a->GetParent() == root && b->GetParent() == a) ||
                    (b->GetParent() == root && a->GetParent() == b));
        EXPECT_EQ(scene.GetLightByName("Self")->GetParent(), root);
        EXPECT_TRUE(Contains(log.Text(), "its parent chain loops back to it; hung under SceneRoot"));
        // Cutting a link drops no light: the whole chain plus LoopA, LoopB and Self are in the
        // list.
        EXPECT_EQ(scene.GetLightList()->GetLights().size(), static_cast<std::size_t>(kChain + 3));
    }
}

// Key-frame times that span most of the 32-bit range: the slot table once asked for an
// impossible vector (or the gaps overflowed), and the exception escaped the load.
TEST(SceneLimits, HugeKeyFrameTimeSpansAreRefused)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    // A null `logLine` marks times that must load as a working animation; otherwise the line must
    // appear and the animation must be gone.
    struct Case
    {
        const char* what;
        std::vector<int> times;
        const char* logLine;
    };
    // What matters is the span measured in steps, not the span alone. With a step of 1 ms, 0 to
    // INT_MAX takes 2147483647 steps, far over the limit, while INT_MIN to INT_MAX as a single gap
    // is one step and is accepted. That gap is 4294967295, which does not fit in an int.
    const Case cases[] = {
        {"2^31 ms after 1 ms steps",
         {0, 1, INT_MAX},
         "animation of more than 4194304 frame steps is too long"},
        {"2^32 ms across the range",
         {INT_MIN, INT_MIN + 1, INT_MAX},
         "animation of more than 4194304 frame steps"},
        {"one step of 2^32 ms", {INT_MIN, INT_MAX}, nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ScenePack::Scene file;
        ScenePack::Light* light = AddLight(file, "Swing", "");
        // AddLight has already put a frame at time 0, which would come before INT_MIN and spoil
        // the increasing order.
        light->mutable_object()->clear_matrixframe();
        for (int time : c.times)
            SetMatrix(light->mutable_object(), time);
        CLogCapture log;
        Scene scene(TestDevice::Bound(TestDevice::kSmallHidden));
        // Refusing the animation does not refuse the file: the load succeeds and the light stays,
        // without key frames.
        ASSERT_TRUE(LoadAndDraw(scene, file));
        Light* loaded = scene.GetLightByName("Swing");
        ASSERT_NE(loaded, nullptr);
        if (c.logLine)
        {
            EXPECT_TRUE(Contains(log.Text(), c.logLine)) << log.Text();
            EXPECT_FALSE(loaded->HasKeyframeAnimation());
        }
        else
            EXPECT_TRUE(loaded->HasKeyframeAnimation());
    }
}

// A light refused as a duplicate was deleted while an object's excluded-light list
// kept it; objects, cameras and lights removed later stayed in the lists, the occluders,
// the current camera and the tuning handlers.
TEST(SceneLimits, RefusedAndRemovedObjectsLeaveNoReferenceBehind)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    ScenePack::Scene file;
    // Two lights named Lamp both exclude Rock. Only the first enters the scene, so Rock must end
    // up holding no pointer to the second.
    AddLight(file, "Lamp", "")->add_excludedobject("Rock");
    AddLight(file, "Lamp", "")->add_excludedobject("Rock");
    AddLight(file, "Torch", "")->add_excludedobject("Rock");
    AddGeom(file, "Rock");
    AddGeom(file, "Wall_Occluder");
    AddCamera(file, "Eye");
    AddCamera(file, "Eye");

    // Declared before the scene so that it is destroyed after it; the scene is still bound to it
    // when the test ends.
    TuningControl control;
    Scene scene(TestDevice::Bound(TestDevice::kSmallHidden));
    CLogCapture log;
    ASSERT_TRUE(LoadAndDraw(scene, file));
    EXPECT_TRUE(Contains(log.Text(), "ERROR: object \"Lamp\" already exists in the scene!"));
    EXPECT_TRUE(Contains(log.Text(), "ERROR: object \"Eye\" already exists in the scene!"));
    Light* lamp = scene.GetLightByName("Lamp");
    Light* torch = scene.GetLightByName("Torch");
    GeomObject* rock = scene.GetObjectByName("Rock");
    ASSERT_TRUE(lamp && torch && rock);
    // Exactly these two, in file order. A third entry would be the refused Lamp.
    EXPECT_EQ(rock->GetExcludedLights(), (std::vector<Light*>{lamp, torch}));
    EXPECT_EQ(scene.GetCurrentCamera(), scene.GetCameraByName("Eye"));

    // A second file whose light takes a name already in the scene.
    ScenePack::Scene second;
    // This Torch is refused because the first file's Torch is still in the scene, so Pebble must
    // not list it as excluded.
    AddLight(second, "Torch", "")->add_excludedobject("Pebble");
    AddGeom(second, "Pebble");
    ASSERT_TRUE(LoadAndDraw(scene, second));
    EXPECT_TRUE(scene.GetObjectByName("Pebble")->GetExcludedLights().empty());

    scene.SetTuningControl(&control, "Scene.");
    int torchCalls = 0;
    // A handler the test adds itself under the light's prefix. The counter is set back to 0
    // afterwards, so a call made on registering would not count.
    control.AddChangeHandler("Scene.Torch.Probe", [&torchCalls](float) { ++torchCalls; });
    torchCalls = 0;

    Camera* eye = scene.GetCameraByName("Eye");
    // Gives the camera a pointer to the light about to be removed; the removal has to clear it.
    eye->SetTarget(torch);
    // RemoveObject makes the scene let go of the light, and only then may the caller delete it.
    // The camera and the occluder below follow the same order.
    scene.RemoveObject(torch);
    delete torch;
    EXPECT_EQ(eye->GetTarget(), nullptr);
    scene.RemoveObject(eye);
    delete eye;
    GeomObject* occluder = scene.GetObjectByName("Wall_Occluder");
    scene.RemoveObject(occluder);
    delete occluder;

    EXPECT_EQ(rock->GetExcludedLights(), (std::vector<Light*>{lamp}));
    EXPECT_EQ(scene.GetLightList()->GetLights(), (std::vector<Light*>{lamp}));
    // The duplicate Eye was refused, so no other camera is left to take over.
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    EXPECT_TRUE(scene.GetOccluders()->GetOccluders().empty());
    // Torch's handlers went with it, including the one added by hand, so notifying everything
    // leaves the counter at 0.
    control.NotifyAllHandlers();
    EXPECT_EQ(torchCalls, 0);
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    // A last frame without a camera, drawn after the deletions, would run into any pointer left
    // behind.
    device->BeginScene();
    scene.Update();
    device->EndScene();
}

// Names as long as a scene file may hold, through the named callbacks while loading and
// the object and material patterns afterwards.
TEST(SceneLimits, LongObjectNamesNeverReachAPattern)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    // 3 + 200000 characters, the 200003 of the log line below. The other name comes to exactly
    // kLongestMatchedName, the longest that is still matched.
    const std::string tooLong = "bb_" + std::string(200000, 'x');
    const std::string atLimit = "bb_" + std::string(kLongestMatchedName - 3, 'y');
    ScenePack::Scene file;
    AddLight(file, tooLong, "");
    AddLight(file, atLimit, "");

    Scene scene(TestDevice::Bound(TestDevice::kSmallHidden));
    int callbacks = 0;
    // Adds 1 when an object starts loading and 0 when it ends, so each matched object counts once.
    scene.SetNamedCallback("bb_.*", [&callbacks](bool starting) { callbacks += starting; });
    CLogCapture log;
    ASSERT_TRUE(LoadAndDraw(scene, file));
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(Contains(log.Text(), "Scene: name \"bb_xxx"));
    EXPECT_TRUE(Contains(log.Text(), "of 200003 characters is longer than 260; not matched"));
    int matched = 0;
    scene.ForEachObject("bb_.*", [&matched](Object*) { ++matched; });
    EXPECT_EQ(matched, 1);
    // Being too long only keeps a name from patterns; the light is in the scene and found by its
    // exact name.
    EXPECT_NE(scene.GetLightByName(tooLong), nullptr);
}

// A file that parses to nothing loaded silently as an empty scene.
TEST(SceneLimits, FilesThatHoldNothingSaySo)
{
    ASSERT_NE(TestDevice::Bound(TestDevice::kSmallHidden), nullptr);
    for (const std::string& bytes : {std::string(), std::string(4096, '\0')})
    {
        SCOPED_TRACE(bytes.size());
        MemoryFiles files;
        files.files["empty.SSS"] = bytes;
        Scene scene(TestDevice::Bound(TestDevice::kSmallHidden));
        CLogCapture log;
        // Such a file still counts as loaded. The log line is the only sign that nothing came of
        // it.
        EXPECT_TRUE(scene.Load("empty.SSS", nullptr));
        EXPECT_TRUE(Contains(
            log.Text(),
            "Scene file empty.SSS holds no images, materials, objects, cameras or lights: nothing loaded"))
            << log.Text();
        EXPECT_TRUE(scene.GetRoot()->GetChildren().empty());
    }
}
