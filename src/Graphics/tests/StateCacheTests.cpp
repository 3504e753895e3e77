// The state cache against the real device: defaults, skipped sets, save levels.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/StateTable.h"
#include "StateReadback.h"
#include "TestDevice.h"

#include <gtest/gtest.h>

#include <d3dx9shader.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <algorithm>
#include <tuple>
#include <vector>

namespace
{

// Changes states through the cache and checks both the calls it sends and the values the device
// ends up with. CallRecorder lists the calls as StateCall values in order, while the Device
// helpers sync the cache and then ask the device itself. The cache and the device are shared by
// the tests, so the fixture resets the device and closes open save levels before each one. Sets
// and pops only change the cache; calls are looked for after a flush, which sends what a draw or
// clear needs, or a sync, which sends everything.
struct StateCall
{
    StateKind kind;
    DWORD unit;
    DWORD type;
    DWORD value;

    // Lets whole lists be compared with EXPECT_EQ, so a test checks the values, the number and the
    // order of the calls at once.
    bool operator==(const StateCall& other) const
    {
        return std::tie(kind, unit, type, value) == std::tie(other.kind, other.unit, other.type, other.value);
    }
};

// Used by the test library to print a list that differs. It stays in the namespace of StateCall
// because that is where the lookup searches.
std::ostream& operator<<(std::ostream& out, const StateCall& call)
{
    return out << "{kind " << static_cast<int>(call.kind) << ", unit " << call.unit << ", type " << call.type
               << ", value " << call.value << "}";
}

// Records every state call the cache sends to the device while it lives.
class CallRecorder : public IStateCallObserver
{
public:
    CallRecorder() { CResourceManager::Instance()->SetStateCallObserver(this); }
    // Sets no observer instead of putting an earlier one back, so two recorders must not be alive
    // together; tests that need several give each its own scope.
    ~CallRecorder() override { CResourceManager::Instance()->SetStateCallObserver(nullptr); }

    // Appends in the order of arrival, which the ordering tests rely on.
    void OnDeviceStateCall(StateKind kind, DWORD unit, DWORD type, DWORD value) override
    {
        calls.push_back({kind, unit, type, value});
    }

    std::vector<StateCall> calls;
};

// What the device holds once the cache is synced, as any read of the device syncs first.
DWORD DeviceRenderState(D3DRENDERSTATETYPE state)
{
    // Sends pending changes first, so this helper can itself add calls to a live recorder. Where
    // the calls are counted, it matters whether a read comes before or after the check.
    CResourceManager::Instance()->SyncStates();
    // An unlikely start value makes a read that failed stand out in the test's output.
    DWORD value = 0xDEADBEEF;
    TestDevice::Get()->GetRenderState(state, &value);
    return value;
}

DWORD DeviceStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type)
{
    CResourceManager::Instance()->SyncStates();
    DWORD value = 0xDEADBEEF;
    TestDevice::Get()->GetTextureStageState(stage, type, &value);
    return value;
}

DWORD DeviceSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type)
{
    CResourceManager::Instance()->SyncStates();
    DWORD value = 0xDEADBEEF;
    TestDevice::Get()->GetSamplerState(sampler, type, &value);
    return value;
}

// Render states carry floats as raw 32 bits, so the bits are copied and the number is not
// converted: 1.0f becomes 0x3F800000, not 1.
DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

class StateCache : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(TestDevice::Get());
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        // A test that stopped at a fatal assertion may have left levels open, and those would
        // upset the level counts of the next one.
        while (manager->GetSaveLevel() > 0)
            manager->PopStates();
    }

    CResourceManager* manager = CResourceManager::Instance();
};

} // namespace

TEST_F(StateCache, AgreesWithTheDeviceAfterCreationAndAfterReset)
{
    // The sizes match the cache's tables: render states 0 to 209, 8 stages of 33 types and 8
    // samplers of 14 types.
    DWORD render[210];
    DWORD stages[8 * 33];
    DWORD samplers[8 * 14];
    // Reads the cache alone, without a sync, into flat arrays with one row per unit. The colour
    // operation of stage 3, type 1, lands at 3 * 33 + 1 = 100.
    const auto readCache = [&] {
        for (DWORD state = 0; state < 210; ++state)
            render[state] = manager->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state));
        for (DWORD stage = 0; stage < 8; ++stage)
            for (DWORD type = 0; type < 33; ++type)
                stages[stage * 33 + type] =
                    manager->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type));
        for (DWORD sampler = 0; sampler < 8; ++sampler)
            for (DWORD type = 0; type < 14; ++type)
                samplers[sampler * 14 + type] =
                    manager->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type));
    };

    // A fresh device bound to the cache: the defaults need no correction from the device.
    HWND window = nullptr;
    IDirect3DDevice9* fresh = TestDevice::CreateExtraDevice(false, &window);
    ASSERT_TRUE(fresh);
    std::size_t mark = TestDevice::LogMark();
    // Binding to a new device is expected to log nothing; a message here would mean that a
    // built-in default had to be corrected.
    manager->InitFromDevice(fresh);
    EXPECT_EQ(TestDevice::LogSince(mark), "");
    readCache();
    // The comparison reads the device directly and names each state that differs, so an empty list
    // means agreement.
    EXPECT_EQ(StateDifferences(fresh, render, stages, samplers), std::vector<std::string>())
        << "after creation";
    // The cache goes back to the shared device before the extra one is destroyed, or it would stay
    // bound to a device that is gone.
    manager->InitFromDevice(TestDevice::Get());
    TestDevice::DestroyExtraDevice(fresh, window);

    // The shared device after states were changed through the cache and a reset.
    for (const StateRow& row : StateRows(StateKind::Render))
        manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(row.number), 2);
    manager->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetSamplerState(5, D3DSAMP_MAXANISOTROPY, 4);
    // Taken after the sets, so that only messages from the reset count.
    mark = TestDevice::LogMark();
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    EXPECT_EQ(TestDevice::LogSince(mark), "");
    readCache();
    EXPECT_EQ(StateDifferences(TestDevice::Get(), render, stages, samplers), std::vector<std::string>())
        << "after reset";
}

