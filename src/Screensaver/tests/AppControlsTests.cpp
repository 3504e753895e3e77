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
// The last part repeats the m_strFullName that CTestApp sets. The two must stay equal, or the
// sound switch test looks under a key the application does not write.
const char* const kSwitchKey = "Software\\Halcyra\\ControlsTest 3D Screensaver";

// An application with its scene hooks stubbed out, so that the tests can construct it and call
// single handlers without loading or drawing a scene. SoundsMark lets a test read the mute mark.
class CTestApp : public CScreensaverApp
{
public:
    explicit CTestApp(const std::string& commandLine = std::string()) : CScreensaverApp(commandLine)
    {
        // These names are set after the base constructor has run, so whatever that constructor
        // does with the command line does not see them yet.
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
    // Passes no window, so it suits only keys whose handling needs none; the F2 check calls
    // HandleDebugKeys itself with a real one.
    return app.HandleDebugKeys(nullptr, WM_KEYDOWN, key, 0);
}

// A hidden window that keys come to; the close a key posts to it is taken back out of
// the queue and counted.
class CKeyWindow
{
public:
    // STATIC is a class Windows registers itself, so no window class has to be set up, and without
    // WS_VISIBLE the window never shows.
    CKeyWindow() : m_hWindow(CreateWindowA("STATIC", "keys", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr))
    {
    }
    ~CKeyWindow() { DestroyWindow(m_hWindow); }
    HWND Get() const { return m_hWindow; }
    int TakeCloses() const
    {
        int closes = 0;
        MSG message;
        // The filter takes WM_CLOSE alone. PM_REMOVE empties the queue of closes, so the next
        // count starts from zero.
        while (PeekMessageA(&message, m_hWindow, WM_CLOSE, WM_CLOSE, PM_REMOVE))
            ++closes;
        return closes;
    }

private:
    HWND m_hWindow;
};

const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";
} // namespace

TEST(TextureQuality, SceneTexturesAskForHalfTheirSizeOnlyWhileHighQualityTexturesAreOff)
{
    const struct
    {
        // Only quality 0 halves the size; 1 and 2 leave it alone. The halves are whole-number
        // divisions without a lower limit: 1 by 3 becomes 0 by 1.
        int quality;
        unsigned width, height, wantWidth, wantHeight;
    } cases[] = {{1, 512, 256, 512, 256}, {0, 512, 256, 256, 128}, {0, 1, 3, 0, 1}, {2, 64, 64, 64, 64}};
    CTestApp app;
    for (const auto& c : cases)
    {
        app.m_nHighQualityTextures = c.quality;
        unsigned width = c.width, height = c.height;
        app.ModifyTextureSize("sand.dds", &width, &height);
        EXPECT_EQ(width, c.wantWidth) << "quality " << c.quality << ", " << c.width;
        EXPECT_EQ(height, c.wantHeight) << "quality " << c.quality << ", " << c.height;
    }
}

TEST(AutostartSwitch, WritesTheWallpapersStartUpEntryOnlyInWallpaperMode)
{
    const struct
    {
        const char* commandLine;
        bool written;
    } cases[] = {{"/a", false}, {"/s /a", false}, {"/w /a", true}, {"/autostart", false}};
    for (const auto& c : cases)
    {
        // Each case starts without the entry. Otherwise the one written for "/w /a" would still be
        // there when "/autostart" is checked.
        RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, kRunValue);
        {
            // Constructing the application is enough to write the entry; neither Create nor Run is
            // called. It is destroyed again before the registry is read.
            CTestApp app(c.commandLine);
        }
        HKEY key = nullptr;
        bool present = false;
        // A Run key that cannot be opened counts as no entry, since present stays false.
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE, &key) == ERROR_SUCCESS)
        {
            present = RegQueryValueExA(key, kRunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
            RegCloseKey(key);
        }
        EXPECT_EQ(present, c.written) << c.commandLine;
    }
    // Leaves no start-up entry behind on the account that ran the test.
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, kRunValue);
}

