/*
 * Draws the grass on a Direct3D 9 device and judges it by the pixels of the frame and by the
 * counters the area keeps. A GrassScene draws from a named camera, SaveFrame stores the render
 * target as a PNG and returns its pixels, and the share functions count the pixels of a given
 * colour. A share around a meadow point uses the transforms that are set at that moment, so each
 * frame is measured before another camera is used. The later tests cover culling, drawing from a
 * view whose camera is not current, and the vertex shader chosen for each fog mode.
 */
#include "GrassTestScene.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scene/PublishedView.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace GrassTest;

namespace
{

// A window for counting pixels. Its centre is a point in the world, but its half sizes are in
// screen pixels: 14 and 8 give 29 x 17 = 493 pixels at whatever distance the point lies. The
// ground height is passed separately, because the rock top stands above the meadow.
struct Region
{
    const char* name;
    float x, y; // meadow point in world space
    int halfWidth, halfHeight;
};
// The round patch of tall grass, the open meadow and the top of the rock, around which
// the height map keeps the ground bare (world coordinates: the meadow sits at (100, 50)).
const Region kPatch = {"tall grass patch", -150, 400, 14, 8};
const Region kMeadow = {"meadow", 450, 150, 14, 8};
const Region kRockTop = {"rock top", 400, -200, 8, 3};
constexpr float kRockTopZ = 90.0f;

// The log of a step without its error lines, but for the one every controller writes
// when no surface file has been saved (grass never writes one).
std::string Errors(const std::string& log)
{
    // Collects the lines that contain "Error", spelled with that capital, except the one about
    // loading a grass surface. All other lines are left out, so an empty result means that no
    // other error was logged.
    std::string errors;
    std::size_t start = 0;
    while (start < log.size())
    {
        std::size_t end = log.find('\n', start);
        // Without a final line break find returns npos, and adding 1 to that would wrap to 0 and
        // start the scan over; the end of the log is used instead. Otherwise the position moves
        // past the break, so a kept line retains it.
        end = end == std::string::npos ? log.size() : end + 1;
        const std::string line = log.substr(start, end - start);
        if (line.find("Error") != std::string::npos &&
            line.find("Error loading grass surface") == std::string::npos)
            errors += line;
        start = end;
    }
    return errors;
}

// Red, green and blue are taken from bits 16, 8 and 0. Green must lead both others by more than
// 12, which leaves out greys: (100, 113, 100) counts and (100, 112, 100) does not.
bool IsGreen(std::uint32_t c)
{
    const int r = (c >> 16) & 0xFF, g = (c >> 8) & 0xFF, b = c & 0xFF;
    return g > r + 12 && g > b + 12;
}

// The file is for looking at; the tests measure the returned pixels, read from the same target.
// GetRenderTarget adds a reference, so the surface is released here. If there is no target, the
// pixels come back as constructed.
TestDevice::Pixels SaveFrame(const std::string& png)
{
    IDirect3DDevice9* device = Device();
    IDirect3DSurface9* target = nullptr;
    TestDevice::Pixels pixels;
    if (FAILED(device->GetRenderTarget(0, &target)))
        return pixels;
    D3DXSaveSurfaceToFileA(png.c_str(), D3DXIFF_PNG, target, nullptr, nullptr);
    pixels = TestDevice::ReadSurface(device, target);
    target->Release();
    return pixels;
}

// Brown soil, never the sky's blue: the ground itself is drawn.
bool IsSoil(std::uint32_t c)
{
    // Red must lead blue by more than 20. Green is not looked at, so a greenish brown passes too.
    const int r = (c >> 16) & 0xFF, b = c & 0xFF;
    return r > b + 20;
}

// The share of pixels that `match` in a window around the screen position of a meadow point.
double Share(const TestDevice::Pixels& frame, const Region& region, float groundZ,
             bool (*match)(std::uint32_t))
{
    // The view and projection are whatever was last set through the resource manager, so the frame
    // must be measured while the camera that drew it is still the one in effect.
    CResourceManager* rm = CResourceManager::Instance();
    D3DVIEWPORT9 viewport;
    Device()->GetViewport(&viewport);
    // The point is already in world space, so the world matrix for the projection is the identity.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 screen, point(region.x, region.y, groundZ);
    D3DXVec3Project(&screen, &point, &viewport, rm->GetTransform(D3DTS_PROJECTION),
                    rm->GetTransform(D3DTS_VIEW), &identity);
    int green = 0, total = 0;
    for (int y = static_cast<int>(screen.y) - region.halfHeight;
         y <= static_cast<int>(screen.y) + region.halfHeight; ++y)
        for (int x = static_cast<int>(screen.x) - region.halfWidth;
             x <= static_cast<int>(screen.x) + region.halfWidth; ++x)
        {
            // Pixels outside the frame are left out of both counts, so a window cut by the border
            // still gives the share of its visible part.
            if (x < 0 || y < 0 || x >= static_cast<int>(frame.width) || y >= static_cast<int>(frame.height))
                continue;
            ++total;
            green += match(frame.At(static_cast<UINT>(x), static_cast<UINT>(y)));
        }
    // -1 marks a window that lies wholly outside the frame, as distinct from 0, where no pixel
    // matched.
    return total ? static_cast<double>(green) / total : -1.0;
}

double GreenShare(const TestDevice::Pixels& frame, const Region& region, float groundZ)
{
    return Share(frame, region, groundZ, IsGreen);
}

// The share over the whole frame, for views where no single spot is of interest. An empty frame
// gives 0 and avoids a division by zero.
double TotalGreen(const TestDevice::Pixels& frame)
{
    std::size_t green = 0;
    for (std::uint32_t c : frame.data)
        green += IsGreen(c);
    return frame.data.empty() ? 0.0 : static_cast<double>(green) / frame.data.size();
}

// The first reading must be the earlier one; the difference in ticks over the ticks per second
// gives seconds.
double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b)
{
    LARGE_INTEGER f;
    QueryPerformanceFrequency(&f);
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(f.QuadPart);
}

