// The sea drawn on the real device over a small generated scene: a red wall stands
// on the water (half of it below), a green post rises out of it, and two grey floors lie
// at two depths below it.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using namespace WaterTestScene;

// Half floats of an R16F target, or the red channel of an ARGB one, as 0..1.
std::vector<float> ReadRed(IDirect3DDevice9* device, IDirect3DTexture9* texture, UINT* width)
{
    std::vector<float> out;
    IDirect3DSurface9* surface = nullptr;
    if (!texture || FAILED(texture->GetSurfaceLevel(0, &surface)))
        return out;
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(surface, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            for (UINT y = 0; y < desc.Height; ++y)
                for (UINT x = 0; x < desc.Width; ++x)
                {
                    const BYTE* row = static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch;
                    if (desc.Format == D3DFMT_R16F)
                    {
                        float value = 0;
                        D3DXFloat16To32Array(&value, reinterpret_cast<const D3DXFLOAT16*>(row) + x, 1);
                        out.push_back(value);
                    }
                    else
                        out.push_back(((reinterpret_cast<const DWORD*>(row)[x] >> 16) & 0xFF) / 255.0f);
                }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    surface->Release();
    *width = desc.Width;
    return out;
}

class WaterScene : public ::testing::Test
{
protected:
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

    IDirect3DDevice9* device = nullptr;
    std::unique_ptr<Camera> camera;
    std::unique_ptr<GeomObject> sea, wall, post, shallow, deep;
    std::unique_ptr<TuningControl> tuning;
};

TEST_F(WaterScene, ImagesShowWhatIsAboveAndBelowCutAtTheWater)
{
    ShallowWater water;
    water.SetQuality(2);
    water.SetWaterObjects(sea.get(), sea.get());
    water.SetEffectFileName("VerdalmontWater.fx");
    water.GetPond().SetTryNativeEffect(false);
    ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
    ASSERT_EQ(water.GetQuality(), 2);
    water.AddAbovewaterObject(wall.get());
    water.AddUnderwaterObject(post.get());
    water.AddUnderwaterObject(shallow.get());
    water.AddUnderwaterObject(deep.get());

    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
    FlatColours();
    camera->Apply(device);
    water.RenderTextures(camera.get());
    CResourceManager::Instance()->SetRenderState(D3DRS_FOGENABLE, FALSE);
    water.Render();
    device->EndScene();
    EXPECT_NE(water.GetPond().GetEffect(), nullptr) << water.GetPond().GetCompileErrors();
    EXPECT_FALSE(sea->IsVisible()) << "the pond draws the sea, not the scene";

    // Reflection: the wall's upper half mirrored below the water line; its lower half,
    // under the water, is cut away. The mirrored camera draws the image upside down.
    CRenderToTexture& reflection = water.GetReflectionTarget();
    TestDevice::Pixels image = TestDevice::ReadSurface(device, [&] {
        IDirect3DSurface9* s = nullptr;
        reflection.GetTexture()->GetSurfaceLevel(0, &s);
        return s;
    }());
    ASSERT_FALSE(image.data.empty());
    POINT mirrored = Project(0, 200, -50, image.width, image.height);
    POINT cut = Project(0, 200, 30, image.width, image.height);
    mirrored.y = static_cast<LONG>(image.height) - 1 - mirrored.y;
    cut.y = static_cast<LONG>(image.height) - 1 - cut.y;
    EXPECT_TRUE(TestDevice::ColorNear(image.At(mirrored.x, mirrored.y), 0xFFFF0000, 40))
        << TestDevice::ColorText(image.At(mirrored.x, mirrored.y));
    EXPECT_FALSE(TestDevice::ColorNear(image.At(cut.x, cut.y), 0xFFFF0000, 60))
        << "the part under the water is not mirrored: " << TestDevice::ColorText(image.At(cut.x, cut.y));
    D3DXSaveTextureToFileA("water_reflection.png", D3DXIFF_PNG, reflection.GetTexture(), nullptr);

    // Refraction: the post below the water, not above it.
    CRenderToTexture& refraction = water.GetRefractionTarget();
    image = TestDevice::ReadSurface(device, [&] {
        IDirect3DSurface9* s = nullptr;
        refraction.GetTexture()->GetSurfaceLevel(0, &s);
        return s;
    }());
    ASSERT_FALSE(image.data.empty());
    const POINT under = Project(200, 0, -30, image.width, image.height);
    const POINT over = Project(200, 0, 30, image.width, image.height);
    EXPECT_TRUE(TestDevice::ColorNear(image.At(under.x, under.y), 0xFF00FF00, 40))
        << TestDevice::ColorText(image.At(under.x, under.y));
    EXPECT_FALSE(TestDevice::ColorNear(image.At(over.x, over.y), 0xFF00FF00, 60))
        << TestDevice::ColorText(image.At(over.x, over.y));
    D3DXSaveTextureToFileA("water_refraction.png", D3DXIFF_PNG, refraction.GetTexture(), nullptr);

    // Depth: the deeper floor holds the larger value.
    UINT width = 0;
    const std::vector<float> depth = ReadRed(device, water.GetDepthTexture(), &width);
    ASSERT_FALSE(depth.empty());
    const UINT height = static_cast<UINT>(depth.size() / width);
    const POINT a = Project(-200, 0, -20, width, height);
    const POINT b = Project(-40, 40, -100, width, height);
    const float shallowDepth = depth[a.y * width + a.x];
    const float deepDepth = depth[b.y * width + b.x];
    EXPECT_GT(shallowDepth, 0.0f);
    EXPECT_LT(shallowDepth, deepDepth);
    EXPECT_LT(deepDepth, 1.0f) << "1 is the clear value: nothing drawn";

    // The surface on screen: blue-green water.
    TestDevice::Pixels screen = TestDevice::ReadBackBuffer(device);
    ASSERT_FALSE(screen.data.empty());
    const POINT water_at = Project(300, 600, 0, screen.width, screen.height);
    const std::uint32_t c = screen.At(water_at.x, water_at.y);
    EXPECT_GT(c & 0xFF, (c >> 16) & 0xFF) << "blue above red: " << TestDevice::ColorText(c);
    IDirect3DSurface9* back = nullptr;
    if (SUCCEEDED(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back)))
    {
        D3DXSaveSurfaceToFileA("water_surface.png", D3DXIFF_PNG, back, nullptr, nullptr);
        back->Release();
    }
    std::printf("water render targets: %zu bytes\n", water.GetRenderTargetBytes());
}

