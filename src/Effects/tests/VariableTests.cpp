// Effect variables, technique copies and their variables, conditions and the
// tuning values bound to variables.
// Before any Windows header: wingdi.h defines a macro with the name of one of its members.
#include "Engine/Tuning/TuningControl.h"

#include "EffectsTestDevice.h"

#include "Engine/Effects/Effect.h"
#include "Engine/Graphics/ResourceManager.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

// Follows values from setters and tuning controls into named effect variables, on through the pass
// entries that refer to them, and out to the device. Most tests load a small effect from XML text,
// then copy its technique and change the copy, because variables belong to a technique while
// literals are shared. Setters report trouble in the log and not by throwing, so a log capture has
// to exist before the call it observes. The tuning tests add lifetime: handlers write only while
// the technique or owner they were bound to is alive.
TEST(EffectVariable, TypeLockAndArrays)
{
    EffectVariable variable("Tint", "Fx");
    variable.SetVector(D3DXVECTOR4(1, 2, 3, 4));
    // The first value has fixed the type as a vector, so this call is ignored, and reading a DWORD
    // from a vector gives 0.
    variable.SetDWORD(7);
    EXPECT_EQ(TVVector, variable.GetType());
    EXPECT_EQ(0u, variable.GetDWORD());

    EffectVariable matrices("Bones", "Fx");
    matrices.SetCapacity(8);
    D3DXMATRIX data[10];
    CLogCapture log;
    // Ten matrices are offered to a capacity of eight: the call keeps and returns 8, and logs the
    // excess as an error.
    EXPECT_EQ(8u, matrices.SetMatrixArray(data, 10));
    EXPECT_NE(std::string::npos,
              log.Text().find("Error: constant float4x4 matrix array too big (10 > 8) [Fx: Bones]"));

    EffectVariable typed("M", "");
    typed.SetMatrix(D3DXMATRIX());
    // In contrast to the DWORD above, a vector array does replace the matrix type; null with a
    // count of zero leaves an empty array.
    typed.SetVectorArray(nullptr, 0);
    EXPECT_EQ(TVVectorArray, typed.GetType());
    EXPECT_EQ(0u, typed.GetVectorCount());

    EffectVariable copy;
    copy = matrices;
    // The variable keeps the caller's pointer and the copy shares it, so the array must outlive
    // both.
    EXPECT_EQ(data, copy.GetMatrixArray());
    EXPECT_EQ("Bones", copy.GetName());
}

TEST(Technique, CopyRebindsNamedVariablesAndSharesLiterals)
{
    Effect effect;
    // One literal and two variables, to show both sides of copying a technique.
    const auto messages = EffectsTest::Load(EffectsTest::Wrap(R"(<Pass>
        <RenderState State="Lighting" Value="FALSE"/>
        <Transform State="View" Value="Variable:ViewMatrix"/>
        <RenderState State="TextureFactor" Value="Variable:TextureFactor"/>
      </Pass>)"),
                                            effect);
    ASSERT_TRUE(messages.empty());
    ASSERT_EQ(1, effect.GetTechniqueCount());
    Technique& source = effect.GetTechnique(0);
    Technique copy = source;
    EXPECT_NE(source.GetSerial(), copy.GetSerial());

    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, 2, 3, 4);
    copy.SetMatrix("ViewMatrix", scale);
    copy.SetDWORD("TextureFactor", 0x11223344);
    EXPECT_NE(source.GetVariable("ViewMatrix").get(), copy.GetVariable("ViewMatrix").get());
    // The source keeps its starting values, 1 on the matrix diagonal and 0 for the factor,
    // although the copy has been set.
    EXPECT_EQ(1.0f, source.GetVariable("ViewMatrix")->GetMatrix()->_11);
    EXPECT_EQ(0u, source.GetVariable("TextureFactor")->GetDWORD());
    // The copy's pass entries point at the copy's variables; literals stay shared.
    EXPECT_EQ(copy.GetVariable("ViewMatrix").get(), copy.GetPass(0).GetTransforms()[0].variable.get());
    // Index 1, because Lighting is render state 0; the transform sits in a list of its own and
    // does not count.
    EXPECT_EQ(copy.GetVariable("TextureFactor").get(), copy.GetPass(0).GetRenderStates()[1].variable.get());
    EXPECT_EQ(source.GetPass(0).GetRenderStates()[0].variable.get(),
              copy.GetPass(0).GetRenderStates()[0].variable.get());

    // Applied on the device, the copy sends its own values.
    ASSERT_NE(nullptr, EffectsTest::Device());
    copy.ApplyPass(0);
    // Brings the device up to date with the states set through the resource manager before they
    // are read back.
    CResourceManager::Instance()->SyncStates();
    D3DXMATRIX sent;
    EffectsTest::Device()->GetTransform(D3DTS_VIEW, &sent);
    EXPECT_EQ(2.0f, sent._11);
    DWORD factor = 0;
    EffectsTest::Device()->GetRenderState(D3DRS_TEXTUREFACTOR, &factor);
    EXPECT_EQ(0x11223344u, factor);
    source.ApplyPass(0);
    // Read without another SyncStates, so ApplyPass itself must have sent the transform.
    EffectsTest::Device()->GetTransform(D3DTS_VIEW, &sent);
    EXPECT_EQ(1.0f, sent._11);

    CLogCapture log;
    copy.SetDWORD("Missing", 1);
    EXPECT_NE(std::string::npos,
              log.Text().find("Error: Can't find variable \"Missing\" in effect \"Test\""));
    // Asking for an unknown name creates an untyped variable, whereas setting one by name only
    // logs an error.
    EffectVariablePtr fresh = copy.GetVariable("Fresh");
    EXPECT_EQ(TVUndefined, fresh->GetType());
    copy.AddVariable("Fresh", 0, nullptr);
    // Adding a name that exists keeps the same object, so pointers handed out earlier stay valid.
    EXPECT_EQ(fresh.get(), copy.GetVariable("Fresh").get());
}

