/*
 * Checks how tangent frames are made, applied to a mesh and cached on disk. The first tests drive
 * the mender directly: it groups corners by position, copies vertices where normals, tangents or
 * texture seams disagree, and reports through a remap which source vertex each result came from.
 * The mesh tests then require index data, vertex bytes, GPU buffers and morph frames to follow
 * that same numbering. The cache tests write remap and frame files by hand, feed fitting and
 * broken pairs to a mesh, and use a marked frame to tell loaded results from generated ones.
 */
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshMender.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/UserFolder.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// Makes a vertex in the z = 0 plane, facing +z unless told otherwise. Tangent and binormal start
// at zero, so a frame found later must come from the mender.
MenderVertex At(float x, float y, float s, float t, D3DXVECTOR3 normal = D3DXVECTOR3(0, 0, 1))
{
    MenderVertex v;
    v.tangent = D3DXVECTOR3(0, 0, 0); // D3DX vectors start undefined, even from {}
    v.binormal = D3DXVECTOR4(0, 0, 0, 0);
    v.position = D3DXVECTOR3(x, y, 0);
    v.normal = normal;
    v.s = s;
    v.t = t;
    return v;
}

// Two triangles over the shared edge (1,0)-(1,1): the left one maps s = x, the right one
// s = 2 - x, so their tangents point in opposite directions while the shared vertices
// carry the same texture coordinates.
std::vector<MenderVertex> MirroredQuad()
{
    return {At(0, 0, 0, 0), At(1, 0, 1, 0), At(1, 1, 1, 1), At(2, 1, 0, 1)};
}
// Both triangles run counter-clockwise seen from +z, so their face normals agree and only the
// mapping differs. Corners 1 and 2 of the list are the shared edge.
const std::vector<std::uint32_t> kMirroredQuadIndices = {0, 1, 2, 1, 3, 2};

// Checks unit length and right angles within 1e-5, but not which way the binormal points; tests
// that care about its direction check that themselves. The normal's own length is not checked
// here.
void ExpectOrthonormal(const MenderVertex& v)
{
    const D3DXVECTOR3 b(v.binormal.x, v.binormal.y, v.binormal.z);
    EXPECT_NEAR(D3DXVec3Length(&v.tangent), 1.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Length(&b), 1.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &v.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Dot(&b, &v.normal), 0.0f, 1e-5f);
    EXPECT_NEAR(D3DXVec3Dot(&v.tangent, &b), 0.0f, 1e-5f);
}

struct MenderCase
{
    const char* what;
    std::vector<MenderVertex> vertices;
    std::vector<std::uint32_t> indices;
    // Source vertices plus copies: the mirrored quad starts with 4 and needs 2 more, so 6.
    std::size_t vertexCount; // after splitting
};

} // namespace

TEST(MeshMender, SplitsWhereTangentsDisagreeAndGivesOrthonormalFrames)
{
    // In the right-angle case the first triangle has s growing with x and the second has s growing
    // with y, so the tangents are +x and +y. In the case without area, the second triangle has s =
    // 1 at all its corners, so its texture coordinates lie on a line and define no tangent
    // direction.
    const MenderCase cases[] = {
        {"mirrored mapping across the shared edge: both shared vertices copied", MirroredQuad(),
         kMirroredQuadIndices, 6},
        {"one planar mapping: nothing split",
         {At(0, 0, 0, 0), At(1, 0, 1, 0), At(1, 1, 1, 1), At(2, 1, 2, 1)},
         kMirroredQuadIndices,
         4},
        {"tangents at right angles smooth together",
         {At(0, 0, 0, 0), At(1, 0, 1, 0), At(1, 1, 1, 1), At(1, 0, 0, 0), At(2, 0, 0, -1), At(1, 1, 1, 0)},
         {0, 1, 2, 3, 4, 5},
         6},
        {"texture coordinates spanning no area give no frame and split nothing",
         {At(0, 0, 0, 0), At(1, 0, 1, 0), At(1, 1, 1, 1), At(2, 1, 1, 0.5f)},
         kMirroredQuadIndices,
         4},
        {"a lone triangle", {At(0, 0, 0, 0), At(1, 0, 1, 0), At(1, 1, 1, 1)}, {0, 1, 2}, 3},
    };
    for (const MenderCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The mender changes its arguments in place, so it works on copies and the case stays
        // available for comparison.
        std::vector<MenderVertex> vertices = c.vertices;
        std::vector<std::uint32_t> indices = c.indices;
        std::vector<std::uint32_t> remap;
        MeshMender mender;
        ASSERT_TRUE(mender.Process(vertices, indices, remap));
        ASSERT_EQ(vertices.size(), c.vertexCount);
        ASSERT_EQ(remap.size(), c.vertexCount);
        ASSERT_EQ(indices.size(), c.indices.size());
        for (std::size_t i = 0; i < indices.size(); ++i)
        {
            // Every corner still sits where it sat, on a copy of the vertex it named.
            ASSERT_LT(indices[i], vertices.size());
            // The order of corners in the index list is kept; just the vertex a corner names may
            // change. Following the remap from the new index must therefore give back the old one
            // at the same place.
            EXPECT_EQ(remap[indices[i]], c.indices[i]);
            EXPECT_EQ(vertices[indices[i]].position, c.vertices[c.indices[i]].position);
        }
        for (std::size_t i = 0; i < vertices.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectOrthonormal(vertices[i]);
            // A w of 1 marks a vertex that some triangle uses, even where its texture coordinates
            // gave no direction. The vertex that no triangle uses, in a later test, gets 0
            // instead.
            EXPECT_EQ(vertices[i].binormal.w, 1.0f);
        }
    }
}

