#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshMender.h"
#include "Engine/Scene/TexMap.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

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
const std::vector<std::uint32_t> kMirroredQuadIndices = {0, 1, 2, 1, 3, 2};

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
    std::size_t vertexCount; // after splitting
};

} // namespace

TEST(MeshMender, SplitsWhereTangentsDisagreeAndGivesOrthonormalFrames)
{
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
            EXPECT_EQ(remap[indices[i]], c.indices[i]);
            EXPECT_EQ(vertices[indices[i]].position, c.vertices[c.indices[i]].position);
        }
        for (std::size_t i = 0; i < vertices.size(); ++i)
        {
            SCOPED_TRACE(i);
            ExpectOrthonormal(vertices[i]);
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
    EXPECT_EQ((std::vector<std::uint32_t>(indices.begin(), indices.begin() + 3)),
              (std::vector<std::uint32_t>{0, 1, 2}));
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
    for (const MenderVertex& v : vertices)
        EXPECT_NEAR(v.binormal.y, 1.0f, 1e-5f);
}

TEST(MeshMender, AVertexNoTriangleUsesGetsTheAxisFrameAndBinormalWZero)
{
    std::vector<MenderVertex> vertices = MirroredQuad();
    vertices.push_back(At(5, 5, 0, 0));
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
            const float a = 6.2831853f * i / (n + 1);
            vertices.push_back(At(std::cos(a), std::sin(a), std::cos(a), std::sin(a)));
            if (i > 0)
                indices.insert(indices.end(),
                               {0u, static_cast<std::uint32_t>(i), static_cast<std::uint32_t>(i + 1)});
        }
        std::vector<std::uint32_t> remap;
        ASSERT_TRUE(MeshMender().Process(vertices, indices, remap));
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
    struct Case
    {
        const char* what;
        float s[3], t[3];
        float wrappedS[3], wrappedT[3];
        std::size_t copies;
    };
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
    mender.WrapTextureSeams(vertices, remap);
    for (int group = 0; group < mender.GetPositionGroupCount(); ++group)
        mender.SplitByTangent(group, vertices, remap);
    mender.CopyTriangleIndices(indices);
    EXPECT_NEAR(vertices[indices[1]].tangent.x, 1.0f, 1e-5f);

    // Degenerate triangles and an empty list wrap without harm.
    std::vector<MenderVertex> same = {At(0, 0, 0.1f, 0), At(1, 0, 0.9f, 0)};
    std::vector<std::uint32_t> twice = {0, 0, 1};
    ASSERT_TRUE(mender.PrepareTriangles(same, twice, remap));
    mender.WrapTextureSeams(same, remap);
    mender.CopyTriangleIndices(twice);
    EXPECT_EQ(same.size(), 4u) << "both corners of vertex 0 get a copy each";
    EXPECT_FLOAT_EQ(same[twice[0]].s, 1.1f);
    EXPECT_FLOAT_EQ(same[twice[1]].s, 1.1f);
    std::vector<MenderVertex> none;
    std::vector<std::uint32_t> noIndices;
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
        std::vector<MenderVertex> vertices = {At3({0, 0, 0}, up), At3({0, 1, 0}, up), At3({1, 0, 0}, up),
                                              At3({-std::cos(a), 0, std::sin(a)}, up)};
        std::vector<std::uint32_t> indices = {0, 2, 1, 0, 1, 3};
        std::vector<std::uint32_t> remap;
        MeshMender mender;
        ASSERT_TRUE(mender.PrepareTriangles(vertices, indices, remap));
        ASSERT_EQ(mender.GetPositionGroupCount(), 4);
        for (int group = 0; group < mender.GetPositionGroupCount(); ++group)
            mender.SplitByNormal(group, vertices, remap);
        mender.CopyTriangleIndices(indices);
        ASSERT_EQ(vertices.size(), 4 + c.copies);
        // The face normals as the pass computes them: (second - first) x (third - first) corner.
        D3DXVECTOR3 flat, folded;
        const D3DXVECTOR3 e1 = vertices[2].position, e2 = vertices[1].position, e3 = vertices[3].position;
        D3DXVec3Cross(&flat, &e1, &e2);
        D3DXVec3Cross(&folded, &e2, &e3);
        D3DXVec3Normalize(&flat, &flat);
        D3DXVec3Normalize(&folded, &folded);
        for (int i = 0; i < 6; ++i)
        {
            const D3DXVECTOR3& n = vertices[indices[i]].normal;
            EXPECT_NEAR(D3DXVec3Length(&n), 1.0f, 1e-5f) << i;
            if (c.copies == 0)
                continue;
            const D3DXVECTOR3& face = i < 3 ? flat : folded;
            EXPECT_NEAR(D3DXVec3Dot(&n, &face), 1.0f, 1e-5f) << i;
        }
        if (c.copies == 0 && c.fold > 0)
        {
            D3DXVECTOR3 mean = flat + folded;
            D3DXVec3Normalize(&mean, &mean);
            EXPECT_NEAR(D3DXVec3Dot(&vertices[0].normal, &mean), 1.0f, 1e-5f) << "the shared edge's normal";
        }
    }

    // A degenerate triangle gives no normal: where only it meets a position, the vertex
    // keeps the normal it came with; an empty list has no groups.
    const D3DXVECTOR3 side(1, 0, 0);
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
    mender.SplitByNormal(7, vertices, remap); // no such group: nothing
    mender.SplitByNormal(-1, vertices, remap);
    std::vector<MenderVertex> none;
    std::vector<std::uint32_t> noIndices;
    ASSERT_TRUE(mender.PrepareTriangles(none, noIndices, remap));
    EXPECT_EQ(mender.GetPositionGroupCount(), 0);
    std::vector<std::uint32_t> bad = {0, 1, 3};
    EXPECT_FALSE(mender.PrepareTriangles(vertices, bad, remap));
    EXPECT_EQ(mender.GetPositionGroupCount(), 0);
}

