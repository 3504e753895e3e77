// The sea's further images on the real device: the sun mirrored in the specular image
// and masked by its occluders, the depth of what stands above the water seen in the
// mirror, the images confined to the water's part of the screen, and the previews.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Water/ShallowWater.h"

#include "WaterSceneFixture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

namespace
{

using namespace WaterSceneFixture;

// Counts the mirroring texture address modes sent to the device while it lives, and
// those that are none of Direct3D's.
class AddressModeWatch : public IStateCallObserver
{
public:
    AddressModeWatch() { CResourceManager::Instance()->SetStateCallObserver(this); }
    ~AddressModeWatch() override { CResourceManager::Instance()->SetStateCallObserver(nullptr); }

    void OnDeviceStateCall(StateKind kind, DWORD, DWORD type, DWORD value) override
    {
        if (kind != StateKind::Sampler ||
            (type != D3DSAMP_ADDRESSU && type != D3DSAMP_ADDRESSV && type != D3DSAMP_ADDRESSW))
            return;
        if (value == D3DTADDRESS_MIRROR)
            ++mirrored;
        if (value < D3DTADDRESS_WRAP || value > D3DTADDRESS_MIRRORONCE)
            ++unknown;
    }

    int mirrored = 0;
    int unknown = 0;
};

TEST_F(WaterScene, SpecularImageMirrorsTheSunMaskedByItsOccluders)
{
    // The sun far behind the wall, high above the water; an occluder in front of its
    // right half.
    auto sun = Wall("Sun", 0, 900, 200, 320, 200, 0xFFFFFF00);
    auto occluder = Wall("Headland", 160, 700, 0, 450, 300, 0xFF00FF00);
    ShallowWater water;
    PrepareSea(water);
    water.SetSpecularSource(sun.get());
    water.AddSpecularOccluder(occluder.get());
    occluder->SetVisible(false, true);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    ASSERT_TRUE(water.GetSpecularTarget().IsValid());
    DrawFrame(water);

    const std::vector<FxEffectMacro> macros = water.GetPond().BuildMacros();
    EXPECT_EQ(macros.front().name, std::string("USE_SPECULAR_PLANAR_TEXTURE"));
    ASSERT_NE(water.GetPond().GetEffect(), nullptr) << water.GetPond().GetCompileErrors();
    EXPECT_FALSE(occluder->IsVisible()) << "the occluder's own visibility is put back";

    const TestDevice::Pixels image = ReadTexture(device, water.GetSpecularTarget().GetTexture());
    ASSERT_FALSE(image.data.empty());
    const POINT lit = ProjectMirrored(-60, 900, 260, image.width, image.height);
    const POINT masked = ProjectMirrored(60, 900, 260, image.width, image.height);
    const POINT empty = ProjectMirrored(-300, 900, 260, image.width, image.height);
    EXPECT_TRUE(TestDevice::ColorNear(image.At(lit.x, lit.y), 0xFFFFFF00, 40))
        << TestDevice::ColorText(image.At(lit.x, lit.y));
    EXPECT_TRUE(TestDevice::ColorNear(image.At(masked.x, masked.y), 0xFF000000, 16))
        << "the occluder is black: " << TestDevice::ColorText(image.At(masked.x, masked.y));
    EXPECT_TRUE(TestDevice::ColorNear(image.At(empty.x, empty.y), 0xFF000000, 16))
        << "cleared to black: " << TestDevice::ColorText(image.At(empty.x, empty.y));
    D3DXSaveTextureToFileA("water_specular.png", D3DXIFF_PNG, water.GetSpecularTarget().GetTexture(),
                           nullptr);

    // On screen the sun's image is added to the water where it is not masked.
    const TestDevice::Pixels screen = TestDevice::ReadBackBuffer(device);
    const POINT litOnScreen = Project(-60, 900, -260, screen.width, screen.height);
    const POINT maskedOnScreen = Project(60, 900, -260, screen.width, screen.height);
    const std::uint32_t a = screen.At(litOnScreen.x, litOnScreen.y);
    const std::uint32_t b = screen.At(maskedOnScreen.x, maskedOnScreen.y);
    EXPECT_GE((a >> 16) & 0xFF, 250u) << TestDevice::ColorText(a);
    EXPECT_GE((a >> 8) & 0xFF, 250u) << TestDevice::ColorText(a);
    EXPECT_LT((b >> 16) & 0xFF, 235u) << TestDevice::ColorText(b);
    SaveScreen(device, "water_specular_surface.png");
}

bool HasMacro(CWaterfallPond& pond, const char* name)
{
    for (const FxEffectMacro& macro : pond.BuildMacros())
        if (macro.name == name)
            return true;
    return false;
}

int Brightness(std::uint32_t colour)
{
    return std::min({(colour >> 16) & 0xFF, (colour >> 8) & 0xFF, colour & 0xFF});
}

std::size_t Count(const std::string& text, const std::string& part)
{
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

TEST_F(WaterScene, SunHighlightOnlyWithALightSource)
{
    // The sun far behind the scene: its mirror image below the water is seen from the
    // eye (0, -400, 120) through the water at the origin.
    const std::unique_ptr<Light> sunLight = SunLight("Sun");
    Light& sun = *sunLight;
    const POINT spot = Project(0, 0, 0, TestDevice::Width(), TestDevice::Height());
    const POINT aside = Project(300, 0, 0, TestDevice::Width(), TestDevice::Height());

    // The same sea without a light source.
    ShallowWater plainWater;
    PrepareSea(plainWater);
    ASSERT_EQ(plainWater.Setup(*tuning, "Water"), 0);
    DrawFrame(plainWater);
    const TestDevice::Pixels plain = TestDevice::ReadBackBuffer(device);
    EXPECT_FALSE(HasMacro(plainWater.GetPond(), "USE_SPECULAR_LIGHTSOURCE"));
    EXPECT_FALSE(tuning->Exists("Water.Specular.Power"));
    ASSERT_LT(Brightness(plain.At(spot.x, spot.y)), 200) << TestDevice::ColorText(plain.At(spot.x, spot.y));

    struct Case
    {
        const char* label;
        bool lightSystem;
        const char* logged; // when the light is gone
    };
    const Case cases[] = {
        {"the light goes away", true, "hasn't light sources"},
        {"no light system", false, "need to set light system"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.label);
        LightList lights;
        lights.Add(&sun, true);
        ShallowWater water;
        PrepareSea(water);
        if (!c.lightSystem)
            water.SetSpecularLightSource(nullptr);
        ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
        // Asked for after the set-up, the light's values are bound by the restore
        // that compiles it in (a power of 0 would light the whole sea).
        if (c.lightSystem)
            water.SetSpecularLightSource(&lights);
        CWaterfallPond& pond = water.GetPond();
        if (c.lightSystem)
        {
            DrawFrame(water);
            ASSERT_NE(pond.GetEffect(), nullptr) << pond.GetCompileErrors();
            EXPECT_TRUE(HasMacro(pond, "USE_SPECULAR_LIGHTSOURCE"));
            for (auto semantic : {CWaterfallPond::kLightPosition, CWaterfallPond::kLightColor,
                                  CWaterfallPond::kSpecularPower, CWaterfallPond::kSpecularLevel})
                EXPECT_NE(pond.GetHandle(semantic), nullptr) << CWaterfallPond::kSemanticNames[semantic];
            ASSERT_TRUE(tuning->Exists("Water.Specular.Power"));
            EXPECT_EQ(*tuning->GetValue("Water.Specular.Power"), 40.0f);
            const TestDevice::Pixels lit = TestDevice::ReadBackBuffer(device);
            const std::uint32_t shine = lit.At(spot.x, spot.y);
            EXPECT_GE(Brightness(shine), 240) << "the sun's highlight: " << TestDevice::ColorText(shine);
            EXPECT_TRUE(TestDevice::ColorNear(lit.At(aside.x, aside.y), plain.At(aside.x, aside.y), 8))
                << "away from the highlight the sea is as without the light: "
                << TestDevice::ColorText(lit.At(aside.x, aside.y));
            SaveScreen(device, "water_sun_highlight.png");
            lights.Remove(&sun);
        }
        // The frame that finds no light says so once and asks for a recompilation; the
        // next compiles without the light source and draws the plain sea.
        const std::size_t mark = LogMark();
        DrawFrame(water);
        DrawFrame(water);
        DrawFrame(water);
        EXPECT_EQ(Count(LogSince(mark), c.logged), 1u) << LogSince(mark);
        ASSERT_NE(pond.GetEffect(), nullptr) << pond.GetCompileErrors();
        EXPECT_FALSE(HasMacro(pond, "USE_SPECULAR_LIGHTSOURCE"));
        EXPECT_EQ(pond.GetHandle(CWaterfallPond::kLightPosition), nullptr);
        const TestDevice::Pixels after = TestDevice::ReadBackBuffer(device);
        EXPECT_TRUE(TestDevice::ColorNear(after.At(spot.x, spot.y), plain.At(spot.x, spot.y), 8))
            << TestDevice::ColorText(after.At(spot.x, spot.y)) << " against "
            << TestDevice::ColorText(plain.At(spot.x, spot.y));
    }
}

TEST_F(WaterScene, FrothBrightensTheWaterUnderItsProjectorOnly)
{
    // Mid-grey froth: the screen-like blend gives grey + water x (1 - grey), brighter
    // than the water and not yet white.
    IDirect3DTexture9* froth = TestDevice::CreateSolidTexture(64, 0xFF808080);
    ASSERT_NE(froth, nullptr);
    // The projector looks straight down (along its negative z) onto the square
    // x -100..100, y 300..500 of the water.
    Camera projector("FrothProjector");
    const D3DXVECTOR3 above(0, 400, 500);
    projector.SetPosition(&above);
    tuning->GetFloat("Water.Froth.Camera.Width", 100.0f);
    tuning->GetFloat("Water.Froth.Camera.Height", 100.0f);

    ShallowWater plainWater;
    PrepareSea(plainWater);
    ASSERT_EQ(plainWater.Setup(*tuning, "Water"), 0);
    DrawFrame(plainWater);
    const TestDevice::Pixels plain = TestDevice::ReadBackBuffer(device);

    ShallowWater water;
    PrepareSea(water);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    // Given after the set-up, the froth's values are bound by the restore that makes
    // its material.
    water.GetPond().SetFrothTexture(froth);
    water.GetPond().SetFrothProjector(&projector);
    DrawFrame(water);
    Material* material = water.GetPond().GetFrothMaterial();
    ASSERT_NE(material, nullptr);
    EXPECT_EQ(material->GetEffect().GetName(), "FrothProjection");
    EXPECT_EQ(water.GetPond().GetFrothWidth(), 100.0f);
    const TestDevice::Pixels frothy = TestDevice::ReadBackBuffer(device);
    SaveScreen(device, "water_froth.png");

    struct Case
    {
        float x, y;
        bool froth;
    };
    const Case cases[] = {
        {0, 400, true},  {-80, 320, true}, {80, 480, true}, // under the projector
        {0, 250, false}, {0, 560, false},  {-160, 400, false}, {160, 400, false}, {400, 900, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.y);
        const POINT p = Project(c.x, c.y, 0, frothy.width, frothy.height);
        const std::uint32_t before = plain.At(p.x, p.y), after = frothy.At(p.x, p.y);
        if (!c.froth)
        {
            EXPECT_TRUE(TestDevice::ColorNear(after, before, 4))
                << TestDevice::ColorText(after) << " against " << TestDevice::ColorText(before);
            continue;
        }
        for (int shift : {16, 8, 0})
        {
            const int water = (before >> shift) & 0xFF, got = (after >> shift) & 0xFF;
            EXPECT_NEAR(got, 128 + water * 127 / 255, 6) << "channel " << shift << ": water " << water;
        }
    }
    froth->Release();
}

TEST_F(WaterScene, WithoutSpecularSourceThereIsNoSpecularImage)
{
    ShallowWater water;
    PrepareSea(water);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    DrawFrame(water);
    EXPECT_FALSE(water.GetSpecularTarget().IsValid());
    EXPECT_EQ(water.GetCurrentSpecularTexture(), nullptr);
    for (const FxEffectMacro& macro : water.GetPond().BuildMacros())
        EXPECT_NE(macro.name, std::string("USE_SPECULAR_PLANAR_TEXTURE"));
}

TEST_F(WaterScene, ReflectionDepthHoldsHowHighAboveTheWaterThingsStand)
{
    ShallowWater water;
    PrepareSea(water);
    water.SetUseReflectionDepth(true);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    // A white texture, mirrored at its edges by the wall's material.
    IDirect3DTexture9* white = TestDevice::CreateSolidTexture(4, 0xFFFFFFFF);
    ASSERT_NE(white, nullptr);
    std::unique_ptr<Material> textured(CreateDefaultMaterial());
    Map* diffuse = textured->GetMap(MaterialMapDiffuse);
    ASSERT_NE(diffuse, nullptr);
    diffuse->AddTexture(white);
    diffuse->SetAddressModes(D3DTADDRESS_MIRROR, D3DTADDRESS_MIRROR);
    wall->GetMesh(0)->SetMaterial(textured.get());
    water.AddAbovewaterObject(wall.get());
    ASSERT_EQ(water.GetPond().GetReflectionDepthObjects().size(), 1u);
    {
        // The depth images address the objects' textures as their materials do: no
        // address mode the device does not know ever reaches it.
        AddressModeWatch watch;
        DrawFrame(water);
        EXPECT_GT(watch.mirrored, 0);
        EXPECT_EQ(watch.unknown, 0);
    }
    wall->GetMesh(0)->SetMaterial(nullptr);
    diffuse->ClearTextures();
    white->Release();
    ASSERT_NE(water.GetPond().GetReflectionDepthTexture(), nullptr);
    const TestDevice::Pixels depth = ReadTexture(device, water.GetPond().GetReflectionDepthTexture());
    ASSERT_FALSE(depth.data.empty());
    const POINT high = ProjectMirrored(0, 200, 90, depth.width, depth.height);
    const POINT low = ProjectMirrored(0, 200, 20, depth.width, depth.height);
    const POINT nothing = ProjectMirrored(-400, 200, 50, depth.width, depth.height);
    SCOPED_TRACE(testing::Message() << "high " << DepthAt(depth, high.x, high.y) << " low "
                                    << DepthAt(depth, low.x, low.y) << " nothing "
                                    << DepthAt(depth, nothing.x, nothing.y));
    D3DXSaveTextureToFileA("water_reflection_depth.png", D3DXIFF_PNG,
                           water.GetPond().GetReflectionDepthTexture(), nullptr);
    EXPECT_GT(DepthAt(depth, low.x, low.y), 0.0f);
    EXPECT_LT(DepthAt(depth, low.x, low.y), DepthAt(depth, high.x, high.y));
    EXPECT_LT(DepthAt(depth, high.x, high.y), 0.99f);
    EXPECT_GE(DepthAt(depth, nothing.x, nothing.y), 0.99f) << "the clear value: nothing there";
}

TEST(WaterTextureSpace, ProjectionCoversTheWaterRectangleWithAMargin)
{
    struct Case
    {
        float minX, minY, maxX, maxY;
        bool valid;
        D3DXVECTOR4 scale;
        D3DXVECTOR2 shift;
    };
    const Case cases[] = {
        // The water fills the width exactly: -0.04 .. 1.04.
        {0, 0, 1000, 500, true, {1 / 1.08f, 1 / 1.08f, 1, 1}, {0, 0}},
        // The lower half of the screen.
        {0, 250, 1000, 500, true, {1 / 1.08f, 1 / 0.58f, 1, 1}, {0, -0.5f}},
        // The left quarter.
        {0, 0, 250, 500, true, {1 / 0.33f, 1 / 1.08f, 1, 1}, {0.75f, 0}},
        {100, 100, 100, 400, false, {}, {}},
        {100, 400, 300, 100, false, {}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.minX << "," << c.minY << " .. " << c.maxX << "," << c.maxY);
        D3DXVECTOR4 scale(0, 0, 0, 0);
        D3DXVECTOR2 shift(0, 0);
        ASSERT_EQ(
            ShallowWater::TextureSpaceProjection(c.minX, c.minY, c.maxX, c.maxY, 1000, 500, &scale, &shift),
            c.valid);
        if (!c.valid)
            continue;
        EXPECT_NEAR(scale.x, c.scale.x, 1e-4f);
        EXPECT_NEAR(scale.y, c.scale.y, 1e-4f);
        EXPECT_NEAR(shift.x, c.shift.x, 1e-4f);
        EXPECT_NEAR(shift.y, c.shift.y, 1e-4f);
        // The rectangle's corners land on the image's edges (clip x and y in -1..1
        // with the margin): top left at (-1, 1) less the margin, for an unmirrored pass.
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        const D3DXMATRIX pass = ShallowWater::PassProjection(identity, scale, shift, false);
        const D3DXVECTOR4 corner(c.minX / 500 - 1 - 0.08f, 1 - c.minY / 250 + 0.08f, 0, 1);
        D3DXVECTOR4 mapped;
        D3DXVec4Transform(&mapped, &corner, &pass);
        EXPECT_NEAR(mapped.x, -1, 1e-3f);
        EXPECT_NEAR(mapped.y, 1, 1e-3f);
    }
}

TEST_F(WaterScene, TextureSpaceOptionDrawsTheSameSea)
{
    // The camera looks down so that the sea covers only the lower part of the screen:
    // the option then zooms the images onto it.
    const D3DXVECTOR3 eye(0, -500, 220);
    camera->SetPosition(&eye);
    camera->SetTargetPoint(D3DXVECTOR3(0, 300, 0));
    camera->UpdateViewMatrix();
    sea = Floor("Sea", 0, 300, 0, 900, 0xFF000000);
    ShallowWater water;
    PrepareSea(water);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    water.AddAbovewaterObject(wall.get());
    water.AddUnderwaterObject(post.get());
    water.AddUnderwaterObject(shallow.get());
    water.AddUnderwaterObject(deep.get());
    ASSERT_FALSE(water.IsTextureSpaceOptimization()) << "the values file's default switches it off";

    DrawFrame(water);
    const TestDevice::Pixels plain = TestDevice::ReadBackBuffer(device);
    *tuning->GetValue("Water.UseTextureSpaceOptimization") = 1.0f;
    tuning->NotifyHandlers("Water.UseTextureSpaceOptimization");
    ASSERT_TRUE(water.IsTextureSpaceOptimization());
    DrawFrame(water);
    DrawFrame(water);
    const TestDevice::Pixels zoomed = TestDevice::ReadBackBuffer(device);
    const D3DXVECTOR4& scale = water.GetPond().GetProjectionScale();
    const D3DXVECTOR2& shift = water.GetPond().GetProjectionShift();
    EXPECT_GT(scale.y, 1.2f) << "the sea covers only part of the screen";
    EXPECT_GT(std::abs(shift.y), 0.1f);
    SaveScreen(device, "water_texture_space.png");

    // Every water pixel shows the same as without the option (the images' finer
    // resolution moves edges by a pixel or two).
    ASSERT_EQ(plain.width, zoomed.width);
    int compared = 0, differing = 0;
    for (UINT y = 4; y < plain.height; y += 8)
        for (UINT x = 4; x < plain.width; x += 8)
        {
            const std::uint32_t a = plain.At(x, y), b = zoomed.At(x, y);
            if (a == 0xFF808080 && b == 0xFF808080)
                continue; // the background, no water
            ++compared;
            differing += TestDevice::ColorNear(a, b, 24) ? 0 : 1;
        }
    ASSERT_GT(compared, 100);
    EXPECT_LT(differing * 100, compared * 4) << differing << " of " << compared << " water pixels differ";
    // The mirrored wall and the refracted post are where they were.
    const POINT mirrored = Project(0, 200, -50, plain.width, plain.height);
    const POINT refracted = Project(200, 0, -30, plain.width, plain.height);
    EXPECT_TRUE(
        TestDevice::ColorNear(plain.At(mirrored.x, mirrored.y), zoomed.At(mirrored.x, mirrored.y), 24))
        << TestDevice::ColorText(plain.At(mirrored.x, mirrored.y)) << " "
        << TestDevice::ColorText(zoomed.At(mirrored.x, mirrored.y));
    EXPECT_TRUE(
        TestDevice::ColorNear(plain.At(refracted.x, refracted.y), zoomed.At(refracted.x, refracted.y), 24))
        << TestDevice::ColorText(plain.At(refracted.x, refracted.y)) << " "
        << TestDevice::ColorText(zoomed.At(refracted.x, refracted.y));

    // Off again: the pond's images are the whole screen once more.
    *tuning->GetValue("Water.UseTextureSpaceOptimization") = 0.0f;
    tuning->NotifyHandlers("Water.UseTextureSpaceOptimization");
    EXPECT_EQ(water.GetPond().GetProjectionScale(), D3DXVECTOR4(1, 1, 1, 1));
    EXPECT_EQ(water.GetPond().GetProjectionShift(), D3DXVECTOR2(0, 0));
}

TEST_F(WaterScene, PreviewsShowTheImagesWhereTheirValuesPlaceThem)
{
    struct Case
    {
        int quality;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {2,
         {"Water.Textures.Refraction.Preview.", "Water.Textures.ReflectionSmooth.Preview.",
          "Water.Textures.Reflection.Preview.", "Water.Textures.Depth.Preview.",
          "Water.Textures.ReflectionDepth.Preview."}},
        {1,
         {"Water.Textures.LowQuality.Refraction.Preview.",
          "Water.Textures.LowQuality.ReflectionSmooth.Preview.",
          "Water.Textures.LowQuality.Reflection.Preview.", "Water.Textures.LowQuality.Depth.Preview.",
          "Water.Textures.LowQuality.ReflectionDepth.Preview."}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.quality);
        ShallowWater water;
        PrepareSea(water, c.quality);
        ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
        water.AddTexturePreviews(*tuning);
        EXPECT_EQ(water.GetTexturePreviewNames(), c.names);
        DrawFrame(water);
        // Nothing is drawn until a preview is switched on.
        const std::string reflection = c.names[2];
        *tuning->GetFloat(reflection + "Enable", 0.0f) = 1.0f;
        *tuning->GetFloat(reflection + "X", 0.0f) = 8.0f;
        *tuning->GetFloat(reflection + "Y", 0.0f) = 8.0f;
        *tuning->GetFloat(reflection + "Width", 0.0f) = 64.0f;
        *tuning->GetFloat(reflection + "Height", 0.0f) = 64.0f;
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
        water.DrawTexturePreviews();
        device->EndScene();
        const TestDevice::Pixels screen = TestDevice::ReadBackBuffer(device);
        // The reflection's clear colour is the sky's (0.55, 0.75, 0.95).
        EXPECT_TRUE(TestDevice::ColorNear(screen.At(12, 12), 0xFF8CBFF2, 24))
            << TestDevice::ColorText(screen.At(12, 12));
        EXPECT_EQ(screen.At(100, 100), 0xFF000000u) << "outside the preview";
        *tuning->GetValue(reflection + "Enable") = 0.0f;
    }
}

TEST_F(WaterScene, ReflectionQueueLosesOneEntryOfAnObject)
{
    ShallowWater water;
    water.AddAbovewaterObject(wall.get());
    water.AddAbovewaterObject(post.get());
    water.AddAbovewaterObject(wall.get());
    ASSERT_EQ(water.GetReflectionQueue().size(), 3u) << "an object added twice is drawn twice";
    water.RemoveFromReflectionQueue(wall.get());
    const std::vector<RenderQueueObject*> expected = {post.get(), wall.get()};
    EXPECT_EQ(water.GetReflectionQueue(), expected);
    water.RemoveFromReflectionQueue(deep.get());
    EXPECT_EQ(water.GetReflectionQueue(), expected) << "an object not in the queue changes nothing";
}

} // namespace
