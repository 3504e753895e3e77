// Every embedded description through the renderer's own effect manager on the real
// device: the plain ones load without a loader message (but the one the empty effect's
// stage texture "0" earns), every technique is built with all its shaders, and every
// meta description expands for each set of material inputs and compiles cleanly into
// the techniques and passes of the table.
#include "Engine/Effects/Effect.h"
#include "Engine/Effects/EffectManager.h"
#include "Engine/Effects/LuaHost.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>

#include "ContentSupport.h"
#include "DescriptionTable.h"
#include "TestSupport.h"

#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace
{

EffectManager* Manager()
{
    static bool deviceBound = false;
    if (!deviceBound && Device())
    {
        CResourceManager::Instance()->InitFromDevice(Device());
        deviceBound = true;
    }
    return EffectManager::Instance(Storage::CMainStorage::Instance());
}

const EffectFile* FileOf(const std::string& resource)
{
    for (const auto& file : Manager()->GetFiles())
        if (file->GetFileName() == resource)
            return file.get();
    return nullptr;
}

void ExpectTechniques(const DescriptionSpec& spec, const Effect& effect, const std::string& context)
{
    EXPECT_EQ(spec.name, effect.GetName()) << context;
    ASSERT_EQ(static_cast<int>(spec.techniques.size()), effect.GetTechniqueCount()) << context;
    for (int i = 0; i < effect.GetTechniqueCount(); ++i)
    {
        EXPECT_EQ(spec.techniques[i].name, effect.GetTechnique(i).GetName()) << context;
        EXPECT_EQ(spec.techniques[i].passes, effect.GetTechnique(i).GetPassCount())
            << context << " " << spec.techniques[i].name;
    }
}

TEST(EffectEngine, EveryPlainDescriptionLoadsWithAllItsShaders)
{
    ASSERT_NE(nullptr, Device());
    const EffectLoadReport report = Manager()->LoadAllEffects();
    std::printf(
        "[ figures ] %u effect files (%u meta), %u techniques, %u shaders created, %u loader messages, "
        "%.3f s\n",
        report.files, report.metaEffects, report.techniques, report.shadersCreated, report.loaderMessages,
        report.seconds);
    EXPECT_EQ(Table().size(), report.files);
    EXPECT_EQ(Table().size(), report.effects);
    for (const DescriptionSpec& spec : Table())
    {
        const EffectFile* file = FileOf(spec.resource);
        ASSERT_NE(nullptr, file) << spec.resource;
        EXPECT_EQ(spec.name, file->GetName()) << spec.resource;
        EXPECT_EQ(spec.condition, file->GetConditionTextures()) << spec.resource;
        const std::vector<std::string>& messages = file->GetLoadMessages();
        if (std::string(spec.resource) == "EMPTY.XML")
            EXPECT_EQ(std::vector<std::string>{"Warning: Texture value is not a variable(\"0\")."}, messages);
        else
            EXPECT_TRUE(messages.empty()) << spec.resource << ": " << (messages.empty() ? "" : messages[0]);
        if (spec.lua)
            continue;
        std::shared_ptr<Effect> effect = const_cast<EffectFile*>(file)->GetEffect().lock();
        ASSERT_TRUE(effect) << spec.resource;
        ExpectTechniques(spec, *effect, spec.resource);
    }
}

// As a material compiles a meta effect: run the scripts, give every variable they
// asked for a value, run again until nothing is missing, then compile the result.
TEST(EffectEngine, EveryMetaDescriptionExpandsAndCompilesForEveryInput)
{
    ASSERT_NE(nullptr, Device());
    CLuaMetaText::UpdateFigures most;
    std::string busiest, loudest;
    for (const DescriptionSpec& spec : Table())
    {
        if (!spec.lua)
            continue;
        for (const auto& values : VariableSets())
        {
            std::string context = spec.resource;
            for (const auto& v : values)
                context += " " + v.first + "=" + std::to_string(v.second);
            std::shared_ptr<Effect> effect = Manager()->LoadEffectFile(spec.resource);
            ASSERT_TRUE(effect) << context;
            ASSERT_TRUE(effect->IsMeta()) << context;
            std::map<std::string, int> storage = values;
            std::map<std::string, int*> table;
            for (int round = 0; round < 4; ++round)
            {
                CLogCapture log;
                const std::set<std::string> missing = effect->GetMetaText().Update(&table);
                EXPECT_EQ(std::string::npos, log.Text().find("Error")) << context << "\n" << log.Text();
                const CLuaMetaText::UpdateFigures& figures = effect->GetMetaText().GetUpdateFigures();
                if (figures.instructions > most.instructions)
                {
                    most.instructions = figures.instructions;
                    busiest = context;
                }
                if (figures.printed > most.printed)
                {
                    most.printed = figures.printed;
                    loudest = context;
                }
                if (missing.empty())
                    break;
                for (const std::string& name : missing)
                    table[name] = &storage[name];
            }
            CLogCapture log;
            effect->Compile();
            EXPECT_TRUE(effect->GetCompileMessages().empty())
                << context << ": "
                << (effect->GetCompileMessages().empty() ? "" : effect->GetCompileMessages()[0]);
            EXPECT_EQ(std::string::npos, log.Text().find("Messages on load meta effect"))
                << context << log.Text();
            ExpectTechniques(spec, *effect, context);
        }
    }
    // The totals of one description's blocks stay far above what the shipped ones spend
    // (instructions are charged in steps of the count hook and for what is printed).
    std::printf("[ figures ] most instructions of one expansion: %lld (%s); most output: %u bytes (%s)\n",
                most.instructions, busiest.c_str(), static_cast<unsigned>(most.printed), loudest.c_str());
    constexpr long long kMargin = 100;
    EXPECT_LE(most.instructions * kMargin, CLuaHost::kTotalInstructionLimit);
    EXPECT_LE(static_cast<long long>(most.printed) * kMargin,
              static_cast<long long>(CLuaHost::kMaxTotalOutput));
}

} // namespace
