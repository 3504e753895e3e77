// The render queue of draw items: filled from a view by culling, sorted by key, drawn
// with what the view gives, and the view published for the callers that ask while it
// draws.
#include "Engine/Effects/EffectLoader.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/PublishedView.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// A square of side `size` (1 unless given) at `at`, drawn with `material`.
std::unique_ptr<GeomObject> SquareAt(const char* name, const D3DXVECTOR3& at, Context* scene,
                                     const char* material, float size = 1.0f)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(Square(0, 0, 0, size), kSquareIndices, material);
    auto object = std::make_unique<GeomObject>(record, scene);
    D3DXMATRIX local, identity;
    D3DXMatrixTranslation(&local, at.x, at.y, at.z);
    D3DXMatrixIdentity(&identity);
    object->SetLocalMatrix(&local);
    object->UpdateWorldMatrix(&identity);
    return object;
}

// A 90° square camera at the origin looking down -z, seeing from 1 to 1000.
void PlaceEyeAtOrigin(Camera& camera)
{
    camera.SetFov(D3DX_PI / 2);
    camera.SetAspectRatio(1.0f);
    camera.SetNearPlane(1.0f);
    camera.SetFarPlane(1000.0f);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
}

// A camera as PlaceEyeAtOrigin has it, moved to `at`.
void PlaceEyeAt(Camera& camera, const D3DXVECTOR3& at)
{
    PlaceEyeAtOrigin(camera);
    D3DXMATRIX local, identity;
    D3DXMatrixTranslation(&local, at.x, at.y, at.z);
    D3DXMatrixIdentity(&identity);
    camera.SetLocalMatrix(&local);
    camera.UpdateWorldMatrix(&identity);
}

// A point light at `at` with diffuse colour (r, r, r) in a list of its own.
struct LitList
{
    std::unique_ptr<Light> light;
    LightList list;

    LitList(const char* name, const D3DXVECTOR3& at, float r)
    {
        ScenePack::Light record;
        record.mutable_object()->set_name(name);
        record.set_type(ScenePack::Light::POINT);
        for (ScenePack::Color* c : {record.mutable_diffuse(), record.mutable_specular()})
        {
            c->set_r(r);
            c->set_g(r);
            c->set_b(r);
            c->set_a(1.0f);
        }
        record.set_range(1000.0f);
        record.set_attenconst(1.0f);
        light = std::make_unique<Light>(record);
        D3DXMATRIX local, identity;
        D3DXMatrixTranslation(&local, at.x, at.y, at.z);
        D3DXMatrixIdentity(&identity);
        light->SetLocalMatrix(&local);
        light->Enable();
        light->UpdateWorldMatrix(&identity);
        list.Add(light.get(), true);
    }
};

// Shows three shader values as colour: red the first light's diffuse times the
// material's, green a tenth of the eye's x, blue a tenth of the first light's x; placed
// by the world-view-projection matrix.
const char kShaderValuesEffect[] = R"(<Effect><Name>ShaderValues</Name><Technique><Name>Show</Name><Pass>
<RenderState State="FogEnable" Value="False"/>
<RenderState State="ZEnable" Value="False"/>
<RenderState State="CullMode" Value="None"/>
<VertexShaderConstant Register="0" Type="Matrix" Value="Variable:WorldViewProjectionMatrix"/>
<VertexShaderConstant Register="8" Type="Float4" Value="Variable:EyePosition"/>
<VertexShaderConstant Register="9" Type="Float4" Value="Variable:LightPosition"/>
<VertexShaderConstant Register="11" Type="Float4" Value="Variable:LightMaterialDiffuse"/>
<Stage>
<TextureStageState State="ColorOp" Value="SelectArg1"/>
<TextureStageState State="ColorArg1" Value="Diffuse"/>
<TextureStageState State="AlphaOp" Value="SelectArg1"/>
<TextureStageState State="AlphaArg1" Value="Diffuse"/>
</Stage>
<VertexShader>
<Declaration><Stream>
<Register Number="0" Type="Float3" Semantics="Position"/>
<Register Number="1" Type="Float3" Semantics="Normal"/>
</Stream></Declaration>
<Code><![CDATA[
vs_1_1
def c20, 0.1, 0.1, 0.1, 1
dcl_position v0
dcl_normal v1
m4x4 oPos, v0, c0
mul r0, c8, c20
mul r1, c9, c20
mov r2.x, c11.x
mov r2.y, r0.x
mov r2.z, r1.x
mov r2.w, c20.w
mov oD0, r2
]]></Code>
</VertexShader>
</Pass></Technique></Effect>)";

// A material drawn by kShaderValuesEffect, with a white diffuse colour.
bool MakeShaderValuesMaterial(Material& material)
{
    D3DMATERIAL9 colours = {};
    colours.Diffuse = {1, 1, 1, 1};
    material.SetFixedFunctionMaterial(colours);
    material.Update();
    if (!material.GetEffect().IsEffectFound())
        return false;
    Effect shown;
    EffectLoader loader;
    if (!loader.LoadFromText(kShaderValuesEffect, static_cast<int>(sizeof kShaderValuesEffect - 1), &shown))
        return false;
    static_cast<Effect&>(material.GetEffect()) = shown;
    material.GetEffect().SelectTechnique();
    return material.GetEffect().IsReady();
}

} // namespace