TEST(MeshMender, MirroredQuadCopiesGoToTheSecondTriangle)
{
    std::vector<MenderVertex> vertices = MirroredQuad();
    std::vector<std::uint32_t> indices = kMirroredQuadIndices;
    std::vector<std::uint32_t> remap;
    MeshMender().Process(vertices, indices, remap);
    ASSERT_EQ(vertices.size(), 6u);
    // The first triangle keeps the original vertices 0, 1 and 2, so the copies must land in the
    // second.
    EXPECT_EQ((std::vector<std::uint32_t>(indices.begin(), indices.begin() + 3)),
              (std::vector<std::uint32_t>{0, 1, 2}));
    // Copies are appended after the four source vertices. The test accepts either order of the two
    // copies, and checks below through the remap that they come from vertices 1 and 2. Vertex 3
    // belongs to the second triangle alone and needs no copy.
    EXPECT_GE(indices[3], 4u);
    EXPECT_EQ(indices[4], 3u);
    EXPECT_GE(indices[5], 4u);
    EXPECT_NE(indices[3], indices[5]);
    EXPECT_EQ(remap[indices[3]], 1u);
    EXPECT_EQ(remap[indices[5]], 2u);
    // The left triangle's frame runs along +x, the right one's along -x; both binormals +y.
    for (std::uint32_t v : {0u, 1u, 2u})
        EXPECT_NEAR(vertices[v].tangent.x, 1.0f, 1e-5f) << v;
    for (std::uint32_t v : {indices[3], indices[4], indices[5]})
        EXPECT_NEAR(vertices[v].tangent.x, -1.0f, 1e-5f) << v;
    // The mirroring turns s around but leaves t growing with y in both halves, so the binormals
    // agree while the tangents are opposite.
    for (const MenderVertex& v : vertices)
        EXPECT_NEAR(v.binormal.y, 1.0f, 1e-5f);
}

TEST(MeshMender, AVertexNoTriangleUsesGetsTheAxisFrameAndBinormalWZero)
{
    std::vector<MenderVertex> vertices = MirroredQuad();
    vertices.push_back(At(5, 5, 0, 0));
    // Only the first triangle is listed, so the vertex added at index 4 is used by none. It must
    // still leave with a defined, orthogonal frame: a fixed one along -x and -y.
    std::vector<std::uint32_t> indices = {0, 1, 2};
    std::vector<std::uint32_t> remap;
    MeshMender().Process(vertices, indices, remap);
    const MenderVertex& unused = vertices[4];
    EXPECT_EQ(unused.tangent, D3DXVECTOR3(-1, 0, 0));
    EXPECT_EQ(D3DXVECTOR3(unused.binormal.x, unused.binormal.y, unused.binormal.z), D3DXVECTOR3(0, -1, 0));
    EXPECT_EQ(unused.binormal.w, 0.0f);
    EXPECT_EQ(vertices[0].binormal.w, 1.0f);
}

