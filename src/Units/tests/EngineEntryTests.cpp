// Scripts that break what the engine itself reads when it calls into their state (the
// proxy, the coroutine library, the globals table): every such call is protected, the
// error is one log line, the script is switched off and the engine goes on.
#include "UnitTestScene.h"

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ScriptWrappers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cstdint>
#include <cstdio>

using namespace UnitTest;

namespace
{

// The same text is loaded into the state about to be broken and later into the fresh one. Loading
// it sets frames back to zero, so the two Render calls on the fresh state must leave exactly 2
// there.
const char* const kScript = R"(
frames = 0
function Proxy.Init(self) self:GetScene() end
function Proxy.Render(self) frames = frames + 1 end
function Proxy.CameraChanged(self) end
)";

// One way to break a state. The code runs after kScript has loaded and InitProxy has succeeded, so
// a failure that follows comes from the code and not from the setup.
struct EntryCase
{
    const char* name;
    const char* code;
    // Searched for as a substring of what was logged since the code ran. Entries ending in a
    // newline pin the whole message; those that stop after "failed: " leave the text that Lua
    // supplies open.
    const char* logLine;
    // The engine's own reads fail: the script is switched off.
    bool switchesOff;
};

// Errors are raised with level 0, which adds no source position, so their lines can be matched
// word for word. In the memory case the length of hog is appended to each string to make it a new
// one; equal strings would be shared by Lua and take no further string memory. The case with a nil
// Proxy expects its failure from OnCameraChanged, although the frame loop calls Render first.
const EntryCase kEntryCases[] = {
    {"proxy replaced by a number", "Proxy = 5", "Error: lua_Proxy::Render failed: ", true},
    {"proxy replaced by nil", "Proxy = nil", "Error: lua_Proxy::OnCameraChanged failed: attempt to index a nil value\n",
     true},
    {"proxy replaced by a table whose metamethods raise",
     "Proxy = setmetatable({}, {__index = function() error('trapped proxy', 0) end})",
     "Error: lua_Proxy::Render failed: trapped proxy\n", true},
    {"coroutine library replaced by a number", "coroutine = 5", "Error: lua_Proxy::Render failed: ", true},
    {"coroutine library whose lookups raise",
     "coroutine = setmetatable({}, {__index = function() error('trapped coroutine', 0) end})",
     "Error: lua_Proxy::Render failed: trapped coroutine\n", true},
    {"coroutine replaced by a raising function", "coroutine.create = function() error('no coroutines', 0) end",
     "LUA: no coroutines\n", false},
    {"globals whose lookups raise",
     "rawset(_G, 'coroutine', nil) setmetatable(_G, {__index = function(_, k) error('no global ' .. k, 0) end})",
     "Error: lua_Proxy::Render failed: no global coroutine\n", true},
    {"globals that refuse new names",
     "Proxy_Coroutine = nil setmetatable(_G, {__newindex = function() error('read-only globals', 0) end})",
     "Error: lua_Proxy::Render failed: read-only globals\n", true},
    {"the thread's globals replaced", "setfenv(0, {})", "Error: lua_Proxy::Render failed: ", true},
    {"an engine function's environment replaced", "setfenv(Proxy.GetScene, {})",
     "'setfenv' cannot change environment of given object", false},
    // Filled to its memory budget in ever smaller pieces, each fill's error caught by
    // the script: the engine's next call into the state finds no memory left.
    {"a state at its memory budget",
     "hog = {} for _, size in ipairs({2^20, 2^14, 2^8, 1}) do "
     "pcall(function() while true do hog[#hog + 1] = string.rep('x', size) .. #hog end end) end",
     "not enough memory", true},
    {"recursion through the engine's own calls",
     "function lua_Object() return MainScene:GetObject('Rock01') end MainScene:GetObject('Rock01')",
     "C stack overflow", false},
};

// The lowest native stack address a script reached through StackProbe().
std::uintptr_t g_lowestStack = UINTPTR_MAX;

