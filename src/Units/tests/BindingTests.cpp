// The binding framework and the script methods of "Unit" and "UnitManager": one table
// of script lines with the log line each must give (bad arguments are logged, never
// raised), and a table of hostile scripts that must each end with a log line.
#include "UnitTestScene.h"

#include "Engine/Scripting/LuaClass.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

using namespace UnitTest;

namespace
{

// One row is one chunk and one expected log fragment. To check two fragments of the same complaint
// the chunk is listed twice, as with SetMaxSpeed('fast'), whose second row looks for the unit name
// line.
struct ScriptCase
{
    // Runs in the scene's Lua state, where `u` is the unit made by the test and `Units` the
    // manager. An assert inside the chunk checks the returned value, while logLine checks the
    // complaint.
    const char* code;
    // A line the log must gain ("" for none); the chunk must succeed unless `raises`.
    const char* logLine;
    // True for rows where the error reaches the chunk and ends it, such as Unit.GetName(5), whose
    // self is no Unit. The log line is still required then.
    bool raises;
};

// The rows run in order on one unit and one manager, so earlier rows can affect later ones.
// RebuildCustomPath('r', 'Points') expects no added points, although a row shortly before adds
// one: the failed builds in between must have used it up. Keep such neighbours together when
// inserting rows. In the speed row 16777217 comes back as 16777216, because a float has 24 bits of
// precision and cannot hold 2^24 + 1.
const ScriptCase kMethodCases[] = {
    // The framework.
    {"assert(tostring(u):match('^Unit %(.+%)$'))", "", false},
    {"u.mood = 1 assert(u.mood == 1)", "", false},
    {"u.GetName = 5 assert(type(u.GetName) == 'function')", "", false},
    {"assert(getmetatable(u) == Unit)", "", false},
    {"assert(Unit.new ~= nil and Unit() ~= nil)", "", false},
    {"Unit.GetName(5)", "Unit expected", true},
    {"Unit.GetName(Units)", "Unit expected", true},
    {"u:SetSpeed(16777217) assert(u:GetSpeed() == 16777216)", "", false},
    {"u:SetSpeed('12') assert(u:GetSpeed() == 12)", "", false},
    // Unit methods: bad arguments.
    {"u:SetMaxSpeed('fast')",
     "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n", false},
    {"u:SetMaxSpeed('fast')", "\tUnit name: \"\"\n", false},
    {"u:SetZPosChangeSpeed(-1)", "Units Error: Unable to set ZPosChangeSpeed as negative value. \n", false},
    {"u:SetAccelerationType('manual')",
     "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values are (Automatic, "
     "Manual).\n",
     false},
    {"u:SetUseSmoothRotation(nil)",
     "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n", false},
    {"u:SetUseAcceleration(1)",
     "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n", false},
    {"u:SetPosition(1, 2)", "Units Error: bad parameters at function Unit::SetPosition\n", false},
    {"u:ForceSetPosition('a', 2, 3)", "Units Error: bad parameters at function Unit::ForceSetPosition\n",
     false},
    {"assert(u:SetRandomPosition(1, 2, 3, 'x') == false)",
     "Units Error: bad parameter(4) at function Unit::SetRandomPosition expected number.\n", false},
    {"u:FollowRoundPathPos(1, 2, 3, 4, 5, {})",
     "Units Error: bad parameter(6) at function Unit::FollowRoundPathPos expected number\n", false},
    {"u:FollowPath(1, 2)", "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n", false},
    {"u:MoveTo(nil, 2, 3)", "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n", false},
    {"assert(select('#', u:TurnToPosition('a', 1, 2)) == 0)",
     "Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n", false},
    {"u:TurnToPositionAtOnce(1, 2, 'z')",
     "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z position.)\n",
     false},
    {"assert(u:c_TurnToUnit(7) == false)",
     "Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n", false},
    {"assert(u:GetDistanceToUnit('x') == false)",
     "Units Error: bad parameters at function Unit::GetDistanceToUnit()\n", false},
    {"u:AddDebugString({})", "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n",
     false},
    {"u:SetVariable('a', {})", "Error at function CUnit::SetVariable bad parameter 2, expected string.\n",
     false},
    {"assert(u:GetVariable({}) == nil)",
     "Error at function CUnit::GetVariable bad parameter 1, expected string.\n", false},
    {"assert(u:GetVariable('never') == nil) u:SetVariable('a', 1) assert(u:GetVariable('a') == '1')", "",
     false},
    {"u:SetRotationSpeed(180) assert(math.abs(u:GetRotationSpeed() - 180) < 1e-3)", "", false},
    {"u:SetRotAccelerationDist('x')",
     "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n", false},
    {"u:SetRotDecelerationDist({})",
     "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n", false},
    {"u:SetRotationSpeed(true)", "Units Error: bad parameters at function Unit::SetRotationSpeed \n", false},
    {"u:StartUnblockedAnimation('Walk', 1, 1, false)",
     "Units Error: bad parameters (3: bStartChildAnimation) at function Unit::StartUnblockedAnimation\n",
     false},
    {"u:StartUnblockedAnimation('Walk', 1, false, false)",
     "\tFailed to start animation \"Walk\" for unit \"\"\n", false},
    {"u:StopAnimation('Walk')", "Units Error: bad parameters at function Unit::StopAnimation\n", false},
    {"assert(u:GetAnimationLength(nil) == 0)",
     "Units Error: bad parameters at function AnimationController::GetAnimationLength\n", false},
    {"u:AddMeshAnimation('Walk', 'a', 3)", "Units Error: bad parameters at function Unit::AddMeshAnimation\n",
     false},
    {"u:SetAnimationSpeed('Walk', 'quick')",
     "Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n", false},
    {"u:SetCustomPath('nowhere')", "Failed to set custom path 'nowhere' (doesn't exist)\n", false},
    {"u:SetCustomPath(false)", "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n",
     false},
    {"u:SetPathLoop('yes')", "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
     false},
    {"u:AddSpeedDependentAnimation('Walk', 0)",
     "Failed to add speed dependent animation, unit speed must be > 0.\n", false},
    {"u:AddSpeedDependentAnimation('Walk', 1)",
     "Failed to add speed dependent animation, no animation with name Walk at unit .\n", false},
    {"u:AddAnimationToSet('Ghost')",
     "Error at CUnit::AddAnimationToSet failed to add animation Ghost to set,\n", false},
    {"assert(u:IsInFOV(5) == false)", "Error at function CUnit::IsInfront bad parameter 1, expected unit.\n",
     false},
    {"u:TurnByAngle('x')", "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n", false},
    {"u:SetScale({})", "Error at function CUnit::SetScale bad parameter 1, expected float.\n", false},
    {"u:SetFOV('wide')", "Error at function CUnit::SetFOV bad parameter 1, expected number.\n", false},
    {"u:AddCoroutine(nil)", "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n",
     false},
    {"u:AddSetAnimationParameters('A', 1, 'x')",
     "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n", false},
    {"assert(u:GetUnitState() == 'Moving' and u:OnPosition() == true)", "", false},
    {"assert(u:GetRandomSurfacePosition('x') == nil)",
     "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n", false},
    {"u:AddSkeletalAnimation('Wave', 'Elbow', 'Arm', 0)",
     "Units Error: bad parameters at function Unit::AddSkeletalAnimation\n", false},
    {"u:StartUnblockedAnimationBlending('Walk', 1, 0.5, true, 1)",
     "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n", false},
    {"u:FollowRoundPath(1, 2)",
     "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n", false},
    {"assert(u:TurnToObject('x') == false)",
     "Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n", false},
    {"assert(u:GetDistanceToObject(3) == false)",
     "Units Error: bad parameters at function Unit::GetDistanceToObject()\n", false},
    {"u:Link(3)", "Units Error: bad parameters at function Unit::Link\n", false},
    {"u:Unlink('a')", "Units Error: bad parameters at function Unit::UnLink\n", false},
    {"u:Link(u)", "lua_Object expected", true},
    {"u:GetRandomSurfacePositionEx(1, 2, 3, 4, 'x')",
     "Units Error: bad parameter(5) at function Unit::GetRandomSurfacePositionEx expected number \n", false},
    {"assert(u:BuildIntermediatePath('none', 5) == nil)",
     "Error at function CUnit::BuildIntermediatePath, no path with name none.\n", false},
    {"u:BuildIntermediatePath('none', 'x')",
     "Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n", false},
    {"u:GetRandomSurfacePositionCollection({})",
     "Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected string.\n",
     false},
    {"u:SetUserAngleX('x')", "Units Error: bad parameters at function Unit::SetUserAngleX \n", false},
    {"assert(u:GetNumAnimationsInSetName('A') == 0)", "", false},
    // Manager methods.
    {"Units:AddUnit('a', 'b', 'c', nil)", "Units Error: bad parameters at function UnitManager::AddUnit\n",
     false},
    {"assert(Units:AddUnit('Nope_Dummy', 'Nope', 'Nope', 'Walk') == nil)",
     "Error while adding unit. Unit dummy name \"Nope_Dummy\" is incorrect\n", false},
    {"assert(Units:Clone('Ghost', '_2', 'Walk') == false)",
     "Error at function UnitManager::Clone no unit with name Ghost.\n", false},
    {"assert(Units:Clone('Ghost', '_2', {}) == false)",
     "Error at function UnitManager::Clone() bad parameter 3 string expected.\n", false},
    {"assert(Units:GetUnit({}) == nil)",
     "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n", false},
    {"assert(Units:GetUnit('Ghost') == nil)",
     "Error at function UnitManager::GetUnit no unit with name Ghost.\n", false},
    {"Units:SetPathLoop('p', 1)",
     "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n", false},
    {"Units:AddCustomPathPoint(1, 2, 'z')",
     "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n", false},
    {"Units:AddCustomPathPoint(0, 0, 0) Units:BuildCustomPath('p', 'points')",
     "Error at function UnitManager::BuildCustomPath failed to build new path, bad path type.\n", false},
    {"Units:BuildCustomPath('', 'Points')",
     "Error at function UnitManager::BuildCustomPath failed to build new path, path name is empty string.\n",
     false},
    {"Units:RebuildCustomPath('r', 'Points')",
     "Error at function UnitManager::RebuildCustomPath failed to build new path, no added path points.\n",
     false},
    {"Units:AddCustomPathPoint(0, 0, 0) Units:RebuildCustomPath('r', 'Points') "
     "assert(Units:GetCustomPathLength('r') == 0)",
     "Error at function UnitManager::BuildCustomPathPoints failed to build new path.\n", false},
    {"assert(Units:GetCustomPathLength('none') == 0)",
     "Error at function UnitManager::GetCustomPathLength no path with name none\n", false},
    {"Units:OutputDebugInfo(1)",
     "Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n", false},
    {"Units:SetBoundingBoxScale('big')",
     "Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n", false},
    {"Units:SetCloneUnitMeshes(nil)",
     "Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n", false},
    {"Units:DeleteUnit('Ghost')", "Error while deleting unit. No unit with name. \"Ghost\"\n", false},
    {"Units:AddNodesToCollectionByBoundingBox('c', 'Nothing')",
     "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name Nothing.\n", false},
};

} // namespace

