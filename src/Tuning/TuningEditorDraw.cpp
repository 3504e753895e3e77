// The on-screen editor's drawing: the title line and the tree in a window of lines
// around the selection, which always sits at the style's position.
#include "Engine/Tuning/TuningControl.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

using CLeaf = TuningControl::CLeaf;
using CBranch = TuningControl::CBranch;
using CDrawStyle = TuningControl::CDrawStyle;
using CTextTarget = TuningControl::CTextTarget;
using Color = TuningControl::Color;

namespace
{

// Distance between two lines, and also the height of a background before its margins are added.
float LineStep(const CTextTarget& target, const CDrawStyle& style)
{
    return static_cast<float>(target.GetLineHeight()) * style.FontScale;
}

// With a displacement of 3, up to seven lines are drawn: the selected one and three on either
// side.
bool InWindow(int line, int selectedLine, const CDrawStyle& style)
{
    return std::abs(line - selectedLine) <= style.ShowedParametersDispl;
}

// A rectangle behind a text run from x0 to x1 on the line at y.
void Background(CTextTarget& target, const CDrawStyle& style, int x0, int x1, int y)
{
    if (!style.EnableBackground)
        return;
    target.DrawRect(
        static_cast<int>(static_cast<float>(x0) - style.BackgroundDisplX),
        static_cast<int>(static_cast<float>(y) - style.BackgroundDisplY),
        static_cast<int>(static_cast<float>(x1) + style.BackgroundDisplX),
        static_cast<int>(static_cast<float>(y) + LineStep(target, style) + style.BackgroundDisplY),
        style.BackgroundColor.data());
}

// The value returned by AddText is used as the run's width. Callers add these up to place the next
// run, which is also why a background is drawn after its text: its right edge isn't known earlier.
int Text(CTextTarget& target, const CDrawStyle& style, const std::string& text, int x, int y,
         const Color& colour)
{
    const float position[2] = {static_cast<float>(x), static_cast<float>(y)};
    return target.AddText(text, position, colour.data(), style.FontScale);
}

int LineY(const CTextTarget& target, const CDrawStyle& style, int line, int selectedLine)
{
    return static_cast<int>(static_cast<float>(line - selectedLine) * LineStep(target, style) + style.PosY);
}

} // namespace

// Brightens a colour by ActiveAdd, holding each channel to at most 1, so 0.75 plus 0.5 gives 1.0.
// A highlighted colour is fully opaque; an unhighlighted one keeps its own alpha.
Color CDrawStyle::Highlight(const Color& colour, bool on) const
{
    if (!on)
        return colour;
    return {std::min(1.0f, colour[0] + ActiveAdd[0]), std::min(1.0f, colour[1] + ActiveAdd[1]),
            std::min(1.0f, colour[2] + ActiveAdd[2]), 1.0f};
}

// Returns the width of prefix and name together, so the caller can go on writing on the same line.
int TuningControl::DrawLabel(CTextTarget& target, const CDrawStyle& style, int line, int column,
                             const std::string& prefix, const std::string& name, const Color& colour,
                             int selectedLine)
{
    const int x = static_cast<int>(static_cast<float>(style.TabShift * column) + style.PosX);
    const int y = LineY(target, style, line, selectedLine);
    int width = Text(target, style, prefix, x, y, colour);
    width += Text(target, style, name, x + width, y, colour);
    Background(target, style, x, x + width, y);
    return width;
}

// Visits children in the same order as GetLineCount and GetLineText, sub-branches first. The three
// must stay in step, or the highlighted line would no longer be the one the keys act on.
void CBranch::Draw(CTextTarget& target, const CDrawStyle& style, int line, int column,
                   const std::string& name, int selectedLine, bool details)
{
    if (!IsShown())
        return;
    const bool expanded = IsExpanded();
    // A branch outside the window skips just its own label; its children are still visited, since
    // some of them may fall inside.
    if (InWindow(line, selectedLine, style))
        TuningControl::DrawLabel(target, style, line, column, expanded ? "- " : "+ ", name,
                                 style.Highlight(style.Branches, IsSelected()), selectedLine);
    if (!expanded)
        return;
    int next = line + 1;
    for (auto& child : m_Branches)
    {
        child.second.Draw(target, style, next, column + 1, child.first, selectedLine, details);
        // Advances by the child's full line count, even if none of it was drawn. A hidden child
        // adds 0, so the next one takes its number.
        next += child.second.GetLineCount();
    }
    for (auto& child : m_Leaves)
    {
        child.second.Draw(target, style, next, column + 1, child.first, selectedLine, details);
        next += child.second.GetLineCount();
    }
}

