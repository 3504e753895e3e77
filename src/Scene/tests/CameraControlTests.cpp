// The automatic camera flight on small hand-made scenes: which cameras link, how long
// each state lasts, how strong the noise is, how transitions turn, and what broken
// cameras and obstacles do to it.
#include "Engine/Scene/CameraControl.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Tuning/TuningControl.h"
#include "MeshTestSupport.h"
#include "TestClock.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <limits>
#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

constexpr float kStep = 0.01f; // the testing mode's fixed step
const D3DXMATRIX kIdentity(1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1);

// A level pose looking along +y at `p`, rolled by `roll` radians about the view axis:
// rows right, up, backwards, position.
D3DXMATRIX Pose(const D3DXVECTOR3& p, float roll = 0.0f)
{
    D3DXMATRIX m(1, 0, 0, 0, 0, 0, 1, 0, 0, -1, 0, 0, p.x, p.y, p.z, 1);
    if (roll != 0.0f)
    {
        D3DXMATRIX turn;
        D3DXMatrixRotationZ(&turn, roll); // about the camera's own view axis, before placing
        D3DXMATRIX placed = turn * m;
        m = placed;
    }
    return m;
}

// A camera whose path runs through `points` over `durationMs`, key frames evenly spaced in time.
std::unique_ptr<Camera> MakeCamera(const std::string& name, const std::vector<D3DXVECTOR3>& points,
                                   int durationMs, float roll = 0.0f, int animationEndMs = -1)
{
    ScenePack::Camera record;
    ScenePack::ObjectProperties* object = record.mutable_object();
    object->set_name(name);
    object->set_animtimestart(0);
    object->set_animtimeend(animationEndMs < 0 ? durationMs : animationEndMs);
    for (std::size_t i = 0; i < points.size(); ++i)
    {
        ScenePack::MatrixFrame* frame = object->add_matrixframe();
        frame->set_time(points.size() > 1 ? static_cast<int>(durationMs * i / (points.size() - 1)) : 0);
        const D3DXMATRIX m = Pose(points[i], i == 0 ? roll : 0.0f);
        for (int k = 0; k < 16; ++k)
            frame->mutable_matrix()->add_values(static_cast<const float*>(m)[k]);
    }
    D3DXMATRIX projection;
    D3DXMatrixPerspectiveFovLH(&projection, 0.8f, 4.0f / 3.0f, 10.0f, 10000.0f);
    for (int k = 0; k < 16; ++k)
        record.mutable_projectionmatrix()->add_values(static_cast<const float*>(projection)[k]);
    return std::make_unique<Camera>(record);
}

// A wall: a rectangle in the local y = 0 plane over x in [0, length] and z in [-height, height],
// placed by `world`; with `extra` triangles appended to its index list.
std::unique_ptr<GeomObject> MakeWall(const char* name, float length, float height, const D3DXMATRIX& world,
                                     std::vector<Vertex> extraVertices = {},
                                     std::vector<WORD> extraIndices = {})
{
    const D3DXVECTOR3 n(0, -1, 0);
    std::vector<Vertex> vertices = {
        {{0, 0, -height}, n}, {{0, 0, height}, n}, {{length, 0, height}, n}, {{length, 0, -height}, n}};
    std::vector<WORD> indices = kSquareIndices;
    for (WORD i : extraIndices)
        indices.push_back(static_cast<WORD>(i + vertices.size()));
    vertices.insert(vertices.end(), extraVertices.begin(), extraVertices.end());
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = MakeRecord(vertices, indices);
    auto wall = std::make_unique<GeomObject>(record, nullptr);
    wall->SetLocalMatrix(&world);
    wall->UpdateWorldMatrix(&kIdentity);
    return wall;
}

D3DXMATRIX Placed(float x, float y, float z, float turnAboutZ = 0.0f)
{
    D3DXMATRIX turn, move;
    D3DXMatrixRotationZ(&turn, turnAboutZ);
    D3DXMatrixTranslation(&move, x, y, z);
    return turn * move;
}

// One flight over hand-made cameras with the deterministic clock.
struct Flight
{
    TuningControl tuning;
    CameraControl control;
    std::vector<std::unique_ptr<Camera>> cameras;
    std::vector<std::unique_ptr<GeomObject>> walls;

