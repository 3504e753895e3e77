/*
 * Finds where a line meets a mesh, in two ways. IntersectMeshRay tests every triangle of the mesh
 * as drawn and keeps the nearest hit. CollisionTree works on the positions as loaded: Build sorts
 * the triangles into nested cubes, and IntersectRay takes the line into mesh coordinates, descends
 * only into cubes it meets and brings the hit back to world coordinates. Build must run before the
 * tree can report a hit. Both ways share IntersectLineTriangle.
 */
#include "Engine/Scene/CollisionTree.h"

#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Text/DebugInfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

constexpr double kParallel = 1.0 / 8388608.0; // 2^-23

// The mesh's own positions, as loaded.
std::vector<D3DXVECTOR3> MeshPositions(const Mesh& mesh)
{
    std::vector<D3DXVECTOR3> positions(mesh.GetVertexCount());
    if (!positions.empty())
        mesh.CopyVertices(positions.data(), static_cast<unsigned>(positions.size() * sizeof(D3DXVECTOR3)),
                          D3DFVF_XYZ);
    return positions;
}

// The positions as drawn: the vertex buffer's copy holds blended morph frames and
// deformations that the mesh's own bytes do not.
std::vector<D3DXVECTOR3> DrawnPositions(const Mesh& mesh)
{
    std::vector<D3DXVECTOR3> positions(mesh.GetVertexCount());
    const auto& buffer = mesh.GetManagedVertexBuffer();
    const std::size_t stride = static_cast<std::size_t>(mesh.GetStride());
    const auto* data = buffer ? static_cast<const std::uint8_t*>(buffer->GetData(false)) : nullptr;
    // The copy is used only if it covers every vertex: 100 vertices of stride 32 need 3200 bytes.
    // The position is read from the first 12 bytes of each vertex. Otherwise the loaded positions
    // serve.
    if (data && stride >= sizeof(D3DXVECTOR3) && buffer->GetDataSize() >= positions.size() * stride)
    {
        for (std::size_t i = 0; i < positions.size(); ++i)
            std::memcpy(&positions[i], data + i * stride, sizeof(D3DXVECTOR3));
        return positions;
    }
    return MeshPositions(mesh);
}

// The sign triples of the eight children, in child order.
const float kChildSigns[8][3] = {{1, 1, 1},  {1, 1, -1},  {-1, 1, -1},  {-1, 1, 1},
                                 {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}, {-1, -1, 1}};

} // namespace

// The Möller-Trumbore test, for the whole line in both directions from origin and for either side
// of the triangle. *hit is written only when the result is true.
bool IntersectLineTriangle(D3DXVECTOR3* hit, const D3DXVECTOR3* a, const D3DXVECTOR3* b, const D3DXVECTOR3* c,
                           const D3DXVECTOR3* origin, const D3DXVECTOR3* direction)
{
    const D3DXVECTOR3 e1 = *b - *a, e2 = *c - *a;
    D3DXVECTOR3 p(0, 0, 0), q(0, 0, 0);
    D3DXVec3Cross(&p, direction, &e2);
    const double det = D3DXVec3Dot(&e1, &p);
    // A determinant near 0 means the line runs parallel to the triangle's plane or the triangle
    // has no area; dividing by it would give useless coordinates.
    if (det > -kParallel && det < kParallel)
        return false;
    const double inv = 1.0 / det;
    const D3DXVECTOR3 t = *origin - *a;
    const double u = D3DXVec3Dot(&t, &p) * inv;
    if (u < 0.0 || u > 1.0)
        return false;
    D3DXVec3Cross(&q, &t, &e1);
    const double v = D3DXVec3Dot(direction, &q) * inv;
    // u and v are the weights of b and c. Each may be valid while the point lies beyond the edge
    // between them: u = v = 0.6 sums to 1.2 and is rejected.
    if (v < 0.0 || u + v > 1.0)
        return false;
    const float along = static_cast<float>(D3DXVec3Dot(&e2, &q) * inv);
    *hit = *origin + *direction * along;
    return true;
}

