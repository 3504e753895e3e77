/*
 * Edits indexed triangle meshes in place and builds boxes, cylinders and spheres. The builders
 * push vertices first and then refer to them by index through Tri and Quad, keeping the front of
 * each face counter-clockwise. Vertices are duplicated where normals or texture coordinates must
 * break, and SmoothNormals respects such breaks because it shares normals by index, not by
 * position.
 */
#include "Mesh.h"

#include <cmath>

namespace scenegen
{

// Keeps this mesh's material and uvSets. The other mesh must be a different object, since both
// vectors grow while its contents are read.
void Mesh::Append(const Mesh& other)
{
    // Taken before the insert: with 10 vertices already here, index 3 of the other mesh becomes
    // 13.
    uint32_t base = uint32_t(vertices.size());
    vertices.insert(vertices.end(), other.vertices.begin(), other.vertices.end());
    for (uint32_t i : other.indices)
        indices.push_back(base + i);
}

// Normals use the same matrix as points, which keeps them perpendicular under rotation and uniform
// scale. Indices stay as they are, so a mirroring matrix reverses the winding.
void Mesh::Transform(const Mat4& m)
{
    for (Vertex& v : vertices)
    {
        v.p = m.TransformPoint(v.p);
        v.n = Normalize(m.TransformDir(v.n));
    }
}

void Mesh::SmoothNormals()
{
    for (Vertex& v : vertices)
        v.n = {0, 0, 0};
    for (size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        Vertex &a = vertices[indices[t]], &b = vertices[indices[t + 1]], &c = vertices[indices[t + 2]];
        // Left unnormalized on purpose of weighting: its length is twice the triangle's area, so
        // large triangles pull the shared normal harder. Vertices that no triangle uses end up
        // with +Z from Normalize.
        Vec3 n = Cross(b.p - a.p, c.p - a.p);
        a.n += n;
        b.n += n;
        c.n += n;
    }
    for (Vertex& v : vertices)
        v.n = Normalize(v.n);
}

// An empty mesh returns lo above hi, which callers can test for.
void Mesh::Bounds(Vec3& lo, Vec3& hi) const
{
    lo = {1e30f, 1e30f, 1e30f};
    hi = {-1e30f, -1e30f, -1e30f};
    for (const Vertex& v : vertices)
    {
        lo = MinV(lo, v.p);
        hi = MaxV(hi, v.p);
    }
}

Mesh MakeBox(const Vec3& lo, const Vec3& hi, float uvScale)
{
    Mesh m;
    const Vec3 n[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
    for (int f = 0; f < 6; ++f)
    {
        Vec3 N = n[f];
        // U, V and N form a right-handed frame, so the corner order below is counter-clockwise
        // from outside. Z faces need a fixed U because the cross product with +Z would be zero.
        Vec3 U = std::fabs(N.z) > 0.5f ? Vec3(1, 0, 0) : Cross(Vec3(0, 0, 1), N);
        Vec3 V = Cross(N, U);
        Vec3 c = (lo + hi) * 0.5f, e = (hi - lo) * 0.5f;
        // Each axis is a signed unit axis, so the sum picks one half extent. For a 2 x 4 x 6 box
        // the +X face gets eu = 2, ev = 3 and en = 1.
        float eu = std::fabs(U.x) * e.x + std::fabs(U.y) * e.y + std::fabs(U.z) * e.z;
        float ev = std::fabs(V.x) * e.x + std::fabs(V.y) * e.y + std::fabs(V.z) * e.z;
        float en = std::fabs(N.x) * e.x + std::fabs(N.y) * e.y + std::fabs(N.z) * e.z;
        Vec3 o = c + N * en;
        uint32_t base = uint32_t(m.vertices.size());
        const float su[4] = {-1, 1, 1, -1}, sv[4] = {-1, -1, 1, 1};
        for (int k = 0; k < 4; ++k)
        {
            Vec3 p = o + U * (su[k] * eu) + V * (sv[k] * ev);
            m.Add(p, N, Vec2(Dot(p, U) * uvScale, -Dot(p, V) * uvScale));
        }
        m.Quad(base, base + 1, base + 2, base + 3);
    }
    return m;
}

Mesh MakeCylinder(float r0, float r1, float z0, float z1, int segments, bool caps, float uvScale)
{
    Mesh m;
    // Tilts side normals by the taper: r0 = 2, r1 = 1 and height 1 give slope 1, a normal 45
    // degrees upward. The floor on the height avoids dividing by zero.
    float slope = (r0 - r1) / std::max(1e-3f, z1 - z0);
    float circumference = 2 * kPi * std::max(r0, r1);
    // One extra column repeats the first position with the full u, so the texture does not run
    // backward across the seam.
    for (int i = 0; i <= segments; ++i)
    {
        float a = 2 * kPi * i / segments;
        Vec3 d(std::cos(a), std::sin(a), 0);
        Vec3 n = Normalize(Vec3(d.x, d.y, slope));
        float u = float(i) / segments * circumference * uvScale;
        m.Add(Vec3(d.x * r0, d.y * r0, z0), n, Vec2(u, -z0 * uvScale));
        m.Add(Vec3(d.x * r1, d.y * r1, z1), n, Vec2(u, -z1 * uvScale));
    }
    for (int i = 0; i < segments; ++i)
    {
        // Columns hold bottom then top, so a is bottom, a + 1 top, and a + 2 and a + 3 the next
        // column.
        uint32_t a = uint32_t(2 * i);
        m.Quad(a, a + 2, a + 3, a + 1);
    }
    if (caps)
        for (int end = 0; end < 2; ++end)
        {
            float z = end ? z1 : z0, r = end ? r1 : r0;
            Vec3 n(0, 0, end ? 1.f : -1.f);
            uint32_t c = m.Add(Vec3(0, 0, z), n, Vec2(0, 0));
            uint32_t first = uint32_t(m.vertices.size());
            for (int i = 0; i <= segments; ++i)
            {
                float a = 2 * kPi * i / segments;
                Vec3 p(std::cos(a) * r, std::sin(a) * r, z);
                m.Add(p, n, Vec2(p.x * uvScale, -p.y * uvScale));
            }
            for (int i = 0; i < segments; ++i)
                if (end)
                    m.Tri(c, first + uint32_t(i), first + uint32_t(i) + 1);
                else
                    m.Tri(c, first + uint32_t(i) + 1, first + uint32_t(i));
        }
    return m;
}

Mesh MakeSphere(float radius, int rings, int segments)
{
    Mesh m;
    for (int j = 0; j <= rings; ++j)
    {
        // Runs from the +Z pole to the -Z pole. Pole rings keep a vertex per column for u, so one
        // triangle of each quad there collapses.
        float t = kPi * j / rings;
        for (int i = 0; i <= segments; ++i)
        {
            float a = 2 * kPi * i / segments;
            Vec3 n(std::sin(t) * std::cos(a), std::sin(t) * std::sin(a), std::cos(t));
            m.Add(n * radius, n, Vec2(float(i) / segments, float(j) / rings));
        }
    }
    for (int j = 0; j < rings; ++j)
        for (int i = 0; i < segments; ++i)
        {
            // Each ring has segments + 1 vertices: with 8 segments, j = 1 and i = 2 give a = 11
            // and b = 20.
            uint32_t a = uint32_t(j * (segments + 1) + i), b = a + uint32_t(segments + 1);
            m.Quad(a, b, b + 1, a + 1);
        }
    return m;
}

} // namespace scenegen