// States whose documented defaults differ from what the device holds: a set of the
// device's true value must reach nothing, a set of the other value must reach the device.
TEST_F(StateCache, SkipsOnlySetsOfTheValueTheDeviceHolds)
{
    struct Case
    {
        D3DRENDERSTATETYPE state;
        DWORD deviceValue;
        DWORD otherValue;
    };
    D3DCAPS9 caps;
    // The largest point size depends on the hardware, so the expected default is asked of the
    // device and not written as a constant.
    TestDevice::Get()->GetDeviceCaps(&caps);
    const Case cases[] = {
        {D3DRS_ZFUNC, D3DCMP_LESSEQUAL, D3DCMP_LESS},
        {D3DRS_FOGSTART, FloatBits(0.0f), FloatBits(1.0f)},
        {D3DRS_POINTSCALE_B, FloatBits(0.0f), FloatBits(1.0f)},
        {D3DRS_POINTSCALE_C, FloatBits(0.0f), FloatBits(1.0f)},
        {D3DRS_POINTSIZE_MAX, FloatBits(caps.MaxPointSize), FloatBits(0.0f)},
        {D3DRS_BLENDFACTOR, 0xFFFFFFFF, 0},
        {D3DRS_SRCBLENDALPHA, D3DBLEND_ONE, 0},
        {D3DRS_CCW_STENCILFUNC, D3DCMP_ALWAYS, 0},
        {D3DRS_COLORWRITEENABLE1, 0xF, 0},
        {D3DRS_ADAPTIVETESS_Z, FloatBits(1.0f), 0},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "render state " << c.state);
        // A new recorder for each case makes the count of one below belong to this state alone.
        CallRecorder recorder;
        // Setting the device's own value must cause no call. If the cache had started from a wrong
        // default, this set would look like a change and be sent.
        manager->SetRenderState(c.state, c.deviceValue);
        manager->SyncStates();
        EXPECT_TRUE(recorder.calls.empty());
        manager->SetRenderState(c.state, c.otherValue);
        manager->SyncStates();
        // One call and no more: the first set left nothing pending, and the second differs from
        // the held value.
        EXPECT_EQ(recorder.calls.size(), 1u);
        EXPECT_EQ(DeviceRenderState(c.state), c.otherValue);
    }
    CallRecorder recorder;
    manager->SetSamplerState(2, D3DSAMP_MAXANISOTROPY, 1);
    // The default coordinate index of a stage is its own number, so 4 is no change for stage 4 but
    // would be one for any other stage.
    manager->SetTextureStageState(4, D3DTSS_TEXCOORDINDEX, 4);
    manager->SetTextureStageState(0, D3DTSS_CONSTANT, 0);
    manager->SyncStates();
    EXPECT_TRUE(recorder.calls.empty());
}

TEST_F(StateCache, AfterAResetTheDefaultsAreCachedAgain)
{
    // Moves both states off their defaults, so that a cache which kept its old values over the
    // reset would be caught below.
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    manager->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    // Starts after the reset, so calls made during it are not counted.
    CallRecorder recorder;
    // Had the cache still held D3DZB_FALSE, this set would be sent as a change; with the defaults
    // cached again it is dropped.
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_POINT);
    manager->SyncStates();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(DeviceRenderState(D3DRS_ZENABLE), static_cast<DWORD>(D3DZB_TRUE));
}

