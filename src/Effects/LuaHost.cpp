// The sandboxed Lua state of meta effects and the functions scripts may call.
#include "Engine/Effects/LuaHost.h"

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Storage/Storage.h"
#include "Engine/Utils/Log.h"

#include <lua.hpp>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <strings.h>

namespace
{

// The process-wide script context.
struct ScriptContext
{
    Storage::IStorage* moduleStorage = nullptr;
    std::vector<std::string> searchPatterns;
    std::set<std::string> loadedModules;
    std::set<std::string> newAccessedVariables;
    const std::map<std::string, int*>* variables = nullptr;
    std::string scriptName;
    int blockIndex = 0;
    std::string printBuffer;
    std::size_t outputLimit = CLuaHost::kMaxBlockOutput;
    bool totalBinds = false; // outputLimit is what is left of the description's total
    bool totalReached = false;
};

ScriptContext& Context()
{
    static ScriptContext context;
    return context;
}

// A script error raised from C++: turned into a Lua error only after every C++ object
// of the call is gone, since a Lua error unwinds past C++ frames.
struct ScriptArgumentError
{
    const char* message;
};

// Runs a C function with every C++ exception caught before Lua sees it. There is no
// catch-all: on 64-bit Windows a Lua error (out of memory inside a Lua call) travels as
// a foreign exception that only catch (...) would match, and it must reach Lua.
template <int (*Function)(lua_State*)> int Guarded(lua_State* L)
{
    // "require" runs modules, which may call back here: one C level each.
    if (!LuaEnterCLevel())
        return luaL_error(L, "C stack overflow");
    char message[512];
    message[0] = 0;
    int result = 0;
    try
    {
        result = Function(L);
    }
    catch (const ScriptArgumentError& error)
    {
        std::strncpy(message, error.message, sizeof(message) - 1);
        message[sizeof(message) - 1] = 0;
    }
    catch (const std::exception& error)
    {
        std::strncpy(message, error.what(), sizeof(message) - 1);
        message[sizeof(message) - 1] = 0;
    }
    LuaLeaveCLevel();
    if (message[0])
        return luaL_error(L, "%s", message);
    return result;
}

// The argument's string form; throws for anything but a string or a number.
std::string ArgumentText(lua_State* L, int index)
{
    if (!lua_isstring(L, index))
        throw ScriptArgumentError{"incorrect argument"};
    std::size_t length = 0;
    const char* text = lua_tolstring(L, index, &length);
    return std::string(text, length);
}

int PrintToLog(lua_State* L)
{
    const int count = lua_gettop(L);
    ScriptContext& context = Context();
    for (int i = 1; i <= count; ++i)
    {
        const std::string text = ArgumentText(L, i);
        LogPrint(&g_Log, "%s(%i) ", context.scriptName.c_str(), context.blockIndex);
        LogPrint(&g_Log, "- %s \n", text.c_str());
    }
    return 0;
}

int Print(lua_State* L)
{
    const int count = lua_gettop(L);
    ScriptContext& context = Context();
    std::string& buffer = context.printBuffer;
    for (int i = 1; i <= count; ++i)
    {
        // Refused before anything is copied: a script that catches the error and prints
        // again finds the buffer as full as before, and meets its time limit.
        if (lua_isstring(L, i) && buffer.size() + lua_objlen(L, i) > context.outputLimit)
        {
            if (context.totalBinds)
            {
                context.totalReached = true;
                throw ScriptArgumentError{
                    "the blocks of the description printed more than their total output limit"};
            }
            throw ScriptArgumentError{"a block printed more than its output limit"};
        }
        // The copy is work done in C for the script, charged as the pattern functions
        // charge theirs; the count hook ends the script when that overdraws its budget
        // (raising here would skip the C level's return).
        LuaScriptLimits* limits = LuaFindLimits(L);
        if (limits && lua_isstring(L, i))
            limits->instructionsLeft -= static_cast<long long>(lua_objlen(L, i)) / 16;
        buffer += ArgumentText(L, i);
    }
    return 0;
}

int VariableIndex(lua_State* L)
{
    if (!lua_isstring(L, -1))
        return 1; // the key itself
    std::size_t length = 0;
    const char* text = lua_tolstring(L, -1, &length);
    const std::string key(text, length);
    ScriptContext& context = Context();
    if (!context.variables)
    {
        context.newAccessedVariables.insert(key);
        lua_pushnumber(L, 0);
        return 1;
    }
    auto found = context.variables->find(key);
    if (found == context.variables->end())
    {
        context.newAccessedVariables.insert(key);
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, found->second ? *found->second : 0);
    return 1;
}

// The storage's name equal to `candidate` without regard to case; the candidate is
// never used as a pattern.
bool FindModuleFile(Storage::IStorage* storage, const std::string& candidate, std::string& found)
{
    std::vector<std::string> names;
    storage->FindFiles(".*", &names);
    for (const std::string& name : names)
        if (name.size() == candidate.size() && strcasecmp(name.c_str(), candidate.c_str()) == 0)
        {
            found = name;
            return true;
        }
    return false;
}

// Runs one module file in the global environment. Returns false with a message.
bool RunModule(lua_State* L, Storage::IStorage* storage, const std::string& fileName)
{
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file)
        return true;
    std::string code(file->GetSize(), '\0');
    if (!code.empty())
        file->Read(&code[0], static_cast<std::uint32_t>(code.size()));
    storage->CloseFile(file);
    // Text only: binary chunks could corrupt the interpreter.
    int status = luaL_loadbufferx(L, code.data(), code.size(), fileName.c_str(), "t");
    if (status == 0)
        status = lua_pcall(L, 0, LUA_MULTRET, 0);
    if (status != 0)
    {
        const char* error = lua_tostring(L, -1);
        LogPrint(&g_Log, "Error LoadLuaLibraries in file '%s' = %i \n", fileName.c_str(), 1);
        LogPrint(&g_Log, "Error message: %s\n", error ? error : "(no message)");
        lua_pop(L, 1);
    }
    return true;
}

