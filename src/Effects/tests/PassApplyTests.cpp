// Applying a pass on the device: the order of the state calls, the stage terminator,
// shader constants and what the save levels undo.
#include "EffectsTestDevice.h"

#include "Engine/Graphics/ResourceManager.h"

#include <gtest/gtest.h>

#include <vector>

using EffectsTest::Load;
using EffectsTest::Wrap;

namespace
{

// One state call as the device received it. The unit is the stage or sampler index, and 0 for
// render states.
struct StateCall
{
    StateKind kind;
    DWORD unit;
    DWORD type;
    DWORD value;
};

// Records for as long as it lives. The destructor clears the observer slot whatever it holds, so
// two recorders must not overlap. Create it after Scramble, or the scrambling calls land in the
// list as well.
class CallRecorder : public IStateCallObserver
{
public:
    CallRecorder() { CResourceManager::Instance()->SetStateCallObserver(this); }
    ~CallRecorder() override { CResourceManager::Instance()->SetStateCallObserver(nullptr); }
    void OnDeviceStateCall(StateKind kind, DWORD unit, DWORD type, DWORD value) override
    {
        calls.push_back({kind, unit, type, value});
    }
    std::vector<StateCall> calls;
};

// Sets every state the passes below touch to a value they never use, so that each
// apply reaches the device.
void Scramble()
{
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_LIGHTING, 77);
    manager->SetRenderState(D3DRS_TEXTUREFACTOR, 77);
    // All eight stages are covered because the terminator can fall on any of them, depending on
    // the pass.
    for (DWORD stage = 0; stage < 8; ++stage)
    {
        manager->SetTextureStageState(stage, D3DTSS_COLOROP, 77);
        manager->SetTextureStageState(stage, D3DTSS_ALPHAOP, 77);
        manager->SetSamplerState(stage, D3DSAMP_ADDRESSU, 77);
    }
    // Sends the values to the device now. Left pending, they would mix with the calls the test
    // wants to record.
    manager->SyncStates();
}

} // namespace

TEST(PassApply, StatesInKindOrderThenTheStageTerminator)
{
    IDirect3DDevice9* device = EffectsTest::Device();
    ASSERT_NE(nullptr, device);
    Effect effect;
    // Document order mixes the kinds; the pass sends render states first.
    ASSERT_TRUE(Load(Wrap(R"(<Pass>
        <Stage><SamplerState State="AddressU" Value="Clamp"/><TextureStageState State="ColorOp" Value="Modulate"/></Stage>
        <Stage><TextureStageState State="ColorOp" Value="Add"/></Stage>
        <RenderState State="Lighting" Value="FALSE"/>
        <RenderState State="TextureFactor" Value="Variable:Factor"/>
      </Pass>)"),
                     effect)
                    .empty());
    // A copy of the technique, on which the variable is set and the pass applied.
    Technique technique = effect.GetTechnique(0);
    // The render state names Variable:Factor, so the value must be there before ApplyPass reads
    // it.
    technique.SetDWORD("Factor", 0x80FF0000);
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(D3D_OK, device->CreateTexture(4, 4, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr));
    // Bound at stage 2, the first stage the pass does not use, to see later that the terminator
    // removes it.
    device->SetTexture(2, texture);

    Scramble();
    CallRecorder recorder;
    // The push comes before the pass, so that the level saves the scrambled 77s and the pop can
    // bring them back.
    CResourceManager::Instance()->PushStates();
    technique.ApplyPass(0);
    // What reaches the device goes kind by kind, each in the order the pass set it.
    CResourceManager::Instance()->SyncStates();
    // The pass uses stages 0 and 1, so the terminator is stage 2, with both its colour and alpha
    // operations disabled. The sampler state comes last although it stands first in the document.
    const std::vector<StateCall> expected = {
        {StateKind::Render, 0, D3DRS_LIGHTING, FALSE},
        {StateKind::Render, 0, D3DRS_TEXTUREFACTOR, 0x80FF0000},
        {StateKind::TextureStage, 0, D3DTSS_COLOROP, D3DTOP_MODULATE},
        {StateKind::TextureStage, 1, D3DTSS_COLOROP, D3DTOP_ADD},
        {StateKind::TextureStage, 2, D3DTSS_COLOROP, D3DTOP_DISABLE},
        {StateKind::TextureStage, 2, D3DTSS_ALPHAOP, D3DTOP_DISABLE},
        {StateKind::Sampler, 0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP},
    };
    // Stops the test on a different count, since the loop indexes both lists with the same number.
    ASSERT_EQ(expected.size(), recorder.calls.size());
    for (size_t i = 0; i < expected.size(); ++i)
    {
        EXPECT_EQ(expected[i].kind, recorder.calls[i].kind) << i;
        EXPECT_EQ(expected[i].unit, recorder.calls[i].unit) << i;
        EXPECT_EQ(expected[i].type, recorder.calls[i].type) << i;
        EXPECT_EQ(expected[i].value, recorder.calls[i].value) << i;
    }
    // The device holds them, and the terminator stage lost its texture.
    DWORD value = 0;
    device->GetTextureStageState(2, D3DTSS_COLOROP, &value);
    EXPECT_EQ(static_cast<DWORD>(D3DTOP_DISABLE), value);
    // Starts as a non-null marker that is never dereferenced, so a null afterwards must have been
    // written by GetTexture.
    IDirect3DBaseTexture9* bound = reinterpret_cast<IDirect3DBaseTexture9*>(1);
    device->GetTexture(2, &bound);
    EXPECT_EQ(nullptr, bound);

    // The pop puts the scrambled values back, on the device by the next draw.
    CResourceManager::Instance()->PopStates();
    // The pop alone need not reach the device; without this flush the query below could still read
    // FALSE.
    CResourceManager::Instance()->FlushStates();
    device->GetRenderState(D3DRS_LIGHTING, &value);
    EXPECT_EQ(77u, value);
    texture->Release();
}

