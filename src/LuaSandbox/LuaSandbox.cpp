#include "Engine/LuaSandbox/LuaSandbox.h"

#include <cstdlib>
#include <initializer_list>

void* LuaCappedAllocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize)
{
    LuaMemoryBudget* budget = static_cast<LuaMemoryBudget*>(userData);
    const std::size_t old = block ? oldSize : 0;
    if (newSize == 0)
    {
        std::free(block);
        budget->used -= old;
        return nullptr;
    }
    if (newSize > old && budget->used - old + newSize > budget->limit)
        return nullptr;
    void* resized = std::realloc(block, newSize);
    if (resized)
        budget->used = budget->used - old + newSize;
    return resized;
}

lua_State* NewCappedLuaState(LuaMemoryBudget* budget)
{
    lua_State* L = lua_newstate(LuaCappedAllocate, budget);
    return L ? L : luaL_newstate();
}

void LuaOpenLibrary(lua_State* L, lua_CFunction open, const char* name)
{
    lua_pushcfunction(L, open);
    lua_pushstring(L, name);
    lua_call(L, 1, 0);
}

void LuaRemoveGlobal(lua_State* L, const char* name)
{
    lua_pushnil(L);
    lua_setglobal(L, name);
}

void LuaOpenSafeLibraries(lua_State* L)
{
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    LuaOpenLibrary(L, luaopen_base, "");
    LuaOpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    LuaOpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    LuaOpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module"})
        LuaRemoveGlobal(L, name);
    lua_getglobal(L, LUA_STRLIBNAME);
    if (lua_istable(L, -1))
    {
        lua_pushnil(L);
        lua_setfield(L, -2, "dump");
    }
    lua_pop(L, 1);
}
