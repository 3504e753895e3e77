// Waves on a flat water grid, and the froth pass's material.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Water/DisplacementGrid.h"
#include "Engine/Water/WaterfallPond.h"

#include "TestDevice.h"
#include "WaterTestScene.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{

// Checks the water grid from the single wave up to the mesh. A WaveSource gives a height from
// position, time and fade; DisplacementGrid sums its sources at each vertex, links neighbours for
// the normals and writes the heights into a mesh's vertex buffer. MakeGrid supplies the flat or
// sloped test grids, whose vertex order the tests rely on. The last test turns to CWaterfallPond,
// whose froth material depends on two inputs being set before it is created. The tests that touch
// meshes or textures need the test device.
TEST(WaveSource, FadesInAndOutOverAQuarterOfItsLife)
{
    WaveSource source(D3DXVECTOR3(1, 0, 0), 2.0f, 1.0f, 8.0f, 2.0f);
    // With a life of 8 the fades last 2 each: age 1 gives 1 / 2 and age 7 gives (8 - 7) / 2. The
    // fade is not clamped, so 8.5 gives -0.25, and a source expires only past its life, not at 8
    // itself.
    const struct
    {
        double age;
        float fade;
        bool expired;
    } cases[] = {{0, 0, false}, {1, 0.5f, false}, {2, 1, false}, {4, 1, false},
                 {6, 1, false}, {7, 0.5f, false}, {8, 0, false}, {8.5, -0.25f, true}};
    for (const auto& c : cases)
    {
        source.UpdateFade(c.age);
        EXPECT_FLOAT_EQ(source.GetFade(), c.fade) << c.age;
        EXPECT_EQ(source.IsExpired(c.age), c.expired) << c.age;
    }
    // a · fade · sin((x dx + y dy) / k + w t)
    source.UpdateFade(4);
    // The train runs along x, so y = 5 adds nothing; in the next check x = 3 over the divisor 2
    // adds 1.5 to the phase.
    EXPECT_FLOAT_EQ(source.Height(0, 5, 4), 2.0f * std::sin(4.0f));
    EXPECT_FLOAT_EQ(source.Height(3, 0, 4), 2.0f * std::sin(1.5f + 4.0f));
}

TEST(WaveSource, RandomTrainsStayWithinTheirRanges)
{
    // The default constructor picks its values at random, so one source would prove little; the
    // ranges are checked on fifty.
    for (int i = 0; i < 50; ++i)
    {
        WaveSource source;
        EXPECT_GE(source.GetDivisor(), 3.0f);
        EXPECT_LE(source.GetDivisor(), 6.0f);
        EXPECT_GE(source.GetAngularSpeed(), 4.0f);
        EXPECT_LE(source.GetAngularSpeed(), 8.0f);
        EXPECT_GE(source.GetLifetime(), 5.0f);
        EXPECT_LE(source.GetLifetime(), 10.0f);
        EXPECT_NEAR(D3DXVec3Length(&source.GetDirection()), 1.0f, 1e-5f);
        EXPECT_EQ(source.GetDirection().z, 0.0f);
        EXPECT_EQ(source.Height(1, 2, 1), 0.0f) << "no amplitude unless given";
    }
}

// A regular n × n grid with spacing 1, heights z = slope · x.
void MakeGrid(int n, float slope, std::vector<D3DXVECTOR3>* positions, std::vector<unsigned short>* indices)
{
    // Vertices go in row by row, so vertex (x, y) has index y * n + x. The indices count from 0,
    // so both vectors must be empty on entry, and 16-bit indices limit n to 256.
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
            positions->push_back(D3DXVECTOR3(static_cast<float>(x), static_cast<float>(y), slope * x));
    for (int y = 0; y + 1 < n; ++y)
        for (int x = 0; x + 1 < n; ++x)
        {
            const auto i = static_cast<unsigned short>(y * n + x);
            const auto right = static_cast<unsigned short>(i + 1), up = static_cast<unsigned short>(i + n),
                       diagonal = static_cast<unsigned short>(i + n + 1);
            // Both triangles of a cell share the edge from i to its diagonal and wind the same
            // way, clockwise seen from above. For n = 3 the first cell gives 0, 3, 4 and 0, 4, 1.
            indices->insert(indices->end(), {i, up, diagonal, i, diagonal, right});
        }
}

TEST(DisplacementGrid, NormalsComeFromTheNeighboursAlongXAndY)
{
    // Heights z = x rise along x, so the normal leans back against it: (-1, 0, 1) divided by the
    // square root of 2.
    const struct
    {
        float slope;
        D3DXVECTOR3 inner;
    } cases[] = {{0, {0, 0, 1}}, {1, {-0.70710678f, 0, 0.70710678f}}};
    for (const auto& c : cases)
    {
        std::vector<D3DXVECTOR3> positions;
        std::vector<unsigned short> indices;
        MakeGrid(3, c.slope, &positions, &indices);
        DisplacementGrid grid;
        grid.Build(positions, indices);
        grid.ComputeNormals();
        const auto& vertices = grid.GetVertices();
        // Stops here if the count is wrong, as the loop below indexes nine vertices.
        ASSERT_EQ(vertices.size(), 9u);
        for (int i = 0; i < 9; ++i)
        {
            SCOPED_TRACE(i);
            // A normal needs both the +x and the +y neighbour. Vertices in the last column or row
            // lack one and keep the straight-up normal, even on the slope.
            const bool inner = positions[i].x < 2 && positions[i].y < 2;
            EXPECT_EQ(vertices[i].plusX != nullptr, positions[i].x < 2);
            EXPECT_EQ(vertices[i].plusY != nullptr, positions[i].y < 2);
            const D3DXVECTOR3 expected = inner ? c.inner : D3DXVECTOR3(0, 0, 1);
            EXPECT_NEAR(vertices[i].normal.x, expected.x, 1e-5f);
            EXPECT_NEAR(vertices[i].normal.y, expected.y, 1e-5f);
            EXPECT_NEAR(vertices[i].normal.z, expected.z, 1e-5f);
        }
    }
}

