// The palm leaves over the generated shore: the list file's sections and the objects it
// takes out of the scene, the tuning values that reach every leaves, the nine shaders
// and the shared pairs per fog mode, and pictures: the leaves move between two moments
// and take the fog colour from their own shader's fog, as the rest of the scene does.
#include "Engine/Leaves/Leaves.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "TestDevice.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Checks the palm leaves of the generated shore at two levels: what the manager and its shaders
// hold, then what appears in rendered images. Each test loads its own scene, because building a
// LeavesManager takes the crowns out of it, so anything needed from the untouched scene has to be
// read before that. Log checks look only at the text added after a remembered position, since the
// log is shared by the whole process. The picture test goes through Draw, which renders,
// optionally saves a PNG and returns the pixels for counting and comparing.
constexpr TestDevice::Shape kShape = {640, 360, false};
// Black is the background in leaves-only pictures, so a pixel with any colour in it counts as part
// of a leaf.
constexpr D3DCOLOR kClear = D3DCOLOR_XRGB(0, 0, 0);

// Gathers the crown names in the order the scene visits them, skipping matches that are not
// GeomObjects. It has to run before a manager is built on the same scene, because the manager
// removes these objects.
std::vector<std::string> LeavesObjectNames(Scene& scene)
{
    std::vector<std::string> names;
    scene.ForEachObject("Palm_leaves.*", [&](Object* object) {
        if (object->GetType() == ObjectKind::GeomObject)
            names.push_back(object->GetName());
    });
    return names;
}

// Looks for two spellings only, so "error" in small letters does not count. Callers pass the part
// of the log written since their own mark.
bool HasErrorLine(const std::string& text)
{
    return text.find("Error") != std::string::npos || text.find("ERROR") != std::string::npos;
}

// Returns null when the scene file does not load, which callers turn into a test failure. The root
// is updated once here, before a manager or a camera uses the scene.
std::unique_ptr<Scene> LoadShore(IDirect3DDevice9* device)
{
    std::unique_ptr<Scene> scene(new Scene(device));
    if (!scene->Load("verdalmont.SSS", nullptr))
        return nullptr;
    scene->GetRoot()->Update();
    return scene;
}

// Draws the leaves alone (or after the scene) from a camera, with a fog record.
TestDevice::Pixels Draw(IDirect3DDevice9* device, Scene& scene, LeavesManager& leaves, Camera* camera,
                        const FogParams& fog, bool withScene, const char* png)
{
    CResourceManager* rm = CResourceManager::Instance();
    scene.SetCurrentCamera(camera);
    camera->Apply(device);
    // With the scene, the background takes the fog colour, so empty sky agrees with fully fogged
    // geometry. Without it, the background must stay kClear, or the pixel counts would take it for
    // leaves.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, withScene ? fog.color : kClear, 1.0f, 0);
    device->BeginScene();
    rm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    rm->SetRenderState(D3DRS_LIGHTING, TRUE);
    rm->SetRenderState(D3DRS_AMBIENT, scene.GetAmbientColor());
    if (withScene)
    {
        // The scene in the device's own (table) fog of the same record.
        fog.ApplyTableFog();
        scene.Update();
    }
    // The leaves' fog states are set between the push and the pop, so they do not leak into the
    // next picture. CreateShaders comes before RenderAll because it hands the leaves the shader
    // pair for this fog mode.
    rm->PushStates();
    leaves.CreateShaders(fog);
    rm->SetRenderState(D3DRS_FOGENABLE, fog.mode != D3DFOG_NONE);
    rm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
    // With both fixed-function fog modes off, the device blends by the fog factor that the vertex
    // shader writes. A table mode left over from the scene would take the place of that factor.
    rm->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    rm->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    leaves.RenderAll(scene.MakeView(camera));
    rm->PopStates();
    // PopStates brings back what was set before the push, which includes the scene's own fog if it
    // was drawn, so fog is switched off once more here.
    rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    if (png)
        D3DXSaveSurfaceToFileA(png, D3DXIFF_PNG, back, nullptr, nullptr);
    // GetRenderTarget added a reference to the surface, and this gives it back.
    back->Release();
    return TestDevice::ReadRenderTarget(device);
}

std::size_t CountNot(const TestDevice::Pixels& p, D3DCOLOR colour)
{
    // Only the lower 24 bits are compared, so two pixels that differ in alpha alone count as
    // equal.
    std::size_t n = 0;
    for (std::uint32_t pixel : p.data)
        n += (pixel & 0xFFFFFF) != (colour & 0xFFFFFF) ? 1 : 0;
    return n;
}
} // namespace

