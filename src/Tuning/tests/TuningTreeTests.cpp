// Reading and creating values by name, the rules of elements and leaves, and the
// addresses callers keep.
#include "Engine/Tuning/TuningControl.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

namespace
{

void Load(TuningControl& control, const std::vector<std::string>& lines)
{
    for (const std::string& line : lines)
        ASSERT_TRUE(control.GetLoader().ParseLine(line, 2)) << line;
}

// A bound counts only together with its flag: "Count" below passes false and 0 for its maximum and
// can still hold 2.5. Fields not set here keep the defaults of the class.
TuningControl::CAttributes Attributes(int type, bool hasMinimum, float minimum, bool hasMaximum,
                                      float maximum)
{
    TuningControl::CAttributes attributes;
    attributes.m_ValueType = type;
    attributes.m_bHasMinimum = hasMinimum;
    attributes.m_Minimum = minimum;
    attributes.m_bHasMaximum = hasMaximum;
    attributes.m_Maximum = maximum;
    return attributes;
}

} // namespace

TEST(TuningTree, ReadsCreateMissingValuesWithTheirDefaults)
{
    TuningControl control;
    EXPECT_FALSE(control.Exists("Water.Speed"));
    // Asked twice on purpose: the first query must not have created the name.
    EXPECT_FALSE(control.Exists("Water.Speed"));

    float* speed = control.GetFloat("Water.Speed", 2.0f);
    EXPECT_EQ(*speed, 2.0f);
    EXPECT_TRUE(control.Exists("Water.Speed"));
    TuningControl::CLeaf* leaf = control.FindOrCreateNode("Water.Speed");
    // The default goes into the current value alone and the saved one stays 0, which is why the
    // control reports a change just below.
    EXPECT_EQ(leaf->GetFirstValue().GetSavedValue(), 0.0f);
    EXPECT_TRUE(leaf->GetFirstValue().IsUsed());
    // The default makes the value differ from the saved one.
    EXPECT_TRUE(control.HasChanges());
    // An existing value wins over the default: the 5 is ignored and the same address comes back.
    EXPECT_EQ(control.GetFloat("Water.Speed", 5.0f), speed);
    EXPECT_EQ(*speed, 2.0f);

    EXPECT_EQ(*control.GetValue("Fresh.Value"), 0.0f);
    EXPECT_EQ(control.GetCValue("Fresh.Other", 4.0f).GetValue(), 4.0f);
    EXPECT_EQ(control.GetValues("Fresh.List"), std::vector<float>{0.0f});
    // Reading through GetValues creates the missing leaf with a single 0 and makes it an array.
    EXPECT_TRUE(control.FindOrCreateNode("Fresh.List")->IsArray());
}

TEST(TuningTree, ReadingAnExcludedValueShowsItAgain)
{
    TuningControl control;
    Load(control, {"#Hidden.A 3", "#Hidden.B 4", "#Hidden.C 5"});
    TuningControl::CLeaf* a = control.FindOrCreateNode("Hidden.A");
    EXPECT_TRUE(a->IsExcluded());
    // The branch reads as excluded while all three of its leaves are. Showing just one of them, as
    // the GetValue call does next, is enough to bring the branch back.
    EXPECT_TRUE(control.GetRoot().FindBranchChild("Hidden")->IsExcluded());
    EXPECT_EQ(*control.GetValue("Hidden.A"), 3.0f);
    EXPECT_FALSE(a->IsExcluded());
    EXPECT_FALSE(control.GetRoot().FindBranchChild("Hidden")->IsExcluded());
    // GetCValue shows the value but does not count as a use.
    TuningControl::CValue& b = control.GetCValue("Hidden.B", 9.0f);
    EXPECT_EQ(b.GetValue(), 4.0f);
    EXPECT_FALSE(b.IsUsed());
    EXPECT_FALSE(control.FindOrCreateNode("Hidden.B")->IsExcluded());
    // FindOrCreateNode leaves the flags alone.
    EXPECT_TRUE(control.FindOrCreateNode("Hidden.C")->IsExcluded());
    EXPECT_FALSE(control.GetRoot().IsExcluded());
    control.GetRoot().AddBranchChild("Empty");
    // A branch without children counts as excluded, since nothing in it is shown.
    EXPECT_TRUE(control.GetRoot().FindBranchChild("Empty")->IsExcluded());
}

TEST(TuningTree, NamesSplitAtEveryDot)
{
    TuningControl control;
    *control.GetValue("a..b") = 1.0f;
    *control.GetValue("") = 2.0f;
    *control.GetValue("a") = 3.0f;
    // "a..b" builds the branch "a", inside it a branch with an empty name, and the leaf "b". The
    // leaf "a" lives beside the branch "a", so the two never collide.
    TuningControl::CBranch* a = control.GetRoot().FindBranchChild("a");
    ASSERT_NE(a, nullptr);
    // Fatal, because the next line follows this pointer.
    ASSERT_NE(a->FindBranchChild(""), nullptr);
    EXPECT_NE(a->FindBranchChild("")->FindLeafChild("b"), nullptr);
    EXPECT_NE(control.GetRoot().FindLeafChild(""), nullptr);
    EXPECT_EQ(*control.GetValue("a"), 3.0f);
    EXPECT_EQ(*control.GetValue("a..b"), 1.0f);
    // Names are case-sensitive.
    EXPECT_FALSE(control.Exists("A"));
}

