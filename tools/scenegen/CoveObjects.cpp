#include <cmath>
#include <cstdio>

#include "Chunks.h"
#include "Content.h"
#include "Noise.h"
#include "Shapes.h"
#include "Terrain.h"

namespace scenegen
{
namespace
{

std::string Numbered(const char* fmt, int i)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, fmt, i);
    return buf;
}

// A grid that follows the shore: x across the cove, d the distance from the
// resting waterline. uv1 = the grid parameters (unique, for light maps).
template <typename H>
Mesh ShoreGrid(float x0, float x1, float d0, float d1, int nx, int nd, float uvScale, H height)
{
    Mesh m;
    for (int j = 0; j <= nd; ++j)
        for (int i = 0; i <= nx; ++i)
        {
            float x = Lerp(x0, x1, float(i) / nx), d = Lerp(d0, d1, float(j) / nd);
            float y = terrain::ShoreY(x) + d;
            Vertex v;
            v.p = {x, y, height(x, y, d)};
            v.uv0 = {x * uvScale, -y * uvScale};
            v.uv1 = {float(i) / nx, 1.f - float(j) / nd};
            m.Add(v);
        }
    for (int j = 0; j < nd; ++j)
        for (int i = 0; i < nx; ++i)
        {
            uint32_t a = uint32_t(j * (nx + 1) + i), b = a + 1, c = a + uint32_t(nx + 1) + 1,
                     e = a + uint32_t(nx + 1);
            m.Quad(a, b, c, e);
        }
    m.SmoothNormals();
    return m;
}

float Ground(float x, float y)
{
    return terrain::Height(x, y);
}
Vec3 OnGround(float x, float d)
{
    float y = terrain::ShoreY(x) + d;
    return {x, y, Ground(x, y)};
}

struct Builder
{
    SceneContent& c;

    ObjectDef& Add(const std::string& name, ObjectDef::Kind kind, const Vec3& pivot, Mesh worldMesh,
                   const std::string& material, const std::string& parent = "")
    {
        ObjectDef o;
        o.name = name;
        o.kind = kind;
        o.parent = parent;
        Vec3 parentPos;
        if (!parent.empty())
            parentPos = c.WorldMatrix(*c.FindObject(parent)).Row(3);
        o.local = Mat4::Translation(pivot - parentPos);
        if (!worldMesh.vertices.empty())
        {
            worldMesh.Transform(Mat4::Translation(-pivot));
            worldMesh.material = material;
            o.meshes.push_back(worldMesh);
        }
        c.objects.push_back(o);
        return c.objects.back();
    }
    ObjectDef& Marker(const std::string& name, const Vec3& pos, const std::string& parent = "")
    {
        ObjectDef& o = Add(name, ObjectDef::Kind::Marker, pos, Mesh(), "", parent);
        o.castsShadow = false;
        return o;
    }
};

} // namespace

