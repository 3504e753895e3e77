// Where a line meets a mesh: the line-triangle test, the triangle-by-triangle search
// over a mesh placed in the world, and an octree of a mesh's triangles (the collision
// tree) that limits the tests to cells near the line.
#pragma once

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

class Mesh;

// Möller and Trumbore's test without a range on the line parameter: a hit behind the
// origin counts, and the direction need not be normalised. A triangle edge-on to the
// line (|det| below 2^-23) is never hit; a hit on an edge is.
bool IntersectLineTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXVECTOR3* c,
                           const D3DXVECTOR3* origin, const D3DXVECTOR3* direction);

// The hit of the line (world space) on the mesh placed by `world` nearest to the
// origin, and the triangle's index in draw order; false when the line misses every
// triangle or the mesh has none.
bool IntersectMeshRay(const Mesh& mesh, D3DXVECTOR3* hit, int* face, const D3DXVECTOR3* origin,
                      const D3DXVECTOR3* direction, const D3DXMATRIX* world);

struct CollisionTriangle
{
    std::uint32_t index[3];
};

class CollisionTreeNode
{
public:
    // Below this many levels under the root every node is a leaf.
    static constexpr int kMaxDepth = 6;

    // The node of edge `size` around `centre` holding the triangles that touch its cube:
    // a leaf when at most one does or at the deepest level, else eight children.
    static CollisionTreeNode Build(float size, const D3DXVECTOR3& centre,
                                   const std::vector<CollisionTriangle>& triangles,
                                   const std::vector<D3DXVECTOR3>& positions, int depth);

    // The first hit found in near-to-far order of the cells along the ray (t ≥ 0), not
    // necessarily the nearest.
    bool IntersectRay(const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                      const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* hit) const;
    bool IsEmpty() const { return triangles.empty() && children.empty(); }
    // The cube edges of every node holding triangles, placed by m, as white debug lines.
    void Draw(const D3DXMATRIX* m) const;
    int GetDepth() const;

    std::vector<CollisionTriangle> triangles;
    std::vector<CollisionTreeNode> children;
    D3DXVECTOR3 centre{0, 0, 0};
    float size = 0.0f;
};

// A mesh's triangles in its own coordinates with their tree.
struct CollisionTree
{
    std::vector<D3DXVECTOR3> positions;
    CollisionTreeNode root;

    // From the mesh's vertices and indices; the root cube is centred at the origin and
    // reaches the farthest corner of the mesh's box on every axis.
    void Build(const Mesh& mesh);
    // As IntersectMeshRay, through the tree (the face is not known there).
    bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                      const D3DXMATRIX* world) const;
};
