// The effect manager over this program's own resources: every description of the
// program loads, broken ones each give their message or log line, and the others
// keep working.
#include "EffectsTestDevice.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/Effects/EffectManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

// Compares names case for case and returns null when no file has the name, so a caller checks
// before it dereferences. The pointer is borrowed from the manager's list and must not be kept
// past a DestroyInstance.
const EffectFile* FindFile(const std::string& name)
{
    for (const auto& file : EffectManager::Instance()->GetFiles())
        if (file->GetFileName() == name)
            return file.get();
    return nullptr;
}

// Counts notifications and ignores the effect it is handed, so a test can notify with an empty
// weak_ptr.
class Observer : public EffectUpdateObserver
{
public:
    void OnEffectUpdated(const std::weak_ptr<Effect>&) override { ++calls; }
    int calls = 0;
};

} // namespace

TEST(EffectManager, LoadsEveryDescriptionAndContainsTheBrokenOnes)
{
    ASSERT_NE(nullptr, EffectsTest::Device());
    // The load starts from a fresh manager, so the figures below do not depend on tests that ran
    // earlier in the process.
    EffectManager::DestroyInstance();
    // The capture has to exist before the load, because the messages are logged while the
    // descriptions are read.
    CLogCapture log;
    const EffectLoadReport report = EffectManager::Instance()->LoadAllEffects();
    std::printf("[ figures  ] %u descriptions (%u meta), %u techniques, %u shaders built in %.3f s\n",
                report.files, report.metaEffects, report.techniques, report.shadersCreated, report.seconds);
    // The nine are the files named in the two tables below: GOOD, META, four BROKEN ones and three
    // LUA ones. Adding a description to the resources means raising these figures.
    EXPECT_EQ(9u, report.files);
    EXPECT_EQ(4u, report.metaEffects);

    struct Case
    {
        const char* file;
        // Searched for in the whole captured log; the file name above only labels a failure.
        const char* logText;
    };
    // A file with several rows must report several independent errors, so one bad element may not
    // end the reading of the rest.
    const Case cases[] = {
        {"BROKENXML.XML", "Messages on load effect file BROKENXML.XML:"},
        {"BROKENXML.XML", "Error: XML: "},
        {"BROKENSTATE.XML", "Error: Find: ColourOp; expected: ALPHAARG0"},
        {"BROKENSTATE.XML", "Error: Find: Yes; expected: TRUE or FALSE."},
        {"BROKENREGISTER.XML",
         "Error in PixelShaderConstant->Register: Find 6; registers 6 to 9 lie past the limit"},
        {"BROKENREGISTER.XML", "Error in PixelShaderConstant->Register: Find 300;"},
        {"BROKENSHADER.XML", "Error in pixel shader: "},
        {"LUAERROR.XML", "deliberate failure in a meta block"},
        {"LUALOOP.XML", "script ran longer than"},
        {"LUAESCAPE.XML", "attempt to call field 'execute'"},
        {"LUAESCAPE.XML", "attempt to index global 'io'"},
        {"LUAESCAPE.XML", "attempt to call global 'dofile'"},
    };
    const std::string text = log.Text();
    for (const Case& c : cases)
        EXPECT_NE(std::string::npos, text.find(c.logText)) << c.file << ": " << c.logText;

    // What the broken descriptions could still build, they keep.
    struct Techniques
    {
        const char* file;
        std::vector<std::string> names;
    };
    // LUAERROR.XML keeps the techniques on both sides of its failing block, and LUALOOP.XML the
    // one after the script that was stopped.
    const Techniques built[] = {
        {"GOOD.XML", {"First"}},
        {"BROKENSTATE.XML", {"First"}},
        {"BROKENREGISTER.XML", {"First"}},
        {"BROKENSHADER.XML", {"First", "Second"}},
        {"LUAERROR.XML", {"Before", "After"}},
        {"LUALOOP.XML", {"AfterLoop"}},
        {"LUAESCAPE.XML", {"RequireDone", "Safe"}},
        {"META.XML", {"OmniPass"}},
    };
    for (const Techniques& expected : built)
    {
        SCOPED_TRACE(expected.file);
        const EffectFile* file = FindFile(expected.file);
        ASSERT_NE(nullptr, file);
        // Locking holds the effect alive while its techniques are read. The cast is there because
        // FindFile hands out a const pointer.
        std::shared_ptr<Effect> effect = const_cast<EffectFile*>(file)->GetEffect().lock();
        ASSERT_TRUE(effect);
        std::vector<std::string> names;
        for (int i = 0; i < effect->GetTechniqueCount(); ++i)
            names.push_back(effect->GetTechnique(i).GetName());
        // Comparing whole vectors checks the number, the names and the order at once.
        EXPECT_EQ(expected.names, names);
    }
    EXPECT_TRUE(FindFile("GOOD.XML")->GetLoadMessages().empty());

    // The good description drew its shaders, and its second pass links them.
    Effect* good = EffectManager::Instance()->FindEffect({"Diffuse"}, "Test.*");
    ASSERT_NE(nullptr, good);
    EXPECT_EQ("TestGood", good->GetName());
    const Technique& first = good->GetTechnique(0);
    ASSERT_EQ(2, first.GetPassCount());
    // Equal pointers show that the second pass shares the shader objects; a second build of the
    // same source would give other pointers.
    EXPECT_EQ(first.GetPass(0).GetVertexShaders()[0].shader, first.GetPass(1).GetVertexShaders()[0].shader);
    EXPECT_EQ(first.GetPass(0).GetPixelShaders()[0].shader, first.GetPass(1).GetPixelShaders()[0].shader);
    EXPECT_GE(report.shadersCreated, 5u);
}