TEST(Keys, TheControlledCamerasKeysKeepTheRunAndOtherKeysEndIt)
{
    Scene scene(TestDevice::Get());
    auto* flight = new Camera("Camera01");
    scene.AddObject(flight);
    scene.SetCurrentCamera(flight);
    CKeyWindow window;
    CTestApp app;
    app.m_pMainScene = &scene;
    app.m_bFirstFrameDrawn = true;
    const struct
    {
        bool controlled;
        UINT message;
        WPARAM key;
        bool kept;
    } cases[] = {
        {false, WM_KEYDOWN, VK_UP, false},      {true, WM_KEYDOWN, VK_UP, true},
        {true, WM_KEYDOWN, VK_INSERT, true},    {true, WM_KEYDOWN, '5', true},
        {true, WM_LBUTTONDOWN, MK_LBUTTON, true}, {true, WM_KEYDOWN, 'Q', false},
        {true, WM_KEYDOWN, VK_F7, false},
    };
    for (const auto& c : cases)
    {
        // The same flight camera serves all cases: either it is current itself, or a controlled
        // camera made from it is. VK_UP is in the table both ways, which shows that the camera and
        // not the key makes the difference.
        scene.SetCurrentCamera(c.controlled ? CControlledCamera::LoadStates(flight) : flight);
        // Set again for each case, because a key that ends the run leaves it at 0.
        app.m_bActive = 1;
        const bool consumed = app.OnKeyboard(window.Get(), c.message, c.key, 0);
        EXPECT_EQ(consumed, c.kept) << c.key;
        EXPECT_EQ(app.m_bActive != 0, c.kept) << c.key;
        // A key that ends the run posts exactly one close. Taking it out here also keeps it from
        // being counted in the next case.
        EXPECT_EQ(window.TakeCloses(), c.kept ? 0 : 1) << c.key;
    }
    // The scene is a local that the application only borrows. The application is destroyed first,
    // and with its pointer cleared it has no hold on the scene by then.
    scene.SetCurrentCamera(nullptr);
    app.m_pMainScene = nullptr;
}

