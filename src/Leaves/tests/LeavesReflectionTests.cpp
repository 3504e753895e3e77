// The palm crowns in the sea's reflection image: one crown of the generated shore over a
// sea quad, drawn by its wind shader from the water's callback after the mirrored
// objects. Above the water it shows where its mirror image lies; under the water the
// water's clip plane keeps it out (the meshes hand a vertex shader the plane in clip
// space themselves).
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{

constexpr TestDevice::Shape kShape = {640, 360, false};

// The generated shore with the leaves of its first crown alone, so that no other palm's
// crown can reach an image, and that crown's bounds in the world.
struct OneCrown
{
    std::unique_ptr<Scene> scene;
    TuningControl tuning;
    std::unique_ptr<LeavesManager> leaves;
    D3DXVECTOR3 low{1e9f, 1e9f, 1e9f}, high{-1e9f, -1e9f, -1e9f};
    bool loaded = false;

    explicit OneCrown(IDirect3DDevice9* device) : scene(new Scene(device))
    {
        if (!scene->Load("verdalmont.SSS", nullptr) || !tuning.Load())
            return;
        scene->GetRoot()->Update();
        leaves.reset(new LeavesManager(scene.get(), &tuning, "Leaves", "Leaves.txt"));
        if (leaves->GetCount() == 0)
            return;
        for (int i = 1; i < leaves->GetCount(); ++i)
            leaves->GetLeaves(i)->SetEnabled(false);
        GeomObject* crown = leaves->GetLeaves(0)->GetObject();
        for (int i = 0; i < crown->GetMeshCount(); ++i)
        {
            D3DXVECTOR3 a, b;
            crown->GetMesh(i)->GetBoundingBoxMin(&a, &crown->GetWorldMatrix());
            crown->GetMesh(i)->GetBoundingBoxMax(&b, &crown->GetWorldMatrix());
            D3DXVec3Minimize(&low, &low, &a);
            D3DXVec3Maximize(&high, &high, &b);
        }
        loaded = true;
    }
};

TEST(LeavesReflection, ACrownAboveTheWaterIsMirroredInItAndOneBelowIsCut)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    OneCrown one(device);
    ASSERT_TRUE(one.loaded);
    Scene* scene = one.scene.get();
    LeavesManager& leaves = *one.leaves;
    const D3DXVECTOR3 low = one.low, high = one.high, centre = (low + high) * 0.5f;
    ASSERT_GT(high.z - low.z, 10.0f);

    FogParams none;
    none.mode = D3DFOG_NONE;
    bool drawLeaves = false;
    const auto drawCrowns = [&](const SceneView& view) {
        if (!drawLeaves)
            return;
        CResourceManager* rm = CResourceManager::Instance();
        rm->PushStates();
        leaves.CreateShaders(none);
        rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
        leaves.RenderAll(view);
        rm->PopStates();
    };

    const struct Case
    {
        const char* what;
        float waterBelowCrown; // the water's height under the crown's lowest point
        bool hook;             // the leaves drawn from the water's callback
        bool mirrored;
    } cases[] = {
        {"a crown above the water", 600, true, true},
        {"the same without the callback, as before", 600, false, false},
        {"a crown under the water", -(high.z - low.z) - 600, true, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const float waterHeight = low.z - c.waterBelowCrown;
        // The water's plane is where its object stands.
        std::unique_ptr<GeomObject> sea =
            WaterTestScene::Floor("Sea", centre.x, centre.y, 0, 40000, 0xFF000000);
        const D3DXVECTOR3 seaAt(0, 0, waterHeight);
        sea->SetPosition(&seaAt);
        D3DXMATRIX identity;
        sea->UpdateWorldMatrix(D3DXMatrixIdentity(&identity));
        // Level with the water's edge of the image, 3000 units off, looking across at
        // the crown: the crown and its mirror image both lie well inside the view.
        Camera camera("View");
        const D3DXVECTOR3 eye(centre.x, centre.y - 3000, waterHeight + 200);
        camera.SetPosition(&eye);
        camera.SetTargetPoint(D3DXVECTOR3(centre.x, centre.y, waterHeight + 200));
        camera.SetNearPlane(5);
        camera.SetFarPlane(20000);
        camera.SetFov(1.2f);
        camera.SetAspectRatio(static_cast<float>(kShape.width) / kShape.height);
        camera.UpdateViewMatrix();
        scene->SetCurrentCamera(&camera);

        TuningControl values;
        for (const char* channel : {"r", "g", "b"})
            values.GetFloat(std::string("Water.ReflectionTexture.BackgroundColor.") + channel, 0.0f);
        ShallowWater water;
        water.SetQuality(2);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName("VerdalmontWater.fx");
        water.GetPond().SetTryNativeEffect(false);
        water.SetUseTextureSpaceOptimization(false);
        ASSERT_EQ(water.Setup(values, "Water"), 0);
        water.UpdateClipPlanes();
        water.AddReflectionCallback(drawCrowns, true);
        drawLeaves = c.hook;

        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
        camera.Apply(device);
        water.RenderTextures(scene->MakeView(&camera));
        device->EndScene();

        IDirect3DTexture9* texture = water.GetReflectionTarget().GetTexture();
        ASSERT_NE(texture, nullptr);
        IDirect3DSurface9* surface = nullptr;
        ASSERT_TRUE(SUCCEEDED(texture->GetSurfaceLevel(0, &surface)));
        const TestDevice::Pixels image = TestDevice::ReadSurface(device, surface);
        surface->Release();
        if (c.hook && c.mirrored)
            D3DXSaveTextureToFileA("leaves-reflection.png", D3DXIFF_PNG, texture, nullptr);

        // The crown's pixels and their middle.
        std::size_t count = 0;
        double sumX = 0, sumY = 0;
        for (UINT y = 0; y < image.height; ++y)
            for (UINT x = 0; x < image.width; ++x)
                if ((image.At(x, y) & 0xFFFFFF) != 0)
                {
                    ++count;
                    sumX += x;
                    sumY += y;
                }
        std::printf("%s: %zu crown pixels in the %ux%u reflection\n", c.what, count, image.width,
                    image.height);
        if (!c.mirrored)
        {
            EXPECT_LT(count, 10u);
            continue;
        }
        ASSERT_GT(count, 300u);
        // Where the crown's mirror image below the water lands in the upside-down image.
        D3DXVECTOR4 clip;
        const D3DXVECTOR4 mirror(centre.x, centre.y, 2 * waterHeight - centre.z, 1);
        const D3DXMATRIX viewProjection = camera.GetViewMatrix() * camera.GetProjectionMatrix();
        D3DXVec4Transform(&clip, &mirror, &viewProjection);
        const double expectX = (clip.x / clip.w * 0.5 + 0.5) * image.width;
        const double expectY = image.height - (0.5 - clip.y / clip.w * 0.5) * image.height;
        EXPECT_NEAR(sumX / count, expectX, image.width * 0.1);
        EXPECT_NEAR(sumY / count, expectY, image.height * 0.1);
    }
}

// A cut of the camera between two frames: the mirrored crown of the first frame after
// the cut is the one the same camera gives without a cut, as long as the water hands
// the leaves its image's own view. A callback that hands them the view of the frame
// before (what the frame's view was while the sea drew ahead of the scene's update)
// draws the crown where the old camera saw it.
TEST(LeavesReflection, TheFirstFrameAfterACameraCutMirrorsTheCrownsAsWithoutTheCut)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    OneCrown one(device);
    ASSERT_TRUE(one.loaded);
    Scene* scene = one.scene.get();
    LeavesManager& leaves = *one.leaves;
    const D3DXVECTOR3 low = one.low, high = one.high, centre = (low + high) * 0.5f;
    const float waterHeight = low.z - 600;
    std::unique_ptr<GeomObject> sea = WaterTestScene::Floor("Sea", centre.x, centre.y, 0, 40000, 0xFF000000);
    const D3DXVECTOR3 seaAt(0, 0, waterHeight);
    sea->SetPosition(&seaAt);
    D3DXMATRIX identity;
    sea->UpdateWorldMatrix(D3DXMatrixIdentity(&identity));

    // Both cameras see the crown and its mirror image, from different sides.
    auto place = [&](Camera& camera, const D3DXVECTOR3& eye) {
        camera.SetPosition(&eye);
        camera.SetTargetPoint(D3DXVECTOR3(centre.x, centre.y, waterHeight + 200));
        camera.SetNearPlane(5);
        camera.SetFarPlane(20000);
        camera.SetFov(1.2f);
        camera.SetAspectRatio(static_cast<float>(kShape.width) / kShape.height);
        camera.UpdateViewMatrix();
    };
    Camera before("BeforeTheCut"), after("AfterTheCut");
    place(before, D3DXVECTOR3(centre.x + 2500, centre.y - 1500, waterHeight + 500));
    place(after, D3DXVECTOR3(centre.x, centre.y - 3000, waterHeight + 200));

    FogParams none;
    none.mode = D3DFOG_NONE;
    TuningControl values;
    for (const char* channel : {"r", "g", "b"})
        values.GetFloat(std::string("Water.ReflectionTexture.BackgroundColor.") + channel, 0.0f);

    const struct Case
    {
        const char* what;
        bool imageView; // the callback hands the leaves the image's view, else the last frame's
    } cases[] = {
        {"the image's own view handed on", true},
        {"the frame view from before the cut handed on", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShallowWater water;
        water.SetQuality(2);
        water.SetWaterObjects(sea.get(), sea.get());
        water.SetEffectFileName("VerdalmontWater.fx");
        water.GetPond().SetTryNativeEffect(false);
        water.SetUseTextureSpaceOptimization(false);
        ASSERT_EQ(water.Setup(values, "Water"), 0);
        water.UpdateClipPlanes();
        SceneView lastFrame;
        water.AddReflectionCallback(
            [&](const SceneView& view) {
                CResourceManager* rm = CResourceManager::Instance();
                rm->PushStates();
                leaves.CreateShaders(none);
                rm->SetRenderState(D3DRS_FOGENABLE, FALSE);
                leaves.RenderAll(c.imageView ? view : lastFrame);
                rm->PopStates();
            },
            true);
        // One frame as the shore draws it: the frame's view first, then the sea's images.
        auto frame = [&](Camera* camera) {
            scene->SetCurrentCamera(camera);
            scene->BeginFrame(scene->MakeView());
            EXPECT_TRUE(SUCCEEDED(device->BeginScene()));
            device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF808080, 1.0f, 0);
            water.RenderTextures(scene->GetFrameView());
            device->EndScene();
            lastFrame = scene->GetFrameView();
            TestDevice::Pixels image;
            IDirect3DSurface9* surface = nullptr;
            if (IDirect3DTexture9* texture = water.GetReflectionTarget().GetTexture())
                if (SUCCEEDED(texture->GetSurfaceLevel(0, &surface)))
                {
                    image = TestDevice::ReadSurface(device, surface);
                    surface->Release();
                }
            return image;
        };
        frame(&after);
        const TestDevice::Pixels uncut = frame(&after);
        frame(&before);
        const TestDevice::Pixels cut = frame(&after);
        ASSERT_FALSE(uncut.data.empty());
        ASSERT_EQ(cut.data.size(), uncut.data.size());
        std::size_t crownPixels = 0, differing = 0;
        for (std::size_t i = 0; i < uncut.data.size(); ++i)
        {
            crownPixels += (uncut.data[i] & 0xFFFFFF) != 0;
            differing += cut.data[i] != uncut.data[i];
        }
        std::printf("%s: %zu crown pixels without the cut, %zu pixels differ after it\n", c.what, crownPixels,
                    differing);
        if (c.imageView)
        {
            // The crown shows in the image, else the comparison could not see it.
            EXPECT_GT(crownPixels, 300u);
            EXPECT_EQ(differing, 0u);
        }
        else
        {
            EXPECT_GT(differing, 300u) << "the image does not show which view the crown was drawn from";
        }
    }
    scene->SetCurrentCamera(nullptr);
}

} // namespace