TEST(Leaves, TheListFileTakesEveryPalmCrownOutOfTheSceneInNameOrder)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<Scene> scene = LoadShore(device);
    ASSERT_TRUE(scene);
    // Taken before the manager exists; afterwards the crowns can no longer be found in the scene.
    const std::vector<std::string> names = LeavesObjectNames(*scene);
    ASSERT_GE(names.size(), 2u);
    const std::size_t mark = g_Log.GetText().size();
    LeavesManager manager(scene.get(), nullptr, "Leaves", "Leaves.txt");
    ASSERT_EQ(manager.GetCount(), static_cast<int>(names.size()));
    ASSERT_EQ(manager.GetSections().size(), 1u);
    EXPECT_EQ(manager.GetSections()[0].name, "Leaves");
    // The same index has to give the same crown in both lists, which tests the order as well as
    // the content. Each crown must also be gone from the scene by name.
    for (int i = 0; i < manager.GetCount(); ++i)
    {
        EXPECT_EQ(manager.GetLeaves(i)->GetName(), names[static_cast<std::size_t>(i)]);
        EXPECT_EQ(scene->GetObjectByName(names[static_cast<std::size_t>(i)]), nullptr);
    }
    // An index one past the last gives null, and a lookup by name gives the same object as a
    // lookup by index.
    EXPECT_EQ(manager.GetLeaves(manager.GetCount()), nullptr);
    EXPECT_EQ(manager.FindLeaves(names.back()), manager.GetLeaves(manager.GetCount() - 1));
    // Without tuning values the leaves keep their initial values.
    EXPECT_EQ(manager.GetLeaves(0)->GetWaveFrequency(), 1.0f);
    EXPECT_FALSE(HasErrorLine(g_Log.GetText().substr(mark)));

    // Section rules: "[]" and "[" are no headers, an empty section is dropped, a pattern
    // that does not compile is logged and skipped, lines before a header form "".
    LeavesManager ruins(scene.get(), nullptr, "Ruins", "NoSuchList.txt");
    // A list file that does not exist leaves the manager empty, so the counts below come from
    // LoadLines alone.
    EXPECT_EQ(ruins.GetCount(), 0);
    const std::size_t before = g_Log.GetText().size();
    ruins.LoadLines(
        {"Temple01", "[]", "", "[", "Temple02", "[Empty]", "NoSuchObject", "[Ruins]", "(bad", "Sphinx01"});
    // Temple01 and Temple02 both land in the "" section, as neither "[]" nor "[" starts a new one.
    // "Empty" finds no object and vanishes, and "Ruins" keeps Sphinx01 after the bad pattern is
    // skipped: two sections, 2 + 1 = 3 leaves.
    ASSERT_EQ(ruins.GetSections().size(), 2u);
    EXPECT_EQ(ruins.GetSections()[0].name, "");
    EXPECT_EQ(ruins.GetSections()[0].objects.size(), 2u);
    EXPECT_EQ(ruins.GetSections()[1].name, "Ruins");
    EXPECT_EQ(ruins.GetCount(), 3);
    EXPECT_EQ(scene->GetObjectByName("Sphinx01"), nullptr);
    EXPECT_NE(g_Log.GetText().substr(before).find("bad name pattern \"(bad\""), std::string::npos);
}