void MakeObjects(SceneContent& c)
{
    Builder b{c};
    using K = ObjectDef::Kind;

    // Sky dome and sun: far away, drawn without fog.
    {
        Mesh dome;
        const int rings = 24, seg = 48;
        const float radius = 50000, below = 4.f * kPi / 180.f;
        for (int j = 0; j <= rings; ++j)
        {
            float v = float(j) / rings;
            float el = kPi / 2 - v * (kPi / 2 + below);
            for (int i = 0; i <= seg; ++i)
            {
                float u = float(i) / seg, az = u * 2 * kPi;
                Vec3 d(std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el));
                dome.Add(d * radius, -d, Vec2(u, v));
            }
        }
        for (int j = 0; j < rings; ++j)
            for (int i = 0; i < seg; ++i)
            {
                uint32_t a = uint32_t(j * (seg + 1) + i), e = a + uint32_t(seg + 1);
                // Seen from inside.
                dome.Quad(a, e, e + 1, a + 1);
            }
        ObjectDef& sky = b.Add(
            "Sky01", K::Sky, Vec3(0, -2000, 0),
            [&] {
                dome.Transform(Mat4::Translation(Vec3(0, -2000, 0)));
                return dome;
            }(),
            "Sky 01");
        sky.castsShadow = false;
        Vec3 s = c.sunDir;
        Vec3 centre = Vec3(0, -2000, 0) + s * 45000.f;
        Vec3 r = Normalize(Cross(s, Vec3(0, 0, 1))), u = Cross(r, s);
        float half = 6300;
        Mesh quad;
        Vec3 n = -s;
        uint32_t q0 = quad.Add(centre - r * half - u * half, n, Vec2(0, 1));
        uint32_t q1 = quad.Add(centre + r * half - u * half, n, Vec2(1, 1));
        uint32_t q2 = quad.Add(centre + r * half + u * half, n, Vec2(1, 0));
        uint32_t q3 = quad.Add(centre - r * half + u * half, n, Vec2(0, 0));
        quad.Quad(q0, q1, q2, q3);
        b.Add("Sun01", K::Sky, centre, quad, "Sun 01").castsShadow = false;
    }

    // The sea surface: dense near the cove, coarse towards the horizon.
    {
        Mesh water;
        const int nx = 64, ny = 48;
        for (int j = 0; j <= ny; ++j)
            for (int i = 0; i <= nx; ++i)
            {
                float t = float(i) / nx * 2 - 1, s = float(j) / ny;
                float x = 60000.f * (t < 0 ? -1.f : 1.f) * std::pow(std::fabs(t), 2.2f);
                float y = -5000.f + 65000.f * std::pow(s, 2.2f);
                water.Add(Vec3(x, y, 0), Vec3(0, 0, 1), Vec2(x / 1500.f, -y / 1500.f));
            }
        for (int j = 0; j < ny; ++j)
            for (int i = 0; i < nx; ++i)
            {
                uint32_t a = uint32_t(j * (nx + 1) + i), e = a + uint32_t(nx + 1);
                water.Quad(a, a + 1, e + 1, e);
            }
        b.Add("Water01", K::Water, Vec3(0, 0, 0), water, "Water 01").castsShadow = false;
    }

    // Ground. Neighbouring pieces overlap on ramps that dip under each other, so
    // the moving sand never opens a gap or shows an edge.
    // The sand runs on behind the headlands, so the coast never ends in open water.
    constexpr float coastX = 16000;
    // The surge lifts and lowers the sand by its amplitude and noise (about 40 units).
    // Where the moving sand and the still sea bottom meet, each dips steeply under the
    // other, further than that: side by side they would take turns in front as the sand
    // moves, and so they cross only along a narrow seam. The sand reaches out past where
    // the surge ever bares it; the bottom with its caustics takes over from there.
    constexpr float sandEnd = 800, bottomStart = 550, seam = 680;
    {
        Mesh sand =
            ShoreGrid(-coastX, coastX, -1100, sandEnd, 320, 38, 1.f / 400.f, [](float x, float y, float d) {
                return Ground(x, y) - 60.f * SmoothStep(-500, -1100, d) -
                       130.f * SmoothStep(seam - 40, seam + 80, d);
            });
        ObjectDef& o = b.Add("Sand01", K::Terrain, Vec3(0, 0, 34), sand, "Bump_Sand 01");
        o.lightmap = o.gridCoords = true;
        o.lightmapW = 1024;
        o.lightmapH = 256;
        o.chunkSize = kTerrainChunkSize;
    }
    {
        Mesh beach =
            ShoreGrid(-coastX, coastX, -3900, -400, 256, 35, 1.f / 400.f, [](float x, float y, float d) {
                return Ground(x, y) - 60.f * SmoothStep(-1000, -400, d) - 80.f * SmoothStep(-3500, -3900, d);
            });
        ObjectDef& o = b.Add("Beach01", K::Terrain, OnGround(0, -2200), beach, "Sand 02");
        o.lightmap = o.gridCoords = true;
        o.lightmapW = 1024;
        o.lightmapH = 256;
        o.chunkSize = kTerrainChunkSize;
    }
    {
        Mesh hill =
            ShoreGrid(-16000, 16000, -14000, -3400, 128, 53, 1.f / 500.f, [](float x, float y, float d) {
                return Ground(x, y) - 80.f * SmoothStep(-3800, -3400, d);
            });
        ObjectDef& o = b.Add("Hill01", K::Terrain, OnGround(0, -6000), hill, "Ground 01");
        o.lightmap = o.gridCoords = true;
        o.lightmapW = 512;
        o.lightmapH = 256;
        o.chunkSize = kTerrainChunkSize;
    }
    {
        // The bottom begins under the moving sand, deeper than the surge lowers it, and
        // rises past it at the seam; rows close together there keep its ramp steep.
        auto height = [](float x, float y, float d) {
            float edge = SmoothStep(coastX - 1500, coastX, std::fabs(x)) + SmoothStep(8000, 9500, d) +
                         1.2f * (1.f - SmoothStep(seam - 80, seam + 40, d));
            return Ground(x, y) - 80.f * std::min(1.f, edge);
        };
        Mesh bottom = ShoreGrid(-coastX, coastX, bottomStart, 1000, 160, 9, 1.f / 500.f, height);
        bottom.Append(ShoreGrid(-coastX, coastX, 1000, 9500, 160, 43, 1.f / 500.f, height));
        // No light map: the caustic effect lights the bottom by the sun (its material
        // must keep exactly its Diffuse and Alpha maps).
        b.Add("Bottom01", K::Terrain, OnGround(0, 5000), bottom, "Bottom 01").chunkSize = kTerrainChunkSize;
    }
    {
        Mesh deep = MakeHeightGrid(-45000, -3000, 45000, 45000, 90, 48, 1.f / 800.f, [](float x, float y) {
            return std::min(Ground(x, y) - 60.f, -300.f) + 40.f * Perlin2(x * 0.0005f, y * 0.0005f, 0, 0, 9);
        });
        ObjectDef& o = b.Add("Bottom02", K::Terrain, Vec3(0, 20000, -800), deep, "Bottom 02");
        o.lightmap = o.gridCoords = true;
        o.lightmapW = 256;
        o.lightmapH = 256;
        o.chunkSize = 4 * kTerrainChunkSize;
    }

    // Headlands: great rocks closing the cove on both sides.
    struct CliffShape
    {
        float x, y, r;
        Vec3 stretch;
        float rot;
    };
    const CliffShape cliffs[] = {{-10200, -900, 2100, {0.75f, 1.25f, 0.85f}, 0.3f},
                                 {-11200, 2300, 1800, {0.8f, 1.1f, 0.7f}, -0.4f},
                                 {9900, -700, 2300, {0.8f, 1.2f, 0.9f}, -0.25f},
                                 {11300, 2700, 1700, {0.75f, 1.2f, 0.65f}, 0.5f}};
    int n = 1;
    for (const CliffShape& s : cliffs)
    {
        Mesh rock = shapes::Rock(s.r, s.stretch, 500 + uint32_t(n), 4);
        Vec3 pos(s.x, s.y, std::max(Ground(s.x, s.y), -300.f) - s.r * 0.1f);
        rock.Transform(Mat4::RotationZ(s.rot) * Mat4::Translation(pos));
        ObjectDef& o = b.Add(Numbered("Cliff%02i", n++), K::Rock, pos, rock, "Bump_Rock 01");
        o.lightmap = true;
        o.lightmapW = o.lightmapH = 256;
    }
    // Boulders on the beach ends and in the shallows.
    const float boulders[][4] = {{-8300, -300, 260, 1},  {-7700, 500, 180, 2},  {-8800, 1300, 320, 3},
                                 {8200, -200, 300, 4},   {7600, 700, 160, 5},   {8700, 1500, 240, 6},
                                 {-6400, -2700, 150, 7}, {6900, -2600, 190, 8}, {-600, 1600, 120, 9}};
    n = 1;
    for (const auto& r : boulders)
    {
        Vec3 pos = OnGround(r[0], r[1]);
        Mesh rock = shapes::Rock(r[2], Vec3(1.1f, 0.9f, 0.7f), 600 + uint32_t(r[3]), 2);
        rock.Transform(Mat4::RotationZ(r[3]) * Mat4::Translation(pos));
        b.Add(Numbered("Rock%02i", n++), K::Rock, pos, rock, "Bump_Rock 02");
    }

    // The ruins. Their names are the camera's collision meshes.
    auto ruin = [&](const std::string& name, Mesh m, float x, float d, float rot) {
        Vec3 pos = OnGround(x, d);
        m.Transform(Mat4::RotationZ(rot) * Mat4::Translation(pos));
        ObjectDef& o = b.Add(name, K::Ruin, pos, m, "Bump_Stone 01");
        o.lightmap = true;
        o.lightmapW = o.lightmapH = 256;
    };
    ruin("Temple01", shapes::ColumnTemple(11), -4300, -2750, 0.12f);
    ruin("Temple02", shapes::Gateway(12), 600, -3650, 0.0f);
    ruin("Temple03", shapes::StepPyramid(13), 5000, -4400, -0.15f);
    ruin(
        "Sphinx01",
        [] {
            Mesh m = shapes::Sphinx();
            m.Transform(Mat4::Scaling(Vec3(1.5f, 1.5f, 1.5f)));
            return m;
        }(),
        2700, -2150, 0.1f);
    {
        const ObjectDef* gate = c.FindObject("Temple02");
        Vec3 pos = gate->local.Row(3) + Vec3(0, 360, 180);
        Mesh orb = shapes::Orb(40);
        orb.Transform(Mat4::Translation(pos));
        b.Add("Orb01", K::Small, pos, orb, "Bump_Glass 01");
    }

    // Palms along the backshore and on the first slopes, leaning to the sea.
    const float palms[][4] = {
        {-7100, -1900, 820, 0.5f},  {-6300, -2500, 900, 0.3f},  {-5300, -1600, 760, 0.6f},
        {-3100, -1700, 880, 0.55f}, {-2500, -2650, 980, 0.25f}, {-1300, -2300, 860, 0.4f},
        {-200, -1750, 780, 0.6f},   {1400, -1650, 840, 0.5f},   {3900, -1900, 900, 0.45f},
        {4700, -2850, 1000, 0.2f},  {5800, -1600, 800, 0.65f},  {6600, -2450, 920, 0.35f},
        {7500, -1800, 760, 0.55f},  {-2100, -4900, 1050, 0.2f}, {2300, -5300, 980, 0.25f},
        {-5600, -5000, 1000, 0.3f}, {6300, -5200, 1020, 0.2f},  {-600, -4300, 900, 0.3f}};
    n = 1;
    for (const auto& p : palms)
    {
        Vec3 base = OnGround(p[0], p[1]) - Vec3(0, 0, 20);
        Rng rng(700 + uint32_t(n));
        float sideways = rng.Range(-0.35f, 0.35f);
        Vec3 lean(sideways * p[3], p[3], 0);
        Vec3 top;
        Mesh trunk = shapes::PalmTrunk(p[2], lean, 800 + uint32_t(n), top);
        Mesh crown = shapes::PalmCrown(top, 900 + uint32_t(n));
        trunk.Transform(Mat4::Translation(base));
        crown.Transform(Mat4::Translation(base));
        b.Add(Numbered("Palm%02i", n), K::Plant, base, trunk, "Palm_bark 01");
        ObjectDef& leaves =
            b.Add(Numbered("Palm_leaves%02i", n), K::Plant, base + top, crown, "Palm_leaves 01");
        leaves.shadowAlpha = c.keep["palm_leaves"].get();
        ++n;
    }
    // The jungle on the slopes: more palms, then broad-leaved trees in groups.
    auto nearRuin = [](float x, float d) {
        return (std::fabs(x - 600) < 1500 && d > -4700) || (std::fabs(x - 5000) < 1000 && d > -5500) ||
               (std::fabs(x + 4300) < 900 && d > -3600);
    };
    for (int i = 0; i < 18; ++i)
    {
        Rng rng(1500 + uint32_t(i));
        float x = -13000 + i * 1500 + rng.Range(-400, 400), d = rng.Range(-8500, -4300);
        if (nearRuin(x, d))
            d -= 1500;
        Vec3 base = OnGround(x, d) - Vec3(0, 0, 20);
        Vec3 lean(rng.Range(-0.2f, 0.2f), rng.Range(0.05f, 0.3f), 0);
        Vec3 top;
        Mesh trunk = shapes::PalmTrunk(rng.Range(900, 1300), lean, 1600 + uint32_t(i), top);
        Mesh crown = shapes::PalmCrown(top, 1700 + uint32_t(i));
        trunk.Transform(Mat4::Translation(base));
        crown.Transform(Mat4::Translation(base));
        b.Add(Numbered("Palm%02i", n), K::Plant, base, trunk, "Palm_bark 01");
        ObjectDef& leaves =
            b.Add(Numbered("Palm_leaves%02i", n), K::Plant, base + top, crown, "Palm_leaves 01");
        leaves.shadowAlpha = c.keep["palm_leaves"].get();
        ++n;
    }
    for (int group = 0; group < 8; ++group)
    {
        Mesh crowns, trunks;
        float gx0 = -15000 + group * 3750.f;
        for (int i = 0; i < 28; ++i)
        {
            Rng rng(2000 + uint32_t(group * 100 + i));
            float x = gx0 + rng.Range(0, 3750), d = rng.Range(-10500, -4100);
            if (nearRuin(x, d))
                continue;
            Vec3 base = OnGround(x, d) - Vec3(0, 0, 30);
            float h = rng.Range(700, 1300);
            Mesh crown = shapes::JungleTree(h, 2100 + uint32_t(group * 100 + i));
            crown.Transform(Mat4::RotationZ(rng.Range(0, 6.28f)) * Mat4::Translation(base));
            crowns.Append(crown);
            Mesh trunk = MakeCylinder(28, 16, 0, h * 0.75f, 7, false, 1.f / 200.f);
            trunk.Transform(Mat4::Translation(base));
            trunks.Append(trunk);
        }
        Vec3 pivot = OnGround(gx0 + 1875, -7000);
        crowns.material = "Tree_leaves 01";
        trunks.material = "Palm_bark 01";
        ObjectDef& o = b.Add(Numbered("Jungle%02i", group + 1), K::Plant, pivot, crowns, "Tree_leaves 01");
        trunks.Transform(Mat4::Translation(-pivot));
        o.meshes.push_back(trunks);
        o.shadowAlpha = c.keep["canopy"].get();
    }
    // Undergrowth along the edge of the jungle.
    n = 1;
    for (int i = 0; i < 60; ++i)
    {
        Rng rng(1000 + uint32_t(i));
        float x = -8500 + (i % 26) * 680 + rng.Range(-200, 200);
        float d =
            rng.Range(-3900, -3300) - (i % 3 == 0 ? 900.f : 0.f) - (i >= 26 ? rng.Range(800, 5000) : 0.f);
        if (std::fabs(x - 600) < 1300 || std::fabs(x + 4300) < 800 || std::fabs(x - 5000) < 700)
            d -= 1200; // keep the ruins clear
        Vec3 base = OnGround(x, d);
        Mesh bush = shapes::Bush(rng.Range(140, 260), 1100 + uint32_t(i));
        bush.Transform(Mat4::Translation(base));
        ObjectDef& o = b.Add(Numbered("Bush%02i", n++), K::Plant, base, bush, "Bush 01");
        o.shadowAlpha = c.keep["bush"].get();
    }

    // Under the water: a starfish in the shallows.
    {
        Vec3 pos = OnGround(-1500, 900) + Vec3(0, 0, 2);
        Mesh star = shapes::Starfish(14);
        star.Transform(Mat4::RotationZ(0.7f) * Mat4::Translation(pos));
        b.Add("Starfish01", K::Small, pos, star, "Starfish 01").castsShadow = false;
    }

    // Foam: the swash strip on the sand, the emission points (children of the
    // sand, which the wave moves) and the particle templates, kept out of sight
    // below the sea floor. The particles float on the water and run some 600
    // units up the beach while the wave falls back: emitted out in the shallows
    // they reach the water's edge with the running-up water, and are left lying
    // on the sand as it runs back.
    {
        const std::string sand = "Sand01";
        Mesh strip;
        // It spans the whole sweep of the water's edge over the surge (about 400 units
        // either side of the resting waterline), where the foam effect draws its line.
        const int nx = 150, nd = 16;
        for (int j = 0; j <= nd; ++j)
            for (int i = 0; i <= nx; ++i)
            {
                float x = Lerp(-7500, 7500, float(i) / nx), d = Lerp(520, -560, float(j) / nd);
                Vec3 p = OnGround(x, d) + Vec3(0, 0, 1);
                strip.Add(p, Vec3(0, 0, 1), Vec2(x / 1200.f, float(j) / nd));
            }
        for (int j = 0; j < nd; ++j)
            for (int i = 0; i < nx; ++i)
            {
                uint32_t a = uint32_t(j * (nx + 1) + i), e = a + uint32_t(nx + 1);
                strip.Quad(a, e, e + 1, a + 1);
            }
        strip.SmoothNormals();
        b.Add("Foam_post01", K::Foam, OnGround(0, -150), strip, "Foam_post 01", sand).castsShadow = false;
        n = 1;
        for (float x = -6000; x <= 6000.5f; x += 500, ++n)
            b.Marker(Numbered("Dummy_foam%02i", n), Vec3(x, terrain::ShoreY(x) + 400, 0), sand);
        b.Add(
             "Foam01", K::Foam, Vec3(0, 0, -4000),
             [] {
                 Mesh q = shapes::FlatQuad(120, 90);
                 q.Transform(Mat4::Translation(Vec3(0, 0, -4000)));
                 return q;
             }(),
             "Foam 01_01")
            .castsShadow = false;
        const float pieces[3][2] = {{40, 40}, {55, 32}, {34, 46}};
        for (int i = 0; i < 3; ++i)
        {
            Vec3 pos(300.f * (i + 1), 0, -4000);
            Mesh q = shapes::FlatQuad(pieces[i][0], pieces[i][1]);
            q.Transform(Mat4::Translation(pos));
            b.Add(Numbered("Foam_piece%02i", i + 1), K::Foam, pos, q, "Foam_piece 01").castsShadow = false;
        }
    }

    // One metre, for the sound listener's distance scale.
    b.Marker("Dummy_meter01", OnGround(0, -2600) + Vec3(0, 0, 150));
    b.Marker("Dummy_meter02", OnGround(0, -2600) + Vec3(100, 0, 150));
}

MaterialDef* SceneContent::FindMaterial(const std::string& name)
{
    for (MaterialDef& m : materials)
        if (m.name == name)
            return &m;
    return nullptr;
}

ObjectDef* SceneContent::FindObject(const std::string& name)
{
    for (ObjectDef& o : objects)
        if (o.name == name)
            return &o;
    return nullptr;
}

Mat4 SceneContent::WorldMatrix(const ObjectDef& o) const
{
    Mat4 m = o.local;
    const ObjectDef* cur = &o;
    while (!cur->parent.empty())
    {
        const ObjectDef* p = nullptr;
        for (const ObjectDef& q : objects)
            if (q.name == cur->parent)
                p = &q;
        if (!p)
            break;
        m = m * p->local;
        cur = p;
    }
    return m;
}

} // namespace scenegen
