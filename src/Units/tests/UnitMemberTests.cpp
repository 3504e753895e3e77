// The engine-side members of a unit, called without a script: the settings that shape
// its speed, its turn and its view, the queries of its objects, neighbours and ground,
// the animation wrappers, the round path about two scene objects, and the culling
// result a script reads back. Each table runs its rows in order on the same units.
#include "UnitTestScene.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/PublishedView.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <string>

using namespace UnitTest;

namespace
{

// The frame length that RunRows steps before each row. Expected values of anything that changes at
// a rate are written as rate x kFrame, so a turn rate of 3 radians a second gives 3 / 30 = 0.1 in
// one step.
constexpr float kFrame = 1.0f / 30.0f;
constexpr float kPi = 3.1415927f;

// One row: what it does to the units, the number it then reads (a truth is 1 or 0),
// and a log line it must give ("" for none).
struct Row
{
    // Shown through SCOPED_TRACE when a check of the row fails, also for the checks made inside
    // act.
    const char* what;
    // Run once per row. The lambdas capture the test's local variables by reference, so a table
    // has to be used while those locals are still alive.
    std::function<float()> act;
    float expected;
    // Searched for as a substring of what act logs. An empty string turns the check round: the log
    // must then hold no "Error". It must not be null, as RunRows reads its first character.
    const char* logLine;
    // The largest difference allowed between what act returns and expected. Truths are exactly 0
    // or 1, so for them this amounts to equality.
    float tolerance = 1e-4f;
};

// Runs the table from top to bottom. Nothing is reset between rows, so a row starts with the
// settings the rows before it left on the units; moving or inserting a row can change the later
// ones. The checks here are EXPECTs, so a failed row does not stop the rest.
void RunRows(UnitScene& scene, const Row* rows, std::size_t count)
{
    for (std::size_t i = 0; i < count; ++i)
    {
        const Row& row = rows[i];
        SCOPED_TRACE(row.what);
        // Every row sees a frame of known length.
        scene.Step(kFrame);
        // Marked after the step, so that what the scene itself logs during the frame is not
        // counted against the row.
        const std::size_t mark = LogMark();
        // This is the one call of act. It has to come before LogSince, which collects the lines
        // that act wrote.
        EXPECT_NEAR(row.act(), row.expected, row.tolerance);
        const std::string log = LogSince(mark);
        if (*row.logLine)
            EXPECT_NE(log.find(row.logLine), std::string::npos) << log;
        else
            EXPECT_EQ(log.find("Error"), std::string::npos) << log;
    }
}

// Lets yes-or-no answers share the float column of Row with measured values.
float Flag(bool value)
{
    return value ? 1.0f : 0.0f;
}

// The unit on flat ground at (x, y, 0), its height no longer taken from the surface.
void PlaceFlat(CUnit& unit, float x, float y)
{
    // The setting stays on the unit after the call, so the frames stepped by later rows also leave
    // its height alone.
    unit.SetGetPositionFromSurface(false);
    unit.ForceSetPosition(D3DXVECTOR3(x, y, 0));
}

} // namespace

