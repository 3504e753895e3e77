// The Lua state of scripted scenes and units, and the helpers every script-facing
// member function uses: argument readers that never raise, the stack-height check and
// the protected runs of chunks and coroutines.
//
// The state is a sandbox: only the base, string, table and math libraries, no file,
// process, module, FFI or JIT access, text chunks only, a memory ceiling and an
// instruction budget per run, so a runaway script meets an ordinary Lua error
// (logged by whoever resumed it) instead of hanging or exhausting the program.
#pragma once

#include <string>

struct lua_State;

// Instructions one budget allows (a frame's scripts, or one chunk run).
constexpr long long kLuaInstructionBudget = 20000000;
// Bytes one state may hold.
constexpr unsigned long long kLuaMemoryLimit = 256ull * 1024 * 1024;
// Bytes the engine may keep for one state's scripts outside the state (copied scene
// objects and meshes, path points, mirrored values), over the state's whole life.
constexpr unsigned long long kLuaEngineMemoryLimit = 64ull * 1024 * 1024;

// A new sandboxed state with `math.randomseed` called once; null when no state can be
// made. Close it with CloseLuaState.
lua_State* InitLuaState();
void CloseLuaState(lua_State* L);

// Starts a fresh instruction budget for the state (per frame, per chunk run).
void LuaResetBudget(lua_State* L);

// Pushes the global `name` / pops the top value into the global `name`.
void LuaGetGlobal(lua_State* L, const char* name);
void LuaSetGlobal(lua_State* L, const char* name);

// Argument readers: take a value and remove it when it has the right type, else leave
// the stack unchanged and answer false.
bool LuaPopString(lua_State* L, int index, std::string& out);
bool LuaPopNumber(lua_State* L, float& out);
bool LuaPopBoolean(lua_State* L, bool& out);
bool LuaGetGlobalString(const char* name, lua_State* L, std::string& out);
bool LuaGetGlobalNumber(const char* name, lua_State* L, double& out);
bool LuaGetGlobalBoolean(const char* name, lua_State* L, bool& out);

// Pushes {x, y, z}, with the script's global "Vector" as its metatable when that is a
// table.
void LuaPushVector(lua_State* L, float x, float y, float z);

// Logs the two stack-error lines when the height is not `expected`; reports only.
bool LuaCheckStack(lua_State* L, const char* name, int expected);
// The older form: `header` followed by the "Stack size before/after" line.
bool LuaCheckStackBeforeAfter(lua_State* L, const char* header, int expected);

// Runs a text chunk protected with a fresh budget; an error is logged as "LUA: %s".
bool LuaRunChunk(lua_State* L, const std::string& code, const std::string& chunkName);
// Runs a script opened by name through the main storage (the program's resources and
// its own folder); a missing file is logged.
bool LuaRunScriptFile(lua_State* L, const std::string& name);
