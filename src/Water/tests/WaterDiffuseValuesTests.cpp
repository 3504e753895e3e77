// The simple-diffuse look of the sea surface: its tuned tiling, scroll speed and alpha
// reach the device through the pond's value providers and an effect pass.
#include "Engine/Effects/EffectLoader.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/WaterfallPond.h"

#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace
{

// Follows the simple-diffuse values from tuning to device. SetTuned changes a value, the pond
// writes its transform and alpha into the technique's variables, and the pass, whose text names
// those variables, turns them into a texture matrix and a texture factor. The test reads both back
// from the device. The order matters: variables are written before the pass is applied, and states
// are synced before the read-back.
const char kDiffusePass[] = R"(<Effect><Name>SimpleDiffuseWater</Name><Technique><Name>T</Name><Pass>
    <RenderState State="TextureFactor" Value="Variable:DiffuseAlpha"/>
    <Transform State="Texture0" Value="Variable:DiffuseTransform"/>
  </Pass></Technique></Effect>)";

void SetTuned(TuningControl& control, const std::string& name, float value)
{
    *control.GetValue(name) = value;
    // Handlers run only when notified; the assignment through the pointer tells them nothing.
    control.NotifyHandlers(name);
}

TEST(WaterSimpleDiffuse, TunedValuesReachTheDeviceThroughTheValueProviders)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_NE(device, nullptr);
    Effect effect;
    EffectLoader loader;
    // The size leaves out the literal's closing zero byte.
    ASSERT_TRUE(loader.LoadFromText(kDiffusePass, static_cast<int>(sizeof(kDiffusePass) - 1), &effect));
    ASSERT_TRUE(loader.GetMessages().empty()) << loader.GetMessages().front();
    Technique& technique = effect.GetTechnique(0);

    CWaterfallPond pond;
    pond.SetFeatures(true, true, true);
    TuningControl tuning;
    pond.BindTuning("Water", &tuning, false);
    pond.GetTimer().SetSpeed(0.0f); // a clock that stands still at the time each case sets
    struct Case
    {
        float tilingX, tilingY, speedX, speedY, time, alpha;
        DWORD textureFactor;
    };
    const float notANumber = std::nanf("");
    // Alpha ends up in the top byte, rounded and clamped: 0.7 * 255 = 178.5 becomes 0xB3, 1.5
    // becomes 0xFF, and both -1 and NaN become 0.
    const Case cases[] = {
        {1, 1, 0, 0, 0, 0.7f, 0xB3000000u}, // the defaults
        {2, 4, 0.5f, -0.25f, 2, 1.5f, 0xFF000000u},
        {0.5f, 3, 1, 1, 0.25f, 0.5f, 0x80000000u},
        {1, 1, 0, 0, 0, -1, 0},
        {1, 1, 0, 0, 0, notANumber, 0},
    };
    CResourceManager* states = CResourceManager::Instance();
    bool first = true;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.alpha);
        // The first row sets nothing, so it checks the values that BindTuning registers by
        // default.
        if (!first)
        {
            SetTuned(tuning, "Water.Diffuse.Texture.Tiling_X", c.tilingX);
            SetTuned(tuning, "Water.Diffuse.Texture.Tiling_Y", c.tilingY);
            SetTuned(tuning, "Water.Diffuse.Texture.Speed_X", c.speedX);
            SetTuned(tuning, "Water.Diffuse.Texture.Speed_Y", c.speedY);
            SetTuned(tuning, "Water.Diffuse.Alpha", c.alpha);
        }
        first = false;
        pond.GetTimer().SetTime(c.time);
        pond.WriteDiffuseTransform(*technique.GetVariable("DiffuseTransform"));
        pond.WriteDiffuseAlpha(*technique.GetVariable("DiffuseAlpha"));

        states->PushStates();
        technique.ApplyPass(0);
        // The read-back asks the device itself, so the manager's states must have reached it by
        // then. PopStates follows the reads, as it puts the earlier states back.
        states->SyncStates();
        // No row expects this value, so a read that fails cannot pass for a match.
        DWORD factor = 0x12345678;
        device->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
        D3DMATRIX m = {};
        device->GetTransform(D3DTS_TEXTURE0, &m);
        states->PopStates();

        EXPECT_EQ(factor, c.textureFactor);
        EXPECT_FLOAT_EQ(m._11, c.tilingX);
        EXPECT_FLOAT_EQ(m._22, c.tilingY);
        EXPECT_FLOAT_EQ(m._33, 0.0f);
        // The scroll offset stands in rows 3 and 4. Fixed-function 2D coordinates are extended
        // with a 1 in third place, so row 3 moves them. Speeds 0.5 and -0.25 at time 2 give 1 and
        // -0.5.
        EXPECT_FLOAT_EQ(m._31, c.speedX * c.time);
        EXPECT_FLOAT_EQ(m._32, c.speedY * c.time);
        EXPECT_FLOAT_EQ(m._41, c.speedX * c.time);
        EXPECT_FLOAT_EQ(m._42, c.speedY * c.time);
        EXPECT_FLOAT_EQ(m._44, 1.0f);
    }
    // A variable of another kind keeps its value (the type lock of effect variables).
    EffectVariable vector("Other");
    vector.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    pond.WriteDiffuseAlpha(vector);
    pond.WriteDiffuseTransform(vector);
    EXPECT_EQ(vector.GetType(), TVVector);
    EXPECT_EQ(*vector.GetVector(), D3DXVECTOR4(1, 2, 3, 4));
}

} // namespace