// Each row sets up the speed limits from scratch with reset, changes what it is about, and reads
// the speed that a single UpdateSpeed gives at a chosen distance along the path. The automatic
// type gets the speed from the place on the path; the manual type changes the present speed by a
// rate times the frame.
TEST(UnitMembers, TheSpeedSettingsShapeTheSpeedAlongAPath)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    CUnit* unit = scene.Manager().CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
    ASSERT_NE(unit, nullptr);
    // A straight path of 30 with 10 to speed up and 10 to slow down, from 1 to 10.
    auto at = [unit](float distance) {
        // The path begins wherever the unit stands, so distances along it count from there in each
        // row.
        const D3DXVECTOR3 start = unit->GetPosition();
        unit->GetPath().BuildStraightPath(start, start + D3DXVECTOR3(30, 0, 0));
        EXPECT_NEAR(unit->GetPathLength(), 30.0f, 1e-4f);
        EXPECT_TRUE(unit->PathPositionTo(distance));
        // Puts the unit back at the start so the next row builds the same path again. The place on
        // the path must survive this, as the speed is worked out from it; the check below confirms
        // that it does.
        unit->ForceSetPosition(start);
        EXPECT_FLOAT_EQ(unit->GetPositionOnPath(), distance);
        // Called directly, outside the scene's own update, so exactly one speed change is
        // measured. The manual rows rely on the frame length from the step RunRows has just made.
        unit->UpdateSpeed();
        return unit->GetSpeed();
    };
    // Undoes whatever the previous row left: the type, both limits, both distances and the
    // acceleration switch, which the last row turns off. Present and destination speed are not
    // touched, so the manual rows set them after calling this.
    auto reset = [unit] {
        unit->SetUseAcceleration(false);
        unit->SetUseAcceleration(true);
        unit->SetAccelerationType("Automatic");
        unit->SetMaxSpeed(10);
        unit->SetMinSpeed(1);
        unit->SetAccelerationDist(10);
        unit->SetDecelerationDist(10);
    };
    const Row rows[] = {
        {"automatic, at the start",
         [&] {
             reset();
             return at(0);
         },
         1.0f, ""},
        {"automatic, halfway up the ramp",
         [&] {
             // Halfway up the ramp of 10: 1 + (10 - 1) x 5 / 10 = 5.5.
             reset();
             return at(5);
         },
         5.5f, ""},
        {"automatic, at the top",
         [&] {
             reset();
             return at(15);
         },
         10.0f, ""},
        {"automatic, slowing down",
         [&] {
             // At 25 of 30 there are 5 left of the 10 for slowing down, so the speed mirrors the
             // way up: 1 + 9 x 5 / 10 = 5.5.
             reset();
             return at(25);
         },
         5.5f, ""},
        {"automatic by number after manual",
         [&] {
             // Goes to manual first, so that the call by number has something to change. If it had
             // no effect, the result would not be the 5.5 of the automatic ramp.
             reset();
             unit->SetAccelerationType("Manual");
             unit->SetAccelerationType(kAccelerationAutomatic);
             return at(5);
         },
         5.5f, ""},
        {"lower top and bottom speeds",
         [&] {
             reset();
             // The ramp now runs from 2 to 6, and its middle is 2 + 4 x 0.5 = 4.
             unit->SetMaxSpeed(6);
             unit->SetMinSpeed(2);
             return at(5);
         },
         4.0f, ""},
        // Manual: (max - min)^2 / (2 x distance) a second, 81 / 20 = 4.05 braking.
        {"manual by number brakes toward the destination speed",
         [&] {
             reset();
             unit->SetAccelerationType(kAccelerationManual);
             // The braking takes one frame's share from 10: 4.05 / 30 = 0.135, which leaves 9.865.
             // The destination speed of 2 is far off, so it does not cut the step short.
             unit->SetDestSpeed(2);
             unit->SetSpeed(10);
             return at(5);
         },
         10.0f - 4.05f * kFrame, ""},
        {"manual speeds up over its own distance",
         [&] {
             reset();
             unit->SetAccelerationType("Manual");
             // Speeding up uses the acceleration distance, here 20 and unlike the deceleration
             // distance of 10: 81 / 40 = 2.025 a second, or 0.0675 in the frame. Using the wrong
             // distance would give twice that.
             unit->SetAccelerationDist(20);
             unit->SetDestSpeed(10);
             unit->SetSpeed(2);
             return at(5);
         },
         2.0f + 81.0f / 40.0f * kFrame, ""},
        {"a deceleration distance under 0.1 counts as 0.1 and stops at the destination",
         [&] {
             reset();
             unit->SetAccelerationType("Manual");
             // With 0.1 the braking is 81 / 0.2 = 405 a second, or 13.5 in a frame. From 10 that
             // would end at -3.5, so the result of 2 also shows that the speed stops at the
             // destination.
             unit->SetDecelerationDist(0.0f);
             unit->SetDestSpeed(2);
             unit->SetSpeed(10);
             return at(5);
         },
         2.0f, ""},
        {"a type number that is neither is logged and the type kept",
         [&] {
             reset();
             unit->SetAccelerationType("Manual");
             // The type stays manual, so the row expects the same braking step as the manual row
             // above. Had it fallen back to automatic, the ramp at 5 would give 5.5.
             EXPECT_FALSE(unit->SetAccelerationType(3));
             unit->SetDestSpeed(2);
             unit->SetSpeed(10);
             return at(5);
         },
         10.0f - 4.05f * kFrame,
         "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are "
         "(Automatic, Manual).\n"},
        {"switched off, the speed becomes the top speed and stays",
         [&] {
             reset();
             // With the ramp still in force, a top speed of 7 would give 1 + 6 x 0.5 = 4 at this
             // place, so reading 7 shows that the path no longer matters.
             unit->SetMaxSpeed(7);
             unit->SetUseAcceleration(false);
             return at(5);
         },
         7.0f, ""},
    };
    RunRows(scene, rows, std::size(rows));
}