TEST(WaterObjectLists, InvalidPatternIsLoggedAndSkipped)
{
    ShallowWater water;
    const std::size_t mark = LogMark();
    EXPECT_EQ(water.AddObjectList(nullptr, "Bottom0[1\r\n\n.*\n", true), 0);
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("invalid object name pattern \"Bottom0[1\" skipped"), std::string::npos) << log;
    EXPECT_EQ(log.find("\".*\""), std::string::npos) << "valid lines are not reported";
}

TEST_F(WaterScene, ExpensiveMaterialsGetBasicClonesForTheImages)
{
    std::unique_ptr<Material> bumpy(CreateDefaultMaterial());
    bumpy->EnableMap(MaterialMapBump, true);
    std::unique_ptr<Material> plain(CreateDefaultMaterial());
    if (!bumpy->IsMapEnabled(MaterialMapBump))
        GTEST_SKIP() << "a default material cannot switch its bump map on";
    wall->GetMesh(0)->SetMaterial(bumpy.get());
    post->GetMesh(0)->SetMaterial(plain.get());
    ShallowWater water;
    water.AddAbovewaterObject(wall.get());
    water.AddAbovewaterObject(post.get());
    water.AddUnderwaterObject(post.get());
    ASSERT_EQ(water.GetReflectionOverrides().size(), 1u) << "only objects with clones are kept";
    const ObjectMaterialOverride& record = water.GetReflectionOverrides()[0];
    ASSERT_EQ(record.clones.size(), 1u);
    EXPECT_EQ(record.clones[0]->GetName(), bumpy->GetName() + "_clone");
    EXPECT_FALSE(record.clones[0]->IsMapEnabled(MaterialMapBump));
    ASSERT_EQ(water.GetUnderwaterOverrides().size(), 1u) << "every underwater object has a record";
    EXPECT_FALSE(water.GetUnderwaterOverrides()[0].HasClones());
    record.Swap(true);
    EXPECT_EQ(wall->GetMesh(0)->GetMaterial(), record.clones[0]);
    record.Swap(false);
    EXPECT_EQ(wall->GetMesh(0)->GetMaterial(), bumpy.get());
    wall->GetMesh(0)->SetMaterial(nullptr);
    post->GetMesh(0)->SetMaterial(nullptr);
}

