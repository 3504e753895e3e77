// Loading scene files into a Scene: the index by name, the tree, the progress count,
// the callbacks and tuning, and broken files that must be refused or skipped.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/MemoryFile.h"
#include "Engine/Utils/Log.h"

#include "Engine/Text/PackedFont.h"
#include "Engine/Scene/PublishedView.h"

#include "MemoryStorage.h"
#include "MeshTestSupport.h"
#include "SceneImageFolder.h"
#include "TestDevice.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

using TestStorage::MemoryFiles;

// Appends an identity key frame moved by `x`: value 12 is the first of the fourth row, where D3DX
// matrices keep the translation. Another `valueCount` makes a malformed frame on purpose, and one
// below 16 leaves `x` out.
void SetMatrix(ScenePack::ObjectProperties* object, int time, float x, int valueCount = 16)
{
    ScenePack::MatrixFrame* frame = object->add_matrixframe();
    frame->set_time(time);
    for (int i = 0; i < valueCount; ++i)
        frame->mutable_matrix()->add_values(i % 5 == 0 ? 1.0f : 0.0f);
    if (valueCount >= 16)
        frame->mutable_matrix()->set_values(12, x);
}

void SetColor(ScenePack::Color* color, float r, float g, float b)
{
    color->set_r(r);
    color->set_g(g);
    color->set_b(b);
    color->set_a(1);
}

// The default material is the one GoodScene defines; any other name gives an object whose material
// is missing.
ScenePack::GeomObject* AddGeom(ScenePack::Scene& scene, const std::string& name, const std::string& parent,
                               const std::string& material = "Stone")
{
    ScenePack::GeomObject* geom = scene.add_geomobject();
    geom->mutable_object()->set_name(name);
    geom->mutable_object()->set_parentname(parent);
    SetMatrix(geom->mutable_object(), 0, 1.0f);
    ScenePack::MeshFrame* frame = geom->add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(Square(0, 0, 0.5f, 1), kSquareIndices, material);
    return geom;
}

// A small sound scene: two materials' worth of objects, a light, two cameras.
ScenePack::Scene GoodScene()
{
    ScenePack::Scene scene;
    ScenePack::TextureImage* image = scene.add_textureimage();
    image->set_name("rock.dds");
    // The bytes are no real image, yet the load of this scene is expected to log no ERROR.
    image->set_data("not decoded here");
    ScenePack::Material* material = scene.add_material();
    material->set_name("Stone");
    SetColor(material->mutable_diffuse(), 1, 0.5f, 0);
    SetColor(material->mutable_ambient(), 1, 0.5f, 0);
    SetColor(material->mutable_specular(), 0, 0, 0);
    SetColor(material->mutable_emissive(), 0, 0, 0);
    material->set_power(0);
    material->set_twosided(false);
    ScenePack::TextureMap* map = material->add_texturemap();
    // The underscore comes from protobuf, which adds it because typename is a C++ keyword.
    map->set_typename_("Diffuse");
    map->set_texcoordchannel(0);
    map->add_texture("rock.dds");
    // Blue is above 1 on purpose, to show that the colour is clamped.
    SetColor(scene.mutable_environment()->mutable_ambient(), 0.25f, 0.5f, 2.0f);

    ScenePack::Light* light = scene.add_light();
    light->mutable_object()->set_name("Sun");
    // The light hangs under a geometry object, and bbX below hangs under this light, so parents
    // have to be found across kinds.
    light->mutable_object()->set_parentname("Rock");
    SetMatrix(light->mutable_object(), 0, 0);
    light->set_type(ScenePack::Light::DIRECTIONAL);
    SetColor(light->mutable_diffuse(), 1, 1, 1);
    SetColor(light->mutable_specular(), 1, 1, 1);
    SetColor(light->mutable_ambient(), 0, 0, 0);
    light->add_excludedobject("Pebble");

    // Each object stands for one case: Pebble has a parent in the file, Shell names one that does
    // not exist, Wall_Occluder_01 becomes an occluder, bb_Palm and bb2_Fern become billboards, and
    // bbX only looks like one. Tests count these seven and edit Rock as object 0, so adding or
    // reordering objects means changing them too.
    AddGeom(scene, "Rock", "");
    AddGeom(scene, "Pebble", "Rock");
    AddGeom(scene, "Shell", "NoSuchParent");
    AddGeom(scene, "Wall_Occluder_01", "");
    AddGeom(scene, "bb_Palm", "");
    AddGeom(scene, "bb2_Fern", "");
    AddGeom(scene, "bbX", "Sun");

    // Eye comes first, which makes it the current camera after loading.
    for (const char* name : {"Eye", "Above"})
    {
        ScenePack::Camera* camera = scene.add_camera();
        camera->mutable_object()->set_name(name);
        SetMatrix(camera->mutable_object(), 0, 0);
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 1.0f, 1.0f, 100.0f);
        for (int i = 0; i < 16; ++i)
            camera->mutable_projectionmatrix()->add_values(static_cast<const float*>(projection)[i]);
    }
    return scene;
}