    explicit Flight(float fade = 2.0f, float minLevel = 0.3f, float wait = 3.0f, float speed = 100.0f)
    {
        TestClock()->SetSpeed(kStep);
        std::srand(7);
        const std::string p = "Flight.";
        *tuning.GetFloat(p + "Noise.FadeTime", 0) = fade;
        *tuning.GetFloat(p + "Noise.MinNoiseLevel", 0) = minLevel;
        *tuning.GetFloat(p + "Noise.TimeMin", 0) = wait;
        *tuning.GetFloat(p + "Noise.TimeMax", 0) = wait;
        *tuning.GetFloat(p + "MoveSpeed", 0) = speed;
    }

    Camera* Add(std::unique_ptr<Camera> camera)
    {
        cameras.push_back(std::move(camera));
        control.AddCamera(cameras.back().get());
        return cameras.back().get();
    }

    void Build()
    {
        control.RegisterTuning(&tuning, "Flight");
        control.CreateCollisionWorld();
        for (auto& wall : walls)
            control.AddCollisionMesh(wall.get());
        control.BuildCameraGraph();
    }

    // One frame as the application runs it: the clock, the flight, then the camera's
    // animation and modifiers.
    void Step()
    {
        GetGlobalTimer()->Update();
        control.Update();
        for (auto& camera : cameras)
        {
            camera->UpdateWorldMatrix(&kIdentity);
            camera->Update();
        }
    }

    // Steps until the state changes (at most `limit` seconds); the seconds it took.
    float RunState(float limit = 600.0f)
    {
        const int state = control.GetState();
        const CameraControl::CameraEntry* entry = control.GetCurrentEntry();
        int steps = 0;
        while (control.GetState() == state && control.GetCurrentEntry() == entry && steps * kStep < limit)
        {
            Step();
            ++steps;
        }
        return steps * kStep;
    }

    std::vector<std::string> LinkNames(int entry) const
    {
        std::vector<std::string> names;
        for (const CameraControl::CameraEntry* link : control.GetEntries()[entry].links)
            names.push_back(link->camera->GetName());
        return names;
    }
};

using Names = std::vector<std::string>;

float NoiseLevel(const CameraControl& control)
{
    return control.GetTranslationNoise().GetStrength().x / 200.0f;
}

} // namespace