TEST(DisplacementGrid, KeepsAtMostFourSourcesAndDropsOneExpiredAnUpdate)
{
    std::vector<D3DXVECTOR3> positions;
    std::vector<unsigned short> indices;
    MakeGrid(3, 0, &positions, &indices);
    DisplacementGrid grid;
    grid.SetAmplitude(1.0f);
    grid.Build(positions, indices);
    const std::size_t expected[] = {1, 2, 3, 4, 4, 4};
    for (std::size_t count : expected)
    {
        // The argument is a point in time, not a step: six calls with 2.5 leave every source at
        // the same age, so none expires while the count climbs to four.
        grid.Update(2.5);
        EXPECT_EQ(grid.GetSources().size(), count);
    }
    // Everything past its life: one goes per update, and a new one takes its place
    // only while fewer than four live.
    grid.Update(20.0);
    // Four sources are live when this update begins, so it adds none and drops one, leaving 3.
    EXPECT_EQ(grid.GetSources().size(), 3u);
    // The heights are the sources' sum.
    grid.Update(2.5);
    // Vertex 4 is the centre of the 3 × 3 grid, at (1, 1), so both coordinates enter the phase.
    const DisplacementGrid::GridVertex& v = grid.GetVertices()[4];
    float sum = 0;
    for (WaveSource& source : grid.GetSources())
        sum += source.Height(v.x, v.y, 2.5);
    EXPECT_FLOAT_EQ(v.height, sum);
}

TEST(DisplacementGrid, ApplyWritesHeightsIntoTheMeshAndIgnoresOtherObjects)
{
    ASSERT_NE(TestDevice::Get(), nullptr);
    DisplacementGrid grid;
    Camera camera("NotAMesh");
    // A camera has no mesh to displace, so Apply must return without building a grid.
    grid.Apply(&camera);
    EXPECT_TRUE(grid.GetVertices().empty());

    const D3DXVECTOR3 corners[4] = {{0, 0, 0}, {0, 1, 0}, {1, 1, 0}, {1, 0, 0}};
    auto quad = WaterTestScene::MakeQuad("Ripples", corners, 0xFF0000FF);
    grid.SetAmplitude(3.0f);
    // The first Apply both builds the grid from the quad and runs an update, hence four vertices
    // and already one source.
    grid.Apply(quad.get());
    ASSERT_EQ(grid.GetVertices().size(), 4u);
    ASSERT_EQ(grid.GetSources().size(), 1u);
    Mesh* mesh = quad->GetMesh(0);
    const auto* data = static_cast<const BYTE*>(mesh->GetManagedVertexBuffer()->GetData(false));
    for (int i = 0; i < 4; ++i)
    {
        float z = 0;
        // Each vertex starts with its position, so z lies two floats in. The comparison also
        // relies on the grid keeping the mesh's vertex order.
        std::memcpy(&z, data + i * mesh->GetStride() + 2 * sizeof(float), sizeof(float));
        EXPECT_FLOAT_EQ(z, grid.GetVertices()[i].height) << i;
    }
}

TEST(WaterFroth, MaterialOnlyWithTextureAndProjector)
{
    ASSERT_NE(TestDevice::Get(), nullptr);
    IDirect3DTexture9* froth = TestDevice::CreateSolidTexture(8, 0xFFFFFFFF);
    Camera projector("FrothProjector");
    const D3DXVECTOR3 above(0, 0, 500);
    projector.SetPosition(&above);
    struct
    {
        bool texture, projector, made;
    } cases[] = {{false, false, false}, {true, false, false}, {false, true, false}, {true, true, true}};
    for (const auto& c : cases)
    {
        // A new pond and tuning control for each row, so a value registered by one row cannot make
        // Exists true in the next.
        CWaterfallPond pond;
        TuningControl tuning;
        pond.SetFrothTexture(c.texture ? froth : nullptr);
        pond.SetFrothProjector(c.projector ? &projector : nullptr);
        pond.BindTuning("Water", &tuning, false);
        pond.CreateFrothMaterial();
        EXPECT_EQ(pond.GetFrothMaterial() != nullptr, c.made);
        EXPECT_EQ(tuning.Exists("Water.Froth.Camera.Width"), c.made);
        if (!c.made)
        {
            pond.RenderFroth(); // draws nothing, and does not fail
            continue;
        }
        EXPECT_EQ(pond.GetFrothMaterial()->GetName(), "FrothProjectionMaterial");
        EXPECT_TRUE(pond.GetFrothMaterial()->IsMapEnabled(MaterialMapProjection));
        EXPECT_EQ(pond.GetFrothWidth(), 512.0f);
        *tuning.GetValue("Water.Froth.Camera.Height") = 256.0f;
        // Writing through the pointer runs no code of the pond; the notification is what makes it
        // take over the new height.
        tuning.NotifyHandlers("Water.Froth.Camera.Height");
        EXPECT_EQ(pond.GetFrothHeight(), 256.0f);
    }
    froth->Release();
}

} // namespace
