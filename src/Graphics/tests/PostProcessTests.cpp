// The passes that draw textures into textures: the random blur, the texture mixer
// and the glow, on the real device.
// Before any Windows header: wingdi.h defines GetCValue as a macro.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Graphics/BlurRender.h"
#include "Engine/Graphics/DebugTexturePreview.h"
#include "Engine/Graphics/RandomBlur.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureMixer.h"
#include "Engine/Utils/Timer.h"
#include "TestDevice.h"
#include "TextureReadback.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{

// Base of the tests here that draw on the real device. SetUp resets the device before the test
// body runs, so a render target, viewport or sampler state left by one test can't decide the next.
// A fatal failure in SetUp keeps GoogleTest from running the body, which is why the tests use the
// device pointer unchecked. A reference to the back buffer held past the end of a test would make
// the following reset fail.
class PostProcess : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TestDevice::Get();
        ASSERT_TRUE(device);
        ASSERT_TRUE(TestDevice::ResetToDefaults());
    }

    IDirect3DDevice9* device = nullptr;
};

// A picture of the screen in the test's folder, for a person to look at.
void SaveBackBuffer(const char* name)
{
    // GetRenderTarget adds a reference, so the surface has to be released below; Direct3D 9
    // refuses a Reset while the back buffer is still held. If the call fails, no picture is
    // written and the test carries on.
    IDirect3DSurface9* backBuffer = nullptr;
    if (SUCCEEDED(TestDevice::Get()->GetRenderTarget(0, &backBuffer)))
    {
        D3DXSaveSurfaceToFileA(name, D3DXIFF_PNG, backBuffer, nullptr, nullptr);
        backBuffer->Release();
    }
}

// Blocks of 8 × 8 texels, white and black, with a grey stripe so that the mean is
// not a symmetric accident.
std::uint32_t Checker(UINT x, UINT y)
{
    // In the 64-row pattern the stripe is the eighth row of blocks, rows 56 to 63. Above it, texel
    // (9, 3) lies in block 1, 0, an odd sum, and is white; texel (9, 10) lies in block 1, 1, an
    // even sum, and is black.
    if (y >= 56)
        return 0xFF808080;
    return ((x / 8 + y / 8) % 2) ? 0xFFFFFFFF : 0xFF000000;
}

// --- Random blur ------------------------------------------------------------------

TEST(RandomBlurAmount, FollowsTheThresholdTable)
{
    // Nothing is rendered in this test, so a plain 8 × 8 source is enough and the device isn't
    // reset first.
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(8, 0xFF808080);
    ASSERT_TRUE(source);
    CRandomBlur blur(TestDevice::Get(), source, 0, 0);
    struct Case
    {
        int amount;
        int passes;
        int samples;
        float radius;
    };
    // Passes follow the amount up to 5 and samples stay one behind, up to 4; amounts of zero or
    // less switch everything to zero. The radius holds at 0.000001 up to amount 5 and then grows
    // by 0.0001 a step: 25 gives 20 × 0.0001 + 0.000001 = 0.002001, and 30 gives 0.002501.
    const Case cases[] = {
        {-2, 0, 0, 0.0f},     {0, 0, 0, 0.0f},       {1, 1, 0, 0.000001f},
        {2, 2, 1, 0.000001f}, {3, 3, 2, 0.000001f},  {4, 4, 3, 0.000001f},
        {5, 5, 4, 0.000001f}, {25, 5, 4, 0.002001f}, {30, 5, 4, 0.002501f},
    };
    for (const Case& c : cases)
    {
        blur.SetBlurAmount(c.amount);
        EXPECT_EQ(blur.GetPasses(), c.passes) << c.amount;
        EXPECT_EQ(blur.GetSamples(), c.samples) << c.amount;
        // The tolerance is a tenth of the smallest radius in the table, so a radius of 0 can't
        // pass for 0.000001.
        EXPECT_NEAR(blur.GetRadius(), c.radius, 1e-7) << c.amount;
    }
    // Set directly, negative counts are raised to zero while the radius is taken as given.
    blur.SetParameters(-3, -1, 0.5f);
    EXPECT_EQ(blur.GetPasses(), 0);
    EXPECT_EQ(blur.GetSamples(), 0);
    EXPECT_FLOAT_EQ(blur.GetRadius(), 0.5f);

    // A Direct3D 9 vertex format has room for at most eight sets of texture coordinates. Nine must
    // give 0 and a log line, and eight is the last count that works. The capture has to exist
    // before the call whose message it is to catch.
    CLogCapture log;
    EXPECT_EQ(CRandomBlur::GetTextureFVF(9), 0u);
    EXPECT_NE(log.Text().find("CRandomBlur::GetTextureFVF bad texture count 9.\n"), std::string::npos);
    EXPECT_EQ(CRandomBlur::GetTextureFVF(8), static_cast<DWORD>(D3DFVF_TEX8));
    source->Release();
}