TEST(Leaves, TuningValuesReachEveryLeavesOfTheSection)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    std::unique_ptr<Scene> scene = LoadShore(device);
    ASSERT_TRUE(scene);
    TuningControl tuning;
    ASSERT_TRUE(tuning.Load());
    LeavesManager manager(scene.get(), &tuning, "Leaves", "Leaves.txt");
    ASSERT_GE(manager.GetCount(), 2);
    // The shipped values, not the defaults.
    EXPECT_NEAR(manager.GetLeaves(0)->GetWaveFrequency(), 0.000389f, 1e-7f);
    EXPECT_NEAR(manager.GetLeaves(0)->GetWaveDirX().x, 20.996002f, 1e-4f);

    *tuning.GetValue("Leaves.Leaves.WaveDirX.W") = 3.5f;
    // The value is written straight through its pointer, and the leaves are checked only after the
    // handlers of that name have been notified.
    tuning.NotifyHandlers("Leaves.Leaves.WaveDirX.W");
    for (int i = 0; i < manager.GetCount(); ++i)
        EXPECT_EQ(manager.GetLeaves(i)->GetWaveDirX().w, 3.5f) << i;

    // Index 1 is changed so that index 0 can show, at the end, that a value named after one crown
    // leaves its neighbours alone.
    const std::string name = manager.GetLeaves(1)->GetName();
    *tuning.GetValue("Ambient.Leaves." + name + ".B") = 0.5f;
    tuning.NotifyHandlers("Ambient.Leaves." + name + ".B");
    const D3DXVECTOR4 ambient = manager.GetLeaves(1)->GetAmbientColor();
    EXPECT_EQ(ambient, D3DXVECTOR4(1.0f, 1.0f, 0.5f, 0.5f));
    EXPECT_EQ(manager.GetLeaves(0)->GetAmbientColor(), D3DXVECTOR4(1.0f, 1.0f, 1.0f, 1.0f));
}

TEST(Leaves, AllNineShadersAssembleAndEachFogGroupIsBuiltOnce)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    const std::size_t mark = g_Log.GetText().size();
    // Three names for each fog group, two for the leaves and one for the projected shadow, make
    // nine shaders for the three groups.
    for (int group = 0; group < kLeavesFogGroups; ++group)
    {
        const LeavesFogGroup g = static_cast<LeavesFogGroup>(group);
        for (const std::string& name :
             {GetLeavesShaderName(g, true), GetLeavesShaderName(g, false), GetProjShadowShaderName(g)})
        {
            LeavesShaderPair pair;
            // The two kinds of shader have separate assemble functions, and the name decides which
            // one is called.
            const bool built = name.find("ProjShadows") != std::string::npos
                                   ? AssembleProjShadowShader(device, pair, name)
                                   : AssembleLeavesShader(device, pair, name);
            EXPECT_TRUE(built) << name;
            EXPECT_TRUE(pair.IsBuilt()) << name;
            // These pairs belong to no manager, so the test releases the shader and the
            // declaration itself, also when only one of them was made.
            if (pair.shader)
                pair.shader->Release();
            if (pair.declaration)
                pair.declaration->Release();
        }
    }
    // This check must stay ahead of the missing shader below, whose message contains "Error" and
    // would make it fail.
    EXPECT_FALSE(HasErrorLine(g_Log.GetText().substr(mark))) << g_Log.GetText().substr(mark);
    LeavesShaderPair missing;
    EXPECT_FALSE(AssembleLeavesShader(device, missing, "LeavesFogNone.vsh"));
    EXPECT_NE(g_Log.GetText().find("Error while initializing leafs. No file with shader.\n"),
              std::string::npos);

    std::unique_ptr<Scene> scene = LoadShore(device);
    ASSERT_TRUE(scene);
    LeavesManager manager(scene.get(), nullptr, "Leaves", "Leaves.txt");
    FogParams fog;
    fog.mode = D3DFOG_NONE;
    // Without fog the linear pair is used. The other groups stay unbuilt until a fog record asks
    // for them, and the leaves hold the manager's own shader pointer instead of a copy.
    manager.CreateShaders(fog);
    EXPECT_TRUE(manager.GetShaderPair(kLeavesFogLinear).IsBuilt());
    EXPECT_FALSE(manager.GetShaderPair(kLeavesFogExp2).IsBuilt());
    EXPECT_EQ(manager.GetLeaves(0)->GetShaders().shader, manager.GetShaderPair(kLeavesFogLinear).shader);
    fog.mode = D3DFOG_EXP2;
    manager.CreateShaders(fog);
    // Kept to compare after the switch to EXP: the same pointer then shows that the EXP2 pair
    // survived the change and was not built again.
    IDirect3DVertexShader9* exp2 = manager.GetShaderPair(kLeavesFogExp2).shader;
    ASSERT_NE(exp2, nullptr);
    fog.mode = D3DFOG_EXP;
    manager.CreateShaders(fog);
    EXPECT_TRUE(manager.GetShaderPair(kLeavesFogExp).IsBuilt());
    EXPECT_EQ(manager.GetShaderPair(kLeavesFogExp2).shader, exp2);
    EXPECT_EQ(manager.GetLeaves(0)->GetShaders().shader, manager.GetShaderPair(kLeavesFogExp).shader);
}

