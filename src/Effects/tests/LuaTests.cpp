// Meta texts and the sandboxed Lua host: splitting, expansion, variables, modules,
// and scripts that fail, run for ever or reach for what the sandbox leaves out.
#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectManager.h"
#include "Engine/Effects/MetaEffectDump.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>

namespace
{

// The manager's host, with "print", "require" and the variable table.
CLuaHost* Host()
{
    return EffectManager::Instance()->GetLuaHost();
}

// Takes a text through the order the class needs: host, text, Parse, then Update with the
// variables. A null missing means the caller does not want the names that the scripts read and the
// map lacks.
std::string Expand(const std::string& text, const std::map<std::string, int*>& variables = {},
                   std::set<std::string>* missing = nullptr)
{
    CLuaMetaText meta;
    meta.SetLuaHost(Host());
    meta.SetText(text.data(), static_cast<int>(text.size()));
    meta.Parse();
    const std::set<std::string>& names = meta.Update(&variables);
    // Copied while meta still exists, since the reference from Update need not outlive it.
    if (missing)
        *missing = names;
    return meta.GetResult();
}

} // namespace

// Checks how a text is cut into literals and blocks, and then what an update makes of the pieces.
TEST(MetaText, SplitsAndExpands)
{
    struct Case
    {
        const char* text;
        const char* result;
        // The pieces of text outside the blocks. Empty pieces do not count, so two blocks side by
        // side give none.
        size_t literals;
        size_t blocks;
    };
    // print joins its arguments without separators, so 1, 'a' and 2.5 give "1a2.5". A lone line
    // feed in the output becomes a carriage return and line feed, while a pair already there stays
    // one pair. An opening tag without its closing tag is ordinary text. The row with os.date
    // counts the characters of the year, which gives 4 whatever the day of the run.
    const Case cases[] = {
        {"plain text", "plain text", 1, 0},
        {"", "", 0, 0},
        {"A<lua>print('x')</lua>B", "AxB", 2, 1},
        {"<lua>print(1)</lua><lua>print(2)</lua>", "12", 0, 2},
        {"<lua>print('a\\nb')</lua>", "a\r\nb", 0, 1},
        {"<lua>print('a\\r\\nb')</lua>", "a\r\nb", 0, 1},
        {"<lua>print(1, 'a', 2.5)</lua>", "1a2.5", 0, 1},
        {"open <lua> without close", "open <lua> without close", 1, 0},
        {"<lua>print(string.format('%03d', math.max(3, 7)) .. table.concat({'p', 'q'}))</lua>", "007pq", 0,
         1},
        {"<lua>print(type(os.clock()), type(os.time()), #os.date('%Y'))</lua>", "numbernumber4", 0, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.text);
        CLuaMetaText meta;
        meta.SetLuaHost(Host());
        meta.SetText(c.text, static_cast<int>(std::strlen(c.text)));
        meta.Parse();
        EXPECT_EQ(c.literals, meta.GetLiterals().size());
        EXPECT_EQ(c.blocks, meta.GetBlocks().size());
        EXPECT_EQ(c.blocks != 0, meta.HasBlocks());
        std::map<std::string, int*> none;
        meta.Update(&none);
        EXPECT_TRUE(meta.IsUpdated());
        EXPECT_EQ(c.result, meta.GetResult());
    }
}

// Three cases differ here: a name that is not in the map reads as 0 and is reported as missing, a
// name with a value reads as that value, and a name with a null pointer reads as 0 without being
// reported.
TEST(MetaText, VariablesReadAndMissing)
{
    std::set<std::string> missing;
    EXPECT_EQ("0", Expand("<lua>print(Variable.Foo)</lua>", {}, &missing));
    EXPECT_EQ(std::set<std::string>{"Foo"}, missing);
    int seven = 7;
    EXPECT_EQ("7", Expand("<lua>print(Variable.Foo)</lua>", {{"Foo", &seven}}, &missing));
    EXPECT_TRUE(missing.empty());
    EXPECT_EQ("0", Expand("<lua>print(Variable.Null)</lua>", {{"Null", nullptr}}, &missing));
    EXPECT_TRUE(missing.empty());
    // A field a script assigned reads back as assigned.
    EXPECT_EQ("5", Expand("<lua>Variable.Own = 5 print(Variable.Own)</lua>", {}, &missing));
    EXPECT_TRUE(missing.empty());
}