// Callable from Lua. It keeps the lowest address seen, which is the deepest point reached because
// the native stack grows downwards.
int StackProbe(lua_State* L)
{
    // Volatile keeps this a real stack variable, so its address marks the current depth.
    volatile char here = 0;
    const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(&here);
    if (address < g_lowestStack)
        g_lowestStack = address;
    // The scripts here drop this result; the measurement travels through g_lowestStack.
    lua_pushnumber(L, static_cast<double>(address));
    return 1;
}

} // namespace

// All the cases share one state, so each must leave it usable for the next. The scripts recurse
// without an end condition: only the limit on C levels can stop them.
TEST(HostileScripts, CallsNestedThroughCStopWellInsideTheNativeStack)
{
    lua_State* L = NewScriptState();
    ASSERT_NE(L, nullptr);
    lua_pushcfunction(L, StackProbe);
    lua_setglobal(L, "StackProbe");
    // Every way of nesting through C in turn, as deep as it goes.
    struct Case
    {
        const char* name;
        const char* code;
    };
    // coroutine.resume returns an error instead of passing it on, so the second script raises it
    // again; otherwise the chunk would end as a success. In the last script step is raised before
    // it is tested, so the calls go 1 gsub, 2 sort, 3 coroutine, and round again.
    const Case cases[] = {
        {"coroutines", "local function f() StackProbe() coroutine.wrap(f)() end f()"},
        {"resumes", "local function f() StackProbe() local ok, e = coroutine.resume(coroutine.create(f)) "
                    "if not ok then error(e, 0) end end f()"},
        {"pattern replacements", "local function f(s) StackProbe() return (s:gsub('.', f)) end f('ab')"},
        {"sort comparators", "local function c(a, b) StackProbe() table.sort({3, 2, 1}, c) return a < b end "
                             "table.sort({3, 2, 1}, c)"},
        {"all of them in turn",
         "local step = 0 local function f(s) StackProbe() step = step + 1 local k = step % 3 "
         "if k == 0 then coroutine.wrap(f)('ab') elseif k == 1 then ('ab'):gsub('.', f) "
         "else table.sort({3, 2, 1}, function(a, b) f('ab') return a < b end) end end f('ab')"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Marks the stack depth of the test itself, from which the depth used by the script is
        // measured.
        volatile char base = 0;
        // Reset for each case, or a deeper earlier one would hide this one's figure.
        g_lowestStack = UINTPTR_MAX;
        const std::size_t mark = LogMark();
        EXPECT_FALSE(LuaRunChunk(L, c.code, "deep"));
        EXPECT_NE(LogSince(mark).find("C stack overflow"), std::string::npos) << LogSince(mark);
        // If StackProbe never ran, the subtraction wraps round to a huge number and the limit
        // below fails, so a script that measured nothing can't pass.
        const std::uintptr_t used = reinterpret_cast<std::uintptr_t>(&base) - g_lowestStack;
        // The level count printed is the configured limit, not a number counted during the run.
        std::printf("%s: %u levels took %u bytes of native stack\n", c.name, static_cast<unsigned>(kLuaMaxCLevels),
                    static_cast<unsigned>(used));
        // The programs' threads reserve 2 MiB; the deepest nesting keeps most of it free.
        EXPECT_LT(used, 512u * 1024u);
        // The error unwinds through every nested level, and each must be given back; a leftover
        // count would leave the next case less depth.
        EXPECT_EQ(LuaCLevels(), 0);
        EXPECT_TRUE(LuaRunChunk(L, "assert(1 + 1 == 2)", "after"));
    }
    CloseLuaState(L);
}

TEST(HostileScripts, EngineCallsIntoAStateTheScriptBrokeAreLoggedAndSwitchItOff)
{
    ASSERT_NE(Device(), nullptr);
    // A new scene for each entry keeps one kind of damage from reaching the next.
    for (const EntryCase& c : kEntryCases)
    {
        SCOPED_TRACE(c.name);
        UnitScene scene(1);
        lua_State* L = scene.Lua();
        lua_Proxy* proxy = scene.AddProxy();
        ASSERT_NE(proxy, nullptr);
        ASSERT_TRUE(scene.Run(kScript));
        ASSERT_TRUE(proxy->InitProxy(L));
        const std::size_t mark = LogMark();
        // The result is left unchecked on purpose: some entries, such as the setfenv call on an
        // engine function, raise their error in this very chunk.
        scene.Run(c.code);
        // One frame may be enough to switch the script off; the others show that later calls
        // neither fail again nor repeat the log line.
        for (int frame = 0; frame < 3; ++frame)
        {
            proxy->Render(L);
            proxy->OnCameraChanged(L);
            proxy->UpdateCtrlValues(L);
            scene.Step(1.0f / 30.0f);
        }
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(proxy->IsScriptRunning(), !c.switchesOff);
        // Switched off once, logged once.
        const std::string off = "Error: the scene script is switched off.\n";
        // The second search starts one character past the first hit, so it finds only a repeat.
        const std::size_t first = log.find(off);
        EXPECT_EQ(first != std::string::npos, c.switchesOff) << log;
        if (first != std::string::npos)
            EXPECT_EQ(log.find(off, first + 1), std::string::npos) << log;
        // A failed protected call leaves its error message on the Lua stack; the engine has to pop
        // it, or the stack would grow with each failure.
        EXPECT_EQ(lua_gettop(L), 0);
        EXPECT_EQ(LuaCLevels(), 0);
        proxy->DeleteScene();
        scene.Draw("GrassCamera01");

        // The engine goes on: a fresh state runs a script frame after frame.
        lua_State* fresh = NewScriptState();
        ASSERT_NE(fresh, nullptr);
        lua_Proxy* next = lua_Proxy::RegisterProxy(fresh);
        ASSERT_NE(next, nullptr);
        // The new proxy is given the scene that outlived the broken script, before InitProxy runs
        // an Init that asks for it.
        next->SetMainScene(&scene.GetScene());
        ASSERT_TRUE(LuaRunChunk(fresh, kScript, "fresh"));
        EXPECT_TRUE(next->InitProxy(fresh));
        next->Render(fresh);
        next->Render(fresh);
        double frames = 0;
        EXPECT_TRUE(LuaGetGlobalNumber("frames", fresh, frames));
        EXPECT_EQ(frames, 2.0);
        next->DeleteScene();
        CloseLuaState(fresh);
    }
}

// A refused pattern has to give a log line, a count of 0 and an empty table, with no Lua error, so
// the script's own assert still passes.
TEST(HostileScripts, ObjectNamePatternsPastTheBoundsAreTheScriptsErrorNotACrash)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    lua_State* L = scene.Lua();
    lua_Proxy* proxy = scene.AddProxy();
    ASSERT_NE(proxy, nullptr);
    struct Case
    {
        const char* pattern;
        const char* logLine;
    };
    // Each pattern is a Lua expression pasted into the script. The backslashes are unescaped
    // twice, by C++ and then by Lua, so four of them reach the engine as one. The nested repeats
    // multiply: 20 x 20 x 20 asks for 8000 letters from a very short pattern.
    const Case cases[] = {
        {"string.rep('a', 20000)", "Error: the name pattern \"aaaa"},
        {"string.rep('(', 50000) .. string.rep(')', 50000)", "Error: the name pattern \"(((("},
        {"'(Grass)\\\\1'", "Error: the name pattern \"(Grass)\\1\" is not a valid expression.\n"},
        {"'((a{20}){20}){20}'", "Error: the name pattern \"((a{20}){20}){20}\" is not a valid expression.\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pattern);
        const std::size_t mark = LogMark();
        EXPECT_TRUE(scene.Run(std::string("local t = {} assert(Proxy:GetScene():FillTableWithObjectNames(t, ") +
                              c.pattern + ") == 0 and #t == 0)"));
        // Only the first 400 characters are printed on failure, as the log may quote a very long
        // pattern.
        EXPECT_NE(LogSince(mark).find(c.logLine), std::string::npos) << LogSince(mark).substr(0, 400);
    }
    // Patterns within the bounds still list names, the ones that backtrack included.
    EXPECT_TRUE(scene.Run("local t = {} assert(Proxy:GetScene():FillTableWithObjectNames(t, '(G|r|a|s)*_S') == 4)"));
    EXPECT_TRUE(scene.Run("local t = {} assert(Proxy:GetScene():FillTableWithObjectNames(t, 'Grass_S') == 4)"));
}
