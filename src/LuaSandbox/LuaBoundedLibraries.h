// The library functions that replace or wrap the interpreter's own in a sandboxed
// state (installed by LuaOpenSafeLibraries).
#pragma once

struct lua_State;

// string.find, match, gmatch and gsub with a matcher that charges its steps to the
// script's time budget and bounds its recursion.
void LuaInstallBoundedPatterns(lua_State* L);
// coroutine.resume and wrap, table.sort, string.format and print, each counting a C
// level while it runs.
void LuaInstallCLevelGuards(lua_State* L);