// Covers how fast the shown yaw follows, what the field of view takes in, how the user angles tilt
// the root object, and how the heading turns. The user angle rows build on one another: each
// clears the angle the row before it set.
TEST(UnitMembers, TurnRatesFieldOfViewUserAnglesAndHeadingTurns)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(2);
    CUnit* unit = scene.Manager().CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
    CUnit* other = scene.Manager().CreateUnit("Walker02_Dummy", "Walker02", "Walker02");
    ASSERT_TRUE(unit && other);
    PlaceFlat(*unit, 0, 0);
    // One shown-yaw step from 1 toward 2 radians.
    auto yawStep = [unit] {
        // With smoothing off the yaw jumps straight to 1, which gives a known start. The next
        // call, with smoothing on, makes one step toward 2; the gap of 1 radian is much longer
        // than a step, so the difference is the turn rate times the frame.
        unit->SetUseSmoothRotation(false);
        unit->SmoothYaw(1.0f);
        unit->SetUseSmoothRotation(true);
        return unit->SmoothYaw(2.0f) - 1.0f;
    };
    // Ties the turn rate to the speed: speeds from 0 to 10 map onto turn rates from 1 to 3. Speed
    // 5 is halfway, so the rate is 2 and the step 2 / 30; speed 10 gives 3 / 30.
    auto coupled = [unit](float speed) {
        unit->SetUseAcceleration(true);
        unit->SetUseRotAcceleration(true);
        unit->SetMaxSpeed(10);
        unit->SetMinSpeed(0);
        unit->SetSpeed(speed);
        unit->SetMaxRotSpeed(3);
        unit->SetMinRotSpeed(1);
    };
    // The other unit 100 away at `degrees` off the unit's heading (+x).
    auto seenAt = [unit, other](float degrees) {
        // The unit stands at the origin, so turning to a point on the x axis makes its heading +x.
        // It is turned anew for each check, because the angle to the other unit is measured from
        // there.
        unit->TurnToPositionAtOnce(D3DXVECTOR3(100, 0, 0));
        const float a = degrees * kPi / 180.0f;
        // At 44 degrees this is about (71.9, 69.5). The distance stays 100 for each angle, so only
        // the angle decides the answer.
        PlaceFlat(*other, 100 * std::cos(a), 100 * std::sin(a));
        return Flag(unit->IsInFOV(other));
    };
    // The z part of the unit's up axis as its root object shows it.
    auto upright = [unit] {
        // Writes position, yaw and user angles into the root's local matrix; without it the matrix
        // would not show angles set just before. The value read is the cosine of the tilt: 1
        // upright, 0 lying down, 0.5 at 60 degrees.
        unit->ApplyTransform(unit->GetPosition().z);
        return unit->GetRootObject()->GetLocalMatrix()._33;
    };
    // The heading after turning it from +x by sign x angle; the shown yaw stays.
    auto turned = [unit](float sign, float angle, float expectedX, float expectedY) {
        // Starts each turn from +x, so the result of one row does not add to the next.
        unit->TurnToPositionAtOnce(D3DXVECTOR3(100, 0, 0));
        const float yaw = unit->GetYaw();
        unit->TurnDirection(sign, angle);
        const D3DXVECTOR3 d = unit->GetDirection();
        // TurnDirection changes only the heading. The shown yaw is compared exactly, since it must
        // not be touched at all.
        EXPECT_EQ(unit->GetYaw(), yaw);
        // Adds up the errors of the three parts, so 0 means the heading is right in each. A
        // positive sign turns from +x toward +y; 2.5 pi is a full circle and a quarter, so it ends
        // at (0, 1) like the plain quarter.
        return std::fabs(d.x - expectedX) + std::fabs(d.y - expectedY) + std::fabs(d.z);
    };
    const Row rows[] = {
        {"speed halfway: the turn rate halfway between the turn speeds",
         [&] {
             coupled(5);
             return yawStep();
         },
         2.0f * kFrame, ""},
        {"top speed: the top turn rate",
         [&] {
             coupled(10);
             return yawStep();
         },
         3.0f * kFrame, ""},
        {"turn acceleration switched off: the top turn speed becomes the fixed one",
         [&] {
             coupled(10);
             // Set before the switch below, which takes the top turn speed of that moment as the
             // fixed rate: 2.5 / 30 in one frame.
             unit->SetMaxRotSpeed(2.5f);
             unit->SetUseRotAcceleration(false);
             return yawStep();
         },
         2.5f * kFrame, ""},
        {"smooth rotation off: the yaw jumps",
         [&] {
             unit->SetUseSmoothRotation(false);
             unit->SmoothYaw(1.0f);
             return unit->SmoothYaw(2.0f) - 1.0f;
         },
         1.0f, ""},
        {"44 degrees off is inside a quarter turn of view",
         [&] {
             // The field of view is the whole angle, half of it on each side of the heading: 90
             // degrees reach 45 to a side, so 44 is seen and 46 is not.
             unit->SetFOV(kPi / 2);
             return seenAt(44);
         },
         1.0f, ""},
        {"46 degrees off is outside it",
         [&] {
             unit->SetFOV(kPi / 2);
             return seenAt(46);
         },
         0.0f, ""},
        {"a wider view takes it in",
         [&] {
             // Now 50 degrees to a side, which takes in the 46 that was outside before.
             unit->SetFOV(100 * kPi / 180);
             return seenAt(46);
         },
         1.0f, ""},
        {"no view at all sees nothing ahead",
         [&] {
             unit->SetFOV(0);
             return seenAt(1);
         },
         0.0f, ""},
        {"no user angles: upright",
         [&] {
             unit->SetUserAngles(D3DXVECTOR3(0, 0, 0));
             return upright();
         },
         1.0f, ""},
        {"pitch 90 degrees lays it down",
         [&] {
             unit->SetUserAngleX(90);
             return upright();
         },
         0.0f, ""},
        {"user yaw 60 degrees tips it half",
         [&] {
             // Clears the 90 degrees left by the row before, so that the yaw angle alone tips the
             // unit: cos 60 = 0.5.
             unit->SetUserAngleX(0);
             unit->SetUserAngleY(60);
             return upright();
         },
         0.5f, ""},
        {"roll turns it about its own up axis",
         [&] {
             unit->SetUserAngleY(0);
             unit->SetUserAngleZ(90);
             return upright();
         },
         1.0f, ""},
        {"all three at once",
         [&] {
             // The two tilts multiply, 0.5 x 0.5 = 0.25, while the roll about the unit's own up
             // axis adds nothing.
             unit->SetUserAngles(60, 60, 90);
             return upright();
         },
         0.25f, ""},
        {"a quarter turn to the left", [&] { return turned(1, kPi / 2, 0, 1); }, 0.0f, ""},
        {"a quarter turn to the right", [&] { return turned(-1, kPi / 2, 0, -1); }, 0.0f, ""},
        {"half round", [&] { return turned(1, kPi, -1, 0); }, 0.0f, ""},
        {"a whole turn and a quarter", [&] { return turned(1, 2.5f * kPi, 0, 1); }, 0.0f, ""},
        {"no angle", [&] { return turned(-1, 0, 1, 0); }, 0.0f, ""},
    };
    RunRows(scene, rows, std::size(rows));
}

