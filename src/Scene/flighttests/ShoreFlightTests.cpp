// The automatic flight over the generated shore with the shipped tuning values, the
// renderer's own collision world and the testing mode's fixed step: for a long stretch
// of scene time, and until every camera and every way of the camera graph has had its
// turn, the view stays finite, above sand and water, keeps no roll in transitions and
// no more than the eased move speed; and the camera, shaken as far as its noise ever
// reaches, keeps farther than its near plane and a margin from every palm trunk, ruin
// and rock. Keeps a plan of the flown track (flight-plan.png) and reports the processor
// time of building the collision world and of one flight update.
#include "Engine/Scene/CameraControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/NoiseModifiers.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Shore/ShoreObstacles.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "FlightPlan.h"
#include "TestDevice.h"

#include <btBulletCollisionCommon.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

constexpr float kStep = 0.01f;             // the testing mode's fixed step, seconds
constexpr float kLeastFlight = 600.0f;     // ten minutes of scene time at least...
constexpr float kFreeFlight = 18000.0f;    // ...until every camera had its turn and every way...
constexpr float kLongestFlight = 36000.0f; // ...flown, restarted where it must be
constexpr int kRestarts = 40;
// What the view must keep clear of: the palm trunks (not their crowns), the ruins and
// the rocks, headlands included.
const char* const kObstacles = "(Palm|Temple|Sphinx|Rock|Cliff)[0-9][0-9]";
const char* const kGround[] = {"Sand01", "Beach01", "Hill01"};
// Beyond the near plane's distance: its corners lie farther off than its middle (some
// 75 units for a near plane of 55 at the widest view, 0.85 radians high on a 16:9
// screen), and a view that touches an obstacle there already cuts into it.
constexpr float kClearanceMargin = 25.0f;
// The translation noise's clock repeats after this many units.
constexpr float kNoisePeriod = 256.0f;

double ProcessorSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER u;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return static_cast<double>(u.QuadPart) * 1e-7;
}

// The world-space triangles of every mesh of an object.
std::vector<D3DXVECTOR3> WorldTriangles(GeomObject* object)
{
    std::vector<D3DXVECTOR3> corners;
    for (int m = 0; m < object->GetMeshCount(); ++m)
    {
        const Mesh* mesh = object->GetMesh(m);
        std::vector<D3DXVECTOR3> positions(mesh->GetVertexCount());
        if (positions.empty())
            continue;
        mesh->CopyVertices(positions.data(), static_cast<unsigned>(positions.size() * sizeof(D3DXVECTOR3)),
                           D3DFVF_XYZ);
        for (int i = 0; i + 2 < mesh->GetIndexCount(); i += 3)
            for (int k = 0; k < 3; ++k)
            {
                D3DXVECTOR3 p = positions[std::min<std::size_t>(mesh->GetIndex(i + k), positions.size() - 1)];
                D3DXVec3TransformCoord(&p, &p, &object->GetWorldMatrix());
                corners.push_back(p);
            }
    }
    return corners;
}

// The ground as a Bullet world of world-space triangles, for the height below a point.
class Ground
{
public:
    Ground() : m_Dispatcher(&m_Configuration), m_World(&m_Dispatcher, &m_Broadphase, &m_Configuration) {}
    // The world lets go of its objects while they still live: it is destroyed after them.
    ~Ground()
    {
        for (const std::unique_ptr<btCollisionObject>& object : m_Objects)
            m_World.removeCollisionObject(object.get());
    }
    Ground(const Ground&) = delete;
    Ground& operator=(const Ground&) = delete;

