// Occlusion queries against the scene's triangles for baking the light maps:
// a bounding-volume hierarchy with any-hit rays. Triangles of alpha-tested
// surfaces (palm fronds) let light through where their texture is transparent.
#pragma once

#include <vector>

#include "Image.h"
#include "Math.h"

namespace scenegen
{

class RayTracer
{
public:
    void AddTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Image* alpha = nullptr, Vec2 ta = {},
                     Vec2 tb = {}, Vec2 tc = {});
    void Build();
    // True when anything blocks the segment from `origin` along `dir` (unit) up to `maxDist`.
    bool Occluded(const Vec3& origin, const Vec3& dir, float maxDist) const;
    size_t TriangleCount() const { return m_tris.size(); }

private:
    struct Tri
    {
        Vec3 a, e1, e2;
        const Image* alpha;
        Vec2 ta, tb, tc;
    };
    struct Node
    {
        Vec3 lo, hi;
        int left = -1, right = -1; // children, or -1 for a leaf
        int first = 0, count = 0;
    };
    int BuildNode(int first, int count, int depth);

    std::vector<Tri> m_tris;
    std::vector<Vec3> m_centroid;
    std::vector<Node> m_nodes;
};

} // namespace scenegen
