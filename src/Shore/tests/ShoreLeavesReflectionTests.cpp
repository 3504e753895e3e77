// The palm crowns in the sea's reflection image through the shore's own callback, over a
// cut of the camera between two frames. The first frame after the cut mirrors the crown
// as the same camera does without a cut, and the crown lies where its mirror image
// projects, not where the crown itself is seen: the callback hands the leaves the
// image's own view, and the leaves draw from it.
#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shore/VerdalmontApp.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/ShallowWater.h"

#include "OneCrown.h"
#include "TestDevice.h"
#include "WaterTestScene.h"

#include <d3dx9.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>

namespace
{

constexpr TestDevice::Shape kShape = {640, 360, false};
// The fewest crown pixels that let the comparisons see the crown at all.
constexpr std::size_t kLeastCrownPixels = 300;
// How near the crown's middle must lie to where it is expected, and how far apart the
// mirrored and the unmirrored crown must lie for the check to tell them: shares of the
// image's height.
constexpr double kNear = 0.05;
constexpr double kApart = 0.15;

// The row in an image of `height` rows where `viewProjection` puts `point`; the
// reflection image is upside down.
double ImageRow(const D3DXVECTOR3& point, const D3DXMATRIX& viewProjection, UINT height, bool upsideDown)
{
    D3DXVECTOR4 clip;
    const D3DXVECTOR4 at(point.x, point.y, point.z, 1);
    D3DXVec4Transform(&clip, &at, &viewProjection);
    const double row = (0.5 - clip.y / clip.w * 0.5) * height;
    return upsideDown ? height - row : row;
}

// The crown's pixels in an image (everything not black) and their middle row.
struct CrownPixels
{
    std::size_t count = 0;
    double row = 0;
};

CrownPixels FindCrown(const TestDevice::Pixels& image)
{
    CrownPixels crown;
    double sum = 0;
    for (UINT y = 0; y < image.height; ++y)
        for (UINT x = 0; x < image.width; ++x)
            if ((image.At(x, y) & 0xFFFFFF) != 0)
            {
                ++crown.count;
                sum += y;
            }
    crown.row = crown.count ? sum / crown.count : 0;
    return crown;
}

TEST(ShoreLeavesReflection, TheFirstFrameAfterACameraCutMirrorsTheCrownsAsWithoutTheCut)
{
    IDirect3DDevice9* device = TestDevice::Get(kShape);
    ASSERT_NE(device, nullptr);
    OneCrown one(device);
    ASSERT_TRUE(one.loaded);
    Scene* scene = one.scene.get();
    const D3DXVECTOR3 low = one.low, high = one.high, centre = (low + high) * 0.5f;
    const float waterHeight = low.z - 600;
    std::unique_ptr<GeomObject> sea = WaterTestScene::Floor("Sea", centre.x, centre.y, 0, 40000, 0xFF000000);
    const D3DXVECTOR3 seaAt(0, 0, waterHeight);
    sea->SetPosition(&seaAt);
    D3DXMATRIX identity;
    sea->UpdateWorldMatrix(D3DXMatrixIdentity(&identity));

    // Both cameras see the crown and its mirror image, from different sides. The one
    // after the cut looks down past the crown to below the water: the water line under
    // the crown lies well off the image's middle row, and so the crown and its mirror
    // image fall on rows of the reflection image far apart (looking at the water line,
    // they would fall on the same rows).
    auto place = [&](Camera& camera, const D3DXVECTOR3& eye, float targetOverWater) {
        camera.SetPosition(&eye);
        camera.SetTargetPoint(D3DXVECTOR3(centre.x, centre.y, waterHeight + targetOverWater));
        camera.SetNearPlane(5);
        camera.SetFarPlane(20000);
        camera.SetFov(1.2f);
        camera.SetAspectRatio(static_cast<float>(kShape.width) / kShape.height);
        camera.UpdateViewMatrix();
    };
    Camera before("BeforeTheCut"), after("AfterTheCut");
    place(before, D3DXVECTOR3(centre.x + 2500, centre.y - 1500, waterHeight + 500), 200);
    place(after, D3DXVECTOR3(centre.x, centre.y - 3000, waterHeight + 200), -500);

    FogParams none;
    none.mode = D3DFOG_NONE;
    TuningControl values;
    for (const char* channel : {"r", "g", "b"})
        values.GetFloat(std::string("Water.ReflectionTexture.BackgroundColor.") + channel, 0.0f);

    // The callbacks a row adds: the shore's own, or one that hands the leaves another
    // view than the image's (the frame's, or the frame's from before the cut), to show
    // that each comparison sees which view the crown was drawn from.
    enum class Callback
    {
        Shore,
        FrameView,
        LastFrameView
    };
    const struct Case
    {
        const char* what;
        Callback callback;
        bool mirrored, sameAfterCut;
    } cases[] = {
        {"the shore's callback", Callback::Shore, true, true},
        {"the frame's view handed on", Callback::FrameView, false, true},
        {"the frame view from before the cut handed on", Callback::LastFrameView, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ShallowWater water;
        ASSERT_EQ(SetUpCrownWater(water, sea.get(), values), 0);
        SceneView lastFrame;
        if (c.callback == Callback::Shore)
            water.AddReflectionCallback(LeavesReflectionCallback(one.leaves, [&] { return none; }), true);
        else
            water.AddReflectionCallback(
                [&](const SceneView&) {
                    DrawShoreLeaves(*one.leaves, none,
                                    c.callback == Callback::FrameView ? scene->GetFrameView() : lastFrame);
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
        std::size_t differing = 0;
        for (std::size_t i = 0; i < uncut.data.size(); ++i)
            differing += cut.data[i] != uncut.data[i];

        // Where the crown's mirror image below the water lands in the upside-down
        // image, and where the crown itself would, drawn from the frame's view.
        const D3DXMATRIX viewProjection = after.GetViewMatrix() * after.GetProjectionMatrix();
        const D3DXVECTOR3 mirror(centre.x, centre.y, 2 * waterHeight - centre.z);
        const double mirroredRow = ImageRow(mirror, viewProjection, uncut.height, true);
        const double unmirroredRow = ImageRow(centre, viewProjection, uncut.height, false);
        const CrownPixels crown = FindCrown(uncut);
        std::printf("%s: %zu crown pixels without the cut, middle row %.0f (mirrored %.0f, unmirrored %.0f); "
                    "%zu pixels differ after the cut\n",
                    c.what, crown.count, crown.row, mirroredRow, unmirroredRow, differing);
        // The crown shows in the image, and the two places lie apart: else the checks
        // below could not see what they check.
        ASSERT_GT(crown.count, kLeastCrownPixels);
        ASSERT_GT(std::fabs(mirroredRow - unmirroredRow), uncut.height * kApart);
        const double tolerance = uncut.height * kNear;
        EXPECT_EQ(c.mirrored, std::fabs(crown.row - mirroredRow) < tolerance) << "the crown is mirrored";
        EXPECT_EQ(!c.mirrored, std::fabs(crown.row - unmirroredRow) < tolerance)
            << "the crown is seen unmirrored";
        EXPECT_EQ(c.sameAfterCut, differing == 0) << differing << " pixels differ after the cut";
    }
    scene->SetCurrentCamera(nullptr);
}

} // namespace