TEST(CameraFlight, LinksFollowFreePassages)
{
    struct Case
    {
        const char* what;
        bool wall;
        D3DXMATRIX world; // of a wall 1000 long along its local x, 400 high
        bool linked;
    };
    // A's path ends at (1000, 500, 100), B's starts at (2000, 500, 100).
    const Case cases[] = {
        {"open ground", false, kIdentity, true},
        {"a wall across the line", true, Placed(1500, 0, 100, D3DX_PI / 2), false},
        // Turned +90° about z the wall runs from y = 0 to 1000 and cuts the line; turned
        // the other way (as a basis copied untransposed would turn it) it misses it.
        {"a wall turned away from the line", true, Placed(1500, 0, 100, -D3DX_PI / 2), true},
        {"a wall beside the line within the tunnel", true, Placed(1500, 490, 100, -D3DX_PI / 2), false},
        {"a wall beside the line outside the tunnel", true, Placed(1500, 470, 100, -D3DX_PI / 2), true},
        {"a wall below the line out of the tunnel", true, Placed(1000, 500, -360, 0), true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Flight flight;
        flight.Add(MakeCamera("A", {{0, 500, 100}, {1000, 500, 100}}, 10000));
        flight.Add(MakeCamera("B", {{2000, 500, 100}, {3000, 500, 100}}, 10000));
        if (c.wall)
            flight.walls.push_back(MakeWall("Wall", 1000, 400, c.world));
        flight.Build();
        ASSERT_EQ(flight.control.GetEntries().size(), 2u);
        EXPECT_EQ(flight.control.GetCollisionBodyCount(), c.wall ? 1 : 0);
        EXPECT_EQ(flight.LinkNames(0), c.linked ? Names{"B"} : Names{});
        EXPECT_EQ(flight.LinkNames(1), c.linked ? Names{"A"} : Names{});
    }
}

TEST(CameraFlight, NextCameraRadiusAndTunnelRadiusTuning)
{
    Flight flight;
    flight.Add(MakeCamera("A", {{0, 0, 100}, {1000, 0, 100}}, 10000));
    flight.Add(MakeCamera("B", {{2000, 0, 100}, {3000, 0, 100}}, 10000));
    flight.Add(MakeCamera("Far", {{5000, 0, 100}, {6000, 0, 100}}, 10000));
    // A wall whose near edge is 25 below the line from A's end to B's start.
    flight.walls.push_back(MakeWall("Wall", 400, 200, Placed(1300, 0, -125)));
    flight.Build();
    // Each way on its own: A's end is 4000 from Far's start, B's end 2000; Far's end
    // lies 4000 from B's start and 6000 from A's.
    EXPECT_EQ(flight.LinkNames(0), (Names{"B"}));
    EXPECT_EQ(flight.LinkNames(1), (Names{"A", "Far"}));
    EXPECT_EQ(flight.LinkNames(2), Names{});

    // A change below the float resolution rebuilds nothing: the flight goes on.
    for (int i = 0; i < 50; ++i)
        flight.Step();
    const double before = flight.control.GetStateTime();
    *flight.tuning.GetValue("Flight.CameraTunnelRadius") += 1e-8f;
    flight.tuning.NotifyHandlers("Flight.CameraTunnelRadius");
    EXPECT_NEAR(flight.control.GetStateTime(), before, 1e-6);
    // A tunnel wider than the gap to the wall cuts A from B and restarts the flight.
    *flight.tuning.GetValue("Flight.CameraTunnelRadius") = 30.0f;
    flight.tuning.NotifyHandlers("Flight.CameraTunnelRadius");
    EXPECT_EQ(flight.LinkNames(0), Names{});
    EXPECT_EQ(flight.control.GetState(), CameraControl::kWaitAtStart);
    EXPECT_NEAR(flight.control.GetStateTime(), 3.0, 1e-6);
}

TEST(CameraFlight, StateDurationsFollowTheTuning)
{
    // 500 units of path over 10 s at move speed 100: speed factor 2, five seconds of
    // path. From B's end back to... the path ends 250 units from the other's start.
    Flight flight(2.0f, 0.3f, 3.0f, 100.0f);
    Camera* a = flight.Add(MakeCamera("A", {{0, 0, 100}, {250, 0, 100}, {500, 0, 100}}, 10000));
    Camera* b = flight.Add(MakeCamera("B", {{750, 0, 100}, {1250, 0, 100}}, 10000));
    flight.control.AddStartCamera(a);
    flight.Build();
    EXPECT_FLOAT_EQ(flight.control.GetSpeedFactor(a), 2.0f);
    EXPECT_FLOAT_EQ(flight.control.GetSpeedFactor(b), 2.0f);
    ASSERT_EQ(flight.control.GetCurrentCamera(), a);

    struct Expected
    {
        int state;
        float seconds;
    };
    const Expected steps[] = {{CameraControl::kWaitAtStart, 3.0f}, {CameraControl::kPlayPath, 5.0f},
                              {CameraControl::kWaitAtEnd, 3.0f},   {CameraControl::kTransition, 2.5f},
                              {CameraControl::kWaitAtStart, 3.0f}, {CameraControl::kPlayPath, 5.0f}};
    for (const Expected& e : steps)
    {
        SCOPED_TRACE(e.state);
        ASSERT_EQ(flight.control.GetState(), e.state);
        EXPECT_NEAR(flight.RunState(), e.seconds, 2.5 * kStep);
    }
    // The transition handed the view to B, standing where its path starts.
    EXPECT_EQ(flight.control.GetCurrentCamera(), b);
}

TEST(CameraFlight, NoiseLevelFadesAtTheEndsOfAPath)
{
    // A ten-second path at speed factor 1 (1000 units at move speed 100).
    Flight flight(2.0f, 0.3f, 3.0f, 100.0f);
    Camera* a = flight.Add(MakeCamera("A", {{0, 0, 100}, {1000, 0, 100}}, 10000));
    flight.Build();
    ASSERT_EQ(flight.control.GetCurrentCamera(), a);
    EXPECT_FLOAT_EQ(NoiseLevel(flight.control), 1.0f); // full while waiting at the start
    flight.RunState();
    ASSERT_EQ(flight.control.GetState(), CameraControl::kPlayPath);
    struct Case
    {
        float second;
        float level;
    };
    const Case cases[] = {{0.5f, 0.3f + 0.7f * CosineRamp(0.75f)},
                          {1.0f, 0.65f},
                          {2.5f, 0.3f},
                          {5.0f, 0.3f},
                          {8.0f, 0.3f},
                          {9.0f, 0.65f},
                          {9.5f, 0.3f + 0.7f * CosineRamp(0.75f)}};
    float elapsed = 0.0f;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.second);
        while (elapsed + kStep / 2 < c.second)
        {
            flight.Step();
            elapsed += kStep;
        }
        EXPECT_NEAR(NoiseLevel(flight.control), c.level, 0.01f);
        EXPECT_EQ(flight.control.GetState(), CameraControl::kPlayPath);
    }

    // With a fade time of at least half the path, the level never reaches the minimum.
    Flight slow(6.0f, 0.3f, 3.0f, 100.0f);
    slow.Add(MakeCamera("A", {{0, 0, 100}, {1000, 0, 100}}, 10000));
    slow.Build();
    slow.RunState();
    float lowest = 1.0f;
    while (slow.control.GetState() == CameraControl::kPlayPath)
    {
        slow.Step();
        lowest = std::min(lowest, NoiseLevel(slow.control));
    }
    EXPECT_GT(lowest, 0.31f);
}

