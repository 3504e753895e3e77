/*
 * Follows grass generation from its parameters to the baked buffers: how many copies the device
 * limits allow, where they stand and at what scale, how sub-areas share them, how their triangles
 * are sorted and which inputs are refused. Most tests fill a GrassAreaParams, change a few fields,
 * pass it to CreateArea and read the area's vertex and index ranges as raw memory. The tests of
 * counts, scales and positions call std::srand just before CreateArea, so that rand repeats its
 * sequence in each run. The last test needs no controller and samples height maps through the
 * parameters alone.
 */
#include "GrassTestScene.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

using namespace GrassTest;

namespace
{

// Steps kVertexSize bytes per vertex from the start of the area's vertex data and returns that
// vertex as floats. Elements 0 to 2 are read as the position and element 5 as the copy's scale.
// The index counts through the whole area, not one sub-area, and is not checked against the range.
const float* VertexAt(GrassArea* area, int vertex)
{
    const auto* bytes = static_cast<const std::uint8_t*>(area->GetVertexRange()->GetData(false));
    return reinterpret_cast<const float*>(bytes + static_cast<std::size_t>(vertex) * GrassArea::kVertexSize);
}

} // namespace

TEST(GrassGeneration, InstanceLimitsFollowTheDeviceCaps)
{
    GrassScene scene;
    // The expected instances are the smallest of what is asked for, cells * cells * perCell, and
    // what the limits admit. Index limit 65535 reaches 65536 vertices, and 65536 / 12 gives 5461
    // whole tufts; 6000 primitives / 6 triangles give 1000. That last row still expects 4-byte
    // indices although its 12000 vertices would fit into 16 bits, so the final count alone does
    // not decide the index size.
    struct Case
    {
        const char* what;
        int cells;
        float perCell;
        DWORD maxVertexIndex;
        DWORD maxPrimitives;
        int instances;
        int indexSize;
    };
    // The blade tuft has 12 vertices and 6 triangles: 16-bit indices address 5461 copies.
    const Case cases[] = {
        {"10 x 10 cells, 3 a cell: 300 stand", 10, 3, 65535, 1000000, 300, 2},
        {"more than 16-bit indices reach, no 32-bit indices: cut to 5461", 32, 10, 65535, 1000000, 5461, 2},
        {"32-bit indices keep all 10240", 32, 10, 1048575, 1000000, 10240, 4},
        {"the primitive limit cuts to 1000", 32, 10, 1048575, 6000, 1000, 4},
        {"a 24-bit index limit", 32, 10, 0xFFFFFF, 1000000, 10240, 4},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Declared before the controller that receives its address, so it is destroyed after it.
        D3DCAPS9 caps = scene.Caps();
        caps.MaxVertexIndex = c.maxVertexIndex;
        caps.MaxPrimitiveCount = c.maxPrimitives;
        GrassController controller(&scene.GetScene(), &caps);
        GrassAreaParams params;
        FillParams(scene, params, c.perCell, c.cells);
        // With a min height of 0 the height map rules out no spot, so the count comes from the
        // cells and the limits alone: 10 * 10 * 3 = 300.
        params.minHeight = 0;
        std::srand(3);
        GrassArea* area = controller.CreateArea(params);
        ASSERT_NE(area, nullptr);
        // The copies are counted from two sides: the sub-areas' counts must add up to the same
        // number that the area's vertex and triangle totals imply.
        int instances = 0;
        for (int i = 0; i < area->GetSubAreaCount(); ++i)
            instances += area->GetSubArea(i)->GetInstanceCount();
        EXPECT_EQ(instances, c.instances);
        EXPECT_EQ(area->GetIndexSize(), c.indexSize);
        EXPECT_EQ(area->GetTotalVertices(), c.instances * 12);
        EXPECT_EQ(area->GetTotalTriangles(), c.instances * 6);
        // Six triangles take 18 indices, so 300 copies with 2-byte indices need 10800 bytes. The
        // range may be larger, so this is a lower bound.
        EXPECT_EQ(area->GetIndexRange()->GetDataSize() >= static_cast<UINT>(c.instances * 18 * c.indexSize),
                  true);
        // Every index of the last copy points into that copy.
        const auto* indices = static_cast<const std::uint8_t*>(area->GetIndexRange()->GetData(false));
        // The last copy has the highest indices and would be the first to wrap: of 5461 copies it
        // uses vertices 65520 to 65531, just below the 16-bit end.
        const std::size_t last = static_cast<std::size_t>(c.instances - 1) * 18;
        for (std::size_t i = last; i < last + 18; ++i)
        {
            std::uint32_t index = 0;
            // Copying 2 or 4 bytes into a zeroed 32-bit value reads both index sizes with the same
            // code; it relies on the low byte coming first in memory.
            std::memcpy(&index, indices + i * c.indexSize, static_cast<std::size_t>(c.indexSize));
            EXPECT_GE(index, static_cast<std::uint32_t>((c.instances - 1) * 12));
            EXPECT_LT(index, static_cast<std::uint32_t>(c.instances * 12));
        }
    }
}

