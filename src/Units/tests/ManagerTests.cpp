// The manager's own stages and builders: the pair stage with avoidance handed to the
// manager, unit copies (by name and by repeating an AddUnit), the custom path builders
// over the meadow, and animation sets played in sequence.
#include "UnitTestScene.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <string>
#include <vector>

using namespace UnitTest;

// The walkers start at x -300 and 500 on the same line, and each heads for the other's starting
// point, so they have to meet. The script asks for the path again after each yield until
// OnPosition holds, then idles for good so that arrived counts each walker once.
TEST(UnitManagerStages, WithAvoidanceOnTheManagerPairsAndResolvesAHeadOnMeeting)
{
    ASSERT_NE(Device(), nullptr);
    // A global switch, turned on before the scene and its units exist.
    g_unitAvoidance = true;
    UnitScene scene(2);
    ASSERT_TRUE(scene.Run(R"(
arrived = 0
function Unit.Walk(self)
    self:SetSpeed(100)
    self:AllowAvoidingCollisions(true)
    local target = self:GetName() == "Walker01" and 500 or -300
    repeat
        self:FollowPath(target, 100, 0)
        self = coroutine.yield()
    until self:OnPosition()
    arrived = arrived + 1
    while true do self = coroutine.yield() end
end
Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Walk"):ForceSetPosition(-300, 100, 0)
Units:AddUnit("Walker02_Dummy", "Walker02", "Walker02", "Walk"):ForceSetPosition(500, 100, 0)
)"));
    UnitManager& manager = scene.Manager();
    bool paired = false, resolving = false;
    float closest = 1e9f;
    // Thirty seconds of steps. The 800 units take 8 seconds at speed 100, which leaves ample time
    // for stepping aside or slowing down.
    for (int frame = 0; frame < 30 * 30; ++frame)
    {
        scene.Step(1.0f / 30.0f);
        // Both flags stay set once seen, because the pairs come and go and the list must be empty
        // again by the end.
        paired = paired || !manager.GetPairs().empty();
        for (const auto& pair : manager.GetPairs())
            resolving = resolving || pair->state == 1;
        const auto& units = manager.GetUnits();
        ASSERT_EQ(units.size(), 2u);
        const D3DXVECTOR3 a = units[0]->GetPosition(), b = units[1]->GetPosition();
        // Distance in the plane as a share of both radii: 1 means the two circles just touch, less
        // means they overlap.
        closest = std::min(closest, std::hypot(a.x - b.x, a.y - b.y) /
                                        (units[0]->GetRadius() + units[1]->GetRadius()));
    }
    // The flag outlives the scene, so it is put back before later tests run.
    g_unitAvoidance = false;
    EXPECT_TRUE(paired) << "the manager saw the meeting coming";
    EXPECT_TRUE(resolving) << "one of the pair stepped aside or slowed";
    EXPECT_EQ(Global(scene.Lua(), "arrived"), 2.0) << "both got past each other";
    EXPECT_TRUE(manager.GetPairs().empty());
    // Some overlap is accepted; the bound rules out the walkers passing straight through each
    // other.
    EXPECT_GT(closest, 0.1f);
    std::printf("head-on pair under the manager: closest %.3f of the two radii\n", closest);
}

// Covers both ways to copy. Clone appends the given postfix to the unit and to both of its
// objects, while a repeated AddUnit numbers them and puts an underscore before the unit's name
// only.
TEST(UnitManagerStages, CopiesOfUnitsGetTheirOwnObjectsAndNames)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(2);
    Scene& s = scene.GetScene();
    const std::size_t start = LogMark();
    // The asserts inside the script make Run return false, and the log printed with the failure
    // then holds their message.
    ASSERT_TRUE(scene.Run(std::string(kIdle) + R"(
source = Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle")
source:SetSpeed(42)
assert(Units:Clone("Walker01", "_c", "Idle") == true)
copy = Units:GetUnit("Walker01_c")
assert(copy and copy:GetName() == "Walker01_c" and copy:GetSpeed() == 42)
-- The same AddUnit again makes a numbered copy.
again = Units:AddUnit("Walker02_Dummy", "Walker02", "Walker02", "Idle")
again2 = Units:AddUnit("Walker02_Dummy", "Walker02", "Walker02", "Idle")
assert(again2 and again2:GetName() == "_Walker02_01", again2 and again2:GetName())
)")) << LogSince(start);
    UnitManager& manager = scene.Manager();
    CUnit* copy = manager.FindUnit("Walker01_c");
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->GetRootObject(), s.FindObject("Walker01_Dummy_c", ObjectKind::GeomObject));
    EXPECT_EQ(copy->GetGeomObject(), s.FindObject("Walker01_c", ObjectKind::GeomObject));
    // The copied geometry must hang under the copied root; a parent link still pointing at the
    // source's root would make the copy move with the source.
    EXPECT_EQ(copy->GetGeomObject()->GetParent(), copy->GetRootObject());
    EXPECT_NE(copy->GetRootObject(), manager.FindUnit("Walker01")->GetRootObject());
    CUnit* numbered = manager.FindUnit("_Walker02_01");
    ASSERT_NE(numbered, nullptr);
    EXPECT_EQ(numbered->GetRootObject(), s.FindObject("Walker02_Dummy_01", ObjectKind::GeomObject));
    EXPECT_EQ(numbered->GetGeomObject(), s.FindObject("Walker02_01", ObjectKind::GeomObject));
    // A second copy under a taken name is refused.
    const std::size_t mark = LogMark();
    // Clone reports the refusal by returning false and not by raising an error, so the chunk
    // itself still succeeds.
    ASSERT_TRUE(scene.Run("assert(Units:Clone('Walker01', '_c', 'Idle') == false)"));
    EXPECT_NE(
        LogSince(mark).find("Error at function UnitManager::Clone bad clone name postfix (unit with name "
                            "Walker01_c already exist).\n"),
        std::string::npos)
        << LogSince(mark);
    // A copy whose objects' names are taken is refused whole: no half copy hangs in the
    // scene, and no unit shares another's objects.
    s.AddObject(new Object("Walker01_d"));
    const std::size_t taken = LogMark();
    // Only the geometry's name is taken here; the root's name, Walker01_Dummy_d, is free. A Clone
    // that made the root before checking the geometry would leave that root behind, which the
    // search for any kind of object below would find.
    ASSERT_TRUE(scene.Run("assert(Units:Clone('Walker01', '_d', 'Idle') == false)"));
    EXPECT_NE(LogSince(taken).find("[Clone] ERROR: Scene already contains object with name Walker01_d\n"),
              std::string::npos)
        << LogSince(taken);
    EXPECT_EQ(s.FindObject("Walker01_Dummy_d", ObjectKind::Any), nullptr);
    EXPECT_EQ(manager.FindUnit("Walker01_d"), nullptr);
    // Units move independently: moving the copy leaves the source where it stands.
    const D3DXVECTOR3 before = manager.FindUnit("Walker01")->GetPosition();
    // The global copy was set by the first script and is still there, as both chunks run in the
    // same state.
    ASSERT_TRUE(scene.Run("copy:ForceSetPosition(200, 200, 0)"));
    scene.Step(1.0f / 30.0f);
    const D3DXVECTOR3 after = manager.FindUnit("Walker01")->GetPosition();
    EXPECT_FLOAT_EQ(before.x, after.x);
    EXPECT_NEAR(copy->GetPosition().x, 200.0f, 1e-3f);
}

