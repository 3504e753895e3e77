// The line grammar of the values file: what each line builds in the tree and what it
// reports to the log.
#include "Engine/Tuning/TuningControl.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <optional>

namespace
{

struct CExpectedLeaf
{
    std::string name;
    std::vector<float> values;
    int step = 0;
    int precision = -5;
    int type = TuningControl::kTypeFloat;
    bool array = false;
    bool excluded = false;
    std::optional<float> minimum = std::nullopt;
    std::optional<float> maximum = std::nullopt;
    std::vector<std::pair<std::string, float>> labels = {};
};

// One row of the table. The lines go in order into a single control, so a later line can meet what
// an earlier one built.
struct CGrammarCase
{
    std::vector<std::string> lines;
    // Decides what a leading "#" does. The rows for "#a.b 1" show the three outcomes: 0 creates
    // nothing, 1 creates an ordinary leaf, 2 creates the leaf and marks it excluded.
    int mode;
    // True only when all lines of the row are accepted. A line with trailing text still counts as
    // accepted, so rows can expect both true and a logged error.
    bool parses;
    std::vector<CExpectedLeaf> leaves;
    // The complete log, compared as a whole: an empty list demands that nothing was reported.
    std::vector<std::string> log;
    std::vector<std::string> absent = {};
};

// Logged once for each surplus value, not once per line: "a.b 1; 2; 3" expects it twice. It has to
// stay above kCases, because objects at namespace scope are initialised in the order of their
// definitions and the table copies this string.
const std::string kSeveralValues =
    "Ошибка файла настроек: невекторный параметр содержит более одного значения.";
// The column counts the text accepted before the mismatch, blanks included. In "a.b 1 x" the
// accepted part "a.b 1 " has 6 characters, giving 6. The tab in "a\t.b 1 x" counts as three
// columns, giving 9 instead of 7. The line number can be fixed because the rows using this have
// one line.
std::string Guard(unsigned column)
{
    return "Get : Error: Expected command or object tag [Line: 1; Column: " + std::to_string(column) + "]";
}

CExpectedLeaf Plain(const std::string& name, float value)
{
    CExpectedLeaf leaf;
    leaf.name = name;
    leaf.values = {value};
    return leaf;
}

// Takes the leaf by value, lets the callback edit that copy and returns it, so a table row can
// describe a modified leaf inside one initialiser expression.
template <typename F> CExpectedLeaf With(CExpectedLeaf leaf, F change)
{
    change(leaf);
    return leaf;
}

const CGrammarCase kCases[] = {
    // Values: several on a plain leaf keep the last; an array keeps them all; "inf" is 0.
    {{"a.b 1; 2; 3"}, 2, true, {Plain("a.b", 3)}, {kSeveralValues, kSeveralValues}},
    {{"a.b[] 1; 2; 3"},
     2,
     true,
     {With(Plain("a.b", 1),
           [](auto& l) {
               // Replaces the single value set by Plain. The same text without "[]" would leave
               // just 3 and two log messages, whereas the array form logs nothing.
               l.values = {1, 2, 3};
               l.array = true;
           })},
     {}},
    {{"a.b inf"}, 2, true, {Plain("a.b", 0)}, {}},
    {{"a.b -.5e1"}, 2, true, {Plain("a.b", -5)}, {}},
    {{"a.b 5."}, 2, true, {Plain("a.b", 5)}, {}},
    // Steps become powers of ten, truncated toward zero.
    {{"a.b 1 0.5"}, 2, true, {Plain("a.b", 1)}, {}},
    {{"a.b 1 0.05"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.step = -1; })}, {}},
    {{"a.b 1 0.01"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.step = -2; })}, {}},
    {{"a.b 1 1000"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.step = 3; })}, {}},
    {{"a.b 1 -3"}, 2, true, {Plain("a.b", 1)}, {}},
    // Ranges: either bound may be missing; crossed bounds are kept as read.
    {{"a.b 1 <, >"}, 2, true, {Plain("a.b", 1)}, {}},
    {{"a.b 1 <2, 1>"},
     2,
     true,
     {With(Plain("a.b", 1),
           [](auto& l) {
               l.minimum = 2.0f;
               l.maximum = 1.0f;
           })},
     {}},
    {{"a.b 1 <0.000000, >"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.minimum = 0.0f; })}, {}},
    {{"a.b 1 <, 4>"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.maximum = 4.0f; })}, {}},
    // Types and precisions; the integer and switch types limit the exponents.
    {{"a.b 1 (Float)"},
     2,
     true,
     {Plain("a.b", 1)},
     {"Ошибка файла настроек: неизвестный тип параметра: Float "}},
    {{"a.b 1 (-3)"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.precision = -3; })}, {}},
    {{"a.b 1 0.01 (int)"},
     2,
     true,
     {With(Plain("a.b", 1),
           [](auto& l) {
               // A step of 0.01 alone would give exponent -2. The integer type raises it to 0,
               // which is the default and so is not set here, and it also lifts the precision from
               // -5 to 0.
               l.type = TuningControl::kTypeInt;
               l.precision = 0;
           })},
     {}},
    {{"a.b 1 1000 (bool)"},
     2,
     true,
     {With(Plain("a.b", 1),
           [](auto& l) {
               // Here the limit works downward: 1000 alone would give exponent 3, but a switch is
               // held to 0, so the step stays at its default.
               l.type = TuningControl::kTypeBool;
               l.precision = 0;
           })},
     {}},
    // Labels keep their order, duplicates included.
    {{"a.b 0.5 {low = 0} {high = 1} {low = 2}"},
     2,
     true,
     {With(Plain("a.b", 0.5f),
           [](auto& l) {
               // The value 0.5 matches none of the labels and is still accepted unchanged; labels
               // do not restrict what a line may hold.
               l.labels = {{"low", 0.0f}, {"high", 1.0f}, {"low", 2.0f}};
           })},
     {}},
    // Lines of the shipped kind.
    {{"Tuning.Colors.ActiveAdd.r 0.790000 0.010000 <0.000000, 1.000000> (-3)"},
     2,
     true,
     {With(Plain("Tuning.Colors.ActiveAdd.r", 0.79f),
           [](auto& l) {
               // The two exponents come from different places: the step 0.010000 is converted to
               // -2, while the -3 in parentheses is stored directly as the precision.
               l.step = -2;
               l.minimum = 0.0f;
               l.maximum = 1.0f;
               l.precision = -3;
           })},
     {}},
    {{"#ControlledCamera.AspectRatio 1.600000 {AR_4_3 = 1.330000} {AR_5_4 = 1.250000} {AR_16_9 = 1.780000} "
      "{AR_16_10 = 1.600000}"},
     2,
     true,
     {With(Plain("ControlledCamera.AspectRatio", 1.6f),
           [](auto& l) {
               // The "#" is dropped from the name and, in mode 2, survives only as this flag.
               l.excluded = true;
               l.labels = {{"AR_4_3", 1.33f}, {"AR_5_4", 1.25f}, {"AR_16_9", 1.78f}, {"AR_16_10", 1.6f}};
           })},
     {}},
    // Text where the line should end: reported with the column after the accepted text,
    // and the line is still committed with what was read before the mismatch.
    {{"a.b 1 x"}, 2, true, {Plain("a.b", 1)}, {Guard(6)}},
    {{"a.b 1 (2.5)"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.precision = 2; })}, {Guard(6)}},
    {{"a.b 1 <1, x>"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.minimum = 1.0f; })}, {Guard(6)}},
    {{"a.b 1 2 3"}, 2, true, {Plain("a.b", 1)}, {Guard(8)}},
    {{"a\t.b 1 x"}, 2, true, {Plain("a.b", 1)}, {Guard(9)}},
    {{"a.b 1 (99999999999)"}, 2, true, {Plain("a.b", 1)}, {Guard(6)}},
    {{"a.b 1 {on = 1} ;"},
     2,
     true,
     {With(Plain("a.b", 1),
           [](auto& l) {
               // The label stands before the mismatch and is kept. The accepted text "a.b 1 {on =
               // 1} " is 15 characters long, which is the column reported.
               l.labels = {{"on", 1.0f}};
           })},
     {Guard(15)}},
    {{"a.b 1\r"}, 2, true, {Plain("a.b", 1)}, {}},
    // Failing lines.
    {{"# word"}, 2, false, {}, {}, {"word"}},
    {{"   "}, 2, false, {}, {}},
    {{"a.b .5"}, 2, false, {}, {}, {"a.b", "a.b.5"}},
    {{"a.b"}, 2, false, {}, {}, {"a.b"}},
    {{"a.b[ ] 1"}, 2, false, {}, {}, {"a.b"}},
    // Blanks around the dots of a path.
    {{"a . b 1"}, 2, true, {Plain("a.b", 1)}, {}},
    // Empty lines, comments, expanded-node and selection lines create nothing.
    {{"", "\r\n", "\n", "\\ comment", "/ comment", "; comment", "%a.b", "(a.b) "}, 2, true, {}, {}, {"a.b"}},
    // Comment modes.
    {{"#a.b 1"}, 0, true, {}, {}, {"a.b"}},
    {{"#a.b 1"}, 1, true, {Plain("a.b", 1)}, {}},
    {{"#a.b 1"}, 2, true, {With(Plain("a.b", 1), [](auto& l) { l.excluded = true; })}, {}},
    // A second line of the same name replaces the first, with a report.
    {{"a.b 1 0.1 {x = 1}", "a.b[] 2; 3 (int)"},
     2,
     true,
     {With(Plain("a.b", 2),
           [](auto& l) {
               // Nothing of the first line may remain: its label x is expected to be gone, since
               // the label list is left at its empty default here.
               l.values = {2, 3};
               l.array = true;
               l.type = TuningControl::kTypeInt;
               l.precision = 0;
           })},
     {"ошибка файла настроек: неуникальное имя параметра ...a.b"}},
    // A branch and a leaf may share a name.
    {{"a 1", "a.b 2"}, 2, true, {Plain("a", 1), Plain("a.b", 2)}, {}},
};