// The same questions go to a unit bound to a manager, objects and a surface, and to a bare one,
// which must answer with null, an empty name, zero or the origin. The path rows at the end share
// one unit, so each sets the smoothing or looping it needs.
TEST(UnitMembers, QueriesOfObjectsNeighboursAndGroundForBoundAndLooseUnits)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(3);
    CUnit* unit = scene.Manager().CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
    CUnit* neighbour = scene.Manager().CreateUnit("Walker02_Dummy", "Walker02", "Walker02");
    CUnit* distant = scene.Manager().CreateUnit("Walker03_Dummy", "Walker03", "Walker03");
    ASSERT_TRUE(unit && neighbour && distant);
    PlaceFlat(*unit, 0, 0);
    PlaceFlat(*neighbour, 30, 40);
    // The neighbour is 50 from the first unit (a 3-4-5 triangle) and about 273 from this one,
    // nearer than the 300 to the first, so it is the nearest unit of both.
    PlaceFlat(*distant, 300, 0);
    // A unit of no manager, with no objects and no surface.
    CUnit loose;
    Object* rock = scene.GetScene().GetObjectByName("Rock01");
    ASSERT_NE(rock, nullptr);
    ASSERT_TRUE(scene.Run("Units:AddNodesToCollectionByPosition('Clearing', 200, 100, 0, 100)"));
    // Distance in the ground plane from the centre of the collection, height left out. The node is
    // picked at random, so the row can only check that it lies within the radius of 100.
    auto collected = [](CUnit& u, const char* name) {
        const D3DXVECTOR3 p = u.GetRandomSurfacePositionCollection(name);
        return std::hypot(p.x - 200, p.y - 100);
    };
    auto isOrigin = [](const D3DXVECTOR3& p) { return Flag(p == D3DXVECTOR3(0, 0, 0)); };
    const Row rows[] = {
        {"distance to a unit", [&] { return unit->GetDistanceToUnit(*neighbour); }, 50.0f, ""},
        {"distance to itself", [&] { return unit->GetDistanceToUnit(*unit); }, 0.0f, ""},
        {"distance to a scene object",
         [&] {
             const float* p = rock->GetPosition();
             // The unit stands 120 from the rock along y and at height 0, so the full distance is
             // the hypotenuse of 120 and the rock's height. That is subtracted below, which leaves
             // 0.
             PlaceFlat(*unit, p[0], p[1] + 120);
             const float d = unit->GetDistanceToObject(*rock) - std::hypot(120.0f, p[2]);
             // Back to the origin, since the nearest-unit rows that follow count on the distances
             // set up at the start.
             PlaceFlat(*unit, 0, 0);
             return d;
         },
         0.0f, ""},
        {"the nearest unit", [&] { return Flag(unit->GetNearestUnit() == neighbour); }, 1.0f, ""},
        {"the nearest unit of the farthest", [&] { return Flag(distant->GetNearestUnit() == neighbour); },
         1.0f, ""},
        {"no nearest unit without a manager", [&] { return Flag(loose.GetNearestUnit() == nullptr); }, 1.0f,
         ""},
        {"the geometry object's name", [&] { return Flag(unit->GetGeomObjectName() == "Walker01"); }, 1.0f,
         ""},
        {"the root dummy's name", [&] { return Flag(unit->GetRootDummyName() == "Walker01_Dummy"); }, 1.0f,
         ""},
        {"no names without objects",
         [&] { return Flag(loose.GetGeomObjectName().empty() && loose.GetRootDummyName().empty()); }, 1.0f,
         ""},
        {"ground in the middle of the meadow", [&] { return Flag(unit->IsValidSurfacePosition(0, 0)); }, 1.0f,
         ""},
        {"no ground far beyond it", [&] { return Flag(unit->IsValidSurfacePosition(50000, 40000)); }, 0.0f,
         ""},
        {"no ground without a surface", [&] { return Flag(loose.IsValidSurfacePosition(0, 0)); }, 0.0f, ""},
        {"a node of the collection", [&] { return Flag(collected(*unit, "Clearing") <= 100.0f); }, 1.0f, ""},
        {"the origin for an unknown collection",
         [&] { return isOrigin(unit->GetRandomSurfacePositionCollection("Nowhere")); }, 1.0f, ""},
        {"the origin without a manager",
         [&] { return isOrigin(loose.GetRandomSurfacePositionCollection("Clearing")); }, 1.0f, ""},
        {"no path, no length", [&] { return loose.GetPathLength(); }, 0.0f, ""},
        {"a thinned net path keeps fewer of the net's nodes",
         [&] {
             // Builds the path to the same point twice, first with all of the net's nodes and then
             // thinned, and compares the counts.
             const D3DXVECTOR3 start = unit->GetPosition();
             unit->SetUseSmoothPath(false);
             EXPECT_TRUE(unit->GetPath().BuildPathToPoint(start, 300, 200));
             const std::size_t every = unit->GetPath().GetNodes().size();
             unit->SetUseSmoothPath(true);
             EXPECT_TRUE(unit->GetPath().BuildPathToPoint(start, 300, 200));
             const std::size_t thinned = unit->GetPath().GetNodes().size();
             // Keeps an empty or one-node path from passing as a thinned one.
             EXPECT_GT(thinned, 1u);
             return Flag(thinned < every);
         },
         1.0f, ""},
        {"a looping path takes a distance past its end round again",
         [&] {
             const D3DXVECTOR3 start = unit->GetPosition();
             unit->GetPath().BuildStraightPath(start, start + D3DXVECTOR3(30, 0, 0));
             unit->SetPathLoop(true);
             // 40 on a loop of length 30 is one round and 10 more.
             EXPECT_TRUE(unit->PathPositionTo(40));
             return unit->GetPositionOnPath();
         },
         10.0f, ""},
        {"without looping the distance past the end is refused",
         [&] {
             const D3DXVECTOR3 start = unit->GetPosition();
             unit->GetPath().BuildStraightPath(start, start + D3DXVECTOR3(30, 0, 0));
             // Must be set again, as the row before left looping on. The same distance of 40 is
             // then refused, and the refusal is logged as a warning.
             unit->SetPathLoop(false);
             return Flag(unit->PathPositionTo(40));
         },
         0.0f, "Warning unable to set new path position, failed to get position from path.\n"},
    };
    RunRows(scene, rows, std::size(rows));
}

