// Work a script has the engine do in C (copies of units and objects, messages, name
// lists, kept names), engine calls that raise under the script's pcall, and a state
// its script filled to the limit when the engine takes it down: each hostile form ends
// with a log line and the program goes on; the same work just inside its bound is done.
#include "UnitTestScene.h"

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <string>
#include <vector>

using namespace UnitTest;

namespace
{


// Keeps only the sizes: up to 5000 messages of 65536 bytes may arrive in one case, about 328 MB if
// the text were kept.
class MessageLog : public ProxyMessageListener
{
public:
    void OnMessage(const std::string& message) override { sizes.push_back(message.size()); }
    std::vector<std::size_t> sizes;
};

} // namespace

// If each raising call left a nested C level behind, the levels would add up to Lua's limit on C
// calls, and print, a C function, would fail after the loop. Each count has a scene of its own, so
// nothing carries over.
TEST(ScriptBudget, EngineCallsThatRaiseUnderTheScriptsPcallGiveTheirCLevelBack)
{
    ASSERT_NE(Device(), nullptr);
    // The unit's GetPosition reads the global "Vector", whose lookup raises here.
    const int counts[] = {1, 98, 99, 126, 1000};
    for (const int count : counts)
    {
        SCOPED_TRACE(count);
        UnitScene scene(1);
        ASSERT_TRUE(scene.Run(kIdle));
        const std::size_t mark = LogMark();
        // The unit is made before the metatable goes on _G, so only later lookups of missing
        // globals raise. caught goes up once for each failed pcall and must end at count, which
        // shows that every call really raised.
        EXPECT_TRUE(scene.Run("local u = Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Idle') "
                              "local print, rawset = print, rawset "
                              "setmetatable(_G, {__index = function(_, k) error('no global ' .. k, 0) end}) "
                              "local caught = 0 for i = 1, " +
                              std::to_string(count) +
                              " do if not pcall(u.GetPosition, u) then caught = caught + 1 end end "
                              "print('after the raising calls') rawset(_G, 'caught', caught)"))
            << LogSince(mark);
        // Set only once print ran after the raising calls.
        EXPECT_EQ(Global(scene.Lua(), "caught"), static_cast<double>(count));
        EXPECT_EQ(LuaCLevels(), 0);
    }
}

namespace
{

// The unit bounds include the unit the test makes before each row, so 1 means no copy and 2 means
// one. Runs that are stopped part-way get a range, as the exact point of the stop is not fixed.
struct BudgetCase
{
    const char* name;
    const char* code;
    // The line the run must log ("" when it must log no error).
    const char* logLine;
    // Bounds on what was made: units the manager holds and messages delivered.
    std::size_t minUnits, maxUnits;
    std::size_t minMessages, maxMessages;
};

// Some rows stand on both sides of a bound: 65536 bytes are delivered, 65537 refused. The names
// come to 2000 x 60000 = 120,000,000 bytes against 67,108,864, so about 1118 fit even if only
// their text counts. Units that are kept use up the memory, while 100 x 1000 units dropped and
// collected must all be made, so a collected unit has to give its share back.
const BudgetCase kBudgetCases[] = {
    {"one unit copy", "assert(Units:Clone('Walker01', '_1', 'Idle'))", "", 2, 2, 0, 0},
    {"20,000 unit copies in one run", "for i = 1, 20000 do Units:Clone('Walker01', '_' .. i, 'Idle') end",
     "script ran longer than", 2, 600, 0, 0},
    {"20,000 object copies in one run",
     "local o = Proxy:GetScene():GetObject('Rock01') for i = 1, 20000 do o:Clone('_' .. i) end",
     "script ran longer than", 1, 1, 0, 0},
    {"a message at the size bound", "Proxy:SendMessage(string.rep('x', 65536))", "", 1, 1, 1, 1},
    {"a message one byte past the size bound", "Proxy:SendMessage(string.rep('x', 65537))",
     "Error: lua_Proxy::SendMessage refused a message of 65537 bytes (at most 65536).\n", 1, 1, 0, 0},
    {"a 1 MiB message sent 10,000 times",
     "local m = string.rep('x', 2^20) for i = 1, 10000 do Proxy:SendMessage(m) end",
     "Error: lua_Proxy::SendMessage refused a message of 1048576 bytes (at most 65536).\n", 1, 1, 0, 0},
    {"a message at the size bound sent 10,000 times",
     "local m = string.rep('x', 65536) for i = 1, 10000 do Proxy:SendMessage(m) end",
     "script ran longer than", 1, 1, 100, 5000},
    {"name lists a million times",
     "local s = Proxy:GetScene() for i = 1, 1e6 do s:FillTableWithObjectNames({}, 'Grass') end",
     "script ran longer than", 1, 1, 0, 0},
    {"animation names the engine keeps, 60 KB each",
     "local o = Proxy:GetScene():GetObject('Rock01') local n = string.rep('a', 60000) "
     "for i = 1, 2000 do o:AddAnimation(n .. i, 0, 1) end",
     "Error: AnimationController::AddAnimation refused: the script's engine memory (67108864 bytes in all) "
     "is "
     "spent.\n",
     1, 1, 0, 0},
    {"a million units made and kept",
     "local t = {} for i = 1, 1e6 do t[i] = Unit() if not t[i] then break end end",
     "Error: constructing Unit refused: the script's engine memory is spent.\n", 1, 1, 0, 0},
    {"a thousand units made and dropped, a hundred times",
     "for k = 1, 100 do local t = {} for i = 1, 1000 do t[i] = assert(Unit()) end t = nil collectgarbage() "
     "end",
     "", 1, 1, 0, 0},
};

} // namespace