// Median time of a drawn and finished frame.
double FrameMilliseconds(GrassScene& scene, GrassController* grass)
{
    IDirect3DDevice9* device = Device();
    IDirect3DQuery9* query = nullptr;
    // If the query cannot be made, the pointer stays null and the time covers issuing the frame
    // but not waiting for the GPU to finish it.
    device->CreateQuery(D3DQUERYTYPE_EVENT, &query);
    std::vector<double> times;
    for (int i = 0; i < 15; ++i)
    {
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        scene.Draw("GrassCamera01", grass, true);
        if (query)
        {
            query->Issue(D3DISSUE_END);
            // GetData returns S_FALSE until the GPU has reached the event, and the flush flag
            // sends off queued commands so that the wait can end. Any other result, an error
            // included, also leaves the loop.
            while (query->GetData(nullptr, 0, D3DGETDATA_FLUSH) == S_FALSE)
            {
            }
        }
        QueryPerformanceCounter(&b);
        times.push_back(Seconds(a, b) * 1000.0);
    }
    if (query)
        query->Release();
    std::sort(times.begin(), times.end());
    // Of 15 sorted times this is element 7, the middle one. A few slow frames, such as the first,
    // do not shift it as they would a mean.
    return times[times.size() / 2];
}

} // namespace

TEST(GrassPicture, MeadowAtTwoQualityLevels)
{
    ASSERT_NE(Device(), nullptr);
    GrassScene scene;
    // The bare ground is measured first as the baseline: green found in later frames speaks for
    // grass only if these same windows show none without it.
    scene.Draw("GrassCamera01", nullptr, true);
    const TestDevice::Pixels bare = SaveFrame("grass-none.png");
    for (const Region& r : {kPatch, kMeadow})
    {
        EXPECT_LT(GreenShare(bare, r, 0), 0.05) << r.name << ": the ground alone is not green";
        EXPECT_GT(Share(bare, r, 0, IsSoil), 0.5) << r.name << ": the ground is drawn in its soil";
    }
    const double noGrassMs = FrameMilliseconds(scene, nullptr);

    struct Level
    {
        int quality;
        double patchAtLeast;
    };
    // Slot 0 holds quality 0 and slot 1 quality 4. The comparisons after the loop need both
    // filled, so index moves on at the end of each pass.
    double patchShare[2] = {0, 0}, meadowShare[2] = {0, 0};
    double frameMs[2] = {0, 0};
    int index = 0;
    for (const Level& level : {Level{0, 0.15}, Level{4, 0.5}})
    {
        SCOPED_TRACE(level.quality);
        LARGE_INTEGER a, b;
        QueryPerformanceCounter(&a);
        // Opened before the controller is made and read at the end of the pass, so the error check
        // covers generation, the saved frame and the timed frames.
        CLogCapture log;
        auto grass = scene.MakeController(level.quality);
        QueryPerformanceCounter(&b);
        ASSERT_EQ(grass->GetAreaCount(), 1) << log.Text();
        GrassArea* area = grass->GetArea(0);
        std::printf("grass quality %d: generated in %.1f ms, %d instances, %d sub-areas, %d triangles\n",
                    level.quality, Seconds(a, b) * 1000.0, area->GetInstanceCount(), area->GetSubAreaCount(),
                    area->GetTotalTriangles());
        RecordProperty("generation_ms_q" + std::to_string(level.quality),
                       static_cast<int>(Seconds(a, b) * 1000));
        RecordProperty("instances_q" + std::to_string(level.quality), area->GetInstanceCount());

        scene.Draw("GrassCamera01", grass.get(), true);
        EXPECT_EQ(area->GetLastWay(), GrassArea::Way::WaveShader);
        EXPECT_EQ(area->GetSubAreasDrawn(), area->GetSubAreaCount());
        const TestDevice::Pixels frame = SaveFrame("grass-quality" + std::to_string(level.quality) + ".png");
        patchShare[index] = GreenShare(frame, kPatch, 0);
        meadowShare[index] = GreenShare(frame, kMeadow, 0);
        EXPECT_GT(patchShare[index], level.patchAtLeast);
        EXPECT_LT(GreenShare(frame, kRockTop, kRockTopZ), 0.2) << "no grass on or around the rock";
        frameMs[index] = FrameMilliseconds(scene, grass.get());
        EXPECT_EQ(Errors(log.Text()), "");
        ++index;
    }
    EXPECT_GT(patchShare[1], patchShare[0]) << "more grass at the higher level";
    EXPECT_GT(meadowShare[1], meadowShare[0]);
    std::printf("frame without grass %.2f ms; with grass at quality 0 %.2f ms (x%.2f), at quality 4 %.2f ms "
                "(x%.2f)\n",
                noGrassMs, frameMs[0], frameMs[0] / noGrassMs, frameMs[1], frameMs[1] / noGrassMs);
    // The values are cut to whole numbers, so frame times are recorded in microseconds: 1.25 ms is
    // kept as 1250 instead of 1.
    RecordProperty("frame_us_none", static_cast<int>(noGrassMs * 1000));
    RecordProperty("frame_us_q0", static_cast<int>(frameMs[0] * 1000));
    RecordProperty("frame_us_q4", static_cast<int>(frameMs[1] * 1000));
}