TEST(Effect, ConditionAndDeclarationUsage)
{
    Effect effect;
    effect.AddConditionTexture("Diffuse", nullptr);
    effect.AddConditionTexture("Bump", "Normal");
    // The order of the names does not matter, but each condition texture must be present, so the
    // next check fails without "Bump".
    EXPECT_TRUE(effect.MatchesCondition({"Bump", "Diffuse"}));
    EXPECT_FALSE(effect.MatchesCondition({"Diffuse"}));
    Effect twice;
    twice.AddConditionTexture("Diffuse", nullptr);
    twice.AddConditionTexture("Diffuse", nullptr);
    // A texture added twice needs only one match, and additional names such as "Light" do no harm.
    EXPECT_TRUE(twice.MatchesCondition({"Diffuse", "Light"}));

    Pass pass;
    pass.SetDeclarationUsage({"Color"});
    // Position is reported although only "Color" was named.
    EXPECT_TRUE(pass.GetDeclarationUsage(VEUsagePosition));
    EXPECT_FALSE(pass.UsesTangents());
    pass.SetDeclarationUsage({"Position", "Normal", "TexCoord", "Tangent", "Binormal"});
    for (int i = 0; i < VEUsageCount; ++i)
        EXPECT_TRUE(pass.GetDeclarationUsage(static_cast<VertexElementUsage>(i)));
}

TEST(TuningBinding, ComponentsFollowTheirValuesWhileTheTechniqueLives)
{
    Effect effect;
    const auto messages = EffectsTest::Load(EffectsTest::Wrap(R"(<Pass>
        <VertexShaderConstant Type="Float4" Value="Variable:Color" Params="Water.Color"/>
        <VertexShaderConstant Type="Float4" Value="Variable:Shift" ParamY="Shift.Y"/>
      </Pass>)"),
                                            effect);
    ASSERT_TRUE(messages.empty());
    TuningControl control;
    *control.GetFloat("Scene.Water.Color", 0.25f) = 0.25f;
    // Held by pointer so that the test can end the technique's life before the control's.
    auto technique = std::make_unique<Technique>(effect.GetTechnique(0));
    technique->GetVariable("Shift")->SetVector(D3DXVECTOR4(1, 2, 3, 4));
    // The prefix is put before the parameter names, so "Water.Color" is found as
    // "Scene.Water.Color". Params feeds one value to all four components, ParamY to y alone.
    technique->BindTuningVariables(&control, "Scene.");
    // Registration writes the current values at once.
    EXPECT_EQ(D3DXVECTOR4(0.25f, 0.25f, 0.25f, 0.25f), *technique->GetVariable("Color")->GetVector());
    // Only y was overwritten, with the 0 that "Shift.Y" holds so far; the other components keep
    // what was set before binding.
    EXPECT_EQ(D3DXVECTOR4(1, 0, 3, 4), *technique->GetVariable("Shift")->GetVector());

    *control.GetValue("Scene.Shift.Y") = 5.0f;
    control.NotifyHandlers("Scene.Shift.Y");
    EXPECT_EQ(D3DXVECTOR4(1, 5, 3, 4), *technique->GetVariable("Shift")->GetVector());

    // Once the technique is gone its handlers are never called and are dropped.
    technique.reset();
    control.NotifyAllHandlers();
    // One handler per bound component: four for Color and one for Shift.
    EXPECT_EQ(5u, control.RemoveExpiredHandlers());
}

TEST(TuningBinding, HolderBoundHandlersWriteIntoTheTechniqueDrawnNow)
{
    Effect effect;
    EffectsTest::Load(EffectsTest::Wrap(R"(<Pass>
        <PixelShaderConstant Type="Float4" Value="Variable:Glow" ParamX="Glow"/>
      </Pass>)"),
                      effect);
    TuningControl control;
    // Serves purely as a lifetime token; its value is never read.
    auto owner = std::make_shared<int>(0);
    Technique first = effect.GetTechnique(0);
    Technique second = effect.GetTechnique(0);
    Technique* current = &first;
    // The callback is asked for the target when a handler runs, so switching the pointer redirects
    // later writes. It captures the pointer by reference, which must therefore outlive the handler
    // calls.
    first.BindTuningVariables(&control, "", owner, [&current]() { return current; });
    current = &second;
    *control.GetValue("Glow") = 0.75f;
    control.NotifyHandlers("Glow");
    EXPECT_EQ(0.75f, second.GetVariable("Glow")->GetVector()->x);
    EXPECT_EQ(0.0f, first.GetVariable("Glow")->GetVector()->x);
    owner.reset();
    *control.GetValue("Glow") = 1.0f;
    control.NotifyHandlers("Glow");
    // With the owner gone, the new value 1 no longer arrives and the earlier 0.75 remains.
    EXPECT_EQ(0.75f, second.GetVariable("Glow")->GetVector()->x);
}