TEST(GrassGeneration, HeightMapGatesAndScalesTheGrass)
{
    GrassScene scene;
    GrassController controller(&scene.GetScene(), &scene.Caps());
    GrassAreaParams params;
    FillParams(scene, params, 4);
    params.maxScaleDelta = 0.0f;
    params.totalScale = 2.0f;
    std::srand(5);
    GrassArea* area = controller.CreateArea(params);
    ASSERT_NE(area, nullptr);
    // With no random reduction every copy's scale is the map's value times the total
    // scale: the map holds 0.45, 0.78 and 1 (and JPEG blends at their edges).
    int onLevels = 0, copies = area->GetTotalVertices() / 12;
    for (int c = 0; c < copies; ++c)
    {
        const float scale = VertexAt(area, c * 12)[5];
        // The lowest map value admitted is 30 of 255; times the total scale of 2 that is about
        // 0.235. The small margin allows for float rounding.
        EXPECT_GT(scale, 2.0f * 30 / 255.0f - 1e-4f) << "below min height nothing grows";
        EXPECT_LE(scale, 2.0f + 1e-4f);
        // The tolerance applies to the doubled scale: for level 0.45 it accepts 0.86 to 0.94. The
        // break keeps a copy from being counted twice, and the fifth of the copies that may miss
        // every level leaves room for blended edges.
        for (float level : {0.45f, 0.78f, 1.0f})
            if (std::fabs(scale - 2.0f * level) < 0.04f)
            {
                ++onLevels;
                break;
            }
    }
    EXPECT_GT(onLevels, copies * 8 / 10);

    // The surface object is at (100, 50, 0): vertices are stored relative to it, in
    // the meadow's own coordinates, and none stands on the bare winding path.
    for (int c = 0; c < copies; ++c)
    {
        // Averaging two vertices from each run of four evens out the spread of the blades, so one
        // point stands for the whole copy.
        D3DXVECTOR3 centre(0, 0, 0);
        for (int v : {0, 3, 4, 7, 8, 11})
        {
            const float* p = VertexAt(area, c * 12 + v);
            centre += D3DXVECTOR3(p[0], p[1], p[2]) / 6.0f;
        }
        // The middle line of the path in the meadow's own coordinates: at x = 0 it lies at y =
        // -100, so a copy there must stay out of -130 to -70. The distance is measured along y,
        // not at right angles to the path.
        const float pathY = 250.0f * std::sin(centre.x / 300.0f) - 100.0f;
        EXPECT_GT(std::fabs(centre.y - pathY), 30.0f)
            << "copy " << c << " at " << centre.x << ", " << centre.y;
    }

    // A coordinate past an edge is mirrored back into 0..1: -0.25 becomes 0.25, and 1.25 becomes 2
    // - 1.25 = 0.75. Values inside and on both edges stay as they are.
    struct Fold
    {
        float in, out;
    };
    for (const Fold& f :
         {Fold{-0.25f, 0.25f}, Fold{1.25f, 0.75f}, Fold{0.5f, 0.5f}, Fold{0.0f, 0.0f}, Fold{1.0f, 1.0f}})
        EXPECT_FLOAT_EQ(GrassArea::FoldCoordinate(f.in), f.out) << f.in;
}

