// Cached transforms, the user clip plane and lights on the real device.
#include "Engine/Graphics/ResourceManager.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Checks the resource manager's cached transforms, clip plane and lights by comparing what the
// manager reports with what the Direct3D device really holds. The helpers read the device
// directly, so a value that only reached the cache fails the test. Several tests also write to the
// device behind the manager's back, which shows whether a later manager call sends a value again
// or is answered from the cache. The manager's state carries over from test to test, even across a
// device reset, so the fixture puts back what it needs and tests that enable lights switch them
// off again.
D3DXMATRIX DeviceTransform(D3DTRANSFORMSTATETYPE type)
{
    D3DMATRIX matrix;
    TestDevice::Get()->GetTransform(type, &matrix);
    return D3DXMATRIX(matrix);
}

// Reads plane 0 whatever index a test passed to the manager. The zeroed array makes a failed read
// show up as an all-zero plane.
D3DXPLANE DevicePlane()
{
    float plane[4] = {};
    TestDevice::Get()->GetClipPlane(0, plane);
    return D3DXPLANE(plane);
}

// A tolerance of 0 demands equal elements, which fits matrices passed through unchanged; computed
// ones need some slack.
void ExpectMatrixNear(const D3DXMATRIX& actual, const D3DXMATRIX& expected, float tolerance)
{
    for (int row = 0; row < 4; ++row)
        for (int column = 0; column < 4; ++column)
            EXPECT_NEAR(actual(row, column), expected(row, column), tolerance) << row << "," << column;
}

// Compares raw coefficients without normalising, so (0, 1, 0, -2) and (0, 2, 0, -4) differ here
// although they describe the same plane.
void ExpectPlaneNear(const D3DXPLANE& actual, const D3DXPLANE& expected)
{
    EXPECT_NEAR(actual.a, expected.a, 1e-4f);
    EXPECT_NEAR(actual.b, expected.b, 1e-4f);
    EXPECT_NEAR(actual.c, expected.c, 1e-4f);
    EXPECT_NEAR(actual.d, expected.d, 1e-4f);
}

// Returns null on failure, which the caller must check. Otherwise the caller owns one reference
// and has to release it.
IDirect3DVertexShader9* MakeVertexShader()
{
    const char source[] = "vs_1_1\n dcl_position v0\n mov oPos, v0\n";
    ID3DXBuffer* code = nullptr;
    // The length leaves out the terminating null, which is not part of the assembler source.
    if (FAILED(D3DXAssembleShader(source, sizeof(source) - 1, nullptr, nullptr, 0, &code, nullptr)))
        return nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    TestDevice::Get()->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
    code->Release();
    return shader;
}

class Transforms : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestDevice::Get());
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        // The near scale goes back to 0 before the projection is set, or a scale left by an
        // earlier test would alter the identity sent to the device.
        manager->SetProjectionNearScale(0.0f);
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        manager->SetTransform(D3DTS_VIEW, &identity);
        manager->SetTransform(D3DTS_PROJECTION, &identity);
        manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
        // A shader left bound would switch ApplyClipPlane to clip space in tests that expect the
        // world plane.
        TestDevice::Get()->SetVertexShader(nullptr);
    }

    CResourceManager* manager = CResourceManager::Instance();
};

} // namespace