// A set of the cached value never reaches the device: a value slipped onto the device
// behind the cache's back stays there.
TEST_F(StateCache, SetOfTheCachedValueMakesNoDeviceCallAtAnyLevel)
{
    IDirect3DDevice9* device = TestDevice::Get();
    // The counters run on across tests, so only the difference from this point is checked.
    const StateCacheStatistics before = manager->GetStateStatistics();
    for (int level = 0; level < 3; ++level)
    {
        SCOPED_TRACE(level);
        // These three go straight to the device, so the cache still believes in the defaults and
        // has no reason to send anything.
        device->SetRenderState(D3DRS_ALPHAREF, 77);
        device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_ADD);
        device->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_MIRROR);
        // The cached values are set again. If even one of these sets were sent, it would overwrite
        // the foreign value checked just below.
        manager->SetRenderState(D3DRS_ALPHAREF, 0);
        manager->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
        manager->SetSamplerState(3, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP);
        EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 77u);
        EXPECT_EQ(DeviceStageState(1, D3DTSS_ALPHAOP), static_cast<DWORD>(D3DTOP_ADD));
        EXPECT_EQ(DeviceSamplerState(3, D3DSAMP_ADDRESSU), static_cast<DWORD>(D3DTADDRESS_MIRROR));
        // Opens a level for the next round, so the same sets are tried at levels 0, 1 and 2, and
        // three levels are open at the end.
        manager->PushStates();
    }
    // Nothing was recorded either: the pops have nothing to restore.
    CallRecorder recorder;
    for (int level = 0; level < 3; ++level)
        manager->PopStates();
    EXPECT_TRUE(recorder.calls.empty());
    const StateCacheStatistics after = manager->GetStateStatistics();
    // Three sets in each of three rounds make nine requests, while the number of device calls
    // stays the same.
    EXPECT_EQ(after.requested - before.requested, 9u);
    EXPECT_EQ(after.deviceCalls, before.deviceCalls);
}