TEST(MeshMender, HostileInputs)
{
    {
        SCOPED_TRACE("an index past the vertices is refused, nothing changed");
        std::vector<MenderVertex> vertices = MirroredQuad();
        // Index 4 is one past the last of four vertices. The check has to come before any change,
        // since both lists are compared with their old contents afterwards.
        std::vector<std::uint32_t> indices = {0, 1, 4};
        std::vector<std::uint32_t> remap;
        EXPECT_FALSE(MeshMender().Process(vertices, indices, remap));
        EXPECT_EQ(vertices.size(), 4u);
        EXPECT_EQ(indices, (std::vector<std::uint32_t>{0, 1, 4}));
    }
    {
        // Every triangle of the fan meets at the centre and each shares an edge with the
        // next, so the smoothing group grows along a chain as long as the fan.
        SCOPED_TRACE("a fan of 60000 triangles around one vertex");
        const int n = 60000;
        std::vector<MenderVertex> vertices = {At(0, 0, 0, 0)};
        std::vector<std::uint32_t> indices;
        for (int i = 0; i <= n; ++i)
        {
            // Dividing by n + 1 keeps the last rim point from falling on the first, so the fan
            // stays open and the chain has two ends.
            const float a = 6.2831853f * i / (n + 1);
            // The texture coordinates equal the position, so the tangent is +x in every triangle
            // and nothing should be split.
            vertices.push_back(At(std::cos(a), std::sin(a), std::cos(a), std::sin(a)));
            if (i > 0)
                indices.insert(indices.end(),
                               {0u, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
        }
        std::vector<std::uint32_t> remap;
        ASSERT_TRUE(MeshMender().Process(vertices, indices, remap));
        // One centre and n + 1 rim points: 60002 vertices, the same as went in.
        EXPECT_EQ(vertices.size(), static_cast<std::size_t>(n + 2));
        ExpectOrthonormal(vertices[0]);
    }
}

namespace
{

// A vertex at a point of space facing `normal`, with texture coordinates (s, t).
MenderVertex At3(D3DXVECTOR3 position, D3DXVECTOR3 normal, float s = 0, float t = 0)
{
    MenderVertex v = At(0, 0, s, t, normal);
    v.position = position;
    return v;
}

} // namespace

TEST(MeshMender, SeamsThatWrapGiveTheLowCornerItsOwnCopyOneHigher)
{
    // A corner's texture coordinates before and after wrapping, and the number of vertices the
    // pass should add.
    struct Case
    {
        const char* what;
        float s[3], t[3];
        float wrappedS[3], wrappedT[3];
        std::size_t copies;
    };
    // Two corners more than half a texture apart in s or t count as lying across a seam, and the
    // lower one is raised by 1 on a copy. With s = 0.9, 0.1, 0.95 the middle corner becomes 1.1.
    // In the whole-texture case t = 0, 0, 1 lifts both low corners, so two copies give 1, 1, 1. A
    // difference of exactly 0.5 is left, and so is an edge with an end outside [0, 1].
    const Case cases[] = {
        {"no seam", {0.1f, 0.2f, 0.3f}, {0, 0, 0.4f}, {0.1f, 0.2f, 0.3f}, {0, 0, 0.4f}, 0},
        {"a triangle over the whole texture counts as a seam", {0, 0, 0}, {0, 0, 1}, {0, 0, 0}, {1, 1, 1}, 2},
        {"one low corner in s", {0.9f, 0.1f, 0.95f}, {0, 0, 0.25f}, {0.9f, 1.1f, 0.95f}, {0, 0, 0.25f}, 1},
        {"one low corner in t", {0, 0.25f, 0}, {0.8f, 0.9f, 0.2f}, {0, 0.25f, 0}, {0.8f, 0.9f, 1.2f}, 1},
        {"the same corner in s and t: one copy",
         {0.9f, 0.1f, 0.95f},
         {0.8f, 0.1f, 0.9f},
         {0.9f, 1.1f, 0.95f},
         {0.8f, 1.1f, 0.9f},
         1},
        {"two low corners", {0.9f, 0.1f, 0.2f}, {0, 0, 0}, {0.9f, 1.1f, 1.2f}, {0, 0, 0}, 2},
        // Once wrapped, the corner lies above 1 and is not wrapped again by its other edge.
        {"a corner two edges would wrap", {0.1f, 0.9f, 0.95f}, {0, 0, 0}, {1.1f, 0.9f, 0.95f}, {0, 0, 0}, 1},
        {"values outside [0, 1] are left",
         {1.9f, 0.1f, 0.2f},
         {-0.9f, 0.1f, 0},
         {1.9f, 0.1f, 0.2f},
         {-0.9f, 0.1f, 0},
         0},
        {"exactly half apart is no seam",
         {0.25f, 0.75f, 0.5f},
         {0, 0, 0},
         {0.25f, 0.75f, 0.5f},
         {0, 0, 0},
         0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<MenderVertex> vertices;
        for (int i = 0; i < 3; ++i)
            vertices.push_back(At(static_cast<float>(i == 1), static_cast<float>(i == 2), c.s[i], c.t[i]));
        std::vector<std::uint32_t> indices = {0, 1, 2};
        std::vector<std::uint32_t> remap;
        MeshMender mender;
        // The order of calls matters: preparing takes the indices into the mender, the passes add
        // vertices and extend the remap, and the corners get their new numbers in the caller's
        // list when the indices are copied back.
        ASSERT_TRUE(mender.PrepareTriangles(vertices, indices, remap));
        mender.WrapTextureSeams(vertices, remap);
        mender.CopyTriangleIndices(indices);
        ASSERT_EQ(vertices.size(), 3 + c.copies);
        ASSERT_EQ(remap.size(), vertices.size());
        for (int i = 0; i < 3; ++i)
        {
            const MenderVertex& corner = vertices[indices[i]];
            EXPECT_FLOAT_EQ(corner.s, c.wrappedS[i]) << i;
            EXPECT_FLOAT_EQ(corner.t, c.wrappedT[i]) << i;
            EXPECT_EQ(remap[indices[i]], static_cast<std::uint32_t>(i)) << "a copy names its source";
            EXPECT_FLOAT_EQ(vertices[i].s, c.s[i]) << "the source vertex keeps its value";
        }
    }

    // Across the seam the tangent now follows +s: wrapped, the triangle runs from s 0.9 to
    // 1.1 along +x; unwrapped it would run backwards over the whole texture.
    std::vector<MenderVertex> vertices = {At(0, 0, 0.9f, 0), At(1, 0, 0.1f, 0), At(0, 1, 0.9f, 0.5f)};
    std::vector<std::uint32_t> indices = {0, 1, 2};
    std::vector<std::uint32_t> remap;
    MeshMender mender;
    ASSERT_TRUE(mender.PrepareTriangles(vertices, indices, remap));
    // Wrapping has to come before the tangent pass, which reads the texture coordinates of the
    // corners.
    mender.WrapTextureSeams(vertices, remap);
    for (int group = 0; group < mender.GetPositionGroupCount(); ++group)
        mender.SplitByTangent(group, vertices, remap);
    mender.CopyTriangleIndices(indices);
    EXPECT_NEAR(vertices[indices[1]].tangent.x, 1.0f, 1e-5f);

    // Degenerate triangles and an empty list wrap without harm.
    std::vector<MenderVertex> same = {At(0, 0, 0.1f, 0), At(1, 0, 0.9f, 0)};
    // The triangle names vertex 0 twice. Both of those corners are 0.8 below corner 2 in s, and
    // copies are made per corner, so 2 vertices become 4.
    std::vector<std::uint32_t> twice = {0, 0, 1};
    ASSERT_TRUE(mender.PrepareTriangles(same, twice, remap));
    mender.WrapTextureSeams(same, remap);
    mender.CopyTriangleIndices(twice);
    EXPECT_EQ(same.size(), 4u) << "both corners of vertex 0 get a copy each";
    EXPECT_FLOAT_EQ(same[twice[0]].s, 1.1f);
    EXPECT_FLOAT_EQ(same[twice[1]].s, 1.1f);
    std::vector<MenderVertex> none;
    std::vector<std::uint32_t> noIndices;
    // The same mender is used again: preparing starts afresh and also empties the remap left by
    // the run before.
    ASSERT_TRUE(mender.PrepareTriangles(none, noIndices, remap));
    mender.WrapTextureSeams(none, remap);
    EXPECT_TRUE(none.empty());
    EXPECT_TRUE(remap.empty());
}

TEST(MeshMender, NormalPassSplitsAtCreasesAndSmoothsGentleFolds)
{
    // Two triangles over the shared edge (0,0,0)-(0,1,0): the first in the z = 0 plane,
    // the second folded up about that edge by `fold` degrees.
    struct Case
    {
        const char* what;
        float fold;
        std::size_t copies;
    };
    const Case cases[] = {{"flat", 0, 0},
                          {"a gentle fold smooths", 30, 0},
                          {"a crease splits", 90, 2},
                          {"folded back", 150, 2}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const float a = D3DXToRadian(c.fold);
        const D3DXVECTOR3 up(0, 0, 1);
        // The first three points lie flat; the fourth swings about the y axis. At a fold of 0 it
        // is at (-1,0,0), opposite the first triangle, and at 90 degrees it stands at (0,0,1). The
        // given normals all point up, so a correct result for the folded triangle must have been
        // computed.
        std::vector<MenderVertex> vertices = {At3({0, 0, 0}, up), At3({0, 1, 0}, up), At3({1, 0, 0}, up),
                                              At3({-std::cos(a), 0, std::sin(a)}, up)};
        std::vector<std::uint32_t> indices = {0, 2, 1, 0, 1, 3};
        std::vector<std::uint32_t> remap;
        MeshMender mender;
        ASSERT_TRUE(mender.PrepareTriangles(vertices, indices, remap));
        // Four different positions give four groups; the passes are run once for each of them.
        ASSERT_EQ(mender.GetPositionGroupCount(), 4);
        for (int group = 0; group < mender.GetPositionGroupCount(); ++group)
            mender.SplitByNormal(group, vertices, remap);
        mender.CopyTriangleIndices(indices);
        // A crease separates the two triangles at both ends of the shared edge, which makes two
        // copies. At 90 degrees the face normals are at right angles and already split.
        ASSERT_EQ(vertices.size(), 4 + c.copies);
        // The face normals as the pass computes them: (second - first) x (third - first) corner.
        D3DXVECTOR3 flat, folded;
        // Vertex 0 lies at the origin, so the other positions serve directly as the edge vectors
        // from it.
        const D3DXVECTOR3 e1 = vertices[2].position, e2 = vertices[1].position, e3 = vertices[3].position;
        D3DXVec3Cross(&flat, &e1, &e2);
        D3DXVec3Cross(&folded, &e2, &e3);
        D3DXVec3Normalize(&flat, &flat);
        D3DXVec3Normalize(&folded, &folded);
        for (int i = 0; i < 6; ++i)
        {
            const D3DXVECTOR3& n = vertices[indices[i]].normal;
            EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 1e-5f) << i;
            // Without a split the shared corners hold a blend of both faces, so comparing them
            // with one face's normal would fail on a fold; the blend is checked after the loop.
            if (c.copies == 0)
                continue;
            // The first three corners belong to the flat triangle, the last three to the folded
            // one.
            const D3DXVECTOR3& face = i < 3 ? flat : folded;
            EXPECT_NEAR(D3DXVec3Dot(&n, &face), 1.0f, 1e-5f) << i;
        }
        if (c.copies == 0 && c.fold > 0)
        {
            // Both triangles have the same area and the same right angle at vertex 0, so the plain
            // sum gives the direction of the shared normal whether or not the pass weights its
            // faces.
            D3DXVECTOR3 mean = flat + folded;
            D3DXVec3Normalize(&mean, &mean);
            EXPECT_NEAR(D3DXVec3Dot(&vertices[0].normal, &mean), 1.0f, 1e-5f) << "the shared edge's normal";
        }
    }

    // A degenerate triangle gives no normal: where only it meets a position, the vertex
    // keeps the normal it came with; an empty list has no groups.
    const D3DXVECTOR3 side(1, 0, 0);
    // All three points lie on one line, so the cross product of the edges is zero and has no
    // direction.
    std::vector<MenderVertex> vertices = {At3({0, 0, 0}, side), At3({1, 0, 0}, side), At3({2, 0, 0}, side)};
    std::vector<std::uint32_t> indices = {0, 1, 2};
    std::vector<std::uint32_t> remap;
    MeshMender mender;
    ASSERT_TRUE(mender.PrepareTriangles(vertices, indices, remap));
    for (int group = 0; group < mender.GetPositionGroupCount(); ++group)
        mender.SplitByNormal(group, vertices, remap);
    ASSERT_EQ(vertices.size(), 3u);
    for (const MenderVertex& v : vertices)
        EXPECT_EQ(v.normal, side);
    // There are three groups, numbered from 0, so 7 and -1 lie outside on either side and must be
    // ignored.
    mender.SplitByNormal(7, vertices, remap); // no such group: nothing
    mender.SplitByNormal(-1, vertices, remap);
    std::vector<MenderVertex> none;
    std::vector<std::uint32_t> noIndices;
    ASSERT_TRUE(mender.PrepareTriangles(none, noIndices, remap));
    EXPECT_EQ(mender.GetPositionGroupCount(), 0);
    // Index 3 is one past the last of three vertices; the list is refused and no group is left to
    // run a pass on.
    std::vector<std::uint32_t> bad = {0, 1, 3};
    EXPECT_FALSE(mender.PrepareTriangles(vertices, bad, remap));
    EXPECT_EQ(mender.GetPositionGroupCount(), 0);
}

// ---- Tangent frames of a mesh ------------------------------------------------------

namespace
{

// Position (12 bytes), normal (12) and two texture sets of two floats (16) make 40 bytes without
// gaps, in the order the vertex format lays them out. Records copy this memory as it is, and tests
// cast mesh data back to it, so fields cannot be moved or added without changing the format too.
struct TexturedVertex
{
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float uv[2][2];
};
constexpr DWORD kTwoSetFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

// Packs vertices and 16-bit indices as raw bytes, with the counts beside them. The material name
// must be one the test registered with its scene, hence the fixed \"Stone\".
ScenePack::Mesh TexturedRecord(const std::vector<TexturedVertex>& vertices, const std::vector<WORD>& indices)
{
    ScenePack::Mesh record;
    record.set_materialname("Stone");
    record.set_vertexformat(static_cast<int>(kTwoSetFormat));
    record.set_numvertices(static_cast<int>(vertices.size()));
    record.set_vertices(std::string(reinterpret_cast<const char*>(vertices.data()),
                                    vertices.size() * sizeof(TexturedVertex)));
    record.set_numindices(static_cast<int>(indices.size()));
    record.set_indices(
        std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
    return record;
}

// The mirrored quad with the mirrored mapping in texture set `mirroredSet` and a planar
// one in the other set, moved by `offset` along x.
std::vector<TexturedVertex> MirroredQuadVertices(int mirroredSet, float offset = 0, bool zeroNormals = false)
{
    std::vector<TexturedVertex> out;
    for (const MenderVertex& m : MirroredQuad())
    {
        TexturedVertex v = {};
        v.position = m.position + D3DXVECTOR3(offset, 0, 0);
        v.normal = zeroNormals ? D3DXVECTOR3(0, 0, 0) : D3DXVECTOR3(0, 0, 1);
        v.uv[mirroredSet][0] = m.s;
        v.uv[mirroredSet][1] = m.t;
        // The other set maps u = x and v = y, which is continuous across the shared edge, so a
        // mender that reads it finds nothing to split.
        v.uv[1 - mirroredSet][0] = m.position.x;
        v.uv[1 - mirroredSet][1] = m.position.y;
        out.push_back(v);
    }
    return out;
}
const std::vector<WORD> kQuadIndices = {0, 1, 2, 1, 3, 2};

// Returns the unsmoothed frames as eight floats per vertex: tangent in 0 to 2, binormal in 4 to 6,
// with 3 and 7 as the fourth components. Gives null while no frames have been built.
const float* TangentRecords(const Mesh& mesh)
{
    const std::shared_ptr<CManagedVertexBuffer>& buffer = mesh.GetTangentBuffer(false);
    return buffer ? static_cast<const float*>(buffer->GetData(false)) : nullptr;
}

} // namespace

TEST(MeshTangents, TheBumpMapsTextureSetDecidesTheSplitAndEverythingFollowsTheNewNumbering)
{
    struct Case
    {
        const char* what;
        int mirroredSet;
        int bumpSet;
        bool zeroNormals;
        int vertexCount;
    };
    // The vertex count shows which set was read: the mirrored one splits the shared edge and gives
    // 6, the planar one leaves 4. The zero-normal case must match the first one, because a zero
    // normal could not hold up a frame by itself.
    const Case cases[] = {
        {"set 0 mirrored, bump map on set 0", 0, 0, false, 6},
        {"set 0 mirrored, bump map on set 1", 0, 1, false, 4},
        {"set 1 mirrored, bump map on set 1", 1, 1, false, 6},
        {"zero normals enter as +z", 0, 0, true, 6},
    };
    ASSERT_NE(Device(), nullptr);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Material material;
        ASSERT_NE(material.GetMap(MaterialMapBump), nullptr);
        // The set has to be chosen before the tangents are built, since the bump map decides which
        // coordinates the split looks at.
        material.GetMap(MaterialMapBump)->SetTexCoordIndex(static_cast<unsigned>(c.bumpSet));
        MeshTestSupport::Context scene;
        scene.materials["Stone"] = &material;
        GeomObject owner("Rock");
        const std::vector<TexturedVertex> source = MirroredQuadVertices(c.mirroredSet, 0, c.zeroNormals);
        Mesh mesh(TexturedRecord(source, kQuadIndices), &scene, &owner, 0, false);
        ASSERT_TRUE(mesh.IsValid());
        // Copied before the tangents are built, to show later that renumbering one mesh does not
        // reach the other.
        Mesh copy(mesh);

        ASSERT_TRUE(mesh.BuildTangents(false));
        ASSERT_EQ(mesh.GetVertexCount(), c.vertexCount);
        ASSERT_EQ(mesh.GetIndexCount(), 6);
        ASSERT_EQ(mesh.GetVertexRemap().size(), static_cast<std::size_t>(c.vertexCount));
        const std::vector<std::uint8_t>& bytes = *mesh.GetVertexData();
        ASSERT_EQ(bytes.size(), c.vertexCount * sizeof(TexturedVertex));
        const auto* vertices = reinterpret_cast<const TexturedVertex*>(bytes.data());
        const void* buffer = mesh.GetManagedVertexBuffer()->GetData(false);
        // The bytes kept in memory and the managed vertex buffer are separate stores, and both
        // must have been rewritten with the copies.
        EXPECT_EQ(std::memcmp(buffer, bytes.data(), bytes.size()), 0);
        const auto* indexBuffer = static_cast<const WORD*>(mesh.GetManagedIndexBuffer()->GetData(false));
        for (int i = 0; i < 6; ++i)
        {
            // Index data, vertex bytes and both buffers agree on the new numbering.
            EXPECT_EQ(indexBuffer[i], mesh.GetIndex(i));
            // The position must be unchanged at each corner, and the remap must lead from the new
            // index to the one the record was loaded with.
            EXPECT_EQ(vertices[mesh.GetIndex(i)].position, source[kQuadIndices[i]].position);
            EXPECT_EQ(mesh.GetVertexRemap()[mesh.GetIndex(i)], kQuadIndices[i]);
        }
        const float* frames = TangentRecords(mesh);
        ASSERT_NE(frames, nullptr);
        // Eight floats take 32 bytes, so six vertices need 192.
        ASSERT_EQ(mesh.GetTangentBuffer(false)->GetDataSize(), static_cast<UINT>(c.vertexCount * 32));
        for (int i = 0; i < c.vertexCount; ++i)
        {
            const float* f = frames + i * 8;
            EXPECT_EQ(f[3], 1.0f);
            EXPECT_EQ(f[7], 1.0f);
            // Either sign is accepted in this loop, since mirrored halves have opposite tangents;
            // the binormal is +y on both.
            EXPECT_NEAR(std::fabs(f[0]), 1.0f, 1e-5f); // along ±x
            EXPECT_NEAR(f[5], 1.0f, 1e-5f);            // binormal +y
        }
        // A mesh animated later makes its frames dynamic along with its vertices.
        const std::vector<float> before(frames, frames + c.vertexCount * 8);
        mesh.SetVertexBufferUsage(D3DUSAGE_DYNAMIC);
        ASSERT_TRUE(mesh.GetTangentBuffer(false)->GetEntry());
        EXPECT_EQ(mesh.GetTangentBuffer(false)->GetEntry()->usage & D3DUSAGE_DYNAMIC,
                  DWORD(D3DUSAGE_DYNAMIC));
        // The size is in floats, and 4 bytes each gives the full length of the records.
        EXPECT_EQ(std::memcmp(mesh.GetTangentBuffer(false)->GetData(false), before.data(), before.size() * 4),
                  0);
        // A copy made before keeps the numbering its buffers hold.
        EXPECT_EQ(copy.GetVertexCount(), 4);
        EXPECT_EQ(copy.GetVertexData()->size(), 4 * sizeof(TexturedVertex));
        EXPECT_FALSE(copy.GetTangentBuffer(false));
    }
}

TEST(MeshTangents, MorphFramesFollowTheNewNumbering)
{
    ASSERT_NE(Device(), nullptr);
    Material material;
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    GeomObject owner("Wave");
    const std::vector<TexturedVertex> source = MirroredQuadVertices(0);
    Mesh mesh(TexturedRecord(source, kQuadIndices), &scene, &owner, 0, false);
    // Frame b lifts vertex i (numbered as loaded) to z = i + 1.
    std::vector<TexturedVertex> lifted = source;
    // A different height for each source vertex makes a mix-up in the numbering visible; with
    // equal heights any order would pass.
    for (std::size_t i = 0; i < lifted.size(); ++i)
        lifted[i].position.z = static_cast<float>(i + 1);
    // The frames keep the four vertices of the record while the mesh has grown to six, so blending
    // must fetch frame vertices through the remap.
    SoftwareMesh a(TexturedRecord(source, kQuadIndices));
    SoftwareMesh b(TexturedRecord(lifted, kQuadIndices));
    ASSERT_TRUE(mesh.BuildTangents(false));
    ASSERT_EQ(mesh.GetVertexCount(), 6);
    mesh.BlendFrames(0.5f, &a, &b);
    const auto* vertices = static_cast<const TexturedVertex*>(mesh.GetManagedVertexBuffer()->GetData(false));
    for (int i = 0; i < 6; ++i)
    {
        const std::uint32_t from = mesh.GetVertexRemap()[i];
        // Halfway between z = 0 and z = from + 1: a vertex made from source 3 ends at 2, and both
        // copies of source 1 end at 1.
        EXPECT_FLOAT_EQ(vertices[i].position.z, 0.5f * (from + 1)) << i;
        EXPECT_EQ(vertices[i].position.x, source[from].position.x) << i;
    }
}

TEST(MeshTangents, MeshesThatCannotTakeFramesAreRefusedOnceWithALogLine)
{
    ASSERT_NE(Device(), nullptr);
    Material material;
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    GeomObject owner("Reef");
    {
        SCOPED_TRACE("more than 65535 vertices after splitting");
        // 16383 separate mirrored quads: 65532 vertices, two more for each after splitting.
        const int quads = 16383;
        std::vector<TexturedVertex> vertices;
        std::vector<WORD> indices;
        for (int q = 0; q < quads; ++q)
        {
            // The highest index is 16382 * 4 + 3 = 65531, which still fits in a WORD.
            for (WORD i : kQuadIndices)
                indices.push_back(static_cast<WORD>(q * 4 + i));
            // Each quad is 2 wide and they stand 3 apart, so no two quads share a position and
            // each one is split by itself.
            for (const TexturedVertex& v : MirroredQuadVertices(0, 3.0f * q))
                vertices.push_back(v);
        }
        Mesh mesh(TexturedRecord(vertices, indices), &scene, &owner, 2, false);
        ASSERT_TRUE(mesh.IsValid());
        const std::size_t mark = LogMark();
        EXPECT_FALSE(mesh.BuildTangents(false));
        EXPECT_NE(LogSince(mark).find("Object Reef[2]: tangent frames need 98298 vertices, more than 65535"),
                  std::string::npos)
            << LogSince(mark);
        // A refused mesh must keep its loaded state: 65532 vertices, not the 98298 that splitting
        // asked for, and the old corner numbers. Indices are 16 bits wide, so the larger count
        // could not be addressed.
        EXPECT_EQ(mesh.GetVertexCount(), 65532);
        EXPECT_EQ(mesh.GetIndex(3), 1);
        EXPECT_FALSE(mesh.GetTangentBuffer(false));
        // The second attempt must fail without writing anything: the refusal is remembered, so a
        // mesh asked again and again does not fill the log.
        const std::size_t again = LogMark();
        EXPECT_FALSE(mesh.BuildTangents(false));
        EXPECT_EQ(LogSince(again), "");
    }
    {
        SCOPED_TRACE("vertices without texture coordinates");
        // Position and normal alone take the 24 bytes named in the message, which leaves no room
        // for texture coordinates.
        Mesh mesh(MakeRecord(Square(0, 0, 0, 1), kSquareIndices), &scene, &owner, 1, false);
        const std::size_t mark = LogMark();
        EXPECT_FALSE(mesh.BuildTangents(false));
        EXPECT_NE(LogSince(mark).find("Object Reef[1]: vertices of 24 bytes hold no texture set 0"),
                  std::string::npos)
            << LogSince(mark);
        EXPECT_EQ(mesh.GetVertexCount(), 4);
    }
}

// ---- The tangent cache --------------------------------------------------------------

namespace
{

// A file that cannot be opened gives an empty result, the same as an empty file. Reading in chunks
// stops at the first read that returns nothing.
std::vector<std::uint8_t> FileBytes(const std::string& path)
{
    std::vector<std::uint8_t> bytes;
    if (std::FILE* f = std::fopen(path.c_str(), "rb"))
    {
        std::uint8_t chunk[4096];
        for (std::size_t n; (n = std::fread(chunk, 1, sizeof(chunk), f)) > 0;)
            bytes.insert(bytes.end(), chunk, chunk + n);
        std::fclose(f);
    }
    return bytes;
}

// A failed assertion here leaves just this helper; the calling test goes on and fails later on
// what it reads.
void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    if (!bytes.empty())
        ASSERT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
}

// Appends the four bytes in the machine's own order, lowest byte first on Windows. A test below
// that edits single bytes of a count depends on that.
void PutWord(std::vector<std::uint8_t>& bytes, std::uint32_t value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + 4);
}

// Builds a remap file by hand: the vertex count, one source vertex per new vertex, the index
// count, then the indices, all as 32-bit words. Six of each give 4 + 24 + 4 + 24 = 56 bytes.
// Keeping this apart from the mesh's own writer lets the tests compare the two.
std::vector<std::uint8_t> RemapBytes(const std::vector<std::uint32_t>& remap,
                                     const std::vector<std::uint32_t>& indices)
{
    std::vector<std::uint8_t> bytes;
    PutWord(bytes, static_cast<std::uint32_t>(remap.size()));
    for (std::uint32_t v : remap)
        PutWord(bytes, v);
    PutWord(bytes, static_cast<std::uint32_t>(indices.size()));
    for (std::uint32_t i : indices)
        PutWord(bytes, i);
    return bytes;
}

// Empty when the mesh has no unsmoothed frames, so a comparison with expected bytes fails cleanly
// instead of reading a null buffer.
std::vector<std::uint8_t> TangentBytes(const Mesh& mesh)
{
    const auto& buffer = mesh.GetTangentBuffer(false);
    if (!buffer)
        return {};
    const auto* data = static_cast<const std::uint8_t*>(buffer->GetData(false));
    return std::vector<std::uint8_t>(data, data + buffer->GetDataSize());
}

// The folder the cache is read from, made when missing.
std::string ProgramTangentFolder()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length);
    // Cuts the running program's path after its last backslash and adds the folder, keeping a
    // closing backslash so that file names can be appended directly.
    folder = folder.substr(0, folder.find_last_of('\\') + 1) + "Tangents\\";
    // The result is ignored because the folder may already exist, which is fine here; a real
    // failure shows up when a file is written.
    CreateDirectoryA(folder.c_str(), nullptr);
    return folder;
}