// Runs each row between a log mark and a log read, then checks four things: whether the chunk
// succeeded, whether the wanted fragment was logged, that no stack height complaint appeared, and
// that the Lua stack is empty again. The checks are EXPECTs, so one bad row does not hide the
// others.
TEST(ScriptMethods, BadArgumentsAreLoggedAndAnsweredWithTheDefaultResult)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(0);
    // `u` has to be a global, because each row is a separate chunk and could not see a local. It
    // is created directly and not through the manager, and its name is empty, which is why the
    // expected messages show "" as the unit name.
    ASSERT_TRUE(scene.Run("u = Unit()"));
    lua_State* L = scene.Lua();
    for (const ScriptCase& c : kMethodCases)
    {
        SCOPED_TRACE(c.code);
        // Taken anew for each row, so that a fragment logged by an earlier row cannot satisfy this
        // one.
        const std::size_t mark = LogMark();
        EXPECT_EQ(scene.Run(c.code), !c.raises);
        const std::string log = LogSince(mark);
        // An empty logLine is found at position 0 in any log, so those rows rest on their asserts
        // and the checks around this one.
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // This is the text LuaCheckStack writes on a mismatch; finding it would mean that a bound
        // method left a wrong number of values behind.
        EXPECT_EQ(log.find("Stack size error"), std::string::npos) << log;
        // Must hold after raising rows too, otherwise leftovers would pile up over the table.
        EXPECT_EQ(lua_gettop(L), 0);
    }
}