TEST(CameraFlight, TransitionsKeepNoRollAndNeverTurnStraightBack)
{
    Flight flight(1.0f, 0.3f, 0.5f, 400.0f);
    // Three cameras around a triangle, each starting rolled by 30°.
    flight.Add(MakeCamera("A", {{0, 0, 100}, {300, 0, 100}}, 2000, 0.5f));
    flight.Add(MakeCamera("B", {{800, 400, 300}, {800, 700, 300}}, 2000, 0.5f));
    flight.Add(MakeCamera("C", {{0, 900, 200}, {-300, 900, 200}}, 2000, 0.5f));
    flight.Build();
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(flight.control.GetEntries()[i].links.size(), 2u);

    std::vector<std::string> visits = {flight.control.GetCurrentCamera()->GetName()};
    float worstRoll = 0.0f;
    for (int step = 0; step < 6000; ++step)
    {
        flight.Step();
        const Object* camera = flight.control.GetCurrentCamera();
        if (flight.control.GetState() == CameraControl::kTransition)
        {
            const D3DXMATRIX& m = camera->GetLocalMatrix();
            worstRoll = std::max(worstRoll, std::fabs(m._13)); // the right-hand direction's height
        }
        if (camera->GetName() != visits.back())
            visits.push_back(camera->GetName());
    }
    EXPECT_LT(worstRoll, 1e-4f);
    ASSERT_GE(visits.size(), 6u);
    for (std::size_t i = 2; i < visits.size(); ++i)
        EXPECT_NE(visits[i], visits[i - 2]) << "turned straight back at visit " << i;

    // Two cameras that are each other's only link alternate.
    Flight pair(1.0f, 0.3f, 0.5f, 400.0f);
    pair.Add(MakeCamera("A", {{0, 0, 100}, {300, 0, 100}}, 2000));
    pair.Add(MakeCamera("B", {{800, 0, 100}, {1100, 0, 100}}, 2000));
    pair.Build();
    std::vector<std::string> order = {pair.control.GetCurrentCamera()->GetName()};
    for (int step = 0; step < 4000; ++step)
    {
        pair.Step();
        if (pair.control.GetCurrentCamera()->GetName() != order.back())
            order.push_back(pair.control.GetCurrentCamera()->GetName());
    }
    EXPECT_GE(order.size(), 4u);
}