// A pop restores what changed inside its level and nothing else: the cache at once,
// the device at the next sync; render states first, then texture-stage states, then
// sampler states, each in the order of first change; a state already back at its old
// value costs nothing.
TEST_F(StateCache, PopRestoresTheChangedStatesInOrder)
{
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE); // level 0, stays
    manager->PushStates();
    // The order is chosen against the expected result: a sampler state comes first and render
    // states later, and unit 2 or 1 is changed before unit 0. Restoring in plain order of change
    // or in order of unit number would both fail.
    manager->SetSamplerState(2, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    manager->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    // A second change in the same level must not replace the saved value: the pop goes back to
    // D3DBLEND_ONE from before the push, not to D3DBLEND_SRCALPHA.
    manager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ZERO);
    manager->SetRenderState(D3DRS_FOGENABLE, TRUE);
    manager->SetRenderState(D3DRS_FOGENABLE, FALSE); // back to its old value inside the level
    manager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE);
    manager->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
    // Brings the changes to the device before recording starts, so that the recorder sees the
    // restores alone and each of them is a real difference.
    manager->SyncStates();

    CallRecorder recorder;
    manager->PopStates();
    // The pop alone sends nothing, although the cache already answers with the old values in the
    // next lines.
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(manager->GetRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(manager->GetTextureStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(manager->GetSamplerState(2, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    manager->SyncStates();
    // D3DRS_FOGENABLE is missing because it was back at FALSE before the pop, and D3DRS_CULLMODE
    // because it was changed outside the level. D3DRS_SRCBLEND appears once despite its two
    // changes.
    const std::vector<StateCall> expected = {
        {StateKind::Render, 0, D3DRS_ALPHABLENDENABLE, FALSE},
        {StateKind::Render, 0, D3DRS_SRCBLEND, D3DBLEND_ONE},
        {StateKind::TextureStage, 1, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {StateKind::TextureStage, 0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1},
        {StateKind::Sampler, 2, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
        {StateKind::Sampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_WRAP},
    };
    EXPECT_EQ(recorder.calls, expected);
    EXPECT_EQ(DeviceRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_NONE));
    EXPECT_EQ(DeviceRenderState(D3DRS_SRCBLEND), static_cast<DWORD>(D3DBLEND_ONE));
    EXPECT_EQ(DeviceStageState(1, D3DTSS_COLOROP), static_cast<DWORD>(D3DTOP_DISABLE));
    EXPECT_EQ(DeviceSamplerState(2, D3DSAMP_MAGFILTER), static_cast<DWORD>(D3DTEXF_POINT));
    EXPECT_EQ(manager->GetSaveLevel(), 0u);
}

// Drawing code pops after each pass and the next pass sets much the same states: a
// restore that a set of the same value overtakes never reaches the device, and one that
// a set of another value overtakes is dropped. A reset drops every pending restore.
TEST_F(StateCache, RestoresOvertakenBySetsNeverReachTheDevice)
{
    struct Case
    {
        const char* name;
        // Zero can mean "none" because the D3DCULL values start at 1.
        DWORD secondPass; // CULLMODE the second pass sets; 0: it sets none
        std::vector<StateCall> expected;
    };
    // In the first case the device keeps D3DCULL_NONE across both passes, so the two calls are the
    // first set and the final restore. In the second it goes from D3DCULL_NONE straight to
    // D3DCULL_CW with no D3DCULL_CCW between. In the third the list looks like the first, but the
    // restore is sent during the second pass.
    const Case cases[] = {
        {"same value again",
         D3DCULL_NONE,
         {{StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_NONE}, {StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_CCW}}},
        {"another value",
         D3DCULL_CW,
         {{StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_NONE},
          {StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_CW},
          {StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_CCW}}},
        {"not set again",
         0,
         {{StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_NONE}, {StateKind::Render, 0, D3DRS_CULLMODE, D3DCULL_CCW}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(TestDevice::ResetToDefaults());
        CallRecorder recorder;
        manager->PushStates();
        manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
        // The flush puts D3DCULL_NONE on the device, so the pop that follows leaves a real restore
        // pending.
        manager->FlushStates(); // the first pass draws
        manager->PopStates();
        manager->PushStates();
        if (c.secondPass)
            manager->SetRenderState(D3DRS_CULLMODE, c.secondPass);
        // The sync inside this read stands in for the second pass's draw, and is the moment when a
        // restore that was not overtaken goes out.
        EXPECT_EQ(DeviceRenderState(D3DRS_CULLMODE), c.secondPass ? c.secondPass : DWORD(D3DCULL_CCW));
        manager->PopStates();
        EXPECT_EQ(manager->GetRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
        // Sends the last restore, so it has to come before the recorded calls are compared.
        EXPECT_EQ(DeviceRenderState(D3DRS_CULLMODE), static_cast<DWORD>(D3DCULL_CCW));
        EXPECT_EQ(recorder.calls, c.expected);
    }

    // Leaves a sampler state changed and popped without a flush, so the cache goes into the reset
    // with unfinished work. The flush afterwards must not send any of it, and the device keeps the
    // default of 1.
    manager->PushStates();
    manager->SetSamplerState(1, D3DSAMP_MAXANISOTROPY, 8);
    manager->PopStates();
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    CallRecorder recorder;
    manager->FlushStates();
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(DeviceSamplerState(1, D3DSAMP_MAXANISOTROPY), 1u);
}

// A draw's flush sends only what the draw can see; the rest waits, listed, until a
// flush finds it used, and a sync sends it in any case.
TEST_F(StateCache, DrawFlushHoldsBackWhatTheDrawCannotSee)
{
    IDirect3DDevice9* device = TestDevice::Get();
    // Gives null when the source does not assemble; otherwise the caller releases the buffer.
    const auto assemble = [](const char* source) -> ID3DXBuffer* {
        ID3DXBuffer* code = nullptr;
        D3DXAssembleShader(source, static_cast<UINT>(std::strlen(source)), nullptr, nullptr, 0, &code, nullptr);
        return code;
    };
    // The byte code can be released once the shader is created. On failure the result stays null,
    // which the assertion further down catches for all the shaders together.
    const auto pixelShader = [&](const char* source) {
        IDirect3DPixelShader9* shader = nullptr;
        if (ID3DXBuffer* code = assemble(source))
        {
            device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()), &shader);
            code->Release();
        }
        return shader;
    };
    // Uses only the interpolated colour. It serves the cases about stage blending and the texture
    // factor, not those about samplers, because a shader before model 2.0 counts as reading every
    // sampler.
    IDirect3DPixelShader9* oldModelShader = pixelShader("ps_1_1\n mov r0, v0\n");
    // This shader and the next differ only in the sampler they declare, so swapping them makes
    // sampler 1 visible.
    IDirect3DPixelShader9* samplerOneShader =
        pixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s1\n texld r0, t0, s1\n mov oC0, r0\n");
    IDirect3DPixelShader9* samplerZeroShader =
        pixelShader("ps_2_0\n dcl t0.xy\n dcl_2d s0\n texld r0, t0, s0\n mov oC0, r0\n");
    IDirect3DVertexShader9* vertexShader = nullptr;
    if (ID3DXBuffer* code = assemble("vs_1_1\n dcl_position v0\n mov oPos, v0\n"))
    {
        device->CreateVertexShader(static_cast<const DWORD*>(code->GetBufferPointer()), &vertexShader);
        code->Release();
    }
    ASSERT_TRUE(oldModelShader && samplerOneShader && samplerZeroShader && vertexShader);
    IDirect3DTexture9* oneLevel = nullptr;
    IDirect3DTexture9* mipped = nullptr;
    // One level against three (4, 2 and 1 pixels wide): a mip filter has an effect only where
    // there is more than one level.
    device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &oneLevel, nullptr);
    device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &mipped, nullptr);
    ASSERT_TRUE(oneLevel && mipped);

    // The device starts with stage 0 modulating its texture with the diffuse colour
    // (alpha: the texture's alone) and stage 1 disabled, its alpha too; each case starts
    // with a texture of three levels on samplers 0 and 1.
    using Step = std::function<void(CResourceManager*)>;
    const Step nothing = [](CResourceManager*) {};
    struct Case
    {
        const char* name;
        // Its effects are flushed before recording starts, so they do not show up in the expected
        // calls.
        Step before; // sent before the case starts
        Step hidden; // a change the next draw cannot see
        // The exact call that must be absent after the first flush and present once the change is
        // uncovered or synced.
        StateCall held;
        Step uncover; // makes it seen (sent in the same flush)
    };
    // Each case pairs a state with the switch that makes it matter. For example, the alpha
    // reference of 99 has no effect while alpha testing is off, so it waits; turning the test on
    // must send it in the same flush, or the draw would compare against the old reference.
    const Case cases[] = {
        {"alpha reference, alpha test off", nothing,
         [](CResourceManager* m) { m->SetRenderState(D3DRS_ALPHAREF, 99); },
         {StateKind::Render, 0, D3DRS_ALPHAREF, 99},
         [](CResourceManager* m) { m->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE); }},
        {"blend factors, blending off", nothing,
         [](CResourceManager* m) { m->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA); },
         {StateKind::Render, 0, D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA},
         [](CResourceManager* m) { m->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE); }},
        {"fog colour, fog off", nothing,
         [](CResourceManager* m) { m->SetRenderState(D3DRS_FOGCOLOR, 0xFF336699); },
         {StateKind::Render, 0, D3DRS_FOGCOLOR, 0xFF336699},
         [](CResourceManager* m) { m->SetRenderState(D3DRS_FOGENABLE, TRUE); }},
        {"stage after the first disabled one", nothing,
         [](CResourceManager* m) { m->SetTextureStageState(2, D3DTSS_COLORARG1, D3DTA_DIFFUSE); },
         {StateKind::TextureStage, 2, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
         [](CResourceManager* m) {
             // Texturing ends at the first disabled stage, so enabling stage 2 alone would not
             // uncover its argument; stage 1 has to be enabled as well.
             m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE);
             m->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_MODULATE);
         }},
        {"argument of the first disabled stage", nothing,
         [](CResourceManager* m) { m->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_DIFFUSE); },
         {StateKind::TextureStage, 1, D3DTSS_COLORARG1, D3DTA_DIFFUSE},
         [](CResourceManager* m) { m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
        {"argument the operation does not take", nothing,
         [](CResourceManager* m) { m->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR); },
         {StateKind::TextureStage, 0, D3DTSS_ALPHAARG2, D3DTA_TFACTOR},
         [](CResourceManager* m) { m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_MODULATE); }},
        {"texture coordinates of a stage that samples nothing", nothing,
         [](CResourceManager* m) { m->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 0); },
         {StateKind::TextureStage, 1, D3DTSS_TEXCOORDINDEX, 0},
         [](CResourceManager* m) { m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
        {"sampler of the first disabled stage", nothing,
         [](CResourceManager* m) { m->SetSamplerState(1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR); },
         {StateKind::Sampler, 1, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
         [](CResourceManager* m) { m->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MODULATE); }},
        {"sampler a bump-mapping stage reads", nothing,
         [](CResourceManager* m) { m->SetSamplerState(1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR); },
         {StateKind::Sampler, 1, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
         [](CResourceManager* m) { m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_BUMPENVMAP); }},
        {"sampler no argument names",
         [](CResourceManager* m) {
             // By default both the colour and the alpha argument of stage 0 name the texture, so
             // both are turned away from it before its sampler counts as unread.
             m->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
             m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
         },
         [](CResourceManager* m) { m->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP); },
         {StateKind::Sampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
         [](CResourceManager* m) { m->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE); }},
        {"sampler without a texture", [&](CResourceManager*) { device->SetTexture(0, nullptr); },
         [](CResourceManager* m) { m->SetSamplerState(0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP); },
         {StateKind::Sampler, 0, D3DSAMP_ADDRESSV, D3DTADDRESS_CLAMP},
         [&](CResourceManager*) { device->SetTexture(0, mipped); }},
        {"mip filter of a texture of one level", [&](CResourceManager*) { device->SetTexture(0, oneLevel); },
         [](CResourceManager* m) { m->SetSamplerState(0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR); },
         {StateKind::Sampler, 0, D3DSAMP_MIPFILTER, D3DTEXF_LINEAR},
         [&](CResourceManager*) { device->SetTexture(0, mipped); }},
        {"sampler a shader does not declare",
         [&](CResourceManager*) { device->SetPixelShader(samplerZeroShader); },
         [](CResourceManager* m) { m->SetSamplerState(1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR); },
         {StateKind::Sampler, 1, D3DSAMP_ADDRESSV, D3DTADDRESS_MIRROR},
         [&](CResourceManager*) { device->SetPixelShader(samplerOneShader); }},
        {"stage blending under a pixel shader", nothing,
         [&](CResourceManager* m) {
             // Bound directly on the device, so the recorder does not see it. With a pixel shader
             // in place the fixed-function blending stages are not used, and the new operation can
             // wait.
             device->SetPixelShader(oldModelShader);
             m->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
         },
         {StateKind::TextureStage, 0, D3DTSS_COLOROP, D3DTOP_ADD},
         [&](CResourceManager*) { device->SetPixelShader(nullptr); }},
        {"texture factor under a pixel shader", nothing,
         [&](CResourceManager* m) {
             // The shader takes the place of the stages that could read the factor.
             device->SetPixelShader(oldModelShader);
             m->SetRenderState(D3DRS_TEXTUREFACTOR, 0x80808080);
         },
         {StateKind::Render, 0, D3DRS_TEXTUREFACTOR, 0x80808080},
         [&](CResourceManager* m) {
             // Two things are needed here: removing the shader brings the stages back, and one of
             // them must then take the factor as an argument.
             device->SetPixelShader(nullptr);
             m->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_TFACTOR);
         }},
        {"texture factor no stage takes", nothing,
         [](CResourceManager* m) { m->SetRenderState(D3DRS_TEXTUREFACTOR, 0x40404040); },
         {StateKind::Render, 0, D3DRS_TEXTUREFACTOR, 0x40404040},
         [](CResourceManager* m) { m->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_BLENDFACTORALPHA); }},
        {"lighting under a vertex shader", nothing,
         [&](CResourceManager* m) {
             // Fixed-function lighting does not run under a vertex shader, so switching it off
             // changes nothing until the shader is removed.
             device->SetVertexShader(vertexShader);
             m->SetRenderState(D3DRS_LIGHTING, FALSE);
         },
         {StateKind::Render, 0, D3DRS_LIGHTING, FALSE},
         [&](CResourceManager*) { device->SetVertexShader(nullptr); }},
        {"ambient colour, lighting off", [](CResourceManager* m) { m->SetRenderState(D3DRS_LIGHTING, FALSE); },
         [](CResourceManager* m) { m->SetRenderState(D3DRS_AMBIENT, 0xFF202020); },
         {StateKind::Render, 0, D3DRS_AMBIENT, 0xFF202020},
         [](CResourceManager* m) { m->SetRenderState(D3DRS_LIGHTING, TRUE); }},
    };
    for (const Case& c : cases)
    {
        // Every case runs twice from a fresh reset: once through a sync, which must send the
        // hidden change at once, and once through draws, where it must wait until it is uncovered.
        for (bool sync : {false, true})
        {
            SCOPED_TRACE(testing::Message() << c.name << (sync ? ", synced" : ", drawn"));
            ASSERT_TRUE(TestDevice::ResetToDefaults());
            device->SetTexture(0, mipped);
            device->SetTexture(1, mipped);
            c.before(manager);
            // Sends the preparation now, before the recorder exists.
            manager->FlushStates();
            CallRecorder recorder;
            c.hidden(manager);
            if (sync)
            {
                // Whatever reads the device finds the value there.
                manager->SyncStates();
                // Exactly the held call and nothing else, since the hidden step changes just one
                // state through the cache.
                EXPECT_EQ(recorder.calls, std::vector<StateCall>{c.held});
            }
            else
            {
                manager->FlushStates();
                EXPECT_TRUE(recorder.calls.empty());
                // No flush comes between uncovering and the next one, so the held state and the
                // switch that reveals it have to go out together.
                c.uncover(manager);
                manager->FlushStates();
                // Searches the list and does not compare it whole, because the uncovering change
                // is usually recorded too, such as the one that turns alpha testing on.
                EXPECT_NE(std::find(recorder.calls.begin(), recorder.calls.end(), c.held), recorder.calls.end());
            }
            // Shaders and textures were bound past the cache, so they are unbound by hand. The
            // next run then starts without them, and the device no longer holds them when they are
            // released at the end.
            device->SetPixelShader(nullptr);
            device->SetVertexShader(nullptr);
            device->SetTexture(0, nullptr);
            device->SetTexture(1, nullptr);
        }
    }

    // Held back and set back before any draw saw it: it never reaches the device. What
    // the draw sees goes at once: stage 0's texture coordinates and sampler.
    ASSERT_TRUE(TestDevice::ResetToDefaults());
    device->SetTexture(0, mipped);
    CallRecorder recorder;
    manager->PushStates();
    // These first three are invisible to the draw: alpha testing is off, and stage 3 lies behind
    // the disabled stage 1. They are popped before a flush sends them, so they appear nowhere in
    // the expected list.
    manager->SetRenderState(D3DRS_ALPHAREF, 99);
    manager->SetTextureStageState(3, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetTextureStageState(3, D3DTSS_TEXCOORDINDEX, 0);
    manager->SetTextureStageState(0, D3DTSS_TEXCOORDINDEX, 2);
    manager->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
    manager->FlushStates();
    manager->PopStates();
    manager->FlushStates();
    // The first two calls come from the first flush and the last two are their restores from the
    // second. Texture-stage states go before sampler states both times.
    const std::vector<StateCall> expected = {
        {StateKind::TextureStage, 0, D3DTSS_TEXCOORDINDEX, 2},
        {StateKind::Sampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR},
        {StateKind::TextureStage, 0, D3DTSS_TEXCOORDINDEX, 0},
        {StateKind::Sampler, 0, D3DSAMP_MAGFILTER, D3DTEXF_POINT},
    };
    EXPECT_EQ(recorder.calls, expected);
    // A full sync adds nothing either, which shows that the held changes were really cancelled and
    // are not still waiting.
    manager->SyncStates();
    EXPECT_EQ(recorder.calls, expected);
    device->SetTexture(0, nullptr);
    // The shaders and textures share IUnknown as a base, so one loop can release them all.
    for (IUnknown* object : std::initializer_list<IUnknown*>{oldModelShader, samplerOneShader, samplerZeroShader,
                                                              vertexShader, oneLevel, mipped})
        object->Release();
}

