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
    bool teardownReserveGranted = false;
};

// What the engine may allocate beyond a state's limit to take its objects back and
// close it (protected entries, references let go, globals cleared), granted once.
constexpr std::size_t kLuaTeardownReserve = 1024 * 1024;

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
    // Bytes the engine may keep outside the state on the script's behalf (copied scene
    // objects, path points, mirrored values): they outlive the call that made them and
    // the collector never sees them. Spent, not given back; 0 allows none.
    std::size_t engineMemoryLeft = 0;
};

// How deeply calls that pass through C (coroutines resuming coroutines, pattern
// replacements calling back, comparators of sorts, engine methods calling scripts) may
// nest on one thread. A level costs at most about 2 KiB of native stack, so the
// deepest nesting stays far inside the 2 MiB the programs' threads reserve; Lua itself
// allows 200 such levels and no script of ours nests more than three.
constexpr int kLuaMaxCLevels = 100;

// The lua_Alloc of capped states; `userData` is their LuaMemoryBudget.
void* LuaCappedAllocate(void* userData, void* block, std::size_t oldSize, std::size_t newSize);

// Raises the limit of a capped state once by kLuaTeardownReserve over what it holds, so
// that the engine can detach its objects from a state a script filled to its limit
// (logged when the state was that full). Calls no Lua function; no effect on states
// without our allocator.
void LuaGrantTeardownReserve(lua_State* L);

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

// Work and memory the engine spends in C for a script (string copies, clones, name
// lists, lasting objects), for engine methods, which must not raise while C++ objects
// live on their frame. Each answers false, changing nothing, when the state's budget
// cannot pay: the method then refuses the work with a log line, and the binding ends
// the script's run when the method returns (LuaRaiseWhenOutOfTime). States made
// without limits pay nothing.
// One instruction is charged per this many bytes copied or scanned in C.
constexpr long long kLuaBytesPerStep = 16;
bool LuaChargeWork(lua_State* L, long long steps);
bool LuaChargeEngineMemory(lua_State* L, std::size_t bytes);
// Gives back what an object charged with LuaChargeEngineMemory took, once it is freed.
void LuaReturnEngineMemory(lua_State* L, std::size_t bytes);
// Raises the script's time error when its instruction budget is spent, else nothing.
void LuaRaiseWhenOutOfTime(lua_State* L);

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