    void Add(const std::vector<D3DXVECTOR3>& corners)
    {
        auto mesh = std::make_unique<btTriangleMesh>(true, false);
        for (std::size_t i = 0; i + 2 < corners.size(); i += 3)
            mesh->addTriangle(btVector3(corners[i].x, corners[i].y, corners[i].z),
                              btVector3(corners[i + 1].x, corners[i + 1].y, corners[i + 1].z),
                              btVector3(corners[i + 2].x, corners[i + 2].y, corners[i + 2].z), false);
        if (mesh->getNumTriangles() == 0)
            return;
        auto shape = std::make_unique<btBvhTriangleMeshShape>(mesh.get(), true);
        auto object = std::make_unique<btCollisionObject>();
        object->setCollisionShape(shape.get());
        m_World.addCollisionObject(object.get());
        m_Meshes.push_back(std::move(mesh));
        m_Shapes.push_back(std::move(shape));
        m_Objects.push_back(std::move(object));
    }

    // The highest surface straight below p (or -1e9 where there is none).
    float HeightBelow(const D3DXVECTOR3& p)
    {
        const btVector3 from(p.x, p.y, 1e6f), to(p.x, p.y, -1e6f);
        btCollisionWorld::ClosestRayResultCallback ray(from, to);
        m_World.rayTest(from, to, ray);
        return ray.hasHit() ? ray.m_hitPointWorld.z() : -1e9f;
    }

private:
    btDefaultCollisionConfiguration m_Configuration;
    btCollisionDispatcher m_Dispatcher;
    btDbvtBroadphase m_Broadphase;
    btCollisionWorld m_World;
    std::vector<std::unique_ptr<btTriangleMesh>> m_Meshes;
    std::vector<std::unique_ptr<btBvhTriangleMeshShape>> m_Shapes;
    std::vector<std::unique_ptr<btCollisionObject>> m_Objects;
};

D3DXVECTOR3 ClosestOnTriangle(const D3DXVECTOR3& p, const D3DXVECTOR3& a, const D3DXVECTOR3& b,
                              const D3DXVECTOR3& c)
{
    // Ericson, Real-Time Collision Detection, 5.1.5.
    const D3DXVECTOR3 ab = b - a, ac = c - a, ap = p - a;
    const float d1 = D3DXVec3Dot(&ab, &ap), d2 = D3DXVec3Dot(&ac, &ap);
    if (d1 <= 0 && d2 <= 0)
        return a;
    const D3DXVECTOR3 bp = p - b;
    const float d3 = D3DXVec3Dot(&ab, &bp), d4 = D3DXVec3Dot(&ac, &bp);
    if (d3 >= 0 && d4 <= d3)
        return b;
    const float vc = d1 * d4 - d3 * d2;
    if (vc <= 0 && d1 >= 0 && d3 <= 0)
        return a + ab * (d1 / (d1 - d3));
    const D3DXVECTOR3 cp = p - c;
    const float d5 = D3DXVec3Dot(&ab, &cp), d6 = D3DXVec3Dot(&ac, &cp);
    if (d6 >= 0 && d5 <= d6)
        return c;
    const float vb = d5 * d2 - d1 * d6;
    if (vb <= 0 && d2 >= 0 && d6 <= 0)
        return a + ac * (d2 / (d2 - d6));
    const float va = d3 * d6 - d5 * d4;
    if (va <= 0 && d4 - d3 >= 0 && d5 - d6 >= 0)
        return b + (c - b) * ((d4 - d3) / ((d4 - d3) + (d5 - d6)));
    const float denom = 1.0f / (va + vb + vc);
    return a + ab * (vb * denom) + ac * (vc * denom);
}

// The obstacles' real triangles, for the distance of a point from the nearest of them.
class Obstacles
{
public:
    void Add(const std::string& name, std::vector<D3DXVECTOR3> corners)
    {
        if (corners.empty())
            return;
        Obstacle o{name, std::move(corners), {}, {}};
        o.lo = o.hi = o.corners[0];
        for (const D3DXVECTOR3& p : o.corners)
        {
            D3DXVec3Minimize(&o.lo, &o.lo, &p);
            D3DXVec3Maximize(&o.hi, &o.hi, &p);
        }
        m_Obstacles.push_back(std::move(o));
    }
    std::size_t GetCount() const { return m_Obstacles.size(); }