// Compares one leaf with its expectation. A fatal assertion leaves just this function, so the
// remaining leaves of the row are still checked by the caller.
void ExpectLeaf(TuningControl& control, const CExpectedLeaf& expected, const std::string& context)
{
    SCOPED_TRACE(context + " / " + expected.name);
    // Has to come before FindOrCreateNode, which would create a missing leaf and hide that the
    // line never built it.
    ASSERT_TRUE(control.Exists(expected.name));
    TuningControl::CLeaf* leaf = control.FindOrCreateNode(expected.name);
    const TuningControl::CAttributes& a = leaf->GetAttributes();
    EXPECT_EQ(leaf->IsExcluded(), expected.excluded);
    EXPECT_EQ(leaf->IsArray(), expected.array);
    EXPECT_EQ(a.m_StepExponent, expected.step);
    EXPECT_EQ(a.m_PrecisionExponent, expected.precision);
    EXPECT_EQ(a.m_ValueType, expected.type);
    EXPECT_EQ(a.m_bHasMinimum, expected.minimum.has_value());
    // The bound itself is compared only when one is expected, so the number stored next to a
    // cleared flag is left unconstrained.
    if (expected.minimum)
    {
        EXPECT_EQ(a.m_Minimum, *expected.minimum);
    }
    EXPECT_EQ(a.m_bHasMaximum, expected.maximum.has_value());
    if (expected.maximum)
    {
        EXPECT_EQ(a.m_Maximum, *expected.maximum);
    }
    // Fatal on purpose: the loop below indexes both lists with the same counter and would run past
    // the shorter one.
    ASSERT_EQ(a.m_Labels.size(), expected.labels.size());
    for (std::size_t i = 0; i < a.m_Labels.size(); ++i)
    {
        EXPECT_EQ(a.m_Labels[i].name, expected.labels[i].first);
        // An exact comparison without tolerance, so the text 1.330000 has to yield the very same
        // float as the literal 1.33f.
        EXPECT_EQ(a.m_Labels[i].value, expected.labels[i].second);
    }
    std::vector<float> values;
    std::vector<float> saved;
    for (const TuningControl::CValue& value : leaf->GetValueList())
    {
        values.push_back(value.GetValue());
        saved.push_back(value.GetSavedValue());
        // Neither parsing a value nor finding its leaf counts as using it.
        EXPECT_FALSE(value.IsUsed());
    }
    EXPECT_EQ(values, expected.values);
    // Loading sets the saved value along with the current one, so a freshly parsed leaf does not
    // appear changed.
    EXPECT_EQ(saved, expected.values);
}

} // namespace

