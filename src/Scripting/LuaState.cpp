#include "Engine/Scripting/LuaState.h"

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/Storage.h"
#include "Engine/Utils/Log.h"

#include <lua.hpp>

#include <cstdlib>
#include <cstring>

namespace
{

// Instructions between two calls of the count hook.
constexpr int kHookInterval = 1000;
const char* const kBudgetKey = "Verdalmont.ScriptBudget";

struct StateBudget
{
    long long instructionsLeft = kLuaInstructionBudget;
    LuaMemoryBudget memory;
};

StateBudget* FindBudget(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kBudgetKey);
    StateBudget* budget = static_cast<StateBudget*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return budget;
}

void CountHook(lua_State* L, lua_Debug*)
{
    StateBudget* budget = FindBudget(L);
    if (!budget)
        return;
    budget->instructionsLeft -= kHookInterval;
    if (budget->instructionsLeft < 0)
    {
        // From now on every instruction fails, so that a script cannot catch the
        // error with pcall and loop on: the run ends at its next instruction.
        lua_sethook(L, CountHook, LUA_MASKCOUNT, 1);
        luaL_error(L, "script ran longer than %d instructions and was stopped",
                   static_cast<int>(kLuaInstructionBudget));
    }
}

// Budgets of states made without our allocator (their allocator cannot carry it).
StateBudget* NewBudget()
{
    return new StateBudget;
}

} // namespace

lua_State* InitLuaState()
{
    StateBudget* budget = NewBudget();
    budget->memory.limit = kLuaMemoryLimit;
    lua_State* L = NewCappedLuaState(&budget->memory);
    if (!L)
    {
        delete budget;
        LogPrint(&g_Log, "Error: InitLuaState could not create a Lua state\n");
        return nullptr;
    }
    lua_pushlightuserdata(L, budget);
    lua_setfield(L, LUA_REGISTRYINDEX, kBudgetKey);
    const int before = lua_gettop(L);
    LuaOpenSafeLibraries(L);
    // Scripts get no userdata of their own making either.
    LuaRemoveGlobal(L, "newproxy");
    lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);

    lua_getglobal(L, "math");
    lua_getfield(L, -1, "randomseed");
    lua_remove(L, -2);
    const double low = -1.175494e-38, high = 3.402823e+38;
    lua_pushnumber(L, low + static_cast<double>(std::rand()) / 32767.0 * (high - low));
    if (lua_pcall(L, 1, 0, 0) != 0)
        lua_pop(L, 1);
    LuaCheckStack(L, "InitLuaState", before);
    return L;
}

void CloseLuaState(lua_State* L)
{
    if (!L)
        return;
    StateBudget* budget = FindBudget(L);
    lua_close(L);
    delete budget;
}

void LuaResetBudget(lua_State* L)
{
    if (StateBudget* budget = L ? FindBudget(L) : nullptr)
    {
        budget->instructionsLeft = kLuaInstructionBudget;
        lua_sethook(L, CountHook, LUA_MASKCOUNT, kHookInterval);
    }
}

void LuaGetGlobal(lua_State* L, const char* name)
{
    lua_getfield(L, LUA_GLOBALSINDEX, name);
}

void LuaSetGlobal(lua_State* L, const char* name)
{
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

bool LuaPopString(lua_State* L, int index, std::string& out)
{
    if (lua_gettop(L) <= 0 || !lua_isstring(L, index))
        return false;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    out.assign(text, length);
    lua_remove(L, index);
    return true;
}

bool LuaPopNumber(lua_State* L, float& out)
{
    if (lua_gettop(L) <= 0 || !lua_isnumber(L, -1))
        return false;
    out = static_cast<float>(lua_tonumber(L, -1));
    lua_pop(L, 1);
    return true;
}

bool LuaPopBoolean(lua_State* L, bool& out)
{
    if (lua_gettop(L) <= 0 || lua_type(L, -1) != LUA_TBOOLEAN)
        return false;
    out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return true;
}

bool LuaGetGlobalString(const char* name, lua_State* L, std::string& out)
{
    LuaGetGlobal(L, name);
    const bool ok = lua_isstring(L, -1) != 0;
    if (ok)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, -1, &length);
        out.assign(text, length);
    }
    lua_pop(L, 1);
    return ok;
}

bool LuaGetGlobalNumber(const char* name, lua_State* L, double& out)
{
    LuaGetGlobal(L, name);
    const bool ok = lua_type(L, -1) == LUA_TNUMBER;
    if (ok)
        out = lua_tonumber(L, -1);
    lua_pop(L, 1);
    return ok;
}

bool LuaGetGlobalBoolean(const char* name, lua_State* L, bool& out)
{
    LuaGetGlobal(L, name);
    const bool ok = lua_type(L, -1) == LUA_TBOOLEAN;
    if (ok)
        out = lua_toboolean(L, -1) != 0;
    lua_pop(L, 1);
    return ok;
}

void LuaPushVector(lua_State* L, float x, float y, float z)
{
    lua_createtable(L, 3, 0);
    lua_pushnumber(L, x);
    lua_rawseti(L, -2, 1);
    lua_pushnumber(L, y);
    lua_rawseti(L, -2, 2);
    lua_pushnumber(L, z);
    lua_rawseti(L, -2, 3);
    lua_getfield(L, LUA_GLOBALSINDEX, "Vector");
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

bool LuaCheckStack(lua_State* L, const char* name, int expected)
{
    const int actual = lua_gettop(L);
    if (actual == expected)
        return true;
    LogPrint(&g_Log, "Error: Stack size error at function \"%s\".\n", name);
    LogPrint(&g_Log, "       Correct stack size: %d, current size: %d.\n", expected, actual);
    return false;
}

bool LuaCheckStackBeforeAfter(lua_State* L, const char* header, int expected)
{
    const int actual = lua_gettop(L);
    if (actual == expected)
        return true;
    LogPrint(&g_Log, "%s", header);
    LogPrint(&g_Log, "       Stack size before %d after %d\n", expected, actual);
    return false;
}

bool LuaRunChunk(lua_State* L, const std::string& code, const std::string& chunkName)
{
    if (!L)
        return false;
    const int top = lua_gettop(L);
    LuaResetBudget(L);
    // Text only: binary chunks could corrupt the interpreter.
    int status = luaL_loadbufferx(L, code.data(), code.size(), chunkName.c_str(), "t");
    if (status == 0)
        status = lua_pcall(L, 0, 0, 0);
    if (status != 0)
    {
        const char* error = lua_tostring(L, -1);
        LogPrint(&g_Log, "LUA: %s\n", error ? error : "(no message)");
    }
    lua_settop(L, top);
    return status == 0;
}

bool LuaRunScriptFile(lua_State* L, const std::string& name)
{
    Storage::IStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage ? storage->OpenFile(name) : nullptr;
    if (!file)
    {
        LogPrint(&g_Log, "Error: script \"%s\" not found\n", name.c_str());
        return false;
    }
    std::string code(file->GetSize(), '\0');
    if (!code.empty())
        file->Read(&code[0], static_cast<std::uint32_t>(code.size()));
    storage->CloseFile(file);
    return LuaRunChunk(L, code, name);
}