    // Lowers `distance` to p's distance from the nearest obstacle where that is less,
    // naming it; an obstacle whose bounds lie farther spares its triangles.
    void Nearest(const D3DXVECTOR3& p, float& distance, std::string& name) const
    {
        for (const Obstacle& o : m_Obstacles)
        {
            const D3DXVECTOR3 gap(std::max({o.lo.x - p.x, p.x - o.hi.x, 0.0f}),
                                  std::max({o.lo.y - p.y, p.y - o.hi.y, 0.0f}),
                                  std::max({o.lo.z - p.z, p.z - o.hi.z, 0.0f}));
            if (D3DXVec3Length(&gap) >= distance)
                continue;
            for (std::size_t i = 0; i + 2 < o.corners.size(); i += 3)
            {
                const D3DXVECTOR3 d =
                    p - ClosestOnTriangle(p, o.corners[i], o.corners[i + 1], o.corners[i + 2]);
                const float length = D3DXVec3Length(&d);
                if (length < distance)
                {
                    distance = length;
                    name = o.name;
                }
            }
        }
    }

private:
    struct Obstacle
    {
        std::string name;
        std::vector<D3DXVECTOR3> corners;
        D3DXVECTOR3 lo, hi;
    };
    std::vector<Obstacle> m_Obstacles;
};

// How far the flight's translation noise moves the view from the flown pose at full
// strength, per world axis: the largest it gives over a whole period of its clock.
D3DXVECTOR3 ShakeReach(CTimer* clock, const D3DXVECTOR3& strength)
{
    CNoiseTranslation noise;
    noise.SetStrength(strength);
    noise.SetFrequency(1.0f);
    D3DXVECTOR3 reach(0, 0, 0);
    for (int step = 0; step * kStep <= kNoisePeriod; ++step)
    {
        clock->Update();
        const D3DXVECTOR3 n = noise.Evaluate();
        reach = D3DXVECTOR3(std::max(reach.x, std::fabs(n.x)), std::max(reach.y, std::fabs(n.y)),
                            std::max(reach.z, std::fabs(n.z)));
    }
    return reach;
}

// The least clearance of one piece of the flight (a camera's path or a way between two
// cameras) and the obstacle it is least from.
struct Piece
{
    float distance = 1e30f;
    std::string obstacle;
};

D3DXVECTOR3 Position(const D3DXMATRIX& m)
{
    return D3DXVECTOR3(m._41, m._42, m._43);
}

} // namespace

