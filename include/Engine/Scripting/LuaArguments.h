// The shape most one-argument script methods share, so that each method states only
// what it logs and what it does with the value.
#pragma once

#include "Engine/Scripting/LuaState.h"
#include "Engine/Utils/Log.h"

#include <lua.hpp>

#include <string>

// Pops the top argument as its C++ type; a value of another type stays on the stack.
// A caller's own type (a vector read as three numbers, say) takes part through an
// overload of its own declared before it calls LuaTakeArgument.
inline bool LuaPopArgument(lua_State* L, float& out)
{
    return LuaPopNumber(L, out);
}
inline bool LuaPopArgument(lua_State* L, bool& out)
{
    return LuaPopBoolean(L, out);
}
inline bool LuaPopArgument(lua_State* L, std::string& out)
{
    return LuaPopString(L, -1, out);
}

// Pops a T: on a wrong type calls bad() (the caller's log lines) and answers no
// result; else hands the value to use() and, given a stackName, checks that use()
// left the stack as the pop did. Always answers 0 results.
template <typename T, typename Bad, typename Use>
int LuaTakeArgument(lua_State* L, const char* stackName, Bad&& bad, Use&& use)
{
    T value{};
    if (!LuaPopArgument(L, value))
    {
        bad();
        return 0;
    }
    const int expected = lua_gettop(L);
    use(value);
    if (stackName)
        LuaCheckStack(L, stackName, expected);
    return 0;
}

// The bad() of a method whose wrong argument is logged as one line.
inline auto LuaLogLine(const char* line)
{
    return [line] { LogPrint(&g_Log, "%s", line); };
}
