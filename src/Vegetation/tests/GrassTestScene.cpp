/*
 * Sets up a repeatable scene for the grass tests. The constructor loads the scene on the shared
 * device, copies the device caps and writes the tuning values; MakeController then builds a
 * controller from all three, and Draw renders one frame with or without it. The controller is
 * given pointers to the scene, caps and tuning held by GrassScene, so keep that object alive while
 * a controller is in use.
 */
#include "GrassTestScene.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace GrassTest
{

IDirect3DDevice9* Device()
{
    return TestDevice::Get(kShape);
}

GrassScene::GrassScene(const SceneSetup& setup)
{
    IDirect3DDevice9* device = Device();
    m_Scene = std::make_unique<Scene>(device);
    EXPECT_TRUE(m_Scene->Load("grass_test.SSS", nullptr));
    // Without a device the caps keep the zeros from their member initializer.
    if (device)
        device->GetDeviceCaps(&m_Caps);
    const std::string surface = "Grass.Generation.Grass_Surface01";
    Set(surface + ".ShowSurface", setup.showSurface ? 1.0f : 0.0f);
    Set(surface + ".Grass_Sample01", setup.blades ? 1.0f : 0.0f);
    Set(surface + ".Grass_Sample02", setup.flowers ? 1.0f : 0.0f);
    for (const char* key : {".WidthCells", ".HeightCells"})
        Set(surface + ".Subdivisions" + key, static_cast<float>(setup.cells));
    for (const char* key : {".WidthSubAreas", ".HeightSubAreas"})
        Set(surface + ".Subdivisions" + key, static_cast<float>(setup.subAreas));
    // Only the two end levels are written; the levels between them are left to
    // DeriveQualityLevels, which MakeController calls.
    for (int q : {0, 4})
    {
        const std::string level = "Grass.Generation.Quality" + std::to_string(q) + ".Grass_Surface01";
        // bladesPerCell has two entries, so level 0 reads index 0 and level 4 reads index 1: 2 and
        // 10 blades with the defaults.
        Set(level + "_01.GrassPerCell", setup.bladesPerCell[q == 0 ? 0 : 1]);
        Set(level + "_01.MinHeight", 30);
        Set(level + "_01.TotalScale", 100);
        Set(level + "_01.MaxScaleDelta", 25);
        Set(level + "_02.GrassPerCell", setup.flowersPerCell);
        Set(level + "_02.MinHeight", 30);
    }
    Set("Grass.MaxDrawDistance", 5000);
    Set("Grass.WaveDistort.X", 6);
    Set("Grass.WaveDistort.Y", 4);
    Set("Grass.WaveDistort.Z", 0);
    Set("Grass.Ambient.R", 0.3f);
    Set("Grass.Ambient.G", 0.3f);
    Set("Grass.Ambient.B", 0.28f);
}

GrassScene::~GrassScene() = default;

std::unique_ptr<GrassController> GrassScene::MakeController(int quality)
{
    // The placement draws from rand(): a fixed seed keeps the pictures the same.
    std::srand(7);
    // Seeding on each call, ahead of the constructor, starts two controllers made in a row from
    // the same random sequence.
    auto controller = std::make_unique<GrassController>(m_Scene.get(), &m_Caps, &m_Tuning, "Grass", quality,
                                                        "Grass.Ambient");
    controller->DeriveQualityLevels();
    return controller;
}

void GrassScene::Draw(const char* cameraName, GrassController* grass, bool useShaders)
{
    IDirect3DDevice9* device = Device();
    Camera* camera = m_Scene->GetCameraByName(cameraName);
    // A failed ASSERT returns from Draw only, so the calling test goes on unless it checks for
    // fatal failures itself.
    ASSERT_NE(camera, nullptr) << cameraName;
    m_Scene->SetCurrentCamera(camera);
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, m_Scene->GetAmbientColor());
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(140, 180, 230), 1.0f, 0);
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    m_Scene->Update();
    // Drawn later in the frame on its own, as the shore draws it: from the frame's view.
    if (grass)
        grass->Render(useShaders, m_Scene->GetFrameView());
    device->EndScene();
}

// Fills the params directly without reading the tuning tree, so values given to Set have no effect
// here. One cell count serves both directions, and the sub-areas stay at 4 whatever that count is.
void FillParams(GrassScene& scene, GrassAreaParams& params, float grassPerCell, int cells)
{
    params.sample = scene.GetScene().GetObjectByName("Grass_Sample01");
    params.surfaceObject = scene.GetScene().GetObjectByName("Grass_Surface01");
    params.widthCells = params.heightCells = cells;
    params.grassPerCell = grassPerCell;
    params.widthSubAreas = params.heightSubAreas = 4;
    params.minHeight = 30;
    params.totalScale = 1.0f;
    params.maxScaleDelta = 0.2f;
    params.heightMapName = "Grass_Surface01_01.jpg";
}

} // namespace GrassTest