// In each case the stored culling result and the view now published give opposite answers, so the
// answer shows which of the two was read: the stored one while culling is on, the present view
// while it is off.
TEST(UnitMembers, LyingInFrustumReadsTheCullingResultWhileCullingIsOn)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    // The unit is made by a script here because the last check calls the method on it from Lua
    // under the name Walker01. Its Idle only yields, so it stays where it is.
    ASSERT_TRUE(scene.Run("function Unit.Idle(self) while true do self = coroutine.yield() end end "
                          "assert(Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Idle'))"));
    CUnit* unit = scene.Manager().FindUnit("Walker01");
    ASSERT_NE(unit, nullptr);
    // A view that sees everything, and one that sees nothing (its first plane has every
    // point behind it).
    Camera camera("Probe");
    SceneView all, none;
    for (SceneView* view : {&all, &none})
    {
        view->camera = &camera;
        D3DXMatrixIdentity(&view->view);
        D3DXMatrixIdentity(&view->projection);
        view->hasFrustum = true;
        // With a zero normal the distance of a point to the plane is just d, whatever the point:
        // here 1, in front.
        for (D3DXPLANE& plane : view->frustum)
            plane = D3DXPLANE(0, 0, 0, 1);
    }
    // Here the distance is -1 for any point, and being behind one plane is enough to be outside,
    // so the other planes can stay as they are.
    none.frustum[0] = D3DXPLANE(0, 0, 0, -1);
    struct Case
    {
        const char* what;
        bool culling;
        // The view the stored result is made with, before the culling switch is set for the case.
        const SceneView* culledWith;
        // The view that is published while the question is asked.
        const SceneView* current;
        bool expected;
    };
    const Case cases[] = {
        {"culling on, culled away, in view now", true, &none, &all, false},
        {"culling on, kept, out of view now", true, &all, &none, true},
        {"culling off, culled away before, in view now", false, &none, &all, true},
        {"culling off, kept before, out of view now", false, &all, &none, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // On for the update, so that a result is recorded even in the cases that then ask with
        // culling off.
        unit->SetUsageFrustumCulling(true);
        unit->UpdateFrustumCulling(*c.culledWith);
        unit->SetUsageFrustumCulling(c.culling);
        // A named local, so the view stays published for both the direct call and the script call
        // below.
        PublishedView published(*c.current);
        EXPECT_EQ(unit->LyingInFrustum(), c.expected);
        // The script method answers the same.
        ASSERT_TRUE(scene.Run(
            "assert(Walker01:LyingInFrustum() == " + std::string(c.expected ? "true" : "false") + ")"));
    }
}