TEST(GrassGeneration, SubAreasWithoutGrassAreDropped)
{
    GrassScene scene;
    GrassController controller(&scene.GetScene(), &scene.Caps());
    GrassAreaParams params;
    FillParams(scene, params, 1);
    params.sample = scene.GetScene().GetObjectByName("Grass_Sample02");
    params.heightMapName = "Grass_Surface01_02.jpg";
    params.widthSubAreas = params.heightSubAreas = 8;
    std::srand(11);
    GrassArea* area = controller.CreateArea(params);
    ASSERT_NE(area, nullptr);
    // An 8 x 8 split allows 64 sub-areas. Fewer must remain, and the loop below checks that each
    // of those left holds grass.
    EXPECT_LT(area->GetSubAreaCount(), 64) << "three flower beds leave most cells bare";
    int sum = 0;
    for (int i = 0; i < area->GetSubAreaCount(); ++i)
    {
        GrassSubArea* s = area->GetSubArea(i);
        EXPECT_GT(s->GetInstanceCount(), 0);
        EXPECT_EQ(s->GetCorners().size(), 8u);
        EXPECT_TRUE(s->GetInstances().empty()) << "instances are dropped once baked";
        // Corner 4 is compared as the upper end of the box and corner 0 as the lower; a flat box
        // with equal heights passes.
        EXPECT_LE(s->GetCorners()[0].z, s->GetCorners()[4].z);
        sum += s->GetInstanceCount();
    }
    // This sample has 8 vertices a copy, where the tuft of the other tests has 12.
    EXPECT_EQ(sum * 8, area->GetTotalVertices());
}

TEST(GrassGeneration, TrianglesSortByDistanceInBothIndexSizes)
{
    GrassScene scene;
    // The two index limits lead to 2-byte and 4-byte indices, so the sort is checked on both
    // layouts.
    for (DWORD maxIndex : {65535ul, 1048575ul})
    {
        SCOPED_TRACE(maxIndex);
        D3DCAPS9 caps = scene.Caps();
        caps.MaxVertexIndex = maxIndex;
        caps.MaxPrimitiveCount = 1000000;
        GrassController controller(&scene.GetScene(), &caps);
        GrassAreaParams params;
        FillParams(scene, params, maxIndex > 65535 ? 6.0f : 1.0f);
        GrassArea* area = controller.CreateArea(params);
        ASSERT_NE(area, nullptr);
        const int size = area->GetIndexSize();
        EXPECT_EQ(size, maxIndex > 65535 ? 4 : 2);
        // The data is fetched anew on each call, so the same lambda reads the indices before and
        // after the sort. Its argument counts indices, not bytes or triangles.
        auto read = [&](std::size_t i) {
            std::uint32_t v = 0;
            std::memcpy(&v,
                        static_cast<const std::uint8_t*>(area->GetIndexRange()->GetData(false)) + i * size,
                        static_cast<std::size_t>(size));
            return v;
        };
        const std::size_t count = static_cast<std::size_t>(area->GetTotalTriangles()) * 3;
        // A multiset keeps repeated values. A tuft has 18 indices for 12 vertices, so some indices
        // occur more than once, and a plain set would not notice if one repetition were lost.
        std::multiset<std::uint32_t> before;
        for (std::size_t i = 0; i < count; ++i)
            before.insert(read(i));
        const D3DXVECTOR3 point(-2000, -2000, 0);
        area->SortByDistance(point, true);
        std::multiset<std::uint32_t> after;
        for (std::size_t i = 0; i < count; ++i)
            after.insert(read(i));
        EXPECT_EQ(before, after) << "the same triangles, reordered";
        // Within the first sub-area the triangles run farthest first.
        const int triangles = area->GetSubArea(0)->GetInstanceCount() * 6;
        const D3DXMATRIX& world = params.surfaceObject->GetWorldMatrix();
        // Starts at the largest float so that the first triangle passes whatever its distance.
        float previous = FLT_MAX;
        for (int t = 0; t < triangles; ++t)
        {
            D3DXVECTOR3 mean(0, 0, 0);
            for (int c = 0; c < 3; ++c)
            {
                const float* p = VertexAt(area, static_cast<int>(read(static_cast<std::size_t>(t) * 3 + c)));
                D3DXVECTOR3 q(p[0], p[1], p[2]);
                // Vertices are stored relative to the surface object while the sort point is in
                // world space, so each corner is transformed before the distance to the triangle's
                // mean is taken.
                D3DXVec3TransformCoord(&q, &q, &world);
                mean += q / 3.0f;
            }
            D3DXVECTOR3 d = mean - point;
            const float distance = D3DXVec3Length(&d);
            EXPECT_LE(distance, previous + 1e-2f) << "triangle " << t;
            previous = distance;
        }
    }
}