TEST(GrassPicture, TheFourWaysEachDrawTheGrass)
{
    ASSERT_NE(Device(), nullptr);
    GrassScene scene;
    auto grass = scene.MakeController(2);
    ASSERT_EQ(grass->GetAreaCount(), 1);
    GrassArea* area = grass->GetArea(0);
    // The shadow texture carries light: half grey leaves the first pass as it was.
    IDirect3DTexture9* shadow = TestDevice::CreateSolidTexture(4, D3DCOLOR_XRGB(128, 128, 128));
    ASSERT_NE(shadow, nullptr);
    area->SetProjectionShadowTexture(shadow);
    D3DXMATRIX projection;
    // At a scale of 0.001 the texture spans 1000 units. Since it is one solid colour, every
    // coordinate reads the same value and its placement does not affect the picture.
    D3DXMatrixScaling(&projection, 0.001f, 0.001f, 1.0f);
    area->SetProjectionTextureMatrix(projection);
    // The three flags select the way of drawing. In these rows projection leads to the projected
    // shadows, with doublePass choosing between two passes and one; without it, useShaders chooses
    // between the wave shader and the fixed function.
    struct Case
    {
        const char* what;
        bool useShaders, projection, doublePass;
        GrassArea::Way way;
        const char* png;
        double green; // the least share of green pixels
    };
    const Case cases[] = {
        {"wave shader with the light map", true, false, false, GrassArea::Way::WaveShader,
         "grass-way-wave.png", 0.1},
        {"fixed function", false, false, false, GrassArea::Way::FixedFunction, "grass-way-fixed.png", 0.05},
        {"projected shadows in two passes", true, true, true, GrassArea::Way::ProjectionTwoPasses,
         "grass-way-projection2.png", 0.03},
        {"projected shadows in one pass", true, true, false, GrassArea::Way::ProjectionOnePass,
         "grass-way-projection1.png", 0.05},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLogCapture log;
        // Both flags are set in every row, so the way a row takes does not depend on the row
        // before it.
        grass->SetUseProjectionShadows(c.projection);
        grass->SetUseDoublePassRendering(c.doublePass);
        scene.Draw("GrassCamera02", grass.get(), c.useShaders);
        EXPECT_EQ(area->GetLastWay(), c.way);
        const TestDevice::Pixels frame = SaveFrame(c.png);
        EXPECT_GT(TotalGreen(frame), c.green) << "grass fills part of the view";
        EXPECT_EQ(Errors(log.Text()), "");
        EXPECT_EQ(CResourceManager::Instance()->GetSaveLevel(), 0u) << "every state pushed is popped";
    }
    // The area is detached first, so that it does not go on using a texture the test has let go
    // of.
    area->SetProjectionShadowTexture(nullptr);
    shadow->Release();
}