TEST(PassApply, TerminatorFollowsTheHighestStageOfAnyKind)
{
    struct Case
    {
        const char* pass;
        int terminator; // -1: none
    };
    // The terminator is the highest used stage plus one. No stage gives 0, a texture alone in the
    // third stage (index 2) gives 3, and a sampler state in the second gives 2. When the eighth
    // stage (index 7) is in use, no stage is left to disable.
    const Case cases[] = {
        {R"(<Pass><RenderState State="Lighting" Value="FALSE"/></Pass>)", 0},
        {R"(<Pass><Stage/><Stage/><Stage><Texture Value="Variable:Map"/></Stage></Pass>)", 3},
        {R"(<Pass><Stage/><Stage><SamplerState State="AddressU" Value="Wrap"/></Stage></Pass>)", 2},
        {R"(<Pass><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/><Stage/>
                  <Stage><TextureStageState State="ColorOp" Value="Add"/></Stage></Pass>)",
         -1},
    };
    ASSERT_NE(nullptr, EffectsTest::Device());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.pass);
        Effect effect;
        ASSERT_TRUE(Load(Wrap(c.pass), effect).empty());
        // Repeated for each case; otherwise a stage already disabled by the case before could be
        // skipped as unchanged and never be recorded.
        Scramble();
        CallRecorder recorder;
        effect.GetTechnique(0).ApplyPass(0);
        CResourceManager::Instance()->SyncStates();
        int terminator = -1;
        // No pass in the table sets an alpha operation, so a disabling ALPHAOP call can only be
        // the terminator's.
        for (const StateCall& call : recorder.calls)
            if (call.kind == StateKind::TextureStage && call.type == D3DTSS_ALPHAOP &&
                call.value == D3DTOP_DISABLE)
                terminator = static_cast<int>(call.unit);
        EXPECT_EQ(c.terminator, terminator);
    }
}

TEST(PassApply, ShaderConstantsReachTheirRegisters)
{
    IDirect3DDevice9* device = EffectsTest::Device();
    ASSERT_NE(nullptr, device);
    Effect effect;
    // The raw string needs the ~ delimiter, because the value "(1, 2, 3, 4)" contains a
    // parenthesis followed by a quote, which would end a plain one.
    const auto messages = Load(Wrap(R"~(<Pass>
        <VertexShaderConstant Type="Float4" Value="(1, 2, 3, 4)"/>
        <VertexShaderConstant Type="Float4Array" ArraySize="2" Value="Variable:Rows"/>
        <VertexShader>
          <Declaration><Stream><Register Number="0" Type="Float3" Semantics="Position"/></Stream></Declaration>
          <Code><![CDATA[vs_2_0
dcl_position v0
mov oPos, v0
]]></Code>
        </VertexShader>
      </Pass>)~"),
                               effect);
    ASSERT_TRUE(messages.empty());
    Technique technique = effect.GetTechnique(0);
    // Three rows offered, two declared: only two are sent, the third register keeps its value.
    const D3DXVECTOR4 rows[3] = {{5, 6, 7, 8}, {9, 10, 11, 12}, {13, 14, 15, 16}};
    technique.SetVectorArray("Rows", rows, 3);
    const float marker[4] = {-1, -1, -1, -1};
    // The first constant takes c0 and the array c1 and c2, so c3 is the register a third row would
    // overwrite. The marker goes in before the pass is applied.
    device->SetVertexShaderConstantF(3, marker, 1);
    technique.ApplyPass(0);
    float sent[16] = {};
    ASSERT_EQ(D3D_OK, device->GetVertexShaderConstantF(0, sent, 4));
    const float expected[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, -1, -1, -1, -1};
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(expected[i], sent[i]) << i;
    IDirect3DVertexShader9* shader = nullptr;
    device->GetVertexShader(&shader);
    EXPECT_EQ(technique.GetPass(0).GetVertexShaders()[0].shader, shader);
    // GetVertexShader adds a reference, which has to be given back.
    if (shader)
        shader->Release();
    // Unbinds the shaders so that they do not stay active on the shared device for the tests that
    // follow.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
}
