// The on-screen tuning editor: its key table on a loaded tree, the lines it draws,
// and its picture on the real device.
#include "Engine/Text/CachedText.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Text/TuningEditorText.h"
#include "Engine/Tuning/TuningControl.h"
#include "TestSupport.h"
#include "TextTestDevice.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace
{

const char* const kValues = "Tuning.EnableDraw 1 (bool)\n"
                            "Water.Bump.Scale 0.5 0.01 <0, 1>\n"
                            "Water.Bump.Speed 2 1 (int)\n"
                            "Water.Color 0.25 0.01\n"
                            "Water.Mode 1 {Calm = 1} {Storm = 2}\n"
                            "Water.List[] 1; 2; 3\n"
                            "Sky.Height 100 1\n"
                            "Sky.Sun.Size 3 0.1\n"
                            "%Water \n"
                            "(Water.Color) \n";

enum : int
{
    kTab = 9,
    kEnter = 13,
    kDelete = 46,
    kBackspace = 8,
    kNumpadPlus = 107,
    kMinus = 189,
    kPeriod = 190,
    kF5 = 116,
    kF6 = 117,
};

class Editor : public ::testing::Test
{
protected:
    void SetUp() override
    {
        folder = std::make_unique<CScratchFolder>("tuning-editor");
        ASSERT_TRUE(control.LoadFile(folder->Write("values.txt", kValues), 2));
        control.AddChangeHandler("Water.Bump.Scale", [this](float v) { notified.push_back(v); });
        control.AddChangeHandler("Water.List", [this](float v) { notified.push_back(v); });
        notified.clear();
    }

public:
    std::unique_ptr<CScratchFolder> folder;
    TuningControl control;
    std::vector<float> notified;
};

struct Step
{
    int key;
    bool ctrl;
    bool shift;
    const char* selection; // the selected name after the key (null: not checked)
    int index;             // the selected element index after the key
    std::function<void(Editor&, TuningControl&)> check;
};

} // namespace