// The mirrored quad as generated: the renumbering and frames a cache of it holds.
struct Generated
{
    std::vector<std::uint32_t> remap, indices;
    std::vector<std::uint8_t> vertices, frames;
};

} // namespace

TEST(TangentCache, NamesFollowObjectMeshAndSetAndStayPlainFileNames)
{
    MeshTestSupport::Context scene;
    struct Case
    {
        const char* object;
        int mesh;
        bool smoothed, frames;
        const char* name;
    };
    // The name is object, mesh number and extension, with an s at the end for the smoothed set. A
    // backslash is replaced, so the name cannot lead into another folder. \"COM\" and mesh 1 would
    // join to COM1, a device name on Windows, so an underscore goes in front.
    const Case cases[] = {
        {"Palm", 0, true, false, "Palm0.mends"},    {"Palm", 0, true, true, "Palm0.tbns"},
        {"Rock", 3, false, false, "Rock3.mend"},    {"Rock", 12, false, true, "Rock12.tbn"},
        {"..\\up", 1, false, false, ".._up1.mend"}, {"COM", 1, false, true, "_COM1.tbn"},
    };
    for (const Case& c : cases)
    {
        GeomObject owner(c.object);
        Mesh mesh(MakeRecord(Square(0, 0, 0, 1), kSquareIndices), &scene, &owner, c.mesh, false);
        EXPECT_EQ(mesh.GetTangentCacheName(c.smoothed, c.frames), c.name) << c.object;
    }
}