// Past 99 repeats the suffix grows a digit (_100, _101): wrapped to two digits, the
// 102nd would take the second's _01 names and be refused.
TEST(UnitManagerStages, RepeatsPastTheHundredthKeepCountingTheirSuffix)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    Scene& s = scene.GetScene();
    const std::size_t start = LogMark();
    // The loop index is passed to assert as its message, so a failure names the repeat that went
    // wrong.
    ASSERT_TRUE(scene.Run(std::string(kIdle) + R"(
for i = 1, 100 do
    assert(Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle"), i)
end
hundredth = Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle")
hundred_first = Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle")
)")) << LogSince(start);
    // The names expected for each repeat. The unit's name starts with an underscore and its
    // geometry's doesn't, and the root carries the same number after its own name.
    const struct
    {
        const char* global;
        const char* unit;
        const char* root;
        const char* geom;
    } repeats[] = {{"hundredth", "_Walker01_100", "Walker01_Dummy_100", "Walker01_100"},
                   {"hundred_first", "_Walker01_101", "Walker01_Dummy_101", "Walker01_101"}};
    for (const auto& repeat : repeats)
    {
        SCOPED_TRACE(repeat.unit);
        // Checks that AddUnit handed the script the new copy and not an earlier unit; the lookups
        // below then check the engine's side.
        EXPECT_TRUE(scene.Run(std::string("assert(") + repeat.global + " and " + repeat.global +
                              ":GetName() == '" + repeat.unit + "')"))
            << LogSince(start);
        CUnit* unit = scene.Manager().FindUnit(repeat.unit);
        ASSERT_NE(unit, nullptr);
        EXPECT_EQ(unit->GetRootObject(), s.FindObject(repeat.root, ObjectKind::GeomObject));
        EXPECT_EQ(unit->GetGeomObject(), s.FindObject(repeat.geom, ObjectKind::GeomObject));
    }
    // The ordinary repeats keep their two digits.
    EXPECT_NE(scene.Manager().FindUnit("_Walker01_01"), nullptr);
    EXPECT_NE(scene.Manager().FindUnit("_Walker01_99"), nullptr);
}

// Points are queued one at a time and used by the next build that succeeds. For FilletRect the
// first two are the centres, while the third is no position: its x is the radius and its y the
// segment count.
TEST(UnitManagerStages, CustomPathBuildersGiveTheirShapes)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(0);
    lua_State* L = scene.Lua();
    // A rounded rectangle about two centres 400 apart with radius 100: two straights and
    // two half circles, 2 x 400 + 2 pi 100 long.
    ASSERT_TRUE(scene.Run(R"(
Units:AddCustomPathPoint(-200, 100, 0)
Units:AddCustomPathPoint(200, 100, 0)
Units:AddCustomPathPoint(100, 24, 0)
Units:BuildCustomPath("Track", "FilletRect")
track = Units:GetCustomPathLength("Track")
-- A segment count far beyond the bound still builds, with the bounded count.
Units:AddCustomPathPoint(-200, 100, 0)
Units:AddCustomPathPoint(200, 100, 0)
Units:AddCustomPathPoint(100, 1e12, 0)
Units:BuildCustomPath("Fine", "FilletRect")
fine = Units:GetCustomPathLength("Fine")
-- Over the meadow's net: at least the straight distance between the points.
Units:AddCustomPathPoint(-400, -400, 0)
Units:AddCustomPathPoint(400, 400, 0)
Units:BuildCustomPath("Across", "PointsSurface")
across = Units:GetCustomPathLength("Across")
)"));
    // 800 + 628.3 gives about 1428.3. The 5 percent allowance, some 71 units, covers arcs built
    // from straight segments, which are a little shorter than the true circle.
    const double expected = 2 * 400 + 2 * 3.14159265 * 100;
    EXPECT_NEAR(Global(L, "track"), expected, expected * 0.05);
    EXPECT_NEAR(Global(L, "fine"), expected, expected * 0.05);
    // About 1131, so the route may measure between roughly 1018 and 1697.
    const double straight = std::hypot(800.0, 800.0);
    // The route runs between the net nodes nearest to the points.
    EXPECT_GE(Global(L, "across"), straight * 0.9);
    EXPECT_LE(Global(L, "across"), straight * 1.5);
    // Too few points for either builder: a log line and no path (the points are kept
    // for the next try).
    const std::size_t mark = LogMark();
    // The first build has one point. As it fails, that point stays queued, and the second build
    // finds two where three are needed. Both failures also show that the successful builds above
    // left no points behind.
    ASSERT_TRUE(scene.Run(R"(
Units:AddCustomPathPoint(0, 0, 0)
Units:BuildCustomPath("Lonely", "PointsSurface")
Units:AddCustomPathPoint(10, 0, 0)
Units:BuildCustomPath("Short", "FilletRect")
)"));
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("number of points for fillet rect path must be 3.\n"), std::string::npos) << log;
    EXPECT_NE(log.find("Error at function UnitManager::BuildCustomPathPointsSurface not enough points.\n"),
              std::string::npos)
        << log;
    // A refused build must not register an empty path under the name.
    EXPECT_EQ(scene.Manager().GetCustomPath("Short"), nullptr);
    EXPECT_EQ(scene.Manager().GetCustomPath("Lonely"), nullptr);
}

TEST(UnitManagerStages, AnAnimationSetPlaysItsAnimationsInTurn)
{
    ASSERT_NE(Device(), nullptr);
    // Each mode gets its own scene, so the looping run leaves no animation state to the other.
    for (bool loop : {true, false})
    {
        SCOPED_TRACE(loop ? "looping set" : "set played once");
        UnitScene scene(1);
        // The raw string ends at the first closing bracket followed by a quote, so its text stops
        // at the open bracket of SetAnimationSetLoop. The word true or false is added next, and
        // the second raw string begins with the bracket that closes the call.
        ASSERT_TRUE(scene.Run(std::string(kIdle) + R"(
local u = Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle")
u:AddMeshAnimation("Bob", 0, 30)
u:AddMeshAnimation("Rest", 30, 60)
u:AddAnimationToSet("Bob")
u:AddAnimationToSet("Rest")
u:SetAnimationSetLoop()" + std::string(loop ? "true" : "false") +
                              R"()
u:SetUseAnimationSet(true)
)"));
        CUnit* unit = scene.Manager().FindUnit("Walker01");
        ASSERT_NE(unit, nullptr);
        AnimationController* controller = unit->GetAnimationController();
        // The sequence of current animations, one entry per change, and when it changed.
        std::vector<std::string> order;
        std::vector<int> changes;
        // At 30 frames for each animation the changes fall near frames 0, 30, 60 and 90, so 100
        // frames are just enough for the four entries the looping case needs.
        for (int frame = 0; frame < 100; ++frame)
        {
            scene.Step(1.0f / 30.0f);
            // The current entry is recognised by its address. One that is neither Bob nor Rest
            // gets an empty name and is recorded as a change too, so a gap between the animations
            // would upset the expected order.
            const AnimationEntry* current = controller->GetCurrent();
            const std::string name = current == controller->FindAnimation("Bob")    ? "Bob"
                                     : current == controller->FindAnimation("Rest") ? "Rest"
                                                                                    : "";
            if (order.empty() || order.back() != name)
            {
                order.push_back(name);
                changes.push_back(frame);
            }
        }
        // Printed with any failure below, for example as Bob@0 Rest@30.
        std::string seen;
        for (std::size_t i = 0; i < order.size(); ++i)
            seen += order[i] + "@" + std::to_string(changes[i]) + " ";
        SCOPED_TRACE(seen);
        if (loop)
        {
            ASSERT_GE(order.size(), 4u);
            EXPECT_EQ(order[0], "Bob");
            EXPECT_EQ(order[1], "Rest");
            EXPECT_EQ(order[2], "Bob");
            EXPECT_EQ(order[3], "Rest");
            // Each animation lasts a second: 30 frames.
            EXPECT_NEAR(changes[2] - changes[1], 30, 2);
            // Looping keeps both animations in the set.
            EXPECT_EQ(unit->GetNumAnimationsInSet(), 2);
        }
        else
        {
            // Exactly two entries: after its turn Rest stays current up to the last frame, and Bob
            // doesn't come back.
            ASSERT_EQ(order.size(), 2u);
            EXPECT_EQ(order[0], "Bob");
            EXPECT_EQ(order[1], "Rest");
            EXPECT_NEAR(changes[1] - changes[0], 30, 2);
            // Without looping, animations leave the set as it plays, so at most one of the two may
            // remain.
            EXPECT_LE(unit->GetNumAnimationsInSet(), 1);
        }
    }
}