// A 4 x 4 24-bit bitmap of one colour.
std::string BitmapFile(unsigned char r, unsigned char g, unsigned char b)
{
    // 54 bytes of headers: 14 for the file and 40 for the image. The pixels follow at that offset.
    std::string file(54, '\0');
    // Writes 32 bits in the machine's own order, which on Windows is the little-endian order the
    // format wants.
    auto put = [&](std::size_t at, std::uint32_t v) { std::memcpy(&file[at], &v, 4); };
    file[0] = 'B';
    file[1] = 'M';
    put(2, 54 + 48);
    put(10, 54);
    put(14, 40);
    put(18, 4);
    put(22, 4);
    // One write fills two 16-bit fields: 1 plane in the low half and 24 bits per pixel in the high
    // half.
    put(26, 1 | (24 << 16));
    put(34, 48);
    // Bitmaps store blue first. A row is 4 x 3 = 12 bytes, already a multiple of four, so it needs
    // no padding and the pixels take 48 bytes.
    for (int i = 0; i < 16; ++i)
        file += std::string{static_cast<char>(b), static_cast<char>(g), static_cast<char>(r)};
    return file;
}

bool WriteBytes(const std::string& path, const std::string& bytes)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // fclose comes first in the condition so that the file is closed even after a short write; an
    // error on closing also counts as a failure.
    return std::fclose(file) == 0 && written;
}

// Reads the first texel of the top level and drops its highest byte, the alpha. The texel is read
// as 32 bits, so the texture must use such a format. The result is 0 when there is no texture or
// it cannot be locked, which looks the same as black; tests therefore use strong colours.
DWORD DiffuseTopTexel(Material* material)
{
    auto* texture =
        static_cast<IDirect3DTexture9*>(material->GetEffect().GetDiffuseMap().GetCurrentTexture());
    D3DLOCKED_RECT locked;
    if (!texture || FAILED(texture->LockRect(0, &locked, nullptr, D3DLOCK_READONLY)))
        return 0;
    const DWORD texel = *static_cast<DWORD*>(locked.pBits);
    texture->UnlockRect(0);
    return texel & 0x00FFFFFF;
}

struct Progress : Scene::CLoadingProgressHandler
{
    std::vector<std::pair<int, int>> calls;
    void OnLoadingProgress(int index, int total) override { calls.emplace_back(index, total); }
};

} // namespace