TEST_F(Transforms, AreCachedByTypeAndAlwaysSent)
{
    D3DXMATRIX world, texture3, extra;
    D3DXMatrixTranslation(&world, 1.0f, 2.0f, 3.0f);
    D3DXMatrixScaling(&texture3, 2.0f, 3.0f, 1.0f);
    D3DXMatrixRotationY(&extra, 0.5f);
    manager->SetTransform(D3DTS_WORLD, &world);
    manager->SetTransform(D3DTS_TEXTURE3, &texture3);
    // Read back below before any other type without its own slot is set, because such types share
    // one matrix.
    manager->SetTransform(D3DTS_WORLDMATRIX(7), &extra);
    EXPECT_EQ(*manager->GetTransform(D3DTS_WORLD), world);
    EXPECT_EQ(*manager->GetTransform(D3DTS_TEXTURE3), texture3);
    EXPECT_EQ(*manager->GetTransform(D3DTS_WORLDMATRIX(7)), extra);
    // Types without a slot of their own share the scratch matrix.
    EXPECT_EQ(manager->GetTransform(D3DTS_WORLDMATRIX(7)), manager->GetTransform(D3DTS_WORLDMATRIX(9)));
    ExpectMatrixNear(DeviceTransform(D3DTS_WORLD), world, 0.0f);

    // Sent again even when the cache holds the same matrix.
    D3DXMATRIX other;
    D3DXMatrixIdentity(&other);
    // Bypasses the manager, so the cache still holds the translation while the device holds
    // identity. Only a real send can make the next check pass.
    TestDevice::Get()->SetTransform(D3DTS_WORLD, &other);
    manager->SetTransform(D3DTS_WORLD, &world);
    ExpectMatrixNear(DeviceTransform(D3DTS_WORLD), world, 0.0f);
}

// The clip-space plane depends on view and projection alone, as the plane is given in world space.
// World and texture matrices must therefore leave it valid.
TEST_F(Transforms, ViewAndProjectionMarkTheClipPlaneStale)
{
    D3DXMATRIX matrix;
    D3DXMatrixTranslation(&matrix, 0.0f, 0.0f, 5.0f);
    struct Case
    {
        D3DTRANSFORMSTATETYPE type;
        bool stale;
    };
    for (const Case& c : {Case{D3DTS_VIEW, true}, Case{D3DTS_PROJECTION, true}, Case{D3DTS_WORLD, false},
                          Case{D3DTS_TEXTURE0, false}, Case{D3DTS_WORLD1, false}})
    {
        // Clears the flag before each case. Without this the view case would leave it set and the
        // world and texture cases would fail.
        manager->UpdateClipPlane();
        ASSERT_FALSE(manager->IsClipPlaneStale());
        manager->SetTransform(c.type, &matrix);
        EXPECT_EQ(manager->IsClipPlaneStale(), c.stale) << c.type;
    }
}

TEST_F(Transforms, NearScalePushesTheDevicesNearPlaneOnly)
{
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 1.25f, 1.0f, 1000.0f);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    ExpectMatrixNear(DeviceTransform(D3DTS_PROJECTION), projection, 0.0f);

    manager->SetProjectionNearScale(0.5f);
    D3DXMATRIX pushed;
    // Near plane 1.0 with scale 0.5 is expected to act as 1.5, with the far plane still 1000.
    // Element (3, 2) then moves from about -1.001 to -1.502, far beyond the tolerance.
    D3DXMatrixPerspectiveFovLH(&pushed, 0.8f, 1.25f, 1.5f, 1000.0f);
    ExpectMatrixNear(DeviceTransform(D3DTS_PROJECTION), pushed, 1e-4f);
    // The cache keeps the caller's matrix; only the device copy is pushed. That is how setting the
    // scale back to 0 can restore the exact projection.
    EXPECT_EQ(*manager->GetTransform(D3DTS_PROJECTION), projection);

    manager->SetProjectionNearScale(0.0f);
    ExpectMatrixNear(DeviceTransform(D3DTS_PROJECTION), projection, 0.0f);
}

