/*
 * Checks the clipping of indexed triangle lists against the six planes of a view frustum. The
 * first tests call the free function with buffers of a chosen capacity, and one helper then
 * inspects whatever came out: indices, positions, attributes and the guard bytes behind the
 * buffers. Vertex attributes are computed from the position, so a vertex made by a cut can be
 * checked without knowing where the cut fell. The last two tests go through the clipper object,
 * which must be given its mesh and then its view and projection before a world matrix is clipped.
 */
#include "Engine/Scene/FrustumClipping.h"
#include "Engine/Utils/Log.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
// Position, normal and one set of texture coordinates.
struct Vertex
{
    float x, y, z;
    float nx, ny, nz;
    float u, v;
};
// Must describe the members of Vertex in the same order and size: 12 bytes of position, 12 of
// normal and 8 of texture coordinates make the 32 bytes of the stride.
const DWORD kFvf = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1;

// Attributes that are linear in the position, so that an interpolated vertex can be
// checked against its own position.
Vertex MakeVertex(float x, float y, float z)
{
    // Cutting the edge from (0, 0, 0.5) to (2, 0, 10) at z = 1 gives x of about 0.105.
    // Interpolating u from 0.5 to 12 gives about 1.105 there, which is again x + z. A formula that
    // is not linear would break this check.
    return Vertex{x, y, z, 2 * x, 3 * y, 4 * z, x + z, y - z};
}

// Camera at the origin looking along +z, 90 degrees, square, near 1, far 100.
struct Frustum
{
    Frustum()
    {
        D3DXMATRIX projection;
        D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
        // No view matrix is involved, so the planes are in camera space and the test positions can
        // be read as such. With 90 degrees and a square view the half width equals the depth: at z
        // = 10 a point is inside while x and y stay within -10 to 10.
        FrustumPlanesFromMatrix(projection, planes);
    }
    D3DXPLANE planes[6];
};

const std::uint8_t kCanary = 0xCD;
// In bytes, the room of two vertices or 32 indices. An overrun that starts further behind the
// buffer than this goes unnoticed.
const std::size_t kGuard = 64;

// Output buffers with guard bytes behind their stated capacity.
struct GuardedTarget
{
    // The target points into this object's own vectors, so a copy would still write to the buffers
    // of the original. Pass it by reference and do not resize the vectors.
    GuardedTarget(std::uint32_t vertexCapacity, std::uint32_t indexCapacity)
        : vertexBytes(vertexCapacity * sizeof(Vertex) + kGuard, kCanary),
          indexBytes(indexCapacity * sizeof(std::uint16_t) + kGuard, kCanary)
    {
        target.vertices = vertexBytes.data();
        target.vertexCapacity = vertexCapacity;
        target.indices = reinterpret_cast<std::uint16_t*>(indexBytes.data());
        target.indexCapacity = indexCapacity;
    }

    bool GuardsIntact() const
    {
        // The guard is the tail of each vector, so the loops start where the stated capacity ends.
        // With 16 vertices that is byte 512 of 576.
        for (std::size_t i = vertexBytes.size() - kGuard; i < vertexBytes.size(); ++i)
            if (vertexBytes[i] != kCanary)
                return false;
        for (std::size_t i = indexBytes.size() - kGuard; i < indexBytes.size(); ++i)
            if (indexBytes[i] != kCanary)
                return false;
        return true;
    }

    // Does not check the index; callers compare it with the vertex count first.
    const Vertex& VertexAt(std::uint32_t i) const
    {
        return reinterpret_cast<const Vertex*>(vertexBytes.data())[i];
    }

    std::vector<std::uint8_t> vertexBytes;
    std::vector<std::uint8_t> indexBytes;
    ClipTarget target;
};

// The source only borrows the data of both vectors. They must outlive it and must not grow after
// this call, since a reallocation would leave the pointers dangling.
ClipSource MakeSource(const std::vector<Vertex>& vertices, const std::vector<std::uint16_t>& indices)
{
    ClipSource source;
    source.vertices = reinterpret_cast<const std::uint8_t*>(vertices.data());
    source.vertexCount = static_cast<std::uint32_t>(vertices.size());
    source.stride = sizeof(Vertex);
    source.layout = VertexLayout::FromFvf(kFvf);
    source.indices = indices.data();
    source.indexCount = static_cast<std::uint32_t>(indices.size());
    return source;
}