TEST_F(Editor, KeyTable)
{
    ASSERT_EQ(control.GetSelection().name, "Water.Color");
    EXPECT_EQ(control.GetSelectedLine(), 4);
    const auto value = [](const char* name, float expected) {
        return [name, expected](Editor&, TuningControl& c) {
            EXPECT_NEAR(*c.GetValue(name), expected, 1e-5f) << name;
        };
    };
    const auto text = [](const char* name, int index, const char* expected) {
        return [name, index, expected](Editor&, TuningControl& c) {
            EXPECT_EQ(c.FindOrCreateNode(name)->GetValueList()[static_cast<std::size_t>(index)].GetText(),
                      expected);
        };
    };
    const auto nothing = [](Editor&, TuningControl&) {};
    const Step steps[] = {
        // Moving: Q up, A down; Tab folds and unfolds.
        {'Q', false, false, "Water.Bump", -1, nothing},
        {kTab, false, false, "Water.Bump", -1,
         [](Editor&, TuningControl& c) {
             EXPECT_TRUE(c.GetRoot().FindBranchChild("Water")->FindBranchChild("Bump")->IsExpanded());
         }},
        {'A', false, false, "Water.Bump.Scale", 0, nothing},
        // Values by step: W up, S down; D makes the step finer, E coarser.
        {'W', false, false, "Water.Bump.Scale", 0, value("Water.Bump.Scale", 0.51f)},
        {'D', false, false, "Water.Bump.Scale", 0, nothing},
        {'W', false, false, "Water.Bump.Scale", 0, value("Water.Bump.Scale", 0.511f)},
        {'E', false, false, "Water.Bump.Scale", 0, nothing},
        {'E', false, false, "Water.Bump.Scale", 0, nothing},
        {'S', false, false, "Water.Bump.Scale", 0, value("Water.Bump.Scale", 0.411f)},
        // Typed numbers: shown in place of the value until Enter commits them (clamped).
        {'0', false, false, "Water.Bump.Scale", 0, nothing},
        {kPeriod, false, false, "Water.Bump.Scale", 0, nothing},
        {'7', false, false, "Water.Bump.Scale", 0, text("Water.Bump.Scale", 0, "0.7")},
        {kEnter, false, false, "Water.Bump.Scale", 0, value("Water.Bump.Scale", 0.7f)},
        {'5', false, false, "Water.Bump.Scale", 0, nothing},
        {kEnter, false, false, "Water.Bump.Scale", 0, value("Water.Bump.Scale", 1.0f)},
        {kMinus, false, false, "Water.Bump.Scale", 0, nothing},
        {kMinus, false, false, "Water.Bump.Scale", 0, nothing},
        {kEnter, false, false, "Water.Bump.Scale", 0,
         [](Editor& e, TuningControl& c) {
             EXPECT_FLOAT_EQ(*c.GetValue("Water.Bump.Scale"), 1.0f);
             EXPECT_EQ(e.notified.back(), 1.0f) << "not a number: unchanged, still notified";
         }},
        // Labels: N shows the label; W steps to the next value.
        {'A', false, false, "Water.Bump.Speed", 0, nothing},
        {'A', false, false, "Water.Color", 0, nothing},
        {'A', false, false, "Water.Mode", 0, text("Water.Mode", 0, "Calm")},
        {'N', false, false, "Water.Mode", 0, text("Water.Mode", 0, "1.0000000000")},
        {'N', false, false, "Water.Mode", 0, text("Water.Mode", 0, "Calm")},
        {'W', false, false, "Water.Mode", 0, text("Water.Mode", 0, "Storm")},
        // An array: Tab unfolds it; numpad plus inserts a zero and selects it.
        {'A', false, false, "Water.List", -1, nothing},
        {kNumpadPlus, false, false, "Water.List", -1, nothing}, // folded: nothing
        {kTab, false, false, "Water.List", -1, nothing},
        {kNumpadPlus, false, false, "Water.List", 0,
         [](Editor&, TuningControl& c) {
             EXPECT_EQ(c.GetValues("Water.List"), (std::vector<float>{0, 1, 2, 3}));
         }},
        {'A', false, false, "Water.List", 1, nothing},
        // Shift+Delete erases the selected element (the line stays), but never the last one.
        {kDelete, false, true, "Water.List", 1,
         [](Editor&, TuningControl& c) {
             EXPECT_EQ(c.GetValues("Water.List"), (std::vector<float>{0, 2, 3}));
         }},
        {'Q', false, false, "Water.List", 0, nothing},
        {kDelete, false, true, "Water.List", 0, nothing},
        {kDelete, false, true, "Water.List", 0, nothing},
        {kDelete, false, true, "Water.List", 0,
         [](Editor&, TuningControl& c) { EXPECT_EQ(c.GetValues("Water.List"), (std::vector<float>{3})); }},
        // Shift+Delete on a scalar leaf hides it from the editor; its line goes to the next.
        {'Q', false, false, "Water.List", -1, nothing},
        {'Q', false, false, "Water.Mode", 0, nothing},
        {'Q', false, false, "Water.Color", 0, nothing},
        {kDelete, false, true, "Water.Mode", 0,
         [](Editor&, TuningControl& c) { EXPECT_TRUE(c.FindOrCreateNode("Water.Color")->IsExcluded()); }},
        {'Q', false, false, "Water.Bump.Speed", 0, nothing},
        // Ctrl types the filter: BUMP shows what matches under the matching branches.
        {'B', true, false, nullptr, 0, nothing},
        {'U', true, false, nullptr, 0, nothing},
        {'M', true, false, nullptr, 0, nothing},
        {'P', true, false, nullptr, 0,
         [](Editor&, TuningControl& c) {
             EXPECT_EQ(c.GetFilter().GetText(), "BUMP");
             EXPECT_FALSE(c.FindOrCreateNode("Sky.Height")->IsShown());
             EXPECT_TRUE(c.FindOrCreateNode("Water.Bump.Scale")->IsShown());
         }},
        {kPeriod, true, false, nullptr, 0, nothing},
        {kPeriod, true, false, nullptr, 0,
         [](Editor&, TuningControl& c) { EXPECT_EQ(c.GetFilter().GetText(), "BUMP."); }},
        {kMinus, true, false, nullptr, 0,
         [](Editor&, TuningControl& c) { EXPECT_EQ(c.GetFilter().GetText(), "BUMP._"); }},
        {kBackspace, false, false, nullptr, 0,
         [](Editor&, TuningControl& c) { EXPECT_EQ(c.GetFilter().GetText(), "BUMP."); }},
        {kDelete, false, false, nullptr, 0,
         [](Editor&, TuningControl& c) {
             EXPECT_EQ(c.GetFilter().GetText(), "");
             EXPECT_TRUE(c.FindOrCreateNode("Sky.Height")->IsShown());
         }},
        // A filter that matches nothing leaves the root alone.
        {'Q', true, false, "", -1, nothing},
        {kBackspace, false, false, "", -1, nothing},
        // F6 folds everything and selects line 0; F5 unfolds; Q on line 0 stays.
        {kF6, false, false, "", -1,
         [](Editor&, TuningControl& c) { EXPECT_EQ(c.GetRoot().GetLineCount(), 4); }},
        {'Q', false, false, "", -1, nothing},
        {kF5, false, false, "", -1, nothing},
        {'A', false, false, "Tuning", -1, nothing},
        // I toggles the details; X switches key handling off and only X works then.
        {'I', false, false, "Tuning", -1, [](Editor&, TuningControl& c) { EXPECT_FALSE(c.IsDetails()); }},
        {'X', false, false, "Tuning", -1, value("Tuning.EnableDraw", 0.0f)},
        {'A', false, false, "Tuning", -1, nothing},
        {'X', false, false, "Tuning", -1, value("Tuning.EnableDraw", 1.0f)},
        {'Z', false, false, "Tuning", -1, value("Tuning.EnableBackground", 1.0f)},
        // Element keys on a branch line do nothing.
        {'W', false, false, "Tuning", -1, nothing},
        {kEnter, false, false, "Tuning", -1, nothing},
    };
    int number = 0;
    for (const Step& step : steps)
    {
        SCOPED_TRACE("step " + std::to_string(number++) + " key " + std::to_string(step.key));
        control.ProcessKey(step.key, step.ctrl, step.shift);
        if (step.selection) // the filter moves the selection with its line: not checked there
        {
            EXPECT_EQ(control.GetSelection().name, step.selection);
            EXPECT_EQ(control.GetSelection().index, step.index);
        }
        step.check(*this, control);
    }
    EXPECT_GE(notified.size(), 8u);
}

