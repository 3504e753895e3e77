// The state table against Direct3D 9 and a real device: one row per defined state in
// number order, named values in order, and the defaults a created or reset device holds.
#include "Engine/Graphics/StateTable.h"
#include "StateReadback.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace
{

// Scribbles over every defined state, so that a reset has something to undo.
void ScribbleStates(IDirect3DDevice9* device)
{
    for (const StateRow& row : StateRows(StateKind::Render))
        device->SetRenderState(static_cast<D3DRENDERSTATETYPE>(row.number), 2);
    for (DWORD unit = 0; unit < 8; ++unit)
    {
        for (const StateRow& row : StateRows(StateKind::TextureStage))
            device->SetTextureStageState(unit, static_cast<D3DTEXTURESTAGESTATETYPE>(row.number), 3);
        for (const StateRow& row : StateRows(StateKind::Sampler))
            device->SetSamplerState(unit, static_cast<D3DSAMPLERSTATETYPE>(row.number), 2);
    }
}

} // namespace

TEST(StateTable, EveryDefinedStateHasOneRowInNumberOrder)
{
    struct Case
    {
        StateKind kind;
        unsigned defined; // as many as Direct3D 9 defines
        unsigned named;   // as many as the dumps and effect files know
        DWORD highest;
        DWORD cacheSlots;
        DWORD undefined; // a number Direct3D 9 skips
    };
    const Case cases[] = {
        {StateKind::Render, 103, kNamedRenderStateCount, D3DRS_BLENDOPALPHA, CResourceManager::kRenderStates,
         196},
        {StateKind::TextureStage, 18, 17, D3DTSS_CONSTANT, CResourceManager::kTextureStageTypes, 25},
        {StateKind::Sampler, 13, 10, D3DSAMP_DMAPOFFSET, CResourceManager::kSamplerTypes, 0},
    };
    for (const Case& c : cases)
    {
        const StateFamily& family = StateRows(c.kind);
        SCOPED_TRACE(family.what);
        EXPECT_EQ(family.count, c.defined);
        DWORD previous = 0;
        unsigned named = 0;
        for (const StateRow& row : family)
        {
            EXPECT_GT(row.number, previous); // sorted, and so each number once
            previous = row.number;
            EXPECT_EQ(family.Find(row.number), &row);
            EXPECT_EQ(row.IsNamed(), row.dumpName[0] != '\0') << row.number;
            named += row.IsNamed();
        }
        EXPECT_EQ(named, c.named);
        EXPECT_EQ(previous, c.highest);
        EXPECT_LT(c.highest, c.cacheSlots);
        EXPECT_EQ(family.Find(c.undefined), nullptr);
        EXPECT_EQ(family.Find(c.highest + 1), nullptr);
    }

    // The list of named render states holds each of them once; DepthBias keeps the place
    // of Direct3D 8's z-bias, which the dumps' readers expect.
    std::set<DWORD> listed;
    for (unsigned i = 0; i < kNamedRenderStateCount; ++i)
    {
        const StateRow& row = NamedRenderState(i);
        EXPECT_TRUE(row.IsNamed()) << row.number;
        listed.insert(row.number);
    }
    EXPECT_EQ(listed.size(), kNamedRenderStateCount);
    EXPECT_EQ(NamedRenderState(20).number, static_cast<DWORD>(D3DRS_FOGDENSITY));
    EXPECT_EQ(NamedRenderState(21).number, static_cast<DWORD>(D3DRS_DEPTHBIAS));
    EXPECT_EQ(NamedRenderState(22).number, static_cast<DWORD>(D3DRS_RANGEFOGENABLE));
}

// Each kind's names in value order, without a word twice; the kinds without names have none.
TEST(StateTable, ValueNamesAreOrderedAndUniquePerKind)
{
    for (int k = 0; k <= static_cast<int>(StateValue::Filter); ++k)
    {
        const auto kind = static_cast<StateValue>(k);
        SCOPED_TRACE(testing::Message() << "kind " << k);
        const bool hasNames = kind == StateValue::TexCoordIndex || kind >= StateValue::ZBuffer;
        EXPECT_EQ(ValueNames(kind).empty(), !hasNames);
        std::set<std::string> dumpWords;
        std::set<std::string> effectWords;
        bool first = true;
        DWORD previous = 0;
        for (const StateValueName& name : ValueNames(kind))
        {
            EXPECT_EQ(name.kind, kind);
            EXPECT_TRUE(first || name.value > previous) << name.value;
            first = false;
            previous = name.value;
            EXPECT_TRUE(!name.dumpName || dumpWords.insert(name.dumpName).second) << name.dumpName;
            EXPECT_TRUE(!name.effectName || effectWords.insert(name.effectName).second) << name.effectName;
        }
    }
}

// The defaults are what a device holds, with and without a depth buffer, after creation
// and after a reset.
TEST(StateTable, DefaultsAreWhatADeviceHoldsAfterCreationAndReset)
{
    for (bool depthBuffer : {true, false})
    {
        SCOPED_TRACE(depthBuffer ? "with depth buffer" : "without depth buffer");
        HWND window = nullptr;
        IDirect3DDevice9* device = TestDevice::CreateExtraDevice(depthBuffer, &window);
        ASSERT_TRUE(device);
        D3DCAPS9 caps;
        device->GetDeviceCaps(&caps);
        DWORD render[CResourceManager::kRenderStates] = {};
        DWORD stages[CResourceManager::kTextureStageValues] = {};
        DWORD samplers[CResourceManager::kSamplerValues] = {};
        WriteRenderStateDefaults(render, depthBuffer, caps.MaxPointSize);
        WriteTextureStageDefaults(stages);
        WriteSamplerDefaults(samplers);

        EXPECT_EQ(StateDifferences(device, render, stages, samplers), std::vector<std::string>())
            << "after creation";

        ScribbleStates(device);
        D3DPRESENT_PARAMETERS parameters = {};
        parameters.Windowed = TRUE;
        parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
        parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
        parameters.BackBufferWidth = 64;
        parameters.BackBufferHeight = 64;
        parameters.EnableAutoDepthStencil = depthBuffer;
        parameters.AutoDepthStencilFormat = D3DFMT_D24S8;
        parameters.hDeviceWindow = window;
        ASSERT_EQ(device->Reset(&parameters), D3D_OK);
        EXPECT_EQ(StateDifferences(device, render, stages, samplers), std::vector<std::string>())
            << "after reset";

        TestDevice::DestroyExtraDevice(device, window);
    }
}
