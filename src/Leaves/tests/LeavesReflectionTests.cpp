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

#include "OneCrown.h"
#include "TestDevice.h"
#include "WaterTestScene.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>

namespace
{

constexpr TestDevice::Shape kShape = {640, 360, false};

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
        ASSERT_EQ(SetUpCrownWater(water, sea.get(), values), 0);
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

} // namespace