// A cache pair is read only while the cache is on, only when both files fit the mesh,
// and then stands in for the generator; anything else is generated as without a cache.
TEST(TangentCache, AFittingPairStandsInForTheGeneratorAndAnythingElseIsRefused)
{
    ASSERT_NE(Device(), nullptr);
    Material material;
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    const std::vector<TexturedVertex> source = MirroredQuadVertices(0);

    Generated made;
    {
        GeomObject owner("Reference");
        Mesh mesh(TexturedRecord(source, kQuadIndices), &scene, &owner, 0, false);
        // Generated before any file exists for this owner and with the cache off, so these results
        // can serve as the reference for every case below.
        ASSERT_TRUE(mesh.BuildTangents(false));
        made = {mesh.GetVertexRemap(), mesh.GetMendedIndices(), *mesh.GetVertexData(), TangentBytes(mesh)};
        ASSERT_EQ(made.remap.size(), 6u);
        ASSERT_EQ(made.frames.size(), 6u * 32);
    }
    // The cached frames carry a mark the generator never makes: tangent (0, 0, 7).
    std::vector<std::uint8_t> marked = made.frames;
    const float mark[3] = {0, 0, 7};
    // Replaces the first three floats of the first record. The numbering is the same whether read
    // or generated, so this value is what shows where the frames came from.
    std::memcpy(marked.data(), mark, sizeof(mark));
    const std::vector<std::uint8_t> remapFile = RemapBytes(made.remap, made.indices);

    using Bytes = std::vector<std::uint8_t>;
    auto withRemap = [&](std::vector<std::uint32_t> remap) { return RemapBytes(remap, made.indices); };
    auto withIndices = [&](std::vector<std::uint32_t> indices) { return RemapBytes(made.remap, indices); };
    auto swapped = made.indices;
    // Exchanging two corners turns the first triangle from 0, 1, 2 into 1, 0, 2. The indices stay
    // in range, so a range check alone would let it through; the corners have to be compared with
    // the mesh.
    std::swap(swapped[0], swapped[1]);
    auto pastEnd = made.indices;
    // Six vertices are numbered 0 to 5, so 6 is the first index out of range.
    pastEnd[0] = 6;
    auto foreign = made.remap;
    // The loaded mesh has four vertices, so no source vertex 9 exists to copy from.
    foreign[5] = 9;
    struct Case
    {
        const char* what;
        bool on;
        bool writeRemap;
        Bytes remap;
        bool writeFrames;
        Bytes frames;
        bool loaded;
        // When this is empty the log must not mention the cache at all, which holds for a
        // successful load, for the cache switched off and for missing files.
        const char* line; // the log line's telling part; "" for none at all
    };
    // The sizes in the messages follow from the fitting pair: a remap file of 56 bytes and a frame
    // file of 6 * 32 = 192. Cutting 2 bytes leaves 54, and dropping one frame leaves 160. A case
    // with loaded set to false must end with generated frames, even where one of its two files is
    // sound.
    const Case cases[] = {
        {"a fitting pair", true, true, remapFile, true, marked, true, ""},
        {"the cache off", false, true, remapFile, true, marked, false, ""},
        {"no files", true, false, {}, false, {}, false, ""},
        {"remap file cut short", true, true, Bytes(remapFile.begin(), remapFile.end() - 2), true, marked,
         false, "0.mend is cut short (54 bytes)"},
        {"remap file empty", true, true, {}, true, marked, false, "0.mend is cut short (0 bytes)"},
        {"remap count past the file", true, true,
         [&] {
             Bytes b = remapFile;
             // With the lowest byte first, E8 03 reads as a vertex count of 1000, which would need
             // 4000 bytes in a file of 56.
             b[0] = 0xE8;
             b[1] = 3;
             return b;
         }(),
         true, marked, false, "0.mend is cut short (56 bytes)"},
        {"bytes after the indices", true, true,
         [&] {
             Bytes b = remapFile;
             // Both counts still fit, so the extra word can be noticed only by comparing the end
             // of the indices with the end of the file.
             PutWord(b, 0);
             return b;
         }(),
         true, marked, false, "(bytes after the indices)"},
        {"longer than any renumbering of the mesh", true, true,
         [&] {
             Bytes b = remapFile;
             // The padding goes far beyond what six indices and their vertices could need, so the
             // file is refused for its length, with a different message from the case of one extra
             // word.
             b.resize(b.size() + 300000);
             return b;
         }(),
         true, marked, false, "(longer than any renumbering of it)"},
        {"fewer vertices than the mesh", true, true, RemapBytes({0, 1, 2}, {0, 1, 2, 1, 0, 2}), true, marked,
         false, "(vertex count)"},
        {"a source vertex the mesh lacks", true, true, withRemap(foreign), true, marked, false,
         "(a vertex the mesh does not have)"},
        {"too few indices", true, true, withIndices({0, 1, 2}), true, marked, false, "(index count)"},
        {"corners of another triangle", true, true, withIndices(swapped), true, marked, false,
         "(a triangle the mesh does not have)"},
        {"an index past the vertices", true, true, withIndices(pastEnd), true, marked, false,
         "(a triangle the mesh does not have)"},
        {"frame file cut short", true, true, remapFile, true, Bytes(marked.begin(), marked.end() - 32), false,
         "0.tbn is cut short (160 bytes)"},
        {"frame file too long", true, true, remapFile, true,
         [&] {
             Bytes b = marked;
             // One record too many: the length is still a multiple of 32, so it must be compared
             // with the vertex count and not just checked for whole records.
             b.resize(b.size() + 32);
             return b;
         }(),
         false, "(frame count)"},
        {"no frame file", true, true, remapFile, false, {}, false, "0.mend has no "},
    };
    const std::string folder = ProgramTangentFolder();
    int n = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A name of its own gives each case its own pair of files, so nothing left by one case can
        // be picked up by the next.
        const std::string name = "Cached" + std::to_string(n++);
        GeomObject owner(name.c_str());
        Mesh mesh(TexturedRecord(source, kQuadIndices), &scene, &owner, 0, false);
        const std::string remapPath = folder + mesh.GetTangentCacheName(false, false);
        const std::string framesPath = folder + mesh.GetTangentCacheName(false, true);
        // Removes files that an interrupted earlier run may have left; the cases without files
        // depend on their absence.
        DeleteFileA(remapPath.c_str());
        DeleteFileA(framesPath.c_str());
        if (c.writeRemap)
            WriteBytes(remapPath, c.remap);
        if (c.writeFrames)
            WriteBytes(framesPath, c.frames);
        if (c.on)
            Mesh::EnableTangentCache();
        const std::size_t logMark = LogMark();
        // The switch belongs to the class and not to one mesh, so it is turned off right after
        // this call and before any assertion could leave the test early.
        mesh.PrepareVertexData();
        Mesh::DisableTangentCache();
        const std::string log = LogSince(logMark);
        if (*c.line)
        {
            // "Tangent cache: <file> ..." with the reason.
            EXPECT_NE(log.find("Tangent cache: " + name + "0."), std::string::npos) << log;
            // Two searches are needed: the one above finds the file's name, this one the reason it
            // was refused.
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        }
        else
            EXPECT_EQ(log.find("Tangent cache"), std::string::npos) << log;

        // Read or generated, the mesh ends in the same numbering; only the frames tell.
        ASSERT_EQ(mesh.GetVertexCount(), 6);
        EXPECT_EQ(mesh.GetVertexRemap(), made.remap);
        EXPECT_EQ(mesh.GetMendedIndices(), made.indices);
        EXPECT_EQ(*mesh.GetVertexData(), made.vertices);
        // The buffers are checked as well, because a renumbering read from a file has to be
        // applied to them just as a generated one is.
        const auto* indexBuffer = static_cast<const WORD*>(mesh.GetManagedIndexBuffer()->GetData(false));
        const auto* vertexBuffer =
            static_cast<const std::uint8_t*>(mesh.GetManagedVertexBuffer()->GetData(false));
        for (int i = 0; i < 6; ++i)
            EXPECT_EQ(indexBuffer[i], made.indices[i]);
        EXPECT_EQ(Bytes(vertexBuffer, vertexBuffer + made.vertices.size()), made.vertices);
        EXPECT_EQ(TangentBytes(mesh), c.loaded ? marked : made.frames);
        DeleteFileA(remapPath.c_str());
        DeleteFileA(framesPath.c_str());
    }
}

