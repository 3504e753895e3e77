// The gamma ramp, the stopwatch and the small Direct3D utilities.
#include "Engine/DXErrorString.h"
#include "Engine/DXUtil.h"
#include "Engine/ResourceManager.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

D3DGAMMARAMP NeutralRamp()
{
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
    return ramp;
}

bool SameRamp(const D3DGAMMARAMP& a, const D3DGAMMARAMP& b)
{
    return std::memcmp(&a, &b, sizeof(a)) == 0;
}

} // namespace

TEST(GammaRamp, IsBuiltFromTheSavedRampWithoutCompounding)
{
    const D3DGAMMARAMP saved = NeutralRamp();
    D3DGAMMARAMP ramp;

    DXUtil::BuildGammaRamp(saved, DXUtil::GammaScale, 0.5, &ramp);
    EXPECT_EQ(ramp.red[0], saved.red[0]);
    EXPECT_EQ(ramp.green[1], saved.green[1]);
    EXPECT_EQ(ramp.blue[2], static_cast<WORD>(514 / 2));
    EXPECT_EQ(ramp.red[255], static_cast<WORD>(65535 / 2));

    // Each ramp starts from the saved one: 0.5 and then 1.0 gives the saved ramp back.
    DXUtil::BuildGammaRamp(saved, DXUtil::GammaScale, 1.0, &ramp);
    EXPECT_TRUE(SameRamp(ramp, saved));

    DXUtil::BuildGammaRamp(saved, DXUtil::GammaPower, 2.0, &ramp);
    EXPECT_EQ(ramp.red[255], 65535);
    EXPECT_EQ(ramp.red[64], static_cast<WORD>(65535.0 * std::sqrt(64 * 257 / 65535.0)));
    EXPECT_GT(ramp.red[64], saved.red[64]);

    // Entries stay within 16 bits whatever the parameter.
    EXPECT_EQ(DXUtil::GammaScale(65535, 2.0), 65535);
    EXPECT_EQ(DXUtil::GammaPower(40000, 0.0), 40000);
}

// The saved ramp is the device's own, with its high bytes: a shift by 8 bits would
// turn 0xFFFF into 0xFF00. A device that reports no usable ramp gets the neutral one.
TEST(GammaRamp, SavesTheDeviceRampUnshiftedAndRestoresIt)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    D3DGAMMARAMP original;
    device->GetGammaRamp(0, &original);

    DXUtil::ApplyGammaRamp(device, DXUtil::GammaScale, 0.5);
    D3DGAMMARAMP saved;
    ASSERT_TRUE(DXUtil::GetSavedGammaRamp(&saved));
    if (original.red[255] > original.red[0])
        EXPECT_TRUE(SameRamp(saved, original));
    else
        EXPECT_TRUE(SameRamp(saved, NeutralRamp()));
    EXPECT_GT(saved.red[255], 0xFF00);

    DXUtil::ApplyGammaRamp(device, DXUtil::GammaScale, 1.0);
    D3DGAMMARAMP again;
    ASSERT_TRUE(DXUtil::GetSavedGammaRamp(&again));
    EXPECT_TRUE(SameRamp(again, saved));
    DXUtil::RestoreGammaRamp(device);
}

TEST(Stopwatch, RunsStopsAndNeverJumps)
{
    DXUtil::CStopwatch stopwatch;
    EXPECT_EQ(stopwatch.Command(7), -1.0f);
    EXPECT_EQ(stopwatch.Command(0), -1.0f);

    stopwatch.Command(DXUtil::StopwatchStart);
    const float started = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(started, 0.0f);
    Sleep(5);
    // A second start while running leaves the time where it was going.
    stopwatch.Command(DXUtil::StopwatchStart);
    const float afterRestart = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(afterRestart, started);

    stopwatch.Command(DXUtil::StopwatchStop);
    const float stopped = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(stopped, afterRestart);
    Sleep(20);
    EXPECT_EQ(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);
    stopwatch.Command(DXUtil::StopwatchStop);
    EXPECT_EQ(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);

    // Going on after a stop continues from the stopped time.
    stopwatch.Command(DXUtil::StopwatchStart);
    EXPECT_GE(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);
}