TEST_F(Transforms, DisabledClipPlaneIsLeftAlone)
{
    const float plane[4] = {0.0f, 1.0f, 0.0f, -2.0f};
    // Passed with index 3 yet expected in device plane 0, the one DevicePlane reads.
    manager->SetClipPlane(3, plane);
    ExpectPlaneNear(DevicePlane(), D3DXPLANE(plane));
    const float other[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    // A marker plane written past the manager: if ApplyClipPlane sent anything while clipping is
    // disabled, the marker would be gone.
    TestDevice::Get()->SetClipPlane(0, other);
    EXPECT_FALSE(manager->ApplyClipPlane());
    ExpectPlaneNear(DevicePlane(), D3DXPLANE(other));
    // The flag has to stay set, so that the plane is still worked out once clipping is enabled.
    EXPECT_TRUE(manager->IsClipPlaneStale());
}

// Under a vertex shader the device needs the plane in clip space: the world plane
// transformed by the inverse transpose of view × projection.
TEST_F(Transforms, ClipPlaneFollowsThePipeline)
{
    IDirect3DVertexShader9* shader = MakeVertexShader();
    ASSERT_TRUE(shader);
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0.0f, 5.0f, -10.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 1.0f, 4.0f / 3.0f, 1.0f, 500.0f);
    manager->SetTransform(D3DTS_VIEW, &view);
    manager->SetTransform(D3DTS_PROJECTION, &projection);
    const float worldPlane[4] = {0.0f, 1.0f, 0.0f, -1.0f}; // y = 1
    manager->SetClipPlane(0, worldPlane);
    manager->SetRenderState(D3DRS_CLIPPLANEENABLE, D3DCLIPPLANE0);

    // Bound on the device directly, not through the manager; ApplyClipPlane is still expected to
    // choose the clip-space form.
    TestDevice::Get()->SetVertexShader(shader);
    // True here means the clip-space plane was recomputed, which the new view, projection and
    // plane require.
    EXPECT_TRUE(manager->ApplyClipPlane());
    EXPECT_FALSE(manager->IsClipPlaneStale());
    EXPECT_FALSE(manager->IsWorldClipPlaneOnDevice());
    const D3DXPLANE clipPlane = DevicePlane();
    ExpectPlaneNear(clipPlane, manager->GetClipSpaceClipPlane());
    // Same signed distance for world points and their clip-space images.
    D3DXMATRIX viewProjection = view * projection;
    for (const D3DXVECTOR3& point : {D3DXVECTOR3(1.0f, 3.0f, 2.0f), D3DXVECTOR3(-2.0f, 0.0f, 7.0f)})
    {
        // All four components count, w included and undivided: dividing by w would scale the
        // distance. For the plane y = 1 the points give 3 - 1 = 2 and 0 - 1 = -1, so both sides
        // are covered.
        D3DXVECTOR4 clip;
        D3DXVec3Transform(&clip, &point, &viewProjection);
        const float world =
            worldPlane[0] * point.x + worldPlane[1] * point.y + worldPlane[2] * point.z + worldPlane[3];
        const float inClip =
            clipPlane.a * clip.x + clipPlane.b * clip.y + clipPlane.c * clip.z + clipPlane.d * clip.w;
        EXPECT_NEAR(inClip, world, 1e-3f);
    }

    // Again without a change: sent again, not recomputed, and the device held no world plane.
    const float stray[4] = {1.0f, 0.0f, 0.0f, 0.0f};
    TestDevice::Get()->SetClipPlane(0, stray);
    EXPECT_FALSE(manager->ApplyClipPlane());
    ExpectPlaneNear(DevicePlane(), clipPlane);

    // Without a shader the world plane goes back.
    TestDevice::Get()->SetVertexShader(nullptr);
    EXPECT_FALSE(manager->ApplyClipPlane());
    EXPECT_TRUE(manager->IsWorldClipPlaneOnDevice());
    ExpectPlaneNear(DevicePlane(), D3DXPLANE(worldPlane));

    shader->Release();
    manager->SetRenderState(D3DRS_CLIPPLANEENABLE, 0);
}

