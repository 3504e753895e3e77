/*
 * Gives a mesh its light map coordinates and computes the light stored there. UnwrapCharts groups
 * triangles into flat charts and packs them into the atlas as uv1, while InsetGridCoords only
 * shrinks a uv1 that already spans the unit square. BakeLightmap then reads uv1 back: it
 * rasterises each triangle to find the surface point and normal under every texel, shades those
 * texels with shadow and occlusion rays on several threads, and finally spreads the result into
 * the gaps between charts. So uv1 has to be final, for the same w and h, before the bake.
 */
#include "Lightmap.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <thread>
#include <tuple>

#include "Noise.h"

namespace scenegen
{
namespace
{
using Key = std::tuple<int, int, int>;
// Rounds to a tenth of a unit, so vertices stored separately for their normals or texture
// coordinates still count as one point: x = 1.18 and x = 1.23 both give 12.
Key PosKey(const Vec3& p)
{
    return Key(int(std::lround(p.x * 10)), int(std::lround(p.y * 10)), int(std::lround(p.z * 10)));
}
} // namespace

// The index list keeps its length and triangle order, but the vertex array is rebuilt, so vertex
// numbers taken before the call no longer hold. Vertices that no triangle uses are dropped.
void UnwrapCharts(Mesh& mesh, int w, int h)
{
    size_t nt = mesh.TriangleCount();
    std::vector<int> cls(nt), chart(nt, -1);
    for (size_t t = 0; t < nt; ++t)
    {
        const Vec3 &a = mesh.vertices[mesh.indices[3 * t]].p, &b = mesh.vertices[mesh.indices[3 * t + 1]].p,
                   &c = mesh.vertices[mesh.indices[3 * t + 2]].p;
        Vec3 n = Cross(b - a, c - a);
        Vec3 an(std::fabs(n.x), std::fabs(n.y), std::fabs(n.z));
        // Picks the axis the normal leans on most, with ties going to x, then y. The class is
        // twice the axis plus one for a negative side, so a normal of (0, 0, -5) gives 5. A
        // triangle without area has a zero normal and lands in class 0.
        int axis = an.x >= an.y && an.x >= an.z ? 0 : (an.y >= an.z ? 1 : 2);
        cls[t] = axis * 2 + (n[axis] < 0 ? 1 : 0);
    }
    // Triangles meet when they share an edge (by position).
    std::map<std::pair<Key, Key>, std::vector<int>> edges;
    for (size_t t = 0; t < nt; ++t)
        for (int e = 0; e < 3; ++e)
        {
            Key k0 = PosKey(mesh.vertices[mesh.indices[3 * t + e]].p);
            Key k1 = PosKey(mesh.vertices[mesh.indices[3 * t + (e + 1) % 3]].p);
            // The smaller key goes first, so two neighbours that run along the edge in opposite
            // directions still find the same entry.
            edges[std::minmax(k0, k1)].push_back(int(t));
        }
    int charts = 0;
    for (size_t t = 0; t < nt; ++t)
    {
        if (chart[t] >= 0)
            continue;
        // Flood fill from the first triangle without a chart. It crosses an edge only into the
        // same class, so a chart never folds over from one axis direction to another.
        std::vector<int> stack{int(t)};
        chart[t] = charts;
        while (!stack.empty())
        {
            int cur = stack.back();
            stack.pop_back();
            for (int e = 0; e < 3; ++e)
            {
                Key k0 = PosKey(mesh.vertices[mesh.indices[3 * cur + e]].p);
                Key k1 = PosKey(mesh.vertices[mesh.indices[3 * cur + (e + 1) % 3]].p);
                for (int o : edges[std::minmax(k0, k1)])
                    if (chart[o] < 0 && cls[o] == cls[cur])
                    {
                        // Marked when pushed, not when popped, so a triangle reachable over
                        // several edges enters the stack once.
                        chart[o] = charts;
                        stack.push_back(o);
                    }
            }
        }
        ++charts;
    }
    // Project every chart onto the plane of its axis.
    struct Chart
    {
        // Starts inside out, so the first projected corner sets all four bounds.
        float u0 = 1e30f, v0 = 1e30f, u1 = -1e30f, v1 = -1e30f;
        int axis = 0;
        float x = 0, y = 0; // placement in texels
    };
    std::vector<Chart> cs(charts);
    auto project = [](const Vec3& p, int axis) {
        return axis == 0 ? Vec2(p.y, p.z) : (axis == 1 ? Vec2(p.x, p.z) : Vec2(p.x, p.y));
    };
    double area = 0;
    for (size_t t = 0; t < nt; ++t)
    {
        Chart& c = cs[chart[t]];
        c.axis = cls[t] / 2;
        for (int e = 0; e < 3; ++e)
        {
            Vec2 q = project(mesh.vertices[mesh.indices[3 * t + e]].p, c.axis);
            c.u0 = std::min(c.u0, q.x);
            c.v0 = std::min(c.v0, q.y);
            c.u1 = std::max(c.u1, q.x);
            c.v1 = std::max(c.v1, q.y);
        }
    }
    for (const Chart& c : cs)
        area += double(c.u1 - c.u0) * double(c.v1 - c.v0);
    // Texels per world unit, chosen so the chart boxes fill about 55% of the atlas and leave room
    // for padding and uneven shelves. With w = h = 100 and an area of 22000, 5500 / 22000 = 0.25
    // gives a density of 0.5. The floor of 1 avoids dividing by zero.
    float density = float(std::sqrt(0.55 * w * h / std::max(1.0, area)));
    const float pad = 2.f;
    std::vector<int> order(charts);
    for (int i = 0; i < charts; ++i)
        order[i] = i;
    // Tallest first, so the charts on one shelf have similar heights and waste little space. Equal
    // heights fall back on the index, which keeps the packing repeatable.
    std::sort(order.begin(), order.end(), [&](int a, int b) {
        float ha = cs[a].v1 - cs[a].v0, hb = cs[b].v1 - cs[b].v0;
        return ha > hb || (ha == hb && a < b);
    });
    // Leaving by break skips the scaling step, so density still holds the value the placements
    // were made with; the uv1 computation below depends on that.
    for (int attempt = 0; attempt < 60; ++attempt, density *= 0.92f)
    {
        float x = pad, y = pad, shelf = 0;
        bool fits = true;
        for (int i : order)
        {
            Chart& c = cs[i];
            // The extra texel makes room for the half-texel offset used when uv1 is written. A
            // chart 10.3 texels wide reserves 12, and its coordinates run from x + 0.5 to x +
            // 10.8.
            float cw = std::ceil((c.u1 - c.u0) * density) + 1, ch = std::ceil((c.v1 - c.v0) * density) + 1;
            if (x + cw + pad > w)
            {
                x = pad;
                y += shelf + pad;
                shelf = 0;
            }
            // Either the chart is too wide for a whole row or the shelves have run past the
            // bottom. Both end this attempt, and all charts are placed again at a lower density.
            if (cw + 2 * pad > w || y + ch + pad > h)
            {
                fits = false;
                break;
            }
            c.x = x;
            c.y = y;
            x += cw + pad;
            shelf = std::max(shelf, ch);
        }
        if (fits)
            break;
    }
    // Rebuild the vertices: one copy per (chart, vertex).
    std::map<std::pair<int, uint32_t>, uint32_t> remap;
    std::vector<Vertex> verts;
    std::vector<uint32_t> idx;
    for (size_t t = 0; t < nt; ++t)
        for (int e = 0; e < 3; ++e)
        {
            uint32_t vi = mesh.indices[3 * t + e];
            // A vertex on the border of two charts needs a different uv1 in each, so it is copied
            // once per chart; triangles within one chart go on sharing it.
            auto key = std::make_pair(chart[t], vi);
            auto it = remap.find(key);
            if (it == remap.end())
            {
                const Chart& c = cs[chart[t]];
                Vertex v = mesh.vertices[vi];
                Vec2 q = project(v.p, c.axis);
                v.uv1 = {(c.x + 0.5f + (q.x - c.u0) * density) / w,
                         (c.y + 0.5f + (q.y - c.v0) * density) / h};
                verts.push_back(v);
                it = remap.emplace(key, uint32_t(verts.size() - 1)).first;
            }
            idx.push_back(it->second);
        }
    mesh.vertices = std::move(verts);
    mesh.indices = std::move(idx);
}

// Maps 0 and 1 to texel centres one texel in from the border: with w = 64 they become 1.5 / 64 and
// 62.5 / 64. Call it once per mesh, since a second call would shrink the coordinates again.
void InsetGridCoords(Mesh& mesh, int w, int h)
{
    for (Vertex& v : mesh.vertices)
        v.uv1 = {(1.5f + v.uv1.x * (w - 3)) / w, (1.5f + v.uv1.y * (h - 3)) / h};
}

// The tracer is queried from several threads at once, so its Occluded must allow concurrent calls.
Image BakeLightmap(const RayTracer& tracer, const Mesh& mesh, int w, int h, const BakeSettings& s)
{
    std::vector<Vec3> pos(size_t(w) * h), nrm(size_t(w) * h);
    // 0 is empty, 1 is a texel just outside a triangle that borrowed its nearest point, 2 is a
    // texel whose centre lies inside one.
    std::vector<uint8_t> covered(size_t(w) * h, 0);
    for (size_t t = 0; t < mesh.TriangleCount(); ++t)
    {
        const Vertex* v[3] = {&mesh.vertices[mesh.indices[3 * t]], &mesh.vertices[mesh.indices[3 * t + 1]],
                              &mesh.vertices[mesh.indices[3 * t + 2]]};
        Vec2 q[3];
        for (int i = 0; i < 3; ++i)
            q[i] = {v[i]->uv1.x * w, v[i]->uv1.y * h};
        float area = (q[1].x - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (q[1].y - q[0].y);
        // A triangle with no area in the atlas covers no texel, and the weights below divide by
        // this area.
        if (std::fabs(area) < 1e-9f)
            continue;
        // The box is one texel larger on each side, to reach the neighbours that get an edge
        // point.
        int x0 = std::max(0, int(std::floor(std::min({q[0].x, q[1].x, q[2].x}) - 1)));
        int x1 = std::min(w - 1, int(std::ceil(std::max({q[0].x, q[1].x, q[2].x}) + 1)));
        int y0 = std::max(0, int(std::floor(std::min({q[0].y, q[1].y, q[2].y}) - 1)));
        int y1 = std::min(h - 1, int(std::ceil(std::max({q[0].y, q[1].y, q[2].y}) + 1)));
        for (int y = y0; y <= y1; ++y)
            for (int x = x0; x <= x1; ++x)
            {
                float px = x + 0.5f, py = y + 0.5f;
                // Barycentric weights of the texel centre. The area keeps its sign, so mirrored
                // charts work as well. For corners (0,0), (4,0), (0,4) the area is 16, and the
                // centre (0.5, 0.5) gets b1 = b2 = 0.125 and b0 = 0.75.
                float b1 = ((px - q[0].x) * (q[2].y - q[0].y) - (q[2].x - q[0].x) * (py - q[0].y)) / area;
                float b2 = ((q[1].x - q[0].x) * (py - q[0].y) - (px - q[0].x) * (q[1].y - q[0].y)) / area;
                float b0 = 1 - b1 - b2;
                const float tol = -0.02f;
                bool inside = b0 >= tol && b1 >= tol && b2 >= tol;
                size_t i = size_t(y) * w + x;
                // A borrowed point must not replace one found earlier, while a triangle that
                // really contains the texel may still overwrite a borrowed one.
                if (!inside && covered[i])
                    continue;
                if (!inside)
                {
                    // Texels just outside an edge still get the nearest surface point.
                    b0 = std::max(b0, 0.f);
                    b1 = std::max(b1, 0.f);
                    b2 = std::max(b2, 0.f);
                    // The weights summed to 1 and clamping only raised them, so the sum is at
                    // least 1. (1.2, -0.1, -0.1) becomes (1, 0, 0), the corner itself.
                    float sum = b0 + b1 + b2;
                    b0 /= sum, b1 /= sum, b2 /= sum;
                }
                pos[i] = v[0]->p * b0 + v[1]->p * b1 + v[2]->p * b2;
                nrm[i] = Normalize(v[0]->n * b0 + v[1]->n * b1 + v[2]->n * b2);
                covered[i] = inside ? 2 : std::max<uint8_t>(covered[i], 1);
            }
    }
    Image out(w, h);
    // Cosine-weighted directions for the occlusion rays, rotated per texel.
    std::vector<Vec2> disk;
    for (int k = 0; k < s.aoRays; ++k)
    {
        // The square root spreads the points evenly over the disk's area; with 8 rays the radii
        // run from 0.25 to about 0.97.
        float r = std::sqrt((k + 0.5f) / s.aoRays), a = k * 2.39996323f;
        disk.push_back({r * std::cos(a), r * std::sin(a)});
    }
    // Each thread writes only its own rows and just reads the shared arrays, so no lock is needed.
    auto shade = [&](int row0, int row1) {
        for (int y = row0; y < row1; ++y)
            for (int x = 0; x < w; ++x)
            {
                size_t i = size_t(y) * w + x;
                if (!covered[i])
                    continue;
                // Lifted 3 units off the surface so that rays do not hit the triangle they start
                // from.
                Vec3 n = nrm[i], p = pos[i] + n * 3.f;
                if (s.coveredLift > 0 && tracer.Occluded(p, Vec3(0, 0, 1), s.coveredLift))
                {
                    // Find the covering surface (bisection on the free distance) and shade just above it.
                    float lo = 0, hi = s.coveredLift;
                    for (int k = 0; k < 8; ++k)
                    {
                        // lo stays a free distance and hi a blocked one. Eight halvings narrow the
                        // gap to 1/256 of coveredLift, for example 0.25 for a lift of 64.
                        float mid = 0.5f * (lo + hi);
                        (tracer.Occluded(p, Vec3(0, 0, 1), mid) ? hi : lo) = mid;
                    }
                    p = p + Vec3(0, 0, hi + 3.f);
                }
                float ndl = Dot(n, s.sunDir);
                float direct = 0;
                if (ndl > 0 && !tracer.Occluded(p, s.sunDir, 1e6f))
                    direct = ndl;
                // The helper axis changes for nearly vertical normals, where the cross product
                // with Z would shrink towards zero.
                Vec3 t = Normalize(std::fabs(n.z) < 0.9f ? Cross(Vec3(0, 0, 1), n) : Cross(Vec3(1, 0, 0), n));
                Vec3 b = Cross(n, t);
                float rot = HashFloat(x, y, 0, 991) * 6.2831853f;
                float cr = std::cos(rot), sr = std::sin(rot);
                int open = 0;
                for (const Vec2& d : disk)
                {
                    float dx = d.x * cr - d.y * sr, dy = d.x * sr + d.y * cr;
                    // Raises the disk point onto the hemisphere around n, which makes directions
                    // near the normal more frequent. The clamp catches a slightly negative value
                    // from rounding.
                    float dz = std::sqrt(std::max(0.f, 1 - dx * dx - dy * dy));
                    Vec3 dir = Normalize(t * dx + b * dy + n * dz);
                    if (!tracer.Occluded(p, dir, s.aoDistance))
                        ++open;
                }
                float ao = s.aoRays ? float(open) / s.aoRays : 1.f;
                // Full sky for a face looking up, 0.675 for a vertical one and 0.35 for one
                // looking down.
                float sky = 0.35f + 0.65f * (0.5f + 0.5f * n.z);
                // Light thrown back by the bright sand onto faces that look down or sideways.
                float bounce = 0.5f - 0.5f * n.z;
                Vec3 c = Mul(s.sunColor, s.sunStrength) * direct + s.skyColor * (ao * sky) +
                         s.bounceColor * (bounce * (0.5f + 0.5f * ao));
                out.At(x, y) = Rgba(Saturate(c.x), Saturate(c.y), Saturate(c.z), 1);
            }
    };
    // hardware_concurrency may return 0, hence the lower bound of one thread.
    unsigned threads = std::max(1u, std::min(8u, std::thread::hardware_concurrency()));
    std::vector<std::thread> pool;
    // Each band ends where the next begins, so no row is missed or done twice: 10 rows on 4
    // threads split at 0, 2, 5, 7 and 10.
    for (unsigned k = 0; k < threads; ++k)
        pool.emplace_back(shade, int(h * k / threads), int(h * (k + 1) / threads));
    for (std::thread& t : pool)
        t.join();
    // Grow the charts into the empty texels so that filtering never reads black.
    for (int pass = 0; pass < 6; ++pass)
    {
        // Reads come from the old copy and writes go to the new one, so a pass grows by exactly
        // one texel whatever the scan order, six texels in total.
        std::vector<uint8_t> next = covered;
        Image grown = out;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                if (covered[size_t(y) * w + x])
                    continue;
                Rgba sum(0, 0, 0, 0);
                int n = 0;
                for (int dy = -1; dy <= 1; ++dy)
                    for (int dx = -1; dx <= 1; ++dx)
                    {
                        int xx = x + dx, yy = y + dy;
                        if (xx < 0 || yy < 0 || xx >= w || yy >= h || !covered[size_t(yy) * w + xx])
                            continue;
                        const Rgba& c = out.At(xx, yy);
                        sum.r += c.r, sum.g += c.g, sum.b += c.b;
                        ++n;
                    }
                if (n)
                {
                    grown.At(x, y) = Rgba(sum.r / n, sum.g / n, sum.b / n, 1);
                    next[size_t(y) * w + x] = 1;
                }
            }
        out = grown;
        covered = next;
    }
    return out;
}

} // namespace scenegen