int Require(lua_State* L)
{
    const int count = lua_gettop(L);
    ScriptContext& context = Context();
    for (int i = 1; i <= count; ++i)
    {
        const std::string name = ArgumentText(L, i);
        if (!context.moduleStorage)
            continue;
        for (const std::string& pattern : context.searchPatterns)
        {
            const std::string candidate = CLuaHost::ExpandSearchPattern(pattern, name);
            if (!context.loadedModules.insert(candidate).second)
                continue;
            std::string fileName;
            if (FindModuleFile(context.moduleStorage, candidate, fileName))
                RunModule(L, context.moduleStorage, fileName);
        }
    }
    return 0;
}

// os.date with only the conversions every C library knows: an unknown one would end
// the program in some run-time libraries instead of giving an error.
int SafeDate(lua_State* L)
{
    const char* format = luaL_optstring(L, 1, "%c");
    const char* p = format;
    if (*p == '!')
        ++p;
    if (std::strncmp(p, "*t", 2) != 0)
        for (; *p; ++p)
        {
            if (*p != '%')
                continue;
            ++p;
            if (!*p || !std::strchr("aAbBcdHIjmMpSUwWxXyYZ%", *p))
                return luaL_error(L, "invalid conversion in os.date format");
        }
    lua_pushvalue(L, lua_upvalueindex(1));
    lua_insert(L, 1);
    lua_call(L, lua_gettop(L) - 1, 1);
    return 1;
}

// os reduced to clock, time and a checked date.
void InstallReducedOs(lua_State* L)
{
    LuaOpenLibrary(L, luaopen_os, LUA_OSLIBNAME);
    lua_getglobal(L, LUA_OSLIBNAME);
    const int full = lua_gettop(L);
    lua_createtable(L, 0, 3);
    lua_getfield(L, full, "clock");
    lua_setfield(L, -2, "clock");
    lua_getfield(L, full, "time");
    lua_setfield(L, -2, "time");
    lua_getfield(L, full, "date");
    lua_pushcclosure(L, SafeDate, 1);
    lua_setfield(L, -2, "date");
    lua_setglobal(L, LUA_OSLIBNAME);
    lua_pop(L, 1);
    // luaopen_os registered the full table here as well.
    lua_getfield(L, LUA_REGISTRYINDEX, "_LOADED");
    if (lua_istable(L, -1))
    {
        lua_pushnil(L);
        lua_setfield(L, -2, LUA_OSLIBNAME);
    }
    lua_pop(L, 1);
}

} // namespace

CLuaHost::CLuaHost()
{
    OpenState();
}

CLuaHost::~CLuaHost()
{
    if (m_pState)
        lua_close(m_pState);
}

void CLuaHost::OpenState()
{
    // One set of limits per host: the host's states follow one another, never overlap.
    if (!m_pLimits)
        m_pLimits = std::make_shared<LuaScriptLimits>();
    auto* limits = static_cast<LuaScriptLimits*>(m_pLimits.get());
    *limits = LuaScriptLimits();
    limits->instructionBudget = kInstructionLimit;
    limits->hookInterval = 10000;
    limits->memory.limit = kMemoryLimit;
    m_pState = NewSandboxState(limits, "CLuaHost");
    if (m_pState && !LuaProtected(m_pState, "CLuaHost", InstallReducedOs))
    {
        lua_close(m_pState);
        m_pState = nullptr;
    }
}