TEST(Stopwatch, ProcessWideOneStartsAtZero)
{
    DXUtil::Stopwatch(DXUtil::StopwatchStart);
    const float time = DXUtil::Stopwatch(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(time, 0.0f);
    EXPECT_LT(time, 60.0f);
}

TEST(SystemQueries, A64BitProcessIsNoWow64Process)
{
    EXPECT_FALSE(IsWow64());
}

namespace
{

// Frustum of the box |x|, |y| <= 1, 0 <= z <= 10 (planes face inwards).
struct BoxCamera
{
    const D3DXPLANE* UpdateFrustumPlanes()
    {
        ++updates;
        return planes;
    }
    D3DXPLANE planes[6] = {{1, 0, 0, 1}, {-1, 0, 0, 1}, {0, -1, 0, 1},
                           {0, 1, 0, 1}, {0, 0, 1, 0},  {0, 0, -1, 10}};
    int updates = 0;
};

} // namespace

TEST(CubeVisibility, AnyCornerInsideMakesTheCubeVisible)
{
    struct Case
    {
        D3DXVECTOR3 centre, halfSize;
        bool visible;
    };
    const Case cases[] = {
        {{0, 0, 5}, {0.5f, 0.5f, 0.5f}, true},    // wholly inside
        {{1.4f, 0, 5}, {0.5f, 0.5f, 0.5f}, true}, // two corners inside
        {{3, 0, 5}, {0.5f, 0.5f, 0.5f}, false},   // beside
        {{0, 0, -2}, {0.5f, 0.5f, 0.5f}, false},  // behind
        {{0, 0, 5}, {9, 9, 9}, false},            // around: no corner inside
        {{1, 1, 10}, {0, 0, 0}, true},            // a point on the edge counts
    };
    for (const Case& c : cases)
    {
        BoxCamera camera;
        EXPECT_EQ(DXUtil::IsCubeVisible(&camera, c.centre, c.halfSize), c.visible)
            << c.centre.x << "," << c.centre.y << "," << c.centre.z;
        EXPECT_GE(camera.updates, 1);
    }
}

TEST(FogParams, SetTheirStatesThroughTheCache)
{
    ASSERT_TRUE(TestDevice::Get());
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    CResourceManager* states = CResourceManager::Instance();
    DXUtil::FogParams linear;
    linear.color = 0xFF336699;
    linear.mode = D3DFOG_LINEAR;
    linear.start = 10.0f;
    linear.end = 200.0f;
    linear.rangeFog = true;
    linear.ApplyVertexFog();
    DWORD value = 0;
    TestDevice::Get()->GetRenderState(D3DRS_FOGEND, &value);
    float end;
    std::memcpy(&end, &value, sizeof(end));
    EXPECT_EQ(end, 200.0f);
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGVERTEXMODE), static_cast<DWORD>(D3DFOG_LINEAR));
    EXPECT_EQ(states->GetRenderState(D3DRS_RANGEFOGENABLE), static_cast<DWORD>(TRUE));
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(TRUE));

    DXUtil::FogParams none;
    none.ApplyVertexFog();
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));

    DXUtil::FogParams exponential;
    exponential.mode = D3DFOG_EXP2;
    exponential.density = 0.25f;
    exponential.ApplyTableFog();
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGTABLEMODE), static_cast<DWORD>(D3DFOG_EXP2));
    TestDevice::Get()->GetRenderState(D3DRS_FOGDENSITY, &value);
    float density;
    std::memcpy(&density, &value, sizeof(density));
    EXPECT_EQ(density, 0.25f);
}

TEST(Utilities, RenderTargetTextAndErrorNames)
{
    D3DSURFACE_DESC desc;
    ASSERT_TRUE(DXUtil::GetRenderTargetDesc(TestDevice::Get(), &desc));
    EXPECT_EQ(desc.Width, TestDevice::Width());
    EXPECT_FALSE(DXUtil::GetRenderTargetDesc(nullptr, &desc));

    wchar_t wide[8];
    DXUtil::AnsiToWide("Palm", wide, 8);
    EXPECT_STREQ(wide, L"Palm");
    DXUtil::AnsiToWide("Palm", wide, -1);
    EXPECT_STREQ(wide, L"Palm");
    char text[4];
    DXUtil::WideToAnsi(L"Ab", text, 4);
    EXPECT_STREQ(text, "Ab");
    DXUtil::WideToAnsi(L"Abcdef", text, 4);
    EXPECT_EQ(text[3], '\0');

    EXPECT_STREQ(DXGetErrorString(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(DXGetErrorString(E_FAIL), "E_FAIL");
    EXPECT_STREQ(DXGetErrorString(static_cast<HRESULT>(0x82000007)), "0x82000007");

    EXPECT_EQ(DXUtil::TraceHResult("file.cpp", 12, E_FAIL, "message"), E_FAIL);
    const std::uint64_t first = DXUtil::ReadTimeStampCounter();
    EXPECT_GE(DXUtil::ReadTimeStampCounter(), first);
}
