// The proxy's tuning values and named scenes: values mirrored into Lua globals, read by
// path, and the names changed since the last frame; further scenes by name.
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <algorithm>

namespace
{

// An error value need not be text: lua_tostring gives null for a table or nil, so a fixed text
// stands in. The returned pointer belongs to the Lua value, so use it before the stack is cut
// back.
const char* TopText(lua_State* L)
{
    const char* text = lua_tostring(L, -1);
    return text ? text : "(no message)";
}

// What a tuning leaf made for a script keeps besides its name (the leaf, its value
// list, the branches on its path).
constexpr std::size_t kBytesPerTuningLeaf = 512;

// A leaf without a value reads as 0, so callers get a number either way and cannot tell the two
// cases apart.
float ReadTuning(TuningControl* tuning, const std::string& path)
{
    const float* value = tuning->GetValue(path);
    return value ? *value : 0.0f;
}

} // namespace

LuaCtrlValue::LuaCtrlValue(const std::string& luaName, const std::string& ctrlPath,
                           const std::string& coroutineFunction, bool useCoroutine, TuningControl* tuning)
    : m_luaName(luaName), m_ctrlPath(ctrlPath), m_coroutineFunction(coroutineFunction),
      m_bUseCoroutine(useCoroutine), m_pTuning(tuning)
{
}

// Copies the current value into the global and, if asked, starts a coroutine of the named function
// with it. The coroutine is new on each update, so one that yielded last time is replaced rather
// than resumed, and the function begins at its top again.
void LuaCtrlValue::Update(lua_State* L)
{
    const int entry = lua_gettop(L);
    if (!m_pTuning)
    {
        LogPrint(&g_Log, "Error at function LuaCtrlValue::Update TunningControl is not set.\n");
        return;
    }
    const float value = ReadTuning(m_pTuning, m_ctrlPath);
    lua_pushnumber(L, value);
    lua_setfield(L, LUA_GLOBALSINDEX, m_luaName.c_str());
    if (m_bUseCoroutine)
    {
        lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
        lua_getfield(L, -1, "create");
        lua_remove(L, -2);
        lua_getfield(L, LUA_GLOBALSINDEX, m_coroutineFunction.c_str());
        // A global that is missing or no function makes create raise an error, which is caught
        // here; resetting to entry then drops the message.
        if (lua_pcall(L, 1, 1, 0) != 0)
        {
            LogPrint(&g_Log, "LUA: %s\n", TopText(L));
            lua_settop(L, entry);
            return;
        }
        const std::string global = m_coroutineFunction + "_coroutine";
        lua_setfield(L, LUA_GLOBALSINDEX, global.c_str());
        const int h = lua_gettop(L);
        lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
        lua_getfield(L, -1, "resume");
        lua_remove(L, -2);
        lua_getfield(L, LUA_GLOBALSINDEX, global.c_str());
        lua_pushnumber(L, value);
        // An error inside the coroutine is no lua_pcall failure: resume returns false and the
        // message instead. With h at 3, false sits at 4 and the text at 5, which is the pair
        // tested for below.
        if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0)
            LogPrint(&g_Log, "LUA: %s\n", TopText(L));
        else if (lua_gettop(L) - h == 2 && lua_type(L, h + 1) == LUA_TBOOLEAN && !lua_toboolean(L, h + 1))
        {
            LogPrint(&g_Log, "Error while updating ctrl values (coroutine %s).\n", global.c_str());
            LogPrint(&g_Log, "LUA: %s\n", TopText(L));
        }
        lua_settop(L, h);
    }
    LuaCheckStack(L, "LuaCtrlValue::Update", entry);
}

// The wrapper is made on the first GetSceneByName for the name, so an entry starts with none.
// Where two entries share a name, the lookup takes the earlier one.
void lua_Proxy::AddScene(Scene* scene, const std::string& name)
{
    m_scenes.push_back({scene, nullptr, name, LUA_NOREF});
}

void lua_Proxy::AddChangedValue(const std::string& name)
{
    if (m_changedValues.size() < kMaxChangedValues)
        m_changedValues.push_back(name);
}

bool lua_Proxy::IsValueChanged(const std::string& name) const
{
    return std::find(m_changedValues.begin(), m_changedValues.end(), name) != m_changedValues.end();
}

void lua_Proxy::UpdateCtrlValues(lua_State* L)
{
    if (m_bSwitchedOff)
        return;
    // One fresh budget covers the whole pass, so the registered values and their coroutines share
    // it.
    LuaResetBudget(L);
    Enter(L, "lua_Proxy::UpdateCtrlValues", [this](lua_State* S) {
        for (const auto& value : m_ctrlValues)
            value->Update(S);
    });
}

