// Quality 0 on the real device: the water object's own textured material animated by
// the texture mixer; and the tuning handlers of a water that is gone.
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Water/ShallowWater.h"

#include "WaterSceneFixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <new>
#include <string>

namespace
{

using namespace WaterSceneFixture;

// Runs the same checks for both kinds of diffuse map, following the mixer from set-up through its
// tuning handlers to one rendered frame.
TEST_F(WaterScene, QualityZeroAnimatesTheWatersOwnTexture)
{
    // Channels at 0 or 255 come out the same whether the two layers are blended or
    // multiplied.
    const D3DCOLOR colour = 0xFFFF00FF;
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(64, colour);
    ASSERT_NE(source, nullptr);
    for (MaterialMapID id : {MaterialMapDiffuse, MaterialMapDiffuseAlpha})
    {
        SCOPED_TRACE(id);
        // A fresh control for each pass: the speeds and alpha written below would otherwise carry
        // over, and the second pass would not start from the default speeds.
        tuning = std::make_unique<TuningControl>();
        Material material;
        material.EnableMap(id, true);
        Map* map = material.GetMap(id);
        ASSERT_NE(map, nullptr);
        map->AddTexture(source);
        // The mesh gets the address of a local material, so it has to be detached before the pass
        // ends.
        sea->GetMesh(0)->SetMaterial(&material);
        ShallowWater water;
        water.SetQuality(0);
        water.SetWaterObjects(sea.get(), sea.get());
        ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
        ASSERT_NE(water.GetTextureMixer(), nullptr);
        ASSERT_EQ(map->GetTextureCount(), 1u);
        // The map still holds one texture after set-up, so slot 0 shows whether the source was
        // replaced rather than joined by a second texture.
        IDirect3DBaseTexture9* mixed = (*map->GetTextures())[0];
        EXPECT_NE(mixed, source) << "the material now draws the mixed copy";
        // 64 x 64 pixels at 4 bytes each is 16384 bytes, so the copy has the size of its source.
        EXPECT_EQ(water.GetRenderTargetBytes(), 64u * 64u * 4u) << "the copy is the water's only target";
        EXPECT_FLOAT_EQ(*tuning->GetValue("Water.TextureMixer.MoveSpeed1.Y"), -0.04f);
        // Each layer's speed follows its two values together; the other layer keeps its own.
        const struct
        {
            const char* name;
            float value;
            // Order is layer 1 X, layer 1 Y, layer 2 X, layer 2 Y, matching m_ScrollSpeed.
            float speeds[4];
        } moves[] = {
            {nullptr, 0, {0.003f, -0.04f, -0.02f, -0.03f}},
            {"Water.TextureMixer.MoveSpeed1.X", 0.25f, {0.25f, -0.04f, -0.02f, -0.03f}},
            {"Water.TextureMixer.MoveSpeed1.Y", 0.5f, {0.25f, 0.5f, -0.02f, -0.03f}},
            {"Water.TextureMixer.MoveSpeed2.X", -0.75f, {0.25f, 0.5f, -0.75f, -0.03f}},
            {"Water.TextureMixer.MoveSpeed2.Y", 1.0f, {0.25f, 0.5f, -0.75f, 1.0f}},
        };
        // The rows build on each other, since one water takes all the changes: each row expects
        // the values set by the rows before it, so their order matters.
        for (const auto& move : moves)
        {
            SCOPED_TRACE(move.name ? move.name : "the defaults");
            if (move.name)
            {
                *tuning->GetValue(move.name) = move.value;
                // Writing through the pointer only stores the number; the handlers carry it to the
                // mixer.
                tuning->NotifyHandlers(move.name);
            }
            for (int i = 0; i < 4; ++i)
                EXPECT_FLOAT_EQ(water.GetTextureMixer()->m_ScrollSpeed[i], move.speeds[i]) << i;
        }

        // The alpha byte follows the value, kept within a byte.
        auto* diffuse = dynamic_cast<DiffuseMap*>(map);
        ASSERT_NE(diffuse, nullptr);
        const struct
        {
            float value;
            BYTE alpha;
        } alphas[] = {{1.0f, 255}, {0.5f, 127}, {0.0f, 0}, {1.5f, 255}, {-1.0f, 0}};
        for (const auto& a : alphas)
        {
            *tuning->GetValue("Water.TextureMixer.Alpha") = a.value;
            tuning->NotifyHandlers("Water.TextureMixer.Alpha");
            EXPECT_EQ(diffuse->GetAlphaValue(), a.alpha) << a.value;
        }

        // A frame redraws the copy from the source's two scrolled layers.
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        water.RenderTextures(camera.get());
        device->EndScene();
        EXPECT_TRUE(sea->IsVisible()) << "at quality 0 the scene draws the sea";
        ASSERT_EQ(mixed->GetType(), D3DRTYPE_TEXTURE);
        const TestDevice::Pixels image = ReadTexture(device, static_cast<IDirect3DTexture9*>(mixed));
        ASSERT_FALSE(image.data.empty());
        // The source is one solid colour, so scrolling cannot change the result, and any pixel
        // should match it within the tolerance of 12.
        EXPECT_TRUE(TestDevice::ColorNear(image.At(10, 10), colour, 12))
            << TestDevice::ColorText(image.At(10, 10));
        EXPECT_TRUE(TestDevice::ColorNear(image.At(50, 40), colour, 12))
            << TestDevice::ColorText(image.At(50, 40));
        // The sea belongs to the fixture and outlives this pass's material.
        sea->GetMesh(0)->SetMaterial(nullptr);
    }
    source->Release();
}

TEST_F(WaterScene, MixerValuesExistOnlyAtQualityZero)
{
    ShallowWater water;
    // Uses the default quality of 2.
    PrepareSea(water);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    EXPECT_EQ(water.GetTextureMixer(), nullptr);
    EXPECT_FALSE(tuning->Exists("Water.TextureMixer.MixMode"));
}

// The tuning values belong to the application and outlive the water: a change after
// the water is gone must not reach into the memory it had.
TEST_F(WaterScene, TuningChangesAfterTheWaterIsGoneTouchNothing)
{
    struct Case
    {
        int quality;
        const char* value;
    };
    const Case cases[] = {
        {2, "Water.Bump.TexCoord.Tile"},
        {2, "Fog.ColorR"},
        {2, "Water.ClipPlaneShift"},
        {2, "Water.ReflectionTexture.BackgroundColor.r"},
        {0, "Water.TextureMixer.MoveSpeed1.X"},
    };
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(16, 0xFF204080);
    Material material;
    material.EnableMap(MaterialMapDiffuse, true);
    material.GetMap(MaterialMapDiffuse)->AddTexture(source);
    sea->GetMesh(0)->SetMaterial(&material);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.value);
        tuning = std::make_unique<TuningControl>();
        // The storage is allocated apart from the object, so it can still be inspected once the
        // destructor has run.
        void* memory = ::operator new(sizeof(ShallowWater));
        auto* water = new (memory) ShallowWater();
        PrepareSea(*water, c.quality);
        water->Setup(*tuning, "Water");
        // Guards against a case that proves nothing because set-up never created its value.
        ASSERT_TRUE(tuning->Exists(c.value));
        water->~ShallowWater();
        // A known fill makes stray writes visible: the 7.0f stored below has the bytes 00 00 E0
        // 40, none of them 0xA5.
        std::memset(memory, 0xA5, sizeof(ShallowWater));
        *tuning->GetValue(c.value) = 7.0f;
        tuning->NotifyHandlers(c.value);
        // Also runs the handlers of the values this case did not change.
        tuning->NotifyAllHandlers();
        const auto* bytes = static_cast<const unsigned char*>(memory);
        std::size_t touched = 0;
        for (std::size_t i = 0; i < sizeof(ShallowWater); ++i)
            touched += bytes[i] != 0xA5 ? 1 : 0;
        EXPECT_EQ(touched, 0u);
        ::operator delete(memory);
        // Set-up at quality 0 swaps the material's texture for the mixed copy, so the source is
        // put back for whichever case follows.
        material.GetMap(MaterialMapDiffuse)->ClearTextures();
        material.GetMap(MaterialMapDiffuse)->AddTexture(source);
    }
    sea->GetMesh(0)->SetMaterial(nullptr);
    source->Release();
}

} // namespace