TEST(ShoreFlight, TheFlightVisitsEveryCameraAndWayClearOfObstaclesGroundAndWater)
{
    IDirect3DDevice9* device = TestDevice::Get({320, 180, false});
    ASSERT_NE(device, nullptr) << "no Direct3D 9 HAL device";
    EnableDebugTimer();
    CTimer* clock = GetGlobalTimer();
    clock->SetSpeed(kStep);
    std::srand(1);

    Scene scene(device);
    ASSERT_TRUE(scene.Load("verdalmont.SSS", nullptr));
    TuningControl tuning;
    ASSERT_TRUE(tuning.Load());
    ASSERT_TRUE(tuning.Exists("Camera.Control.MoveSpeed"));
    ASSERT_TRUE(tuning.Exists("ControlledCamera.NearPlane"));
    const float nearPlane = *tuning.GetValue("ControlledCamera.NearPlane");

    CameraControl control;
    const std::vector<Camera*> cameras = scene.GetCameras();
    ASSERT_GE(cameras.size(), 2u);
    for (Camera* camera : cameras)
        control.AddCamera(camera);
    control.RegisterTuning(&tuning, "Camera.Control");

    Ground ground;
    Obstacles obstacles;
    std::vector<FlightPlan::Layer> plan;
    scene.ForEachObject(".*", [&](Object* object) {
        if (object->GetType() != ObjectKind::GeomObject)
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        const std::string& name = object->GetName();
        const bool isGround = std::find(std::begin(kGround), std::end(kGround), name) != std::end(kGround);
        if (isGround)
            ground.Add(WorldTriangles(geometry));
        if (isGround || name.rfind("Bottom", 0) == 0)
            plan.push_back(
                {WorldTriangles(geometry),
                 name == "Hill01" ? D3DXCOLOR(0.25f, 0.45f, 0.16f, 1) : D3DXCOLOR(0.93f, 0.86f, 0.68f, 1),
                 true});
        else if (name.rfind("Temple", 0) == 0 || name.rfind("Sphinx", 0) == 0)
            plan.push_back({WorldTriangles(geometry), D3DXCOLOR(0.85f, 0.55f, 0.30f, 1), false});
        else if (name.rfind("Palm_leaves", 0) == 0)
            plan.push_back({WorldTriangles(geometry), D3DXCOLOR(0.10f, 0.55f, 0.12f, 1), false});
        else if (name.rfind("Palm", 0) == 0)
            plan.push_back({WorldTriangles(geometry), D3DXCOLOR(0.40f, 0.28f, 0.15f, 1), false});
    });
    scene.ForEachObject(kObstacles, [&](Object* object) {
        if (GeomObject* geom = AsGeomObject(object))
            obstacles.Add(object->GetName(), WorldTriangles(geom));
    });
    ASSERT_GE(obstacles.GetCount(), 4u);

    // The renderer's own collision world and camera graph.
    const std::size_t mark = g_Log.GetText().size();
    const double buildStart = ProcessorSeconds();
    BuildShoreCollisionWorld(scene, control);
    const double worldSeconds = ProcessorSeconds() - buildStart;
    control.BuildCameraGraph();
    const double graphSeconds = ProcessorSeconds() - buildStart - worldSeconds;
    ASSERT_EQ(control.GetEntries().size(), cameras.size());
    std::set<std::pair<std::string, std::string>> ways;
    for (const CameraControl::CameraEntry& entry : control.GetEntries())
    {
        EXPECT_FALSE(entry.links.empty()) << entry.camera->GetName() << " has no link";
        std::printf("%s links to", entry.camera->GetName().c_str());
        for (const CameraControl::CameraEntry* link : entry.links)
        {
            std::printf(" %s", link->camera->GetName().c_str());
            ways.insert({entry.camera->GetName(), link->camera->GetName()});
        }
        std::printf("\n");
    }
    std::printf("collision world: %d bodies from the objects \"%s\" in %.1f ms of processor time; camera "
                "graph %.1f ms\n",
                control.GetCollisionBodyCount(), kShoreObstaclePattern, worldSeconds * 1000.0,
                graphSeconds * 1000.0);

    // The view is shaken at most this far from the flown pose, in any direction.
    const D3DXVECTOR3 reachByAxis = ShakeReach(clock, control.GetTranslationNoise().GetStrength());
    const float reach = D3DXVec3Length(&reachByAxis);
    const float leastClearance = nearPlane + kClearanceMargin;
    std::printf("shake reaches %.1f, %.1f, %.1f (%.1f in all); the view must keep more than %.0f (near plane "
                "%.0f, margin %.0f) from every trunk, ruin and rock\n",
                reachByAxis.x, reachByAxis.y, reachByAxis.z, reach, leastClearance, nearPlane,
                kClearanceMargin);

    const float moveSpeed = control.GetMoveSpeed();
    // A transition eases in and out along a cosine: its peak speed is π/2 times its mean.
    const float speedLimit = moveSpeed * static_cast<float>(D3DX_PI) / 2.0f * 1.02f;
    std::set<std::string> visited;
    std::set<std::pair<std::string, std::string>> flownWays;
    std::map<std::string, Piece> pieces;
    std::vector<FlightPlan::TrackPoint> track;
    D3DXVECTOR3 previous(0, 0, 0);
    const Object* previousCamera = nullptr;
    float fastest = 0.0f, worstRoll = 0.0f, lowestClearance = 1e9f, nearestSeen = 1e30f;
    std::string nearestSeenObstacle;
    int stateChanges = 0, lastState = control.GetState(), failures = 0;
    int steps = 0, transitionsEnded = 0;
    bool broken = false;
    // Flies until `done` or the longest flight.
    auto fly = [&](auto done) {
        for (; !broken && steps * kStep < kLongestFlight && !done(); ++steps)
        {
            clock->Update();
            const bool wasTransition = control.GetState() == CameraControl::kTransition;
            control.Update();
            transitionsEnded += wasTransition && control.GetState() != CameraControl::kTransition ? 1 : 0;
            Object* camera = control.GetCurrentCamera();
            if (!camera)
            {
                ADD_FAILURE() << "no current camera at " << steps * kStep << " s";
                broken = true;
                break;
            }
            const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
            camera->UpdateWorldMatrix(camera->GetParent() ? &camera->GetParent()->GetWorldMatrix()
                                                          : &identity);
            camera->Update();
            if (visited.insert(camera->GetName()).second || camera != previousCamera)
                std::printf("%.0f s: %s\n", steps * kStep, camera->GetName().c_str());
            stateChanges += control.GetState() != lastState ? 1 : 0;
            lastState = control.GetState();
            const bool moving = control.GetState() == CameraControl::kPlayPath ||
                                control.GetState() == CameraControl::kTransition;
            const bool transition =
                control.GetState() == CameraControl::kTransition && control.GetNextEntry();
            if (transition)
                flownWays.insert({camera->GetName(), control.GetNextEntry()->camera->GetName()});

            // The unshaken pose: the path or transition the flight chose.
            const D3DXVECTOR3 p = Position(camera->GetLocalMatrix());
            const D3DXVECTOR3 seen = Position(camera->GetWorldMatrix());
            if (!(std::isfinite(seen.x) && std::isfinite(seen.y) && std::isfinite(seen.z)))
            {
                ADD_FAILURE() << "not finite at " << steps * kStep << " s";
                broken = true;
                break;
            }
            if (camera == previousCamera && moving)
            {
                const D3DXVECTOR3 d = p - previous;
                fastest = std::max(fastest, D3DXVec3Length(&d) / kStep);
            }
            if (control.GetState() == CameraControl::kTransition)
                worstRoll = std::max(worstRoll, std::fabs(camera->GetLocalMatrix()._13));
            previous = p;
            previousCamera = camera;

            // Every tenth of a second: the flown pose and the shaken view stay above the
            // floor; the flown pose, shaken as far as the noise reaches in any direction,
            // keeps clear of every obstacle. The waits stand at a path's ends.
            if (steps % 10 == 0)
            {
                const float floor = std::max(0.0f, ground.HeightBelow(seen));
                lowestClearance = std::min(lowestClearance, seen.z - floor);
                const std::string name =
                    transition ? camera->GetName() + " to " + control.GetNextEntry()->camera->GetName()
                               : "path of " + camera->GetName();
                Piece& piece = pieces[name];
                obstacles.Nearest(p, piece.distance, piece.obstacle);
                obstacles.Nearest(seen, nearestSeen, nearestSeenObstacle);
                if (seen.z <= floor || p.z <= floor)
                {
                    if (++failures <= 5)
                        ADD_FAILURE() << camera->GetName() << " flown at (" << p.x << ", " << p.y << ", "
                                      << p.z << "), seen at (" << seen.x << ", " << seen.y << ", " << seen.z
                                      << ") in state " << control.GetState() << " at " << steps * kStep
                                      << " s below the floor " << floor;
                }
            }
            if (steps % 50 == 0)
                track.push_back({seen, control.GetState()});
        }
    };
    fly([&] {
        return steps * kStep >= kLeastFlight && visited.size() == cameras.size() &&
               (flownWays == ways || steps * kStep >= kFreeFlight);
    });
    // The flight turns straight back only where there is no other way on, so a way out of
    // a camera that only that way's end leads to is taken only first, by a flight that
    // starts there: such ways are flown from a flight restarted at their camera.
    for (int restart = 0; restart < kRestarts && !broken && flownWays != ways; ++restart)
    {
        std::string from;
        for (const auto& way : ways)
            if (!flownWays.count(way))
            {
                from = way.first;
                break;
            }
        for (Camera* camera : cameras)
            if (camera->GetName() == from)
                control.AddStartCamera(camera);
        control.BuildCameraGraph();
        const int ended = transitionsEnded;
        fly([&] { return transitionsEnded > ended; });
    }
    const float seconds = steps * kStep;
    std::printf(
        "flight: %.0f s of scene time, %zu of %zu cameras and %zu of %zu ways flown, %d state changes, "
        "fastest %.1f units/s (move speed %.1f), worst transition roll %.2g, lowest height above floor "
        "%.0f\n",
        seconds, visited.size(), cameras.size(), flownWays.size(), ways.size(), stateChanges, fastest,
        moveSpeed, worstRoll, lowestClearance);
    float least = 1e30f;
    std::string leastPiece;
    for (const auto& [name, piece] : pieces)
    {
        const float shaken = piece.distance - reach;
        std::printf("%-24s flown %6.1f, shaken %6.1f from %s\n", name.c_str(), piece.distance, shaken,
                    piece.obstacle.c_str());
        EXPECT_GT(shaken, leastClearance) << name << " comes within " << piece.distance << " of "
                                          << piece.obstacle << ", shaken within " << shaken;
        if (shaken < least)
        {
            least = shaken;
            leastPiece = name + " from " + piece.obstacle;
        }
    }
    std::printf("least distance of the view shaken at its largest from a trunk, ruin or rock: %.1f (%s; "
                "must exceed %.0f); as shaken in this flight: %.1f from %s\n",
                least, leastPiece.c_str(), leastClearance, nearestSeen, nearestSeenObstacle.c_str());
    // The update alone, over many frames: one frame is below the clock's resolution.
    constexpr int kTimedFrames = 2000000;
    const double timedStart = ProcessorSeconds();
    for (int i = 0; i < kTimedFrames; ++i)
    {
        clock->Update();
        control.Update();
    }
    const double updateSeconds = (ProcessorSeconds() - timedStart) / kTimedFrames;
    std::printf("flight update: %.2f us of processor time per frame (mean over %d frames)\n",
                updateSeconds * 1e6, kTimedFrames);
    RecordProperty("collision_world_ms", static_cast<int>(worldSeconds * 1000.0));
    RecordProperty("update_ns", static_cast<int>(updateSeconds * 1e9));
    RecordProperty("least_shaken_clearance", static_cast<int>(least));

    EXPECT_GE(seconds, kLeastFlight);
    EXPECT_EQ(visited.size(), cameras.size());
    EXPECT_EQ(flownWays, ways);
    EXPECT_GE(stateChanges, 4 * static_cast<int>(cameras.size()));
    EXPECT_LE(fastest, speedLimit);
    EXPECT_LT(worstRoll, 1e-3f);
    EXPECT_EQ(failures, 0);

    std::vector<D3DXVECTOR3> starts;
    for (Camera* camera : cameras)
        starts.push_back(Position(camera->GetKeyframe(0)->matrix));
    EXPECT_TRUE(FlightPlan::Write(device, "flight-plan.png", plan, track, starts));
    // Obstacles may hold triangles without area (logged); no camera may be left without a way on.
    const std::string log = g_Log.GetText().substr(mark);
    EXPECT_EQ(log.find("has no free passage"), std::string::npos) << log;
}