TEST(MetaText, ModulesArePlainNamesRunOncePerUpdate)
{
    CLogCapture log;
    // "TestModule" finds the resource "TESTMODULE.LUA" through "TestModule.lua".
    EXPECT_EQ("ok",
              Expand("<lua>require('testmodule') print(type(TestPS) == 'function' and 'ok' or 'no')</lua>"));
    // Patterns are names, never expressions.
    EXPECT_EQ("nil",
              Expand("<lua>require('.*') require('TEST.*') require('[A-Z]+') print(type(TestPS))</lua>"));
    // One ".lua" at the end of a name is accepted, as the last check shows, but a doubled one does
    // not lead to the module.
    EXPECT_EQ("nil", Expand("<lua>require('TestModule.lua.lua') print(type(TestPS))</lua>"));
    // A fresh state for every update: the module's function is gone until required again.
    EXPECT_EQ("nil", Expand("<lua>print(type(TestPS))</lua>"));
    // Twice in one update: the module runs once (a global it sets survives the second require).
    EXPECT_EQ("1",
              Expand("<lua>require('TestModule') TestPS = 1 require('TestModule.lua') print(TestPS)</lua>"));
}

// Each block is run between markers and followed by a second block that has to print "next", so a
// failure may end its own block but not the update. The rows with os, io, debug, jit, ffi, package
// and the loading functions fail on a nil value: those names are left out of the host, so the
// script meets an ordinary Lua error.
TEST(MetaText, BrokenAndHostileBlocksEndWithALogLineAndTheRestRuns)
{
    // Three loops need a word. A loop that catches its own end with pcall must still be stopped
    // for good. The loop over t[#t % 8 + 1] keeps its table at eight entries, so it runs out of
    // instructions and not of memory. The memory row asks for 100 strings of 2^24 bytes, about 1.7
    // billion bytes together, and appends i so that they differ and cannot be shared.
    struct Case
    {
        // Starts by printing "half", which shows whether output from before the failure is kept.
        const char* block;
        // A fragment of the log text that tells which limit or error ended the block, not merely
        // that it ended.
        const char* logLine;
    };
    // The pattern rows spend their time inside a single library call, so counting Lua instructions
    // alone would not stop them. With 20 times 'a*' on 40 letters and a 'b' that is not there, the
    // matcher can split the letters in C(60, 20) ways, about 4 * 10^15, from the first position
    // alone. The row with pcall(print, s) catches the output error again and again, so the
    // instruction limit has to end it. A newproxy finalizer would run when the object is
    // collected, not as part of the block.
    const Case cases[] = {
        {"print('half') error('deliberate')", "deliberate"},
        {"print('half') if then", "unexpected symbol near 'then'"},
        {"print('half') while true do end", "script ran longer than 50000000 instructions"},
        {"print('half') local t = {} repeat t[#t % 8 + 1] = 1 until false", "script ran longer than"},
        {"print('half') while true do pcall(function() while true do end end) end", "script ran longer than"},
        {"print('half') coroutine.wrap(function() while true do end end)()", "script ran longer than"},
        {"print('half') local t = {} for i = 1, 100 do t[i] = string.rep('x', 2^24) .. i end",
         "not enough memory"},
        {"print('half') while true do print(string.rep('y', 2^20)) end", "output limit"},
        {"print('half') os.execute('echo escaped')", "attempt to call field 'execute'"},
        {"print('half') io.open('escape.txt', 'w')", "attempt to index global 'io'"},
        {"print('half') dofile('escape.lua')", "attempt to call global 'dofile'"},
        {"print('half') loadfile('escape.lua')", "attempt to call global 'loadfile'"},
        {"print('half') loadstring('return 1')()", "attempt to call global 'loadstring'"},
        {"print('half') os.getenv('PATH')", "attempt to call field 'getenv'"},
        {"print('half') os.date('%Q')", "invalid conversion in os.date format"},
        {"print('half') print({})", "incorrect argument"},
        {"print('half') require({})", "incorrect argument"},
        {"print('half') PrintToLog(print)", "incorrect argument"},
        {"print('half') string.dump(print)", "attempt to call field 'dump'"},
        {"print('half') package.loadlib('x', 'y')", "attempt to index global 'package'"},
        {"print('half') jit.on()", "attempt to index global 'jit'"},
        {"print('half') ffi.C.system('x')", "attempt to index global 'ffi'"},
        {"print('half') debug.sethook()", "attempt to index global 'debug'"},
        {"print('half') local function f() return f() + 1 end f()", "stack overflow"},
        // Recursion that passes through C, and work done inside library functions.
        {"print('half') local function f(s) return (s:gsub('.', f)) end f('ab')", "C stack overflow"},
        {"print('half') local function f() local ok, e = coroutine.resume(coroutine.create(f)) "
         "if not ok then error(e, 0) end end f()",
         "C stack overflow"},
        {"print('half') local function f() coroutine.wrap(f)() end f()", "C stack overflow"},
        {"print('half') local function c(a, b) table.sort({3, 2, 1}, c) return a < b end table.sort({3, 2, 1}, c)",
         "C stack overflow"},
        {"print('half') local t = setmetatable({}, {__tostring = function(t) return string.format('%s', t) end}) "
         "string.format('%s', t)",
         "C stack overflow"},
        {"print('half') string.find(string.rep('a', 40), string.rep('a*', 20) .. 'b')", "script ran longer than"},
        {"print('half') string.match(string.rep('a', 40), string.rep('.-', 20) .. 'b')", "script ran longer than"},
        {"print('half') for x in string.gmatch(string.rep('a', 40), string.rep('a-', 20) .. 'b') do end",
         "script ran longer than"},
        {"print('half') string.gsub(string.rep('a', 30), string.rep('a?', 30) .. string.rep('a', 30) .. 'b', '')",
         "script ran longer than"},
        {"print('half') while true do pcall(string.find, string.rep('a', 40), string.rep('a*', 20) .. 'b') end",
         "script ran longer than"},
        {"print('half') string.find(string.rep('a', 100000), string.rep('a?', 100000))", "pattern too complex"},
        {"print('half') local s = string.rep('x', 2^23) while true do pcall(print, s) end", "script ran longer than"},
        {"print('half') local p = newproxy(true) getmetatable(p).__gc = function() while true do end end",
         "attempt to call global 'newproxy'"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.block);
        CLogCapture log;
        // The brackets and the bar are literals, so the result shows which block a piece of output
        // came from.
        const std::string result =
            Expand(std::string("[<lua>") + c.block + "</lua>|<lua>print('next')</lua>]");
        // A block that does not compile prints nothing; one that fails keeps what it printed.
        if (std::strstr(c.block, "print(string.rep") || std::strstr(c.block, "pcall(print"))
            EXPECT_EQ(0u, result.find("[half")) << result.substr(0, 16);
        else
            EXPECT_EQ(std::strstr(c.block, "if then") ? "[|next]" : "[half|next]", result);
        EXPECT_NE(std::string::npos, log.Text().find("Error CLuaMetaText::Update in block:")) << log.Text();
        EXPECT_NE(std::string::npos, log.Text().find(c.logLine)) << log.Text();
    }
    // Nothing of them is left behind: a meta effect still expands and compiles on the device.
    ASSERT_NE(nullptr, EffectsTest::Device());
    std::shared_ptr<Effect> effect = EffectManager::Instance()->LoadEffectFile("META.XML");
    ASSERT_TRUE(effect);
    // Expands the meta text with no values and compiles the result, which uses the same host the
    // failing blocks ran in.
    Effect::MakeWithoutStaticVariables(effect.get(), nullptr);
    EXPECT_TRUE(effect->IsCompiled());
    EXPECT_EQ(1, effect->GetTechniqueCount());
}