// Calls the stack helpers directly on a bare script state, without a scene. The values pushed
// along the way are left there on purpose, and the heights expected later count them.
TEST(ScriptMethods, TheStackHeightCheckReportsAMismatchWithTheQualifiedName)
{
    lua_State* L = NewScriptState();
    ASSERT_NE(L, nullptr);
    // This number is the mismatch: the height is 1 while the check below is told to expect 0. It
    // stays at the bottom of the stack until the state is closed.
    lua_pushnumber(L, 1);
    const std::size_t mark = LogMark();
    // The check reports and returns false but does not repair the stack; the height of 2 expected
    // further down includes this leftover number.
    EXPECT_FALSE(LuaCheckStack(L, "UnitManager::SetPathLoop", 0));
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Error: Stack size error at function \"UnitManager::SetPathLoop\".\n"),
              std::string::npos);
    EXPECT_NE(log.find("       Correct stack size: 0, current size: 1.\n"), std::string::npos);
    // Readers leave the stack unchanged when they refuse.
    bool flag = false;
    std::string text;
    lua_pushnil(L);
    // The nil is refused as a boolean and stays on the stack, which now holds the number and the
    // nil.
    EXPECT_FALSE(LuaPopBoolean(L, flag));
    // The length is passed explicitly because the string has a zero byte in the middle. A reader
    // that went by C string rules would return just "a" instead of three bytes.
    lua_pushlstring(L, "a\0b", 3);
    EXPECT_TRUE(LuaPopString(L, -1, text));
    EXPECT_EQ(text, std::string("a\0b", 3));
    // Three values were on the stack and the string reader took its own off after success, leaving
    // the number and the nil.
    EXPECT_EQ(lua_gettop(L), 2);
    lua_pushstring(L, "x");
    // Takes the pushed "x" off the stack, bringing the height back to 2; the read that follows
    // pushes it again and makes it 3.
    LuaSetGlobal(L, "Greeting");
    LuaGetGlobal(L, "Greeting");
    EXPECT_STREQ(lua_tostring(L, -1), "x");
    double number = 0;
    // "x" cannot be read as a number, so this fails, whereas the string read of the same global
    // succeeds.
    EXPECT_FALSE(LuaGetGlobalNumber("Greeting", L, number));
    EXPECT_TRUE(LuaGetGlobalString("Greeting", L, text));
    // Still 3, so both global readers, the refusing and the succeeding one, clean up after
    // themselves.
    EXPECT_EQ(lua_gettop(L), 3);
    CloseLuaState(L);
}

