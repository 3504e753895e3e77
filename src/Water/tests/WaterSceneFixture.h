// The scene the sea's device tests draw: a red wall stands on the water (half of it
// below), a green post rises out of it, and two white floors lie at two depths below
// it, seen by one camera from above the water; and the tuning values that give the
// water plain colours.
#pragma once

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <memory>

namespace WaterSceneFixture
{

using namespace WaterTestScene;

// Level 0 of a texture the device drew into.
inline TestDevice::Pixels ReadTexture(IDirect3DDevice9* device, IDirect3DTexture9* texture)
{
    IDirect3DSurface9* surface = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)))
        return TestDevice::Pixels();
    TestDevice::Pixels pixels = TestDevice::ReadSurface(device, surface);
    surface->Release();
    return pixels;
}

// Keeps the back buffer as a picture file for a person to look at.
inline void SaveScreen(IDirect3DDevice9* device, const char* file)
{
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
    {
        D3DXSaveSurfaceToFileA(file, D3DXIFF_PNG, back, nullptr, nullptr);
        back->Release();
    }
}

// What the depth image holds at a pixel, 0..1.
inline float DepthAt(const TestDevice::Pixels& image, LONG x, LONG y)
{
    return ((image.At(static_cast<UINT>(x), static_cast<UINT>(y)) >> 16) & 0xFF) / 255.0f;
}

class WaterScene : public ::testing::Test
{
protected:
    // The sea of this scene with our own effect reader, before its set-up.
    void PrepareSea(ShallowWater& water, int quality = 2)
    {
        water.SetQuality(quality);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName("VerdalmontWater.fx");
        water.GetPond().SetTryNativeEffect(false);
    }

    void SetUp() override
    {
        device = TestDevice::Get();
        ASSERT_NE(device, nullptr);
        camera = std::make_unique<Camera>("View");
        const D3DXVECTOR3 eye(0, -400, 120);
        camera->SetPosition(&eye);
        camera->SetTargetPoint(D3DXVECTOR3(0, 100, 0));
        camera->SetNearPlane(5);
        camera->SetFarPlane(5000);
        camera->SetFov(1.2f);
        camera->SetAspectRatio(static_cast<float>(TestDevice::Width()) / TestDevice::Height());
        camera->UpdateViewMatrix();
        sea = Floor("Sea", 0, 400, 0, 2400, 0xFF000000);
        wall = Wall("Wall", 0, 200, -60, 100, 120, 0xFFFF0000);
        post = Wall("Post", 200, 0, -60, 60, 30, 0xFF00FF00);
        shallow = Floor("ShallowFloor", -200, 0, -20, 100, 0xFFFFFFFF);
        deep = Floor("DeepFloor", -40, 40, -100, 100, 0xFFFFFFFF);
        tuning = std::make_unique<TuningControl>();
        tuning->GetFloat("Water.Refraction.DepthFactor", 0.002f);
        tuning->GetFloat("Water.Refraction.Attenuation", 1.5f);
        tuning->GetFloat("Water.Reflection.Intensity", 1.0f);
        tuning->GetFloat("Water.Reflection.Color.R", 1.0f);
        tuning->GetFloat("Water.Reflection.Color.G", 1.0f);
        tuning->GetFloat("Water.Reflection.Color.B", 1.0f);
        tuning->GetFloat("Water.Refraction.ShadeColor.R", 0.45f);
        tuning->GetFloat("Water.Refraction.ShadeColor.G", 0.95f);
        tuning->GetFloat("Water.Refraction.ShadeColor.B", 0.9f);
        tuning->GetFloat("Water.Refraction.FogColor.R", 0.02f);
        tuning->GetFloat("Water.Refraction.FogColor.G", 0.2f);
        tuning->GetFloat("Water.Refraction.FogColor.B", 0.45f);
        tuning->GetFloat("Water.ReflectionTexture.BackgroundColor.r", 0.55f);
        tuning->GetFloat("Water.ReflectionTexture.BackgroundColor.g", 0.75f);
        tuning->GetFloat("Water.ReflectionTexture.BackgroundColor.b", 0.95f);
        tuning->GetFloat("Fog.WaterDensity", 0.0f);
    }

    // The scene's plain colours: each object's ambient colour on a white material
    // with no light.
    void FlatColours()
    {
        CResourceManager* rm = CResourceManager::Instance();
        D3DMATERIAL9 white = {};
        white.Ambient = D3DXCOLOR(1, 1, 1, 1);
        device->SetMaterial(&white);
        rm->SetRenderState(D3DRS_LIGHTING, TRUE);
        rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
        rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
        rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
        for (DWORD light = 0; light < 8; ++light)
            device->LightEnable(light, FALSE);
    }

    // One frame of the sea over the scene's plain colours.
    template <class Water> void DrawFrame(Water& water, D3DCOLOR background = 0xFF808080)
    {
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, background, 1.0f, 0);
        FlatColours();
        camera->Apply(device);
        water.RenderTextures(camera.get());
        CResourceManager::Instance()->SetRenderState(D3DRS_FOGENABLE, FALSE);
        water.Render();
        device->EndScene();
    }

    // Where a world point lands in a target of the given size seen by the camera.
    POINT Project(float x, float y, float z, UINT width, UINT height)
    {
        D3DXVECTOR4 clip;
        const D3DXVECTOR4 p(x, y, z, 1);
        D3DXMATRIX vp = camera->GetViewMatrix() * camera->GetProjectionMatrix();
        D3DXVec4Transform(&clip, &p, &vp);
        return {static_cast<LONG>((clip.x / clip.w * 0.5f + 0.5f) * width),
                static_cast<LONG>((0.5f - clip.y / clip.w * 0.5f) * height)};
    }

    // The same for an image drawn by the mirrored camera (upside down): the point's
    // mirror image below the water.
    POINT ProjectMirrored(float x, float y, float z, UINT width, UINT height)
    {
        POINT p = Project(x, y, -z, width, height);
        p.y = static_cast<LONG>(height) - 1 - p.y;
        return p;
    }

    IDirect3DDevice9* device = nullptr;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<GeomObject> sea, wall, post, shallow, deep;
    std::unique_ptr<TuningControl> tuning;
};

} // namespace WaterSceneFixture