// No load is made here: the lookups depend on what the shared manager already holds.
TEST(EffectManager, LookupsByConditionAndName)
{
    ASSERT_NE(nullptr, EffectsTest::Device());
    EffectManager* manager = EffectManager::Instance();
    struct Case
    {
        std::vector<std::string> textures;
        const char* pattern;
        const char* name; // null: no match
    };
    // The pattern has to match the whole name, so "Test" alone finds nothing. Texture names are
    // case-sensitive but their order is free: Bump and Diffuse find TestMeta either way round. An
    // invalid expression such as "(unclosed" gives null instead of an exception.
    const Case cases[] = {
        {{"Diffuse"}, "Test.*", "TestGood"},
        {{"Diffuse"}, "TestGood", "TestGood"},
        {{"Diffuse"}, "Test", nullptr},
        {{"diffuse"}, "Test.*", nullptr},
        {{"Bump", "Diffuse"}, "Test.*", "TestMeta"},
        {{"Diffuse", "Bump"}, "Test.*", "TestMeta"},
        {{}, "TestBrokenX.*", "TestBrokenXml"},
        {{"Diffuse"}, "(unclosed", nullptr},
    };
    for (const Case& c : cases)
    {
        Effect* effect = manager->FindEffect(c.textures, c.pattern);
        if (c.name)
        {
            ASSERT_NE(nullptr, effect) << c.pattern;
            EXPECT_EQ(c.name, effect->GetName());
        }
        else
        {
            EXPECT_EQ(nullptr, effect) << c.pattern;
        }
    }
    EXPECT_EQ(nullptr, manager->GetWaterDepthEffect());

    CLogCapture log;
    // The first name is accepted silently and a second one is reported. The name lives in the
    // shared manager, so this holds only while nothing earlier has set one.
    manager->SetMaterialSetName("Night");
    EXPECT_EQ(std::string::npos, log.Text().find("already set"));
    manager->SetMaterialSetName("Day");
    EXPECT_NE(std::string::npos, log.Text().find("Material set name is already set"));
}

TEST(EffectManager, CompiledCacheAndObservers)
{
    EffectManager* manager = EffectManager::Instance();
    Effect compiled;
    compiled.SetName("Compiled");
    compiled.AddTechnique(Technique());
    const std::map<std::string, int> values = {{"BumpTexCoordIndex", 1}};
    // The miss before the store shows that the later hit comes from this test's own entry.
    EXPECT_EQ(nullptr, manager->FindCompiledEffect("META.XML", values));
    manager->StoreCompiledEffect("META.XML", values, compiled);
    Effect* stored = manager->FindCompiledEffect("META.XML", values);
    ASSERT_NE(nullptr, stored);
    EXPECT_EQ("Compiled", stored->GetName());
    // The manager keeps its own copy, so the result stays usable after the local effect is gone.
    EXPECT_NE(&compiled, stored);
    // The values are part of the key: the same file with index 2 instead of 1 is another entry.
    EXPECT_EQ(nullptr, manager->FindCompiledEffect("META.XML", {{"BumpTexCoordIndex", 2}}));

    Observer observer;
    manager->AddObserver(&observer);
    manager->NotifyObservers(std::weak_ptr<Effect>());
    // Registration and the single notification together make two calls, not one.
    EXPECT_EQ(2, observer.calls);
    // The observer lives on the stack and the manager holds its plain address, so it must be
    // removed before the test returns.
    manager->RemoveObserver(&observer);
    manager->NotifyObservers(std::weak_ptr<Effect>());
    EXPECT_EQ(2, observer.calls);
    // Resource files have no disk time: nothing is watched, nothing reloads.
    CLogCapture log;
    manager->CheckForUpdates();
    EXPECT_EQ(std::string::npos, log.Text().find("Update effect file"));
}