TEST(SceneLoading, BuildsTheTreeIndexAndServicesOfAFile)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    MemoryFiles files;
    files.files["good.SSS"] = GoodScene().SerializeAsString();

    // Taken before the scene exists, so the check for ERROR below covers the whole load.
    const std::size_t mark = LogMark();
    Scene scene(device);
    std::vector<std::string> callbacks;
    // The callbacks have to be set before Load, since it is the loading of each object that calls
    // them.
    scene.SetNamedCallback("Rock", [&](bool starting) { callbacks.push_back(starting ? "+Rock" : "-Rock"); });
    scene.SetNamedCallback("bb.*", [&](bool starting) {
        if (starting)
            callbacks.push_back("bb");
    });
    const int items = scene.ParseFile("good.SSS");
    // One image, one material, one light, seven objects and two cameras: 12. The environment is
    // not counted.
    EXPECT_EQ(items, 1 + 1 + 1 + 7 + 2);
    Progress progress;
    ASSERT_TRUE(scene.Load("good.SSS", &progress));
    // One call per item, with indices 0 to 11 and a total of 12, so a handler never sees the index
    // reach the total. Parsing the file beforehand does not add to the count.
    ASSERT_EQ(progress.calls.size(), static_cast<std::size_t>(items));
    for (int i = 0; i < items; ++i)
        EXPECT_EQ(progress.calls[i], std::make_pair(i, items));
    // Whole-name matches only: "Rock" is not called for "RockX"-like names, "bb.*" for three.
    EXPECT_EQ(callbacks, (std::vector<std::string>{"+Rock", "-Rock", "bb", "bb", "bb"}));
    // Shell's missing parent is no error; the object is simply hung under the root.
    EXPECT_EQ(LogSince(mark).find("ERROR"), std::string::npos) << LogSince(mark);

    // Kinds and names
    EXPECT_EQ(scene.GetObjectByName("Sun"), nullptr);
    // GetObjectByName finds geometry only, so the light is reached by its own lookup or by asking
    // for any kind.
    ASSERT_NE(scene.GetLightByName("Sun"), nullptr);
    EXPECT_EQ(scene.FindObject("Sun", ObjectKind::Any), scene.GetLightByName("Sun"));
    EXPECT_EQ(scene.GetObjectByName("Roc"), nullptr);
    EXPECT_EQ(scene.GetCurrentCamera(), scene.GetCameraByName("Eye"));
    EXPECT_EQ(scene.GetCameras().size(), 2u);
    EXPECT_EQ(scene.GetMaterialCount(), 1);

    // Parents: named in the file, missing, and of another kind
    GeomObject* rock = scene.GetObjectByName("Rock");
    GeomObject* shell = scene.GetObjectByName("Shell");
    ASSERT_TRUE(rock && shell);
    EXPECT_EQ(scene.GetObjectByName("Pebble")->GetParent(), rock);
    // The unknown parent is replaced, and the stored parent name is changed to match the root.
    EXPECT_EQ(shell->GetParent(), scene.GetRoot());
    EXPECT_EQ(shell->GetParentName(), "SceneRoot");
    EXPECT_EQ(scene.GetObjectByName("bbX")->GetParent(), scene.GetLightByName("Sun"));

    // Ambient (2.0 clamps to 255), billboards, occluders
    EXPECT_EQ(scene.GetAmbientColor(), D3DCOLOR_ARGB(255, 64, 128, 255));
    EXPECT_TRUE(rock->HasAmbientColor());
    EXPECT_TRUE(scene.GetObjectByName("bb_Palm")->IsBillboard());
    EXPECT_TRUE(scene.GetObjectByName("bb2_Fern")->IsBillboard());
    EXPECT_FALSE(scene.GetObjectByName("bbX")->IsBillboard());
    // The occluder stays in the scene as an object found by name, but it is hidden and is not
    // itself tested for occlusion.
    GeomObject* occluder = scene.GetObjectByName("Wall_Occluder_01");
    EXPECT_FALSE(occluder->IsVisible());
    EXPECT_FALSE(occluder->IsOcclusionEnabled());
    EXPECT_EQ(scene.GetOccluders()->GetOccluders().size(), 1u);
    // One part for each of the seven objects, the hidden occluder included.
    EXPECT_EQ(scene.GetRenderQueue()->GetPartCount(), 7u);

    // A second object of a taken name is refused; a removed object leaves index and queue
    GeomObject duplicate("Rock");
    std::size_t before = LogMark();
    // The duplicate lives on the stack, so a refused object must leave no pointer in the scene.
    // Its parent stays null and the name still leads to the first Rock.
    scene.AddObject(&duplicate);
    EXPECT_NE(LogSince(before).find("ERROR: object \"Rock\" already exists in the scene!"),
              std::string::npos);
    EXPECT_EQ(duplicate.GetParent(), nullptr);
    EXPECT_EQ(scene.GetObjectByName("Rock"), rock);
    // The object was indexed as Shell and is renamed before it is removed, so the removal has to
    // clear the old entry although the name no longer fits.
    shell->SetName("Renamed");
    scene.RemoveObject(shell);
    EXPECT_EQ(scene.GetObjectByName("Shell"), nullptr);
    EXPECT_EQ(scene.GetRenderQueue()->GetPartCount(), 6u);
    // RemoveObject takes the object out of the index and the queue but leaves it in the tree, so
    // it is detached by hand before being deleted.
    EXPECT_EQ(shell->GetParent(), scene.GetRoot());
    scene.GetRoot()->RemoveChild(shell);
    delete shell;

    // One frame draws the queue through the first camera
    device->BeginScene();
    scene.Update();
    device->EndScene();
    // The free function tells which camera the last update drew through, apart from the scene's
    // own choice.
    EXPECT_EQ(GetCurrentCamera(), scene.GetCameraByName("Eye"));
}