// Every output triangle names vertices in use, lies inside the frustum and carries
// attributes that match its positions.
void ExpectSoundOutput(const Frustum& frustum, const GuardedTarget& out, const char* what)
{
    const ClipTarget& t = out.target;
    EXPECT_TRUE(out.GuardsIntact()) << what;
    EXPECT_LE(t.vertexCount, t.vertexCapacity) << what;
    EXPECT_LE(t.indexCount, t.indexCapacity) << what;
    // The output is a plain triangle list, so a polygon left by a cut must arrive already split
    // into whole triangles.
    EXPECT_EQ(t.indexCount % 3, 0u) << what;
    for (std::uint32_t i = 0; i < t.indexCount; ++i)
    {
        // An ASSERT, because the vertex is read through this index next. It leaves only this
        // helper; the calling test goes on.
        ASSERT_LT(t.indices[i], t.vertexCount) << what;
        const Vertex& v = out.VertexAt(t.indices[i]);
        // The planes face inwards, so a point inside gives zero or more for each of them. The
        // small negative limit allows for rounding in vertices that lie exactly on a plane.
        for (const D3DXPLANE& plane : frustum.planes)
            EXPECT_GE(PlaneDotCoord(plane, D3DXVECTOR3(v.x, v.y, v.z)), -1e-3f) << what;
        const Vertex expected = MakeVertex(v.x, v.y, v.z);
        EXPECT_NEAR(v.nx, expected.nx, 1e-3f) << what;
        EXPECT_NEAR(v.nz, expected.nz, 1e-3f) << what;
        EXPECT_NEAR(v.u, expected.u, 1e-3f) << what;
        EXPECT_NEAR(v.v, expected.v, 1e-3f) << what;
    }
}

struct TriangleCase
{
    const char* what;
    D3DXVECTOR3 p[3];
    std::uint32_t indexCount;
    // Counted on top of the three source vertices, which are in the output even when the whole
    // triangle is clipped away.
    std::uint32_t newVertices;
};

TEST(FrustumClippingTests, SingleTriangles)
{
    // Cutting off one corner leaves a quad, hence two triangles with 6 indices; cutting off two
    // leaves one triangle with 3. Either way two edges are crossed, which gives two new vertices.
    // At z = 10 the side lies at x = 10, so x = 30 is well outside.
    const TriangleCase cases[] = {
        {"wholly inside", {{0, 0, 10}, {1, 0, 10}, {0, 1, 10}}, 3, 0},
        {"a vertex on the near plane counts as inside", {{0, 0, 1}, {1, 0, 10}, {0, 1, 10}}, 3, 0},
        {"one vertex before the near plane", {{0, 0, 0.5f}, {2, 0, 10}, {0, 2, 10}}, 6, 2},
        {"one vertex beyond a side", {{0, 0, 10}, {30, 0, 10}, {0, 1, 10}}, 6, 2},
        {"two vertices beyond a side", {{0, 0, 10}, {30, 0, 10}, {30, 1, 10}}, 3, 2},
        {"wholly behind the camera", {{0, 0, -1}, {1, 0, -1}, {0, 1, -1}}, 0, 0},
        {"beyond the far plane", {{0, 0, 200}, {1, 0, 200}, {0, 1, 200}}, 0, 0},
    };
    const Frustum frustum;
    for (const TriangleCase& c : cases)
    {
        const std::vector<Vertex> vertices = {MakeVertex(c.p[0].x, c.p[0].y, c.p[0].z),
                                              MakeVertex(c.p[1].x, c.p[1].y, c.p[1].z),
                                              MakeVertex(c.p[2].x, c.p[2].y, c.p[2].z)};
        const std::vector<std::uint16_t> indices = {0, 1, 2};
        GuardedTarget out(16, 32);
        ASSERT_TRUE(ClipTrianglesAtFrustum(frustum.planes, MakeSource(vertices, indices), &out.target))
            << c.what;
        EXPECT_EQ(out.target.indexCount, c.indexCount) << c.what;
        EXPECT_EQ(out.target.vertexCount, 3 + c.newVertices) << c.what;
        // A triangle outside the view is not a dropped one: the count is for triangles lost to
        // lack of room or to bad indices.
        EXPECT_EQ(out.target.droppedTriangles, 0u) << c.what;
        ExpectSoundOutput(frustum, out, c.what);
    }
}

TEST(FrustumClippingTests, NewVerticesLieOnTheCuttingPlane)
{
    const Frustum frustum;
    const std::vector<Vertex> vertices = {MakeVertex(0, 0, 0.5f), MakeVertex(2, 0, 10), MakeVertex(0, 2, 10)};
    const std::vector<std::uint16_t> indices = {0, 1, 2};
    GuardedTarget out(16, 32);
    ASSERT_TRUE(ClipTrianglesAtFrustum(frustum.planes, MakeSource(vertices, indices), &out.target));
    ASSERT_EQ(out.target.vertexCount, 5u);
    // Vertices 0 to 2 are the source, 3 and 4 the two cuts. Both edges run from z = 0.5 to z = 10
    // and cross the near plane at z = 1.
    for (std::uint32_t i = 3; i < 5; ++i)
        EXPECT_NEAR(out.VertexAt(i).z, 1.0f, 1e-5f);
    // The source vertices are copied unchanged in front of the new ones.
    EXPECT_EQ(std::memcmp(out.vertexBytes.data(), vertices.data(), 3 * sizeof(Vertex)), 0);
}