// Corners are moved to world coordinates, so origin, direction and hit are all in world space. On
// a miss *hit and *face keep their values; face may be null.
bool IntersectMeshRay(const Mesh& mesh, D3DXVECTOR3* hit, int* face, const D3DXVECTOR3* origin,
                      const D3DXVECTOR3* direction, const D3DXMATRIX* world)
{
    const std::vector<D3DXVECTOR3> positions = DrawnPositions(mesh);
    float best = FLT_MAX;
    bool found = false;
    // Integer division drops an incomplete last triangle: 7 indices give 2 triangles.
    const int count = mesh.GetIndexCount() / 3;
    for (int k = 0; k < count; ++k)
    {
        D3DXVECTOR3 corner[3];
        bool inRange = true;
        for (int i = 0; i < 3; ++i)
        {
            const unsigned index = mesh.GetIndex(3 * k + i);
            // An index past the vertices names no corner: the triangle is skipped.
            inRange = inRange && index < positions.size();
            if (inRange)
                D3DXVec3TransformCoord(&corner[i], &positions[index], world);
        }
        D3DXVECTOR3 point;
        if (!inRange || !IntersectLineTriangle(&point, &corner[0], &corner[1], &corner[2], origin, direction))
            continue;
        const D3DXVECTOR3 d = point - *origin;
        const float distance = D3DXVec3Length(&d);
        // Strictly less, so of two triangles hit at the same distance the one with the lower
        // number wins.
        if (distance < best)
        {
            best = distance;
            *hit = point;
            if (face)
                *face = k;
            found = true;
        }
    }
    return found;
}

// ---- Tree

CollisionTreeNode CollisionTreeNode::Build(float size, const D3DXVECTOR3& centre,
                                           const std::vector<CollisionTriangle>& triangles,
                                           const std::vector<D3DXVECTOR3>& positions, int depth)
{
    CollisionTreeNode node;
    node.centre = centre;
    node.size = size;
    std::vector<CollisionTriangle> selected;
    for (const CollisionTriangle& triangle : triangles)
    {
        D3DXVECTOR3 q[3];
        for (int i = 0; i < 3; ++i)
        {
            // Brings the cube to edge 1 around the origin, the form TriangleCubeTest works on.
            // With centre 2 and size 4, a coordinate of 3 becomes 0.25.
            const D3DXVECTOR3 d = positions[triangle.index[i]] - centre;
            q[i] = D3DXVECTOR3(d.x / size, d.y / size, d.z / size);
        }
        if (TriangleCubeTest(q[0], q[1], q[2]) == TRIANGLE_CUBE_INSIDE)
            selected.push_back(triangle);
    }
    // Triangles are stored in leaves only. The depth limit is needed because triangles that share
    // a corner can stay together however small the cubes get.
    if (selected.size() <= 1 || depth >= kMaxDepth)
    {
        node.triangles = std::move(selected);
        return node;
    }
    node.children.reserve(8);
    for (const auto& s : kChildSigns)
    {
        // A quarter of the edge leads to a child's centre: size 8 around 0 gives children of size
        // 4 centred at ±2. A triangle that crosses a boundary goes to each child it touches.
        const D3DXVECTOR3 offset(s[0] * size / 4, s[1] * size / 4, s[2] * size / 4);
        node.children.push_back(Build(size / 2, centre + offset, selected, positions, depth + 1));
    }
    return node;
}

// Works in the mesh's coordinates and stops at the first hit it finds, without comparing it with
// others. Cubes the line misses are skipped with all they contain.
bool CollisionTreeNode::IntersectRay(const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                                     const std::vector<D3DXVECTOR3>& positions, D3DXVECTOR3* hit) const
{
    const D3DXVECTOR3 half(size / 2, size / 2, size / 2);
    if (!RayIntersectsBox(*origin, *direction, centre - half, centre + half))
        return false;
    if (!triangles.empty())
    {
        for (const CollisionTriangle& t : triangles)
            if (IntersectLineTriangle(hit, &positions[t.index[0]], &positions[t.index[1]],
                                      &positions[t.index[2]], origin, direction))
                return true;
        return false;
    }
    std::vector<std::pair<float, const CollisionTreeNode*>> order;
    for (const CollisionTreeNode& child : children)
    {
        const D3DXVECTOR3 d = child.centre - *origin;
        order.emplace_back(D3DXVec3Length(&d), &child);
    }
    // Children whose centres lie nearer to the origin are tried first; the stable sort keeps child
    // order for equal distances.
    std::stable_sort(order.begin(), order.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& entry : order)
        if (entry.second->IntersectRay(origin, direction, positions, hit))
            return true;
    return false;
}