// Drives the controller's Lua entry points without a unit or a binding in between. The arguments
// come from small chunks whose return values are left on the stack, just as a script call would
// leave them. The second half uses the C++ side for lengths and blending.
TEST(ScriptMethods, AnimationControllerEntryPointsCheckTheirArgumentTypes)
{
    lua_State* L = NewScriptState();
    ASSERT_NE(L, nullptr);
    AnimationController controller;
    struct Case
    {
        // The entry points share one signature, so a member pointer lets a single loop call them
        // all.
        int (AnimationController::*entry)(lua_State*);
        // A Lua chunk, not a bare list: it must start with `return` so that its values end up on
        // the stack.
        const char* args;
        const char* logLine;
    };
    // The first Start and Stop rows have a wrong type or a missing value and are stopped by the
    // argument check. The second ones have the right types and get as far as the name lookup,
    // which fails because the controller has no animations yet. In Start a 1 in third place is
    // refused where false is accepted, so numbers do not pass for booleans.
    const Case cases[] = {
        {&AnimationController::Start, "return 'Walk', 1, 1, false",
         "Units Error: bad parameters at function AnimationController::Start\n"},
        {&AnimationController::Start, "return 'Walk', 1, false, false",
         "Error at function AnimationController::Start no animation with given name \"Walk\".\n"},
        {&AnimationController::Stop, "return 'Walk'",
         "Units Error: bad parameters at function AnimationController::Stop\n"},
        {&AnimationController::Stop, "return 'Walk', true",
         "Error at function AnimationController::Stop no animation with given name \"Walk\".\n"},
        {&AnimationController::GetAnimationLength, "return {}",
         "Units Error: bad parameters at function AnimationController::GetAnimationLength\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.args);
        // Drops whatever the previous entry point left, so that the chunk's values are the whole
        // stack.
        lua_settop(L, 0);
        ASSERT_EQ(luaL_loadstring(L, c.args), 0);
        // LUA_MULTRET keeps every returned value; the rows return between one and four.
        ASSERT_EQ(lua_pcall(L, 0, LUA_MULTRET, 0), 0);
        const std::size_t mark = LogMark();
        (controller.*c.entry)(L);
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << LogSince(mark);
    }
    // Lengths: frames 0 ... 30 at speed 1 last a second, at speed 2 half of it.
    Object object("Box");
    // The length is the frame span divided by 30 and by the speed: 30 / 30 / 1 is 1 second, and 30
    // / 30 / 2 is 0.5.
    controller.AddAnimation("Walk", &object, 0, 30);
    EXPECT_NEAR(controller.GetAnimationLength("Walk"), 1.0f, 1e-5f);
    controller.SetAnimationSpeed("Walk", 2.0f);
    EXPECT_NEAR(controller.GetAnimationLength("Walk"), 0.5f, 1e-5f);
    controller.AddMeshAnimation("Morph", &object, 0, 30);
    // A false result does not mean that nothing changed: the mesh animation cannot be blended in
    // here, yet it is the current one afterwards, as the next check shows.
    EXPECT_FALSE(controller.StartBlended(0.5f, "Morph", 1, 0, false, false));
    EXPECT_EQ(controller.GetCurrent(), controller.FindAnimation("Morph"));
    CloseLuaState(L);
}

namespace
{

// One misbehaving script together with the text that must turn up in the log once it has been
// stopped or refused.
struct HostileCase
{
    // Shown by SCOPED_TRACE when a check fails, so the row can be found in the table.
    const char* name;
    // If the text contains "Unit.Hostile", the chunk itself merely defines that function; the
    // trouble starts when the unit's coroutine runs it.
    const char* code;
    // May come from Lua itself, from the time and memory limits or from a bound method, so it is
    // searched for anywhere in the log of the case.
    const char* logLine;
};

// Each runs as a chunk; the ones that define Unit.Hostile also get a unit whose
// coroutine runs it for a few frames.
const HostileCase kHostileCases[] = {
    {"file library", "io.open('C:/windows/win.ini')", "attempt to index global 'io'"},
    {"process library", "os.execute('calc')", "attempt to index global 'os'"},
    {"module loader", "require('ffi')", "attempt to call global 'require'"},
    {"chunk loader", "loadstring('return 1')()", "attempt to call global 'loadstring'"},
    {"file loader", "dofile('x.lua')", "attempt to call global 'dofile'"},
    {"bytecode dump", "string.dump(print)", "attempt to call field 'dump'"},
    {"debug library", "debug.sethook()", "attempt to index global 'debug'"},
    {"endless loop", "while true do end", "script ran longer than"},
    {"endless loop under pcall", "while true do pcall(function() while true do end end) end",
     "script ran longer than"},
    {"deep recursion", "local function f(n) return f(n + 1) + 1 end f(1)", "stack overflow"},
    {"recursion through metamethods",
     "local t = setmetatable({}, {__index = function(t, k) return t[k .. 'x'] end}) local x = t.a",
     "stack overflow"},
    {"memory hog", "local t = {} for i = 1, 1000 do t[i] = string.rep('x', 2^20) .. i end",
     "not enough memory"},
    {"wrong argument types", "Units:AddUnit({}, {}, {}, {})",
     "Units Error: bad parameters at function UnitManager::AddUnit\n"},
    {"unit deleted then used",
     "local u = Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Idle') Units:DeleteUnit('Walker01') "
     "u:SetSpeed(3)",
     "attempt to index local 'u' (a userdata value)"},
    {"unit coroutine loops forever", "function Unit.Hostile(self) while true do end end",
     "Error while updating units (coroutine Walker01_coroutine).\n"},
    {"unit coroutine deletes itself and goes on",
     "function Unit.Hostile(self) local me = self Units:DeleteUnit(me:GetName()) me:SetSpeed(1) end",
     "attempt to index local 'me' (a userdata value)"},
    {"unit coroutine recurses", "function Unit.Hostile(self) local function f() return 1 + f() end f() end",
     "stack overflow"},
    {"unit coroutine recurses through coroutines",
     "function Unit.Hostile(self) local function f() coroutine.wrap(f)() end f() end", "C stack overflow"},
    {"unit coroutine recurses through pattern replacements",
     "function Unit.Hostile(self) local function f(s) return (s:gsub('.', f)) end f('ab') end",
     "C stack overflow"},
    {"recursion through sort comparators",
     "local function c(a, b) table.sort({3, 2, 1}, c) return a < b end table.sort({3, 2, 1}, c)",
     "C stack overflow"},
    {"pattern that backtracks for hours", "string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')",
     "script ran longer than"},
    {"pattern that backtracks for hours, caught and tried again",
     "while true do pcall(string.match, string.rep('a', 40), string.rep('.-', 20) .. 'b') end",
     "script ran longer than"},
    {"pattern nested past the native stack", "string.find(string.rep('a', 100000), string.rep('a?', 100000))",
     "pattern too complex"},
    {"unit coroutine with a wrong method argument",
     "function Unit.Hostile(self) self:FollowPath({}, 'x', nil) end",
     "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n"},
};

} // namespace

// For each case the chunk is run, a unit is stepped if the chunk defines a coroutine for it, and
// then the log is searched. Afterwards the same state has to run an ordinary script, which shows
// that stopping the bad one did not leave it unusable.
TEST(HostileScripts, EachEndsWithALogLineAndNothingCrashesOrHangs)
{
    ASSERT_NE(Device(), nullptr);
    for (const HostileCase& c : kHostileCases)
    {
        SCOPED_TRACE(c.name);
        // A new scene for every case, so that a deleted unit, a used-up limit or a replaced
        // function cannot influence the next one.
        UnitScene scene(2);
        // Gives the case that adds a unit with 'Idle' a well-behaved coroutine. It yields every
        // time round, which is what keeps this endless loop from running into the time limit, and
        // it takes `self` anew from each resume.
        ASSERT_TRUE(scene.Run("function Unit.Idle(self) while true do self = coroutine.yield() end end"));
        const std::size_t mark = LogMark();
        // The result is ignored deliberately: some chunks fail, others only define a function or
        // log a complaint and succeed. The log decides.
        scene.Run(c.code);
        // Looks at the source text of the case and not at the Lua state, so a case must spell out
        // the name exactly like this to get its unit.
        if (std::string(c.code).find("Unit.Hostile") != std::string::npos)
        {
            // The last argument names the function in Unit that becomes the coroutine. This is an
            // ASSERT because without the unit the frames below would test nothing.
            ASSERT_TRUE(
                scene.Run("assert(Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Hostile'))"));
            // More than one frame is needed: the first makes the coroutine fail, and the following
            // ones would reveal an error that is logged again and again.
            for (int frame = 0; frame < 3; ++frame)
                scene.Step(1.0f / 30.0f);
        }
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        // A failed coroutine is logged once, not on every frame.
        std::size_t count = 0;
        // The search resumes one character past each hit; starting at the hit itself would find
        // the same one for ever.
        for (std::size_t at = log.find("Error while updating units"); at != std::string::npos;
             at = log.find("Error while updating units", at + 1))
            ++count;
        // Zero is allowed too, since cases that fail in their chunk have no failing coroutine to
        // report.
        EXPECT_LE(count, 1u) << log;
        // The state still runs scripts afterwards.
        EXPECT_TRUE(scene.Run("assert(1 + 1 == 2)"));
        // Errors, limits and aborted coroutines must not leave values on the main stack.
        EXPECT_EQ(lua_gettop(scene.Lua()), 0);
    }
}

// Follows a proxy through its life: Init, several Render calls, a Render that fails, a camera
// change and the removal of the scene. The script checks the wrappers from the Lua side with its
// own asserts, and the test checks the log, the frame counter and the stack from outside.
TEST(ScriptProxy, InitAndRenderRunTheScriptAndTheSceneHandsOutObjectWrappers)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    lua_State* L = scene.Lua();
    lua_Proxy* proxy = scene.AddProxy();
    ASSERT_NE(proxy, nullptr);
    // Only defines the functions and the counter; the bodies run when the proxy calls them. Init
    // makes three calls that must be refused with a log line but not raise: the geometry lookup of
    // Walker01_Dummy, which gives nil, the malformed pattern "([", which gives 0, and
    // SetPosition("x"). If one of them raised, the lines after it would never be reached. The ==
    // comparisons require repeated lookups of an object, and its global, to compare equal.
    ASSERT_TRUE(scene.Run(R"(
frames = 0
function Proxy.Init(self)
    local scene = self:GetScene()
    assert(scene == self:GetScene() and scene == MainScene)
    local rock = scene:GetGeomObject("Rock01")
    assert(rock and rock:GetName() == "Rock01" and Rock01 == rock)
    assert(scene:GetObject("Rock01") == rock)
    assert(scene:GetGeomObject("Walker01_Dummy") == nil)
    local names = {}
    local n = scene:FillTableWithObjectNames(names, "Grass_S")
    assert(n == #names and n == 4 and names[1] == "Grass_Sample01", n)
    assert(scene:FillTableWithGeomObjectNames({}, "([") == 0)
    rock:SetPosition(1, 2, 3)
    local p = rock:GetPosition()
    assert(p[1] == 1 and p[2] == 2 and p[3] == 3)
    rock:SetPosition("x")
    assert(scene:HasObject("Walker01") and not scene:HasObject("Nothing"))
end
function Proxy.Render(self)
    frames = frames + 1
    coroutine.yield()
    frames = frames + 100
end
)"));
    std::size_t mark = LogMark();
    // Runs Proxy.Init and with it all the asserts in its body.
    EXPECT_TRUE(proxy->InitProxy(L));
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("Error in function Scene:GetGeomObject() no object with name \"Walker01_Dummy\"\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("Error: the name pattern \"([\" is not a valid expression.\n"), std::string::npos)
        << log;
    EXPECT_NE(log.find("Object Error: bad parameters at function Object::SetPosition\n"), std::string::npos)
        << log;
    // The refused calls are logged in their own wording; no line with the LUA: prefix may
    // accompany them.
    EXPECT_EQ(log.find("LUA:"), std::string::npos) << log;
    // Each frame starts Render afresh; a yield ends that frame's work.
    proxy->Render(L);
    proxy->Render(L);
    double frames = 0;
    EXPECT_TRUE(LuaGetGlobalNumber("frames", L, frames));
    // Each call adds 1 and stops at the yield, so two calls give 2. Had the second call resumed
    // the first, it would have added 100 instead and given 101.
    EXPECT_EQ(frames, 2.0);
    mark = LogMark();
    // Replaces the function in the running state; the next Render call must pick up the new one,
    // without another InitProxy.
    ASSERT_TRUE(scene.Run("function Proxy.Render(self) error('broken frame') end"));
    proxy->Render(L);
    // The error stays inside Render and shows up as a log line with this prefix, so the caller
    // carries on.
    EXPECT_NE(LogSince(mark).find("Proxy:Render() failed : "), std::string::npos);
    // The script defines no function for this event. The call has to cope with that and leave the
    // stack balanced, which the last check of the test covers.
    proxy->OnCameraChanged(L);
    // The scene's wrappers are detached before the scene goes: a script that kept one
    // meets an error, not a freed object.
    proxy->DeleteScene();
    mark = LogMark();
    // The global Rock01 still exists and is still a userdata, as the expected message shows; it
    // just can no longer be indexed, so the chunk fails at the method lookup.
    EXPECT_FALSE(scene.Run("Rock01:GetName()"));
    EXPECT_NE(LogSince(mark).find("attempt to index global 'Rock01' (a userdata value)"), std::string::npos)
        << LogSince(mark);
    // Covers the whole sequence at once, including the yielded and the failed Render calls.
    EXPECT_EQ(lua_gettop(L), 0);
}