TEST_F(Editor, AKeyWithNothingSelectedDoesNothing)
{
    TuningControl fresh;
    *fresh.GetValue("Tuning.EnableDraw") = 1;
    for (int key : {int('A'), int('Q'), int('W'), int(kEnter), int(kTab), int(kNumpadPlus), int('5'),
                    int('N'), int('D')})
        fresh.ProcessKey(key, false, false);
    fresh.ProcessKey(kDelete, false, true);
    EXPECT_EQ(fresh.GetSelection().node, nullptr);
}

namespace
{

// Records what the editor draws.
class RecordingTarget : public TuningControl::CTextTarget
{
public:
    struct Item
    {
        std::string text;
        int x, y;
    };
    int AddText(const std::string& text, const float position[2], const float[4], float) override
    {
        items.push_back({text, static_cast<int>(position[0]), static_cast<int>(position[1])});
        return static_cast<int>(text.size()) * 10;
    }
    int GetLineHeight() const override { return 20; }
    void DrawRect(int, int, int, int, const float[4]) override { ++rects; }

    const Item* Find(const std::string& text) const
    {
        for (const Item& item : items)
            if (item.text == text)
                return &item;
        return nullptr;
    }
    std::vector<Item> items;
    int rects = 0;
};

} // namespace

TEST_F(Editor, DrawPutsTheSelectionAtThePositionAndTheTitleAboveTheWindow)
{
    TuningControl::CDrawStyle style;
    style.PosX = 10;
    style.PosY = 240;
    style.TabShift = 15;
    style.ShowedParametersDispl = 2;
    style.EnableBackground = true;
    RecordingTarget target;
    control.Draw(target, style);
    // Line 4 (Water.Color) is selected: it stands at y 240, two levels in.
    const RecordingTarget::Item* selected = target.Find("Color");
    ASSERT_TRUE(selected);
    EXPECT_EQ(selected->y, 240);
    EXPECT_EQ(selected->x, 10 + 2 * 15);
    // The title: the selection's name, nine lines above the selected line.
    const RecordingTarget::Item* title = target.Find("Water.Color");
    ASSERT_TRUE(title);
    EXPECT_EQ(title->y, 240 - (2 + 2) * 20);
    // The window: lines 2 to 6 only (the root and Tuning are outside).
    EXPECT_FALSE(target.Find(" --------"));
    EXPECT_FALSE(target.Find("Tuning"));
    EXPECT_TRUE(target.Find("Water"));
    EXPECT_TRUE(target.Find("List"));
    EXPECT_FALSE(target.Find("Sky"));
    EXPECT_GT(target.rects, 5);
    // Details: step and range for the selected line, "(..)" elsewhere, none for switches.
    bool details = false;
    for (const auto& item : target.items)
        details = details || item.text.rfind("(0.00999", 0) == 0; // 10^-2 as a float
    EXPECT_TRUE(details) << [&] {
        std::string all;
        for (const auto& item : target.items)
            all += "[" + item.text + "]";
        return all;
    }();
    EXPECT_TRUE(target.Find("(..)"));
}

