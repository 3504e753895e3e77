// The foam of the surge over a small scene laid out like the shore: the sand sloping
// into the sea, which the wave lifts and lowers by tens of units, the emission points on
// the sand out in the shallows, and the foam template. Whatever the surge does, the foam
// lies on the water, or on the sand where the sand has risen above the water.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shore/ShoreFoam.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/OceanWave.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{

using namespace WaterTestScene;

constexpr double kPi = 3.14159265358979;

// Puts a made object under `parent` in the scene, which then owns it.
GeomObject* Place(Scene& scene, Object* parent, std::unique_ptr<GeomObject> object)
{
    GeomObject* raw = object.release();
    parent->AddChild(raw);
    scene.AddObject(raw);
    return raw;
}

TEST(ShoreFoam, LiesOnTheWaterOrOnTheSandRisenAboveItThroughTheSurge)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    ASSERT_NE(device, nullptr);
    // The shipped surge and foam of the breaking wave.
    TuningControl values;
    const struct
    {
        const char* name;
        float value;
    } shipped[] = {
        {"Wave.CoastMoveAmplitude", 32}, {"Wave.CoastMoveSpeed", 0.8f}, {"Wave.LifeTimeMin", 5},
        {"Wave.LifeTimeMax", 7},         {"Wave.MoveSpeedMin", 130},    {"Wave.MoveSpeedMax", 150},
        {"Wave.StartScaleMin", 1},       {"Wave.StartScaleMax", 2},     {"Wave.ScaleSpeedMin", 0.7f},
        {"Wave.ScaleSpeedMax", 0.9f},    {"Wave.PositionOffsetX", 40},  {"Wave.PositionOffsetYMin", 3},
        {"Wave.PositionOffsetYMax", 7},  {"Wave.NumPerSeconds", 40},    {"Wave.ScaleSpeedY", 1.5f}};
    for (const auto& value : shipped)
        values.GetFloat(value.name, value.value);

    // The sea's plane at 12; the sand's pivot 34 above it, as the shore's sand sits.
    constexpr float kWater = 12.0f;
    Scene scene(device);
    Object* root = scene.GetRoot();
    // The sand rises 1 in 12 towards the land (-y) and meets the water at y = 0 when
    // the surge is half way; its pivot stands 34 above the water, as the shore's does.
    const auto sandAbovePivot = [](float y) { return -y / 12.0f - 34.0f; };
    const D3DXVECTOR3 corners[4] = {{-3000, -3000, sandAbovePivot(-3000)},
                                    {-3000, 3000, sandAbovePivot(3000)},
                                    {3000, 3000, sandAbovePivot(3000)},
                                    {3000, -3000, sandAbovePivot(-3000)}};
    GeomObject* sand = Place(scene, root, MakeQuad("Sand01", corners, 0xFFE0D0A0));
    const D3DXVECTOR3 sandAt(0, 0, kWater + 34);
    sand->SetPosition(&sandAt);
    for (int i = 0; i < 3; ++i)
    {
        GeomObject* spawn = Place(scene, sand,
                                  Floor(i == 0   ? "Dummy_foam01"
                                        : i == 1 ? "Dummy_foam02"
                                                 : "Dummy_foam03",
                                        0, 0, 0, 1, 0));
        const D3DXVECTOR3 at(-500.0f + 500.0f * static_cast<float>(i), 400, 0);
        spawn->SetPosition(&at);
    }
    GeomObject* foam = Place(scene, root, Floor("Foam01", 0, 0, 0, 100, 0xFFFFFFFF));
    const D3DXVECTOR3 away(0, 0, -4000);
    foam->SetPosition(&away);
    root->Update();

    ShoreFoam surface(&scene, kWater);
    surface.SetSand(sand);
    std::unique_ptr<Material> material(CreateDefaultMaterial());
    OceanWave wave;
    wave.SetCoastObject(sand);
    wave.RegisterTuning("Wave.", values);
    wave.AddMaterial(0, material.get());
    int clones = 0;
    wave.SetObjectCallback([&]() { return surface.Clone(foam, clones++); });
    for (int i = wave.GetParticleCapacity(); i > 0; --i)
        ASSERT_TRUE(wave.Regenerate());
    scene.ForEachObject("Dummy_foam\\d\\d", [&wave](Object* point) { wave.AddSpawnPoint(point); });
    EXPECT_NE(scene.GetObjectByName("Foam01_clone00"), nullptr);

    // Moments of the second cycle (the first fills the sea with foam) by the wave's
    // phase, its clock's time: the sand's height above the water tells where the surge is.
    constexpr double kHold = 1.0, kStep = 0.02;
    const double period = 2 * kHold + 2 * kPi;
    const struct Moment
    {
        const char* what;
        double phase;
        float sandAboveWater;
    } moments[] = {
        {"rising", 0.3, 34 + 32 * static_cast<float>(std::sin(0.3))},
        {"holding at the crest", kPi / 2 + 0.5, 66},
        {"early in the fall", kHold + kPi / 2 + 0.4, 34 + 32 * static_cast<float>(std::sin(kPi / 2 + 0.4))},
        {"late in the fall", kHold + kPi + 1.0, 34 + 32 * static_cast<float>(std::sin(kPi + 1.0))},
        {"holding at the trough", kHold + 3 * kPi / 2 + 0.5, 2},
        {"rising again", 2 * kHold + 3 * kPi / 2 + 0.4,
         34 + 32 * static_cast<float>(std::sin(3 * kPi / 2 + 0.4))},
    };
    double time = 0;
    int seenOnWater = 0, seenOnSand = 0;
    for (const Moment& m : moments)
    {
        SCOPED_TRACE(m.what);
        const double until = period + m.phase;
        for (; time < until; time += kStep)
        {
            wave.AdvanceTime(static_cast<float>(kStep));
            wave.Update();
            root->Update();
            surface.Settle(wave);
            root->Update();
        }
        EXPECT_NEAR(sand->GetWorldMatrix()._43 - kWater, m.sandAboveWater, 8.0f)
            << "the surge moved the sand";
        ASSERT_GT(wave.GetActiveCount(), 0u) << "foam afloat at this moment";
        // Each piece lies a hair above the water, or above the sand where the sand is
        // higher there now.
        int onWater = 0, onSand = 0;
        float worst = 0.0f;
        for (FoamParticle* particle : wave.GetActive())
            for (GeomObject* piece : {particle->GetObjectA(), particle->GetObjectB()})
            {
                const D3DXMATRIX& at = piece->GetWorldMatrix();
                const float sandThere = sand->GetWorldMatrix()._43 + sandAbovePivot(at._42);
                const float ground = std::fmax(kWater, sandThere);
                (sandThere > kWater ? onSand : onWater) += 1;
                worst = std::fmax(worst, std::fabs(at._43 - (ground + ShoreFoam::kAboveWater)));
            }
        std::printf(
            "%-22s sand's pivot %5.1f above the water; foam: %3d pieces on the water, %3d on the sand, "
            "%.2f from where they should lie\n",
            m.what, static_cast<double>(sand->GetWorldMatrix()._43 - kWater), onWater, onSand,
            static_cast<double>(worst));
        EXPECT_LT(worst, 0.05f) << "foam off the surface it floats on";
        seenOnWater += onWater;
        seenOnSand += onSand;
    }
    EXPECT_GT(seenOnWater, 0) << "the cases cover foam on the water";
    EXPECT_GT(seenOnSand, 0) << "the cases cover foam left on the sand";
}

} // namespace