void CLeaf::Draw(CTextTarget& target, const CDrawStyle& style, int line, int column, const std::string& name,
                 int selectedLine, bool details)
{
    if (!IsShown())
        return;
    const int x = static_cast<int>(static_cast<float>(style.TabShift * column) + style.PosX);
    int y = LineY(target, style, line, selectedLine);
    if (!IsArray())
    {
        if (!InWindow(line, selectedLine, style))
            return;
        // A plain leaf's single value is index 0, matching the index GetLineText gives it.
        const bool on = IsSelected() && m_SelectedIndex == 0;
        int width = TuningControl::DrawLabel(target, style, line, column, "", name,
                                             style.Highlight(style.Leaves, on), selectedLine);
        width += Text(target, style, " = ", x + width, y, style.Highlight(style.Leaves, on));
        width +=
            Text(target, style, m_Values.front().GetText(), x + width, y, style.Highlight(style.Values, on));
        width += Text(target, style, " ", x + width, y, style.Leaves);
        // The step size is spelled out for the selected line alone, and only while details are
        // switched on.
        width += DrawDetails(target, style, x + width, y, style.Highlight(style.Details, on).data(),
                             details && on);
        Background(target, style, x, x + width, y);
        return;
    }

    // Index -1 is the header, so selecting an element does not highlight the array's name.
    const bool headerOn = IsSelected() && m_SelectedIndex == -1;
    if (InWindow(line, selectedLine, style))
    {
        int width = TuningControl::DrawLabel(target, style, line, column, IsExpanded() ? "- " : "+ ", name,
                                             style.Highlight(style.Leaves, headerOn), selectedLine);
        width += Text(target, style, " ", x + width, y, style.Leaves);
        width += DrawDetails(target, style, x + width, y, style.Highlight(style.Details, headerOn).data(),
                             details && headerOn);
        Background(target, style, x, x + width, y);
    }
    if (!IsExpanded())
        return;
    // Elements are indented one tab further than their header.
    const int elementX = x + style.TabShift;
    for (std::size_t i = 0; i < m_Values.size(); ++i)
    {
        // Moves down before the window test, so elements that are skipped still take up their row
        // and later ones stay aligned.
        y = static_cast<int>(static_cast<float>(y) + LineStep(target, style));
        const int elementLine = line + 1 + static_cast<int>(i);
        if (!InWindow(elementLine, selectedLine, style))
            continue;
        const bool on = IsSelected() && m_SelectedIndex == static_cast<int>(i);
        const Color leaves = style.Highlight(style.Leaves, on);
        char number[16];
        // An int needs at most 11 characters and the terminator, so 16 bytes are enough.
        std::snprintf(number, sizeof(number), "%i", static_cast<int>(i));
        int width = Text(target, style, "[", elementX, y, leaves);
        width += Text(target, style, number, elementX + width, y, leaves);
        width += Text(target, style, "] = ", elementX + width, y, leaves);
        width += Text(target, style, m_Values[i].GetText(), elementX + width, y,
                      style.Highlight(style.Values, on));
        Background(target, style, elementX, elementX + width, y);
    }
}