TEST(TuningGrammar, LinesBuildTheTreeAndReport)
{
    for (const CGrammarCase& test : kCases)
    {
        std::string context = "mode " + std::to_string(test.mode) + ":";
        for (const std::string& line : test.lines)
            context += " [" + line + "]";

        // A new control and log for each row keep names and messages of one row from satisfying or
        // breaking the next.
        TuningControl control;
        CLogCapture log;
        // In the loop below ParseLine stands to the left of &&, so a line is parsed even after an
        // earlier one has failed. Swapping the operands would skip it and change the tree and the
        // log.
        bool parses = true;
        for (const std::string& line : test.lines)
            parses = control.GetLoader().ParseLine(line, test.mode) && parses;
        EXPECT_EQ(parses, test.parses) << context;
        EXPECT_EQ(log.Lines(), test.log) << context;
        for (const CExpectedLeaf& leaf : test.leaves)
            ExpectLeaf(control, leaf, context);
        for (const std::string& name : test.absent)
            EXPECT_FALSE(control.Exists(name)) << context << " / " << name;
    }
}

TEST(TuningGrammar, ParseErrorMessageCanBeReplaced)
{
    TuningControl control;
    // The call returns the text now in effect. Only the middle of the report is replaced: the "Get
    // : " prefix and the position are still added around it.
    EXPECT_EQ(control.SetParseErrorMessage("Error: trailing text"), "Error: trailing text");
    CLogCapture log;
    EXPECT_TRUE(control.GetLoader().ParseLine("a.b 1 x", 2));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{"Get : Error: trailing text [Line: 1; Column: 6]"});
}
