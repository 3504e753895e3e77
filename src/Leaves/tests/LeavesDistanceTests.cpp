// The palm crowns seen from the cameras far out over the bay, on the generated shore with
// the shipped leaves, values and shaders: loaded as the renderer loads them (every mip
// level of the file) the crowns cover as much of the picture as with the top level alone,
// and most of what they cover stands out plainly from the hill, sand or sky behind them.
#include "Engine/Leaves/Leaves.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Timer.h"
#include "TestDevice.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

namespace
{
constexpr TestDevice::Shape kShape = {640, 360, false};
// A stand-in for the sky, which the application draws and the scene does not.
constexpr D3DCOLOR kSky = D3DCOLOR_XRGB(110, 160, 225);

// Loads the shore with `levels` mip levels a map (0: all the file holds), as the
// renderer's value "MipMapNumber" does.
std::unique_ptr<Scene> LoadShore(IDirect3DDevice9* device, UINT levels)
{
    DiffuseMap::MipLevels = levels;
    DiffuseAlphaMap::MipLevels = levels;
    AlphaMap::MipLevels = levels;
    LightMap::MipLevels = levels;
    std::unique_ptr<Scene> scene(new Scene(device));
    const bool loaded = scene->Load("verdalmont.SSS", nullptr);
    DiffuseMap::MipLevels = DiffuseAlphaMap::MipLevels = AlphaMap::MipLevels = LightMap::MipLevels = 1;
    if (!loaded)
        return nullptr;
    scene->GetRoot()->Update();
    return scene;
}

// The scene from `camera` as the renderer draws it (its mip bias, no fog at the shipped
// density of 0), with or without the leaves.
TestDevice::Pixels Draw(IDirect3DDevice9* device, Scene& scene, LeavesManager& leaves, Camera* camera,
                        float mipBias, bool withLeaves, const std::string& png)
{
    CResourceManager* rm = CResourceManager::Instance();
    scene.SetCurrentCamera(camera);
    camera->Apply(device);
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, kSky, 1.0f, 0);
    device->BeginScene();
    for (DWORD sampler = 0; sampler < 2; ++sampler)
    {
        DWORD bits = 0;
        std::memcpy(&bits, &mipBias, sizeof bits);
        rm->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, bits);
    }
    rm->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    rm->SetRenderState(D3DRS_LIGHTING, TRUE);
    rm->SetRenderState(D3DRS_AMBIENT, scene.GetAmbientColor());
    FogParams fog;
    fog.color = kSky;
    fog.mode = D3DFOG_EXP2;
    fog.density = 0.0f;
    fog.ApplyTableFog();
    scene.Update();
    if (withLeaves)
    {
        rm->PushStates();
        leaves.CreateShaders(fog);
        rm->SetRenderState(D3DRS_FOGENABLE, TRUE);
        rm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
        rm->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
        rm->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
        leaves.RenderAll();
        rm->PopStates();
    }
    rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
    device->EndScene();
    IDirect3DSurface9* back = nullptr;
    device->GetRenderTarget(0, &back);
    D3DXSaveSurfaceToFileA(png.c_str(), D3DXIFF_PNG, back, nullptr, nullptr);
    back->Release();
    return TestDevice::ReadRenderTarget(device);
}

// The crowns in a picture: the pixels the leaves changed, and those among them that a
// viewer tells from what lies behind (a change of 48 or more over the three channels;
// a frond of the hill's own green changes it by a few).
struct Crowns
{
    std::size_t drawn = 0;
    std::size_t standingOut = 0;
};

Crowns CompareWithoutLeaves(const TestDevice::Pixels& without, const TestDevice::Pixels& with)
{
    Crowns crowns;
    for (std::size_t i = 0; i < with.data.size() && i < without.data.size(); ++i)
    {
        const std::uint32_t a = without.data[i], b = with.data[i];
        if ((a & 0xFFFFFF) == (b & 0xFFFFFF))
            continue;
        ++crowns.drawn;
        int change = 0;
        for (int shift = 0; shift < 24; shift += 8)
            change += std::abs(static_cast<int>((a >> shift) & 255) - static_cast<int>((b >> shift) & 255));
        crowns.standingOut += change >= 48 ? 1 : 0;
    }
    return crowns;
}

// The crowns from one camera with the scene loaded with `levels` mip levels a map.
Crowns LookAtTheCrowns(IDirect3DDevice9* device, UINT levels, const char* cameraName, const char* kind)
{
    Crowns crowns;
    std::unique_ptr<Scene> scene = LoadShore(device, levels);
    EXPECT_TRUE(scene);
    if (!scene)
        return crowns;
    TuningControl tuning;
    EXPECT_TRUE(tuning.Load());
    LeavesManager leaves(scene.get(), &tuning, "Leaves", "Leaves.txt");
    EXPECT_GT(leaves.GetCount(), 0);
    Camera* camera = scene->GetCameraByName(cameraName);
    EXPECT_NE(camera, nullptr) << cameraName;
    if (!camera)
        return crowns;
    const float bias = *tuning.GetValue("MipMapLODBias");
    const std::string name = std::string("crowns-") + cameraName + "-" + kind;
    const TestDevice::Pixels without = Draw(device, *scene, leaves, camera, bias, false, name + "-bare.png");
    const TestDevice::Pixels with = Draw(device, *scene, leaves, camera, bias, true, name + ".png");
    EXPECT_EQ(with.data.size(), static_cast<std::size_t>(kShape.width) * kShape.height);
    return CompareWithoutLeaves(without, with);
}
} // namespace

TEST(LeavesFromAfar, TheCrownsKeepTheirCoverWithTheMipChainAndStandOutFromWhatLiesBehind)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(5.0);
    // The cameras far out over the bay, onto the beach palms before the wooded hill.
    for (const char* camera : {"Camera05", "Camera02"})
    {
        const Crowns chain = LookAtTheCrowns(device, 0, camera, "chain");
        const Crowns top = LookAtTheCrowns(device, 1, camera, "top-level");
        std::printf("[ figures  ] crowns from %s: %zu pixels drawn (%zu standing out) with the mip chain, "
                    "%zu (%zu) with the top level alone\n",
                    camera, chain.drawn, chain.standingOut, top.drawn, top.standingOut);
        ASSERT_GT(top.drawn, 1500u) << camera << ": the crowns are out of sight";
        // Averaged down the chain, a frond's alpha falls below the test's reference and
        // the crowns thin out to their stems in the distance.
        EXPECT_GE(chain.drawn * 10, top.drawn * 8) << camera;
        // A frond as dark as the jungle's green hides against the hill.
        EXPECT_GE(chain.standingOut * 10, chain.drawn * 9) << camera;
    }
}
