/*
 * Checks what the controller takes from the scene and the tuning store, and what it hands on to
 * its areas. Each test builds a GrassScene, makes a controller on it and reads the outcome back
 * through the areas, the scene's name lookup or the tuning values. Tuning values set before the
 * controller is made arrive as generation parameters; those edited later are followed by
 * NotifyHandlers before the areas are read again.
 */
#include "GrassTestScene.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"

#include <gtest/gtest.h>

using namespace GrassTest;

TEST(GrassController, FindsItsObjectsAndMakesTheEnabledAreas)
{
    // With flowers on, two areas come out at quality 0; the default setup used by the other tests
    // gives one.
    SceneSetup setup;
    setup.flowers = true;
    setup.showSurface = false;
    GrassScene scene(setup);
    // Fetched before the controller exists, because the name lookup returns null for this object
    // while the controller holds it.
    GeomObject* surface = scene.GetScene().GetObjectByName("Grass_Surface01");
    ASSERT_NE(surface, nullptr);
    {
        // The inner block bounds the controller's life: the checks after it rely on its
        // destruction.
        auto grass = scene.MakeController(0);
        // Grass_Surface03 exists, but the search stops at the missing 02.
        ASSERT_EQ(grass->GetSurfaces().size(), 1u);
        EXPECT_EQ(grass->GetSurfaces()[0], surface);
        EXPECT_EQ(grass->GetSamples().size(), 2u);
        ASSERT_EQ(grass->GetAreaCount(), 2);
        // The valid indices are 0 and 1, so -1 and 2 are the nearest ones outside and must give
        // null.
        EXPECT_EQ(grass->GetArea(-1), nullptr);
        EXPECT_EQ(grass->GetArea(2), nullptr);
        // With two areas on the same surface the first one is found, and the name is compared with
        // regard to case.
        EXPECT_EQ(grass->FindArea("Grass_Surface01"), grass->GetArea(0));
        EXPECT_EQ(grass->FindArea("grass_surface01"), nullptr);
        EXPECT_EQ(grass->GetArea(0)->GetWalkableSurface(), grass->GetArea(1)->GetWalkableSurface())
            << "two areas on one surface share its walkable surface";
        // Samples and the hidden surface are out of the scene's drawing.
        EXPECT_EQ(scene.GetScene().GetObjectByName("Grass_Sample01"), nullptr);
        EXPECT_EQ(scene.GetScene().GetObjectByName("Grass_Surface01"), nullptr);
        EXPECT_FALSE(surface->IsVisible());
        // Every per-quality value of an enabled pair exists.
        for (int q = 0; q <= 4; ++q)
            EXPECT_TRUE(scene.Tuning().Exists("Grass.Generation.Quality" + std::to_string(q) +
                                              ".Grass_Surface01_02.UseSoftGrass"));

        // Kept as a number because SetQuality replaces the areas; the new area has to be fetched
        // again through GetArea.
        const int low = grass->GetArea(0)->GetInstanceCount();
        grass->SetQuality(4);
        EXPECT_EQ(grass->GetSurfaces().size(), 1u) << "the lists are kept";
        ASSERT_EQ(grass->GetAreaCount(), 2);
        EXPECT_GT(grass->GetArea(0)->GetInstanceCount(), 3 * low);
        EXPECT_FLOAT_EQ(grass->GetArea(0)->GetWaveConstant(GrassArea::kDistortX).w, 6.0f)
            << "new areas receive the bound values again";
        EXPECT_FLOAT_EQ(grass->GetArea(0)->GetMaxDrawDistance(), 5000.0f);
        grass->SetQuality(5);
        EXPECT_EQ(grass->GetAreaCount(), 0) << "above the highest level nothing is made";
    }
    // A destroyed controller gives its objects back to the scene, still not drawn.
    ASSERT_EQ(scene.GetScene().GetObjectByName("Grass_Sample01") != nullptr, true);
    EXPECT_FALSE(scene.GetScene().GetObjectByName("Grass_Sample01")->IsVisible());
}

TEST(GrassController, WalkableSurfaceCacheKeepsTheFirstCellCounts)
{
    GrassScene scene;
    GrassController grass(&scene.GetScene(), &scene.Caps());
    GeomObject* surface = scene.GetScene().GetObjectByName("Grass_Surface01");
    // Capture must start before the first GetSurface call, which writes the failed load to the log
    // and still returns a usable surface.
    CLogCapture log;
    Surface* first = grass.GetSurface(surface, 16, 16);
    ASSERT_NE(first, nullptr);
    EXPECT_NE(
        log.Text().find("Error loading grass surface Grass_Surface01.bin at GrassController::GetSurface.\n"),
        std::string::npos);
    // Asking for 32 x 32 cells returns the 16 x 16 surface: the object decides what is found, not
    // the cell counts.
    EXPECT_EQ(grass.GetSurface(surface, 32, 32), first);
    EXPECT_EQ(first->GetNet().GetColCells(), 16);
    // The meadow's heights: a node count of the full grid, heights within the hills.
    EXPECT_EQ(first->GetNet().GetNodeCount(), 17 * 17);
    EXPECT_NEAR(first->GetMaxHeight(), 20.0f, 1.0f);
    EXPECT_NEAR(first->GetMinHeight(), -20.0f, 1.0f);
    D3DXVECTOR3 ground;
    // 250 * 1.5708 is about 392.7, a quarter period of a sine of x / 250, where it peaks. Adding
    // the surface's x offset of 100 gives a world x of about 492.7.
    ASSERT_TRUE(first->GetHeightAt(100 + 250 * 1.5708f, 50, &ground));
    EXPECT_NEAR(ground.z, 20.0f, 1.5f) << "the crest of a hill";
}

