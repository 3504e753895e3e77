// The Lua side of meta effects: CLuaHost owns the one Lua state in which the blocks of
// effect descriptions run, and CLuaMetaText splits a text into literal pieces and
// "<lua>" blocks and puts together what the blocks print.
//
// The state is a sandbox: the base library without dofile, loadfile, load and
// loadstring, the string, table and math libraries, and an os table with only clock,
// time and date. There is no io, package, ffi, jit or debug library; "require" reads
// modules from the storage by plain name. The JIT compiler is off, so that an
// instruction-count hook can end a block that runs too long with a log line.
// Every C function that Lua calls catches C++ exceptions before they reach Lua.
//
// Main (render) thread only: the script context is process-wide and unguarded.
#pragma once

#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

struct lua_State;
typedef int (*lua_CFunction)(lua_State* L);

namespace Storage
{
class IStorage;
}

class CLuaHost
{
public:
    // VM instructions a block (with the modules it requires) may run before it is
    // ended; generous for shader generators, a fraction of a second when interpreted.
    static constexpr long long kInstructionLimit = 50000000;
    // What one block may print, and the memory of a Lua state: far above what shader
    // generators need, far below what would strain the process.
    static constexpr std::size_t kMaxBlockOutput = 16u * 1024u * 1024u;
    static constexpr std::size_t kMemoryLimit = 256u * 1024u * 1024u;
    // What all the blocks of one description may run and print together: without it a
    // description of 300 blocks, each at its own limits, kept the loader busy for
    // minutes and built gigabytes of text. Blocks after the totals are spent are not run.
    // Two blocks' budgets: a runaway block still leaves the rest of its description
    // theirs. The busiest shipped description prints 3,944 bytes and is charged 244
    // instructions (its blocks each run fewer than the 10,000 between two counts of the
    // hook): the totals leave it a margin of over 200 times (effect_engine_tests checks 100).
    static constexpr long long kTotalInstructionLimit = 2 * kInstructionLimit;
    static constexpr std::size_t kMaxTotalOutput = 1u * 1024u * 1024u;

    CLuaHost();
    CLuaHost(const CLuaHost&) = delete;
    CLuaHost& operator=(const CLuaHost&) = delete;
    ~CLuaHost();

    void OpenState();
    // Closes the state and opens a fresh one with the variable table and the
    // registered functions; nothing of the old state survives.
    void ResetState();
    void CreateVariableTable();
    void RegisterAll();
    void SetVariableTableName(const std::string& name);
    void RegisterFunction(lua_CFunction function, const std::string& name);
    lua_State* GetState() { return m_pState; }

    // Loads and runs one chunk under `instructions` (at most kInstructionLimit); false
    // with `error` set on a syntax error, a run-time error or a runaway chunk. Binary
    // chunks are refused. LastChunkInstructions() then holds what the chunk was charged.
    bool RunChunk(const std::string& code, const char* chunkName, std::string& error,
                  long long instructions = kInstructionLimit);
    long long LastChunkInstructions() const { return m_LastChunkInstructions; }

    // Process-wide script context.
    static void SetStorage(Storage::IStorage* storage);
    static void AddSearchPattern(const std::string& pattern);
    // The pattern with the whole name in place of every "?".
    static std::string ExpandSearchPattern(const std::string& pattern, const std::string& name);
    static void ClearLoadedModules();
    static void SetVariableMap(const std::map<std::string, int*>* variables);
    static std::set<std::string>& GetNewAccessedVariables();
    static void SetScriptName(const std::string& name);
    static void SetBlockIndex(int index);
    static std::string& PrintBuffer();
    // What "print" may still add to the buffer (at most kMaxBlockOutput) and whether a
    // print was refused since the limit was set because the block's share of the
    // description's total was spent.
    static void SetOutputLimit(std::size_t bytes, bool totalBinds);
    static bool TotalOutputReached();

    // The script functions the effect manager registers.
    static int LuaPrintToLog(lua_State* L);
    static int LuaRequire(lua_State* L);
    static int LuaPrint(lua_State* L);
    static int LuaVariableIndex(lua_State* L);

private:
    void SetGlobalFunction(lua_CFunction function, const std::string& name);

    lua_State* m_pState = nullptr;
    std::shared_ptr<void> m_pLimits; // the time and memory limits of the current state
    std::vector<std::pair<lua_CFunction, std::string>> m_Functions;
    std::string m_VariableTableName;
    long long m_LastChunkInstructions = 0;
};

class CLuaMetaText
{
public:
    struct MetaTextBlock
    {
        std::string code;
        std::string output;
    };
    struct MetaTextPiece
    {
        bool isBlock;
        int index;
    };

    CLuaMetaText();

    void SetText(const char* text, int length);
    void SetTags(const std::pair<std::string, std::string>& tags);
    void SetLuaHost(CLuaHost* host) { m_pLuaHost = host; }
    CLuaHost* GetLuaHost() const { return m_pLuaHost; }
    // Splits the text into literals and blocks with a plain search for the tags.
    void Parse();
    // What the blocks of the last update spent together, and how many were not run
    // because the totals were spent before them.
    struct UpdateFigures
    {
        long long instructions = 0;
        std::size_t printed = 0;
        std::size_t blocksNotRun = 0;
    };

    // Runs every block in a fresh state, within the totals of CLuaHost, and assembles
    // the result; returns the names that scripts read and `variables` lacked (they read
    // as 0).
    std::set<std::string>& Update(const std::map<std::string, int*>* variables);
    const UpdateFigures& GetUpdateFigures() const { return m_Figures; }

    const std::string& GetText() const { return m_Text; }
    const std::string& GetResult() const { return m_Result; }
    bool HasBlocks() const { return !m_Blocks.empty(); }
    bool IsUpdated() const { return m_bUpdated; }
    void ClearResult();

    const std::vector<std::string>& GetLiterals() const { return m_Literals; }
    const std::vector<MetaTextBlock>& GetBlocks() const { return m_Blocks; }

private:
    bool m_bUpdated = false;
    UpdateFigures m_Figures;
    CLuaHost* m_pLuaHost = nullptr;
    std::string m_OpenTag = "<lua>";
    std::string m_CloseTag = "</lua>";
    std::string m_Text;
    std::string m_Result;
    std::vector<std::string> m_Literals;
    std::vector<MetaTextBlock> m_Blocks;
    std::list<MetaTextPiece> m_Order;
};

// Puts "\r" before every "\n" that has none.
std::string ConvertLineEnds(const std::string& text);