TEST_F(StateCache, AClearGetsOnlyWhatAClearReads)
{
    // The write masks and the scissor switch go before the clear; the rest waits for the
    // next draw, here one that samples a texture.
    IDirect3DDevice9* device = TestDevice::Get();
    IDirect3DTexture9* texture = nullptr;
    // Three levels and a bound texture make the sampler state below visible to the later draw.
    ASSERT_EQ(device->CreateTexture(4, 4, 3, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
    device->SetTexture(0, texture);
    CallRecorder recorder;
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CW);
    manager->SetRenderState(D3DRS_COLORWRITEENABLE, 7);
    manager->SetRenderState(D3DRS_SCISSORTESTENABLE, TRUE);
    manager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetSamplerState(0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    // Culling, stage blending and filtering play no part in a clear, whereas the write mask and
    // the scissor test limit which pixels and channels it touches.
    manager->FlushStatesForClear();
    const std::vector<StateCall> clearCalls = {
        {StateKind::Render, 0, D3DRS_COLORWRITEENABLE, 7},
        {StateKind::Render, 0, D3DRS_SCISSORTESTENABLE, TRUE},
    };
    EXPECT_EQ(recorder.calls, clearCalls);
    // Set back before a draw: the device never sees the culling change.
    manager->SetRenderState(D3DRS_CULLMODE, D3DCULL_CCW);
    // The two calls already sent for the clear are not repeated; only the stage and sampler states
    // that waited are added.
    manager->FlushStates();
    const std::vector<StateCall> all = {
        clearCalls[0],
        clearCalls[1],
        {StateKind::TextureStage, 0, D3DTSS_COLOROP, D3DTOP_ADD},
        {StateKind::Sampler, 0, D3DSAMP_MINFILTER, D3DTEXF_LINEAR},
    };
    EXPECT_EQ(recorder.calls, all);
    // Unbound before the release, so that the device does not keep the texture alive.
    device->SetTexture(0, nullptr);
    texture->Release();
}

TEST_F(StateCache, NestedLevelsRestoreTheirOwnValues)
{
    manager->SetRenderState(D3DRS_ALPHAREF, 10);
    manager->PushStates();
    // The inner level has to come back to this 20, not to the 10 outside or to the default.
    manager->SetRenderState(D3DRS_ALPHAREF, 20);
    manager->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 5);
    manager->PushStates();
    manager->SetRenderState(D3DRS_ALPHAREF, 30);
    manager->SetTextureStageState(2, D3DTSS_TEXCOORDINDEX, 7);
    // Changed only in the inner level, so its pop returns the sampler to the default of 0 while
    // the outer level has nothing to undo for it.
    manager->SetSamplerState(4, D3DSAMP_BORDERCOLOR, 0xFF00FF00);

    manager->PopStates();
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 20u);
    EXPECT_EQ(DeviceStageState(2, D3DTSS_TEXCOORDINDEX), 5u);
    EXPECT_EQ(DeviceSamplerState(4, D3DSAMP_BORDERCOLOR), 0u);
    manager->PopStates();
    EXPECT_EQ(DeviceRenderState(D3DRS_ALPHAREF), 10u);
    // Stage 2 was not touched before the first push, so it returns to its default index, which is
    // its own number.
    EXPECT_EQ(DeviceStageState(2, D3DTSS_TEXCOORDINDEX), 2u);
    EXPECT_EQ(manager->GetRenderState(D3DRS_ALPHAREF), 10u);
}

