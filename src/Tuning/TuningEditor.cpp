// The on-screen editor's lines, selection, filter and keys. Every visible line is one
// node or one element of an array leaf; lines run depth-first from the root's line 0,
// a branch's own line first, then its sub-branches, then its leaves.
#include "Engine/Tuning/TuningControl.h"

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <climits>

using CLeaf = TuningControl::CLeaf;
using CBranch = TuningControl::CBranch;
using CLineInfo = TuningControl::CLineInfo;
using CValue = TuningControl::CValue;

namespace
{

// Windows virtual-key codes. For digits and letters they equal the ASCII codes of '0' to '9' and
// 'A' to 'Z', which lets ProcessKey cast a key straight to a character.
enum Key
{
    kBackspace = 8,
    kTab = 9,
    kEnter = 13,
    kDelete = 46,
    kDigit0 = 48,
    kDigit9 = 57,
    kKeyA = 65,
    kKeyD = 68,
    kKeyE = 69,
    kKeyI = 73,
    kKeyN = 78,
    kKeyQ = 81,
    kKeyS = 83,
    kKeyW = 87,
    kKeyX = 88,
    kKeyZ = 90,
    kNumpadPlus = 107,
    kNumpadMinus = 109,
    kF5 = 116,
    kF6 = 117,
    kMinus = 189,
    kPeriod = 190,
};

std::string UpperCase(const std::string& text)
{
    std::string upper = text;
    // The cast to unsigned char is needed because toupper is undefined for negative char values.
    for (char& c : upper)
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper;
}

// The root's prefix is empty, so top-level names come out without a leading dot.
std::string ChildName(const std::string& prefix, const std::string& name)
{
    return prefix.empty() ? name : prefix + "." + name;
}

TuningControl::Parts SplitName(const std::string& name)
{
    TuningControl::Parts parts;
    // An empty name is the root's path and must give no parts, which GetLineOf and SelectPath
    // treat as the root rather than as a child with an empty name.
    if (name.empty())
        return parts;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t dot = name.find('.', start);
        parts.push_back(name.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    return parts;
}

} // namespace

// --- Lines ------------------------------------------------------------------------

int CLeaf::GetLineCount() const
{
    // A hidden leaf takes no lines, so the siblings after it move up.
    if (!IsShown())
        return 0;
    // An expanded array of 3 values takes 4 lines, its header and one per element; a collapsed
    // array or a plain leaf takes 1.
    return IsArray() && IsExpanded() ? 1 + static_cast<int>(m_Values.size()) : 1;
}

CLineInfo CLeaf::GetLineText(int line, const std::string& prefix)
{
    CLineInfo info;
    info.node = this;
    info.index = IsArray() ? line - 1 : 0;
    info.name = prefix;
    return info;
}

int CBranch::GetLineCount() const
{
    if (!IsShown())
        return 0;
    if (!IsExpanded())
        return 1;
    int count = 1;
    for (const auto& child : m_Branches)
        count += child.second.GetLineCount();
    for (const auto& child : m_Leaves)
        count += child.second.GetLineCount();
    return count;
}

CLineInfo CBranch::GetLineText(int line, const std::string& prefix)
{
    if (line == 0)
        return CLineInfo{this, -1, prefix};
    int count = 1;
    for (auto& child : m_Branches)
    {
        const int lines = child.second.GetLineCount();
        if (line < count + lines)
            return child.second.GetLineText(line - count, ChildName(prefix, child.first));
        count += lines;
    }
    for (auto& child : m_Leaves)
    {
        const int lines = child.second.GetLineCount();
        if (line < count + lines)
            return child.second.GetLineText(line - count, ChildName(prefix, child.first));
        count += lines;
    }
    return CLineInfo{nullptr, 0, std::string()};
}

// The reverse of GetLineText: adds up the lines of the siblings ahead of the wanted node at each
// level. Branches on the path must be expanded for the sum to be a real line, so SelectPath
// expands them first. INT_MIN reports a hidden node or a missing branch, and MoveSelection then
// clamps it to the root's line.
int CBranch::GetLineOf(const Parts& parts, int index)
{
    if (parts.empty())
        return 0;
    int sum = 0;
    for (auto& child : m_Branches)
    {
        if (child.first == parts.front())
        {
            if (!child.second.IsShown())
                return INT_MIN;
            const int below = child.second.GetLineOf(Parts(parts.begin() + 1, parts.end()), index);
            // The 1 is this branch's own line. INT_MIN is passed up untouched, since adding to it
            // would spoil the marker.
            return below == INT_MIN ? INT_MIN : sum + 1 + below;
        }
        sum += child.second.GetLineCount();
    }
    if (parts.size() > 1)
        return INT_MIN;
    for (auto& child : m_Leaves)
    {
        if (child.first == parts.front())
        {
            if (!child.second.IsShown())
                return INT_MIN;
            // A header's index of -1 gives sum + 1, the same as a plain leaf; element 2 gives sum
            // + 4.
            return child.second.IsArray() ? sum + 2 + index : sum + 1;
        }
        sum += child.second.GetLineCount();
    }
    return 0;
}

// Changes what lies below this branch but not the branch's own flag, so collapsing everything from
// the root leaves the root as it was.
void CBranch::SetExpandedAll(bool expanded)
{
    for (auto& child : m_Branches)
    {
        child.second.m_bExpanded = expanded;
        child.second.SetExpandedAll(expanded);
    }
    for (auto& child : m_Leaves)
        child.second.SetExpanded(expanded);
}

// Hidden and collapsed nodes are visited too, since the selected node may have been filtered out
// after it was selected.
void CBranch::ClearSelection()
{
    SetSelected(false);
    for (auto& child : m_Branches)
        child.second.ClearSelection();
    for (auto& child : m_Leaves)
        child.second.SetSelected(false);
}

// Each part is looked for anywhere inside a name, and a branch that matches uses up the first part
// for its subtree. With "CAM.FOV", branch Camera uses CAM and its leaf FovMin matches FOV. A
// branch that doesn't match passes all the parts down, so a filter can start at any depth and skip
// levels.
void CBranch::ApplyFilter(const Parts& parts)
{
    if (parts.empty())
    {
        SetShown(true);
        return;
    }
    const Parts rest(parts.begin() + 1, parts.end());
    for (auto& child : m_Branches)
    {
        // Letters typed with Ctrl arrive as upper-case key codes, so upper-casing the tree's name
        // makes the match ignore its case.
        if (UpperCase(child.first).find(parts.front()) == std::string::npos)
        {
            child.second.ApplyFilter(parts);
        }
        else
        {
            child.second.ApplyFilter(rest);
            if (rest.empty())
                m_bForcedOpen = true;
        }
    }
    for (auto& child : m_Leaves)
    {
        // A leaf has nothing below it, so it can match only when a single part is left.
        const bool shown =
            parts.size() == 1 && UpperCase(child.first).find(parts.front()) != std::string::npos;
        child.second.SetShown(shown);
        if (shown)
            m_bForcedOpen = true;
    }
}

// --- Filter -----------------------------------------------------------------------

bool TuningControl::CVisibleFilter::Clear()
{
    m_Text.clear();
    return Apply();
}

bool TuningControl::CVisibleFilter::AppendChar(char c)
{
    m_Text += c;
    return Apply();
}

bool TuningControl::CVisibleFilter::SetText(const std::string& text)
{
    m_Text = text;
    return Apply();
}

bool TuningControl::CVisibleFilter::EraseLastChar()
{
    // Nothing to erase counts as success, and the filter is not applied again.
    if (m_Text.empty())
        return true;
    m_Text.pop_back();
    return Apply();
}

void TuningControl::CVisibleFilter::AddPart(const char* first, const char* last)
{
    m_Parts.emplace_back(first, last);
}

// Returns false when it stops at a character that is neither a word character nor a dot, but keeps
// the parts found so far. "CAM..FOV" gives CAM and FOV and succeeds; "CAM-" gives CAM and fails.
bool TuningControl::CVisibleFilter::Parse()
{
    m_Parts.clear();
    // (word? ".")* word?, a word being letters, digits and underscores.
    const char* p = m_Text.c_str();
    const char* end = p + m_Text.size();
    const auto isWord = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_'; };
    while (p < end)
    {
        const char* wordStart = p;
        while (p < end && isWord(*p))
            ++p;
        if (p > wordStart)
            AddPart(wordStart, p);
        if (p < end && *p == '.')
            ++p;
        else
            break;
    }
    return p == end;
}

bool TuningControl::CVisibleFilter::Apply()
{
    m_Parts.clear();
    const bool result = Parse();
    // ApplyFilter only ever sets the forced-open flag, so flags from the previous filter have to
    // be cleared first.
    m_pRoot->ClearForcedOpen();
    m_pRoot->ApplyFilter(m_Parts);
    // Rebuilding the text from the parts drops whatever did not parse, so a rejected character
    // does not stay in the filter.
    NormalizeText();
    return result;
}

void TuningControl::CVisibleFilter::NormalizeText()
{
    if (m_Text.empty())
        return;
    const bool endsWithDot = m_Text.back() == '.';
    std::string text;
    for (std::size_t i = 0; i < m_Parts.size(); ++i)
        text += (i > 0 ? "." : "") + m_Parts[i];
    // The final dot is kept because the next typed character must start a new part; without it,
    // "CAM." followed by F would become "CAMF".
    if (endsWithDot)
        text += '.';
    m_Text = text;
}

// --- Selection --------------------------------------------------------------------

void TuningControl::MoveSelection(int delta)
{
    // A delta of 0 is in use as well: it clamps the line and looks up its node again after the
    // tree's visible lines have changed.
    m_Root.ClearSelection();
    m_SelectedLine += delta;
    const int last = m_Root.GetLineCount() - 1;
    if (m_SelectedLine >= last)
        m_SelectedLine = last;
    if (m_SelectedLine <= 0)
        m_SelectedLine = 0;
    m_Selection = m_Root.GetLineText(m_SelectedLine, std::string());
    if (!m_Selection.node)
        return;
    m_Selection.node->SetSelected(true);
    if (m_Selection.node->IsLeaf())
        static_cast<CLeaf*>(m_Selection.node)->SetSelectedIndex(m_Selection.index);
}

// Expands the parents only, not the node itself. With no parts the current line number is kept and
// just clamped.
void TuningControl::SelectPath(const Parts& parts, int index)
{
    if (!parts.empty())
    {
        m_Root.ExpandPath(Parts(parts.begin(), parts.end() - 1));
        m_SelectedLine = m_Root.GetLineOf(parts, index);
    }
    MoveSelection(0);
}

void TuningControl::ExpandAll(bool expanded)
{
    m_Root.SetExpandedAll(expanded);
    // Expanding or collapsing renumbers the lines, so the selection goes back to the root.
    m_SelectedLine = 0;
    MoveSelection(0);
}

// --- Keys -------------------------------------------------------------------------

void TuningControl::ProcessInput(int key)
{
    // GetKeyState sets the high bit of its result while a key is down, which makes the value
    // negative.
    ProcessKey(key, GetKeyState(VK_CONTROL) < 0, GetKeyState(VK_SHIFT) < 0);
}

void TuningControl::ProcessKey(int key, bool ctrl, bool shift)
{
    // A missing value is created as 0.0, so the editor starts switched off unless something has
    // set this value, and X is the one key it then accepts.
    float* enableDraw = GetValue("Tuning.EnableDraw");
    if (*enableDraw == 0.0f && key != kKeyX)
        return;
    // Handled before the modifiers are looked at, so X toggles the drawing whether or not Ctrl or
    // Shift is held.
    if (key == kKeyX)
    {
        *enableDraw = *enableDraw == 0.0f ? 1.0f : 0.0f;
        NotifyValueChanged(*enableDraw, "Tuning.EnableDraw");
        return;
    }
    // The keys below act on the selection, which loading sets; before it there is none.
    if (!m_Selection.node)
        return;
    CLeaf* leaf = m_Selection.node->IsLeaf() ? static_cast<CLeaf*>(m_Selection.node) : nullptr;
    const int index = m_Selection.index;

    if (ctrl)
    {
        // isalnum is defined only up to the largest unsigned char value, hence the bound of 256.
        if (key < 256 && std::isalnum(key))
            m_Filter.AppendChar(static_cast<char>(key));
        else if (key == kPeriod)
            m_Filter.AppendChar('.');
        else if (key == kMinus)
            m_Filter.AppendChar('_');
        else
            return;
        MoveSelection(0);
        return;
    }
    if (shift)
    {
        if (key != kDelete)
            return;
        if (leaf && leaf->IsArray() && index >= 0)
        {
            // The last element is never erased, because GetFirstValue and the drawing code need at
            // least one value.
            if (leaf->GetValueCount() >= 2)
                leaf->EraseValue(index);
            leaf->SetExcluded(false);
            NotifyValueChanged(leaf->GetFirstValue().GetValue(), m_Selection.name);
        }
        else
        {
            // Reached for a branch, a plain leaf or an array's header: the whole node is excluded,
            // not a single element.
            m_Selection.node->Exclude();
        }
        MoveSelection(0);
        return;
    }

    // Element keys act only on a selected element line.
    const bool isElementKey = key == kEnter || key == kKeyN || key == kKeyS || key == kKeyW ||
                              key == kNumpadMinus || key == kMinus || key == kPeriod ||
                              (key >= kDigit0 && key <= kDigit9);
    CValue* element = nullptr;
    // A plain leaf has index 0 and one value, so it counts as an element; an array's header has
    // index -1 and does not.
    if (isElementKey && leaf && index >= 0 && index < static_cast<int>(leaf->GetValueCount()))
        element = &leaf->GetValueList()[static_cast<std::size_t>(index)];
    // Needs a non-null leaf, which each caller has checked. Handlers get the first element's value
    // even when another element was edited, so a handler interested in the whole array has to read
    // it with GetValues.
    const auto notify = [&]() {
        leaf->SetExcluded(false);
        NotifyValueChanged(leaf->GetFirstValue().GetValue(), m_Selection.name);
    };
    switch (key)
    {
    case kBackspace:
    case kDelete: {
        // Copies: the filter may hide the selected node and MoveSelection replace it.
        const std::string name = m_Selection.name;
        if (key == kBackspace)
            m_Filter.EraseLastChar();
        else
            m_Filter.Clear();
        // The filter change renumbers the lines, so the node is found again by name and keeps its
        // element index.
        SelectPath(SplitName(name), index);
        break;
    }
    case kTab:
        if (!leaf || (leaf->IsArray() && index == -1))
        {
            m_Selection.node->SetExpanded(!m_Selection.node->IsExpanded());
            MoveSelection(0);
        }
        break;
    case kEnter:
        if (element)
        {
            leaf->SetExcluded(false);
            element->CommitEdit();
            notify();
        }
        break;
    case kKeyA:
        MoveSelection(+1);
        break;
    case kKeyD:
        // The details text shows the step as 10 to this exponent, so going from 0 to -1 changes it
        // from 1 to 0.1.
        if (leaf)
            leaf->ChangeStepExponent(-1);
        break;
    case kKeyE:
        if (leaf)
            leaf->ChangeStepExponent(+1);
        break;
    case kKeyI:
        m_bDetails = !m_bDetails;
        break;
    case kKeyN:
        if (element)
        {
            element->SetLabelDisplay(!element->IsLabelDisplay());
            notify();
        }
        break;
    case kKeyQ:
        MoveSelection(-1);
        break;
    case kKeyS:
    case kKeyW:
        if (element)
        {
            leaf->StepValue(index, key == kKeyW ? +1 : -1);
            notify();
        }
        break;
    case kKeyZ: {
        float* background = GetValue("Tuning.EnableBackground");
        *background = *background == 0.0f ? 1.0f : 0.0f;
        break;
    }
    case kNumpadPlus:
        // Works on the header as well as on an element. The array has to be expanded so that
        // moving down one line lands on one of its elements.
        if (leaf && leaf->IsArray() && leaf->IsExpanded())
        {
            leaf->InsertValue(index);
            notify();
            MoveSelection(+1);
        }
        break;
    case kNumpadMinus:
    case kMinus:
    case kPeriod:
        if (element)
        {
            leaf->SetExcluded(false);
            // Typed characters are not announced; handlers hear of the edit when Enter commits it.
            element->AppendEditChar(key == kPeriod ? '.' : '-');
        }
        break;
    case kF5:
    case kF6:
        ExpandAll(key == kF5);
        break;
    default:
        if (key >= kDigit0 && key <= kDigit9 && element)
        {
            leaf->SetExcluded(false);
            element->AppendEditChar(static_cast<char>(key));
        }
        break;
    }
}