// Every row gets a new scene, proxy and listener, so neither spent budget nor copies reach the
// next one. After the row the same state must run another script and a frame: a stop may not
// outlast its run.
TEST(ScriptBudget, WorkDoneInCForAScriptIsChargedAndRefusedPastItsBound)
{
    ASSERT_NE(Device(), nullptr);
    for (const BudgetCase& c : kBudgetCases)
    {
        SCOPED_TRACE(c.name);
        UnitScene scene(1);
        lua_Proxy* proxy = scene.AddProxy();
        ASSERT_NE(proxy, nullptr);
        MessageLog messages;
        proxy->AddListener(&messages);
        ASSERT_TRUE(scene.Run(std::string(kIdle) +
                              "assert(Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Idle'))"));
        const std::size_t mark = LogMark();
        // Judged only in rows that expect no log line. A refusal may raise or let the script run
        // to its end, and both pass.
        const bool ran = scene.Run(c.code);
        const std::string log = LogSince(mark);
        if (*c.logLine)
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log.substr(0, 2000);
        else
        {
            EXPECT_TRUE(ran) << log;
            EXPECT_EQ(log.find("Error"), std::string::npos) << log.substr(0, 2000);
        }
        const std::size_t units = scene.Manager().GetUnits().size();
        EXPECT_GE(units, c.minUnits);
        EXPECT_LE(units, c.maxUnits);
        EXPECT_GE(messages.sizes.size(), c.minMessages);
        EXPECT_LE(messages.sizes.size(), c.maxMessages);
        std::printf("%s: %zu units, %zu messages\n", c.name, units, messages.sizes.size());
        // The state goes on with a fresh budget.
        EXPECT_TRUE(scene.Run("assert(Units:GetUnit('Walker01'))"));
        scene.Step(1.0f / 30.0f);
        // The listener is a local of this pass through the loop, so it has to leave the proxy
        // before it is destroyed.
        proxy->RemoveListener(&messages);
        proxy->DeleteScene();
    }
}