// Ten levels can be open; an eleventh push and its pop are refused, and so is a pop
// with no level open. Nothing is written past the level tables and every change is
// still undone by the real pops.
TEST_F(StateCache, LevelOverflowAndUnderflowAreRefused)
{
    for (DWORD level = 1; level <= 10; ++level)
    {
        manager->PushStates();
        // Each level sets its own number, so the value saved at level n is n - 1. That tells the
        // loop of pops below which level was undone.
        manager->SetRenderState(D3DRS_STENCILREF, level);
    }
    EXPECT_EQ(manager->GetSaveLevel(), 10u);

    std::size_t mark = TestDevice::LogMark();
    // Pushes twice, to show that refused pushes are counted and not merely remembered as a flag;
    // two pops have to be swallowed in return.
    manager->PushStates();
    manager->PushStates();
    EXPECT_NE(TestDevice::LogSince(mark).find("all 10 save levels are in use"), std::string::npos);
    EXPECT_EQ(manager->GetSaveLevel(), 10u);
    // Still belongs to level 10, whose saved value is 9, so the tenth level's own pop must undo
    // this change too.
    manager->SetRenderState(D3DRS_STENCILREF, 99);
    {
        // The two pops that pair with the refused pushes restore nothing.
        CallRecorder recorder;
        // If these pops closed real levels, code that pairs each push with a pop would lose the
        // states of its outer levels.
        manager->PopStates();
        manager->PopStates();
        EXPECT_TRUE(recorder.calls.empty());
        EXPECT_EQ(manager->GetSaveLevel(), 10u);
    }
    for (DWORD level = 10; level >= 1; --level)
    {
        manager->PopStates();
        // The pop of level 10 brings back 9, and so on down to level 1, which brings back the
        // initial 0.
        EXPECT_EQ(DeviceRenderState(D3DRS_STENCILREF), level - 1);
    }
    EXPECT_EQ(manager->GetSaveLevel(), 0u);

    // A new mark, so that the message about the refused pushes cannot satisfy this search.
    mark = TestDevice::LogMark();
    CallRecorder recorder;
    manager->PopStates();
    EXPECT_NE(TestDevice::LogSince(mark).find("a pop without an open save level is ignored"),
              std::string::npos);
    EXPECT_TRUE(recorder.calls.empty());
    EXPECT_EQ(manager->GetSaveLevel(), 0u);

    // Still balanced afterwards.
    manager->PushStates();
    manager->SetRenderState(D3DRS_STENCILREF, 5);
    manager->PopStates();
    EXPECT_EQ(DeviceRenderState(D3DRS_STENCILREF), 0u);
}

