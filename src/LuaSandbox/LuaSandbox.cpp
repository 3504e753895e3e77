/*
 * Creates Lua states whose memory and running time are bounded by one LuaScriptLimits.
 * NewSandboxState stores a raw pointer to the limits in the registry, where the count hook and the
 * charge functions look it up, so the limits must outlive the state. Instructions counted by the
 * hook and steps charged by native methods draw on the same instructionsLeft, and a negative value
 * ends the run with a Lua error. LuaStartBudget refills that count. The allocator keeps its own
 * byte count in the memory budget.
 */
#include "Engine/LuaSandbox/LuaSandbox.h"

#include "LuaBoundedLibraries.h"

#include "Engine/Utils/Log.h"

#include <cstdlib>
#include <initializer_list>

namespace
{

const char* const kLimitsKey = "Verdalmont.ScriptLimits";

[[noreturn]] void RaiseOutOfTime(lua_State* L, LuaScriptLimits* limits)
{
    // From now on every instruction fails, so that a script cannot catch the error
    // with pcall and loop on: the run ends at its next instruction.
    lua_sethook(L, lua_gethook(L), LUA_MASKCOUNT, 1);
    luaL_error(L, "script ran longer than %d instructions and was stopped",
               static_cast<int>(limits->instructionBudget));
    std::abort(); // luaL_error does not return
}

void CountHook(lua_State* L, lua_Debug*)
{
    LuaScriptLimits* limits = LuaFindLimits(L);
    if (!limits)
        return;
    // The hook fires once per interval and charges the whole interval. With a budget and an
    // interval of 1000, the first firing leaves 0 and the script goes on; the second leaves -1000
    // and raises.
    limits->instructionsLeft -= limits->hookInterval;
    if (limits->instructionsLeft < 0)
        RaiseOutOfTime(L, limits);
    // Without our allocator the collector's count stands in for it.
    if (!limits->allocatorCapped &&
        static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) > limits->memory.limit / 1024)
    {
        // LUA_GCCOUNT reports kilobytes, hence the division by 1024. A full collection comes
        // first, so that only memory still in use can fail the script.
        lua_gc(L, LUA_GCCOLLECT, 0);
        if (static_cast<std::size_t>(lua_gc(L, LUA_GCCOUNT, 0)) > limits->memory.limit / 1024)
            luaL_error(L, "not enough memory");
    }
}

} // namespace

// Lua's allocator callback: it allocates, resizes and, for a new size of 0, frees, keeping the sum
// of live block sizes in used.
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
    // Only growth is checked, so shrinking works even at the limit. With limit 1000 and used 900,
    // growing a block from 100 to 250 would give 1050 and is refused; the old block stays valid
    // and counted.
    if (newSize > old && budget->used - old + newSize > budget->limit)
        return nullptr;
    void* resized = std::realloc(block, newSize);
    // The count changes only after realloc succeeds, because a failed realloc leaves the old block
    // in place.
    if (resized)
        budget->used = budget->used - old + newSize;
    return resized;
}

void LuaGrantTeardownReserve(lua_State* L)
{
    void* userData = nullptr;
    // Comparing the allocator proves that userData is a LuaMemoryBudget; a state from
    // luaL_newstate has another allocator and is left alone.
    if (!L || lua_getallocf(L, &userData) != LuaCappedAllocate || !userData)
        return;
    LuaMemoryBudget* budget = static_cast<LuaMemoryBudget*>(userData);
    if (budget->teardownReserveGranted)
        return;
    budget->teardownReserveGranted = true;
    if (budget->used + kLuaTeardownReserve > budget->limit)
        LogPrint(&g_Log,
                 "A Lua state is at its memory limit (%zu of %zu bytes): it is closed with a reserve of %zu "
                 "bytes.\n",
                 budget->used, budget->limit, kLuaTeardownReserve);
    // Starting from the larger of used and limit makes the full reserve available above what is
    // already allocated.
    budget->limit = (budget->used > budget->limit ? budget->used : budget->limit) + kLuaTeardownReserve;
}

lua_State* NewCappedLuaState(LuaMemoryBudget* budget)
{
    lua_State* L = lua_newstate(LuaCappedAllocate, budget);
    return L ? L : luaL_newstate();
}

