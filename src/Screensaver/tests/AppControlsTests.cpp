// The application's controls that need no running renderer: the camera keys of a
// debugging build and the wallpaper's sound switches.
#include <gtest/gtest.h>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Screensaver/SceneVisitors.h"
#include "Engine/Screensaver/ScreensaverApp.h"
#include "RendererProcess.h"
#include "TestDevice.h"

#include "Scene.pb.h"

namespace
{
const char* const kSwitchKey = "Software\\Halcyra\\ControlsTest 3D Screensaver";

class CTestApp : public CScreensaverApp
{
public:
    CTestApp() : CScreensaverApp("")
    {
        m_strAppName = "ControlsTest";
        m_strFullName = "ControlsTest 3D Screensaver";
    }
    HRESULT FrameMove() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteSceneObjects() override {}
    void ApplySceneStates() override {}
    bool SoundsMark() const { return m_bSoundsMutedByWallpaper; }
};

bool KeyDown(CTestApp& app, WPARAM key)
{
    return app.HandleDebugKeys(nullptr, WM_KEYDOWN, key, 0);
}
} // namespace

TEST(DebugKeys, F1TakesTheFirstCameraFromCamera01OnAndF2TheControlledCamera)
{
    Scene scene(TestDevice::Get());
    // In name order: Camera00 comes before the start, Camera01a is no camera.
    scene.AddObject(new Camera("Camera00"));
    scene.AddObject(new GeomObject("Camera01a"));
    auto* wanted = new Camera("Camera01b");
    scene.AddObject(wanted);
    scene.AddObject(new Camera("Camera02"));

    CTestApp app;
    EXPECT_FALSE(KeyDown(app, VK_F3));
    EXPECT_TRUE(KeyDown(app, VK_F1)) << "handled without a scene";
    app.m_pMainScene = &scene;
    EXPECT_FALSE(app.HandleDebugKeys(nullptr, WM_KEYUP, VK_F1, 0));
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    EXPECT_TRUE(KeyDown(app, VK_F1));
    EXPECT_EQ(scene.GetCurrentCamera(), wanted);

    const HWND window = GetDesktopWindow();
    EXPECT_TRUE(app.HandleDebugKeys(window, WM_KEYDOWN, VK_F2, 0));
    auto* controlled = dynamic_cast<CControlledCamera*>(scene.GetCurrentCamera());
    ASSERT_NE(controlled, nullptr);
    EXPECT_EQ(controlled->GetWindow(), window) << "the camera reads the mouse over the window of the keys";
    scene.SetCurrentCamera(nullptr);
    app.m_pMainScene = nullptr;
}

TEST(DebugKeys, F1WithoutACameraFromCamera01OnLeavesNoCurrentCamera)
{
    Scene scene(TestDevice::Get());
    auto* early = new Camera("Camera00");
    scene.AddObject(early);
    scene.SetCurrentCamera(early);
    CTestApp app;
    app.m_pMainScene = &scene;
    EXPECT_TRUE(KeyDown(app, VK_F1));
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    app.m_pMainScene = nullptr;
}

TEST(SceneVisitors, ClearObjectOptionTurnsOcclusionOffForGeometryObjectsOnly)
{
    GeomObject object("Rock");
    Camera camera("Camera01");
    ASSERT_TRUE(object.IsOcclusionEnabled());
    ClearObjectOption(&camera);
    ClearObjectOption(nullptr);
    ClearObjectOption(&object);
    EXPECT_FALSE(object.IsOcclusionEnabled());
}

