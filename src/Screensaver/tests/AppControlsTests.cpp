// The application's controls that need no running renderer: the camera keys of a
// debugging build and the wallpaper's sound switches.
#include <gtest/gtest.h>

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Screensaver/SceneVisitors.h"
#include "Engine/Screensaver/ScreensaverApp.h"
#include "RendererProcess.h"
#include "TestDevice.h"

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

    EXPECT_TRUE(KeyDown(app, VK_F2));
    EXPECT_NE(dynamic_cast<CControlledCamera*>(scene.GetCurrentCamera()), nullptr);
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
