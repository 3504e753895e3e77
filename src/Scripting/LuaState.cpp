/*
 * Creates and closes sandboxed Lua states, runs script code in them and moves values between the
 * Lua stack and C++. A state comes from InitLuaState with its own limits on work and memory, and
 * must go back through CloseLuaState so that these are freed with it. Script files are read whole
 * from the main storage and run as chunks, each on a fresh instruction budget. Errors in a chunk
 * end up in the log and in a false result. The helpers that read values leave their output
 * untouched when they return false.
 */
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

// Each state made by InitLuaState has limits of its own; its registry points at them
// and CloseLuaState frees them.
LuaScriptLimits* NewLimits()
{
    LuaScriptLimits* limits = new LuaScriptLimits;
    limits->instructionBudget = kLuaInstructionBudget;
    limits->hookInterval = 1000;
    limits->memory.limit = kLuaMemoryLimit;
    limits->engineMemoryLeft = kLuaEngineMemoryLimit;
    return limits;
}

} // namespace

lua_State* InitLuaState()
{
    LuaScriptLimits* limits = NewLimits();
    lua_State* L = NewSandboxState(limits, "InitLuaState");
    // Without a state there is no registry to hold the limits, so they are still owned here.
    if (!L)
    {
        delete limits;
        return nullptr;
    }
    const double low = -1.175494e-38, high = 3.402823e+38;
    // Maps rand() linearly onto the range: 0 gives low and 32767 gives high.
    const double seed = low + static_cast<double>(std::rand()) / 32767.0 * (high - low);
    // Table lookups can raise Lua errors, hence the protected call. Removing the math table leaves
    // only the function for lua_pcall, which takes it and the seed off the stack; a failure leaves
    // one message to pop.
    LuaProtected(L, "InitLuaState", [seed](lua_State* S) {
        const int before = lua_gettop(S);
        lua_getglobal(S, "math");
        lua_getfield(S, -1, "randomseed");
        lua_remove(S, -2);
        lua_pushnumber(S, seed);
        if (lua_pcall(S, 1, 0, 0) != 0)
            lua_pop(S, 1);
        LuaCheckStack(S, "InitLuaState", before);
    });
    return L;
}

void CloseLuaState(lua_State* L)
{
    if (!L)
        return;
    // The engine's last calls into the state, and the collector's, must not fail
    // on the memory a script left it.
    LuaGrantTeardownReserve(L);
    LuaScriptLimits* limits = nullptr;
    // The pointer to the limits lives in the state's registry, so it must be fetched before
    // lua_close and deleted only afterwards, as closing still runs under those limits.
    LuaProtected(L, "CloseLuaState", [&limits](lua_State* S) { limits = LuaFindLimits(S); });
    lua_close(L);
    delete limits;
}

void LuaResetBudget(lua_State* L)
{
    LuaStartBudget(L);
}

void LuaGetGlobal(lua_State* L, const char* name)
{
    lua_getfield(L, LUA_GLOBALSINDEX, name);
}

void LuaSetGlobal(lua_State* L, const char* name)
{
    lua_setfield(L, LUA_GLOBALSINDEX, name);
}

// Takes numbers too, since lua_isstring accepts them and lua_tolstring converts them in place. On
// false the value stays on the stack, also when the budget is spent. The charge rounds down, so a
// string shorter than kLuaBytesPerStep costs nothing.
bool LuaPopString(lua_State* L, int index, std::string& out)
{
    if (lua_gettop(L) <= 0 || !lua_isstring(L, index))
        return false;
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    // Every string a script hands an engine method is copied: the copy is the
    // script's work.
    if (!LuaChargeWork(L, static_cast<long long>(length / kLuaBytesPerStep)))
    {
        LogPrint(&g_Log,
                 "Error: a string of %zu bytes was not taken: the script's instruction budget is spent.\n",
                 length);
        return false;
    }
    out.assign(text, length);
    // Only after the copy: Lua guarantees the text pointer just while the string is on the stack.
    lua_remove(L, index);
    return true;
}

bool LuaPopNumber(lua_State* L, float& out)
{
    // A numeric string such as "12" passes as well and gives 12.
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

// Unlike the LuaPop functions, this removes the fetched value whether or not it fits, so the stack
// ends as it began.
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
    // Checks the exact type, so a global holding the text "5" is refused here although
    // LuaPopNumber would take it.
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
    // Without a global table named Vector the result stays a plain array of three numbers; either
    // way one value is left on the stack.
    lua_getfield(L, LUA_GLOBALSINDEX, "Vector");
    if (lua_istable(L, -1))
        lua_setmetatable(L, -2);
    else
        lua_pop(L, 1);
}

// Only reports a mismatch; the stack is left as it is.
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
    LuaResetBudget(L);
    std::string error;
    // A load error is raised again with lua_error, so syntax and run-time errors both arrive in
    // the same error text.
    const bool ran = LuaProtectedCall(
        L,
        [&code, &chunkName](lua_State* S) {
            // Text only: binary chunks could corrupt the interpreter.
            if (luaL_loadbufferx(S, code.data(), code.size(), chunkName.c_str(), "t") != 0)
                lua_error(S);
            lua_call(S, 0, 0);
        },
        &error);
    if (!ran)
        LogPrint(&g_Log, "LUA: %s\n", error.c_str());
    return ran;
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
    // The code has been copied, so the file is closed before the script runs.
    storage->CloseFile(file);
    return LuaRunChunk(L, code, name);
}
