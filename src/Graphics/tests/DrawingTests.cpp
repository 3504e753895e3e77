// What the drawing helpers and simple meshes put on the screen of the real device.
#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/SimpleMesh.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <functional>

namespace
{

// Draws with the DXUtil helpers and the simple meshes on the real device and compares single
// pixels of the back buffer with expected colours. The Drawing fixture resets the device before
// each test and loads identity transforms, so mesh vertices can be given directly in clip space. A
// picture is made by clearing, drawing between BeginScene and EndScene and then reading the back
// buffer, and ExpectPixels reports each pixel that is off. Some tests look at numbers instead: how
// mesh capacities grow, and where ProjectToScreen puts a point.
class Drawing : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TestDevice::Get();
        ASSERT_TRUE(device);
        // States set by an earlier test would otherwise leak into this one, as both use the same
        // device and state cache.
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        for (D3DTRANSFORMSTATETYPE type : {D3DTS_WORLD, D3DTS_VIEW, D3DTS_PROJECTION})
            CResourceManager::Instance()->SetTransform(type, &identity);
    }

    void Clear(D3DCOLOR color)
    {
        // Depth is cleared to 1.0, the far end, so geometry at 0.5 passes the default
        // less-or-equal test.
        device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, color, 1.0f, 0);
    }

    // Every (x, y, colour) expected, with the tolerance of a blend's rounding.
    void ExpectPixels(const TestDevice::Pixels& pixels,
                      std::initializer_list<std::tuple<UINT, UINT, std::uint32_t>> expected,
                      int tolerance = 1)
    {
        // An empty picture has no pixels to look up, so the check stops here before At is called.
        ASSERT_GT(pixels.width, 0u);
        for (const auto& [x, y, color] : expected)
        {
            EXPECT_TRUE(TestDevice::ColorNear(pixels.At(x, y), color, tolerance))
                << "pixel (" << x << ", " << y << ") is " << TestDevice::ColorText(pixels.At(x, y))
                << ", expected " << TestDevice::ColorText(color);
        }
    }

    IDirect3DDevice9* device = nullptr;
};

// Vertex colours straight to the screen, untouched by lighting or textures.
void UseVertexColours()
{
    CResourceManager* states = CResourceManager::Instance();
    // With lighting on, the colour would be computed from lights and material instead of being
    // taken from the vertex.
    states->SetRenderState(D3DRS_LIGHTING, FALSE);
    // Without culling, the winding of the test triangles doesn't matter.
    states->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    states->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    // Passes the first argument through unchanged, so a texture still bound to stage 0 has no
    // influence. These states last until the next reset, after which this function has to be
    // called again.
    states->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    states->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    states->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
}

} // namespace