TEST_F(WaterScene, TargetFailureFallsBackToQualityZero)
{
    ShallowWater water;
    water.SetQuality(2);
    water.SetWaterObjects(sea.get(), sea.get());
    water.ForceTargetFailure(true);
    const std::size_t mark = LogMark();
    water.Setup(*tuning, "Water");
    EXPECT_EQ(water.GetQuality(), 0);
    EXPECT_NE(LogSince(mark).find("falls back to quality 0"), std::string::npos) << LogSince(mark);
    water.RenderTextures(camera.get());
    EXPECT_TRUE(sea->IsVisible()) << "at quality 0 the scene draws the sea";
}

std::string ReadStorageFile(const std::string& name)
{
    std::string text;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    if (Storage::IStorageFile* file = storage->OpenFile(name))
    {
        text.resize(file->GetSize());
        text.resize(file->Read(&text[0], file->GetSize()));
        storage->CloseFile(file);
    }
    return text;
}

TEST_F(WaterScene, BrokenEffectFilesAreLoggedAndTheSeaFallsBack)
{
    const std::string good = ReadStorageFile("VerdalmontWater.fx");
    ASSERT_FALSE(good.empty());
    static Storage::CDiskStorage folder; // lives with the main storage
    char cwd[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, cwd);
    folder.SetRootPath(cwd);
    Storage::CMainStorage::Instance()->AddStorage(&folder, false);
    struct Case
    {
        const char* file;
        std::string text;
        const char* logged;
        bool compiles;
    };
    std::string unknown = good;
    unknown.replace(unknown.find(": FresnelPow"), std::strlen(": FresnelPow"), ": FresnelPower");
    std::string noTechnique = good.substr(0, good.find("technique Water"));
    std::string badShader = good;
    badShader.replace(badShader.find("mov oC0, r14"), 12, "mov oC0, r99");
    const Case cases[] = {
        {"broken_technique.fx", noTechnique, "the effect has no technique", false},
        {"broken_semantic.fx", unknown, "unknown semantic \"FresnelPower\" is not fed", true},
        {"broken_shader.fx", badShader, "pixel shader does not assemble", false},
        {"broken_truncated.fx", good.substr(0, good.size() * 2 / 3),
         "FAILED to compile effect broken_truncated.fx", false},
        {"missing.fx", "", "FAILED to compile effect missing.fx", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.file);
        if (!c.text.empty())
        {
            FILE* out = std::fopen(c.file, "wb");
            ASSERT_NE(out, nullptr);
            std::fwrite(c.text.data(), 1, c.text.size(), out);
            std::fclose(out);
        }
        ShallowWater water;
        water.SetQuality(2);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName(c.file);
        water.GetPond().SetTryNativeEffect(false);
        water.Setup(*tuning, "Water");
        const std::size_t mark = LogMark();
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        water.RenderTextures(camera.get());
        water.Render();
        water.RenderTextures(camera.get());
        device->EndScene();
        EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
        EXPECT_EQ(water.GetPond().GetEffect() != nullptr, c.compiles);
        EXPECT_EQ(sea->IsVisible(), !c.compiles) << "a surface the pond cannot draw stays the scene's";
    }
    Storage::CMainStorage::Instance()->RemoveStorage(&folder);
}

} // namespace