TEST(Keys, TheEditorTakesEveryKeyAndButtonOnlyWhileItIsEnabledAndTheShoreIsShown)
{
    CKeyWindow window;
    CTestApp app;
    TuningControl& tuning = app.GetTuning();
    tuning.GetFloat("Tuning.EnableDraw", 1.0f);
    tuning.GetFloat("Probe.Value", 2.0f);
    // The pointer is kept, so each case switches the editor on or off by writing through it.
    float* enabled = tuning.GetValue("EnableControl");
    // As a loaded values file leaves it: the root open, a selection made.
    tuning.GetRoot().SetExpanded(true);
    tuning.ExpandAll(true);
    const struct
    {
        float enableControl;
        bool firstFrame;
        UINT message;
        WPARAM key;
        bool taken;
    } cases[] = {
        {0.0f, true, WM_KEYDOWN, 'A', false},        {1.0f, false, WM_KEYDOWN, 'A', false},
        {1.0f, true, WM_KEYDOWN, 'A', true},         {1.0f, true, WM_KEYDOWN, 'Q', true},
        {1.0f, true, WM_RBUTTONDOWN, MK_RBUTTON, true}, {1.0f, true, WM_KEYDOWN, VK_F1, true},
    };
    for (const auto& c : cases)
    {
        *enabled = c.enableControl;
        app.m_bFirstFrameDrawn = c.firstFrame;
        app.m_bActive = 1;
        EXPECT_EQ(app.OnDeveloperInput(window.Get(), c.message, c.key, 0), c.taken) << c.key;
        // The same is expected for input that is not taken: this step only reports it and leaves
        // ending the run to other handlers. Q, which ends the run under a controlled camera, does
        // not do so here.
        EXPECT_EQ(app.m_bActive, 1) << c.key;
        EXPECT_EQ(window.TakeCloses(), 0) << c.key;
    }
    // The editor's A moved its selection down a line, Q back up.
    *enabled = 1.0f;
    app.m_bFirstFrameDrawn = true;
    // The cases above have already sent A and Q to the editor, so the moves are measured from the
    // current line and not from a fixed one.
    const int line = tuning.GetSelectedLine();
    app.OnDeveloperInput(window.Get(), WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(tuning.GetSelectedLine(), line + 1);
    app.OnDeveloperInput(window.Get(), WM_KEYDOWN, 'Q', 0);
    EXPECT_EQ(tuning.GetSelectedLine(), line);
}

// W turns the widescreen emulation on and off, as the help says, unless the tuning
// editor is on screen (drawn and taking keys, when W is its step key) or the key or
// the change is blocked. The shipped values draw the editor but leave it off.
TEST(Keys, WTogglesWidescreenUnlessTheEditorIsOnScreenOrTheKeyIsBlocked)
{
    const struct
    {
        const char* what;
        // The key works unless both values are 1, or one of the two blocks is set. Either value
        // alone at 1 is not enough to keep W from the widescreen switch.
        float enableDraw, enableControl;
        bool keyBlocked, changeBlocked;
        bool handled;
    } cases[] = {
        {"the shipped values", 1.0f, 0.0f, false, false, true},
        {"the editor on screen", 1.0f, 1.0f, false, false, false},
        {"the editor taking keys, not drawn", 0.0f, 1.0f, false, false, true},
        {"no editor at all", 0.0f, 0.0f, false, false, true},
        {"the key blocked", 1.0f, 0.0f, true, false, false},
        {"the change blocked", 0.0f, 0.0f, false, true, false},
    };
    for (const auto& c : cases)
    {
        // A new application for each case, so that neither the widescreen state nor the tuning
        // values carry over.
        CTestApp app;
        TuningControl& tuning = app.GetTuning();
        *tuning.GetValue("Tuning.EnableDraw") = c.enableDraw;
        *tuning.GetValue("EnableControl") = c.enableControl;
        app.m_bWidescreenKeyBlocked = c.keyBlocked;
        app.m_bWidescreenChangeBlocked = c.changeBlocked;
        // Read before the key, since a refused key must leave exactly this aspect in place.
        const float aspect = app.m_fCameraAspect;
        EXPECT_EQ(app.DispatchHotkey('W'), c.handled) << c.what;
        EXPECT_EQ(app.m_bWidescreenOn, c.handled) << c.what;
        EXPECT_EQ(app.m_bWidescreenChanged, c.handled) << c.what;
        EXPECT_FLOAT_EQ(app.m_fCameraAspect, c.handled ? 1.6f : aspect) << c.what;
        if (c.handled)
        {
            // And off again, back to the monitor's own shape.
            EXPECT_TRUE(app.DispatchHotkey('W')) << c.what;
            EXPECT_FALSE(app.m_bWidescreenOn) << c.what;
            EXPECT_NE(app.m_fCameraAspect, 1.6f) << c.what;
        }
    }
}

TEST(DebugKeys, F1TakesTheFirstCameraFromCamera01OnAndF2TheControlledCamera)
{
    Scene scene(TestDevice::Get());
    // In name order: Camera00 comes before the start, Camera01a is no camera.
    scene.AddObject(new Camera("Camera00"));
    scene.AddObject(new GeomObject("Camera01a"));
    // The search passes over Camera00, which sorts before "Camera01", and Camera01a, which is a
    // GeomObject. Camera01b is the first match, and Camera02 comes too late to be chosen.
    auto* wanted = new Camera("Camera01b");
    scene.AddObject(wanted);
    scene.AddObject(new Camera("Camera02"));

    CTestApp app;
    EXPECT_FALSE(KeyDown(app, VK_F3));
    // The result tells whether the key is a debug key, not whether a camera changed; F3 above is
    // none and gives false.
    EXPECT_TRUE(KeyDown(app, VK_F1)) << "handled without a scene";
    app.m_pMainScene = &scene;
    // Only the press counts. The release is not handled and leaves the scene without a current
    // camera, so the next press is what sets one.
    EXPECT_FALSE(app.HandleDebugKeys(nullptr, WM_KEYUP, VK_F1, 0));
    EXPECT_EQ(scene.GetCurrentCamera(), nullptr);
    EXPECT_TRUE(KeyDown(app, VK_F1));
    EXPECT_EQ(scene.GetCurrentCamera(), wanted);

    // Any real window will do here, and the desktop window needs no creating or destroying. Being
    // non-null, it shows that the handle passed in reaches the camera.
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
    // Starts with a camera that F1 must not choose. The null expected below shows that a search
    // without a match clears the current camera instead of keeping the old one.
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
    // Occlusion has to be on beforehand, or the check at the end would pass without the call
    // having done anything.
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
    // The materials are registered before the object is built, because the object finds them by
    // the names in its record.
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
        // Position and normal are three floats each, so a vertex is 24 bytes and the three rows
        // above make 72. The format must match the layout of those rows.
        mesh->set_vertexformat(static_cast<int>(D3DFVF_XYZ | D3DFVF_NORMAL));
        mesh->set_numvertices(3);
        // The length is given explicitly because the data is full of zero bytes; built from the
        // pointer alone, the string would end at the first of them.
        mesh->set_vertices(std::string(reinterpret_cast<const char*>(vertices), sizeof vertices));
        mesh->set_numindices(3);
        mesh->set_indices(std::string(reinterpret_cast<const char*>(indices), sizeof indices));
    }
    GeomObject object(record, &scene);
    ASSERT_EQ(object.GetPartCount(), 2);
    ASSERT_EQ(object.GetMesh(0)->GetMaterial(), stone);
    ASSERT_EQ(object.GetMesh(1)->GetMaterial(), sand);
    // Returns a reference, so the test can set a part's flags as well as read them.
    auto data = [&](int i) -> GeomObjectPart::MaterialData& {
        return object.GetGeomPart(i)->GetMaterialData();
    };
    // Whatever the drawing code reads: each part's material once rebuilt if marked.
    auto draw = [&] {
        // Updating comes before collecting, so a material that is dirty after a draw was marked by
        // that draw and not by an earlier one.
        stone->Update();
        sand->Update();
        SceneView view;
        std::vector<const void*> groups;
        std::vector<DrawItem> items;
        object.CollectDrawItems(view, groups, items);
        return items.size();
    };
    // Settles the state left by construction, so that the marks checked later come from the option
    // calls. Two items, one for each part.
    ASSERT_EQ(draw(), 2u);
    ASSERT_FALSE(stone->IsDirty());

    // Other kinds of object and no object are left alone.
    Camera camera("Camera01");
    SetPartsOption(&camera);
    ClearPartsOption(nullptr);

    // The second part already on: only the first changes.
    data(1).option = true;
    // The second part's option was written directly, without its changed mark. A call that marked
    // parts without comparing first would show up in changed for that part.
    SetPartsOption(&object);
    EXPECT_TRUE(data(0).option);
    EXPECT_TRUE(data(0).changed);
    EXPECT_TRUE(data(1).option);
    EXPECT_FALSE(data(1).changed);
    // The draw reads the mark: the first part's material is rebuilt, the mark cleared.
    SceneView view;
    std::vector<const void*> groups;
    std::vector<DrawItem> items;
    // Only the marks matter from here on; the collected items are not looked at.
    object.CollectDrawItems(view, groups, items);
    EXPECT_TRUE(stone->IsDirty());
    EXPECT_FALSE(sand->IsDirty());
    EXPECT_FALSE(data(0).changed);

    // Set again: nothing is on the way to change.
    ASSERT_EQ(draw(), 2u);
    // Both parts are on by now, so setting the option again marks neither, and no material is
    // rebuilt for nothing.
    SetPartsOption(&object);
    EXPECT_FALSE(data(0).changed);
    EXPECT_FALSE(data(1).changed);

    // Both parts were on, so this time both change, unlike the first call, which changed only one.
    ClearPartsOption(&object);
    for (int i = 0; i < 2; ++i)
    {
        EXPECT_FALSE(data(i).option);
        EXPECT_TRUE(data(i).changed);
    }
    // Both materials were clean after the last draw, so the dirty marks expected next come from
    // this collection.
    object.CollectDrawItems(view, groups, items);
    EXPECT_TRUE(stone->IsDirty());
    EXPECT_TRUE(sand->IsDirty());
    EXPECT_FALSE(data(0).changed || data(1).changed);
}

