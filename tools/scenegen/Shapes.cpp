/*
 * Each builder puts a prop together in its own space, either by placing and appending boxes,
 * cylinders and spheres, or by adding vertices and indices directly. Placement matrices are
 * multiplied in the order their steps apply: scale or turn about the piece's own origin first,
 * then move. Variation comes from hashes and generators that start from the seed argument or a
 * fixed number, so an extra draw shifts the values drawn after it. The palm is built in two calls:
 * the trunk hands out its tip, and the crown takes that point as the root of its fronds.
 */
#include "Shapes.h"

#include <cmath>
#include <map>

#include "Noise.h"

namespace scenegen
{
namespace shapes
{
namespace
{

// Subdivides an icosahedron and pushes new points out to the unit sphere. Level 0 has 12 vertices
// and 20 triangles, level 1 has 42 and 80, level 2 has 162 and 320, so each level costs four times
// the triangles. Texture coordinates stay zero, and the caller has to fill them.
Mesh Icosphere(int level)
{
    const float t = (1.f + std::sqrt(5.f)) / 2.f;
    std::vector<Vec3> p = {{-1, t, 0},  {1, t, 0},  {-1, -t, 0}, {1, -t, 0}, {0, -1, t},  {0, 1, t},
                           {0, -1, -t}, {0, 1, -t}, {t, 0, -1},  {t, 0, 1},  {-t, 0, -1}, {-t, 0, 1}};
    std::vector<uint32_t> f = {0, 11, 5,  0, 5,  1, 0, 1, 7, 0, 7,  10, 0, 10, 11, 1, 5, 9, 5, 11,
                               4, 11, 10, 2, 10, 7, 6, 7, 1, 8, 3,  9,  4, 3,  4,  2, 3, 2, 6, 3,
                               6, 8,  3,  8, 9,  4, 9, 5, 2, 4, 11, 6,  2, 10, 8,  6, 7, 9, 8, 1};
    // The corners (±1, ±t) lie about 1.9 from the centre. They have to be brought to length 1 here
    // because the midpoints below are normalised to the same sphere.
    for (Vec3& v : p)
        v = Normalize(v);
    for (int l = 0; l < level; ++l)
    {
        // Midpoints made in this pass, keyed by edge. Two triangles that share an edge get the
        // same index for its midpoint, so the surface stays connected when the caller moves the
        // vertices.
        std::map<std::pair<uint32_t, uint32_t>, uint32_t> mid;
        auto m = [&](uint32_t a, uint32_t b) {
            // The smaller index goes first because the neighbouring triangle walks the same edge
            // in the other direction and must find the same key.
            auto k = std::minmax(a, b);
            auto it = mid.find(k);
            if (it != mid.end())
                return it->second;
            p.push_back(Normalize(p[a] + p[b]));
            return mid[k] = uint32_t(p.size() - 1);
        };
        std::vector<uint32_t> nf;
        for (size_t i = 0; i < f.size(); i += 3)
        {
            uint32_t a = f[i], b = f[i + 1], c = f[i + 2], ab = m(a, b), bc = m(b, c), ca = m(c, a);
            // Three corner triangles, then the middle one, each keeping the turning direction of
            // its parent.
            for (uint32_t x : {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca})
                nf.push_back(x);
        }
        f = nf;
    }
    Mesh mesh;
    for (const Vec3& v : p)
        mesh.Add(v, v, Vec2(0, 0));
    mesh.indices = f;
    // Face every triangle away from the centre.
    for (size_t i = 0; i < f.size(); i += 3)
    {
        // The sum of the corners points away from the centre, so a negative product means the face
        // normal points inwards, and swapping two corners turns it. The test reads the untouched
        // copy in `f` while the swap changes the mesh.
        const Vec3 &a = p[f[i]], &b = p[f[i + 1]], &c = p[f[i + 2]];
        if (Dot(Cross(b - a, c - a), a + b + c) < 0)
            std::swap(mesh.indices[i + 1], mesh.indices[i + 2]);
    }
    return mesh;
}

// Texture coordinates by projection along the dominant axis of the normal.
void BoxUv(Mesh& m, float scale)
{
    // `scale` is texture repeats per unit: 1/300 repeats the image every 300 units. The normals
    // must be final before this runs, since they choose the axis. Any coordinates the mesh already
    // had are overwritten.
    for (Vertex& v : m.vertices)
    {
        Vec3 a(std::fabs(v.n.x), std::fabs(v.n.y), std::fabs(v.n.z));
        if (a.z >= a.x && a.z >= a.y)
            v.uv0 = {v.p.x * scale, v.p.y * scale};
        else if (a.x >= a.y)
            v.uv0 = {v.p.y * scale, -v.p.z * scale};
        else
            v.uv0 = {v.p.x * scale, -v.p.z * scale};
        v.uv1 = v.uv0;
    }
}

void AddBox(Mesh& m, const Vec3& lo, const Vec3& hi, float uv, const Mat4& xf = Mat4::Identity())
{
    // The corners are given before `xf` applies, so a box that is to be tilted should be centred
    // on the origin and moved by the last factor of the matrix.
    Mesh b = MakeBox(lo, hi, uv);
    b.Transform(xf);
    m.Append(b);
}

// An intact column is exactly `height` tall: a base of 30, a shaft of height - 70 and two slabs of
// 20. With 470 the shaft ends at 430 and the slabs at 450 and 470. A broken one has no capital,
// and its shaft is 0.3 to 0.7 of the height.
void AddColumn(Mesh& m, const Vec3& base, float radius, float height, bool broken, uint32_t seed, float uv)
{
    // Base block, fluted shaft of drums, capital.
    AddBox(m, base + Vec3(-radius * 1.35f, -radius * 1.35f, 0),
           base + Vec3(radius * 1.35f, radius * 1.35f, 30), uv);
    float shaft = broken ? height * (0.3f + 0.4f * HashFloat(int(seed), 0, 0, 5)) : height - 70;
    Mesh c = MakeCylinder(radius, radius * 0.88f, 30, 30 + shaft, 14, true, uv);
    // The dip is worked out from the angle around the column's own axis, so it has to happen
    // before the move to `base`. It lowers the rim by 0 to 18 units in three waves per turn, and
    // the seed turns the pattern.
    if (broken)
    {
        // A jagged break: tilt the top ring a little.
        for (Vertex& v : c.vertices)
            if (v.p.z > 30 + shaft - 1)
                v.p.z -= 18 * (0.5f + 0.5f * std::sin(std::atan2(v.p.y, v.p.x) * 3 + seed));
    }
    c.Transform(Mat4::Translation(base));
    m.Append(c);
    if (!broken)
    {
        AddBox(m, base + Vec3(-radius * 1.1f, -radius * 1.1f, 30 + shaft),
               base + Vec3(radius * 1.1f, radius * 1.1f, 30 + shaft + 20), uv);
        AddBox(m, base + Vec3(-radius * 1.5f, -radius * 1.5f, 50 + shaft),
               base + Vec3(radius * 1.5f, radius * 1.5f, 70 + shaft), uv);
    }
}

} // namespace

// Noise is sampled by direction on the unit sphere, so the radius depends on the direction and the
// surface cannot fold over itself before the stretch is applied.
Mesh Rock(float radius, const Vec3& stretch, uint32_t seed, int detail)
{
    Mesh m = Icosphere(detail);
    // The seed moves the sampling point to another part of the noise. The remainders keep the
    // offset below 300 however large the seed is, so the coordinates keep their fractional
    // precision.
    Vec3 off(float(seed % 97) * 3.1f, float(seed % 61) * 1.7f, float(seed % 37) * 2.3f);
    for (Vertex& v : m.vertices)
    {
        Vec3 d = v.p;
        float n = Fbm3(d * 1.3f + off, 5, 0.5f, seed);
        // Taking one minus the absolute value puts the maximum where the noise crosses zero, which
        // draws narrow ridges instead of round bumps.
        float ridge = 1 - std::fabs(Fbm3(d * 2.1f + off, 3, 0.5f, seed + 1));
        float r = 1 + 0.28f * n + 0.12f * ridge;
        Vec3 p = Mul(d * r, stretch) * radius;
        // What lies deeper than 15% of the radius is squeezed to a fifth. With radius 100, a point
        // at -100 ends at -15 - 85 * 0.2 = -32.
        if (p.z < -radius * 0.15f)
            p.z = -radius * 0.15f + (p.z + radius * 0.15f) * 0.2f; // settle into the ground
        v.p = p;
    }
    // The normals still belong to the plain sphere. They are rebuilt from the displaced surface
    // before the box projection, which picks its axis from them.
    m.SmoothNormals();
    BoxUv(m, 1.f / 300.f);
    return m;
}

Mesh ColumnTemple(uint32_t seed)
{
    Mesh m;
    const float uv = 1.f / 250.f;
    // Three steps of the platform.
    for (int s = 0; s < 3; ++s)
        AddBox(m, Vec3(-650.f + s * 60, -420.f + s * 60, -40.f + s * 40),
               Vec3(650.f - s * 60, 420.f - s * 60, s * 40.f + 0), uv);
    // Height of the third step's upper face (2 * 40). The columns, walls and lintels all start
    // from it.
    const float top = 80;
    // A peristyle of 6 x 4 columns; a few have fallen.
    int k = 0;
    // `k` also advances for places that are skipped, so a column keeps its own seed whether or not
    // its neighbours stand.
    for (int j = 0; j < 4; ++j)
        for (int i = 0; i < 6; ++i, ++k)
        {
            // Keeps the outer ring of the grid: 24 places less the inner 4 x 2 leaves 16.
            if (j != 0 && j != 3 && i != 0 && i != 5)
                continue;
            bool broken = Hash(i, j, 0, seed) % 3 == 0;
            bool gone = Hash(i, j, 1, seed) % 7 == 0;
            if (gone)
                continue;
            // The height of 470 has to agree with the lintels, whose undersides lie at top + 470.
            AddColumn(m, Vec3(-450.f + i * 180, -255.f + j * 170, top), 34, 470, broken, seed + k, uv);
        }
    // Lintels remaining over the front and one side.
    AddBox(m, Vec3(-520, -300, top + 470), Vec3(200, -210, top + 540), uv);
    AddBox(m, Vec3(400, -300, top + 470), Vec3(500, 120, top + 540), uv);
    // Fallen drums and a tilted lintel on the platform and the sand.
    for (int d = 0; d < 4; ++d)
    {
        Mesh c = MakeCylinder(34, 34, -45, 45, 14, true, uv);
        // The drum is laid on its side, turned about the vertical and then lifted by its radius of
        // 34, so it touches the platform.
        c.Transform(Mat4::RotationY(kPi / 2) * Mat4::RotationZ(0.6f + d * 1.1f) *
                    Mat4::Translation(Vec3(-250.f + d * 170, 60.f + 40 * (d % 2), top + 34)));
        m.Append(c);
    }
    AddBox(m, Vec3(-200, -45, -35), Vec3(200, 45, 35), uv,
           Mat4::RotationY(0.25f) * Mat4::RotationZ(0.35f) * Mat4::Translation(Vec3(300, 560, 10)));
    // The cella's back wall, broken off.
    AddBox(m, Vec3(-300, 120, top), Vec3(120, 180, top + 300), uv);
    AddBox(m, Vec3(120, 120, top), Vec3(300, 180, top + 160), uv);
    return m;
}

// The seed is ignored, and the rubble below uses a generator with a fixed start.
Mesh Gateway(uint32_t)
{
    Mesh m;
    const float uv = 1.f / 250.f;
    AddBox(m, Vec3(-520, -260, -60), Vec3(520, 260, 20), uv);
    AddBox(m, Vec3(-440, -200, 20), Vec3(440, 200, 60), uv);
    for (int side = -1; side <= 1; side += 2)
    {
        // The pillars are 180 wide and centred at ±250, which leaves an opening of 320. Pillars,
        // caps, lintel and top course are stacked at 560, 600 and 690, so a change in one height
        // moves the pieces above it.
        float x = side * 250.f;
        AddBox(m, Vec3(x - 90, -90, 60), Vec3(x + 90, 90, 560), uv);
        AddBox(m, Vec3(x - 110, -110, 560), Vec3(x + 110, 110, 600), uv);
    }
    AddBox(m, Vec3(-380, -100, 600), Vec3(380, 100, 690), uv);
    AddBox(m, Vec3(-300, -80, 690), Vec3(300, 80, 740), uv);
    // Walls running off to both sides, ruined to different heights.
    AddBox(m, Vec3(-900, -50, 20), Vec3(-340, 50, 240), uv);
    AddBox(m, Vec3(-1150, -50, 20), Vec3(-900, 50, 120), uv);
    AddBox(m, Vec3(340, -50, 20), Vec3(820, 50, 180), uv);
    // A pedestal for the glass orb in front of the gate.
    AddBox(m, Vec3(-60, 300, -40), Vec3(60, 420, 20), uv);
    // Built around its own axis and then moved to y = 360, the middle of the block below. The slab
    // on top ends at z = 140.
    Mesh ped = MakeCylinder(38, 30, 20, 120, 12, true, uv);
    ped.Transform(Mat4::Translation(Vec3(0, 360, 0)));
    m.Append(ped);
    AddBox(m, Vec3(-50, 310, 120), Vec3(50, 410, 140), uv);
    // Rubble.
    Rng rng(7);
    for (int i = 0; i < 9; ++i)
    {
        float s = rng.Range(25, 60);
        // The centre lies at 0.4 s while the half height is 0.6 s, so an untilted stone sinks 0.2
        // s into the ground: with s = 50 it spans -10 to 50. Odd stones go to negative y, even
        // ones to positive y.
        AddBox(m, Vec3(-s, -s * 0.8f, -s * 0.6f), Vec3(s, s * 0.8f, s * 0.6f), uv,
               Mat4::RotationZ(rng.Range(0, 3)) * Mat4::RotationX(rng.Range(-0.3f, 0.3f)) *
                   Mat4::Translation(
                       Vec3(rng.Range(-700, 700), rng.Range(-450, -250) * (i % 2 ? 1.f : -1.f), s * 0.4f)));
    }
    return m;
}

Mesh StepPyramid(uint32_t)
{
    Mesh m;
    const float uv = 1.f / 250.f;
    // Half width and height of each tier, from the bottom up. The heights add up to 480, so `z`
    // runs from -50 to 430, where the shrine stands.
    const float tiers[5][2] = {{480, 110}, {390, 110}, {300, 110}, {215, 110}, {140, 40}};
    float z = -50;
    for (const auto& t : tiers)
    {
        AddBox(m, Vec3(-t[0], -t[0], z), Vec3(t[0], t[0], z + t[1]), uv);
        z += t[1];
    }
    // Shrine on top with a doorway facing the sea.
    AddBox(m, Vec3(-120, -120, z), Vec3(-40, 110, z + 200), uv);
    AddBox(m, Vec3(40, -120, z), Vec3(120, 110, z + 200), uv);
    // The back wall joins the two side walls. The side towards +y stays open between x = -40 and
    // 40 and forms the doorway.
    AddBox(m, Vec3(-120, -120, z), Vec3(120, -60, z + 200), uv);
    AddBox(m, Vec3(-140, -140, z + 200), Vec3(140, 130, z + 250), uv);
    // The stair up the front.
    for (int s = 0; s < 14; ++s)
    {
        // Each step is a full block from the ground, 26 further back and 34 higher than the one
        // before, and the blocks overlap in depth, so no gaps show. The last reaches 426, and the
        // limit at `z` keeps a longer stair from rising above the top tier.
        float y0 = 480 + 40 - s * 26.f, h = -50 + (s + 1) * 34.f;
        AddBox(m, Vec3(-90, y0 - 26 - 60, -50), Vec3(90, y0 + 40, std::min(h, z)), uv);
    }
    return m;
}

Mesh Sphinx()
{
    Mesh m;
    const float uv = 1.f / 250.f;
    // A unit sphere is scaled before it is moved. The other order would scale the centre as well.
    auto ellipsoid = [&](const Vec3& radii, const Vec3& centre) {
        Mesh e = MakeSphere(1, 12, 20);
        e.Transform(Mat4::Scaling(radii) * Mat4::Translation(centre));
        m.Append(e);
    };
    // Plinth with a moulded top course.
    AddBox(m, Vec3(-210, -430, -60), Vec3(210, 390, 40), uv);
    AddBox(m, Vec3(-195, -415, 40), Vec3(195, 375, 60), uv);
    // The lion's body lying down: a long rounded torso, haunches, folded hind legs.
    Mesh torso = MakeCylinder(1, 1, -320, 60, 20, true, uv);
    // The cylinder is built along z and turned to lie along y from -320 to 60. The scale then
    // makes its section 115 by 90 and leaves the length alone. With its centre at 150 the belly
    // rests at 60, the top of the plinth.
    torso.Transform(Mat4::RotationX(-kPi / 2) * Mat4::Scaling(Vec3(115, 1, 90)) *
                    Mat4::Translation(Vec3(0, 0, 150)));
    m.Append(torso);
    ellipsoid(Vec3(115, 60, 90), Vec3(0, -320, 150));
    for (int side = -1; side <= 1; side += 2)
    {
        ellipsoid(Vec3(70, 110, 80), Vec3(side * 70.f, -250, 125));
        AddBox(m, Vec3(side * 118.f - 30, -360, 60), Vec3(side * 118.f + 30, -140, 115), uv);
        // Forelegs stretched out in front, paws at their ends.
        AddBox(m, Vec3(side * 72.f - 34, 40, 60), Vec3(side * 72.f + 34, 320, 118), uv);
        AddBox(m, Vec3(side * 72.f - 40, 300, 60), Vec3(side * 72.f + 40, 365, 106), uv);
    }
    // Chest rising to the head.
    ellipsoid(Vec3(100, 80, 115), Vec3(0, 80, 200));
    // Head in the striped headdress: the headcloth, its lappets falling to the chest, the face.
    AddBox(m, Vec3(-64, 95, 250), Vec3(64, 205, 372), uv);
    AddBox(m, Vec3(-72, 85, 372), Vec3(72, 200, 398), uv);
    for (int side = -1; side <= 1; side += 2)
        AddBox(m, Vec3(side * 70.f - 16, 120, 175), Vec3(side * 70.f + 16, 205, 345), uv);
    // The front of the face is the plane y = 232. Nose, mouth and brows start on it and stand out
    // 18, 6 and 6 units, so they have to move along with it.
    AddBox(m, Vec3(-44, 205, 262), Vec3(44, 232, 362), uv);  // face
    AddBox(m, Vec3(-10, 232, 300), Vec3(10, 250, 332), uv);  // nose
    AddBox(m, Vec3(-30, 232, 280), Vec3(30, 238, 288), uv);  // mouth line
    AddBox(m, Vec3(-15, 210, 205), Vec3(15, 232, 262), uv);  // beard
    AddBox(m, Vec3(-34, 232, 338), Vec3(-12, 238, 346), uv); // brows
    AddBox(m, Vec3(12, 232, 338), Vec3(34, 238, 346), uv);
    // The tail curled along the right flank.
    Mesh tail = MakeCylinder(13, 9, 0, 200, 8, true, uv);
    tail.Transform(Mat4::RotationX(-kPi / 2) * Mat4::Translation(Vec3(128, -330, 68)));
    m.Append(tail);
    // Scaling stretched the coordinates of the spheres and the torso. Projecting the finished mesh
    // again gives all its pieces the same texture density.
    BoxUv(m, uv);
    return m;
}

// Sweeps a ring of vertices along a curved centre line. At the tip the sideways offset is `lean`
// times the height: a height of 1000 and a lean of (0.3, 0, 0) put `top` at (300, 0, 964).
Mesh PalmTrunk(float height, const Vec3& lean, uint32_t seed, Vec3& top)
{
    Mesh m;
    const int rings = 14, seg = 9;
    auto center = [&](float s) {
        // A trunk that leans and bows upwards towards its top.
        float bow = s * s;
        return Vec3(lean.x * height * (0.6f * s + 0.4f * bow), lean.y * height * (0.6f * s + 0.4f * bow),
                    height * s * (1 - 0.12f * s * Length(lean)));
    };
    // Distance along the curve, used for v, so the bark repeats every 200 units of trunk however
    // strongly it bends.
    float length = 0;
    Vec3 prev = center(0);
    for (int r = 0; r <= rings; ++r)
    {
        float s = float(r) / rings;
        Vec3 c = center(s);
        length += Length(c - prev);
        prev = c;
        Vec3 t = Normalize(center(std::min(1.f, s + 0.01f)) - center(std::max(0.f, s - 0.01f)));
        // Every ring takes its frame from the same x axis, which keeps the tube from twisting.
        // This needs a trunk that rises, because a tangent along x would give a zero cross
        // product.
        Vec3 a = Normalize(Cross(t, Vec3(1, 0, 0))), b = Cross(t, a);
        float radius = Lerp(24.f, 14.f, s) * (1 + 0.06f * std::sin(s * 40 + seed));
        if (r == 0)
            radius = 34;
        // Runs one past the last segment: the seam has two vertices at the same place, one with u
        // = 0 and one with u = 1.
        for (int i = 0; i <= seg; ++i)
        {
            float ang = 2 * kPi * i / seg;
            Vec3 n = a * std::cos(ang) + b * std::sin(ang);
            m.Add(c + n * radius, n, Vec2(float(i) / seg, -length / 200.f));
        }
    }
    for (int r = 0; r < rings; ++r)
        for (int i = 0; i < seg; ++i)
        {
            uint32_t p = uint32_t(r * (seg + 1) + i), q = p + uint32_t(seg + 1);
            m.Quad(p, q, q + 1, p + 1);
        }
    top = center(1);
    // Check the winding against the outward normal and flip the whole tube if needed.
    const Vertex &A = m.vertices[m.indices[0]], &B = m.vertices[m.indices[1]], &C = m.vertices[m.indices[2]];
    // One triangle is enough for the test because all the quads above are built in the same order.
    if (Dot(Cross(B.p - A.p, C.p - A.p), A.n) < 0)
        for (size_t t = 0; t < m.indices.size(); t += 3)
            std::swap(m.indices[t + 1], m.indices[t + 2]);
    return m;
}

Mesh PalmCrown(const Vec3& top, uint32_t seed)
{
    Mesh m;
    m.uvSets = 2;
    Rng rng(seed);
    int fronds = 17 + rng.Int(5);
    for (int f = 0; f < fronds; ++f)
    {
        // The jitter stays within 0.3 of the spacing, so neighbouring fronds keep at least 0.4 of
        // it between them.
        float az = 2 * kPi * (f + rng.Range(-0.3f, 0.3f)) / fronds;
        // Also sets how far the tip drops. For a length of 500, a rise of 0.15 ends about 103
        // below the crown and a rise of 0.85 about 169 above it.
        float rise = rng.Range(0.15f, 0.85f); // initial upward angle
        float len = rng.Range(420, 560);
        float width = len * 0.5f;
        Vec3 out(std::cos(az), std::sin(az), 0);
        Vec3 side(-out.y, out.x, 0);
        const int steps = 8;
        uint32_t base = uint32_t(m.vertices.size());
        for (int s = 0; s <= steps; ++s)
        {
            float t = float(s) / steps;
            // Arching spine: up first, then drooping under its weight.
            Vec3 c = top + out * (len * t * 0.95f) +
                     Vec3(0, 0, len * 0.55f * (std::sin(rise) * t - 0.55f * t * t * (1.1f - rise)));
            // The leaflets hang down on both sides of the rib, so a frond seen
            // edge-on still shows its V.
            float fold = width * (0.12f + 0.22f * t);
            Vec3 up(0, 0, 1);
            float v = 1 - t;
            Vertex L, C, R;
            L.p = c + side * (width * 0.42f) - up * fold;
            C.p = c;
            R.p = c - side * (width * 0.42f) - up * fold;
            L.uv0 = {0, v};
            C.uv0 = {0.5f, v};
            R.uv0 = {1, v};
            // The second set runs the other way along the frond: 0 at the stem and 1 at the tip.
            L.uv1 = {0.f, t};
            C.uv1 = {0.5f, t};
            R.uv1 = {1.f, t};
            m.Add(L);
            m.Add(C);
            m.Add(R);
        }
        for (int s = 0; s < steps; ++s)
        {
            // Each step along the spine added three vertices, so the next row starts three further
            // on.
            uint32_t a = base + uint32_t(3 * s), b = a + 3;
            m.Quad(a, b, b + 1, a + 1);
            m.Quad(a + 1, b + 1, b + 2, a + 2);
        }
    }
    m.SmoothNormals();
    // Fronds are seen from both sides: light them as if their normals point up.
    for (Vertex& v : m.vertices)
        v.n = Normalize(v.n + Vec3(0, 0, 1.5f) * (v.n.z < 0 ? -1.f : 1.f));
    return m;
}

Mesh Bush(float height, uint32_t seed)
{
    Mesh m;
    Rng rng(seed);
    int cards = 3;
    float rot = rng.Range(0, kPi);
    for (int c = 0; c < cards; ++c)
    {
        // The three cards stand 60 degrees apart. Half a turn covers every direction, since a card
        // turned by 180 degrees occupies the same plane.
        float a = rot + kPi * c / cards;
        Vec3 d(std::cos(a), std::sin(a), 0);
        float w = height * 0.6f;
        Vec3 n(-d.y, d.x, 0.6f);
        n = Normalize(n);
        // The lower edge is 10 units below the origin, which hides the card's foot in uneven
        // ground.
        uint32_t p0 = m.Add(d * -w + Vec3(0, 0, -10), n, Vec2(0, 1));
        uint32_t p1 = m.Add(d * w + Vec3(0, 0, -10), n, Vec2(1, 1));
        uint32_t p2 = m.Add(d * w + Vec3(0, 0, height), n, Vec2(1, 0));
        uint32_t p3 = m.Add(d * -w + Vec3(0, 0, height), n, Vec2(0, 0));
        m.Quad(p0, p1, p2, p3);
    }
    // Tips the normals to about 14 degrees from vertical, so the crossed cards take nearly the
    // same light and don't stand out from each other.
    for (Vertex& v : m.vertices)
        v.n = Normalize(Vec3(v.n.x * 0.3f, v.n.y * 0.3f, 1));
    return m;
}

Mesh JungleTree(float height, uint32_t seed)
{
    Mesh m;
    Rng rng(seed);
    // Crossed cards of foliage clusters around a crown; the trunk is a separate mesh.
    Vec3 crown(rng.Range(-40, 40), rng.Range(-40, 40), height * 0.72f);
    int cards = 7;
    float size = height * 0.55f;
    for (int c = 0; c < cards; ++c)
    {
        float a = rng.Range(0, 2 * kPi), tilt = rng.Range(-0.5f, 0.5f);
        Vec3 centre = crown + Vec3(rng.Range(-0.3f, 0.3f) * size, rng.Range(-0.3f, 0.3f) * size,
                                   rng.Range(-0.2f, 0.3f) * size);
        // `v` is at right angles to `u` whatever the tilt, so a card remains a true square.
        Vec3 u(std::cos(a), std::sin(a), 0), v = Normalize(Vec3(-std::sin(a) * tilt, std::cos(a) * tilt, 1));
        if (c >= 5)
            v = Normalize(Vec3(-std::sin(a), std::cos(a), 0.15f)); // roughly flat cards for the top
        Vec3 n = Normalize(Cross(u, v));
        // The sign of the cross product depends on the tilt. Without the flip, some cards would be
        // lit from below.
        if (n.z < 0)
            n = -n;
        n = Normalize(n + Vec3(0, 0, 0.8f));
        float half = size * rng.Range(0.45f, 0.6f);
        uint32_t p0 = m.Add(centre - u * half - v * half, n, Vec2(0, 1));
        uint32_t p1 = m.Add(centre + u * half - v * half, n, Vec2(1, 1));
        uint32_t p2 = m.Add(centre + u * half + v * half, n, Vec2(1, 0));
        uint32_t p3 = m.Add(centre - u * half + v * half, n, Vec2(0, 0));
        m.Quad(p0, p1, p2, p3);
    }
    return m;
}

Mesh Starfish(float radius)
{
    Mesh m;
    // 40 segments give 8 per arm, so both the tips and the notches between them fall on vertices.
    // Another count should be a multiple of 10.
    const int arms = 5, seg = 40;
    uint32_t centre = m.Add(Vec3(0, 0, radius * 0.18f), Vec3(0, 0, 1), Vec2(0.5f, 0.5f));
    for (int i = 0; i <= seg; ++i)
    {
        float a = 2 * kPi * i / seg;
        // Five peaks around the circle. The power narrows them into arms, and the radius runs from
        // 0.35 in the notches to 1 at the tips.
        float arm = std::pow(0.5f + 0.5f * std::cos(a * arms), 1.6f);
        float r = radius * (0.35f + 0.65f * arm);
        Vec3 p(std::cos(a) * r, std::sin(a) * r, radius * 0.02f);
        m.Add(p, Normalize(Vec3(p.x, p.y, radius * 1.5f)),
              Vec2(0.5f + p.x / radius * 0.5f, 0.5f - p.y / radius * 0.5f));
    }
    // The rim has 41 points, the last one repeating the first, so the final triangle needs no wrap
    // of the index.
    for (int i = 0; i < seg; ++i)
        m.Tri(centre, centre + 1 + uint32_t(i), centre + 2 + uint32_t(i));
    return m;
}

Mesh Orb(float radius)
{
    Mesh m = MakeSphere(radius, 16, 24);
    return m;
}

Mesh FlatQuad(float sx, float sy)
{
    Mesh m;
    Vec3 n(0, 0, 1);
    uint32_t a = m.Add(Vec3(-sx / 2, -sy / 2, 0), n, Vec2(0, 1));
    uint32_t b = m.Add(Vec3(sx / 2, -sy / 2, 0), n, Vec2(1, 1));
    uint32_t c = m.Add(Vec3(sx / 2, sy / 2, 0), n, Vec2(1, 0));
    uint32_t d = m.Add(Vec3(-sx / 2, sy / 2, 0), n, Vec2(0, 0));
    m.Quad(a, b, c, d);
    return m;
}

} // namespace shapes
} // namespace scenegen