TEST_F(Transforms, LightsAreCountedOnceAndReadFromTheCache)
{
    IDirect3DDevice9* device = TestDevice::Get();
    // Counts are compared with this starting value rather than 0, since enabled lights survive a
    // device reset.
    const int count = manager->GetEnabledLightCount();
    EXPECT_EQ(manager->LightEnable(3, TRUE), D3D_OK);
    // The second enable is answered by the cache: a disable slipped onto the device stays.
    device->LightEnable(3, FALSE);
    EXPECT_EQ(manager->LightEnable(3, TRUE), D3D_OK);
    // Starts as TRUE, so the check below passes only if the device really reports the light as
    // off.
    BOOL enabled = TRUE;
    device->GetLightEnable(3, &enabled);
    EXPECT_FALSE(enabled);
    EXPECT_EQ(manager->GetEnabledLightCount(), count + 1);
    EXPECT_TRUE(manager->IsLightEnabled(3));
    // Any non-zero value counts as one enable.
    EXPECT_EQ(manager->LightEnable(3, 128), D3D_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), count + 1);
    EXPECT_EQ(manager->LightEnable(3, FALSE), D3D_OK);
    EXPECT_EQ(manager->GetEnabledLightCount(), count);

    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DXCOLOR(1.0f, 0.5f, 0.25f, 1.0f);
    light.Direction = D3DXVECTOR3(0.0f, -1.0f, 0.0f);
    EXPECT_EQ(manager->SetLight(5, &light), D3D_OK);
    D3DLIGHT9 out = {};
    // A disabled light gives E_FAIL, yet the structure is still filled from the cache. The result
    // tells whether the light is enabled, not whether the data is usable.
    EXPECT_EQ(manager->GetLight(5, &out), E_FAIL);
    EXPECT_EQ(out.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(out.Diffuse.g, 0.5f);
    manager->LightEnable(5, TRUE);
    EXPECT_EQ(manager->GetLight(5, &out), S_OK);
    manager->LightEnable(5, FALSE);

    // Limits the log search to messages written by the refused calls below.
    const std::size_t mark = TestDevice::LogMark();
    EXPECT_EQ(manager->LightEnable(8, TRUE), D3DERR_INVALIDCALL);
    EXPECT_EQ(manager->SetLight(9, &light), D3DERR_INVALIDCALL);
    EXPECT_EQ(manager->GetLight(8, &out), D3DERR_INVALIDCALL);
    EXPECT_NE(TestDevice::LogSince(mark).find("light 8 does not exist"), std::string::npos);
    // The refused enable of light 8 must not have raised the count.
    EXPECT_EQ(manager->GetEnabledLightCount(), count);
}

// The caches keep their values across a reset, and the device gets them back: an
// enable of a light the cache holds as enabled must not leave it dark.
TEST_F(Transforms, CachesSurviveADeviceResetAndTheDeviceAgrees)
{
    IDirect3DDevice9* device = TestDevice::Get();
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 4.0f, 5.0f, 6.0f);
    manager->SetTransform(D3DTS_WORLD, &world);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DXCOLOR(0.0f, 1.0f, 0.0f, 1.0f);
    light.Direction = D3DXVECTOR3(1.0f, 0.0f, 0.0f);
    ASSERT_EQ(manager->SetLight(1, &light), D3D_OK);
    manager->LightEnable(1, TRUE);
    const int count = manager->GetEnabledLightCount();

    ASSERT_TRUE(TestDevice::ResetToDefaults());
    EXPECT_EQ(*manager->GetTransform(D3DTS_WORLD), world);
    EXPECT_TRUE(manager->IsLightEnabled(1));
    EXPECT_EQ(manager->GetEnabledLightCount(), count);

    ExpectMatrixNear(DeviceTransform(D3DTS_WORLD), world, 0.0f);
    // Starts as FALSE, the opposite of what is expected, so a failed read cannot pass for an
    // enabled light.
    BOOL enabled = FALSE;
    device->GetLightEnable(1, &enabled);
    EXPECT_TRUE(enabled);
    D3DLIGHT9 onDevice = {};
    ASSERT_EQ(device->GetLight(1, &onDevice), D3D_OK);
    EXPECT_EQ(onDevice.Type, D3DLIGHT_DIRECTIONAL);
    EXPECT_EQ(onDevice.Diffuse.g, 1.0f);
    // The cached enable would outlive the next reset too, so it is undone here.
    manager->LightEnable(1, FALSE);
}