void CLuaHost::ResetState()
{
    if (m_pState)
        lua_close(m_pState);
    m_pState = nullptr;
    OpenState();
    CreateVariableTable();
    RegisterAll();
}

void CLuaHost::CreateVariableTable()
{
    if (m_VariableTableName.empty() || !m_pState)
        return;
    const std::string& name = m_VariableTableName;
    LuaProtected(m_pState, "CLuaHost::CreateVariableTable", [&name](lua_State* L) {
        lua_newtable(L);
        lua_setglobal(L, name.c_str());
        lua_pushcfunction(L, Guarded<VariableIndex>);
        lua_setglobal(L, "__variable_index");
        lua_getglobal(L, name.c_str());
        lua_newtable(L);
        lua_getglobal(L, "__variable_index");
        lua_setfield(L, -2, "__index");
        lua_setmetatable(L, -2);
        lua_pop(L, 1);
    });
}

void CLuaHost::RegisterAll()
{
    if (!m_pState)
        return;
    for (const auto& function : m_Functions)
        SetGlobalFunction(function.first, function.second);
}

void CLuaHost::SetGlobalFunction(lua_CFunction function, const std::string& name)
{
    LuaProtected(m_pState, "CLuaHost::RegisterFunction", [function, &name](lua_State* L) {
        lua_pushcclosure(L, function, 0);
        lua_setglobal(L, name.c_str());
    });
}

void CLuaHost::SetVariableTableName(const std::string& name)
{
    m_VariableTableName = name;
    CreateVariableTable();
}

void CLuaHost::RegisterFunction(lua_CFunction function, const std::string& name)
{
    m_Functions.emplace_back(function, name);
    if (m_pState)
        SetGlobalFunction(function, name);
}

bool CLuaHost::RunChunk(const std::string& code, const char* chunkName, std::string& error,
                        long long instructions)
{
    m_LastChunkInstructions = 0;
    lua_State* L = m_pState;
    if (!L)
    {
        error = "no Lua state";
        return false;
    }
    auto* limits = static_cast<LuaScriptLimits*>(m_pLimits.get());
    const long long budget = std::max(1LL, std::min(instructions, kInstructionLimit));
    limits->instructionBudget = budget;
    LuaStartBudget(L);
    const bool ran = LuaProtectedCall(
        L,
        [&code, chunkName](lua_State* S) {
            // Text only: binary chunks could corrupt the interpreter.
            if (luaL_loadbufferx(S, code.data(), code.size(), chunkName, "t") != 0)
                lua_error(S);
            lua_call(S, 0, 0);
        },
        &error);
    lua_settop(L, 0);
    // A stopped chunk overdraws by less than one hook interval.
    m_LastChunkInstructions = std::min(budget, budget - limits->instructionsLeft);
    return ran;
}

void CLuaHost::SetStorage(Storage::IStorage* storage)
{
    Context().moduleStorage = storage;
}

void CLuaHost::AddSearchPattern(const std::string& pattern)
{
    Context().searchPatterns.push_back(pattern);
}

std::string CLuaHost::ExpandSearchPattern(const std::string& pattern, const std::string& name)
{
    std::string result;
    for (char c : pattern)
    {
        if (c == '?')
            result += name;
        else
            result += c;
    }
    return result;
}

void CLuaHost::ClearLoadedModules()
{
    Context().loadedModules.clear();
}

void CLuaHost::SetVariableMap(const std::map<std::string, int*>* variables)
{
    Context().variables = variables;
}

std::set<std::string>& CLuaHost::GetNewAccessedVariables()
{
    return Context().newAccessedVariables;
}

void CLuaHost::SetScriptName(const std::string& name)
{
    Context().scriptName = name;
}

void CLuaHost::SetBlockIndex(int index)
{
    Context().blockIndex = index;
}

std::string& CLuaHost::PrintBuffer()
{
    return Context().printBuffer;
}

void CLuaHost::SetOutputLimit(std::size_t bytes, bool totalBinds)
{
    ScriptContext& context = Context();
    context.outputLimit = std::min(bytes, kMaxBlockOutput);
    context.totalBinds = totalBinds;
    context.totalReached = false;
}

bool CLuaHost::TotalOutputReached()
{
    return Context().totalReached;
}

int CLuaHost::LuaPrintToLog(lua_State* L)
{
    return Guarded<PrintToLog>(L);
}

int CLuaHost::LuaRequire(lua_State* L)
{
    return Guarded<Require>(L);
}

int CLuaHost::LuaPrint(lua_State* L)
{
    return Guarded<Print>(L);
}

int CLuaHost::LuaVariableIndex(lua_State* L)
{
    return Guarded<VariableIndex>(L);
}