TEST_F(Drawing, QuadCoversExactlyItsRectangle)
{
    IDirect3DTexture9* red = TestDevice::CreateSolidTexture(4, 0xFFFF0000);
    ASSERT_TRUE(red);
    Clear(0xFF000000);
    device->BeginScene();
    // Right and bottom are exclusive: columns 10 to 29 and rows 10 to 19 are covered.
    const RECT rect = {10, 10, 30, 20};
    EXPECT_EQ(DXUtil::DrawQuad(device, rect, red, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF),
              D3D_OK);
    device->EndScene();
    // The points lie on both sides of each edge, such as 29 inside and 30 outside. Direct3D 9 puts
    // pixel centres at whole coordinates, half a pixel away from texel edges, so a quad misplaced
    // by one pixel would fail here.
    ExpectPixels(TestDevice::ReadBackBuffer(), {{10, 10, 0xFF0000},
                                                {29, 19, 0xFF0000},
                                                {20, 15, 0xFF0000},
                                                {30, 10, 0x000000},
                                                {9, 10, 0x000000},
                                                {10, 20, 0x000000},
                                                {10, 9, 0x000000}});
    // The quad's states were inside its own level: the cache is back where it was.
    EXPECT_EQ(CResourceManager::Instance()->GetSaveLevel(), 0u);
    EXPECT_EQ(CResourceManager::Instance()->GetRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
    red->Release();
}

// The blend set-ups: multiply-by-two fading to neutral grey with alpha, and the
// alpha-blended and additive forms of DrawQuadBlended.
TEST_F(Drawing, QuadBlendsFollowTheirSetUps)
{
    struct Case
    {
        const char* name;
        D3DCOLOR texel;
        D3DCOLOR target;
        BYTE alpha;
        int form; // 0 multiply, 1 blended, 2 additive
        std::uint32_t expected;
    };
    // Multiply adds source x target twice: 2 x 64 x 200 / 255 is about 100, or 0x64. With alpha 0
    // the texel counts as 127, giving 199, or 0xC7. Blended at alpha 128 takes 128/255 of the
    // green, 0x80, and leaves 127/255 of the red 0x80, about 0x3F. Additive keeps the red whole,
    // hence 0x808000.
    const Case cases[] = {
        // Alpha 0: the colour becomes grey 0x7F and doubling it multiplies by 254/255.
        {"multiply, alpha 0", 0xFF404040, 0xFFC8C8C8, 0, 0, 0xC7C7C7},
        // Full alpha: 2 × texel × target.
        {"multiply, alpha 255", 0xFF404040, 0xFFC8C8C8, 255, 0, 0x646464},
        {"blended, half alpha", 0xFF00FF00, 0xFF800000, 128, 1, 0x3F8000},
        {"additive, half alpha", 0xFF00FF00, 0xFF800000, 128, 2, 0x808000},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        IDirect3DTexture9* texture = TestDevice::CreateSolidTexture(4, c.texel);
        ASSERT_TRUE(texture);
        Clear(c.target);
        device->BeginScene();
        const RECT rect = {0, 0, 16, 16};
        if (c.form == 0)
            DXUtil::DrawQuad(device, rect, texture, c.alpha, D3DBLEND_DESTCOLOR, D3DBLEND_SRCCOLOR, true,
                             0xFFFFFFFF);
        else
            DXUtil::DrawQuadBlended(device, rect, texture, c.alpha, c.form == 2, true, 0xFFFFFFFF);
        device->EndScene();
        // The second point lies right of the 16-pixel quad and must still show the clear colour,
        // compared without its alpha byte. The tolerance is 2 because fading and blending both
        // round.
        ExpectPixels(TestDevice::ReadBackBuffer(), {{8, 8, c.expected}, {20, 8, c.target & 0xFFFFFF}}, 2);
        texture->Release();
    }
}

TEST_F(Drawing, RectCoversTheSizeGivenAndSurvivesAReset)
{
    IDirect3DTexture9* blue = TestDevice::CreateSolidTexture(8, 0xFF0000FF);
    ASSERT_TRUE(blue);
    // The reset at the end of the first round is what the second round draws after, with the same
    // texture.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round == 0 ? "first" : "after a reset");
        Clear(0xFF202020);
        device->BeginScene();
        EXPECT_EQ(DXUtil::DrawRect(device, 40, 30, blue), D3D_OK);
        device->EndScene();
        // Drawn from the origin, 40 x 30 pixels end at column 39 and row 29; the next column and
        // row keep the background.
        ExpectPixels(TestDevice::ReadBackBuffer(),
                     {{0, 0, 0x0000FF}, {39, 29, 0x0000FF}, {40, 0, 0x202020}, {0, 30, 0x202020}});
        ASSERT_TRUE(TestDevice::ResetToDefaults());
    }
    // The texture is valid here, so the error can only come from the missing device.
    EXPECT_EQ(DXUtil::DrawRect(nullptr, 40, 30, blue), D3DERR_INVALIDCALL);
    blue->Release();
}

// A pop only records what to put back; the helpers that draw on the device themselves
// must bring it up to date first. Colour writes switched off inside a closed level
// would leave each picture black.
TEST_F(Drawing, HelpersDrawWithTheStatesAPopRestored)
{
    IDirect3DTexture9* green = TestDevice::CreateSolidTexture(4, 0xFF00FF00);
    ASSERT_TRUE(green);
    DebugTriangleMesh triangle;
    // These corners cover the upper left half of the screen, which includes the pixel checked at
    // (2, 2).
    triangle.AddVertex({-1.0f, 1.0f, 0.5f, 0xFF00FF00});
    triangle.AddVertex({1.0f, 1.0f, 0.5f, 0xFF00FF00});
    triangle.AddVertex({-1.0f, -1.0f, 0.5f, 0xFF00FF00});
    for (std::uint32_t i = 0; i < 3; ++i)
        triangle.AddIndex(i);
    const RECT rect = {0, 0, 16, 16};
    const struct
    {
        const char* name;
        std::function<void()> draw;
    } cases[] = {
        {"DrawQuad",
         [&] { DXUtil::DrawQuad(device, rect, green, 255, D3DBLEND_ONE, D3DBLEND_ZERO, false, 0xFFFFFFFF); }},
        {"DrawRect", [&] { DXUtil::DrawRect(device, 16, 16, green); }},
        {"simple mesh", [&] {
             UseVertexColours();
             triangle.Draw();
         }},
    };
    CResourceManager* states = CResourceManager::Instance();
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Each helper starts from a fresh reset, so one that brings the device up to date can't
        // hide the failure of the next.
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        Clear(0xFF000000);
        states->PushStates();
        states->SetRenderState(D3DRS_COLORWRITEENABLE, 0);
        states->PopStates();
        // The cache already reports all four channels enabled, so this alone doesn't show that the
        // device agrees. The drawn pixel does.
        ASSERT_EQ(states->GetRenderState(D3DRS_COLORWRITEENABLE), 0xFu);
        device->BeginScene();
        c.draw();
        device->EndScene();
        ExpectPixels(TestDevice::ReadBackBuffer(), {{2, 2, 0x00FF00}});
    }
    green->Release();
}

