// The gamma ramp, cube visibility, fog and the render-target description.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

namespace
{

// Multiplying by 257 repeats the byte in both halves of the word, so 0 to 255 spans the full
// range: 255 * 257 = 65535, where a shift by 8 would stop at 65280.
D3DGAMMARAMP NeutralRamp()
{
    D3DGAMMARAMP ramp;
    for (int i = 0; i < 256; ++i)
        ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
    return ramp;
}

// A byte comparison is enough because the structure is three WORD arrays with no padding between
// them.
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
    // Entries 0 and 1 are expected unscaled: green[1] stays 257 although the factor is 0.5.
    // Scaling shows from entry 2 on.
    EXPECT_EQ(ramp.red[0], saved.red[0]);
    EXPECT_EQ(ramp.green[1], saved.green[1]);
    // Entry 2 is 2 * 257 = 514 and halves to 257. The last entry halves to 32767.5, and the
    // fraction is cut off, not rounded.
    EXPECT_EQ(ramp.blue[2], static_cast<WORD>(514 / 2));
    EXPECT_EQ(ramp.red[255], static_cast<WORD>(65535 / 2));

    // Each ramp starts from the saved one: 0.5 and then 1.0 gives the saved ramp back.
    DXUtil::BuildGammaRamp(saved, DXUtil::GammaScale, 1.0, &ramp);
    EXPECT_TRUE(SameRamp(ramp, saved));

    DXUtil::BuildGammaRamp(saved, DXUtil::GammaPower, 2.0, &ramp);
    EXPECT_EQ(ramp.red[255], 65535);
    // The exponent is the reciprocal of the parameter, so 2.0 means a square root: 64 * 257 =
    // 16448 becomes 32831, which brightens the middle while 65535 stays put.
    EXPECT_EQ(ramp.red[64], static_cast<WORD>(65535.0 * std::sqrt(64 * 257 / 65535.0)));
    EXPECT_GT(ramp.red[64], saved.red[64]);

    // Entries stay within 16 bits whatever the parameter.
    EXPECT_EQ(DXUtil::GammaScale(65535, 2.0), 65535);
    // Zero has no reciprocal to serve as exponent; the value must come back unchanged.
    EXPECT_EQ(DXUtil::GammaPower(40000, 0.0), 40000);
}

// The saved ramp is the device's own, with its high bytes: a shift by 8 bits would
// turn 0xFFFF into 0xFF00. A device that reports no usable ramp gets the neutral one.
TEST(GammaRamp, SavesTheDeviceRampUnshiftedAndRestoresIt)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    D3DGAMMARAMP original;
    // Read before the first apply below, which overwrites the ramp on the device.
    device->GetGammaRamp(0, &original);

    DXUtil::ApplyGammaRamp(device, DXUtil::GammaScale, 0.5);
    D3DGAMMARAMP saved;
    ASSERT_TRUE(DXUtil::GetSavedGammaRamp(&saved));
    // A usable ramp is one that rises from its first to its last red entry; a flat one, such as
    // all zeros, takes the other branch.
    if (original.red[255] > original.red[0])
        EXPECT_TRUE(SameRamp(saved, original));
    else
        EXPECT_TRUE(SameRamp(saved, NeutralRamp()));
    EXPECT_GT(saved.red[255], 0xFF00);

    // The device was last given the halved ramp. Saving again here would make that the new base
    // and darken further with each apply.
    DXUtil::ApplyGammaRamp(device, DXUtil::GammaScale, 1.0);
    D3DGAMMARAMP again;
    ASSERT_TRUE(DXUtil::GetSavedGammaRamp(&again));
    EXPECT_TRUE(SameRamp(again, saved));
    DXUtil::RestoreGammaRamp(device);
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
    // A point is inside a plane when a*x + b*y + c*z + d >= 0; the last plane gives 10 - z >= 0,
    // so z <= 10.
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
    // Half sizes extend both ways from the centre: 1.4 with 0.5 spans x from 0.9 to 1.9, so the
    // corners at 0.9 are inside. With half size 9 the corners lie at x = -9 and 9, all outside.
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
        // The check must ask the camera for its planes itself, as nothing else here calls
        // UpdateFrustumPlanes.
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
    // The device is read directly next, so states held in the cache have to reach it first. The
    // cache's own GetRenderState is used without a sync.
    states->SyncStates();
    DWORD value = 0;
    TestDevice::Get()->GetRenderState(D3DRS_FOGEND, &value);
    float end;
    // Direct3D 9 carries float states as their bit pattern in a DWORD, so the bits are copied
    // back, not converted.
    std::memcpy(&end, &value, sizeof(end));
    EXPECT_EQ(end, 200.0f);
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGVERTEXMODE), static_cast<DWORD>(D3DFOG_LINEAR));
    EXPECT_EQ(states->GetRenderState(D3DRS_RANGEFOGENABLE), static_cast<DWORD>(TRUE));
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(TRUE));

    DXUtil::FogParams none;
    // Left at its defaults, the description must switch off the fog that the linear case enabled.
    none.ApplyVertexFog();
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGENABLE), static_cast<DWORD>(FALSE));

    DXUtil::FogParams exponential;
    exponential.mode = D3DFOG_EXP2;
    exponential.density = 0.25f;
    exponential.ApplyTableFog();
    EXPECT_EQ(states->GetRenderState(D3DRS_FOGTABLEMODE), static_cast<DWORD>(D3DFOG_EXP2));
    states->SyncStates();
    TestDevice::Get()->GetRenderState(D3DRS_FOGDENSITY, &value);
    float density;
    std::memcpy(&density, &value, sizeof(density));
    EXPECT_EQ(density, 0.25f);
}

TEST(Utilities, RenderTargetDescription)
{
    D3DSURFACE_DESC desc;
    ASSERT_TRUE(DXUtil::GetRenderTargetDesc(TestDevice::Get(), &desc));
    EXPECT_EQ(desc.Width, TestDevice::Width());
    // A null device is reported as failure.
    EXPECT_FALSE(DXUtil::GetRenderTargetDesc(nullptr, &desc));
}
