/*
 * Answers whether a segment is blocked, using a tree of bounding boxes over the triangles.
 * Triangles are added first, then Build makes the tree, then Occluded walks it; before Build
 * nothing blocks, and triangles added later need another Build. Building reorders the triangle and
 * centroid arrays together, so leaves can name plain ranges. Alpha images are kept by pointer and
 * must outlive the queries.
 */
#include "RayTracer.h"

#include <algorithm>
#include <cmath>

namespace scenegen
{

// Stores one corner and two edges, the form the intersection test uses.
void RayTracer::AddTriangle(const Vec3& a, const Vec3& b, const Vec3& c, const Image* alpha, Vec2 ta, Vec2 tb,
                            Vec2 tc)
{
    m_tris.push_back({a, b - a, c - a, alpha, ta, tb, tc});
    m_centroid.push_back((a + b + c) / 3.f);
}

void RayTracer::Build()
{
    m_nodes.clear();
    m_nodes.reserve(m_tris.size() * 2 / 3 + 16);
    if (!m_tris.empty())
        BuildNode(0, int(m_tris.size()), 0);
}

// Builds the subtree over a range and returns its index. Nodes are reached by index because the
// recursion grows `m_nodes` and would invalidate a reference.
int RayTracer::BuildNode(int first, int count, int depth)
{
    int index = int(m_nodes.size());
    m_nodes.emplace_back();
    Vec3 lo(1e30f, 1e30f, 1e30f), hi(-1e30f, -1e30f, -1e30f), clo = lo, chi = hi;
    for (int i = first; i < first + count; ++i)
    {
        const Tri& t = m_tris[i];
        for (const Vec3& p : {t.a, t.a + t.e1, t.a + t.e2})
        {
            lo = MinV(lo, p);
            hi = MaxV(hi, p);
        }
        clo = MinV(clo, m_centroid[i]);
        chi = MaxV(chi, m_centroid[i]);
    }
    m_nodes[index].lo = lo;
    m_nodes[index].hi = hi;
    // The depth limit also bounds the stack Occluded needs.
    if (count <= 4 || depth > 40)
    {
        m_nodes[index].first = first;
        m_nodes[index].count = count;
        return index;
    }
    Vec3 ext = chi - clo;
    int axis = ext.x > ext.y ? (ext.x > ext.z ? 0 : 2) : (ext.y > ext.z ? 1 : 2);
    // Splitting by count leaves neither half empty, even when all centroids coincide: 9 triangles
    // become 4 and 5.
    int mid = first + count / 2;
    // Sort triangles and centroids together by the centroid on the split axis.
    std::vector<int> order(count);
    for (int i = 0; i < count; ++i)
        order[i] = first + i;
    std::nth_element(order.begin(), order.begin() + count / 2, order.end(), [&](int a, int b) {
        float ca = m_centroid[a][axis], cb = m_centroid[b][axis];
        // Breaking ties by index gives a strict order, so equal centroids split predictably.
        return ca < cb || (ca == cb && a < b);
    });
    std::vector<Tri> tris(count);
    std::vector<Vec3> cents(count);
    for (int i = 0; i < count; ++i)
    {
        tris[i] = m_tris[order[i]];
        cents[i] = m_centroid[order[i]];
    }
    std::copy(tris.begin(), tris.end(), m_tris.begin() + first);
    std::copy(cents.begin(), cents.end(), m_centroid.begin() + first);
    int left = BuildNode(first, mid - first, depth + 1);
    int right = BuildNode(mid, first + count - mid, depth + 1);
    m_nodes[index].left = left;
    m_nodes[index].right = right;
    return index;
}

bool RayTracer::Occluded(const Vec3& o, const Vec3& d, float maxDist) const
{
    if (m_nodes.empty())
        return false;
    // Tiny components are replaced to keep the inverse finite.
    Vec3 inv(1.f / (std::fabs(d.x) > 1e-12f ? d.x : 1e-12f), 1.f / (std::fabs(d.y) > 1e-12f ? d.y : 1e-12f),
             1.f / (std::fabs(d.z) > 1e-12f ? d.z : 1e-12f));
    // Each level adds one entry net, so inner nodes at depths 0 to 40 need at most 42.
    int stack[128];
    int sp = 0;
    stack[sp++] = 0;
    while (sp > 0)
    {
        const Node& n = m_nodes[stack[--sp]];
        // Narrows the segment by each pair of box planes; an empty interval is a miss.
        float t0 = 0, t1 = maxDist;
        for (int a = 0; a < 3; ++a)
        {
            float ta = (n.lo[a] - o[a]) * inv[a], tb = (n.hi[a] - o[a]) * inv[a];
            if (ta > tb)
                std::swap(ta, tb);
            t0 = std::max(t0, ta);
            t1 = std::min(t1, tb);
            if (t0 > t1)
                break;
        }
        if (t0 > t1)
            continue;
        if (n.left >= 0)
        {
            if (sp + 2 <= 128)
            {
                stack[sp++] = n.left;
                stack[sp++] = n.right;
            }
            continue;
        }
        for (int i = n.first; i < n.first + n.count; ++i)
        {
            const Tri& t = m_tris[i];
            // Möller-Trumbore test. Only the size of `det` is checked, so both faces block.
            Vec3 p = Cross(d, t.e2);
            float det = Dot(t.e1, p);
            if (std::fabs(det) < 1e-12f)
                continue;
            float id = 1.f / det;
            Vec3 s = o - t.a;
            float u = Dot(s, p) * id;
            if (u < 0 || u > 1)
                continue;
            Vec3 q = Cross(s, t.e1);
            float v = Dot(d, q) * id;
            if (v < 0 || u + v > 1)
                continue;
            float dist = Dot(t.e2, q) * id;
            // Hits at the origin or at exactly `maxDist` do not count.
            if (dist <= 0 || dist >= maxDist)
                continue;
            if (t.alpha)
            {
                // `u` weighs the second corner and `v` the third. A transparent hit lets the
                // search go on.
                Vec2 uv = t.ta * (1 - u - v) + t.tb * u + t.tc * v;
                if (t.alpha->Sample(uv.x, uv.y, true).a < 0.5f)
                    continue;
            }
            return true;
        }
    }
    return false;
}

} // namespace scenegen