TEST(GrassBroken, BadParametersAndInputsAreLoggedAndRefused)
{
    GrassScene scene;
    // The change member is a plain function pointer, so the lambdas in the table can capture
    // nothing and get the scene and the parameters as arguments.
    struct Case
    {
        const char* what;
        void (*change)(GrassScene&, GrassAreaParams&);
        const char* logged;
    };
    const Case cases[] = {
        {"no sample", [](GrassScene&, GrassAreaParams& p) { p.sample = nullptr; },
         "Error while generating grass. Grass instance is NULL.\n"},
        {"no surface", [](GrassScene&, GrassAreaParams& p) { p.surfaceObject = nullptr; },
         "Error while generating grass. Grass surface is NULL.\n"},
        {"no height cells", [](GrassScene&, GrassAreaParams& p) { p.heightCells = 0; },
         "Error while generating grass. Surface height cells must be > 0. \n"},
        {"no width cells", [](GrassScene&, GrassAreaParams& p) { p.widthCells = -3; },
         "Error while generating grass. Surface width cells must be > 0. \n"},
        {"no grass per cell", [](GrassScene&, GrassAreaParams& p) { p.grassPerCell = 0; },
         "Error while generating grass. Grasses per cell must be > 0. \n"},
        {"missing height map", [](GrassScene&, GrassAreaParams& p) { p.heightMapName = "Nowhere.jpg"; },
         "Error while generating grass. Failed to open file for height map \"Nowhere.jpg\"\n"},
        {"height map that does not decode",
         [](GrassScene&, GrassAreaParams& p) { p.heightMapName = "GrassBroken.jpg"; },
         "The height map \"GrassBroken.jpg\" does not decode"},
        {"no width sub-areas", [](GrassScene&, GrassAreaParams& p) { p.widthSubAreas = 0; },
         "Error while generating grass. Width sub areas must be greater than 0. \n"},
        {"no height sub-areas", [](GrassScene&, GrassAreaParams& p) { p.heightSubAreas = -1; },
         "Error while generating grass. Height sub areas must be greater than 0. \n"},
        {"min height out of range", [](GrassScene&, GrassAreaParams& p) { p.minHeight = -5; },
         "Error while generating grass. Grass min height must be in range [0..255].\n"},
        {"black height map: nothing grows",
         [](GrassScene&, GrassAreaParams& p) { p.heightMapName = "GrassBlack.jpg"; },
         "Error while generating grass. No grass were added to surface \"Grass_Surface01\". \n"},
        {"a grid too large for a walkable surface",
         [](GrassScene&, GrassAreaParams& p) { p.widthCells = 100000; },
         "Error while generating grass. Unable to generate surface.\n"},
        {"a surface with nothing to stand on",
         [](GrassScene& s, GrassAreaParams& p) {
             // The object exists, so the null check passes and the refusal comes later, when no
             // copy has found a place; the message therefore names this object.
             p.surfaceObject = s.GetScene().GetObjectByName("Grass_Sample01");
         },
         "No grass were added to surface \"Grass_Sample01\""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        GrassController controller(&scene.GetScene(), &scene.Caps());
        GrassAreaParams params;
        FillParams(scene, params, 2);
        // FillParams has to come first, or it would overwrite the row's change. The other fields
        // keep its values, so the change is what the refusal answers to.
        c.change(scene, params);
        CLogCapture log;
        EXPECT_EQ(controller.CreateArea(params), nullptr);
        EXPECT_EQ(controller.GetAreaCount(), 0);
        // The expected text is searched for rather than compared as a whole, because the log may
        // hold other lines too, such as the one about a surface file that did not load.
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << log.Text();
    }
}

// A height map given in any readable format is sampled by its red channel; one whose
// texels cannot be read stays unlocked and samples as 1 everywhere.
TEST(GrassGeneration, HeightMapsOfEveryReadableFormatSampleTheirRed)
{
    GrassScene scene;
    // The expected red is the channel's value over its maximum: 0x33 / 255 = 0.2 in eight bits,
    // 0x7800 in R5G6B5 is 15 / 31, and 0xF900 in A4R4G4B4 is 9 / 15 = 0.6. A8 has no red channel;
    // its row expects no lock and a sample of 1 on both halves.
    struct Case
    {
        D3DFORMAT format;
        UINT bytes;
        std::uint32_t left, right; // texels of the left and right half
        float leftRed, rightRed;
        bool locks;
    };
    const Case cases[] = {
        {D3DFMT_A8R8G8B8, 4, 0xFF330000u, 0xFFFF0000u, 0.2f, 1.0f, true},
        {D3DFMT_X8R8G8B8, 4, 0x00660000u, 0x00000000u, 0.4f, 0.0f, true},
        {D3DFMT_R5G6B5, 2, 0x7800u, 0xF800u, 15 / 31.0f, 1.0f, true},
        {D3DFMT_A4R4G4B4, 2, 0x0300u, 0xF900u, 0.2f, 0.6f, true},
        {D3DFMT_X1R5G5B5, 2, 0x7C00u, 0x0000u, 1.0f, 0.0f, true},
        {D3DFMT_A8, 1, 0x00u, 0xFFu, 1.0f, 1.0f, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.format);
        GrassAreaParams params;
        FillParams(scene, params, 4);
        IDirect3DTexture9* map = nullptr;
        // A device need not support every format, so a texture that cannot be made skips its row
        // with a printed note instead of failing the test.
        if (FAILED(Device()->CreateTexture(8, 8, 1, 0, c.format, D3DPOOL_SYSTEMMEM, &map, nullptr)))
        {
            std::printf("[ note     ] no height maps of format %d on this device\n", c.format);
            continue;
        }
        D3DLOCKED_RECT locked;
        ASSERT_EQ(map->LockRect(0, &locked, nullptr, 0), D3D_OK);
        // Rows lie Pitch bytes apart, which can be more than 8 texels take up. The first c.bytes
        // bytes of the 32-bit value are the texel, again because the low byte comes first.
        for (UINT y = 0; y < 8; ++y)
            for (UINT x = 0; x < 8; ++x)
                std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch + x * c.bytes,
                            x < 4 ? &c.left : &c.right, c.bytes);
        map->UnlockRect(0);
        params.heightMap = map;
        EXPECT_EQ(params.LockHeightMap(Device()), c.locks);
        // 0.1 lies in the left half, columns 0 to 3, and 0.9 in the right half, columns 4 to 7.
        EXPECT_NEAR(params.SampleHeightMap(0.1f, 0.5f), c.leftRed, 1e-6f);
        EXPECT_NEAR(params.SampleHeightMap(0.9f, 0.5f), c.rightRed, 1e-6f);
        EXPECT_NEAR(params.SampleHeightMap(7.0f, -3.0f), c.rightRed, 1e-6f) << "beyond the map: its last column";
        // This is also reached by the A8 row, whose LockHeightMap call returned false.
        params.UnlockHeightMap();
    }
}