TEST(WallpaperSoundSwitches, StoppedWallpaperTogglesMarkAndRegistry)
{
    // Starts without stored settings, so the first toggle goes from off to on. The flag picks the
    // 64-bit view of the registry.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_WOW64_64KEY, 0);
    CTestApp app;
    // No wallpaper mode exists in this test, so IsWallpaperStopped answers from m_bActive, and 0
    // reads as stopped.
    app.m_bActive = 0;
    EXPECT_FALSE(app.GetSoundsInWallpaper());
    app.ToggleSoundsInWallpaper();
    EXPECT_TRUE(app.GetSoundsInWallpaper());
    EXPECT_TRUE(app.SoundsMark()) << "the next start unmutes";
    // The setting follows the switch at once: the part after the colon is 1 here and 0 after the
    // second toggle.
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "SoundsInWallpaper"), "2: 1");
    app.ToggleSoundsInWallpaper();
    EXPECT_FALSE(app.GetSoundsInWallpaper());
    EXPECT_FALSE(app.SoundsMark()) << "off and on again leaves the sounds as they were";
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "SoundsInWallpaper"), "2: 0");

    // Without a music player the music switch does nothing at all.
    app.ToggleMusicInWallpaper();
    EXPECT_FALSE(app.GetMusicInWallpaper());
    // Missing, not 0: the switch returned without writing a value.
    EXPECT_EQ(RendererProcess::ReadSetting(kSwitchKey, "MusicInWallpaper"), "<missing>");
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSwitchKey, KEY_WOW64_64KEY, 0);
}