TEST(Leaves, TheWindMovesThemAndTheirShaderFogsThemLikeTheScene)
{
    // With these other two arguments the scale is 1 whether the first one is negative or positive.
    EXPECT_EQ(LeavesWindScale(-0.8f, 1.0f, 1.0f), 1.0f);
    EXPECT_EQ(LeavesWindScale(0.9f, 1.0f, 1.0f), 1.0f);
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    // The debug timer lets the test set the time itself, so the pictures belong to chosen moments
    // and not to the speed of the machine.
    EnableDebugTimer();
    CTimer* clock = GetGlobalTimer();
    clock->SetTime(5.0);
    std::unique_ptr<Scene> scene = LoadShore(device);
    ASSERT_TRUE(scene);
    TuningControl tuning;
    ASSERT_TRUE(tuning.Load());
    LeavesManager manager(scene.get(), &tuning, "Leaves", "Leaves.txt");
    ASSERT_GT(manager.GetCount(), 0);

    // The camera that sees the most leaves.
    FogParams none;
    none.mode = D3DFOG_NONE;
    none.start = 2000.0f;
    none.end = 13000.0f;
    Camera* best = nullptr;
    std::size_t most = 0;
    for (Camera* camera : scene->GetCameras())
    {
        const std::size_t seen =
            CountNot(Draw(device, *scene, manager, camera, none, false, nullptr), kClear);
        // The strict comparison keeps the first camera on a tie and leaves best null when no
        // camera sees a leaf, which the assertion after the loop catches.
        if (seen > most)
        {
            most = seen;
            best = camera;
        }
    }
    ASSERT_NE(best, nullptr);
    std::printf("leaves seen best from %s: %zu pixels\n", best->GetName().c_str(), most);
    // A floor for the checks that follow: with 2000 visible pixels, the movement test below asks
    // for more than 40 changed ones.
    ASSERT_GT(most, 2000u);

    // Two moments a second apart: the wind moved the fronds.
    const TestDevice::Pixels first = Draw(device, *scene, manager, best, none, false, "leaves-first.png");
    // The clock is the only thing that changes between the two pictures, so each differing pixel
    // comes from the wind.
    clock->SetTime(6.0);
    const TestDevice::Pixels second = Draw(device, *scene, manager, best, none, false, "leaves-second.png");
    std::size_t moved = 0;
    for (std::size_t i = 0; i < first.data.size(); ++i)
        moved += first.data[i] != second.data[i] ? 1 : 0;
    std::printf("leaves: %zu pixels changed in one second\n", moved);
    EXPECT_GT(moved, most / 50);

    // Under a thick red fog the leaves turn as red as the scene around them.
    FogParams red;
    red.color = D3DCOLOR_XRGB(255, 0, 0);
    red.mode = D3DFOG_EXP2;
    // EXP2 fog keeps exp(-(distance * density)^2) of the original colour. At 300 units that is
    // exp(-9), about 0.0001, so leaves further away than that should be almost pure red.
    red.density = 0.01f;
    const TestDevice::Pixels fogged = Draw(device, *scene, manager, best, red, false, "leaves-red-fog.png");
    std::size_t leaves = 0, reddish = 0;
    for (std::size_t i = 0; i < fogged.data.size(); ++i)
    {
        const std::uint32_t p = fogged.data[i] & 0xFFFFFF;
        // The scene is not drawn and the background is still black, so what remains are leaf
        // pixels.
        if (p == (kClear & 0xFFFFFF))
            continue;
        ++leaves;
        const int r = (p >> 16) & 255, g = (p >> 8) & 255, b = p & 255;
        reddish += r > 200 && g < 40 && b < 40 ? 1 : 0;
    }
    EXPECT_GT(leaves, 1000u);
    // More than nine tenths must be red, which leaves room for a few crowns close to the camera.
    EXPECT_GT(reddish, leaves * 9 / 10) << "the leaves are not fogged";

    // The picture to look at: the shipped fog colour, thick enough to see, on the scene
    // (the device's fog) and on the leaves (their shader's): far crowns fade like the hills.
    FogParams visible;
    visible.color = D3DCOLOR_XRGB(28, 69, 102);
    visible.mode = D3DFOG_EXP2;
    // At 1000 units about 91% of the original colour remains, and at 3000 units about 44%, so the
    // fading with distance can be seen. Nothing is asserted about this picture.
    visible.density = 0.0003f;
    Draw(device, *scene, manager, best, visible, true, "leaves-fogged.png");
}