TEST(CameraFlight, BrokenCamerasAndObstaclesAreLoggedAndTheFlightGoesOn)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case
    {
        const char* what;
        std::vector<std::vector<D3DXVECTOR3>> paths;
        int animationEndMs;
        const char* logged;
        std::size_t entries;
    };
    const Case cases[] = {
        {"a path of length 0",
         {{{0, 0, 100}, {0, 0, 100}}, {{500, 0, 100}, {800, 0, 100}}},
         3000,
         "has a path of length or duration 0",
         2},
        {"a path of duration 0",
         {{{0, 0, 100}, {300, 0, 100}}, {{500, 0, 100}, {800, 0, 100}}},
         0,
         "has a path of length or duration 0",
         2},
        {"a path that is not a number",
         {{{0, 0, 100}, {nan, 0, 100}}, {{500, 0, 100}, {800, 0, 100}}},
         3000,
         "has a path that is not a number",
         1},
        {"one camera", {{{0, 0, 100}, {300, 0, 100}}}, 3000, "has no free passage to another camera", 1},
        {"a camera without a path", {{{0, 0, 100}}, {{500, 0, 100}, {800, 0, 100}}}, 3000, nullptr, 2},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::size_t mark = LogMark();
        Flight flight(1.0f, 0.3f, 0.5f, 400.0f);
        for (std::size_t i = 0; i < c.paths.size(); ++i)
            flight.Add(MakeCamera(std::string(1, static_cast<char>('A' + i)), c.paths[i], 3000, 0.0f,
                                  c.animationEndMs));
        flight.Build();
        EXPECT_EQ(flight.control.GetEntries().size(), c.entries);
        if (c.logged)
        {
            EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
        }
        // Sixty seconds of flight: it keeps cycling and every pose stays finite.
        int transitions = 0, lastState = flight.control.GetState();
        for (int step = 0; step < 6000; ++step)
        {
            flight.Step();
            const D3DXMATRIX& world = flight.control.GetCurrentCamera()->GetWorldMatrix();
            ASSERT_TRUE(std::isfinite(world._41) && std::isfinite(world._42) && std::isfinite(world._43))
                << "step " << step;
            transitions += flight.control.GetState() != lastState ? 1 : 0;
            lastState = flight.control.GetState();
        }
        EXPECT_GE(transitions, 8);
    }
}

TEST(CameraFlight, DegenerateObstacleTrianglesAreLeftOutAndTheRestStillBlocks)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const D3DXVECTOR3 n(0, -1, 0);
    // A sliver of no area, a triangle with a repeated corner, and one with a corner that
    // is not a number, after the wall's own two triangles.
    const std::vector<Vertex> extra = {{{0, 0, 0}, n}, {{10, 0, 0}, n}, {{20, 0, 0}, n}, {{nan, 0, 0}, n}};
    const std::vector<WORD> extraIndices = {0, 1, 2, 0, 0, 1, 0, 3, 1};
    const std::size_t mark = LogMark();
    Flight flight;
    flight.Add(MakeCamera("A", {{0, 500, 100}, {1000, 500, 100}}, 10000));
    flight.Add(MakeCamera("B", {{2000, 500, 100}, {3000, 500, 100}}, 10000));
    flight.walls.push_back(
        MakeWall("Reef", 1000, 400, Placed(1500, 0, 100, D3DX_PI / 2), extra, extraIndices));
    flight.Build();
    EXPECT_NE(LogSince(mark).find("3 degenerate triangles of obstacle \"Reef\""), std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(flight.control.GetCollisionBodyCount(), 1);
    EXPECT_EQ(flight.LinkNames(0), Names{});
}

TEST(CameraFlight, PauseHoldsTheFlightAndResumeGoesOn)
{
    Flight flight(1.0f, 0.3f, 1.0f, 100.0f);
    Camera* a = flight.Add(MakeCamera("A", {{0, 0, 100}, {1000, 0, 100}}, 10000));
    flight.Build();
    flight.RunState(); // to the path
    for (int i = 0; i < 100; ++i)
        flight.Step();
    const float x = a->GetWorldMatrix()._41 - 0.0f;
    const double t = flight.control.GetStateTime();
    flight.control.Pause();
    for (int i = 0; i < 100; ++i)
        flight.Step();
    EXPECT_NEAR(flight.control.GetStateTime(), t, 1e-6);
    EXPECT_EQ(a->GetAnimationSpeed(), 0.0f);
    flight.control.Resume();
    EXPECT_FLOAT_EQ(a->GetAnimationSpeed(), 1.0f);
    for (int i = 0; i < 100; ++i)
        flight.Step();
    EXPECT_GT(flight.control.GetStateTime(), t + 0.9);
    EXPECT_NE(a->GetWorldMatrix()._41, x);
}