TEST(FrustumClippingTests, NeverWritesPastItsBuffers)
{
    const Frustum frustum;
    // A fan of wide triangles that all cross both sides of the view.
    std::vector<Vertex> vertices;
    std::vector<std::uint16_t> indices;
    for (int i = 0; i < 20; ++i)
    {
        // Depths run from 5 to 24, so the view is at most 24 wide to each side, while the
        // triangles reach 100 to each side and 200 up. What stays of each is a rectangle with four
        // new corners.
        const float z = 5.0f + i;
        const std::uint16_t base = static_cast<std::uint16_t>(vertices.size());
        vertices.push_back(MakeVertex(-100, -1, z));
        vertices.push_back(MakeVertex(100, -1, z));
        vertices.push_back(MakeVertex(0, 200, z));
        indices.insert(indices.end(),
                       {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2)});
    }
    // Made only after the vectors are complete, because it keeps pointers into them.
    const ClipSource source = MakeSource(vertices, indices);

    struct CapacityCase
    {
        const char* what;
        std::uint32_t vertexCapacity;
        // The 20 triangles have 60 source vertices and need at least 80 new ones. A capacity of 90
        // leaves room for 30, and 60 for none. Ten indices hold one rectangle of 6 but not a
        // second.
        std::uint32_t indexCapacity;
    } const cases[] = {
        {"one and a half times the source", 90, 90},
        {"no room for new vertices", 60, 300},
        {"room for vertices, little for indices", 400, 10},
        {"ample room", 1000, 1000},
    };
    for (const CapacityCase& c : cases)
    {
        GuardedTarget out(c.vertexCapacity, c.indexCapacity);
        ASSERT_TRUE(ClipTrianglesAtFrustum(frustum.planes, source, &out.target)) << c.what;
        ExpectSoundOutput(frustum, out, c.what);
        // Each triangle either came out whole or was counted as dropped.
        EXPECT_EQ(out.target.droppedTriangles > 0, c.vertexCapacity < 1000) << c.what;
    }

    // Source vertices that do not fit at all are refused outright.
    GuardedTarget tooSmall(59, 300);
    EXPECT_FALSE(ClipTrianglesAtFrustum(frustum.planes, source, &tooSmall.target));
    EXPECT_EQ(tooSmall.target.indexCount, 0u);
    EXPECT_TRUE(tooSmall.GuardsIntact());
}

TEST(FrustumClippingTests, IndicesOutsideTheSourceAreDropped)
{
    const Frustum frustum;
    const std::vector<Vertex> vertices = {MakeVertex(0, 0, 10), MakeVertex(1, 0, 10), MakeVertex(0, 1, 10)};
    // Four whole triangles and two spare indices. Index 3 is the first one past the three vertices
    // and 65535 the largest possible, so the second and third triangles are dropped. The fourth
    // repeats the first with reversed winding and must survive, as clipping does not cull by
    // facing.
    const std::vector<std::uint16_t> indices = {0, 1, 2, 0, 1, 3, 65535, 1, 2, 2, 1, 0, 0, 1};
    GuardedTarget out(16, 32);
    ASSERT_TRUE(ClipTrianglesAtFrustum(frustum.planes, MakeSource(vertices, indices), &out.target));
    EXPECT_EQ(out.target.droppedTriangles, 2u);
    // The trailing pair is no triangle and is left alone.
    ASSERT_EQ(out.target.indexCount, 6u);
    const std::uint16_t expected[] = {0, 1, 2, 2, 1, 0};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(out.target.indices[i], expected[i]);
    ExpectSoundOutput(frustum, out, "bad indices");
}
} // namespace