// One story told in order: the speed taken from an animation set, then starting, timing and
// stopping single animations, then stepping through a set. Later rows need what earlier ones did,
// such as Walk being started and its speed being doubled.
TEST(UnitMembers, AnimationWrappersAndTheAnimationSet)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    CUnit* unit = scene.Manager().CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
    ASSERT_NE(unit, nullptr);
    // "Walk" bobs the box (its vertex frames, a second), "Rest" holds it (the idle frames),
    // "Sway" moves the dummy.
    unit->AddMeshAnimation("Walk", 0, 30);
    unit->AddMatrixAnimation("Sway", 0, 30);
    unit->AddMeshAnimation("Rest", 30, 60);
    // How far an animation gets through its length in a frame.
    auto progressed = [&scene, unit](const char* name) {
        // Steps a frame of its own, on top of the one RunRows makes, and returns the difference,
        // so the answer does not depend on how far the animation had already come.
        AnimationController* controller = unit->GetAnimationController();
        const float before = controller->GetAnimationProgress(name);
        scene.Step(kFrame);
        return controller->GetAnimationProgress(name) - before;
    };
    const Row rows[] = {
        {"before anything plays, a set animation at its start moves at its starting speed",
         [&] {
             // A speed unlike both numbers given to the set below, so that reading 2 shows the set
             // has replaced it.
             unit->SetSpeed(9);
             unit->AddAnimationToSet("Rest");
             unit->AddSetAnimationParameters("Rest", 2, 6);
             unit->SetUseAnimationSet(true);
             unit->UpdateAnimationSet();
             return unit->GetSpeed();
         },
         2.0f, ""},
        {"with the set switched off the speed is the unit's own",
         [&] {
             unit->SetUseAnimationSet(false);
             // Also leaves the set empty for the rows further down that count its animations.
             unit->ClearAnimationSet();
             unit->SetSpeed(9);
             unit->UpdateAnimationSet();
             return unit->GetSpeed();
         },
         9.0f, ""},
        {"a known animation starts",
         [&] { return Flag(unit->StartUnblockedAnimation("Walk", -1, false, false)); }, 1.0f, ""},
        {"and plays", [&] { return Flag(unit->IsAnimationStarted("Walk")); }, 1.0f, ""},
        {"something plays", [&] { return Flag(unit->IsAnimationStarted()); }, 1.0f, ""},
        {"a second at its own speed", [&] { return unit->GetAnimationLength("Walk"); }, 1.0f, ""},
        {"twice as fast, half as long",
         [&] {
             // A length of 1 second played at twice the speed takes 0.5. The speed stays at 2,
             // which the next row reads back.
             unit->SetAnimationSpeed("Walk", 2);
             return unit->GetAnimationLength("Walk");
         },
         0.5f, ""},
        {"the speed it was given", [&] { return unit->GetAnimationSpeed("Walk"); }, 2.0f, ""},
        {"playing, it moves on", [&] { return Flag(progressed("Walk") > 0); }, 1.0f, ""},
        {"stopped, it holds still and is still reported started",
         [&] {
             unit->StopAnimation("Walk");
             // Two checks in one number: the sum is 0 only if the animation did not move and is
             // still reported as started.
             return progressed("Walk") + Flag(!unit->IsAnimationStarted("Walk"));
         },
         0.0f, ""},
        {"an unknown animation does not start",
         [&] { return Flag(unit->StartUnblockedAnimation("Ghost", 1, false, false)); }, 0.0f,
         "\tFailed to start animation \"Ghost\" for unit \"Walker01\"\n"},
        {"an unknown animation has no speed", [&] { return unit->GetAnimationSpeed("Ghost"); }, 0.0f, ""},
        {"the dummy's animation starts blended",
         [&] { return Flag(unit->StartUnblockedAnimationBlending("Sway", -1, 0.5f, false, false)); }, 1.0f,
         ""},
        {"a vertex animation cannot start blended",
         [&] { return Flag(unit->StartUnblockedAnimationBlending("Walk", 1, 0.5f, false, false)); }, 0.0f,
         "\tFailed to start animation \"Walk\" for unit \"Walker01\"\n"},
        {"a set of Walk, Walk, Sway",
         [&] {
             // Ghost is not an animation of this unit, so it is refused and logged, and the set
             // ends up with three entries. The repeated Walk counts as an entry of its own.
             for (const char* name : {"Walk", "Walk", "Sway", "Ghost"})
                 unit->AddAnimationToSet(name);
             return static_cast<float>(unit->GetNumAnimationsInSet());
         },
         3.0f, "Error at CUnit::AddAnimationToSet failed to add animation Ghost to set,\n"},
        {"two Walks from its start",
         [&] { return static_cast<float>(unit->GetNumAnimationsInSetName("Walk")); }, 2.0f, ""},
        {"no Sway at its start", [&] { return static_cast<float>(unit->GetNumAnimationsInSetName("Sway")); },
         0.0f, ""},
        {"looping, two steps on: Sway",
         [&] {
             // Looping is set before the two steps, because switching it on goes back to the
             // start. The steps then lead from the first Walk to the second and on to Sway. The
             // count by name covers the run at the present place, so Sway now gives 1 where it
             // gave 0 at the start.
             unit->SetAnimationSetLoop(true);
             unit->AdvanceSetAnimation();
             unit->AdvanceSetAnimation();
             return static_cast<float>(unit->GetNumAnimationsInSetName("Sway"));
         },
         1.0f, ""},
        {"switching the loop on again goes back to the start",
         [&] {
             unit->SetAnimationSetLoop(true);
             return Flag(unit->GetCurrentSetAnimation() == "Walk");
         },
         1.0f, ""},
        {"cleared",
         [&] {
             unit->ClearAnimationSet();
             return Flag(unit->GetNumAnimationsInSet() == 0 && unit->GetCurrentSetAnimation().empty());
         },
         1.0f, ""},
    };
    RunRows(scene, rows, std::size(rows));
}