TEST(RandomBlurOffsets, AreStandardNormalDeviates)
{
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(8, 0xFF808080);
    ASSERT_TRUE(source);
    CRandomBlur blur(TestDevice::Get(), source, 0, 0);
    const auto& table = CRandomBlur::GetOffsetTable();
    ASSERT_EQ(table.size(), CRandomBlur::kOffsetTableSize);
    // The two axes are summed apart so that a skew in one can't be hidden by the other. With a
    // mean near 0, the mean of the squares is the variance, which is what the checks against 1.0
    // pin down. Offsets spread evenly from -1 to 1 would also average 0, but their mean square is
    // 1/3 and they would fail.
    double sumX = 0, sumY = 0, squaresX = 0, squaresY = 0;
    for (const auto& [x, y] : table)
    {
        sumX += x;
        sumY += y;
        squaresX += x * x;
        squaresY += y * y;
    }
    const double n = static_cast<double>(table.size());
    EXPECT_NEAR(sumX / n, 0.0, 0.05);
    EXPECT_NEAR(sumY / n, 0.0, 0.05);
    EXPECT_NEAR(squaresX / n, 1.0, 0.08);
    EXPECT_NEAR(squaresY / n, 1.0, 0.08);
    source->Release();
}

TEST_F(PostProcess, BlurReturnsTheSourceWhenSwitchedOff)
{
    IDirect3DTexture9* source = TextureReadback::CreatePatterned(64, 64, Checker);
    ASSERT_TRUE(source);
    CRandomBlur blur(device, source, 0, 0);
    ASSERT_TRUE(blur.IsValid());
    // Compared again after the calls: a Render that has nothing to draw must not leave a viewport
    // of its own on the device.
    D3DVIEWPORT9 before;
    device->GetViewport(&before);
    // Amount 1 belongs with the switched-off ones because the threshold table gives it one pass
    // but no samples, so there is nothing to draw.
    for (int amount : {-3, 0, 1})
    {
        blur.SetBlurAmount(amount);
        // The pointers are compared, not the pictures: the caller gets the source texture itself
        // back, not a copy.
        EXPECT_EQ(blur.Render(), source) << amount;
        EXPECT_EQ(blur.GetLastDrawCount(), 0u);
    }
    D3DVIEWPORT9 after;
    device->GetViewport(&after);
    EXPECT_EQ(after.Width, before.Width);
    EXPECT_EQ(after.Height, before.Height);
    EXPECT_TRUE(blur.IsValid());
    source->Release();
}