TEST_F(Editor, ScreenshotOfABranchWithValuesAndItsSelection)
{
    IDirect3DDevice9* device = TextTestDevice::Get();
    ASSERT_TRUE(device);
    PackedFont font;
    ASSERT_TRUE(font.LoadFromResource("NEWFONT.FNT"));
    CachedText text;
    text.SetFont(&font);
    control.ProcessKey('Q', false, false);
    control.ProcessKey(kTab, false, false);
    control.ProcessKey('A', false, false); // Water.Bump.Scale
    // The shipped colours of the editor.
    TuningControl::CDrawStyle style;
    style.ActiveAdd = {0.79f, 0.65f, 0.65f, 1};
    style.BackgroundColor = {0, 0, 0, 1};
    style.Branches = {0.64f, 0.4f, 0, 1};
    style.Details = {0.18f, 0.22f, 0.51f, 1};
    style.Leaves = {0.16f, 0.6f, 0.05f, 1};
    style.Values = {0.4f, 0.22f, 0.5f, 1};
    style.Path = {0.7f, 0.2f, 0, 1};
    style.Filter = {0.8f, 0.7f, 0.5f, 1};
    style.BackgroundDisplX = 3;
    style.BackgroundDisplY = 5;
    style.PosX = 10;
    style.PosY = 240;
    style.EnableBackground = true;
    style.TabShift = 15;
    style.ShowedParametersDispl = 7;
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF608060, 1.0f, 0);
    device->BeginScene();
    TuningEditorText target(text);
    control.Draw(target, style);
    text.Render();
    device->EndScene();
    const TextTestDevice::Pixels p = TextTestDevice::ReadBack("text-tuning-editor.png");
    // The selected line at y 240: its name in the highlighted leaf colour (0.95, 1, 0.7).
    EXPECT_GT(p.CountNear(40, 240, 300, 263, 0xF2FFB3, 50), 40u) << "the selected line, highlighted";
    // An unselected leaf (Speed, one line below) in the plain leaf colour.
    EXPECT_GT(p.CountNear(40, 263, 300, 286, 0x29990D, 50), 20u) << "an unselected leaf";
    // Branch lines above in the branch colour.
    EXPECT_GT(p.CountNear(10, 194, 200, 240, 0xA36600, 50), 20u) << "branch lines";
    // Black panels behind the lines; the scene colour around them.
    EXPECT_GT(p.CountNear(10, 240, 300, 263, 0x000000, 10), 500u) << "the panel behind the selection";
    EXPECT_GT(p.CountNear(500, 0, 640, 480, 0x608060, 2), 10000u) << "the scene beside the editor";
    // The title two lines above the window: the selection's name in the path colour.
    EXPECT_GT(p.CountNear(10, 240 - 9 * 23, 300, 240 - 8 * 23, 0xB23300, 50), 20u) << "the title";
}

TEST(EditorStyle, LoadDrawStyleReadsTheValuesUnderThePrefix)
{
    CScratchFolder folder("tuning-style");
    TuningControl control;
    ASSERT_TRUE(control.LoadFile(folder.Write("values.txt", "Tuning.Colors.Leaves.r 0.16\n"
                                                            "Tuning.Colors.Leaves.g 0.6\n"
                                                            "Tuning.Colors.ActiveAdd.b 0.65\n"
                                                            "Tuning.EnableBackground 1 (bool)\n"
                                                            "Tuning.BackgroundDispl.x 3\n"
                                                            "Tuning.TabShift 15.7\n"
                                                            "Tuning.Pos.y 240\n"
                                                            "Tuning.ShowedParametersDispl 7\n"),
                                 2));
    const TuningControl::CDrawStyle style = control.LoadDrawStyle("Tuning");
    EXPECT_FLOAT_EQ(style.Leaves[0], 0.16f);
    EXPECT_FLOAT_EQ(style.Leaves[1], 0.6f);
    EXPECT_FLOAT_EQ(style.Leaves[2], 0.0f) << "missing values read as 0";
    EXPECT_FLOAT_EQ(style.Leaves[3], 1.0f);
    EXPECT_TRUE(style.EnableBackground);
    EXPECT_FLOAT_EQ(style.BackgroundDisplX, 3.0f);
    EXPECT_EQ(style.TabShift, 15);
    EXPECT_FLOAT_EQ(style.FontScale, 1.0f) << "FontScale defaults to 1";
    EXPECT_FLOAT_EQ(style.PosY, 240.0f);
    EXPECT_EQ(style.ShowedParametersDispl, 7);
    // Highlight brightens each channel up to 1 and makes the colour opaque.
    const TuningControl::Color lit = style.Highlight({0.5f, 0.5f, 0.5f, 0.3f}, true);
    EXPECT_FLOAT_EQ(lit[2], 1.0f);
    EXPECT_FLOAT_EQ(lit[0], 0.5f);
    EXPECT_FLOAT_EQ(lit[3], 1.0f);
    EXPECT_FLOAT_EQ(style.Highlight({0.5f, 0.5f, 0.5f, 0.3f}, false)[3], 0.3f);
}
