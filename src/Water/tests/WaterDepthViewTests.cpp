// The water-depth image drawn from its own view over the scene of WaterSceneFixture.h:
// the objects below the water that its view or its clip plane leaves out are not sent,
// and the image of the others stays what it was.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Water/ShallowWater.h"

#include "WaterSceneFixture.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{

using namespace WaterSceneFixture;

TEST_F(WaterScene, DepthImageSendsOnlyWhatItsViewSees)
{
    // The scene's three objects below the water are in view; each case adds one more
    // object to the depth image's list, or turns the camera away.
    struct Case
    {
        const char* what;
        std::unique_ptr<GeomObject> (*extra)();
        D3DXVECTOR3 target;
        int draws;
        // The image is the one without the extra object, to the bit.
        bool sameImage;
    };
    const D3DXVECTOR3 ahead(0, 100, 0), up(0, 0, 2000);
    const Case cases[] = {
        {"the scene's objects", nullptr, ahead, 3, true},
        {"and one behind the eye", [] { return Floor("Behind", 0, -900, -30, 200, 0xFFFFFFFF); }, ahead, 3,
         true},
        {"and one wholly above the water", [] { return Floor("Above", 0, 100, 60, 200, 0xFFFFFFFF); }, ahead,
         3, true},
        {"and one across the screen's edge", [] { return Floor("Edge", -400, 100, -40, 400, 0xFFFFFFFF); },
         ahead, 4, false},
        {"looking up into the sky", nullptr, up, 0, false},
    };
    TestDevice::Pixels inView;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        camera->SetTargetPoint(c.target);
        camera->UpdateViewMatrix();
        std::unique_ptr<GeomObject> extra = c.extra ? c.extra() : nullptr;
        ShallowWater water;
        PrepareSea(water);
        ASSERT_EQ(water.Setup(*tuning, "Water"), 0);
        for (GeomObject* object : {post.get(), shallow.get(), deep.get(), extra.get()})
            if (object)
                water.AddUnderwaterObject(object);
        DrawFrame(water);
        EXPECT_EQ(water.GetPassFigures().depth.draws, c.draws);
        const TestDevice::Pixels depth = ReadTexture(device, water.GetDepthTexture());
        ASSERT_FALSE(depth.data.empty());
        if (c.target == ahead && !c.extra)
        {
            // The floors hold their depths, the deeper the larger.
            const POINT a = Project(-200, 0, -20, depth.width, depth.height);
            const POINT b = Project(-40, 40, -100, depth.width, depth.height);
            EXPECT_GT(DepthAt(depth, a.x, a.y), 0.0f);
            EXPECT_LT(DepthAt(depth, a.x, a.y), DepthAt(depth, b.x, b.y));
            EXPECT_LT(DepthAt(depth, b.x, b.y), 0.99f) << "1 is the clear value: nothing drawn";
            EXPECT_GT(water.GetPassFigures().depth.triangles, 0);
            inView = depth;
        }
        if (c.sameImage)
        {
            ASSERT_EQ(depth.data.size(), inView.data.size());
            EXPECT_TRUE(depth.data == inView.data) << "what the view leaves out changes nothing";
        }
        if (c.draws == 4)
        {
            // The part of the floor on the screen holds its depth.
            const POINT seen = Project(-350, 150, -40, depth.width, depth.height);
            ASSERT_GE(seen.x, 0);
            EXPECT_LT(DepthAt(depth, seen.x, seen.y), 0.99f);
        }
        if (c.draws == 0)
        {
            int drawn = 0;
            for (std::uint32_t pixel : depth.data)
                drawn += ((pixel >> 16) & 0xFF) < 0xFF ? 1 : 0;
            EXPECT_EQ(drawn, 0) << "nothing in view: the image is all clear";
            EXPECT_EQ(water.GetPassFigures().depth.triangles, 0);
        }
    }
}

} // namespace