TEST(TuningTree, KeptPointersSurviveGrowthAndReloads)
{
    CScratchFolder folder("tuning-pointers");
    TuningControl control;
    Load(control, {"List[] 1; 2; 3"});
    float* first = control.GetValue("List");
    TuningControl::CLeaf* leaf = control.FindOrCreateNode("List");
    // Address of the second slot, held across the growth below to show that later insertions do
    // not relocate it.
    float* second = leaf->GetValueList()[1].GetPointer();

    // Far beyond any initial capacity.
    for (int i = 0; i < 1000; ++i)
        leaf->InsertValue(static_cast<int>(leaf->GetValueCount()) - 1);
    // InsertValue adds after the given index, so passing the last index appends: 3 loaded values
    // plus 1000 make 1003.
    ASSERT_EQ(leaf->GetValueCount(), 1003u);
    EXPECT_EQ(first, control.GetValue("List"));
    EXPECT_EQ(*first, 1.0f);
    EXPECT_EQ(*second, 2.0f);

    // Inserting at the front shifts the values, not the slots.
    leaf->InsertValue(-1);
    EXPECT_EQ(*first, 0.0f);
    EXPECT_EQ(*second, 1.0f);
    leaf->EraseValue(0);
    EXPECT_EQ(*first, 1.0f);
    EXPECT_EQ(*second, 2.0f);

    // A reload replaces the values in place.
    float* scalar = control.GetValue("Water.Speed");
    // The load reuses the existing leaves, cutting the list from 1003 values to one. The pointers
    // to the leaf and to its first slot remain good.
    ASSERT_TRUE(control.LoadFile(folder.Write("values.txt", "Water.Speed 7\nList[] 9\n"), 2));
    EXPECT_EQ(scalar, control.GetValue("Water.Speed"));
    EXPECT_EQ(*scalar, 7.0f);
    EXPECT_EQ(first, control.GetValue("List"));
    EXPECT_EQ(*first, 9.0f);
    EXPECT_EQ(leaf->GetValueCount(), 1u);

    // Many further leaves move no existing one.
    for (int i = 0; i < 500; ++i)
        control.GetValue("Water.Extra" + std::to_string(i));
    EXPECT_EQ(scalar, control.GetValue("Water.Speed"));
}

TEST(TuningTree, ArrayElementsInsertAndErase)
{
    TuningControl control;
    Load(control, {"List[] 1; 2"});
    TuningControl::CLeaf* leaf = control.FindOrCreateNode("List");
    leaf->InsertValue(0);
    EXPECT_EQ(control.GetValues("List"), (std::vector<float>{1, 0, 2}));
    // Erasing the higher index first keeps the lower one meaningful: 1, 0, 2 becomes 1, 0 and then
    // 0.
    leaf->EraseValue(2);
    leaf->EraseValue(0);
    EXPECT_EQ(control.GetValues("List"), std::vector<float>{0});
    // A leaf always keeps at least one value, so erasing the last one is ignored, as is the index
    // 7 outside the list.
    leaf->EraseValue(0);
    leaf->EraseValue(7);
    EXPECT_EQ(leaf->GetValueCount(), 1u);
    // An insertion point beyond the end is ignored as well, not moved to the end.
    leaf->InsertValue(5);
    EXPECT_EQ(leaf->GetValueCount(), 1u);
}

TEST(TuningTree, ClampingByRangeAndType)
{
    TuningControl control;
    TuningControl::CLeaf* toggle = control.FindOrCreateNode("Switch");
    toggle->SetAttributes(Attributes(TuningControl::kTypeBool, false, 0, false, 0));
    TuningControl::CValue& value = toggle->GetFirstValue();
    // A switch turns anything that is not practically zero into 1, negative numbers included;
    // 1e-11 is small enough to count as 0.
    value.Set(0.3f);
    EXPECT_EQ(value.GetValue(), 1.0f);
    value.Set(1e-11f);
    EXPECT_EQ(value.GetValue(), 0.0f);
    value.Set(-2.0f);
    EXPECT_EQ(value.GetValue(), 1.0f);

    TuningControl::CLeaf* crossed = control.FindOrCreateNode("Crossed");
    // The maximum is applied last and wins when the bounds cross: -10 and 3 are first raised to 5
    // and then cut to 2, while 10 is cut to 2 directly.
    crossed->SetAttributes(Attributes(TuningControl::kTypeFloat, true, 5, true, 2));
    for (float x : {-10.0f, 3.0f, 10.0f})
    {
        crossed->GetFirstValue().Set(x);
        EXPECT_EQ(crossed->GetFirstValue().GetValue(), 2.0f) << x;
    }

    // Integer leaves keep fractions; their step never goes below 1; a switch steps by 1.
    TuningControl::CLeaf* count = control.FindOrCreateNode("Count");
    count->SetAttributes(Attributes(TuningControl::kTypeInt, true, 0, false, 0));
    count->GetFirstValue().Set(2.5f);
    EXPECT_EQ(count->GetFirstValue().GetValue(), 2.5f);
    // The exponent would fall to -3 but is held at 0, a step of 1.
    count->ChangeStepExponent(-3);
    EXPECT_EQ(count->GetAttributes().m_StepExponent, 0);
    count->ChangeStepExponent(2);
    // An exponent of 2 makes the step 100, so 2.5 becomes 102.5. Five steps back would give
    // -397.5, which the minimum lifts to 0.
    count->StepValue(0, 1);
    EXPECT_EQ(count->GetFirstValue().GetValue(), 102.5f);
    count->StepValue(0, -5);
    EXPECT_EQ(count->GetFirstValue().GetValue(), 0.0f);
    toggle->ChangeStepExponent(4);
    EXPECT_EQ(toggle->GetAttributes().m_StepExponent, 0);
}