TEST(SceneLoading, TuningIsBoundOnceAndLeavesWithTheScene)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    MemoryFiles files;
    files.files["good.SSS"] = GoodScene().SerializeAsString();
    // Outlives the scene in the inner block, so its handlers can be tried after the scene is gone.
    TuningControl control;
    int colourCalls = 0;
    {
        Scene scene(device);
        ASSERT_TRUE(scene.Load("good.SSS", nullptr));
        scene.SetTuningControl(&control, "Scene.");
        // The same binding a second time; the values must go on working and everything bound must
        // still leave with the scene.
        scene.SetTuningControl(&control, "Scene.");
        // Belongs to no scene, so it is the handler that has to survive.
        control.AddChangeHandler("Other.Value", [&](float) { ++colourCalls; });
        Light* sun = scene.GetLightByName("Sun");
        *control.GetValue("Scene.Sun.Color.g") = 0.25f;
        // The value is written through a pointer, which tells nobody; the handlers run only when
        // notified.
        control.NotifyHandlers("Scene.Sun.Color.g");
        EXPECT_FLOAT_EQ(sun->GetDeviceLight().Diffuse.g, 0.25f);
        *control.GetValue("Scene.Sun.Enable") = 0.0f;
        control.NotifyHandlers("Scene.Sun.Enable");
        EXPECT_FALSE(sun->IsEnabled());
        // Remapping goes by the name alone, as this scene has no such material.
        // Bump_Sand_01_Sand01 falls into the shared group Sand.
        EXPECT_EQ(control.RemapName("Scene.Materials.Bump_Sand_01_Sand01.SpecularPower"),
                  "BumpMaterials.Sand.SpecularPower");
    }
    // The scene's lights are gone: changing their values must reach nothing, while
    // handlers of others stay.
    colourCalls = 0;
    control.NotifyAllHandlers();
    // Exactly one call: the outside handler is still there. The light's handlers would have
    // reached into a destroyed object.
    EXPECT_EQ(colourCalls, 1);
}