// Writes the step and, if there is a limit, the range. A leaf with a minimum but no maximum reads
// "(.. [minimum - ..])", and with details on the first dots become the step, so an exponent of -2
// shows 0.01. A bool leaf has neither, so nothing is drawn and the width is 0. The colour must
// point to four floats.
int CLeaf::DrawDetails(CTextTarget& target, const CDrawStyle& style, int x, int y, const float colour[4],
                       bool details)
{
    if (m_Attributes.m_ValueType == kTypeBool)
        return 0;
    // A temporary value carrying this leaf's attributes makes the step and the limits use the same
    // text form as the leaf's own values.
    const auto textOf = [this](float value) { return CValue(value, &m_Attributes, false).GetText(); };
    std::string text = "(";
    text += details ? textOf(std::pow(10.0f, static_cast<float>(m_Attributes.m_StepExponent))) : "..";
    if (m_Attributes.m_bHasMinimum || m_Attributes.m_bHasMaximum)
    {
        text += " [";
        text += m_Attributes.m_bHasMinimum ? textOf(m_Attributes.m_Minimum) : "..";
        text += " - ";
        text += m_Attributes.m_bHasMaximum ? textOf(m_Attributes.m_Maximum) : "..";
        text += "]";
    }
    text += ")";
    const Color c = {colour[0], colour[1], colour[2], colour[3]};
    return Text(target, style, text, x, y, c);
}

void TuningControl::DrawTitle(CTextTarget& target, const CDrawStyle& style)
{
    const int x = static_cast<int>(style.PosX);
    // Two rows above the top of the window. With a displacement of 10 the window starts at row -10
    // and the title sits at -12, leaving one row free between them.
    const int y = static_cast<int>(
        static_cast<float>(-2 - style.ShowedParametersDispl) * LineStep(target, style) + style.PosY);
    int width = Text(target, style, m_Selection.name, x, y, style.Path);
    // The filter text follows the selected path in brackets and is left out when empty.
    if (!m_Filter.GetText().empty())
        width += Text(target, style, " (" + m_Filter.GetText() + ")", x + width, y, style.Filter);
    Background(target, style, x, x + width, y);
}

// The title uses m_Selection and the tree uses m_SelectedLine; MoveSelection sets both, so
// anything that changes the visible lines must call it before the next drawing.
void TuningControl::Draw(CTextTarget& target, const CDrawStyle& style)
{
    DrawTitle(target, style);
    m_Root.Draw(target, style, 0, 0, " --------", m_SelectedLine, m_bDetails);
}

// Reading creates what is missing, so loading with a new prefix adds all these settings to the
// tree. They start at 0, which means black colours, no background and a window of just the
// selected line.
TuningControl::CDrawStyle TuningControl::LoadDrawStyle(const std::string& prefix)
{
    CDrawStyle style;
    const auto colour = [&](const std::string& name) {
        const std::string base = prefix + ".Colors." + name;
        // Alpha is not a setting and is fixed at 1. The braces evaluate left to right, so missing
        // channels are created in the order r, g, b.
        return Color{*GetValue(base + ".r"), *GetValue(base + ".g"), *GetValue(base + ".b"), 1.0f};
    };
    style.ActiveAdd = colour("ActiveAdd");
    style.Branches = colour("Branches");
    style.Leaves = colour("Leaves");
    style.Values = colour("Values");
    style.Details = colour("Details");
    style.BackgroundColor = colour("BackgroundColor");
    style.Filter = colour("Filter");
    style.Path = colour("Path");
    style.EnableBackground = *GetValue(prefix + ".EnableBackground") != 0.0f;
    style.BackgroundDisplX = *GetValue(prefix + ".BackgroundDispl.x");
    style.BackgroundDisplY = *GetValue(prefix + ".BackgroundDispl.y");
    // The cast drops the fraction, so 2.9 counts as 2.
    style.TabShift = static_cast<int>(*GetValue(prefix + ".TabShift"));
    // The one setting with a default other than 0: at a scale of 0, LineStep would be 0 and all
    // lines would fall on the same row.
    style.FontScale = *GetFloat(prefix + ".FontScale", 1.0f);
    style.PosX = *GetValue(prefix + ".Pos.x");
    style.PosY = *GetValue(prefix + ".Pos.y");
    style.ShowedParametersDispl = static_cast<int>(*GetValue(prefix + ".ShowedParametersDispl"));
    return style;
}