TEST_F(Drawing, TriangleMeshDrawsWholeTrianglesOnly)
{
    DebugTriangleMesh mesh;
    // Three triangles side by side in clip space; the seventh index starts a fourth.
    const D3DCOLOR colours[3] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF};
    for (int t = 0; t < 3; ++t)
    {
        // The left edges are -1, -0.5 and 0. Half a unit of clip space is a quarter of the screen,
        // so the cells begin at 0, w/4 and w/2.
        const float left = -1.0f + t * 0.5f;
        mesh.AddVertex({left, 1.0f, 0.5f, colours[t]});
        mesh.AddVertex({left + 0.5f, 1.0f, 0.5f, colours[t]});
        mesh.AddVertex({left, 0.5f, 0.5f, colours[t]});
    }
    // Seven indices make 7 / 3 = 2 whole triangles. Index 6 is the first corner of the blue one,
    // which is therefore not drawn.
    for (std::uint32_t i = 0; i < 7; ++i)
        mesh.AddIndex(i);
    UseVertexColours();
    Clear(0xFF000000);
    device->BeginScene();
    EXPECT_EQ(mesh.Draw(), D3D_OK);
    device->EndScene();
    const UINT w = TestDevice::Width();
    const UINT h = TestDevice::Height();
    // Near each triangle's right-angle corner (top left of its cell).
    const UINT y = h / 40;
    // Each point lies a tenth of the cell across and a tenth down, well inside the diagonal edge.
    // The third cell stays black.
    ExpectPixels(TestDevice::ReadBackBuffer(),
                 {{w / 40, y, 0xFF0000}, {w / 4 + w / 40, y, 0x00FF00}, {w / 2 + w / 40, y, 0x000000}});
}

TEST_F(Drawing, LineMeshDrawsWholeLinesOnly)
{
    ScreenLineMesh mesh;
    for (int line = 0; line < 3; ++line)
    {
        // Positions are in pixels here, not in clip space. The heights 40.5, 50.5 and 60.5 are
        // looked for in rows 40, 50 and 60.
        const float y = 40.5f + 10.0f * line;
        mesh.AddVertex({10.0f, y, 0.0f, 1.0f, 0xFFFFFF00});
        mesh.AddVertex({60.0f, y, 0.0f, 1.0f, 0xFFFFFF00});
    }
    // Five indices make two lines and leave one over, so row 60 must stay black although its
    // vertices were added.
    for (std::uint32_t i = 0; i < 5; ++i)
        mesh.AddIndex(i);
    UseVertexColours();
    Clear(0xFF000000);
    device->BeginScene();
    EXPECT_EQ(mesh.Draw(), D3D_OK);
    device->EndScene();
    ExpectPixels(TestDevice::ReadBackBuffer(), {{30, 40, 0xFFFF00}, {30, 50, 0xFFFF00}, {30, 60, 0x000000}});
}

TEST_F(Drawing, MeshCapacitiesGrowByAFifthAndOnlyWhenNeeded)
{
    DebugLineMesh mesh;
    // AddVertex returns the index of the new vertex, which callers can pass on to AddIndex.
    EXPECT_EQ(mesh.AddVertex({0, 0, 0, 0}), 0);
    EXPECT_EQ(mesh.Draw(), S_OK); // vertices but no indices
    // With nothing to draw, Draw succeeds without reserving any room.
    EXPECT_EQ(mesh.GetVertexCapacity(), 0);
    mesh.Clear();
    mesh.AddIndex(0);
    EXPECT_EQ(mesh.Draw(), S_OK); // indices but no vertices
    EXPECT_EQ(mesh.GetIndexCapacity(), 0);

    for (int i = 0; i < 4; ++i)
        mesh.AddVertex({0, 0, 0, 0});
    // The fifth vertex since Clear gets index 4; had Clear kept the first vertex, it would be 5.
    EXPECT_EQ(mesh.AddVertex({0, 0, 0, 0}), 4);

    // A fifth is added to the counts asked for: 10 becomes 12 and 30 becomes 36.
    mesh.EnsureCapacity(10, 30);
    EXPECT_EQ(mesh.GetVertexCapacity(), 12);
    EXPECT_EQ(mesh.GetIndexCapacity(), 36);
    // Both requests fit, the second exactly, so nothing grows.
    mesh.EnsureCapacity(11, 36);
    EXPECT_EQ(mesh.GetVertexCapacity(), 12);
    EXPECT_EQ(mesh.GetIndexCapacity(), 36);
    // Growth starts from the request, not from the old capacity, and rounds down: 13 x 1.2 = 15.6
    // gives 15 and 37 x 1.2 = 44.4 gives 44.
    mesh.EnsureCapacity(13, 37);
    EXPECT_EQ(mesh.GetVertexCapacity(), 15);
    EXPECT_EQ(mesh.GetIndexCapacity(), 44);
}

