// The engine's protected entry into a state and the count of C levels.
#include "Engine/LuaSandbox/LuaSandbox.h"

#include "LuaBoundedLibraries.h"

#include "Engine/Utils/Log.h"

namespace
{

// C levels belong to the native stack, which is per thread.
thread_local int t_cLevels = 0;

int RunBody(lua_State* L)
{
    const auto* body = static_cast<const std::function<void(lua_State*)>*>(lua_touserdata(L, 1));
    lua_settop(L, 0);
    (*body)(L);
    return 0;
}

// Calls the function in the first upvalue with this call's arguments, one C level
// deeper. A protected call, so that the level is given back on every way out; the
// error goes on unchanged.
int CallOneLevelDeeper(lua_State* L)
{
    if (!LuaEnterCLevel())
        return luaL_error(L, "C stack overflow");
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    const int status = lua_pcall(L, lua_gettop(L) - 1, LUA_MULTRET, 0);
    LuaLeaveCLevel();
    if (status != 0)
        return lua_error(L);
    return lua_gettop(L);
}

// coroutine.wrap whose functions count a C level too.
int GuardedWrap(lua_State* L)
{
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    lua_pushcclosure(L, CallOneLevelDeeper, 1);
    return 1;
}

void GuardField(lua_State* L, const char* table, const char* name, lua_CFunction guard)
{
    lua_getglobal(L, table);
    if (!lua_istable(L, -1))
    {
        lua_pop(L, 1);
        return;
    }
    lua_getfield(L, -1, name);
    if (lua_isnil(L, -1))
    {
        lua_pop(L, 2);
        return;
    }
    lua_pushcclosure(L, guard, 1);
    lua_setfield(L, -2, name);
    lua_pop(L, 1);
}

} // namespace

bool LuaEnterCLevel()
{
    if (t_cLevels >= kLuaMaxCLevels)
        return false;
    ++t_cLevels;
    return true;
}

void LuaLeaveCLevel()
{
    if (t_cLevels > 0)
        --t_cLevels;
}

int LuaCLevels()
{
    return t_cLevels;
}

std::string LuaErrorText(lua_State* L, int index)
{
    const int type = lua_type(L, index);
    if (type == LUA_TSTRING)
    {
        std::size_t length = 0;
        const char* text = lua_tolstring(L, index, &length);
        return std::string(text, length);
    }
    if (type == LUA_TNUMBER)
        return std::to_string(lua_tonumber(L, index));
    return std::string("(error object is a ") + lua_typename(L, type) + " value)";
}

bool LuaProtectedCall(lua_State* L, const std::function<void(lua_State*)>& body, std::string* error)
{
    if (!L)
    {
        if (error)
            *error = "no Lua state";
        return false;
    }
    if (!LuaEnterCLevel())
    {
        if (error)
            *error = "C stack overflow";
        return false;
    }
    // A method that raised past its own Leave leaves its level counted; the entry the
    // engine made is where the count is whole again.
    const int levels = t_cLevels;
    const int top = lua_gettop(L);
    const int status = lua_cpcall(L, RunBody, const_cast<std::function<void(lua_State*)>*>(&body));
    if (status != 0 && error)
        *error = LuaErrorText(L, -1);
    lua_settop(L, top);
    t_cLevels = levels;
    LuaLeaveCLevel();
    return status == 0;
}

bool LuaProtected(lua_State* L, const char* context, const std::function<void(lua_State*)>& body)
{
    std::string error;
    if (LuaProtectedCall(L, body, &error))
        return true;
    LogPrint(&g_Log, "Error: %s failed: %s\n", context, error.c_str());
    return false;
}

void LuaInstallCLevelGuards(lua_State* L)
{
    GuardField(L, "coroutine", "resume", CallOneLevelDeeper);
    GuardField(L, "coroutine", "wrap", GuardedWrap);
    GuardField(L, LUA_TABLIBNAME, "sort", CallOneLevelDeeper);
    GuardField(L, LUA_STRLIBNAME, "format", CallOneLevelDeeper);
    lua_getglobal(L, "print");
    if (lua_isfunction(L, -1))
    {
        lua_pushcclosure(L, CallOneLevelDeeper, 1);
        lua_setglobal(L, "print");
    }
    else
        lua_pop(L, 1);
}