TEST(TuningTree, LabelsAndTexts)
{
    TuningControl control;
    Load(control, {"Mode 0 {a = 0} {b = 1} {c = 2}", "Count 3.75 (int)", "Flag 1 (bool)", "Speed 0.25"});
    TuningControl::CLeaf* mode = control.FindOrCreateNode("Mode");
    TuningControl::CValue& value = mode->GetFirstValue();
    EXPECT_TRUE(value.IsLabelDisplay());
    EXPECT_EQ(value.GetText(), "a");
    // With labels, stepping walks the list instead of adding the step, and wraps at both ends: one
    // back from "a" lands on "c", and two forward from "c" lands on "b".
    mode->StepValue(0, -1);
    EXPECT_EQ(value.GetValue(), 2.0f);
    EXPECT_EQ(value.GetText(), "c");
    mode->StepValue(0, 2);
    EXPECT_EQ(value.GetValue(), 1.0f);
    value.Set(7.0f);
    EXPECT_EQ(value.GetText(), "--Undefined--");
    // The value 7 belongs to no label, so there is no position to step from and the walk begins at
    // the first label.
    mode->StepValue(0, 1);
    EXPECT_EQ(value.GetValue(), 0.0f);
    // Returns the mode now in effect. This is also why asking for labels on "Speed" below yields
    // false: that leaf has none.
    EXPECT_FALSE(value.SetLabelDisplay(false));
    EXPECT_EQ(value.GetText(), "0.0000000000");

    // Integer text cuts the fraction off instead of rounding, since 3.75 shows as 3.
    EXPECT_EQ(control.FindOrCreateNode("Count")->GetFirstValue().GetText(), "3");
    EXPECT_EQ(control.FindOrCreateNode("Flag")->GetFirstValue().GetText(), "true");
    TuningControl::CValue& speed = control.FindOrCreateNode("Speed")->GetFirstValue();
    EXPECT_EQ(speed.GetText(), "0.2500000000");
    EXPECT_FALSE(speed.SetLabelDisplay(true));
    // Equality has a tolerance: a difference of 0.000004 passes and one of 0.00001 does not.
    EXPECT_TRUE(speed.Equals(0.250004f));
    EXPECT_FALSE(speed.Equals(0.25001f));

    // Typed text: a leading number is taken even when characters follow.
    for (const char c : std::string("12.5xyz"))
        speed.AppendEditChar(c);
    // While something is being typed, the text shown is the raw input and not the value.
    EXPECT_EQ(speed.GetText(), "12.5xyz");
    // False reports the leftover "xyz", yet 12.5 has been stored, so the result alone does not
    // tell whether the value changed. The input is cleared in either case.
    EXPECT_FALSE(speed.CommitEdit());
    EXPECT_EQ(speed.GetValue(), 12.5f);
    EXPECT_EQ(speed.GetEditText(), "");
    speed.AppendEditChar('3');
    EXPECT_TRUE(speed.CommitEdit());
    EXPECT_EQ(speed.GetValue(), 3.0f);
    speed.AppendEditChar('x');
    // Without a leading number the value stays as it was; committing empty input fails in the same
    // way.
    EXPECT_FALSE(speed.CommitEdit());
    EXPECT_EQ(speed.GetValue(), 3.0f);
    EXPECT_FALSE(speed.CommitEdit());
}

TEST(TuningTree, ChangesOfShownLeavesOnly)
{
    TuningControl control;
    Load(control, {"A.x 1", "A.y 2"});
    // Loaded values equal their saved ones, so only the write through the pointer below creates a
    // difference.
    EXPECT_FALSE(control.HasChanges());
    *control.GetValue("A.y") = 3.0f;
    EXPECT_TRUE(control.HasChanges());
    // Hiding the leaf takes its difference out of the answer without undoing it: the change is
    // counted again once the leaf is shown.
    control.FindOrCreateNode("A.y")->SetShown(false);
    EXPECT_FALSE(control.HasChanges());
    // An excluded leaf still counts.
    control.FindOrCreateNode("A.y")->SetShown(true);
    control.FindOrCreateNode("A.y")->Exclude();
    EXPECT_TRUE(control.HasChanges());
}