TEST(SceneLoading, RemappedBumpMaterialHandlersLeaveWithTheScene)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    MemoryFiles files;
    ScenePack::Scene file = GoodScene();
    // A copy of Stone under a name that is remapped, with an Alpha map added to the Diffuse one.
    ScenePack::Material* bump = file.add_material();
    *bump = file.material(0);
    bump->set_name("Bump_Sand_01_Sand01");
    ScenePack::TextureMap* alpha = bump->add_texturemap();
    alpha->set_typename_("Alpha");
    alpha->set_texcoordchannel(0);
    alpha->add_texture("rock.dds");
    files.files["bump.SSS"] = file.SerializeAsString();
    TuningControl control;
    {
        Scene scene(device);
        ASSERT_TRUE(scene.Load("bump.SSS", nullptr));
        Material* material = scene.GetMaterial("Bump_Sand_01_Sand01");
        ASSERT_NE(material, nullptr);
        // The caustic effect, with tuning values, wants the projected frames too.
        ProjectionMap& projection = material->GetEffect().GetProjectionMap();
        // Any texture will do for the projected frames, so the diffuse one is used again.
        projection.AddTexture(material->GetEffect().GetDiffuseMap().GetCurrentTexture());
        material->EnableMap(MaterialMapProjection, true);
        material->SetEffectPattern("Caustic");
        // These asserts make sure that the caustic effect is really in use. With another effect
        // there would be no CausticTile to look at further down.
        ASSERT_EQ(material->GetPassCount(DeviceContext()), 1);
        ASSERT_EQ(material->GetEffect().GetName(), "Caustic");
        scene.SetTuningControl(&control, "Scene.");
        Technique* technique = material->GetTechnique();
        ASSERT_NE(technique, nullptr);
        // The material's own name is served by the shared group.
        *control.GetValue("BumpMaterials.Sand.Tile") = 7.0f;
        // Written under the group's name, yet it arrives in this material's own technique, as the
        // z part of CausticTile.
        control.NotifyHandlers("BumpMaterials.Sand.Tile");
        EXPECT_FLOAT_EQ(technique->GetVariable("CausticTile")->GetVector()->z, 7.0f);
        // Nothing has expired while the scene lives. The same 0 after the block then means that
        // the scene removed its handlers, and not that they were left for this call to sweep up.
        EXPECT_EQ(control.RemoveExpiredHandlers(), 0u);
    }
    EXPECT_EQ(control.RemoveExpiredHandlers(), 0u) << "the scene dropped its remapped handlers itself";
    *control.GetValue("BumpMaterials.Sand.Tile") = 3.0f;
    // Runs whatever handlers remain; one left over from the scene would write to a technique that
    // is gone.
    control.NotifyAllHandlers();
}

