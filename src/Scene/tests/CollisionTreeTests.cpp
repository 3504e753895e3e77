// Lines against triangles and meshes, one triangle at a time and through the
// collision tree.
#include "Engine/Scene/CollisionTree.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "MeshTestSupport.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

using namespace MeshTestSupport;

namespace
{

std::unique_ptr<GeomObject> MakeObject(const std::vector<Vertex>& vertices, const std::vector<WORD>& indices)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Probe");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(vertices, indices);
    return std::make_unique<GeomObject>(record, nullptr);
}

// An n × n grid of unit squares in the z = 0 plane from (0, 0), two triangles each.
std::unique_ptr<GeomObject> MakeGrid(int n)
{
    std::vector<Vertex> vertices;
    std::vector<WORD> indices;
    for (int y = 0; y < n; ++y)
        for (int x = 0; x < n; ++x)
        {
            const WORD base = static_cast<WORD>(vertices.size());
            for (const Vertex& v : Square(x + 0.5f, y + 0.5f, 0, 1))
                vertices.push_back(v);
            for (WORD i : kSquareIndices)
                indices.push_back(static_cast<WORD>(base + i));
        }
    return MakeObject(vertices, indices);
}

} // namespace

TEST(CollisionTree, LineTriangleCases)
{
    const D3DXVECTOR3 a(0, 0, 0), b(1, 0, 0), c(0, 1, 0);
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        D3DXVECTOR3 at;
    };
    const Case cases[] = {
        {"straight down onto the inside", {0.25f, 0.25f, 5}, {0, 0, -1}, true, {0.25f, 0.25f, 0}},
        {"a hit behind the origin counts", {0.25f, 0.25f, -5}, {0, 0, -2}, true, {0.25f, 0.25f, 0}},
        {"on the edge u = 0", {0, 0.5f, 1}, {0, 0, -1}, true, {0, 0.5f, 0}},
        {"on the edge u + v = 1", {0.5f, 0.5f, 1}, {0, 0, -1}, true, {0.5f, 0.5f, 0}},
        {"beside the triangle", {0.75f, 0.75f, 1}, {0, 0, -1}, false, {}},
        {"parallel to the triangle", {0.25f, 0.25f, 0}, {1, 0, 0}, false, {}},
    };
    for (const Case& k : cases)
    {
        SCOPED_TRACE(k.what);
        D3DXVECTOR3 hit(9, 9, 9);
        EXPECT_EQ(IntersectLineTriangle(&hit, &a, &b, &c, &k.origin, &k.direction), k.hit);
        if (k.hit)
        {
            EXPECT_NEAR(hit.x, k.at.x, 1e-5f);
            EXPECT_NEAR(hit.y, k.at.y, 1e-5f);
            EXPECT_NEAR(hit.z, k.at.z, 1e-5f);
        }
    }
}

TEST(CollisionTree, MeshSearchFindsTheNearestHitInWorldSpace)
{
    // Two squares, one above the other, moved up by 10 in the world.
    std::vector<Vertex> vertices = Square(0, 0, 0.5f, 1);
    for (const Vertex& v : Square(0, 0, 1.5f, 1))
        vertices.push_back(v);
    const std::vector<WORD> indices = {0, 1, 2, 0, 2, 3, 4, 5, 6, 4, 6, 7};
    auto object = MakeObject(vertices, indices);
    D3DXMATRIX world;
    D3DXMatrixTranslation(&world, 0, 0, 10);
    const Mesh& mesh = *object->GetMesh(0);
    struct Case
    {
        const char* what;
        D3DXVECTOR3 origin, direction;
        bool hit;
        float z;
        int face;
    };
    const Case cases[] = {
        {"from above: the upper square", {0.2f, -0.3f, 20}, {0, 0, -1}, true, 11.5f, 3},
        {"from below: the lower square", {0.2f, -0.3f, 0}, {0, 0, 1}, true, 10.5f, 1},
        // On the shared diagonal both triangles are hit at one point: the earlier stays.
        {"through the shared edge", {0.1f, 0.1f, 0}, {0, 0, 1}, true, 10.5f, 0},
        {"beside both", {3, 3, 0}, {0, 0, 1}, false, 0, -1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        D3DXVECTOR3 hit;
        int face = -1;
        EXPECT_EQ(IntersectMeshRay(mesh, &hit, &face, &c.origin, &c.direction, &world), c.hit);
        if (c.hit)
        {
            EXPECT_NEAR(hit.z, c.z, 1e-4f);
            EXPECT_EQ(face, c.face);
        }
    }
}

TEST(CollisionTree, TreeShapeAndHitsMatchTheTriangleSearch)
{
    // One triangle: the root is a leaf.
    auto single = MakeObject(Square(0, 0, 0, 1), {0, 1, 2});
    CollisionTree one;
    one.Build(*single->GetMesh(0));
    EXPECT_TRUE(one.root.children.empty());
    EXPECT_EQ(one.root.triangles.size(), 1u);

    // Many small triangles packed into one corner: the tree descends to its depth limit.
    std::vector<Vertex> packed;
    std::vector<WORD> packedIndices;
    for (int i = 0; i < 4; ++i)
    {
        const WORD base = static_cast<WORD>(packed.size());
        for (const Vertex& v : Square(50 + i * 0.01f, 50, 50, 0.005f))
            packed.push_back(v);
        for (WORD k : kSquareIndices)
            packedIndices.push_back(static_cast<WORD>(base + k));
    }
    for (const Vertex& v : Square(-50, -50, -50, 1)) // stretches the box to the other corner
        packed.push_back(v);
    packedIndices.insert(packedIndices.end(), {16, 17, 18});
    auto corner = MakeObject(packed, packedIndices);
    CollisionTree deep;
    deep.Build(*corner->GetMesh(0));
    EXPECT_EQ(deep.root.GetDepth(), CollisionTreeNode::kMaxDepth);

    // A grid turned and moved in the world: every line from above hits where the
    // triangle search says. The lines keep clear of the squares' edges and diagonals,
    // where rounding may let a line slip between two triangles on either path.
    auto grid = MakeGrid(8);
    CollisionTree tree;
    tree.Build(*grid->GetMesh(0));
    EXPECT_FALSE(tree.root.IsEmpty());
    D3DXMATRIX turn, move, world;
    D3DXMatrixRotationYawPitchRoll(&turn, 0.3f, 0.2f, 0.1f);
    D3DXMatrixTranslation(&move, 5, -3, 2);
    world = turn * move;
    int hits = 0;
    for (int i = 0; i < 9; ++i)
        for (int j = 0; j < 8; ++j)
        {
            const float x = 0.35f + 0.9f * i, y = 0.2f + 1.1f * j;
            D3DXVECTOR3 local(x, y, 10), down(0, 0, -1), origin, direction;
            D3DXVec3TransformCoord(&origin, &local, &world);
            D3DXVec3TransformNormal(&direction, &down, &world);
            D3DXVECTOR3 byTree, bySearch;
            int face = -1;
            const bool treeHit = tree.IntersectRay(&byTree, &origin, &direction, &world);
            ASSERT_EQ(treeHit,
                      IntersectMeshRay(*grid->GetMesh(0), &bySearch, &face, &origin, &direction, &world));
            if (treeHit)
            {
                ++hits;
                const D3DXVECTOR3 d = byTree - bySearch;
                EXPECT_LT(D3DXVec3Length(&d), 1e-3f);
            }
        }
    EXPECT_EQ(hits, 9 * 8);
}
