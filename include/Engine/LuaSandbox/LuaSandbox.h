// What every Lua state of the engine shares (the meta effects' host and the scene
// scripts): an allocator that keeps a state's memory under a limit, the safe set of
// libraries, a time budget that runs in the library functions too, a bound on how
// deeply calls nest through C, and the protected call through which the engine enters
// a state. A hostile script therefore meets an ordinary Lua error ("not enough memory",
// "C stack overflow", its run stopped) instead of exhausting, crashing or hanging the
// process, and an error raised while the engine itself works on a state is logged
// instead of ending the program.
#pragma once

#include <lua.hpp>

#include <cstddef>
#include <functional>
#include <string>

struct LuaMemoryBudget
{
    std::size_t used = 0;
    std::size_t limit = 0;
};

// What one state may spend. Instructions are counted by a hook every `hookInterval`
// instructions and by the library functions that work in C (pattern matching charges
// its steps); memory by the allocator, or, where the interpreter takes no allocator of
// ours, by the hook from the collector's count.
struct LuaScriptLimits
{
    long long instructionBudget = 0;
    long long instructionsLeft = 0;
    int hookInterval = 1000;
    bool allocatorCapped = false;
    LuaMemoryBudget memory;
};

// How deeply calls that pass through C (coroutines resuming coroutines, pattern
// replacements calling back, comparators of sorts, engine methods calling scripts) may
// nest on one thread. A level costs at most about 2 KiB of native stack, so the
// deepest nesting stays far inside the 2 MiB the programs' threads reserve; Lua itself
// allows 200 such levels and no script of ours nests more than three.
constexpr int kLuaMaxCLevels = 100;

// The lua_Alloc of capped states; `userData` is their LuaMemoryBudget.
void* LuaCappedAllocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);

// A state whose memory counts against `budget`, which must outlive it. Builds of the
// interpreter that accept no allocator of ours (64-bit LuaJIT) get their own one: the
// budget is then unused. Null when no state can be made.
lua_State* NewCappedLuaState(LuaMemoryBudget* budget);

// A sandboxed state: capped memory (`limits->memory.limit`), the safe libraries, the
// bounded library functions and the count hook charged to `limits`, which must outlive
// the state. Null (logged under `owner`) when no state can be made.
lua_State* NewSandboxState(LuaScriptLimits* limits, const char* owner);
// The limits a sandboxed state was made with; null for any other state.
LuaScriptLimits* LuaFindLimits(lua_State* L);
// A fresh instruction budget (per frame, per chunk run) with the hook armed.
void LuaStartBudget(lua_State* L);
// Charges `steps` of work done in C to the running script; raises the script's time
// error when its budget is spent. Only from C functions that Lua called.
void LuaChargeSteps(lua_State* L, LuaScriptLimits* limits, long long steps);

void LuaOpenLibrary(lua_State* L, lua_CFunction open, const char* name);
void LuaRemoveGlobal(lua_State* L, const char* name);

// The JIT compiler off (compiled traces would not call an instruction-count hook); the
// base, table, math and string libraries; no file or chunk loaders, no modules, no
// string.dump and no newproxy (a script-made finaliser would run where no budget
// holds). The string library's pattern functions are replaced by bounded ones, and
// every library function that calls back into Lua counts a C level.
void LuaOpenSafeLibraries(lua_State* L);

// C levels: Enter answers false (and counts nothing) when the thread is already at
// kLuaMaxCLevels; every true Enter is paired with one Leave.
bool LuaEnterCLevel();
void LuaLeaveCLevel();
int LuaCLevels();

// The one way the engine enters a state: `body` runs inside a protected call (on a
// stack frame of its own: indices count from 1 again), at one more C level. A Lua error
// raised inside (a script's replaced global, a metamethod that raises, memory at its
// budget) ends `body` and is answered false with the error text in `error`; the stack
// is back at its height before. Nothing is run when `L` is null or the thread is at its
// deepest C level.
bool LuaProtectedCall(lua_State* L, const std::function<void(lua_State*)>& body, std::string* error);
// The same, logging a failure as "Error: <context> failed: <error>".
bool LuaProtected(lua_State* L, const char* context, const std::function<void(lua_State*)>& body);

// The text of the value at `index` when it is a string or a number (without converting
// the slot), else a fixed text; never raises.
std::string LuaErrorText(lua_State* L, int index);