TEST_F(PostProcess, BlurKeepsTheMeanBrightnessAndSoftensEdges)
{
    IDirect3DTexture9* source = TextureReadback::CreatePatterned(64, 64, Checker);
    ASSERT_TRUE(source);
    // The filters are set through the resource manager and for all eight samplers, since the blur
    // may read the source through several texture stages in one draw. Linear filtering lets an
    // offset that falls between texels return a mix of them.
    CResourceManager* states = CResourceManager::Instance();
    states->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    states->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    for (DWORD sampler = 1; sampler < 8; ++sampler)
    {
        states->SetSamplerState(sampler, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
        states->SetSamplerState(sampler, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    }

    CRandomBlur blur(device, source, 0, 0);
    ASSERT_TRUE(blur.IsValid());
    // The mean of the pattern, counted directly: 7 rows of blocks half white, one grey.
    const double expectedMean = (56.0 * 64.0 * 127.5 + 8.0 * 64.0 * 128.0) / (64.0 * 64.0);

    struct Case
    {
        int passes;
        int samples;
        float radius;
    };
    const Case cases[] = {{1, 4, 0.05f}, {3, 8, 0.05f}, {5, 4, 0.002001f}, {2, 3, 0.1f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.passes << " passes of " << c.samples << " samples");
        blur.SetParameters(c.passes, c.samples, c.radius);
        // The result is borrowed: the tests here never release what Render returns. With passes
        // and samples both above zero it must be another texture than the source.
        IDirect3DTexture9* result = blur.Render();
        ASSERT_TRUE(result);
        EXPECT_NE(result, source);
        const int stages = blur.GetStageCount();
        // With two or more stages one draw takes as many samples as there are stages, rounded up;
        // otherwise each sample costs a draw. For 5 passes of 4 samples, three stages give (4 + 2)
        // / 3 = 2 draws a pass and 10 in all, while a single stage gives 20.
        const int drawsPerPass = stages >= 2 ? (c.samples + stages - 1) / stages : c.samples;
        EXPECT_EQ(blur.GetLastDrawCount(), static_cast<unsigned>(c.passes * drawsPerPass));
        const TestDevice::Pixels pixels = TextureReadback::Read(result);
        ASSERT_EQ(pixels.width, 64u);
        if (c.passes == 3)
            D3DXSaveTextureToFileA("blur.png", D3DXIFF_PNG, result, nullptr);
        // A blur moves light about but must not add or lose it. The expected mean is (456960 +
        // 65536) / 4096 = 127.5625, and a small gain or loss in each pass would add up and leave
        // the tolerance.
        EXPECT_NEAR(TextureReadback::MeanBrightness(pixels), expectedMean, 4.0);
        // The case with radius 0.002001 is checked for its draw count and mean alone; softened
        // edges are asked of the wide radii.
        if (c.radius >= 0.05f)
        {
            // A texel next to a block edge takes some of its neighbour.
            int inBetween = 0;
            for (std::uint32_t color : pixels.data)
            {
                const int red = TextureReadback::Red(color);
                // Reds from 118 to 138 are left out because the grey stripe is 128 from the start.
                // Its 8 × 64 = 512 texels would otherwise satisfy the count below even if nothing
                // had been blurred.
                if (red > 20 && red < 235 && (red < 118 || red > 138))
                    ++inBetween;
            }
            EXPECT_GT(inBetween, 64);
        }
    }
    EXPECT_TRUE(blur.IsValid());
    source->Release();
}

TEST_F(PostProcess, BlurWithoutSourceOrDeviceIsOff)
{
    // A missing source or device shows in IsValid straight after construction. Render then returns
    // null even where a source was given, unlike a blur that is merely switched off, which returns
    // that source.
    CRandomBlur noSource(device, nullptr, 0, 0);
    EXPECT_FALSE(noSource.IsValid());
    EXPECT_EQ(noSource.Render(), nullptr);
    IDirect3DTexture9* source = TestDevice::CreateSolidTexture(8, 0xFF808080);
    CRandomBlur noDevice(nullptr, source, 0, 0);
    EXPECT_FALSE(noDevice.IsValid());
    EXPECT_EQ(noDevice.Render(), nullptr);
    source->Release();
}

TEST_F(PostProcess, TargetsTheDeviceCannotMakeSwitchTheBlurAndGlowOff)
{
    IDirect3DTexture9* plain = TestDevice::CreateSolidTexture(16, 0xFF808080);
    IDirect3DTexture9* compressed = nullptr;
    ASSERT_EQ(device->CreateTexture(16, 16, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &compressed, nullptr), S_OK);
    struct Case
    {
        IDirect3DTexture9* source;
        int size;
        const char* what;
    };
    // The two cases fail for different reasons. The first asks for 100000 × 100000 texels; the
    // second passes 0 and so leaves the size to the 16 × 16 source, but DXT1 is a compressed
    // format that can't be rendered into.
    const Case cases[] = {{plain, 100000, "a size past the limits"}, {compressed, 0, "a compressed source"}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CRandomBlur blur(device, c.source, c.size, c.size);
        // An amount that really draws is needed here: at 1 or less Render returns the source
        // without needing a target, and the failure would not be reached.
        blur.SetBlurAmount(25);
        CLogCapture log;
        EXPECT_EQ(blur.Render(), nullptr);
        EXPECT_FALSE(blur.IsValid());
        // Both messages must come from the one Render call, and they are matched whole, digits
        // included, so a change to the logged text fails the test.
        EXPECT_NE(log.Text().find("Error in src\\Graphics\\BlurRender, line 778\n"), std::string::npos);
        EXPECT_NE(log.Text().find("Error in src\\Graphics\\BlurRender, line 1097\n"), std::string::npos);
        // The blur stays off after the first failure; asking again gives null again.
        EXPECT_EQ(blur.Render(), nullptr);
    }
    CLogCapture log;
    // For the glow the failure is returned by Begin. From then on IsValid is false and Render
    // answers E_FAIL.
    BlurRender glow(device, false, false, 100000);
    EXPECT_TRUE(FAILED(glow.Begin()));
    EXPECT_NE(log.Text().find("Error in src\\Graphics\\BlurRender, line 209\n"), std::string::npos);
    EXPECT_FALSE(glow.IsValid());
    EXPECT_EQ(glow.Render(1.0f, 1.0f, 1.0f, 1.0f), E_FAIL);
    // The screen is still the render target.
    IDirect3DSurface9* screen = nullptr;
    ASSERT_EQ(device->GetRenderTarget(0, &screen), S_OK);
    D3DSURFACE_DESC desc;
    screen->GetDesc(&desc);
    screen->Release();
    EXPECT_EQ(desc.Width, TestDevice::Width());
    plain->Release();
    compressed->Release();
}

// --- Texture mixer ----------------------------------------------------------------

// Eight blocks of 8 columns, each a step brighter: block b has red 32 × b.
std::uint32_t ColumnBlocks(UINT x, UINT)
{
    // The shift binds tighter than the bitwise or, so the block's value lands in the red byte: x =
    // 20 is block 2, red 64, colour 0xFF400000. The last block has red 224, so no value overflows
    // the byte.
    return 0xFF000000u | ((x / 8) * 32u) << 16;
}

// Adds a 64 × 64 target, as wide as the column pattern, so that a texel of the target stands for a
// texel of the source. The elapsed time lives in the global timer, outside the fixture; it is set
// to zero before and after a test so that scrolling in one can't move the picture of another.
class MixerTest : public PostProcess
{
protected:
    void SetUp() override
    {
        PostProcess::SetUp();
        target.reset(new CRenderToTexture);
        ASSERT_EQ(target->Init(device, false, 64, 64, D3DFMT_A8R8G8B8), S_OK);
        GetGlobalTimer()->SetElapsedTime(0.0);
    }
    void TearDown() override { GetGlobalTimer()->SetElapsedTime(0.0); }

    std::unique_ptr<CRenderToTexture> target;
};

TEST_F(MixerTest, ChoosesAndLogsItsTechniqueByMode)
{
    IDirect3DTexture9* first = TextureReadback::CreatePatterned(64, 64, ColumnBlocks);
    IDirect3DTexture9* second = TestDevice::CreateSolidTexture(64, 0x80808080);
    struct Case
    {
        bool withSecond;
        int mode;
        bool blendByAlpha;
        int technique; // 0: whatever the device validates
    };
    // Blending by alpha asks for technique 3 in mode 0, with or without a second texture; modes 1
    // and 2 ask for 4 and 5. Only the plain mix of two textures is left open, and there either 1
    // or 2 is accepted.
    const Case cases[] = {
        {false, 0, false, 1}, {false, 0, true, 3}, {false, 1, false, 4}, {false, 2, false, 5},
        {true, 0, false, 0},  {true, 0, true, 3},  {true, 1, false, 4},  {true, 2, false, 5},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << (c.withSecond ? " with" : " without") << " a second texture");
        // A new mixer for each case, so that no technique is carried over from the case before.
        // Mode and alpha flag are set ahead of the first Update because that call makes the
        // choice.
        TextureMixer mixer(first, c.withSecond ? second : nullptr, target->GetTexture());
        mixer.SetMixMode(c.mode);
        mixer.m_bBlendByAlpha = c.blendByAlpha;
        CLogCapture log;
        const HRESULT hr = mixer.Update(device);
        if (SUCCEEDED(hr))
        {
            if (c.technique != 0)
                EXPECT_EQ(mixer.GetTechnique(), c.technique);
            else
                EXPECT_TRUE(mixer.GetTechnique() == 1 || mixer.GetTechnique() == 2);
            const std::string line = "TextureMixer: mix mode " + std::to_string(c.mode) + " uses technique " +
                                     std::to_string(mixer.GetTechnique()) + "\n";
            EXPECT_NE(log.Text().find(line), std::string::npos) << log.Text();
            // Chosen once: the next update logs nothing.
            CLogCapture again;
            EXPECT_EQ(mixer.Update(device), S_OK);
            EXPECT_EQ(again.Text(), "");
        }
        else
        {
            // The device refused the technique: said so, and tried again next time.
            ASSERT_TRUE(c.withSecond);
            // Technique 0 means that none is chosen yet, which is why the second Update makes
            // another attempt and logs again instead of staying quiet. A mixer with a single
            // texture may not end up here; the assertion above sees to that.
            EXPECT_EQ(mixer.GetTechnique(), 0);
            EXPECT_NE(log.Text().find("TextureMixer: "), std::string::npos);
            CLogCapture again;
            EXPECT_EQ(mixer.Update(device), E_FAIL);
            EXPECT_NE(again.Text().find("TextureMixer: "), std::string::npos);
        }
    }
    first->Release();
    second->Release();
}

TEST_F(MixerTest, ScrollMovesThePatternByTheElapsedTexels)
{
    IDirect3DTexture9* pattern = TextureReadback::CreatePatterned(64, 64, ColumnBlocks);
    ASSERT_TRUE(pattern);
    TextureMixer mixer(pattern, nullptr, target->GetTexture());
    mixer.m_ScrollSpeed[0] = 0.5f; // texture widths per second

    // The elapsed time is still zero, so this update draws the pattern unmoved and gives the
    // picture to compare with.
    ASSERT_EQ(mixer.Update(device), S_OK);
    const TestDevice::Pixels still = TextureReadback::Read(target->GetTexture());
    ASSERT_EQ(still.width, 64u);
    // A quarter second at half a width per second: 8 texels.
    GetGlobalTimer()->SetElapsedTime(0.25);
    ASSERT_EQ(mixer.Update(device), S_OK);
    const TestDevice::Pixels moved = TextureReadback::Read(target->GetTexture());
    D3DXSaveTextureToFileA("mixer-scrolled.png", D3DXIFF_PNG, target->GetTexture(), nullptr);
    ASSERT_EQ(moved.width, 64u);

    for (UINT x = 0; x < 64; ++x)
    {
        // Columns 2 to 5 of a block are compared. Near a block edge, filtering may mix two
        // neighbouring blocks and the exact values below would not hold.
        if (x % 8 < 2 || x % 8 > 5)
            continue; // away from block edges
        const int block = static_cast<int>(x / 8);
        EXPECT_EQ(TextureReadback::Red(still.At(x, 20)), 32 * block) << x;
        // The coordinates grow, so a column now shows the block that was to its right: where block
        // 2 had red 64 there is 96. The last block wraps round to the first and turns from 224 to
        // 0.
        EXPECT_EQ(TextureReadback::Red(moved.At(x, 20)), 32 * ((block + 1) % 8)) << x;
        EXPECT_EQ(moved.At(x, 20), moved.At(x, 50)) << "no vertical move at " << x;
    }
    EXPECT_NEAR(mixer.GetVertices()[0].u1, 0.125f, 1e-6f);
    pattern->Release();
}

TEST_F(MixerTest, CoordinatesWrapAtFiveWithoutChangingTheirSpan)
{
    IDirect3DTexture9* pattern = TextureReadback::CreatePatterned(64, 64, ColumnBlocks);
    TextureMixer mixer(pattern, nullptr, target->GetTexture());
    mixer.m_ScrollSpeed[0] = 3.0f;
    mixer.m_ScrollSpeed[1] = -3.0f;
    GetGlobalTimer()->SetElapsedTime(1.0);
    // A coordinate that has passed 5 is drawn once as it is, and the following update takes off 5
    // before the next step of 3: 3, 6, 6 - 5 + 3 = 4, 7, 7 - 5 + 3 = 5. The second axis does the
    // same with its sign turned. Taking off a whole number leaves a repeating texture looking the
    // same.
    const float expectedU[] = {3.0f, 6.0f, 4.0f, 7.0f, 5.0f};
    const float expectedV[] = {-3.0f, -6.0f, -4.0f, -7.0f, -5.0f};
    for (int i = 0; i < 5; ++i)
    {
        ASSERT_EQ(mixer.Update(device), S_OK);
        const auto& v = mixer.GetVertices();
        EXPECT_NEAR(v[0].u1, expectedU[i], 1e-5f) << i;
        // Vertex 1 is the far end along u and vertex 3 along v. Both must be wrapped together with
        // vertex 0, or the texture would be stretched over the target.
        EXPECT_NEAR(v[1].u1 - v[0].u1, 1.0f, 1e-5f);
        EXPECT_NEAR(v[0].v1, expectedV[i], 1e-5f) << i;
        EXPECT_NEAR(v[3].v1 - v[0].v1, 1.0f, 1e-5f);
    }
    // A target of the same size keeps the animation; another size starts it afresh.
    mixer.SetTarget(target->GetTexture());
    // The timer still holds one second, yet the coordinate stays at 5: setting a target does not
    // advance the scroll, Update does.
    EXPECT_NEAR(mixer.GetVertices()[0].u1, 5.0f, 1e-5f);
    CRenderToTexture smaller;
    ASSERT_EQ(smaller.Init(device, false, 32, 32, D3DFMT_A8R8G8B8), S_OK);
    mixer.SetTarget(smaller.GetTexture());
    EXPECT_EQ(mixer.GetVertices()[0].u1, 0.0f);
    EXPECT_EQ(mixer.GetVertices()[1].x, 32.0f);
    pattern->Release();
}

TEST_F(MixerTest, WithoutTargetUpdatesFail)
{
    IDirect3DTexture9* pattern = TestDevice::CreateSolidTexture(8, 0xFFFFFFFF);
    TextureMixer mixer(pattern, nullptr, nullptr);
    // The source texture is good, so the missing target alone accounts for the failure. It is
    // tried both from the constructor and through SetTarget.
    EXPECT_EQ(mixer.Update(device), E_FAIL);
    mixer.SetTarget(nullptr);
    EXPECT_EQ(mixer.Update(device), E_FAIL);
    pattern->Release();
}

// --- Glow -------------------------------------------------------------------------

TEST_F(PostProcess, GlowBrightensTheNeighboursOfABrightSpot)
{
    // The screen is made black before Begin and once more after it, so the white square is the
    // only light the glow can take up.
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000, 1.0f, 0);
    BlurRender glow(device, true, false, 0);
    ASSERT_TRUE(glow.IsValid());
    EXPECT_FALSE(glow.HasSelector());
    ASSERT_EQ(glow.Begin(), S_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const LONG cx = static_cast<LONG>(TestDevice::Width() / 2);
    const LONG cy = static_cast<LONG>(TestDevice::Height() / 2);
    // The far edges of a D3DRECT are exclusive, so the spot covers 16 × 16 texels. The probes at
    // 12 from the centre lie 4 beyond its edge: any light there comes from the glow, not from the
    // clear.
    const D3DRECT spot = {cx - 8, cy - 8, cx + 8, cy + 8};
    device->Clear(1, &spot, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    ASSERT_EQ(glow.Render(1.0f, 1.0f, 1.0f, 1.0f), S_OK);
    SaveBackBuffer("glow.png");

    const TestDevice::Pixels screen = TestDevice::ReadBackBuffer();
    ASSERT_GT(screen.width, 0u);
    const UINT x = static_cast<UINT>(cx);
    const UINT y = static_cast<UINT>(cy);
    EXPECT_TRUE(TestDevice::ColorNear(screen.At(x, y), 0xFFFFFF, 2))
        << TestDevice::ColorText(screen.At(x, y));
    // Beside the spot, within the smear, in both directions.
    for (auto [dx, dy] : {std::pair<int, int>{12, 0}, {-12, 0}, {0, 12}, {0, -12}})
    {
        // The probes to the left and above add a negative int to an unsigned coordinate. The sum
        // wraps round to the right value, 400 and -12 giving 388, as long as the result itself is
        // not below zero.
        const std::uint32_t beside = screen.At(x + dx, y + dy);
        EXPECT_GT(TextureReadback::Red(beside), 3)
            << dx << ", " << dy << ": " << TestDevice::ColorText(beside);
    }
    // Far away it stays black.
    EXPECT_LT(TextureReadback::Red(screen.At(x + 150, y)), 2);
    EXPECT_TRUE(glow.IsValid());
}

TEST_F(PostProcess, GlowWithBrillianceSelectorKeepsOnlyBrightParts)
{
    BlurRender glow(device, true, true, 0);
    ASSERT_TRUE(glow.IsValid());
    ASSERT_TRUE(glow.HasSelector());
    // HasSelector is already true at this point, so having a selector doesn't say that the device
    // can run it. Without that support the brightness test below would mean nothing, and the test
    // is skipped.
    if (!CBrillianceSelector::IsSupported())
        GTEST_SKIP() << "the device does not validate the eight-stage filter";
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    ASSERT_EQ(glow.Begin(), S_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    const LONG cy = static_cast<LONG>(TestDevice::Height() / 2);
    // The two squares differ in place and brightness alone, white against a grey of 48. Both
    // probes below lie 6 texels beyond the right edge, at 122 and 322, so the different outcome
    // can come only from the selection by brightness.
    const D3DRECT bright = {100, cy - 8, 116, cy + 8};
    const D3DRECT dim = {300, cy - 8, 316, cy + 8};
    device->Clear(1, &bright, D3DCLEAR_TARGET, 0xFFFFFFFF, 1.0f, 0);
    device->Clear(1, &dim, D3DCLEAR_TARGET, 0xFF303030, 1.0f, 0);
    ASSERT_EQ(glow.Render(1.0f, 1.0f, 1.0f, 1.0f), S_OK);
    SaveBackBuffer("glow-selected.png");
    const TestDevice::Pixels screen = TestDevice::ReadBackBuffer();
    const UINT y = static_cast<UINT>(cy);
    EXPECT_GT(TextureReadback::Red(screen.At(108 + 14, y)), 3);
    EXPECT_LT(TextureReadback::Red(screen.At(308 + 14, y)), 2);
}

// --- Texture preview --------------------------------------------------------------

TEST_F(PostProcess, TexturePreviewIsPlacedByItsTuningValues)
{
    TuningControl control;
    IDirect3DTexture9* texture = TestDevice::CreateSolidTexture(8, 0xFF00FF00);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);

    // Off until switched on; both spellings of the prefix read the same values.
    DrawDebugTexturePreview(control, texture, "Preview");
    // The first call creates the tuning values although it draws nothing; that is what lets the
    // test switch the preview on through GetValue afterwards.
    EXPECT_TRUE(control.Exists("Preview.Enable"));
    EXPECT_EQ(TestDevice::ReadBackBuffer().At(210, 20), 0xFF000000u);
    *control.GetValue("Preview.Enable") = 1.0f;
    DrawDebugTexturePreview(control, texture, "Preview.");
    // A prefix that already ends in a dot must not get a second one, or the call would create a
    // new set of values and miss the Enable just set.
    EXPECT_FALSE(control.Exists("Preview..X"));
    EXPECT_EQ(*control.GetValue("Preview.Width"), 300.0f);
    EXPECT_EQ(*control.GetValue("Preview.Alpha"), 255.0f);
    TestDevice::Pixels screen = TestDevice::ReadBackBuffer();
    EXPECT_TRUE(TestDevice::ColorNear(screen.At(210, 20), 0x00FF00, 1))
        << TestDevice::ColorText(screen.At(210, 20));
    // With the starting values the left edge falls between 195 and 210, and the picture ends above
    // row 315.
    EXPECT_EQ(screen.At(195, 20), 0xFF000000u);
    EXPECT_EQ(screen.At(210, 315), 0xFF000000u);

    *control.GetValue("Preview.X") = 20.0f;
    *control.GetValue("Preview.Y") = 30.0f;
    *control.GetValue("Preview.Width") = 10.0f;
    *control.GetValue("Preview.Height") = 10.0f;
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000, 1.0f, 0);
    DrawDebugTexturePreview(control, texture, "Preview");
    screen = TestDevice::ReadBackBuffer();
    // The values are read afresh in each call. With X 20, Y 30 and a size of 10 the square covers
    // columns 20 to 29 and rows 30 to 39, so (25, 35) is inside and (35, 35) is to the right of
    // it.
    EXPECT_TRUE(TestDevice::ColorNear(screen.At(25, 35), 0x00FF00, 1));
    EXPECT_EQ(screen.At(35, 35), 0xFF000000u);
    texture->Release();
}

} // namespace