// A description's blocks share one budget of instructions and one of output: 300
// blocks each at a block's own limits once kept the loader busy for minutes. Blocks after
// the totals are spent are not run, with one log line for them.
TEST(MetaText, TheBlocksOfOneDescriptionShareTotalLimits)
{
    const auto blocks = [](int count, const std::string& code) {
        std::string text;
        for (int i = 0; i < count; ++i)
            text += "<lua>" + code + "</lua>";
        return text;
    };
    // Four of these must fill the total exactly, which holds as long as the limit is divisible by
    // 4.
    const std::string quarter =
        "print(string.rep('q', " + std::to_string(CLuaHost::kMaxTotalOutput / 4) + "))";
    // About 40 million instructions: a block's budget is 50 million, the total 100 million.
    const std::string busy = "for i = 1, 40000000 do end";
    struct Case
    {
        const char* what;
        std::string text;
        // A print that would pass the total adds nothing, not even the part that would still fit.
        std::size_t resultSize; // of the expansion
        // The blocks left out because a total was spent. The block that spent it did run and is
        // not counted.
        std::size_t notRun;
        const char* logLine; // empty: none
    };
    // A block that loops for ever ends at 50 million instructions, so two of them spend the total
    // of 100 million and 298 of 300 are left. Two busy blocks take about 80 million and leave room
    // for the last one, which prints 4 characters. A third busy block meets the remaining 20
    // million or so and is stopped, and the one after it is not run. Printing nothing at a full
    // total is no error, while one more character is, and it stops the block that follows.
    const Case cases[] = {
        {"300 blocks printing a block's limit each", blocks(300, "print(string.rep('x', 2^24))"), 0, 299,
         "the blocks of the description printed more than their total output limit"},
        {"blocks printing the whole total", blocks(4, quarter) + "<lua>print()</lua>",
         CLuaHost::kMaxTotalOutput, 0, ""},
        {"one byte past the total", blocks(4, quarter) + "<lua>print('!')</lua><lua>print('after')</lua>",
         CLuaHost::kMaxTotalOutput, 1, "printed more than their total output limit"},
        {"300 blocks running a block's limit each", blocks(300, "while true do end"), 0, 298,
         "298 of 300 blocks not run"},
        {"300 blocks, each catching its own end",
         blocks(300, "while true do pcall(function() while true do end end) end"), 0, 298,
         "298 of 300 blocks not run"},
        {"blocks busy for most of the total", blocks(2, busy) + "<lua>print('last')</lua>", 4, 0, ""},
        {"blocks busy for more than the total", blocks(3, busy) + "<lua>print('last')</lua>", 0, 1,
         "script ran longer than"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CLogCapture log;
        CLuaMetaText meta;
        meta.SetLuaHost(Host());
        meta.SetText(c.text.data(), static_cast<int>(c.text.size()));
        meta.Parse();
        const std::map<std::string, int*> none;
        meta.Update(&none);
        EXPECT_EQ(c.resultSize, meta.GetResult().size());
        EXPECT_EQ(c.notRun, meta.GetUpdateFigures().blocksNotRun);
        // The totals are hard limits: the block that reaches one is stopped there and does not run
        // on to its own limit.
        EXPECT_LE(meta.GetUpdateFigures().instructions, CLuaHost::kTotalInstructionLimit);
        EXPECT_LE(meta.GetUpdateFigures().printed, CLuaHost::kMaxTotalOutput);
        if (*c.logLine)
        {
            EXPECT_NE(std::string::npos, log.Text().find(c.logLine)) << log.Text().substr(0, 2000);
        }
        else
        {
            // Blocks that stay within the totals leave the log empty, even when they reach the
            // output total exactly.
            EXPECT_EQ("", log.Text().substr(0, 2000));
        }
        // The summary line must appear when blocks were left out, and be absent otherwise.
        EXPECT_EQ(c.notRun != 0,
                  log.Text().find("blocks not run: the blocks before them spent") != std::string::npos);
    }
    // The host is whole afterwards.
    EXPECT_EQ("next", Expand("<lua>print('next')</lua>"));
}

// Blocks are numbered from 0, so the second one logs as (1). Each argument of PrintToLog becomes
// an entry of its own, with the script name and the block number in front.
TEST(MetaText, PrintToLogNamesScriptAndBlock)
{
    // The name belongs to the class and not to one host, so it has to be set before the update
    // whose entries should carry it.
    CLuaHost::SetScriptName("TEST.XML");
    CLogCapture log;
    Expand("<lua>print('')</lua><lua>PrintToLog('hello', 3)</lua>");
    EXPECT_NE(std::string::npos, log.Text().find("TEST.XML(1) - hello \n")) << log.Text();
    EXPECT_NE(std::string::npos, log.Text().find("TEST.XML(1) - 3 \n")) << log.Text();
}

// SetMetaText finds the name and the condition in the raw text. The PrintToLog in the text would
// show up in the log if a block had been run for it.
TEST(MetaEffect, NameAndConditionWithoutRunningLua)
{
    const std::string text =
        "<Effect>\n<Name>Water</Name>\n<Condition><Texture>Diffuse</Texture></Condition>\n"
        "<Condition><Texture>Bump</Texture></Condition>\n"
        "<Description>one line</Description>\n<lua>PrintToLog('must not run yet')</lua>\n</Effect>";
    Effect effect;
    effect.GetMetaText().SetLuaHost(Host());
    CLogCapture log;
    EXPECT_TRUE(effect.SetMetaText(text.data(), static_cast<int>(text.size())));
    EXPECT_TRUE(effect.IsMeta());
    EXPECT_FALSE(effect.IsCompiled());
    EXPECT_EQ("Water", effect.GetName());
    // The second Condition is logged and ignored, so the entry of the first one is what stays.
    ASSERT_EQ(1u, effect.GetCondition().size());
    EXPECT_EQ("Diffuse", effect.GetCondition()[0].name);
    EXPECT_NE(std::string::npos, log.Text().find("Error: second Condition block in meta effect \n"));
    EXPECT_EQ(std::string::npos, log.Text().find("must not run yet"));
    // Called directly with a name the function does not handle, which logs an error and changes
    // nothing checked here.
    effect.ParseMetaBlock("Description");
    EXPECT_NE(std::string::npos,
              log.Text().find("Error: unknown block name 'Description' in meta effect \n"));

    // A one-line name element nested beyond the reader's limit is not parsed.
    std::string deep = "<Effect><Name>";
    // All 50,000 levels stand on one line, as the name element is expected to. The empty lua block
    // after them makes this a meta text, so SetMetaText still returns true and the name stays
    // empty.
    for (int i = 0; i < 50000; ++i)
        deep += "<a>";
    deep += "</Name><lua></lua></Effect>";
    Effect deepEffect;
    EXPECT_TRUE(deepEffect.SetMetaText(deep.data(), static_cast<int>(deep.size())));
    EXPECT_EQ("", deepEffect.GetName());

    Effect plain;
    plain.SetName("Kept");
    // A text without a block is not a meta text: the call returns false and leaves the name as it
    // was. The 9 is the length of the text.
    EXPECT_FALSE(plain.SetMetaText("<Effect/>", 9));
    EXPECT_EQ("Kept", plain.GetName());
}

// Follows the order a meta effect needs: load, name the script, update with the values, compile.
// Compile works on the latest expansion, so new values need an Update first.
TEST(MetaEffect, ExpandsAndCompilesForItsValues)
{
    ASSERT_NE(nullptr, EffectsTest::Device());
    std::shared_ptr<Effect> effect = EffectManager::Instance()->LoadEffectFile("META.XML");
    ASSERT_TRUE(effect);
    ASSERT_TRUE(effect->IsMeta());
    EXPECT_EQ("TestMeta", effect->GetName());

    // The map holds the addresses of these integers, so they have to live until Update has
    // returned.
    int bump = 1;
    int power = 6;
    const std::map<std::string, int*> values = {{"BumpTexCoordIndex", &bump}, {"SpecularPow", &power}};
    CLuaHost::SetScriptName(effect->GetFileName());
    // An empty set means that the scripts read no name the map lacks.
    EXPECT_TRUE(effect->GetMetaText().Update(&values).empty());
    effect->Compile();
    EXPECT_TRUE(effect->GetCompileMessages().empty());
    ASSERT_EQ(1, effect->GetTechniqueCount());
    EXPECT_EQ(2u, effect->GetCondition().size());
    const Pass& pass = effect->GetTechnique(0).GetPass(0);
    ASSERT_EQ(1u, pass.GetPixelShaders().size());
    ASSERT_EQ(1u, pass.GetVertexShaders().size());
    // This usage depends on the values: it is present here, where BumpTexCoordIndex is 1, and
    // absent at the end of the test, where the scripts read 0.
    EXPECT_TRUE(pass.GetDeclarationUsage(VEUsageTexCoord));
    // Compiling again rebuilds from the current expansion without doubling the condition.
    effect->Compile();
    EXPECT_EQ(2u, effect->GetCondition().size());
    EXPECT_EQ(1, effect->GetTechniqueCount());

    // Without values the scripts read 0 and the missing names are reported.
    std::shared_ptr<Effect> bare = EffectManager::Instance()->LoadEffectFile("META.XML");
    CLogCapture log;
    // The effect is compiled even though names were missing; they lead to a log line and not to a
    // failure.
    Effect::MakeWithoutStaticVariables(bare.get(), nullptr);
    EXPECT_TRUE(bare->IsCompiled());
    EXPECT_NE(
        std::string::npos,
        log.Text().find("Error in MakeMetaEffectWithoutStaticVariables - pNewAccessedVariables exist \n"));
    ASSERT_EQ(1, bare->GetTechniqueCount());
    EXPECT_FALSE(bare->GetTechnique(0).GetPass(0).GetDeclarationUsage(VEUsageTexCoord));
}

TEST(MetaEffect, DumpNamesStayInsideTheDumpFolder)
{
    struct Case
    {
        const char* name;
        bool safe;
    };
    // A name is refused if it could lead out of the folder or to something other than a file:
    // separators of both kinds, a colon, "." and "..". Windows reserves device names such as NUL
    // and COM1 in either case and also with an extension, and it drops a trailing dot, so those
    // are refused too. A blank inside a name is accepted.
    const Case cases[] = {{"DIFFUSEBUMP.XML_1_2", true},
                          {"a-b_c.d", true},
                          {"", false},
                          {"..", false},
                          {"..\\x", false},
                          {"../x", false},
                          {"C:x", false},
                          {"C:\\x.xml", false},
                          {"\\\\server\\share.xml", false},
                          {"\\root.xml", false},
                          {"/root.xml", false},
                          {"NUL.xml", false},
                          {"com1", false},
                          {"trailing.", false},
                          {"a b", true},
                          {".", false}};
    for (const Case& c : cases)
        EXPECT_EQ(c.safe, IsSafeDumpName(c.name)) << c.name;
    CLogCapture log;
    // The dump applies the check by itself: it returns false and logs the reason.
    EXPECT_FALSE(DumpCompiledMetaEffect("..\\escape.txt", "x"));
    EXPECT_NE(std::string::npos, log.Text().find("is not a plain file name"));
}