void lua_Proxy::RemoveListener(ProxyMessageListener* listener)
{
    const auto found = std::find(m_listeners.begin(), m_listeners.end(), listener);
    if (found != m_listeners.end())
        m_listeners.erase(found);
}

// Takes the global's name, the control name, the coroutine flag and the function name. The last
// argument lies on top, so they are popped from 4 down to 1, and a successful run leaves the stack
// four lower.
int lua_Proxy::LuaRegisterInCtrl(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    std::string luaName, controlName, function;
    bool useCoroutine = false;
    if (!LuaPopString(L, -1, function))
    {
        LogPrint(&g_Log, "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!LuaPopBoolean(L, useCoroutine))
    {
        LogPrint(&g_Log, "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n");
        return 0;
    }
    if (!LuaPopString(L, -1, controlName))
    {
        LogPrint(&g_Log, "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    if (!LuaPopString(L, -1, luaName))
    {
        LogPrint(&g_Log, "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n");
        return 0;
    }
    // Without tuning values there is nothing to mirror; a value registered now would
    // stay unset for ever.
    if (!m_pTuning)
    {
        LogPrint(&g_Log, "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n");
        return 0;
    }
    // The mirrored value, and the tuning leaf it may create, stay for the proxy's life.
    const std::string path = "LuaVariables." + controlName;
    // Paid before anything is created, so a refusal leaves neither value nor leaf. For control
    // name "Speed" the path is "LuaVariables.Speed", 18 characters, and a leaf that does not exist
    // yet adds 512 + 18 = 530 bytes.
    if (!ScriptCharges::ChargeMemory(L,
                                     sizeof(LuaCtrlValue) + luaName.size() + path.size() + function.size() +
                                         (m_pTuning->Exists(path) ? 0 : kBytesPerTuningLeaf + path.size()),
                                     "lua_Proxy::RegisterInCtrl"))
        return 0;
    m_ctrlValues.push_back(std::make_unique<LuaCtrlValue>(luaName, path, function, useCoroutine, m_pTuning));
    // Sets the global at once, so the script can read it right after this call instead of waiting
    // for the next UpdateCtrlValues.
    m_ctrlValues.back()->Update(L);
    LuaCheckStack(L, "lua_Proxy::RegisterInCtrl", expected);
    return 0;
}

// Takes the full path, unlike RegisterInCtrl, which puts "LuaVariables." in front itself: a script
// reads the leaf registered as "Speed" with "LuaVariables.Speed". One argument is popped and one
// result pushed, so the stack height stays the same.
int lua_Proxy::LuaGetCtrlValue(lua_State* L)
{
    const int expected = lua_gettop(L);
    std::string path;
    if (!LuaPopString(L, -1, path))
    {
        LogPrint(&g_Log, "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    if (!m_pTuning)
    {
        LogPrint(&g_Log, "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    // Reading a name that does not exist creates its leaf, which stays.
    if (!m_pTuning->Exists(path) &&
        !ScriptCharges::ChargeMemory(L, kBytesPerTuningLeaf + path.size(), "lua_Proxy::GetCtrlValue"))
    {
        lua_pushnil(L);
        return 1;
    }
    lua_pushnumber(L, ReadTuning(m_pTuning, path));
    LuaCheckStack(L, "lua_Proxy::GetCtrlValue", expected);
    return 1;
}

int lua_Proxy::LuaValueChanged(lua_State* L)
{
    const int expected = lua_gettop(L);
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    if (!m_pTuning)
    {
        LogPrint(&g_Log, "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n");
        lua_pushnil(L);
        return 1;
    }
    lua_pushboolean(L, IsValueChanged(name));
    LuaCheckStack(L, "lua_Proxy::ValueChanged", expected);
    return 1;
}

int lua_Proxy::LuaGetSceneByName(lua_State* L)
{
    const int expected = lua_gettop(L);
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    for (SceneEntry& entry : m_scenes)
    {
        if (entry.name != name)
            continue;
        // The registry reference is used, not the global of that name, since a script may have
        // assigned something else to the global.
        if (entry.pLuaScene)
            PushSceneRef(L, entry.ref);
        else
        {
            // The wrapper is kept in the entry for later calls; on failure the entry stays without
            // one, so the next call tries again.
            entry.pLuaScene = NewLuaScene(L, name, entry.pScene, entry.ref);
            if (!entry.pLuaScene)
                lua_pushnil(L);
        }
        LuaCheckStack(L, "lua_Proxy::GetSceneByName", expected);
        return 1;
    }
    // An unknown name gives nil without a log line, so a script can probe for a scene.
    lua_pushnil(L);
    LuaCheckStack(L, "lua_Proxy::GetSceneByName", expected);
    return 1;
}
