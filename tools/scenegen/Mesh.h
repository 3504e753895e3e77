// Triangle meshes as the generator builds them. Triangles are wound counter-
// clockwise seen from the front in the scene's right-handed, Z-up space; the
// writer reverses them into the order the renderer culls by.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Math.h"

namespace scenegen
{

struct Vertex
{
    Vec3 p, n;
    Vec2 uv0, uv1;
};

struct Mesh
{
    std::string material;
    int uvSets = 1; // 1, 2 or 3 texture-coordinate pairs in the written vertex
    std::vector<Vertex> vertices;
    std::vector<uint32_t> indices;

    uint32_t Add(const Vertex& v)
    {
        vertices.push_back(v);
        return uint32_t(vertices.size() - 1);
    }
    uint32_t Add(const Vec3& p, const Vec3& n, Vec2 uv)
    {
        Vertex v;
        v.p = p;
        v.n = n;
        v.uv0 = uv;
        v.uv1 = uv;
        return Add(v);
    }
    void Tri(uint32_t a, uint32_t b, uint32_t c)
    {
        indices.push_back(a);
        indices.push_back(b);
        indices.push_back(c);
    }
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        Tri(a, b, c);
        Tri(a, c, d);
    }
    size_t TriangleCount() const { return indices.size() / 3; }
    void Append(const Mesh& other);
    void Transform(const Mat4& m);
    // Normals averaged over the triangles that share each vertex.
    void SmoothNormals();
    void Bounds(Vec3& lo, Vec3& hi) const;
};

// Primitive builders; each returns a mesh in its own space.
Mesh MakeBox(const Vec3& lo, const Vec3& hi, float uvScale);
// Cylinder or frustum along +Z from z0 to z1; radii r0 at the bottom, r1 at the top.
Mesh MakeCylinder(float r0, float r1, float z0, float z1, int segments, bool caps, float uvScale);
Mesh MakeSphere(float radius, int rings, int segments);
// Regular grid over [x0,x1]x[y0,y1] with height h(x, y) and uv = world xy * uvScale.
template <typename H>
Mesh MakeHeightGrid(float x0, float y0, float x1, float y1, int nx, int ny, float uvScale, H h)
{
    Mesh m;
    for (int j = 0; j <= ny; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            float x = Lerp(x0, x1, float(i) / nx), y = Lerp(y0, y1, float(j) / ny);
            Vertex v;
            v.p = {x, y, h(x, y)};
            v.uv0 = {x * uvScale, -y * uvScale};
            v.uv1 = {float(i) / nx, 1.f - float(j) / ny};
            m.Add(v);
        }
    for (int j = 0; j < ny; ++j)
        for (int i = 0; i < nx; ++i)
        {
            uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1, c = a + uint32_t(nx + 1) + 1,
                     d = a + uint32_t(nx + 1);
            m.Quad(a, b, c, d);
        }
    m.SmoothNormals();
    return m;
}

} // namespace scenegen