TEST(SceneLoading, ImagesTheFileLacksComeFromTheFolderBesideTheProgramWhileItLoads)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    MemoryFiles files;
    ScenePack::Scene file = GoodScene();
    // The file carries only rock.dds, so the new name has to be found outside it.
    file.mutable_material(0)->mutable_texturemap(0)->set_texture(0, "loose.bmp");
    files.files["folder.SSS"] = file.SerializeAsString();
    files.files["nofolder.SSS"] = file.SerializeAsString();
    files.files["abc"] = file.SerializeAsString();
    // The last four characters, the extension, give way to ".textures". A bare name is placed
    // beside the program, a name with a folder keeps it, and a name shorter than four characters
    // is used whole.
    EXPECT_EQ(SceneImageFolder::PathFor("folder.SSS"), GetProgramFolder() + "folder.textures");
    EXPECT_EQ(SceneImageFolder::PathFor("abc"), GetProgramFolder() + "abc.textures") << "shorter than 4";
    EXPECT_EQ(SceneImageFolder::PathFor("C:\\x\\s.SSS"), "C:\\x\\s.textures");

    // The folder beside the program holds a green image; a folder of the same name in
    // the current folder, a red one.
    char current[MAX_PATH] = {};
    // Kept so that the current folder can be put back; it belongs to the whole process and other
    // tests share it.
    ASSERT_NE(GetCurrentDirectoryA(MAX_PATH, current), 0u);
    const std::string elsewhere = GetProgramFolder() + "elsewhere";
    const std::string beside = SceneImageFolder::PathFor("folder.SSS");
    // The result is not checked because the folder may already exist. Writing the file into it is
    // the check that counts.
    CreateDirectoryA(beside.c_str(), nullptr);
    CreateDirectoryA(elsewhere.c_str(), nullptr);
    ASSERT_TRUE(WriteBytes(beside + "\\loose.bmp", BitmapFile(0, 255, 0)));
    for (const char* name : {"\\folder.textures", "\\nofolder.textures"})
    {
        CreateDirectoryA((elsewhere + name).c_str(), nullptr);
        // There is a red image for both scenes, but only folder.SSS has a green one beside the
        // program. Red therefore always means that the current folder was searched.
        ASSERT_TRUE(WriteBytes(elsewhere + name + "\\loose.bmp", BitmapFile(255, 0, 0)));
    }
    ASSERT_TRUE(SetCurrentDirectoryA(elsewhere.c_str()));
    // The folder is added as a storage during the load, so the count must be back at this number
    // afterwards.
    const std::size_t storages = Storage::CMainStorage::Instance()->GetStorageCount();
    {
        Scene scene(device);
        ASSERT_TRUE(scene.Load("folder.SSS", nullptr));
        EXPECT_EQ(DiffuseTopTexel(scene.GetMaterial("Stone")), 0x00FF00u);
        EXPECT_EQ(Storage::CMainStorage::Instance()->GetStorageCount(), storages)
            << "searched only while loading";
        // Without the folder the image is missing, whatever the current folder holds.
        Scene other(device);
        const std::size_t mark = LogMark();
        // A missing image does not fail the load; it is named in the log and the material goes
        // without it.
        ASSERT_TRUE(other.Load("nofolder.SSS", nullptr));
        EXPECT_NE(LogSince(mark).find("loose.bmp"), std::string::npos) << LogSince(mark);
        EXPECT_NE(DiffuseTopTexel(other.GetMaterial("Stone")), 0xFF0000u);
    }
    // Has to come before the removal, because Windows does not remove a folder that is a process's
    // current one.
    SetCurrentDirectoryA(current);
    // The files go first, since RemoveDirectoryA takes only empty folders.
    DeleteFileA((beside + "\\loose.bmp").c_str());
    RemoveDirectoryA(beside.c_str());
    for (const char* name : {"\\folder.textures", "\\nofolder.textures"})
    {
        DeleteFileA((elsewhere + name + "\\loose.bmp").c_str());
        RemoveDirectoryA((elsewhere + name).c_str());
    }
    RemoveDirectoryA(elsewhere.c_str());
}

