#include "Engine/Scene/DrawContext.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/PublishedView.h"
#include "Engine/Scene/SceneView.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{

const char kNoCamera[] = "DrawContext: a view without a camera was handed to a draw; it draws nothing\n";

} // namespace

// A view without a camera is the caller's fault: the context says so and gives nothing
// to draw with, whatever another view left published; a view with one gives its own
// transforms and only its own lights.
TEST(DrawContext, AViewWithoutACameraIsReportedAndGivesNoContext)
{
    ASSERT_NE(MeshTestSupport::Device(), nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    // What another view left: a published camera and a light on the device.
    Camera published("published");
    PublishCurrentCamera(&published, nullptr);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Direction = {0, 0, 1};
    manager->SetLight(0, &light);
    manager->LightEnable(0, TRUE);
    Camera own("own");
    const D3DXVECTOR3 at(3.0f, 4.0f, 5.0f);
    own.SetPosition(&at);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    own.UpdateWorldMatrix(&identity);

    struct Case
    {
        const char* name;
        Camera* camera;
        bool reported;
    };
    const Case cases[] = {
        {"no camera, one published", nullptr, true},
        {"its own camera", &own, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const std::size_t mark = MeshTestSupport::LogMark();
        const SceneView view = SceneView::FromCamera(c.camera, nullptr);
        const std::optional<DrawContext> context = DrawContext::ForView(view);
        const std::string log = MeshTestSupport::LogSince(mark);
        EXPECT_EQ(context.has_value(), !c.reported);
        EXPECT_EQ(log.find(kNoCamera) != std::string::npos, c.reported) << log;
        if (!context)
            continue;
        EXPECT_EQ(context->environmentCamera, c.camera);
        EXPECT_EQ(context->projectionCamera, c.camera);
        EXPECT_EQ(0, std::memcmp(&context->view, &view.view, sizeof view.view));
        EXPECT_EQ(0, std::memcmp(&context->projection, &view.projection, sizeof view.projection));
        // A view without a light list draws unlit, not with the lights on the device.
        EXPECT_FALSE(context->hasLightList);
        EXPECT_EQ(context->EnabledSlotCount(), 0);
    }
    manager->LightEnable(0, FALSE);
    PublishCurrentCamera(nullptr, nullptr);
}
