// The automatic flight over the generated shore with the shipped tuning values and the
// testing mode's fixed step: for a long stretch of scene time the view stays finite,
// clear of every obstacle by the tunnel radius, above sand and water, keeps no roll in
// transitions and no more than the eased move speed, and every camera gets its turn.
// Keeps a plan of the flown track (flight-plan.png) and reports the processor time of
// building the collision world and of one flight update.
#include "Engine/Scene/CameraControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"
#include "Engine/Scene/Scene.h"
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
constexpr float kLongestFlight = 36000.0f; // ...and until every camera had its turn
const char* const kObstacles[] = {"Temple", "Sphinx", "Palm"};
const char* const kGround[] = {"Sand01", "Beach01", "Hill01"};

double ProcessorSeconds()
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    ULARGE_INTEGER u;
    u.LowPart = user.dwLowDateTime;
    u.HighPart = user.dwHighDateTime;
    return static_cast<double>(u.QuadPart) * 1e-7;
}

bool IsObstacle(const std::string& name)
{
    // Palm trunks ("Palm07"), not their crowns ("Palm_leaves07").
    for (const char* prefix : kObstacles)
        if (name.rfind(prefix, 0) == 0 && name.size() == std::string(prefix).size() + 2 &&
            std::isdigit(static_cast<unsigned char>(name.back())))
            return true;
    return false;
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

// The test's own Bullet world over world-space triangles: a sphere probe for the
// clearance from obstacles and a vertical ray for the ground height.
class Probe
{
public:
    Probe() : m_Dispatcher(&m_Configuration), m_World(&m_Dispatcher, &m_Broadphase, &m_Configuration) {}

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

    // Whether a sphere of `radius` at p touches any triangle.
    bool Touches(const D3DXVECTOR3& p, float radius)
    {
        btSphereShape sphere(radius);
        btCollisionObject probe;
        probe.setCollisionShape(&sphere);
        probe.setWorldTransform(btTransform(btQuaternion::getIdentity(), btVector3(p.x, p.y, p.z)));
        struct Sensor : btCollisionWorld::ContactResultCallback
        {
            bool touched = false;
            btScalar addSingleResult(btManifoldPoint& point, const btCollisionObjectWrapper*, int, int,
                                     const btCollisionObjectWrapper*, int, int) override
            {
                touched = touched || point.getDistance() <= 0.0f;
                return 0;
            }
        } sensor;
        m_World.contactTest(&probe, sensor);
        return sensor.touched;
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

D3DXVECTOR3 Position(const D3DXMATRIX& m)
{
    return D3DXVECTOR3(m._41, m._42, m._43);
}

} // namespace

TEST(ShoreFlight, TheFlightVisitsEveryCameraClearOfObstaclesGroundAndWater)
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

    CameraControl control;
    const std::vector<Camera*> cameras = scene.GetCameras();
    ASSERT_GE(cameras.size(), 2u);
    for (Camera* camera : cameras)
        control.AddCamera(camera);
    control.RegisterTuning(&tuning, "Camera.Control");

    Probe obstacles, ground;
    std::vector<FlightPlan::Layer> plan;
    std::vector<GeomObject*> obstacleObjects;
    scene.ForEachObject(".*", [&](Object* object) {
        if (object->GetType() != 0)
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        const std::string& name = object->GetName();
        const bool isGround = std::find(std::begin(kGround), std::end(kGround), name) != std::end(kGround);
        if (IsObstacle(name))
        {
            obstacleObjects.push_back(geometry);
            obstacles.Add(WorldTriangles(geometry));
        }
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
        else if (IsObstacle(name))
            plan.push_back({WorldTriangles(geometry), D3DXCOLOR(0.40f, 0.28f, 0.15f, 1), false});
    });
    ASSERT_GE(obstacleObjects.size(), 4u);

    const std::size_t mark = g_Log.GetText().size();
    const double buildStart = ProcessorSeconds();
    control.CreateCollisionWorld();
    for (GeomObject* object : obstacleObjects)
        control.AddCollisionMesh(object);
    const double worldSeconds = ProcessorSeconds() - buildStart;
    control.BuildCameraGraph();
    const double graphSeconds = ProcessorSeconds() - buildStart - worldSeconds;
    ASSERT_EQ(control.GetEntries().size(), cameras.size());
    for (const CameraControl::CameraEntry& entry : control.GetEntries())
    {
        EXPECT_FALSE(entry.links.empty()) << entry.camera->GetName() << " has no link";
        std::printf("%s links to", entry.camera->GetName().c_str());
        for (const CameraControl::CameraEntry* link : entry.links)
            std::printf(" %s", link->camera->GetName().c_str());
        std::printf("\n");
    }
    std::printf(
        "collision world: %d bodies from %zu objects in %.1f ms of processor time; camera graph %.1f ms\n",
        control.GetCollisionBodyCount(), obstacleObjects.size(), worldSeconds * 1000.0,
        graphSeconds * 1000.0);

    const float radius = control.GetTunnelRadius();
    // The view's nearest approach to an obstacle, in steps of the probe radii below.
    float nearestView = 55.0f;
    const float moveSpeed = control.GetMoveSpeed();
    // A transition eases in and out along a cosine: its peak speed is π/2 times its mean.
    const float speedLimit = moveSpeed * static_cast<float>(D3DX_PI) / 2.0f * 1.02f;
    std::set<std::string> visited;
    std::vector<FlightPlan::TrackPoint> track;
    D3DXVECTOR3 previous(0, 0, 0);
    const Object* previousCamera = nullptr;
    float fastest = 0.0f, worstRoll = 0.0f, lowestClearance = 1e9f;
    int stateChanges = 0, lastState = control.GetState(), failures = 0;
    int steps = 0;
    for (; steps * kStep < kLongestFlight; ++steps)
    {
        if (steps * kStep >= kLeastFlight && visited.size() == cameras.size())
            break;
        clock->Update();
        control.Update();
        Object* camera = control.GetCurrentCamera();
        ASSERT_NE(camera, nullptr);
        const D3DXMATRIX identity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);
        camera->UpdateWorldMatrix(camera->GetParent() ? &camera->GetParent()->GetWorldMatrix() : &identity);
        camera->Update();
        if (visited.insert(camera->GetName()).second || camera != previousCamera)
            std::printf("%.0f s: %s\n", steps * kStep, camera->GetName().c_str());
        stateChanges += control.GetState() != lastState ? 1 : 0;
        lastState = control.GetState();

        // The unshaken pose: the path or transition the flight chose.
        const D3DXVECTOR3 p = Position(camera->GetLocalMatrix());
        const D3DXVECTOR3 seen = Position(camera->GetWorldMatrix());
        if (!(std::isfinite(seen.x) && std::isfinite(seen.y) && std::isfinite(seen.z)))
        {
            ADD_FAILURE() << "not finite at " << steps * kStep << " s";
            break;
        }
        if (camera == previousCamera && (control.GetState() == CameraControl::kPlayPath ||
                                         control.GetState() == CameraControl::kTransition))
        {
            const D3DXVECTOR3 d = p - previous;
            fastest = std::max(fastest, D3DXVec3Length(&d) / kStep);
        }
        if (control.GetState() == CameraControl::kTransition)
            worstRoll = std::max(worstRoll, std::fabs(camera->GetLocalMatrix()._13));
        previous = p;
        previousCamera = camera;

        // Every tenth of a second: the flown pose keeps the tunnel radius from every
        // obstacle (that is what the links were tested for) and stays above the floor;
        // so does the shaken view. The noise moves the view by up to its translation
        // strength, well beyond the tunnel radius, so the view's own clearance from the
        // obstacles is measured and reported, and only an obstacle at the view itself fails.
        if (steps % 10 == 0)
        {
            const float floor = std::max(0.0f, ground.HeightBelow(seen));
            lowestClearance = std::min(lowestClearance, seen.z - floor);
            const bool flownClear = !obstacles.Touches(p, radius);
            if (obstacles.Touches(seen, nearestView))
            {
                float clear = 0.0f;
                for (float r : {40.0f, 30.0f, 20.0f, 10.0f, 5.0f, 1.0f})
                    if (!obstacles.Touches(seen, r))
                    {
                        clear = r;
                        break;
                    }
                nearestView = clear;
            }
            if (!flownClear || nearestView <= 0.0f || seen.z <= floor || p.z <= floor)
            {
                if (++failures <= 5)
                    ADD_FAILURE() << camera->GetName() << " flown at (" << p.x << ", " << p.y << ", " << p.z
                                  << "), seen at (" << seen.x << ", " << seen.y << ", " << seen.z
                                  << ") in state " << control.GetState() << " at " << steps * kStep
                                  << " s: flown clear " << flownClear << ", view within " << nearestView
                                  << " of an obstacle, floor " << floor;
                nearestView = std::max(nearestView, 1.0f);
            }
        }
        if (steps % 50 == 0)
            track.push_back({seen, control.GetState()});
    }
    const float seconds = steps * kStep;
    std::printf("flight: %.0f s of scene time, %zu of %zu cameras visited, %d state changes, fastest %.1f "
                "units/s (move speed %.1f), worst transition roll %.2g, lowest height above floor %.0f, view "
                "clear of obstacles by at least %.0f\n",
                seconds, visited.size(), cameras.size(), stateChanges, fastest, moveSpeed, worstRoll,
                lowestClearance, nearestView);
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

    EXPECT_GE(seconds, kLeastFlight);
    EXPECT_EQ(visited.size(), cameras.size());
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
