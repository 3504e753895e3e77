/*
 * Checks a scene in ScenePack form and describes what is wrong with it as lines of text, and also
 * measures how closely the camera flight passes the scenery. Parsing comes first and fills the
 * message; validation then walks images, materials, objects, the names the shore application looks
 * up and finally the camera paths, adding to one list of faults instead of stopping at the first.
 * The flight checks rest on world-space triangles and on segment-to-triangle distances: two paths
 * are linked when the line between them keeps clear of the ruins. Mesh data is tested for size
 * before it is read, so the geometric checks also run on scenes that already have faults.
 */
#include "Validator.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <map>
#include <regex>
#include <set>

#include "ImageFiles.h"
#include "SceneWriter.h"

namespace scenegen
{
namespace
{

// A straight piece of flight between two points. The points may coincide: the distance functions
// then treat it as a single point.
struct Segment
{
    Vec3 a, b;
};

// Finds the point of the triangle nearest to p by testing which region p projects into: first the
// corners, then the edges, and the inside if none of them applies. The order matters, since a
// later test relies on the earlier ones having failed.
Vec3 ClosestOnTriangle(const Vec3& p, const Vec3& a, const Vec3& b, const Vec3& c)
{
    // Ericson, Real-Time Collision Detection, 5.1.5.
    Vec3 ab = b - a, ac = c - a, ap = p - a;
    float d1 = Dot(ab, ap), d2 = Dot(ac, ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    Vec3 bp = p - b;
    float d3 = Dot(ab, bp), d4 = Dot(ac, bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    // A vc of zero or less puts p outside edge ab, and d1 and d3 tell whether it projects between
    // the ends. With ab = (2, 0, 0) and p beside the point 0.5 along it, d1 = 1 and d3 = -3, so
    // the fraction is 1 / 4 and the result lies at 0.5.
    float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    Vec3 cp = p - c;
    float d5 = Dot(ab, cp), d6 = Dot(ac, cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    float va = d3 * d6 - d5 * d4;
    if (va <= 0 && (d4 - d3) >= 0 && (d5 - d6) >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    // Inside the triangle the three area terms become barycentric weights once divided by their
    // sum; a's weight is what the other two leave, so it needs no term of its own.
    float denom = 1.f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// Minimises the distance over the parameters s and t, both held to [0, 1]. Segments shorter than
// about 3e-5 units (squared length 1e-9) count as points, which keeps the divisions by a and e
// away from zero.
float SegmentSegmentDistance(const Vec3& p1, const Vec3& q1, const Vec3& p2, const Vec3& q2)
{
    Vec3 d1 = q1 - p1, d2 = q2 - p2, r = p1 - p2;
    float a = Dot(d1, d1), e = Dot(d2, d2), f = Dot(d2, r);
    float s, t;
    if (a <= 1e-9f && e <= 1e-9f)
        return Length(p1 - p2);
    if (a <= 1e-9f)
    {
        s = 0;
        t = Saturate(f / e);
    }
    else
    {
        float c = Dot(d1, r);
        if (e <= 1e-9f)
        {
            t = 0;
            s = Saturate(-c / a);
        }
        else
        {
            // den is zero for parallel segments, where many pairs are equally near; s = 0 is then
            // as good a start as another, and the clamping of t below corrects it where needed.
            float b = Dot(d1, d2), den = a * e - b * b;
            s = den != 0 ? Saturate((b * f - c * e) / den) : 0;
            // This is the best t for the chosen s. If it falls outside the second segment it is
            // clamped to that end, and s must be solved again for the end point, or the distance
            // would come out too large.
            t = (b * s + f) / e;
            if (t < 0)
            {
                t = 0;
                s = Saturate(-c / a);
            }
            else if (t > 1)
            {
                t = 1;
                s = Saturate((b - c) / a);
            }
        }
    }
    return Length((p1 + d1 * s) - (p2 + d2 * t));
}

// Möller-Trumbore intersection, limited to the stretch between o and e. Both faces of the triangle
// count, because the sign of det is not tested.
bool SegmentHitsTriangle(const Vec3& o, const Vec3& e, const Vec3& a, const Vec3& b, const Vec3& c)
{
    Vec3 d = e - o, e1 = b - a, e2 = c - a, p = Cross(d, e2);
    float det = Dot(e1, p);
    // A segment parallel to the plane, or a triangle without area, gives no crossing here.
    // SegmentTriangleDistance still finds a distance of zero for a segment lying in the triangle,
    // through its end points and the edges.
    if (std::fabs(det) < 1e-12f)
        return false;
    Vec3 s = o - a;
    float u = Dot(s, p) / det;
    if (u < 0 || u > 1)
        return false;
    Vec3 q = Cross(s, e1);
    float v = Dot(d, q) / det;
    if (v < 0 || u + v > 1)
        return false;
    // t is the fraction of the way from o to e. Without the bounds of 0 and 1, a triangle beyond
    // either end of the segment would count as hit.
    float t = Dot(e2, q) / det;
    return t >= 0 && t <= 1;
}

// If the segment does not cross the triangle, the nearest pair of points involves an end of the
// segment or an edge of the triangle. Taking the least of two end point distances and three edge
// distances therefore covers all cases.
float SegmentTriangleDistance(const Segment& s, const Vec3& a, const Vec3& b, const Vec3& c)
{
    if (SegmentHitsTriangle(s.a, s.b, a, b, c))
        return 0;
    float d = std::min(Length(s.a - ClosestOnTriangle(s.a, a, b, c)),
                       Length(s.b - ClosestOnTriangle(s.b, a, b, c)));
    d = std::min(d, SegmentSegmentDistance(s.a, s.b, a, b));
    d = std::min(d, SegmentSegmentDistance(s.a, s.b, b, c));
    d = std::min(d, SegmentSegmentDistance(s.a, s.b, c, a));
    return d;
}

struct Triangle
{
    Vec3 a, b, c;
};

// The world-space triangles of every geometry object whose name matches `colliders`, by name.
std::map<std::string, std::vector<Triangle>> TrianglesByObject(const ScenePack::Scene& scene,
                                                               const std::regex& colliders)
{
    // World matrices are looked up by name, so objects sharing a name also share one matrix here,
    // and their triangles end up in one list.
    std::map<std::string, Mat4> world;
    for (auto& [name, m] : WorldMatrices(scene))
        world[name] = m;
    std::map<std::string, std::vector<Triangle>> byName;
    for (const ScenePack::GeomObject& g : scene.geomobject())
    {
        // regex_match compares the whole name, so a pattern \"Temple01\" does not take in
        // \"Temple01_roof\". Geometry comes from the first mesh frame; later frames of an animated
        // mesh are not looked at.
        if (!std::regex_match(g.object().name(), colliders) || g.meshframe_size() == 0)
            continue;
        // The entry is created before any mesh is read, so an object whose meshes are all skipped
        // appears with an empty list. Callers must allow for that.
        std::vector<Triangle>& out = byName[g.object().name()];
        const Mat4& w = world[g.object().name()];
        for (const ScenePack::Mesh& m : g.meshframe(0).mesh())
        {
            // A mesh of unknown format or with a vertex array of the wrong length is passed over,
            // since reading positions from it could run past the data. ValidateScene reports such
            // meshes itself.
            int stride = VertexStride(m.vertexformat());
            if (!stride || m.vertices().size() != size_t(m.numvertices()) * stride)
                continue;
            // The position is the first three floats of a vertex. memcpy is used because the byte
            // string gives no promise of float alignment.
            auto pos = [&](int i) {
                float f[3];
                std::memcpy(f, m.vertices().data() + size_t(i) * stride, 12);
                return w.TransformPoint(Vec3(f[0], f[1], f[2]));
            };
            const std::string& idx = m.indices();
            // Six bytes make one triangle of three 16-bit indices, low byte first. The bound t + 5
            // drops an incomplete triangle at the end of the array.
            for (size_t t = 0; t + 5 < idx.size(); t += 6)
            {
                int i[3];
                for (int k = 0; k < 3; ++k)
                    i[k] = uint8_t(idx[t + 2 * k]) | (uint8_t(idx[t + 2 * k + 1]) << 8);
                // Indices at or past the vertex count would read beyond the vertex array, so the
                // whole triangle is left out.
                if (i[0] < m.numvertices() && i[1] < m.numvertices() && i[2] < m.numvertices())
                    out.push_back({pos(i[0]), pos(i[1]), pos(i[2])});
            }
        }
    }
    return byName;
}

// The ruins that block the way between camera paths: these four objects by exact name. Palms,
// rocks and cliffs do not block a link; ObstacleClearances measures them separately.
std::vector<Triangle> CollisionTriangles(const ScenePack::Scene& scene)
{
    static const std::regex colliders("(Temple01|Temple02|Temple03|Sphinx01)");
    std::vector<Triangle> out;
    for (const auto& [name, tris] : TrianglesByObject(scene, colliders))
        out.insert(out.end(), tris.begin(), tris.end());
    return out;
}

// Tells whether the flight can go straight from one point to the other: no farther than
// nextCameraRadius, and no ruin nearer to the line than tunnelRadius. A distance exactly equal to
// either limit still passes.
bool PassageFree(const std::vector<Triangle>& tris, const Vec3& from, const Vec3& to, const FlightLimits& l)
{
    if (Length(to - from) > l.nextCameraRadius)
        return false;
    Segment s{from, to};
    for (const Triangle& t : tris)
        if (SegmentTriangleDistance(s, t.a, t.b, t.c) < l.tunnelRadius)
            return false;
    return true;
}

// Position of key k, which must exist. Translation sits in the last row of the matrix, values 12
// to 14. A matrix with fewer than 16 values gives a default Vec3, so the flight checks can go on
// after checkObject has reported it.
Vec3 KeyPosition(const ScenePack::Camera& c, int k)
{
    const auto& v = c.object().matrixframe(k).matrix().values();
    if (v.size() < 16)
        return {};
    return {v.Get(12), v.Get(13), v.Get(14)};
}

} // namespace

// Measures for each mip level the share of texels whose alpha reaches alphaRef, and the mean alpha
// of those texels. With 16 of 64 texels passing, all at alpha 200, share is 0.25 and passingAlpha
// 200. An image that cannot be decoded gives an empty list.
std::vector<AlphaTestLevel> AlphaTestLevels(const std::string& bytes, int alphaRef)
{
    std::vector<AlphaTestLevel> out;
    std::vector<DecodedImage> levels;
    if (!DecodeMipLevels(bytes, levels))
        return out;
    for (const DecodedImage& level : levels)
    {
        AlphaTestLevel l;
        l.width = level.width;
        l.height = level.height;
        const size_t count = size_t(level.width) * size_t(level.height);
        size_t pass = 0;
        double alpha = 0;
        for (size_t i = 0; i < count; ++i)
            if (level.rgba[i * 4 + 3] >= alphaRef)
            {
                ++pass;
                alpha += level.rgba[i * 4 + 3];
            }
        l.share = count ? float(double(pass) / double(count)) : 0.f;
        l.passingAlpha = pass ? float(alpha / double(pass)) : 0.f;
        out.push_back(l);
    }
    return out;
}

// Compares the lower mip levels with the top one and returns a description of each that strays too
// far. An empty result means coverage holds; an unreadable image gives a single message instead,
// so it is not mistaken for a good one.
std::vector<std::string> LevelsLosingCoverage(const std::string& bytes, int alphaRef)
{
    const std::vector<AlphaTestLevel> levels = AlphaTestLevels(bytes, alphaRef);
    if (levels.empty())
        return {"its mip levels cannot be read"};
    // Levels of 8 x 8 texels and more (a few texels cannot hold a share) keep the top
    // level's share within a tenth of it, and the texels that pass keep their opacity
    // within a tenth: drawn blended, fainter ones fade the leaves away.
    std::vector<std::string> lost;
    const AlphaTestLevel& top = levels[0];
    for (size_t i = 1; i < levels.size(); ++i)
    {
        const AlphaTestLevel& l = levels[i];
        // One side below 8 texels is enough to skip a level, so a 16 x 4 level is not judged
        // either.
        if (l.width < 8 || l.height < 8)
            continue;
        // The share may move both ways, the opacity may only not fall. A top level with a share of
        // 0.40 at alpha 200 accepts shares from about 0.36 to 0.44 and a mean alpha of 180 or
        // more.
        if (std::fabs(l.share - top.share) > 0.1f * top.share || l.passingAlpha < 0.9f * top.passingAlpha)
        {
            char text[200];
            std::snprintf(text, sizeof text,
                          "mip level %zu (%dx%d) lets %.1f%% of its texels through the alpha test at a mean "
                          "alpha of %.0f, the top level %.1f%% at %.0f",
                          i, l.width, l.height, 100.0 * l.share, double(l.passingAlpha), 100.0 * top.share,
                          double(top.passingAlpha));
            lost.push_back(text);
        }
    }
    return lost;
}

// Reads the values row by row, so value 7 lands in row 1, column 3. Values past the sixteenth are
// ignored, and where there are fewer the remaining cells stay as Mat4's constructor left them.
Mat4 MatrixFromRecord(const ScenePack::Matrix& m)
{
    Mat4 r;
    for (int i = 0; i < 16 && i < m.values_size(); ++i)
        r.m[i / 4][i % 4] = m.values(i);
    return r;
}

// Gives each distinct object name its world matrix at the first key, in alphabetical order. All
// local matrices are gathered before any is combined, because a parent may come later in the scene
// than its child.
std::vector<std::pair<std::string, Mat4>> WorldMatrices(const ScenePack::Scene& scene)
{
    std::map<std::string, std::pair<std::string, Mat4>> local;
    auto add = [&](const ScenePack::ObjectProperties& p) {
        Mat4 m = p.matrixframe_size() ? MatrixFromRecord(p.matrixframe(0).matrix()) : Mat4();
        // A repeated name overwrites the earlier entry, in the order geometry, lights, cameras;
        // the last one wins.
        local[p.name()] = {p.parentname(), m};
    };
    for (const auto& g : scene.geomobject())
        add(g.object());
    for (const auto& l : scene.light())
        add(l.object());
    for (const auto& c : scene.camera())
        add(c.object());
    std::vector<std::pair<std::string, Mat4>> out;
    for (auto& [name, entry] : local)
    {
        Mat4 m = entry.second;
        std::string parent = entry.first;
        // Climbs from parent to parent, multiplying on the right because points are row vectors:
        // the object's own transform applies first, its parent's next. An undefined parent ends
        // the climb as if the object were a root, and the limit of 64 steps ends it when parents
        // form a loop.
        for (int depth = 0; !parent.empty() && local.count(parent) && depth < 64; ++depth)
        {
            m = m * local[parent].second;
            parent = local[parent].first;
        }
        out.push_back({name, m});
    }
    return out;
}

// Lists which camera paths can follow each other, as pairs of camera indices. Cameras without keys
// take no part, and no camera links to itself.
std::vector<CameraLink> CameraLinks(const ScenePack::Scene& scene, const FlightLimits& limits)
{
    std::vector<Triangle> tris = CollisionTriangles(scene);
    std::vector<CameraLink> links;
    int n = scene.camera_size();
    for (int a = 0; a < n; ++a)
        for (int b = a + 1; b < n; ++b)
        {
            // Each unordered pair is visited once with a below b, so of cameras 0 and 2 it is the
            // end of 0 and the start of 2 that decide. ValidateScene looks at the way back on its
            // own.
            const auto &ca = scene.camera(a), &cb = scene.camera(b);
            if (ca.object().matrixframe_size() == 0 || cb.object().matrixframe_size() == 0)
                continue;
            // As the flight builds its graph: one test from a's end to b's start links both ways.
            Vec3 end = KeyPosition(ca, ca.object().matrixframe_size() - 1), start = KeyPosition(cb, 0);
            if (PassageFree(tris, end, start, limits))
            {
                links.push_back({a, b});
                links.push_back({b, a});
            }
        }
    return links;
}

// Reports the least distance to scenery, and the obstacle it belongs to, for each camera's path
// and for each free passage between two paths. A distance of 1e30 with an empty obstacle name
// means nothing was measured, as for a path with fewer than two keys or a scene without obstacles.
std::vector<FlightClearance> ObstacleClearances(const ScenePack::Scene& scene, const FlightLimits& limits)
{
    // Exactly two digits must end the name, so \"Palm01\" is an obstacle while \"Palm_leaves01\"
    // is not.
    static const std::regex obstacles("(Palm|Temple|Sphinx|Rock|Cliff)\\d\\d");
    struct Obstacle
    {
        std::string name;
        std::vector<Triangle> tris;
        Vec3 lo, hi;
    };
    std::vector<Obstacle> all;
    for (auto& [name, tris] : TrianglesByObject(scene, obstacles))
    {
        // The bounding box starts from the first triangle's first corner, so an object without
        // triangles has to be left out before that.
        if (tris.empty())
            continue;
        Obstacle o{name, tris, tris[0].a, tris[0].a};
        for (const Triangle& t : tris)
            for (const Vec3& p : {t.a, t.b, t.c})
            {
                o.lo = MinV(o.lo, p);
                o.hi = MaxV(o.hi, p);
            }
        all.push_back(std::move(o));
    }
    // The least distance of a segment from any obstacle; the box of an obstacle that
    // lies farther than the best so far spares its triangles.
    auto nearest = [&](const Segment& s, FlightClearance& c) {
        const Vec3 lo = MinV(s.a, s.b), hi = MaxV(s.a, s.b);
        for (const Obstacle& o : all)
        {
            // On each axis the gap between the two boxes, or 0 where they overlap. Its length can
            // never exceed the true distance, so skipping loses nothing. If the segment spans x
            // from 0 to 10 and the obstacle 14 to 20, the gap on x is 4, and a best distance of 3
            // makes its triangles needless.
            const Vec3 gap = MaxV(MaxV(o.lo - hi, lo - o.hi), Vec3(0, 0, 0));
            if (Length(gap) >= c.distance)
                continue;
            for (const Triangle& t : o.tris)
            {
                const float d = SegmentTriangleDistance(s, t.a, t.b, t.c);
                if (d < c.distance)
                {
                    c.distance = d;
                    c.obstacle = o.name;
                }
            }
        }
    };
    std::vector<FlightClearance> out;
    for (const auto& c : scene.camera())
    {
        FlightClearance path{"path of " + c.object().name(), 1e30f, ""};
        // Treats the path as straight lines between neighbouring keys. The same result object is
        // passed along, so each piece can only lower the distance found so far.
        for (int k = 1; k < c.object().matrixframe_size(); ++k)
            nearest({KeyPosition(c, k - 1), KeyPosition(c, k)}, path);
        out.push_back(path);
    }
    // As the flight builds its graph: each way on its own, from one path's end to another's start.
    const std::vector<Triangle> ruins = CollisionTriangles(scene);
    for (const auto& a : scene.camera())
        for (const auto& b : scene.camera())
        {
            // Compares addresses, not names, to leave out a camera paired with itself. Ordered
            // pairs are visited here, so a passage may be listed in one direction and not in the
            // other.
            if (&a == &b || a.object().matrixframe_size() == 0 || b.object().matrixframe_size() == 0)
                continue;
            const Vec3 end = KeyPosition(a, a.object().matrixframe_size() - 1), start = KeyPosition(b, 0);
            if (!PassageFree(ruins, end, start, limits))
                continue;
            FlightClearance link{a.object().name() + " to " + b.object().name(), 1e30f, ""};
            nearest({end, start}, link);
            out.push_back(link);
        }
    return out;
}

// Returns false only if the bytes cannot be parsed at all. A message without some required fields
// still returns true, with a fault added, so the caller can go on to inspect what is there.
bool ParseScene(const std::string& bytes, ScenePack::Scene& scene, std::vector<std::string>& faults)
{
    // The partial variant is needed because protobuf's ordinary parse fails on a missing required
    // field, which would hide which field it was.
    if (!scene.ParsePartialFromString(bytes))
    {
        faults.push_back("the file is not a ScenePack::Scene message");
        return false;
    }
    if (!scene.IsInitialized())
        faults.push_back("missing required field(s): " + scene.InitializationErrorString());
    return true;
}

// Returns the faults in the order found; an empty list means that none of the checks failed. The
// order of the sections matters, since later ones use the sets of images, materials and names that
// earlier ones fill.
std::vector<std::string> ValidateScene(const ScenePack::Scene& s, const FlightLimits& limits)
{
    std::vector<std::string> f;
    auto fault = [&](const std::string& text) { f.push_back(text); };

    if (!s.IsInitialized())
        fault("missing required field(s): " + s.InitializationErrorString());

    // Images: unique names, readable files.
    std::set<std::string> images;
    for (const auto& img : s.textureimage())
    {
        if (!images.insert(img.name()).second)
            fault("image \"" + img.name() + "\" is defined twice");
        DecodedImage d;
        std::string error;
        if (!DecodeImageFile(img.data(), d, error))
            fault("image \"" + img.name() + "\": " + error);
    }
    // Materials: unique, every image they name defined.
    std::map<std::string, const ScenePack::Material*> materials;
    for (const auto& m : s.material())
    {
        if (materials.count(m.name()))
            fault("material \"" + m.name() + "\" is defined twice");
        // Stores a pointer into the scene, valid while s is unchanged. Of two materials with one
        // name the later one is used in the checks below.
        materials[m.name()] = &m;
        for (const auto& map : m.texturemap())
        {
            static const std::set<std::string> kinds = {"Diffuse", "Diffuse2",     "Diffuse3",
                                                        "Bump",    "Environment",  "Alpha",
                                                        "Light",   "DiffuseAlpha", "EnvAlpha"};
            if (!kinds.count(map.typename_()))
                fault("material \"" + m.name() + "\" has a map of unknown kind \"" + map.typename_() + "\"");
            if (map.texture_size() == 0)
                fault("material \"" + m.name() + "\" has a " + map.typename_() + " map without images");
            for (const auto& t : map.texture())
                if (!images.count(t))
                    fault("material \"" + m.name() + "\" names undefined image \"" + t + "\"");
        }
    }
    // Alpha-tested maps: every mip level lets the top level's share of texels through
    // the test, or cut-out leaves thin away to bare stems in the distance.
    for (const auto& m : s.material())
    {
        // Without a positive reference value there is no alpha test to lose coverage in.
        if (!m.has_alpharef() || m.alpharef() <= 0)
            continue;
        for (const auto& map : m.texturemap())
        {
            if (map.typename_() != "DiffuseAlpha" && map.typename_() != "Alpha")
                continue;
            // Image names without a match fall through silently, having been reported above. An
            // image used by several alpha-tested materials is checked for each, since their
            // reference values may differ.
            for (const auto& t : map.texture())
                for (const auto& img : s.textureimage())
                    if (img.name() == t)
                        for (const std::string& lost : LevelsLosingCoverage(img.data(), m.alpharef()))
                            fault("image \"" + t + "\" of material \"" + m.name() + "\": " + lost);
        }
    }
    // Objects.
    std::map<std::string, int> names;
    // Shared by geometry, lights and cameras, so a name must be unique across all three kinds. It
    // also fills `names`, on which parentCheck depends.
    auto checkObject = [&](const ScenePack::ObjectProperties& p, const char* kind) {
        // The old count is what gets tested: 0 for the first use, so the fault starts with the
        // second.
        if (names[p.name()]++)
            fault(std::string(kind) + " \"" + p.name() + "\": the name is used twice");
        if (p.matrixframe_size() == 0)
            fault(std::string(kind) + " \"" + p.name() + "\" has no transform");
        for (int i = 0; i < p.matrixframe_size(); ++i)
        {
            if (p.matrixframe(i).matrix().values_size() != 16)
                fault(std::string(kind) + " \"" + p.name() + "\": matrix of key " + std::to_string(i) +
                      " has " + std::to_string(p.matrixframe(i).matrix().values_size()) + " values, not 16");
            // Equal times are a fault too: two neighbouring keys must have some time between them.
            if (i > 0 && p.matrixframe(i).time() <= p.matrixframe(i - 1).time())
                fault(std::string(kind) + " \"" + p.name() + "\": key times do not increase at key " +
                      std::to_string(i));
        }
    };
    for (const auto& g : s.geomobject())
    {
        checkObject(g.object(), "object");
        for (int fi = 0; fi < g.meshframe_size(); ++fi)
        {
            if (fi > 0 && g.meshframe(fi).time() <= g.meshframe(fi - 1).time())
                fault("object \"" + g.object().name() + "\": mesh frame times do not increase");
            for (int mi = 0; mi < g.meshframe(fi).mesh_size(); ++mi)
            {
                const auto& m = g.meshframe(fi).mesh(mi);
                std::string where = "object \"" + g.object().name() + "\" mesh " + std::to_string(mi);
                int stride = VertexStride(m.vertexformat());
                if (!stride)
                    fault(where + ": vertex format " + std::to_string(m.vertexformat()) +
                          " is not one the scene uses");
                else if (m.vertices().size() != size_t(m.numvertices()) * size_t(stride))
                    fault(where + ": vertex array of " + std::to_string(m.vertices().size()) +
                          " bytes is not " + std::to_string(m.numvertices()) + " x " +
                          std::to_string(stride));
                // Indices are 16 bits wide. With 65535 vertices the highest index is 65534, which
                // still fits.
                if (m.numvertices() > 65535)
                    fault(where + ": more than 65535 vertices (" + std::to_string(m.numvertices()) + ")");
                if (m.indices().size() != size_t(m.numindices()) * 2)
                    fault(where + ": index array of " + std::to_string(m.indices().size()) +
                          " bytes is not " + std::to_string(m.numindices()) + " x 2");
                if (m.numindices() % 3)
                    fault(where + ": index count is not a multiple of 3");
                for (size_t i = 0; i + 1 < m.indices().size(); i += 2)
                {
                    // The casts to uint8_t prevent sign extension where char is signed. Bytes 0x2C
                    // 0x01 give 0x2C + 256 = 300.
                    int index = uint8_t(m.indices()[i]) | (uint8_t(m.indices()[i + 1]) << 8);
                    if (index >= m.numvertices())
                    {
                        fault(where + ": index " + std::to_string(index) + " at or past the vertex count");
                        // One bad index is enough to report the mesh; going on could add thousands
                        // of equal faults.
                        break;
                    }
                }
                if (!materials.count(m.materialname()))
                    fault(where + " names undefined material \"" + m.materialname() + "\"");
            }
        }
    }
    for (const auto& l : s.light())
        checkObject(l.object(), "light");
    for (const auto& c : s.camera())
    {
        checkObject(c.object(), "camera");
        if (c.projectionmatrix().values_size() != 16)
            fault("camera \"" + c.object().name() + "\": projection matrix has " +
                  std::to_string(c.projectionmatrix().values_size()) + " values, not 16");
    }
    // Must run after all three kinds have been through checkObject, because an object may name a
    // parent that is defined later or is a light or camera.
    auto parentCheck = [&](const ScenePack::ObjectProperties& p) {
        if (p.has_parentname() && !p.parentname().empty() && !names.count(p.parentname()))
            fault("object \"" + p.name() + "\" names undefined parent \"" + p.parentname() + "\"");
    };
    for (const auto& g : s.geomobject())
        parentCheck(g.object());

    // The names the shore application looks up.
    std::map<std::string, const ScenePack::GeomObject*> geoms;
    for (const auto& g : s.geomobject())
        geoms[g.object().name()] = &g;
    // Material of the first mesh in the object's first frame, or null if the object, its mesh or
    // the material is missing.
    auto firstMaterial = [&](const std::string& object) -> const ScenePack::Material* {
        auto it = geoms.find(object);
        if (it == geoms.end() || it->second->meshframe_size() == 0 ||
            it->second->meshframe(0).mesh_size() == 0)
            return nullptr;
        auto m = materials.find(it->second->meshframe(0).mesh(0).materialname());
        return m == materials.end() ? nullptr : m->second;
    };
    // Accepts a null material and returns null for it, so it can be chained to firstMaterial
    // without a test between them.
    auto mapOf = [](const ScenePack::Material* m, const std::string& kind) -> const ScenePack::TextureMap* {
        if (m)
            for (const auto& map : m->texturemap())
                if (map.typename_() == kind)
                    return &map;
        return nullptr;
    };
    // The count test comes first so that geoms[name] does not insert a null entry for a missing
    // object, which the loop over `geoms` further down would dereference.
    for (const char* name : {"Sky01", "Sun01", "Water01", "Sand01", "Bottom01", "Bottom02", "Foam01",
                             "Foam_post01", "Starfish01", "Temple01", "Temple02", "Temple03", "Sphinx01"})
        if (!geoms.count(name) || geoms[name]->meshframe_size() == 0 ||
            geoms[name]->meshframe(0).mesh_size() == 0)
            fault(std::string("needed object \"") + name + "\" is missing or has no mesh");
    // These two serve as position marks, so they need no mesh.
    for (const char* name : {"Dummy_meter01", "Dummy_meter02"})
        if (!geoms.count(name))
            fault(std::string("needed object \"") + name + "\" is missing");
    for (const char* name :
         {"Sky 01", "Caustic 01", "Bottom 01", "Foam_piece 01", "Bump_Glass 01", "Foam 01_01", "Foam 01_02",
          "Foam 02_01", "Foam 02_02", "Foam 03_01", "Foam 03_02", "Foam 04_01", "Foam 04_02"})
        if (!materials.count(name))
            fault(std::string("needed material \"") + name + "\" is missing");
    if (geoms.count("Sky01") && geoms["Sky01"]->meshframe_size())
        for (const auto& m : geoms["Sky01"]->meshframe(0).mesh())
            if (!mapOf(materials.count(m.materialname()) ? materials[m.materialname()] : nullptr, "Diffuse"))
                fault("a part of \"Sky01\" has no Diffuse map to rotate");
    if (const auto* w = mapOf(firstMaterial("Water01"), "Bump"); !w || w->texture_size() < 8)
        fault("the first material of \"Water01\" needs an animated Bump map of many frames");
    if (const auto* c = mapOf(materials.count("Caustic 01") ? materials["Caustic 01"] : nullptr, "Diffuse");
        !c || c->texture_size() < 8)
        fault("\"Caustic 01\" needs a Diffuse map holding the caustic frames");
    if (const auto* b = firstMaterial("Bottom01"); !b || b->name() != "Bottom 01")
        fault("the first material of \"Bottom01\" must be \"Bottom 01\"");
    // The shore gives these two materials effects made for exactly a Diffuse and an Alpha map.
    for (const char* name : {"Bottom01", "Foam_post01"})
        if (const auto* m = firstMaterial(name);
            m && (m->texturemap_size() != 2 || !mapOf(m, "Diffuse") || !mapOf(m, "Alpha")))
            fault(std::string("the material of \"") + name +
                  "\" must have exactly a Diffuse and an Alpha map");
    // The name is compared after blanks and dots become underscores: \"Foam_post 01\" turns into
    // \"Foam_post_01\" and passes. The inner function returns true when the text is not found, and
    // is not reached if there is no material.
    if (const auto* fp = firstMaterial("Foam_post01"); !fp || [&] {
            std::string key = fp->name();
            for (char& ch : key)
                if (ch == ' ' || ch == '.')
                    ch = '_';
            return key.find("Foam_post_01") == std::string::npos;
        }())
        fault("the material of \"Foam_post01\" must give a tuning key containing \"Foam_post_01\"");
    {
        int foamDummies = 0, pieces = 0, leaves = 0;
        static const std::regex dummy("Dummy_foam\\d\\d"), piece("Foam_piece\\d\\d"), leaf("Palm_leaves.*");
        for (const auto& [name, g] : geoms)
        {
            foamDummies += std::regex_match(name, dummy);
            pieces += std::regex_match(name, piece);
            if (std::regex_match(name, leaf))
            {
                ++leaves;
                // The test covers the first mesh of the first frame, whose vertex format must be
                // exactly kFvfXyzNormalTex2.
                if (g->meshframe_size() == 0 || g->meshframe(0).mesh_size() == 0 ||
                    g->meshframe(0).mesh(0).vertexformat() != kFvfXyzNormalTex2)
                    fault("palm leaves \"" + name + "\" need one mesh with two texture-coordinate sets");
            }
        }
        if (!foamDummies)
            fault("no foam emission points (\"Dummy_foam\\d\\d\")");
        if (!pieces)
            fault("no foam-piece templates (\"Foam_piece\\d\\d\")");
        if (!leaves)
            fault("no palm leaves (\"Palm_leaves.*\")");
    }
    for (const auto& [name, m] : materials)
        for (const char* kind : {"Foam 0"})
            if (name.compare(0, 6, kind) == 0 && !mapOf(m, "DiffuseAlpha"))
                fault("foam material \"" + name + "\" needs a DiffuseAlpha map");
    {
        std::map<std::string, Mat4> world;
        for (auto& [name, m] : WorldMatrices(s))
            world[name] = m;
        if (world.count("Dummy_meter01") && world.count("Dummy_meter02"))
        {
            // Row 3 holds the world position, so parents of the two marks are taken into account.
            // Distances from 99.5 to 100.5 units pass.
            float d = Length(world["Dummy_meter01"].Row(3) - world["Dummy_meter02"].Row(3));
            if (std::fabs(d - 100.f) > 0.5f)
                fault("\"Dummy_meter01\" and \"Dummy_meter02\" are " + std::to_string(d) +
                      " units apart, not one metre (100 units)");
        }
    }
    if (s.light_size() != 1 || (s.light_size() && s.light(0).type() != ScenePack::Light::POINT))
        fault("the scene needs exactly one point light (the sun)");
    if (!s.has_environment() || !s.environment().has_ambient())
        fault("the scene needs an environment with its ambient colour");

    // The camera flight.
    if (s.camera_size() == 0)
        fault("the scene has no camera");
    std::vector<Triangle> tris = CollisionTriangles(s);
    for (const auto& c : s.camera())
    {
        const auto& p = c.object();
        if (p.matrixframe_size() < 2)
            fault("camera \"" + p.name() + "\" needs at least two keys for its path");
        if (p.animtimeend() <= p.animtimestart())
            fault("camera \"" + p.name() + "\": its animation end is not after its start");
        else if (p.matrixframe_size() >= 2 &&
                 p.animtimeend() < p.matrixframe(p.matrixframe_size() - 1).time())
            fault("camera \"" + p.name() + "\": its animation ends before its last key");
    }
    std::vector<CameraLink> links = CameraLinks(s, limits);
    // Number of links leaving each camera. As CameraLinks adds them in pairs, it is also the
    // number of neighbours.
    std::vector<int> degree(s.camera_size(), 0);
    for (const CameraLink& l : links)
    {
        ++degree[l.from];
        // The flight also flies the way back from the other camera's end to this start.
        const auto &a = s.camera(l.from), &b = s.camera(l.to);
        if (a.object().matrixframe_size() && b.object().matrixframe_size())
        {
            Vec3 end = KeyPosition(a, a.object().matrixframe_size() - 1), start = KeyPosition(b, 0);
            // CameraLinks tested one direction of each pair, so the other may be longer than
            // nextCameraRadius. Lifting that limit leaves the ruins as the sole reason for
            // PassageFree to refuse.
            FlightLimits wide = limits;
            wide.nextCameraRadius = 1e30f;
            if (!PassageFree(tris, end, start, wide))
                fault("the flight from camera \"" + a.object().name() + "\" to \"" + b.object().name() +
                      "\" passes through a ruin");
        }
    }
    // A lone camera is reported here as well, since a link needs two different cameras.
    for (int i = 0; i < s.camera_size(); ++i)
        if (!degree[i])
            fault("camera \"" + s.camera(i).object().name() +
                  "\" has no next camera: no path start within reach of its end on a clear line");
    if (s.camera_size() > 1)
    {
        std::vector<int> seen(s.camera_size(), 0);
        // Depth-first walk along the links. The counter in `seen` stops it at cameras already
        // visited; without it the two-way links would recurse forever. It is a std::function
        // because the lambda calls itself by name.
        std::function<void(int)> visit = [&](int i) {
            if (seen[i]++)
                return;
            for (const CameraLink& l : links)
                if (l.from == i)
                    visit(l.to);
        };
        visit(0);
        for (int i = 0; i < s.camera_size(); ++i)
            if (!seen[i] && degree[i])
                fault("camera \"" + s.camera(i).object().name() +
                      "\" cannot be reached from the first camera");
    }
    return f;
}

} // namespace scenegen