// Fills a Lua state, then has the engine draw, step and take it down with little or no memory left
// in it. The outcome is read from the log and from a new scene that must still work.
TEST(ScriptBudget, AStateFilledToItsMemoryLimitIsTakenDownLikeAnyOther)
{
    ASSERT_NE(Device(), nullptr);
    struct Case
    {
        const char* name;
        // Run at the end of the chunk whose hog fills the state in ever smaller pieces.
        const char* code;
        bool atLimit;
    };
    // The first pieces in hog are 1 MiB each, so removing index 1 twice drops two of them. The
    // collection is needed to give their 2 MiB back before the engine goes on.
    const Case cases[] = {
        {"at its limit, the memory kept", "", true},
        {"2 MiB under its limit", "table.remove(hog, 1) table.remove(hog, 1) collectgarbage()", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken before the scene exists and read after the inner block, so that the log covers the
        // scene's destruction at the block's end.
        const std::size_t mark = LogMark();
        {
            UnitScene scene(3);
            lua_Proxy* proxy = scene.AddProxy();
            ASSERT_NE(proxy, nullptr);
            ASSERT_TRUE(scene.Run(std::string(kIdle) + R"(
function Proxy.Init(self) end
function Proxy.Render(self) self:GetScene():GetObject('Rock01'):GetPosition() end
for i = 1, 3 do
    local n = string.format('Walker%02d', i)
    assert(Units:AddUnit(n .. '_Dummy', n, n, 'Idle'))
end
assert(Proxy:GetScene():GetObject('Rock01'))
)"));
            ASSERT_TRUE(proxy->InitProxy(scene.Lua()));
            // Each size is added until an allocation fails, then a smaller one fills the gap: 1
            // MiB, 16 KiB, 256 bytes, 1 byte. Appending #hog makes every string different; Lua
            // keeps equal strings only once, so a repeated one would take no new memory. hog is
            // global and outlives the chunk. Run's result is left unchecked, since the chunk
            // itself may fail in a full state.
            scene.Run(std::string("hog = {} local function fill(size) "
                                  "while true do hog[#hog + 1] = string.rep('x', size) .. #hog end end "
                                  "for _, size in ipairs({2^20, 2^14, 2^8, 1}) do pcall(fill, size) end ") +
                      c.code);
            for (int frame = 0; frame < 3; ++frame)
            {
                proxy->Render(scene.Lua());
                scene.Step(1.0f / 30.0f);
            }
            proxy->DeleteScene();
        }
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find("Unit manager deleted."), std::string::npos) << log;
        EXPECT_EQ(log.find("DetachLuaObject failed"), std::string::npos) << log;
        EXPECT_EQ(log.find("DeleteScene failed"), std::string::npos) << log;
        // Compares two yes-or-no values, so the second case also fails if the message turns up
        // although 2 MiB were freed.
        EXPECT_EQ(log.find("is at its memory limit") != std::string::npos, c.atLimit) << log;
        // The program goes on: a fresh scene runs its units.
        UnitScene next(1);
        EXPECT_TRUE(next.Run(std::string(kIdle) +
                             "assert(Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Idle'))"));
        next.Step(1.0f / 30.0f);
    }
}

// Calls the unit manager directly. CloneUnit copies a unit with its objects, CloneUnitHierarchy
// only the objects; a refusal has to log its reason and leave the number of units as it was.
TEST(UnitClones, TheEngineCopiesAUnitAndItsObjectsWithoutAScript)
{
    ASSERT_NE(Device(), nullptr);
    struct Case
    {
        const char* name;
        const char* source;
        const char* postfix;
        // Unit copy (CloneUnit) or only its objects (CloneUnitHierarchy).
        bool unit;
        const char* logLine;
    };
    const Case cases[] = {
        {"objects of a unit", "Walker01", "_h", false, ""},
        {"a unit", "Walker01", "_u", true, ""},
        {"objects of a missing unit", "Nobody", "_h", false,
         "Error at function UnitManager::CloneUnitHierarchy no unit with name Nobody.\n"},
        {"objects under an empty postfix", "Walker01", "", false,
         "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (postfix is empty "
         "string).\n"},
        {"objects under a taken unit name", "Walker01", "_taken", false,
         "Error at function UnitManager::CloneUnitHierarchy bad clone name postfix (unit with name "
         "Walker01_taken already exist).\n"},
        {"a missing unit", "Nobody", "_u", true,
         "Error at function UnitManager::Clone no unit with name Nobody.\n"},
        {"a unit under an empty postfix", "Walker01", "", true,
         "Error at function UnitManager::Clone bad clone name postfix (postfix is empty string).\n"},
        {"a unit under a taken name", "Walker01", "_taken", true,
         "Error at function UnitManager::Clone bad clone name postfix (unit with name Walker01_taken already "
         "exist).\n"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        UnitScene scene(2);
        UnitManager& manager = scene.Manager();
        CUnit* walker = manager.CreateUnit("Walker01_Dummy", "Walker01", "Walker01");
        ASSERT_NE(walker, nullptr);
        walker->SetSpeed(7.0f);
        // Gives the second walker's objects the unit name Walker01_taken, so Walker01 with _taken
        // clashes with a unit's name and not with an object's.
        ASSERT_NE(manager.CreateUnit("Walker02_Dummy", "Walker02", "Walker01_taken"), nullptr);
        const std::size_t mark = LogMark();
        bool made = false;
        CUnit* copy = nullptr;
        if (c.unit)
            made = (copy = manager.CloneUnit(c.source, c.postfix)) != nullptr;
        else
            made = manager.CloneUnitHierarchy(c.source, c.postfix);
        const std::string log = LogSince(mark);
        EXPECT_EQ(made, !*c.logLine) << log;
        if (*c.logLine)
        {
            EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
            EXPECT_EQ(manager.GetUnits().size(), 2u);
            continue;
        }
        const std::string postfix = c.postfix;
        EXPECT_NE(scene.GetScene().FindObject("Walker01_Dummy" + postfix, ObjectKind::Any), nullptr);
        EXPECT_NE(scene.GetScene().GetObjectByName("Walker01" + postfix), nullptr);
        // Two units were made above; a unit copy adds a third, a copy of the objects alone adds
        // none.
        EXPECT_EQ(manager.GetUnits().size(), c.unit ? 3u : 2u);
        if (copy)
        {
            EXPECT_EQ(copy->GetName(), "Walker01" + postfix);
            EXPECT_EQ(copy->GetGeomObject(), scene.GetScene().GetObjectByName("Walker01" + postfix));
            EXPECT_EQ(copy->GetSpeed(), 7.0f);
            // No Lua object: the script state knows nothing of it.
            EXPECT_EQ(copy->GetTableRef(), -1);
            scene.Step(1.0f / 30.0f);
        }
    }
}

TEST(ScriptProxy, MessagesReachEveryListenerInOrder)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    lua_Proxy* proxy = scene.AddProxy();
    ASSERT_NE(proxy, nullptr);
    std::vector<std::string> heard;
    // All listeners write into one shared vector, so the order between them can be checked.
    struct Listener : ProxyMessageListener
    {
        Listener(std::vector<std::string>& heard, const char* name, lua_Proxy* proxy, bool leaves)
            : heard(heard), name(name), proxy(proxy), leaves(leaves)
        {
        }
        void OnMessage(const std::string& message) override
        {
            heard.push_back(name + ":" + message);
            // Leaves while the proxy is still handing the message round: the listener added after
            // it must still get this message, and this one no later message.
            if (leaves)
                proxy->RemoveListener(this);
        }
        std::vector<std::string>& heard;
        std::string name;
        lua_Proxy* proxy;
        bool leaves;
    };
    Listener first(heard, "first", proxy, false), leaving(heard, "leaving", proxy, true),
        last(heard, "last", proxy, false);
    proxy->AddListener(&first);
    proxy->AddListener(&leaving);
    proxy->AddListener(&last);
    struct Case
    {
        const char* message;
        bool fromScript;
        std::vector<std::string> heard;
    };
    // The rows run in order on the same listeners, so the one that leaves hears only the first
    // message. An empty message is delivered like the others.
    const Case cases[] = {
        {"one", false, {"first:one", "leaving:one", "last:one"}},
        {"two", true, {"first:two", "last:two"}},
        {"", true, {"first:", "last:"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.message);
        heard.clear();
        // The text is pasted between single quotes in the script, so a row's message may hold no
        // quote, backslash or line break.
        if (c.fromScript)
            EXPECT_TRUE(scene.Run(std::string("Proxy:SendMessage('") + c.message + "')"));
        else
            proxy->SendMessage(c.message);
        EXPECT_EQ(heard, c.heard);
    }
    const std::size_t mark = LogMark();
    // A wrong argument is logged and does not raise, so Run still reports success.
    EXPECT_TRUE(scene.Run("Proxy:SendMessage({})"));
    EXPECT_NE(
        LogSince(mark).find("Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n"),
        std::string::npos);
    proxy->DeleteScene();
}