TEST_F(StateCache, FloatStatesCompareBitPatterns)
{
    CallRecorder recorder;
    manager->SetRenderStateFloat(D3DRS_FOGEND, 1.0f); // the default
    // Already the device's value, so neither of the first two sets causes a call.
    manager->SetRenderStateFloat(D3DRS_FOGSTART, 0.0f);
    manager->SyncStates();
    // As numbers 0.0f and -0.0f are equal, but their bits are 0 and 0x80000000. Comparing bits
    // makes the first of these sets a change and the second a repeat, which leaves one call.
    manager->SetRenderStateFloat(D3DRS_FOGSTART, -0.0f);
    manager->SetRenderStateFloat(D3DRS_FOGSTART, -0.0f);
    manager->SyncStates();
    // Fatal, because the next line reads the first element.
    ASSERT_EQ(recorder.calls.size(), 1u);
    EXPECT_EQ(recorder.calls[0].value, 0x80000000u);
}

TEST_F(StateCache, StateNumbersOutsideTheTablesAreRefused)
{
    const std::size_t mark = TestDevice::LogMark();
    CallRecorder recorder;
    // The first number past the table, which ends at 209; the next call tries one far beyond it.
    manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(210), 1);
    manager->SetRenderState(static_cast<D3DRENDERSTATETYPE>(0x7FFFFFFF), 1);
    // Units run from 0 to 7, so 8 is the first refused one; the line after it uses a valid unit
    // with a type just past the end. The sampler sets repeat this pair.
    manager->SetTextureStageState(8, D3DTSS_COLOROP, D3DTOP_ADD);
    manager->SetTextureStageState(0, static_cast<D3DTEXTURESTAGESTATETYPE>(33), 1);
    manager->SetSamplerState(8, D3DSAMP_MINFILTER, D3DTEXF_LINEAR);
    manager->SetSamplerState(0, static_cast<D3DSAMPLERSTATETYPE>(14), 1);
    EXPECT_TRUE(recorder.calls.empty());
    const std::string log = TestDevice::LogSince(mark);
    // The messages name both the state and the unit, so the three searches cover a bad state
    // number and a bad unit as well as the three kinds of state.
    EXPECT_NE(log.find("render state 210 of unit 0 does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("texture-stage state 1 of unit 8 does not exist"), std::string::npos) << log;
    EXPECT_NE(log.find("sampler state 14 of unit 0 does not exist"), std::string::npos) << log;
}

// The debugging self-test finds the cache and the device in agreement throughout.
TEST_F(StateCache, SelfTestFindsNoDisagreement)
{
    const std::size_t mark = TestDevice::LogMark();
    // The result is compared with zero, and the log is searched for "Error:" as well, so a problem
    // that is only logged also fails the test.
    EXPECT_EQ(CResourceManager::CheckStateCache(40, 500), 0u);
    EXPECT_EQ(TestDevice::LogSince(mark).find("Error:"), std::string::npos);
    // Closes any level still open after the self-test, so the shared cache is left at level 0.
    while (manager->GetSaveLevel() > 0)
        manager->PopStates();
}