// The path is followed frame by frame while the smallest and largest distance from the centre are
// recorded. Together with the number of frames they tell an arc from a straight walk that ends at
// the same place.
TEST(UnitMembers, ARoundPathAboutTwoSceneObjectsEndsAtTheSecond)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(3);
    CUnit* unit = scene.Manager().CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
    ASSERT_NE(unit, nullptr);
    // Walker01 stands 70 west of the dummy of Walker02 and 140 west of Walker03's:
    // half a circle of radius 70 about the first dummy takes it to the second.
    Object* centre = scene.GetScene().GetObjectByName("Walker02_Dummy");
    Object* target = scene.GetScene().GetObjectByName("Walker03_Dummy");
    ASSERT_TRUE(centre && target);
    // Both places are copied before the unit starts, and the whole walk is measured against these
    // copies.
    const D3DXVECTOR3 c(centre->GetPosition()), t(target->GetPosition());
    unit->SetSpeed(100);
    float nearest = 1e9f, farthest = 0;
    int frames = 0;
    // The arrival is asked for only after the first FollowRoundPath, since before it there is no
    // round path to have finished. The limit of 300 frames, 10 seconds, ends the loop if the unit
    // never arrives.
    for (; frames < 300 && !(frames > 0 && unit->IsOnPosition()); ++frames)
    {
        // The step comes first, so that FollowRoundPath moves the unit by a frame of known length.
        scene.Step(kFrame);
        unit->FollowRoundPath(centre, target);
        const D3DXVECTOR3 p = unit->GetPosition();
        const float off = std::hypot(p.x - c.x, p.y - c.y);
        nearest = std::min(nearest, off);
        farthest = std::max(farthest, off);
    }
    const D3DXVECTOR3 p = unit->GetPosition();
    // Tells an arrival from a loop that ran into its limit.
    EXPECT_TRUE(unit->IsOnPosition());
    EXPECT_NEAR(p.x, t.x, 0.01f);
    EXPECT_NEAR(p.y, t.y, 0.01f);
    // Half of 2 pi x 70 at 100 a second, about 66 frames.
    EXPECT_GT(frames, 50);
    // Round the first object (the path's chords cut a little inside the circle), not
    // straight through it.
    EXPECT_GT(nearest, 60.0f);
    // The chords of the path never leave the circle, so half a unit over the radius of 70 is
    // enough room.
    EXPECT_LT(farthest, 70.5f);
}