// ---- Tangent frames of a mesh ------------------------------------------------------

namespace
{

struct TexturedVertex
{
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float uv[2][2];
};
constexpr DWORD kTwoSetFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX2;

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
        v.uv[1 - mirroredSet][0] = m.position.x;
        v.uv[1 - mirroredSet][1] = m.position.y;
        out.push_back(v);
    }
    return out;
}
const std::vector<WORD> kQuadIndices = {0, 1, 2, 1, 3, 2};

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
        material.GetMap(MaterialMapBump)->SetTexCoordIndex(static_cast<unsigned>(c.bumpSet));
        MeshTestSupport::Context scene;
        scene.materials["Stone"] = &material;
        GeomObject owner("Rock");
        const std::vector<TexturedVertex> source = MirroredQuadVertices(c.mirroredSet, 0, c.zeroNormals);
        Mesh mesh(TexturedRecord(source, kQuadIndices), &scene, &owner, 0, false);
        ASSERT_TRUE(mesh.IsValid());
        Mesh copy(mesh);

        ASSERT_TRUE(mesh.BuildTangents(false));
        ASSERT_EQ(mesh.GetVertexCount(), c.vertexCount);
        ASSERT_EQ(mesh.GetIndexCount(), 6);
        ASSERT_EQ(mesh.GetVertexRemap().size(), static_cast<std::size_t>(c.vertexCount));
        const std::vector<std::uint8_t>& bytes = *mesh.GetVertexData();
        ASSERT_EQ(bytes.size(), c.vertexCount * sizeof(TexturedVertex));
        const auto* vertices = reinterpret_cast<const TexturedVertex*>(bytes.data());
        const void* buffer = mesh.GetManagedVertexBuffer()->GetData(false);
        EXPECT_EQ(std::memcmp(buffer, bytes.data(), bytes.size()), 0);
        const auto* indexBuffer = static_cast<const WORD*>(mesh.GetManagedIndexBuffer()->GetData(false));
        for (int i = 0; i < 6; ++i)
        {
            // Index data, vertex bytes and both buffers agree on the new numbering.
            EXPECT_EQ(indexBuffer[i], mesh.GetIndex(i));
            EXPECT_EQ(vertices[mesh.GetIndex(i)].position, source[kQuadIndices[i]].position);
            EXPECT_EQ(mesh.GetVertexRemap()[mesh.GetIndex(i)], kQuadIndices[i]);
        }
        const float* frames = TangentRecords(mesh);
        ASSERT_NE(frames, nullptr);
        ASSERT_EQ(mesh.GetTangentBuffer(false)->GetDataSize(), static_cast<UINT>(c.vertexCount * 32));
        for (int i = 0; i < c.vertexCount; ++i)
        {
            const float* f = frames + i * 8;
            EXPECT_EQ(f[3], 1.0f);
            EXPECT_EQ(f[7], 1.0f);
            EXPECT_NEAR(std::fabs(f[0]), 1.0f, 1e-5f); // along ±x
            EXPECT_NEAR(f[5], 1.0f, 1e-5f);            // binormal +y
        }
        // A mesh animated later makes its frames dynamic along with its vertices.
        const std::vector<float> before(frames, frames + c.vertexCount * 8);
        mesh.SetVertexBufferUsage(D3DUSAGE_DYNAMIC);
        ASSERT_TRUE(mesh.GetTangentBuffer(false)->GetEntry());
        EXPECT_EQ(mesh.GetTangentBuffer(false)->GetEntry()->usage & D3DUSAGE_DYNAMIC,
                  DWORD(D3DUSAGE_DYNAMIC));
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
    for (std::size_t i = 0; i < lifted.size(); ++i)
        lifted[i].position.z = static_cast<float>(i + 1);
    SoftwareMesh a(TexturedRecord(source, kQuadIndices));
    SoftwareMesh b(TexturedRecord(lifted, kQuadIndices));
    ASSERT_TRUE(mesh.BuildTangents(false));
    ASSERT_EQ(mesh.GetVertexCount(), 6);
    mesh.BlendFrames(0.5f, &a, &b);
    const auto* vertices = static_cast<const TexturedVertex*>(mesh.GetManagedVertexBuffer()->GetData(false));
    for (int i = 0; i < 6; ++i)
    {
        const std::uint32_t from = mesh.GetVertexRemap()[i];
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
            for (WORD i : kQuadIndices)
                indices.push_back(static_cast<WORD>(q * 4 + i));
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
        EXPECT_EQ(mesh.GetVertexCount(), 65532);
        EXPECT_EQ(mesh.GetIndex(3), 1);
        EXPECT_FALSE(mesh.GetTangentBuffer(false));
        const std::size_t again = LogMark();
        EXPECT_FALSE(mesh.BuildTangents(false));
        EXPECT_EQ(LogSince(again), "");
    }
    {
        SCOPED_TRACE("vertices without texture coordinates");
        Mesh mesh(MakeRecord(Square(0, 0, 0, 1), kSquareIndices), &scene, &owner, 1, false);
        const std::size_t mark = LogMark();
        EXPECT_FALSE(mesh.BuildTangents(false));
        EXPECT_NE(LogSince(mark).find("Object Reef[1]: vertices of 24 bytes hold no texture set 0"),
                  std::string::npos)
            << LogSince(mark);
        EXPECT_EQ(mesh.GetVertexCount(), 4);
    }
}