TEST(SceneVisitors, PartsOptionSwitchesEachPartOnceAndTheNextDrawRebuildsItsMaterial)
{
    Scene scene(TestDevice::Get());
    auto* stone = new Material();
    auto* sand = new Material();
    scene.SetMaterial("Stone", stone);
    scene.SetMaterial("Sand", sand);
    // Two parts of one triangle each, one material apiece.
    const float vertices[3][6] = {{0, 0, 0, 0, 0, -1}, {0, 1, 0, 0, 0, -1}, {1, 0, 0, 0, 0, -1}};
    const WORD indices[3] = {0, 1, 2};
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Rock");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    for (const char* material : {"Stone", "Sand"})
    {
        ScenePack::Mesh* mesh = frame->add_mesh();
        mesh->set_materialname(material);
        mesh->set_vertexformat(static_cast<int>(D3DFVF_XYZ | D3DFVF_NORMAL));
        mesh->set_numvertices(3);
        mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
        mesh->set_numindices(3);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
    }
    GeomObject object(record, &scene);
    ASSERT_EQ(object.GetPartCount(), 2);
    ASSERT_EQ(object.GetMesh(0)->GetMaterial(), stone);
    ASSERT_EQ(object.GetMesh(1)->GetMaterial(), sand);
    auto data = [&](int i) -> GeomObjectPart::MaterialData& {
        return object.GetGeomPart(i)->GetMaterialData();
    };
    // Whatever the drawing code reads: each part's material once rebuilt if marked.
    auto draw = [&] {
        stone->Update();
        sand->Update();
        SceneView view;
        std::vector<const void*> groups;
        std::vector<DrawItem> items;
        object.CollectDrawItems(view, groups, items);
        return items.size();
    };
    ASSERT_EQ(draw(), 2u);
    ASSERT_FALSE(stone->IsDirty());

    // Other kinds of object and no object are left alone.
    Camera camera("Camera01");
    SetPartsOption(&camera);
    ClearPartsOption(nullptr);

    // The second part already on: only the first changes.
    data(1).option = true;
    SetPartsOption(&object);
    EXPECT_TRUE(data(0).option);
    EXPECT_TRUE(data(0).changed);
    EXPECT_TRUE(data(1).option);
    EXPECT_FALSE(data(1).changed);
    // The draw reads the mark: the first part's material is rebuilt, the mark cleared.
    SceneView view;
    std::vector<const void*> groups;
    std::vector<DrawItem> items;
    object.CollectDrawItems(view, groups, items);
    EXPECT_TRUE(stone->IsDirty());
    EXPECT_FALSE(sand->IsDirty());
    EXPECT_FALSE(data(0).changed);

    // Set again: nothing is on the way to change.
    ASSERT_EQ(draw(), 2u);
    SetPartsOption(&object);
    EXPECT_FALSE(data(0).changed);
    EXPECT_FALSE(data(1).changed);

    ClearPartsOption(&object);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(data(i).option);
        EXPECT_TRUE(data(i).changed);
    }
    object.CollectDrawItems(view, groups, items);
    EXPECT_TRUE(stone->IsDirty());
    EXPECT_TRUE(sand->IsDirty());
    EXPECT_FALSE(data(0).changed || data(1).changed);
}

TEST(WallpaperSoundSwitches, StoppedWallpaperTogglesMarkAndRegistry)
{
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_WOW64_64KEY, 0);
    CTestApp app;
    app.m_bActive = 0;
    EXPECT_FALSE(app.GetSoundsInWallpaper());
    app.ToggleSoundsInWallpaper();
    EXPECT_TRUE(app.GetSoundsInWallpaper());
    EXPECT_TRUE(app.SoundsMark()) << "the next start unmutes";
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "SoundsInWallpaper"), "2: 1");
    app.ToggleSoundsInWallpaper();
    EXPECT_FALSE(app.GetSoundsInWallpaper());
    EXPECT_FALSE(app.SoundsMark()) << "off and on again leaves the sounds as they were";
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "SoundsInWallpaper"), "2: 0");

    // Without a music player the music switch does nothing at all.
    app.ToggleMusicInWallpaper();
    EXPECT_FALSE(app.GetMusicInWallpaper());
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "MusicInWallpaper"), "<missing>");
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_WOW64_64KEY, 0);
}