TEST(GrassTuning, NamesDefaultsAndConversions)
{
    GrassScene scene;
    auto grass = scene.MakeController(2);
    TuningControl& t = scene.Tuning();
    // The entry for the second sample exists although its per-quality values do not, because that
    // pair is off in the default setup.
    EXPECT_TRUE(t.Exists("Grass.Generation.Grass_Surface01.Grass_Sample02"));
    EXPECT_TRUE(t.Exists("Grass.Generation.Quality2.Grass_Surface01_01.GrassPerCell"));
    EXPECT_TRUE(t.Exists("Grass.Generation.Grass_Surface01.Subdivisions.HeightSubAreas"));
    EXPECT_FALSE(t.Exists("Grass.Generation.Quality2.Grass_Surface01_02.GrassPerCell"))
        << "the values of a pair that is off are not made";
    // Levels 1 ... 3 go a quarter of the way each from level 0 to level 4.
    struct Level
    {
        int quality;
        float perCell;
    };
    // Steps of 2 put level 0 at 2 and level 4 at 10, so level 3 is 2 + 8 * 3 / 4 = 8.
    for (const Level& l : {Level{1, 4}, Level{2, 6}, Level{3, 8}})
        EXPECT_FLOAT_EQ(scene.Get("Grass.Generation.Quality" + std::to_string(l.quality) +
                                  ".Grass_Surface01_01.GrassPerCell"),
                        l.perCell);
    EXPECT_FLOAT_EQ(scene.Get("Grass.Generation.Quality3.Grass_Surface01_01.MaxScaleDelta"), 25.0f)
        << "the rest is level 0's";

    // Each row edits one value and checks all three results, so the untouched ones must keep their
    // defaults; a scale delta of 25 % becomes 0.25.
    struct Conversion
    {
        const char* what;
        const char* key;
        float value;
        float maxScaleDelta, totalScale;
        int minHeight;
    };
    // Converting a float outside the range of int is undefined in C++, so the 1e30 row needs the
    // limit of 255 applied before the conversion.
    const Conversion conversions[] = {
        {"scale delta 150 % is clamped to 1", ".MaxScaleDelta", 150, 1.0f, 1.0f, 30},
        {"negative total scale is 0", ".TotalScale", -20, 0.25f, 0.0f, 30},
        {"min height 300 is 255", ".MinHeight", 300, 0.25f, 1.0f, 255},
        {"min height -5 is 0", ".MinHeight", -5, 0.25f, 1.0f, 0},
        {"min height beyond any int", ".MinHeight", 1e30f, 0.25f, 1.0f, 255},
    };
    for (const Conversion& c : conversions)
    {
        SCOPED_TRACE(c.what);
        // A new scene for each row keeps one edit from reaching the next, and the edit comes
        // before MakeController because generation reads it.
        GrassScene fresh;
        fresh.Set(std::string("Grass.Generation.Quality0.Grass_Surface01_01") + c.key, c.value);
        auto controller = fresh.MakeController(0);
        ASSERT_EQ(controller->GetAreaCount(), 1);
        {
            const GrassAreaParams& p = controller->GetArea(0)->GetParams();
            EXPECT_FLOAT_EQ(p.maxScaleDelta, c.maxScaleDelta);
            EXPECT_FLOAT_EQ(p.totalScale, c.totalScale);
            EXPECT_EQ(p.minHeight, c.minHeight);
        }
    }

    // Editing a bound value reaches every area.
    *t.GetValue("Grass.WaveDirX.W") = 0.125f;
    // Writing through the pointer changes the stored number; the notification is what carries it
    // to the areas.
    t.NotifyHandlers("Grass.WaveDirX.W");
    ASSERT_GT(grass->GetAreaCount(), 0);
    EXPECT_FLOAT_EQ(grass->GetArea(0)->GetWaveConstant(GrassArea::kDirX).w, 0.125f);
    EXPECT_FLOAT_EQ(grass->GetArea(0)->GetWaveConstant(GrassArea::kDirX).x, -0.004f);
    // Switched off directly, so the notification for double pass rendering must leave this other
    // setting as it is.
    grass->SetUseProjectionShadows(false);
    *t.GetFloat("Grass.UseDoublePassRendering", 0) = 1;
    t.NotifyHandlers("Grass.UseDoublePassRendering");
    EXPECT_TRUE(grass->GetArea(0)->GetUseDoublePassRendering());
    EXPECT_FALSE(grass->GetArea(0)->GetUseProjectionShadows());
    const D3DXVECTOR4 ambient = grass->GetArea(0)->GetAmbientColor();
    EXPECT_FLOAT_EQ(ambient.x, 0.3f);
    EXPECT_FLOAT_EQ(ambient.w, 0.28f) << "(R, G, B, B)";
}
