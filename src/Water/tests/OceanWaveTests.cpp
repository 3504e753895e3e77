// The coast wave with real scene objects: the sand follows the surge, foam is emitted
// only while the wave falls, and pieces whose life is over go back to the pool.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/OceanWave.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

namespace
{

using namespace WaterTestScene;

// Runs one OceanWave through a whole surge with real objects. The test sets the wave's clock and
// calls Update, which moves the sand, works out the state and, early in the fall, moves pieces
// from the pool to the active list; once a piece outlives its life, Update hides it and returns
// it. The pool is filled beforehand through Regenerate, which needs the object callback and a
// material. The second test shows that without them no piece is made.
constexpr double kPi = 3.14159265358979;

TEST(OceanWave, SandFollowsTheSurgeAndFoamComesWhileItFalls)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    TuningControl values;
    values.GetFloat("Wave.CoastMoveAmplitude", 32);
    values.GetFloat("Wave.CoastMoveSpeed", 1);
    values.GetFloat("Wave.LifeTimeMin", 2);
    values.GetFloat("Wave.LifeTimeMax", 2);
    values.GetFloat("Wave.NumPerSeconds", 10);
    values.GetFloat("Wave.StartScaleMin", 1);
    values.GetFloat("Wave.StartScaleMax", 1);

    std::unique_ptr<GeomObject> sand = Floor("Sand01", 0, 0, 0, 100, 0xFFE0D0A0);
    std::unique_ptr<GeomObject> spawnA = Floor("Dummy_foam01", -50, 0, 0, 1, 0);
    std::unique_ptr<GeomObject> spawnB = Floor("Dummy_foam02", 50, 0, 0, 1, 0);
    std::unique_ptr<Material> foam(CreateDefaultMaterial());
    // The wave works with raw pointers to these pieces, the sand, the spawn points and the
    // material. They are declared before it and so are destroyed after it.
    std::vector<std::unique_ptr<GeomObject>> pieces;

    OceanWave wave;
    wave.SetCoastObject(sand.get());
    wave.RegisterTuning("Wave.", values);
    EXPECT_FLOAT_EQ(wave.GetSettings().scaleSpeedY, 1.0f) << "a missing ScaleSpeedY reads 1";
    wave.AddMaterial(0, foam.get());
    wave.SetObjectCallback([&pieces]() {
        pieces.push_back(Floor("Foam01_clone", 0, 0, 0, 10, 0xFFFFFFFF));
        return pieces.back().get();
    });
    // Read after RegisterTuning, because the capacity follows from the tuned speed, life and rate:
    // (pi / 1 - 2) * 10 = 11.4, cut to 11.
    const int capacity = wave.GetParticleCapacity();
    EXPECT_EQ(capacity, static_cast<int>((kPi - 2.0) * 10));
    for (int i = 0; i < capacity; ++i)
        ASSERT_TRUE(wave.Regenerate());
    wave.AddSpawnPoint(spawnA.get());
    wave.AddSpawnPoint(spawnB.get());
    EXPECT_EQ(wave.GetPoolCount(), static_cast<std::size_t>(capacity));

    struct Case
    {
        const char* what;
        double phase;
        float sandZ;
        int state;
        bool emits;
    };
    // Foam needs enough fall left for its life of 2 s. The early fall has pi - 0.3 = 2.84 s left
    // and emits; the late one has pi / 2 - 0.5 = 1.07 s and does not. States are 1 rising, 2
    // holding and 0 falling.
    const Case cases[] = {
        {"crest", kPi / 2 + 0.5, 32, 2, false},
        {"early fall", 1 + kPi / 2 + 0.3, 32 * static_cast<float>(std::sin(kPi / 2 + 0.3)), 0, true},
        {"late fall", 1 + kPi + 0.5, 32 * static_cast<float>(std::sin(kPi + 0.5)), 0, false},
        {"trough", 1 + 3 * kPi / 2 + 0.5, -32, 2, false},
        {"rise", 0.2, 32 * static_cast<float>(std::sin(0.2)), 1, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        wave.GetClock().SetTime(c.phase);
        const std::size_t before = wave.GetActiveCount();
        wave.Update();
        // At its steepest the sand moves 32 units a second, so the tolerance of 0.2 stands for
        // about 6 ms.
        EXPECT_NEAR(sand->GetLocalPosition()[2], c.sandZ, 0.2f);
        EXPECT_EQ(sand->GetLocalPosition()[0], 0.0f) << "x and y never move";
        EXPECT_EQ(wave.GetState(), c.state);
        EXPECT_EQ(wave.GetActiveCount() > before, c.emits);
    }
    ASSERT_GE(wave.GetActiveCount(), 1u);
    FoamParticle* piece = wave.GetActive().front();
    EXPECT_TRUE(piece->GetObjectA()->IsVisible());
    EXPECT_EQ(piece->GetMaterials().size(), 1u);
    // The piece's material carries its own name, made from the source material's name and the
    // object's, so it can be told from the shared one.
    EXPECT_EQ(piece->GetMaterials()[0]->GetName(), foam->GetName() + "_Foam01_clone");
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    // A view of its own: a view without a camera draws nothing.
    Camera eye("WaveEye");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    eye.UpdateWorldMatrix(&identity);
    wave.Render(SceneView::FromCamera(&eye, nullptr));
    device->EndScene();

    // Three seconds take the piece past its life of 2.
    piece->AdvanceTime(3.0);
    wave.Update();
    EXPECT_FALSE(piece->GetObjectA()->IsVisible());
    EXPECT_EQ(wave.GetActiveCount(), 0u) << "a finished piece is back in the pool after the same update";
    EXPECT_EQ(wave.GetPoolCount(), static_cast<std::size_t>(capacity));
}

TEST(OceanWave, MissingCallbackOrMaterialsMakeNoParticle)
{
    OceanWave wave;
    // The mark limits the search below to what this test logs.
    const std::size_t mark = LogMark();
    EXPECT_FALSE(wave.Regenerate());
    // A callback that returns null must fail like a missing one and leave nothing in the pool.
    wave.SetObjectCallback([]() { return static_cast<GeomObject*>(nullptr); });
    EXPECT_FALSE(wave.Regenerate());
    EXPECT_EQ(wave.GetPoolCount(), 0u);
    EXPECT_NE(LogSince(mark).find("no object callback"), std::string::npos);
}

} // namespace
