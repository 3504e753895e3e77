#include <cmath>
#include <cstdio>

#include "Content.h"
#include "Terrain.h"

namespace scenegen
{
namespace
{

Vec3 CatmullRom(const Vec3& p0, const Vec3& p1, const Vec3& p2, const Vec3& p3, float t)
{
    float t2 = t * t, t3 = t2 * t;
    return (p1 * 2.f + (p2 - p0) * t + (p0 * 2.f - p1 * 5.f + p2 * 4.f - p3) * t2 +
            (p1 * 3.f - p0 - p2 * 3.f + p3) * t3) *
           0.5f;
}

// Point on the spline through `pts` at parameter s in [0, 1].
Vec3 SplineAt(const std::vector<Vec3>& pts, float s)
{
    int n = int(pts.size());
    float f = s * (n - 1);
    int i = std::min(n - 2, int(std::floor(f)));
    float t = f - i;
    Vec3 p0 = pts[std::max(0, i - 1)], p1 = pts[i], p2 = pts[i + 1], p3 = pts[std::min(n - 1, i + 2)];
    return CatmullRom(p0, p1, p2, p3, t);
}

// Ground or water below a point, whichever is higher.
float Floor(float x, float y)
{
    return std::max(0.f, terrain::Height(x, y));
}

// Camera world matrix: rows right, up, backwards (the camera looks along -Z), position.
Mat4 LookAt(const Vec3& eye, const Vec3& target)
{
    Vec3 f = Normalize(target - eye);
    Vec3 r = Normalize(Cross(f, Vec3(0, 0, 1)));
    Vec3 u = Cross(r, f);
    return Mat4::FromAxes(r, u, -f, eye);
}

struct PathPlan
{
    const char* name;
    // Control points: x, shore distance d, height above the floor.
    std::vector<Vec3> points;
    // Target: a fixed point, or (when `relative`) an offset from the eye.
    Vec3 target;
    bool relative;
    float fov;
    // The control points are world positions rather than shore-relative ones.
    bool world = false;
};

Vec3 Place(const Vec3& p)
{
    float y = terrain::ShoreY(p.x) + p.y;
    return {p.x, y, Floor(p.x, y) + p.z};
}

} // namespace

void MakeCameras(SceneContent& c)
{
    auto ruinTop = [&](const char* name, float z) {
        return c.FindObject(name)->local.Row(3) + Vec3(0, 0, z);
    };
    const Vec3 orb = c.FindObject("Orb01")->local.Row(3);
    const std::vector<PathPlan> plans = {
        {"Camera01",
         {{-6100, -250, 170}, {-5400, -320, 190}, {-4800, -280, 200}, {-4300, -200, 190}},
         Vec3(1600, 900, -120),
         true,
         0.85f},
        {"Camera02",
         {{1900, 4100, 260}, {1500, 3200, 240}, {1100, 2400, 220}, {900, 1900, 220}},
         ruinTop("Temple02", 420),
         false,
         0.75f},
        {"Camera03", {}, ruinTop("Sphinx01", 420), false, 0.8f},
        {"Camera04",
         {{350, -1050, 240}, {-900, -1350, 260}, {-1600, -1300, 260}, {-2200, -1250, 250}},
         Vec3(-900, 1700, -60),
         true,
         0.85f},
        {"Camera05",
         {{7200, 4300, 1500}, {6400, 4500, 1400}, {5500, 4600, 1300}, {4600, 4700, 1250}},
         Vec3(-200, -2600, 300),
         false,
         0.8f},
        {"Camera06",
         {{-3300, -2100, 290}, {-4000, -1950, 310}, {-4800, -1950, 300}, {-5500, -2000, 290}},
         ruinTop("Temple01", 260),
         false,
         0.8f},
        {"Camera07",
         {{1900, 2100, 230}, {3200, 1900, 240}, {4600, 1700, 250}, {6000, 1600, 260}},
         Vec3(2200, -700, -40),
         true,
         0.85f},
        // A slow pass round the glass orb before the gateway, close enough to see the
        // shore mirrored in it, above the pedestal and the rubble and clear of them.
        {"Camera08",
         {orb + Vec3(-250, 260, 150), orb + Vec3(-90, 300, 160), orb + Vec3(90, 290, 160),
          orb + Vec3(250, 190, 150)},
         orb,
         false,
         0.8f,
         true},
    };
    for (PathPlan plan : plans)
    {
        if (plan.points.empty())
        {
            // An arc in front of the sphinx. It begins where the way from the gateway
            // passes between the sphinx and the palm west of it, and ends where the way
            // back to the gateway runs into the sphinx (and is no way).
            Vec3 s = c.FindObject("Sphinx01")->local.Row(3);
            for (int i = 0; i < 5; ++i)
            {
                float a = (-25.f + i * 20.f) * kPi / 180.f;
                float x = s.x + 1350 * std::sin(a), y = s.y + 1350 * std::cos(a);
                plan.points.push_back({x, y - terrain::ShoreY(x), 220});
            }
        }
        std::vector<Vec3> pts;
        for (const Vec3& p : plan.points)
            pts.push_back(plan.world ? p : Place(p));
        // Sample the spline densely, then place keys every 60 units of path.
        std::vector<Vec3> dense;
        for (int i = 0; i <= 2000; ++i)
            dense.push_back(SplineAt(pts, i / 2000.f));
        std::vector<Vec3> keys{dense[0]};
        float acc = 0;
        for (size_t i = 1; i < dense.size(); ++i)
        {
            acc += Length(dense[i] - dense[i - 1]);
            if (acc >= 60.f || i + 1 == dense.size())
            {
                keys.push_back(dense[i]);
                acc = 0;
            }
        }
        CameraDef cam;
        cam.name = plan.name;
        cam.fov = plan.fov;
        for (const Vec3& eye : keys)
            cam.keys.push_back(LookAt(eye, plan.relative ? eye + plan.target : plan.target));
        c.cameras.push_back(cam);
    }
}

} // namespace scenegen