// Draws only cubes that hold triangles, which are leaves; empty ones are left out.
void CollisionTreeNode::Draw(const D3DXMATRIX* m) const
{
    if (!triangles.empty())
    {
        CDebugInfo* debug = CDebugInfo::Instance();
        const float h = size / 2;
        D3DXVECTOR3 c[8];
        for (int i = 0; i < 8; ++i)
        {
            // Bits 0, 1 and 2 of i choose the upper side in x, y and z: corner 5 is +x, -y, +z.
            // Drawing from the corner with the clear bit gives each of the 12 edges once.
            const D3DXVECTOR3 corner(centre.x + ((i & 1) ? h : -h), centre.y + ((i & 2) ? h : -h),
                                     centre.z + ((i & 4) ? h : -h));
            D3DXVec3TransformCoord(&c[i], &corner, m);
        }
        // Corners that differ in one bit share an edge.
        for (int i = 0; i < 8; ++i)
            for (int bit = 1; bit < 8; bit <<= 1)
                if (!(i & bit))
                    debug->AddLine(c[i], c[i | bit], D3DXCOLOR(1, 1, 1, 1));
    }
    for (const CollisionTreeNode& child : children)
        child.Draw(m);
}

// Counts the levels below this node: a leaf gives 0.
int CollisionTreeNode::GetDepth() const
{
    int deepest = 0;
    for (const CollisionTreeNode& child : children)
        deepest = std::max(deepest, child.GetDepth() + 1);
    return deepest;
}

void CollisionTree::Build(const Mesh& mesh)
{
    const std::size_t first = positions.size();
    const std::vector<D3DXVECTOR3> added = MeshPositions(mesh);
    positions.insert(positions.end(), added.begin(), added.end());
    std::vector<CollisionTriangle> triangles;
    for (int k = 0; k + 2 < mesh.GetIndexCount(); k += 3)
    {
        CollisionTriangle t;
        bool inRange = true;
        for (int i = 0; i < 3; ++i)
        {
            // Indices are shifted to where this mesh's positions begin in the common list: index 5
            // with 100 positions before it becomes 105. The range check uses the unshifted index.
            t.index[i] = static_cast<std::uint32_t>(first + mesh.GetIndex(k + i));
            inRange = inRange && mesh.GetIndex(k + i) < added.size();
        }
        if (inRange)
            triangles.push_back(t);
    }
    // The root cube is centred on the mesh's origin and not on its box, so half must reach the
    // farthest corner coordinate: a box from -3 to 5 gives half 5 and edge 10.
    float half = 0.0f;
    for (const D3DXVECTOR3& corner : mesh.GetBoxCorners())
        half = std::max({half, std::fabs(corner.x), std::fabs(corner.y), std::fabs(corner.z)});
    root = CollisionTreeNode::Build(2 * half, D3DXVECTOR3(0, 0, 0), triangles, positions, 0);
}

bool CollisionTree::IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                                 const D3DXMATRIX* world) const
{
    D3DXMATRIX inverse;
    // D3DXMatrixInverse returns null for a matrix without an inverse, such as one with a scale of
    // 0; this counts as no hit.
    if (root.IsEmpty() || !D3DXMatrixInverse(&inverse, nullptr, world))
        return false;
    // The direction goes into the mesh's coordinates by the inverse as well: the
    // transpose agrees with it only for rotations and uniform scale.
    D3DXVECTOR3 o, d;
    // The origin is transformed as a point and takes the translation along; the direction takes
    // only the rotation and scale.
    D3DXVec3TransformCoord(&o, origin, &inverse);
    D3DXVec3TransformNormal(&d, direction, &inverse);
    if (!root.IntersectRay(&o, &d, positions, hit))
        return false;
    D3DXVec3TransformCoord(hit, hit, world);
    return true;
}