TEST(SceneLoading, BrokenFilesAreRefusedOrSkippedWithALogLine)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    // A null `file` means that nothing is stored under the name. `loads` is the expected result of
    // Load: a file that cannot be read or parsed is refused, while damage to one part costs only
    // that part.
    struct Case
    {
        const char* what;
        std::function<std::string()> file;
        bool loads;
        const char* logLine;
    };
    auto serialized = [](const std::function<void(ScenePack::Scene&)>& edit) {
        // The edit is copied into the returned function, which runs later in the loop, when the
        // argument may already be gone.
        return [edit]() {
            ScenePack::Scene scene = GoodScene();
            edit(scene);
            return scene.SerializeAsString();
        };
    };
    const Case cases[] = {
        {"truncated file",
         [] {
             std::string bytes = GoodScene().SerializeAsString();
             return bytes.substr(0, bytes.size() / 2);
         },
         false, "FAILED to parse scene file: broken.SSS"},
        {"missing file", nullptr, false, "FAILED to load scene file: broken.SSS"},
        {"vertex array too short", serialized([](ScenePack::Scene& s) {
             ScenePack::Mesh* mesh = s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
             // Four bytes short, so the array no longer holds a whole number of vertices.
             mesh->set_vertices(mesh->vertices().substr(0, mesh->vertices().size() - 4));
         }),
         true, "vertex array of"},
        {"index out of range", serialized([](ScenePack::Scene& s) {
             ScenePack::Mesh* mesh = s.mutable_geomobject(0)->mutable_meshframe(0)->mutable_mesh(0);
             std::string indices = mesh->indices();
             // Changes a single byte, enough to make one index point far beyond the square's four
             // vertices.
             indices[2] = 40;
             mesh->set_indices(indices);
         }),
         true, "is past the 4 vertices"},
        {"matrix of 17 values", serialized([](ScenePack::Scene& s) {
             ScenePack::ObjectProperties* object = s.mutable_geomobject(0)->mutable_object();
             // The sound frame is removed first, so the one with 17 values is frame 0, as the log
             // line says.
             object->clear_matrixframe();
             SetMatrix(object, 0, 0, 17);
         }),
         true, "matrix frame 0 holds 17 values instead of 16"},
        {"key times that do not increase", serialized([](ScenePack::Scene& s) {
             ScenePack::ObjectProperties* object = s.mutable_geomobject(0)->mutable_object();
             // Two frames at time 100 after the one at 0: equal times are refused just like
             // falling ones.
             SetMatrix(object, 100, 2);
             SetMatrix(object, 100, 3);
         }),
         true, "matrix frame times do not increase"},
        {"duplicate object name", serialized([](ScenePack::Scene& s) { AddGeom(s, "Pebble", "Shell"); }),
         true, "ERROR: object \"Pebble\" already exists in the scene!"},
        {"missing material", serialized([](ScenePack::Scene& s) { AddGeom(s, "Driftwood", "", "Wood"); }),
         true, "material \"Wood\" is not in the scene"},
        {"missing image", serialized([](ScenePack::Scene& s) { s.clear_textureimage(); }), true,
         "image \"rock.dds\" is neither in the scene file nor stored"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        MemoryFiles files;
        if (c.file)
            files.files["broken.SSS"] = c.file();
        const std::size_t mark = LogMark();
        Scene scene(device);
        Progress progress;
        EXPECT_EQ(scene.Load("broken.SSS", &progress), c.loads);
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << LogSince(mark);
        // A refused file leaves no trace: no progress call, no child under the root and no camera.
        // There is nothing to draw, so the case ends here.
        if (!c.loads)
        {
            EXPECT_TRUE(progress.calls.empty());
            EXPECT_EQ(scene.GetRoot()->GetChildren().size(), 0u);
            EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
            continue;
        }
        // Most of the edits damage Rock itself, and it must still be in the scene. The frame drawn
        // next shows that the remains can be used.
        EXPECT_NE(scene.GetObjectByName("Rock"), nullptr);
        device->BeginScene();
        scene.Update();
        device->EndScene();
    }
}

TEST(SceneLoading, SharedTexturesAreKeptPerNameAndKindAndReleasedWithTheScene)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    IDirect3DTexture9* first = nullptr;
    IDirect3DTexture9* second = nullptr;
    ASSERT_TRUE(
        SUCCEEDED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &first, nullptr)));
    ASSERT_TRUE(
        SUCCEEDED(device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &second, nullptr)));
    // The scene takes over one reference to each texture. The extra one belongs to the test, so
    // that Release can be called safely and its result read.
    first->AddRef();
    second->AddRef();
    {
        Scene scene(device);
        scene.AddTexture("sand.dds", MaterialMapDiffuse, first);
        EXPECT_EQ(scene.FindTexture("sand.dds", MaterialMapDiffuse), first);
        // The kind of map is part of the key, and so is the case of the letters in the name.
        EXPECT_EQ(scene.FindTexture("sand.dds", MaterialMapBump), nullptr);
        EXPECT_EQ(scene.FindTexture("Sand.dds", MaterialMapDiffuse), nullptr);
        // A replaced texture is released at once, the new one with the scene.
        scene.AddTexture("sand.dds", MaterialMapDiffuse, second);
        EXPECT_EQ(scene.FindTexture("sand.dds", MaterialMapDiffuse), second);
        // Release returns the number of references left. 0 means that the scene gave up its own on
        // replacing the texture, and also that FindTexture adds none.
        EXPECT_EQ(first->Release(), 0u);
    }
    // The scene is destroyed by now and has released the texture it still held.
    EXPECT_EQ(second->Release(), 0u);
}

