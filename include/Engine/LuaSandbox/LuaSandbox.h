// What every Lua state of the engine shares (the meta effects' host and the scene
// scripts): an allocator that keeps a state's memory under a limit, so that a runaway
// script meets an ordinary "not enough memory" error instead of exhausting the process,
// and the safe set of libraries.
#pragma once

#include <lua.hpp>

#include <cstddef>

struct LuaMemoryBudget
{
    std::size_t used = 0;
    std::size_t limit = 0;
};

// The lua_Alloc of capped states; `userData` is their LuaMemoryBudget.
void* LuaCappedAllocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);

// A state whose memory counts against `budget`, which must outlive it. Builds of the
// interpreter that accept no allocator of ours (64-bit LuaJIT) get their own one: the
// budget is then unused. Null when no state can be made.
lua_State* NewCappedLuaState(LuaMemoryBudget* budget);

void LuaOpenLibrary(lua_State* L, lua_CFunction open, const char* name);
void LuaRemoveGlobal(lua_State* L, const char* name);

// The JIT compiler off (compiled traces would not call an instruction-count hook); the
// base, table, math and string libraries; no file or chunk loaders, no modules and no
// string.dump.
void LuaOpenSafeLibraries(lua_State* L);