TEST(GrassDrawing, DistanceAndFrustumCulling)
{
    ASSERT_NE(Device(), nullptr);
    GrassScene scene;
    auto grass = scene.MakeController(0);
    ASSERT_EQ(grass->GetAreaCount(), 1);
    GrassArea* area = grass->GetArea(0);
    const int all = area->GetSubAreaCount();
    // The table below reads distances[3] and expects culling to leave between 1 and all - 1
    // sub-areas, so there must be enough of them.
    ASSERT_GT(all, 4);
    scene.Draw("GrassCamera02", grass.get(), true);
    std::vector<float> distances;
    // Read after a draw from the same camera that the rows use, so that limits taken from these
    // distances fit what the rows compare them with.
    for (int i = 0; i < all; ++i)
        distances.push_back(area->GetSubArea(i)->GetDistance());
    std::sort(distances.begin(), distances.end());
    // After sorting, three sub-areas lie nearer than distances[3]. A limit of exactly that value
    // draws those 3, and the next larger float lets in the fourth. The exact counts need
    // distances[3] to differ from the values on either side of it.
    struct Case
    {
        const char* what;
        bool culling;
        float maxDistance;
        int drawnAtMost, drawnAtLeast;
    };
    const Case cases[] = {
        {"culling off draws every sub-area nearer than the distance", false, 1e9f, all, all},
        {"a sub-area exactly at the distance is not drawn", false, distances[3], 3, 3},
        {"just beyond it, it is", false, std::nextafter(distances[3], 1e9f), 4, 4},
        {"frustum culling keeps what the close camera sees", true, 1e9f, all - 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        grass->SetFrustumCulling(c.culling);
        grass->SetMaxDrawDistance(c.maxDistance);
        scene.Draw("GrassCamera02", grass.get(), true);
        EXPECT_LE(area->GetSubAreasDrawn(), c.drawnAtMost);
        EXPECT_GE(area->GetSubAreasDrawn(), c.drawnAtLeast);
    }
    grass->SetFrustumCulling(false);
    grass->SetMaxDrawDistance(1e9f);
    // Boxes against the frustum: no corners are never visible.
    D3DXPLANE planes[6];
    // All six planes are z = 0 facing up, so a point counts as inside where z is above 0. The flat
    // box has distance 0 at every corner and fails; raised to 0.5, its upper corners lie inside
    // and it passes.
    for (D3DXPLANE& p : planes)
        p = D3DXPLANE(0, 0, 1, 0);
    EXPECT_FALSE(BoxInFrustum({}, planes));
    std::vector<D3DXVECTOR3> corners;
    BoxCorners({-1, -1, 0}, {1, 1, 0}, corners);
    EXPECT_FALSE(BoxInFrustum(corners, planes)) << "a corner on the plane does not count";
    BoxCorners({-1, -1, 0}, {1, 1, 0.5f}, corners);
    EXPECT_TRUE(BoxInFrustum(corners, planes));
}

// Grass drawn from a view is culled, placed and lit as that view sees it, whatever
// camera was made current before: the same picture as when the view's own camera is
// the current one. Afterwards the camera current before is current again.
TEST(GrassDrawing, AViewDrawsTheSamePictureWhateverCameraWasCurrent)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    GrassScene scene;
    auto grass = scene.MakeController(0);
    ASSERT_EQ(grass->GetAreaCount(), 1);
    GrassArea* area = grass->GetArea(0);
    grass->SetFrustumCulling(true);
    Camera* stale = scene.GetScene().GetCameraByName("GrassCamera01");
    ASSERT_NE(stale, nullptr);
    struct Case
    {
        const char* what;
        bool useShaders;
        GrassArea::Way way;
        const char* png;
    };
    const Case cases[] = {
        {"wave shader", true, GrassArea::Way::WaveShader, "grass-view-after-stale-camera-wave.png"},
        {"fixed function", false, GrassArea::Way::FixedFunction, "grass-view-after-stale-camera-fixed.png"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        scene.Draw("GrassCamera02", grass.get(), c.useShaders);
        // Copied now, because the second drawing of the grass overwrites the area's counter.
        const int drawn = area->GetSubAreasDrawn();
        const TestDevice::Pixels own = SaveFrame("grass-view-own-camera.png");

        // The ground from the same camera, then the grass from that view with the other
        // camera current.
        scene.Draw("GrassCamera02", nullptr, c.useShaders);
        // Taken after the draw from GrassCamera02 and before the other camera is applied, so it
        // describes GrassCamera02.
        const SceneView view = scene.GetScene().GetFrameView();
        ASSERT_TRUE(view.hasFrustum);
        stale->Apply(device);
        // Direct3D 9 wants draw calls between BeginScene and EndScene. The target is not cleared
        // here, so the grass goes on top of the ground that has just been drawn.
        ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
        grass->Render(c.useShaders, view);
        device->EndScene();
        const TestDevice::Pixels fromView = SaveFrame(c.png);

        EXPECT_EQ(area->GetLastWay(), c.way);
        EXPECT_EQ(area->GetSubAreasDrawn(), drawn) << "culled against the view's frustum";
        // Equal counts say something about the frustum only if culling had work to do, so some
        // sub-areas must be left out.
        EXPECT_LT(drawn, area->GetSubAreaCount()) << "the close camera leaves some out";
        EXPECT_GT(TotalGreen(fromView), 0.03) << "grass fills part of the view";
        // The mean difference must be exactly 0: both pictures come from the same device, ground
        // and grass, so no tolerance is given.
        EXPECT_EQ(TestDevice::MeanDifference(own.data, fromView.data), 0.0);
        EXPECT_EQ(GetCurrentCamera(), stale);
    }
}

TEST(GrassDrawing, ShadersByFogModeAllAssemble)
{
    ASSERT_NE(Device(), nullptr);
    GrassScene scene;
    GrassController grass(&scene.GetScene(), &scene.Caps());
    // D3DFOG_NONE and 7, which is no Direct3D fog mode, both lead to the linear pair of shaders.
    struct Case
    {
        DWORD mode;
        const char* wave;
        const char* projection;
    };
    const Case cases[] = {
        {D3DFOG_NONE, "GrassFogLinear.vsh", "GrassProjShadowsFogLinear.vsh"},
        {D3DFOG_LINEAR, "GrassFogLinear.vsh", "GrassProjShadowsFogLinear.vsh"},
        {D3DFOG_EXP, "GrassFogExp.vsh", "GrassProjShadowsFogExp.vsh"},
        {D3DFOG_EXP2, "GrassFogExp2.vsh", "GrassProjShadowsFogExp2.vsh"},
        {7, "GrassFogLinear.vsh", "GrassProjShadowsFogLinear.vsh"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.wave);
        FogParams fog;
        fog.mode = c.mode;
        fog.start = 100;
        fog.end = 4000;
        fog.density = 0.0005f;
        CLogCapture log;
        // The shader and the mode are read before SetFog, which may replace both.
        IDirect3DVertexShader9* before = grass.GetFogVertexShader();
        const DWORD previousMode = grass.GetFog().mode;
        grass.SetFog(fog);
        EXPECT_STREQ(grass.GetFogVertexShaderName(), c.wave);
        EXPECT_STREQ(grass.GetProjShadowsVertexShaderName(), c.projection);
        IDirect3DVertexShader9* wave = grass.GetFogVertexShader();
        EXPECT_NE(wave, nullptr);
        EXPECT_NE(grass.GetProjShadowsVertexShader(), nullptr);
        // Neighbouring rows have different modes, so this can apply only to the first row, when
        // the controller starts out with that row's mode.
        if (previousMode == c.mode)
        {
            EXPECT_EQ(wave, before) << "the same mode keeps its shader";
        }
        EXPECT_EQ(log.Text(), "") << "every shader assembles";
    }
    EXPECT_NE(grass.GetVertexDeclaration(), nullptr);
    D3DCAPS9 noShaders = scene.Caps();
    // Version 0.0 stands for a device without vertex shaders. The controller must then return null
    // and write nothing, since this is an ordinary case and not an error.
    noShaders.VertexShaderVersion = D3DVS_VERSION(0, 0);
    GrassController old(&scene.GetScene(), &noShaders);
    CLogCapture log;
    EXPECT_EQ(old.GetFogVertexShader(), nullptr) << "no vertex shaders: fixed function, no log";
    EXPECT_EQ(log.Text(), "");
}