TEST(RenderQueue, FilledByCullingThenSortedOpaqueNearFirstAndTransparentFarFirst)
{
    ASSERT_NE(Device(), nullptr);
    Context scene;
    Material stone, glass;
    stone.SetName("Stone");
    glass.SetName("Glass");
    glass.EnableMap(MaterialMapAlpha, true);
    scene.materials["Stone"] = &stone;
    scene.materials["Glass"] = &glass;

    Camera camera("QueueEye");
    PlaceEyeAtOrigin(camera);
    const SceneView view = SceneView::FromCamera(&camera, nullptr);
    ASSERT_TRUE(view.hasFrustum);

    struct Placed
    {
        const char* name;
        D3DXVECTOR3 at;
        const char* material;
        bool hidden;
    };
    const Placed placed[] = {
        {"GlassNear", {0, 0, -20}, "Glass", false}, {"Far", {0, 0, -50}, "Stone", false},
        {"Behind", {0, 0, 20}, "Stone", false},     {"Near", {0, 0, -10}, "Stone", false},
        {"GlassFar", {0, 0, -40}, "Glass", false},  {"Hidden", {0, 0, -5}, "Stone", true}};
    std::vector<std::unique_ptr<GeomObject>> objects;
    RenderQueue queue;
    for (const Placed& p : placed)
    {
        objects.push_back(SquareAt(p.name, p.at, &scene, p.material));
        objects.back()->SetVisible(!p.hidden, false);
        queue.Add(objects.back().get());
    }
    EXPECT_EQ(queue.GetPartCount(), 6u);

    queue.Fill(view);
    queue.Sort();
    std::vector<std::string> order;
    for (const DrawItem& item : queue.GetItems())
    {
        order.push_back(item.object->GetName());
        EXPECT_EQ(item.transparent, order.back().rfind("Glass", 0) == 0) << order.back();
        EXPECT_EQ(item.world._43, item.object->GetWorldMatrix()._43);
    }
    // The square behind the camera and the hidden one never reach the sort.
    EXPECT_EQ(order, (std::vector<std::string>{"Near", "Far", "GlassFar", "GlassNear"}));

    // Without a camera nothing is culled but the hidden object, and nothing is nearer.
    queue.Fill(SceneView());
    EXPECT_EQ(queue.GetItems().size(), 5u);

    // Removing an object takes it out of the next fill.
    queue.Remove(objects[3].get());
    queue.Fill(view);
    EXPECT_EQ(queue.GetItems().size(), 3u);
}

TEST(RenderQueue, AppliedViewIsTheCurrentOneForCallersThatAsk)
{
    ASSERT_NE(Device(), nullptr);
    Camera first("FirstEye"), second("SecondEye");
    D3DXMATRIX identity, moved;
    D3DXMatrixIdentity(&identity);
    D3DXMatrixTranslation(&moved, 5, 0, 0);
    first.UpdateWorldMatrix(&identity);
    second.SetLocalMatrix(&moved);
    second.UpdateWorldMatrix(&identity);
    const SceneView a = SceneView::FromCamera(&first, nullptr);
    const SceneView b = SceneView::FromCamera(&second, nullptr);
    for (const SceneView* view : {&a, &b})
    {
        ApplySceneView(*view);
        EXPECT_EQ(GetCurrentCamera(), view->camera);
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(GetCurrentFrustumPlanes()[i], view->frustum[i]) << i;
    }
    EXPECT_NE(a.frustum[0], b.frustum[0]);
    PublishCurrentCamera(nullptr, nullptr);
}

// A pass into an image (the water's) culls by its own view: a projection confined to a
// part of the screen leaves out what lies outside that part, and a clip plane leaves
// out what lies wholly behind it, as the device would clip it away.
TEST(RenderQueue, APassCullsByItsConfinedProjectionAndItsClipPlane)
{
    ASSERT_NE(Device(), nullptr);
    Context scene;
    Material stone;
    stone.SetName("Stone");
    scene.materials["Stone"] = &stone;
    Camera camera("PassEye");
    PlaceEyeAtOrigin(camera);

    std::vector<std::unique_ptr<GeomObject>> objects;
    RenderQueue queue;
    for (const auto& placed : {std::make_pair("Left", D3DXVECTOR3(-5, 0, -10)),
                               std::make_pair("Right", D3DXVECTOR3(5, 0, -10)),
                               std::make_pair("Deep", D3DXVECTOR3(-5, 0, -50))})
    {
        objects.push_back(SquareAt(placed.first, placed.second, &scene, "Stone"));
        queue.Add(objects.back().get());
    }
    auto drawn = [&queue](const SceneView& view) {
        queue.Fill(view);
        queue.Sort();
        std::vector<std::string> names;
        for (const DrawItem& item : queue.GetItems())
            names.push_back(item.object->GetName());
        return names;
    };

    SceneView view = SceneView::FromCamera(&camera, nullptr);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Right", "Deep"}));
    // The left half of the screen stretched over the whole image.
    D3DXMATRIX shift, scale;
    D3DXMatrixTranslation(&shift, 0.5f, 0, 0);
    D3DXMatrixScaling(&scale, 2, 1, 1);
    view.SetProjection(view.projection * shift * scale);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Deep"}));
    // Kept: z >= -30.
    view.hasCullPlane = true;
    view.cullPlane = D3DXPLANE(0, 0, 1, 30);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left"}));
    // A plane through an object keeps it.
    view.cullPlane = D3DXPLANE(0, 0, 1, 50);
    EXPECT_EQ(drawn(view), (std::vector<std::string>{"Left", "Deep"}));
}