lua_State* NewSandboxState(LuaScriptLimits* limits, const char* owner)
{
    // A new state owns no blocks yet, so a count left from an earlier state must not carry over.
    limits->memory.used = 0;
    lua_State* L = lua_newstate(LuaCappedAllocate, &limits->memory);
    limits->allocatorCapped = L != nullptr;
    if (!L)
        L = luaL_newstate();
    if (!L)
    {
        LogPrint(&g_Log, "Error: %s could not create a Lua state\n", owner);
        return nullptr;
    }
    // Setting the registry field and opening libraries can raise, for instance when memory runs
    // out, so both run under protection.
    const bool opened = LuaProtected(L, owner, [limits](lua_State* S) {
        lua_pushlightuserdata(S, limits);
        lua_setfield(S, LUA_REGISTRYINDEX, kLimitsKey);
        LuaOpenSafeLibraries(S);
    });
    if (!opened)
    {
        lua_close(L);
        return nullptr;
    }
    // The hook is installed only now, so opening the libraries costs the script nothing.
    LuaStartBudget(L);
    return L;
}

// Returns null when the state has no limits stored. The lookup itself can raise, which is why
// LuaStartBudget wraps it in a protected call.
LuaScriptLimits* LuaFindLimits(lua_State* L)
{
    lua_getfield(L, LUA_REGISTRYINDEX, kLimitsKey);
    LuaScriptLimits* limits = static_cast<LuaScriptLimits*>(lua_touserdata(L, -1));
    lua_pop(L, 1);
    return limits;
}

void LuaStartBudget(lua_State* L)
{
    if (!L)
        return;
    LuaScriptLimits* limits = nullptr;
    if (!LuaProtected(L, "LuaStartBudget", [&limits](lua_State* S) { limits = LuaFindLimits(S); }) || !limits)
        return;
    limits->instructionsLeft = limits->instructionBudget;
    // This also puts back the normal interval after RaiseOutOfTime has set the hook to every
    // instruction.
    lua_sethook(L, CountHook, LUA_MASKCOUNT, limits->hookInterval);
}

// Charges first and raises at once when the count falls below zero, so a caller may not get
// control back.
void LuaChargeSteps(lua_State* L, LuaScriptLimits* limits, long long steps)
{
    if (!limits)
        return;
    limits->instructionsLeft -= steps;
    if (limits->instructionsLeft < 0)
        RaiseOutOfTime(L, limits);
}

// Unlike LuaChargeSteps this never raises for a spent budget. With 500 steps left, a request for
// 800 returns false and sets the count to -1, which the next hook or LuaRaiseWhenOutOfTime turns
// into the error.
bool LuaChargeWork(lua_State* L, long long steps)
{
    LuaScriptLimits* limits = L ? LuaFindLimits(L) : nullptr;
    if (!limits)
        return true;
    if (limits->instructionsLeft < steps)
    {
        // The work is refused, and the run ends at the method's return.
        limits->instructionsLeft = -1;
        return false;
    }
    limits->instructionsLeft -= steps;
    return true;
}

bool LuaChargeEngineMemory(lua_State* L, std::size_t bytes)
{
    LuaScriptLimits* limits = L ? LuaFindLimits(L) : nullptr;
    if (!limits)
        return true;
    if (limits->engineMemoryLeft < bytes)
        return false;
    limits->engineMemoryLeft -= bytes;
    return true;
}

// Give back exactly what a successful LuaChargeEngineMemory took: the sum is not capped here.
void LuaReturnEngineMemory(lua_State* L, std::size_t bytes)
{
    if (LuaScriptLimits* limits = L ? LuaFindLimits(L) : nullptr)
        limits->engineMemoryLeft += bytes;
}

void LuaRaiseWhenOutOfTime(lua_State* L)
{
    LuaScriptLimits* limits = LuaFindLimits(L);
    if (limits && limits->instructionsLeft < 0)
        RaiseOutOfTime(L, limits);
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
    // Code compiled by LuaJIT does not check the count hook by default, so a hot loop could run
    // past its budget; the interpreter does check it.
    luaJIT_setmode(L, 0, LUAJIT_MODE_ENGINE | LUAJIT_MODE_OFF);
    LuaOpenLibrary(L, luaopen_base, "");
    LuaOpenLibrary(L, luaopen_table, LUA_TABLIBNAME);
    LuaOpenLibrary(L, luaopen_math, LUA_MATHLIBNAME);
    LuaOpenLibrary(L, luaopen_string, LUA_STRLIBNAME);
    for (const char* name : {"dofile", "loadfile", "load", "loadstring", "require", "module", "newproxy"})
        LuaRemoveGlobal(L, name);
    lua_getglobal(L, LUA_STRLIBNAME);
    if (lua_istable(L, -1))
    {
        lua_pushnil(L);
        lua_setfield(L, -2, "dump");
    }
    lua_pop(L, 1);
    LuaInstallBoundedPatterns(L);
    // The guards wrap functions already present and GuardField skips missing ones, so the
    // libraries must be open first.
    LuaInstallCLevelGuards(L);
}