TEST_F(Drawing, MeshDrawsAgainAfterAReset)
{
    DebugTriangleMesh mesh;
    mesh.AddVertex({-1.0f, 1.0f, 0.5f, 0xFF00FFFF});
    mesh.AddVertex({1.0f, 1.0f, 0.5f, 0xFF00FFFF});
    mesh.AddVertex({-1.0f, -1.0f, 0.5f, 0xFF00FFFF});
    for (std::uint32_t i = 0; i < 3; ++i)
        mesh.AddIndex(i);
    // The vertices and indices were added once, before the loop, so the second round depends on
    // what the mesh itself kept across the reset.
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        UseVertexColours();
        Clear(0xFF000000);
        device->BeginScene();
        EXPECT_EQ(mesh.Draw(), D3D_OK);
        device->EndScene();
        // The first point is inside the triangle; the opposite corner of the screen is outside it
        // and stays black.
        ExpectPixels(TestDevice::ReadBackBuffer(),
                     {{5, 5, 0x00FFFF}, {TestDevice::Width() - 5, TestDevice::Height() - 5, 0}});
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        D3DXMATRIX identity;
        D3DXMatrixIdentity(&identity);
        CResourceManager::Instance()->SetTransform(D3DTS_WORLD, &identity);
    }
}

TEST_F(Drawing, ProjectToScreenUsesTheCachedMatricesAndViewport)
{
    const float w = static_cast<float>(TestDevice::Width());
    const float h = static_cast<float>(TestDevice::Height());
    struct Case
    {
        D3DXVECTOR3 point;
        D3DXVECTOR3 expected;
    };
    // With identity matrices x maps to (x + 1) / 2 x width and y to (1 - y) / 2 x height, so (1,
    // 1) is the top right corner and (-1, -1) the bottom left. Depth passes through unchanged.
    for (const Case& c :
         {Case{{0.0f, 0.0f, 0.5f}, {w / 2, h / 2, 0.5f}}, Case{{1.0f, 1.0f, 0.0f}, {w, 0.0f, 0.0f}},
          Case{{-1.0f, -1.0f, 0.25f}, {0.0f, h, 0.25f}}})
    {
        const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(c.point);
        EXPECT_NEAR(screen.x, c.expected.x, 1e-3f);
        EXPECT_NEAR(screen.y, c.expected.y, 1e-3f);
        EXPECT_NEAR(screen.z, c.expected.z, 1e-6f);
    }

    D3DXMATRIX view, projection, world;
    const D3DXVECTOR3 eye(3.0f, 2.0f, -8.0f), at(0.0f, 0.0f, 0.0f), up(0.0f, 1.0f, 0.0f);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, 0.9f, w / h, 1.0f, 100.0f);
    D3DXMatrixIdentity(&world);
    // ProjectToScreen takes no matrices, so the view and projection must reach it through the
    // manager. The world matrix is still the identity from SetUp, the same one given to the
    // reference call.
    CResourceManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    CResourceManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    const D3DXVECTOR3 point(1.0f, -0.5f, 2.0f);
    D3DXVECTOR3 reference;
    // D3DX computes the same projection independently from explicit matrices and the device's
    // viewport.
    D3DXVec3Project(&reference, &point, &viewport, &projection, &view, &world);
    const D3DXVECTOR3 screen = DXUtil::ProjectToScreen(point);
    // The tolerance is wider than above because a real perspective divides by depth, and the two
    // calculations may round differently.
    EXPECT_NEAR(screen.x, reference.x, 1e-2f);
    EXPECT_NEAR(screen.y, reference.y, 1e-2f);
}