// The writer puts the pair into the per-user folder in the layout the reader takes; the
// remap file read back through the main storage gives the same renumbering.
TEST(TangentCache, SavedFilesHoldTheLayoutTheReaderTakes)
{
    ASSERT_NE(Device(), nullptr);
    Material material;
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    GeomObject owner("Saved");
    Mesh mesh(TexturedRecord(MirroredQuadVertices(0), kQuadIndices), &scene, &owner, 4, false);
    // Saving needs finished frames, so it fails before the build, and later for the smoothed set
    // as well, which has its own files and was not built.
    EXPECT_FALSE(mesh.SaveTangentCache(false)) << "nothing generated yet";
    ASSERT_TRUE(mesh.BuildTangents(false));
    ASSERT_TRUE(mesh.SaveTangentCache(false));
    EXPECT_FALSE(mesh.SaveTangentCache(true)) << "the smoothed set was never built";
    const std::string folder = GetUserDataFolder() + "Tangents\\";
    // The expected bytes come from the helper that also feeds the reading test, so a change to the
    // layout on one side alone fails one of the two tests.
    EXPECT_EQ(FileBytes(folder + "Saved4.mend"), RemapBytes(mesh.GetVertexRemap(), mesh.GetMendedIndices()));
    EXPECT_EQ(FileBytes(folder + "Saved4.tbn"), TangentBytes(mesh));

    // Back through the main storage, into a mesh as loaded.
    Storage::CDiskStorage userFolder;
    userFolder.SetRootPath(folder);
    // The storage is a local whose address is registered, so it must be taken out again before the
    // test ends; the checks inside the loop below do not return early.
    Storage::CMainStorage::Instance()->AddStorage(&userFolder, true);
    // Built from the same record but without tangents, so the saved renumbering fits it while it
    // still has its loaded numbering.
    Mesh fresh(TexturedRecord(MirroredQuadVertices(0), kQuadIndices), &scene, &owner, 4, false);
    struct Case
    {
        const char* path;
        bool read;
        const char* line;
    };
    // Six bytes hold one whole count word and half of the next, too few for a complete file.
    WriteBytes(folder + "Short4.mend", std::vector<std::uint8_t>(6, 0));
    // A missing file is an ordinary case and stays silent, while a damaged one is logged. The good
    // file comes first, so the checks after the loop also show that the two failed reads leave its
    // renumbering in place.
    const Case cases[] = {
        {"Saved4.mend", true, ""},
        {"Missing4.mend", false, ""},
        {"Short4.mend", false, "Tangent cache: Short4.mend is cut short (6 bytes)"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        const std::size_t logMark = LogMark();
        EXPECT_EQ(fresh.ReadRemapFile(c.path), c.read);
        const std::string log = LogSince(logMark);
        if (*c.line)
            EXPECT_NE(log.find(c.line), std::string::npos) << log;
        else
            EXPECT_EQ(log, "");
    }
    Storage::CMainStorage::Instance()->RemoveStorage(&userFolder);
    EXPECT_EQ(fresh.GetVertexRemap(), mesh.GetVertexRemap());
    EXPECT_EQ(fresh.GetMendedIndices(), mesh.GetMendedIndices());
    // Reading stores the remap and indices without touching the vertices. The mesh therefore holds
    // six remap entries but still four vertices at this point.
    EXPECT_EQ(fresh.GetVertexCount(), 4) << "the count follows only a renumbering";
    DeleteFileA((folder + "Short4.mend").c_str());

    // An unwritable path is refused with a log line.
    const std::size_t logMark = LogMark();
    // The subfolder does not exist and the writer is expected not to create it, so opening the
    // file fails.
    EXPECT_FALSE(mesh.WriteRemapFile((folder + "no such folder\\x.mend").c_str()));
    EXPECT_NE(LogSince(logMark).find("Tangent cache: cannot write"), std::string::npos);
    DeleteFileA((folder + "Saved4.mend").c_str());
    DeleteFileA((folder + "Saved4.tbn").c_str());
}