namespace
{
std::shared_ptr<ClipperVertices> PackVertices(const std::vector<Vertex>& vertices)
{
    auto packed = std::make_shared<ClipperVertices>();
    packed->fvf = kFvf;
    packed->stride = sizeof(Vertex);
    packed->count = static_cast<std::uint32_t>(vertices.size());
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(vertices.data());
    // Copies the bytes, so the packed mesh does not depend on the vector it came from.
    packed->bytes.assign(bytes, bytes + vertices.size() * sizeof(Vertex));
    return packed;
}

TEST(FrustumClippingTests, ClipperFillsItsSharedRangesPerWorldMatrix)
{
    // A square of two triangles across x = 0, seen from a camera on -z looking along +z.
    const std::vector<Vertex> square = {MakeVertex(-1, -1, 0), MakeVertex(1, -1, 0), MakeVertex(1, 1, 0),
                                        MakeVertex(-1, 1, 0)};
    auto indices = std::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{0, 1, 2, 0, 2, 3});
    FrustumClipper clipper;
    ASSERT_TRUE(clipper.Init(PackVertices(square), indices));
    ASSERT_TRUE(clipper.GetVertexBuffer());
    ASSERT_TRUE(clipper.GetIndexBuffer());
    // Both buffers hold one and a half times the mesh: 4 vertices become 6 and 6 indices become 9.
    // That leaves room for two new vertices.
    EXPECT_EQ(clipper.GetVertexBuffer()->GetDataSize(), 6 * sizeof(Vertex));
    EXPECT_EQ(clipper.GetIndexBuffer()->GetDataSize(), 9 * sizeof(std::uint16_t));

    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, -10), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 100.0f);
    // Has to precede Clip, which receives only the world matrix and takes the view from here.
    clipper.SetViewProjection(view, projection);

    struct Case
    {
        const char* what;
        D3DXVECTOR3 move;
        std::uint32_t indices;
        bool dropsSome;
    } const cases[] = {
        {"in view", {0, 0, 0}, 6, false},
        {"half beyond the right edge", {10, 0, 0}, 9, true}, // capacity allows only one fan piece more
        {"behind the camera", {0, 0, -20}, 0, false},
    };
    for (const Case& c : cases)
    {
        D3DXMATRIX world;
        D3DXMatrixTranslation(&world, c.move.x, c.move.y, c.move.z);
        // The same clipper is used for all cases, so each call must replace the ranges and counts
        // of the one before.
        clipper.Clip(world);
        EXPECT_LE(clipper.GetIndexCount(), 9u) << c.what;
        EXPECT_LE(clipper.GetVertexCount(), 6u) << c.what;
        EXPECT_EQ(clipper.GetDroppedTriangles() > 0, c.dropsSome) << c.what;
        // The exact index count is compared only when nothing was dropped.
        if (!c.dropsSome)
        {
            EXPECT_EQ(clipper.GetIndexCount(), c.indices) << c.what;
        }
        const auto* written = static_cast<const std::uint16_t*>(clipper.GetIndexBuffer()->GetData(false));
        for (std::uint32_t i = 0; i < clipper.GetIndexCount(); ++i)
            EXPECT_LT(written[i], clipper.GetVertexCount()) << c.what;
    }
}

TEST(FrustumClippingTests, ClipperRefusesInputsThatAreNoMesh)
{
    auto indices = std::make_shared<std::vector<std::uint16_t>>(std::vector<std::uint16_t>{0, 1, 2});
    auto good = PackVertices({MakeVertex(0, 0, 1), MakeVertex(1, 0, 1), MakeVertex(0, 1, 1)});
    // Each bad mesh is a copy of the good one with a single value changed, so a refusal can be put
    // down to that value.
    auto shortBytes = std::make_shared<ClipperVertices>(*good);
    shortBytes->bytes.resize(shortBytes->bytes.size() - 1);
    auto tooMany = std::make_shared<ClipperVertices>(*good);
    // One more than the 65536 vertices that 16-bit indices can address.
    tooMany->count = 0x10001;
    auto thin = std::make_shared<ClipperVertices>(*good);
    // A position alone takes 12 bytes.
    thin->stride = 8;

    struct Case
    {
        const char* what;
        std::shared_ptr<const ClipperVertices> vertices;
        std::shared_ptr<const std::vector<std::uint16_t>> indices;
        const char* logLine;
    } const cases[] = {
        {"no vertices", nullptr, indices, "FrustumClipper: no triangles to clip"},
        {"no indices", good, std::make_shared<std::vector<std::uint16_t>>(),
         "FrustumClipper: no triangles to clip"},
        {"data too short", shortBytes, indices, "FrustumClipper: 3 vertices of 32 bytes do not fit 95 bytes"},
        {"more than 16-bit indices reach", tooMany, indices, "FrustumClipper: 65537 vertices of 32 bytes"},
        {"stride without a position", thin, indices, "FrustumClipper: 3 vertices of 8 bytes"},
    };
    for (const Case& c : cases)
    {
        // The search starts behind the text logged so far. The first two cases expect the same
        // line, so without the mark the second would pass on the line of the first.
        const std::size_t mark = g_Log.GetText().size();
        FrustumClipper clipper;
        EXPECT_FALSE(clipper.Init(c.vertices, c.indices)) << c.what;
        EXPECT_NE(g_Log.GetText().find(c.logLine, mark), std::string::npos) << c.what;
        D3DXMATRIX world;
        D3DXMatrixIdentity(&world);
        // A clipper that refused its mesh must still accept this call and report nothing to draw.
        clipper.Clip(world);
        EXPECT_EQ(clipper.GetIndexCount(), 0u) << c.what;
    }
}
} // namespace