// A view draws with its own camera, transforms and lights, whatever camera and light list
// were applied before it: a frame drawn after another camera and list was made current
// shows the same picture as one drawn after its own. While it draws the view's lights
// are the applied ones and the published current camera stays the one before (the
// scene publishes the frame's once); afterwards what was applied before is again.
TEST(RenderQueue, AViewDrawsTheSamePictureWhateverWasCurrentBeforeAndPutsItBack)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    CResourceManager* manager = CResourceManager::Instance();
    Context scene;
    Material shown;
    shown.SetName("Shown");
    ASSERT_TRUE(MakeShaderValuesMaterial(shown));
    scene.materials["Shown"] = &shown;
    Camera* currentWhileDrawing = nullptr;
    LightList* lightsWhileDrawing = nullptr;
    shown.GetEffect().GetTechnique()->SetPrePassCallback([&](Technique&) {
        currentWhileDrawing = GetCurrentCamera();
        lightsWhileDrawing = GetAppliedLightList();
    });

    Camera eye("ViewEye"), stale("StaleEye");
    PlaceEyeAt(eye, D3DXVECTOR3(2, 0, 0));
    PlaceEyeAt(stale, D3DXVECTOR3(7, 3, 0));
    LitList lit("ViewLamp", D3DXVECTOR3(5, 0, 0), 0.75f);
    LitList staleLit("StaleLamp", D3DXVECTOR3(9, 0, 0), 0.25f);
    // Spans the middle half of the view's screen.
    std::unique_ptr<GeomObject> square = SquareAt("Shown", D3DXVECTOR3(2, 0, -10), &scene, "Shown", 10.0f);
    RenderQueue queue;
    queue.Add(square.get());
    const SceneView view = SceneView::FromCamera(&eye, &lit.list);

    struct Case
    {
        const char* what;
        Camera* before;
        LightList* lightsBefore;
    };
    const Case cases[] = {
        {"after its own camera and lights", &eye, &lit.list},
        {"after another camera and light list", &stale, &staleLit.list},
    };
    std::vector<std::uint32_t> pictures[2];
    for (int i = 0; i < 2; ++i)
    {
        const Case& c = cases[i];
        SCOPED_TRACE(c.what);
        c.before->Apply(device);
        c.lightsBefore->Apply();
        const D3DXMATRIX viewBefore = *manager->GetTransform(D3DTS_VIEW);
        device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        queue.Render(device, view);
        device->EndScene();
        UINT width = 0, height = 0;
        pictures[i] = ReadBackBuffer(&width, &height);
        ASSERT_FALSE(pictures[i].empty());
        auto at = [&](float fx, float fy) {
            return pictures[i][static_cast<UINT>(fy * height) * width + static_cast<UINT>(fx * width)];
        };
        // Red 0.75 (white material, the view's lamp), green 0.2 (eye at x 2), blue 0.5
        // (lamp at x 5); around the square the clear colour.
        EXPECT_TRUE(ColorNear(at(0.5f, 0.5f), D3DCOLOR_XRGB(191, 51, 128), 3)) << std::hex << at(0.5f, 0.5f);
        EXPECT_TRUE(ColorNear(at(0.3f, 0.3f), D3DCOLOR_XRGB(191, 51, 128), 3)) << std::hex << at(0.3f, 0.3f);
        EXPECT_TRUE(ColorNear(at(0.1f, 0.1f), D3DCOLOR_XRGB(0, 0, 0), 1)) << std::hex << at(0.1f, 0.1f);

        EXPECT_EQ(currentWhileDrawing, c.before);
        EXPECT_EQ(lightsWhileDrawing, &lit.list);
        EXPECT_EQ(GetCurrentCamera(), c.before);
        EXPECT_EQ(GetAppliedLightList(), c.lightsBefore);
        EXPECT_EQ(std::memcmp(manager->GetTransform(D3DTS_VIEW), &viewBefore, sizeof viewBefore), 0);
    }
    EXPECT_EQ(TestDevice::MeanDifference(pictures[0], pictures[1]), 0.0);
    PublishCurrentCamera(nullptr, nullptr);
}