TEST(SceneLoading, PatternWalksWithAnArgumentAndTheUserCamera)
{
    IDirect3DDevice9* device = TestDevice::Bound(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    MemoryFiles files;
    files.files["good.SSS"] = GoodScene().SerializeAsString();
    Scene scene(device);
    ASSERT_TRUE(scene.Load("good.SSS", nullptr));

    struct Case
    {
        const char* pattern;
        std::vector<std::string> objects; // in name order
    };
    // Name order is by character code: '2' comes before 'X', and 'X' before '_'. "Roc" finds
    // nothing because the whole name has to match, and the last pattern finds a camera and a
    // light, so the walk covers all kinds.
    const Case cases[] = {{"bb.*", {"bb2_Fern", "bbX", "bb_Palm"}},
                          {"Rock", {"Rock"}},
                          {"Roc", {}},
                          {"(Eye|Sun)", {"Eye", "Sun"}}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pattern);
        std::vector<std::string> seen;
        // The third argument is handed on to each call, so the function needs no captures.
        scene.ForEachObject(
            c.pattern, [](Object* o, std::vector<std::string>* out) { out->push_back(o->GetName()); }, &seen);
        EXPECT_EQ(seen, c.objects);
    }
    int materials = 0;
    // Any material other than Stone would add 100, so a result of 1 means one call, for the right
    // material.
    scene.ForEachMaterial(
        "St.*", [](Material* m, int* count) { *count += m->GetName() == "Stone" ? 1 : 100; }, &materials);
    EXPECT_EQ(materials, 1);
    // A pattern that does not compile is logged once for the whole walk.
    const std::size_t mark = LogMark();
    int calls = 0;
    scene.ForEachObject(
        "bb[", [](Object*, int* n) { ++*n; }, &calls);
    EXPECT_EQ(calls, 0);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("bad name pattern \"bb[\""), std::string::npos) << log;
    // The search starts one character past the first hit, so finding nothing means that the
    // message was logged a single time.
    EXPECT_EQ(log.find("bad name pattern", log.find("bad name pattern") + 1), std::string::npos) << log;

    // Map frame rates: a slot that does not exist is refused with a log line.
    const std::size_t before = LogMark();
    scene.GetObjectByName("Rock")->SetMapAnimationFps(12, MaterialMapDiffuse);
    scene.GetObjectByName("Rock")->SetMapAnimationFps(12, 99);
    EXPECT_NE(LogSince(before).find("Object Rock: map slot 99 does not exist"), std::string::npos);

    // The user camera takes over from the current camera, where it stands.
    SetControlledCamera(nullptr);
    // Remembered so that it can be made current again at the end.
    Camera* eye = scene.GetCurrentCamera();
    ASSERT_NE(eye, nullptr);
    Camera* user = scene.UseControlledCamera();
    ASSERT_NE(user, nullptr);
    // The user camera becomes both the scene's current camera and the global controlled one, and a
    // second request returns the same object.
    EXPECT_EQ(scene.GetCurrentCamera(), user);
    EXPECT_EQ(user, GetControlledCamera());
    EXPECT_EQ(user->GetName(), "ControlledCamera");
    GetControlledCamera()->SetSaveStates(false);
    EXPECT_EQ(scene.UseControlledCamera(), user) << "made once";
    device->BeginScene();
    scene.Update();
    device->EndScene();
    EXPECT_EQ(GetCurrentCamera(), user);
    // The controlled camera is global, so it is cleared here and does not carry over into later
    // tests.
    SetControlledCamera(nullptr);
    scene.SetCurrentCamera(eye);
}
