// The tree of tuning values: attributes, elements, leaves and branches.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Utils/Log.h"
#include "RealNumber.h"

#include <algorithm>
#include <cmath>

using CAttributes = TuningControl::CAttributes;
using CValue = TuningControl::CValue;
using CLeaf = TuningControl::CLeaf;
using CBranch = TuningControl::CBranch;

namespace
{

float PowerOfTen(int exponent)
{
    return std::pow(10.0f, static_cast<float>(exponent));
}

} // namespace

// Whole numbers cannot have a step below 1 or decimals: for an int, exponents of -2 become 0,
// while 1 (a step of 10) stays. A bool has both fixed at 0.
void CAttributes::ApplyTypeLimits()
{
    if (m_ValueType == kTypeInt)
    {
        m_StepExponent = std::max(m_StepExponent, 0);
        m_PrecisionExponent = std::max(m_PrecisionExponent, 0);
    }
    else if (m_ValueType == kTypeBool)
    {
        m_StepExponent = 0;
        m_PrecisionExponent = 0;
    }
}

// The value is taken as it is, without clamping, and also becomes the saved value, so a new
// element counts as unchanged. The attributes are only pointed to and must outlive the element.
CValue::CValue(float value, const CAttributes* attributes, bool labelsAllowed)
    : m_SavedValue(value), m_Value(value), m_pAttributes(attributes), m_bLabelsAllowed(labelsAllowed)
{
    // Must come after the value and the attributes are set, as FindLabel reads both.
    m_bLabelDisplay = labelsAllowed && FindLabel() >= 0;
}

float CValue::Tolerance() const
{
    // Half a unit of the last decimal kept: precision -5 gives 0.000005, and precision 0 gives
    // 0.5.
    return 0.5f * PowerOfTen(m_pAttributes->m_PrecisionExponent);
}

bool CValue::Equals(float value) const
{
    return std::fabs(m_Value - value) < Tolerance();
}

int CValue::FindLabel() const
{
    const float tolerance = Tolerance();
    const std::vector<TuningControl::CLabel>& labels = m_pAttributes->m_Labels;
    for (std::size_t i = 0; i < labels.size(); ++i)
    {
        // The first label within the tolerance wins. With precision 0 and labels at 0 and 1, a
        // value of 0.4 matches the first, while 0.5 lies exactly on the limit of both and matches
        // neither.
        if (std::fabs(m_Value - labels[i].value) < tolerance)
            return static_cast<int>(i);
    }
    return -1;
}

// The maximum is applied last, so it wins if the bounds cross. A bool is reduced to 0 or 1 after
// that, so -2 without bounds becomes 1.
void CValue::Clamp()
{
    if (m_pAttributes->m_bHasMinimum)
        m_Value = std::max(m_pAttributes->m_Minimum, m_Value);
    if (m_pAttributes->m_bHasMaximum)
        m_Value = std::min(m_pAttributes->m_Maximum, m_Value);
    if (m_pAttributes->m_ValueType == kTypeBool)
        m_Value = std::fabs(m_Value) > 1e-10f ? 1.0f : 0.0f;
}

void CValue::Set(float value)
{
    m_Value = value;
    Clamp();
}

bool CValue::AsBool() const
{
    return std::fabs(m_Value) > 1e-10f;
}

bool CValue::HasChanged() const
{
    // An absolute difference from the value the element was created with, not scaled to its size.
    return std::fabs(m_SavedValue - m_Value) > 1.1920929e-7f;
}

std::string CValue::GetNumberText() const
{
    return FormatString("%.10f", m_Value);
}

// Text still being edited comes first, then the label, then the number in the form of its type.
std::string CValue::GetText() const
{
    if (!m_EditText.empty())
        return m_EditText;
    if (m_bLabelDisplay)
    {
        const int label = FindLabel();
        return label >= 0 ? m_pAttributes->m_Labels[label].name : std::string("--Undefined--");
    }
    switch (m_pAttributes->m_ValueType)
    {
    case kTypeFloat:
        return FormatString("%.10f", m_Value);
    case kTypeInt:
        return FormatString("%i", static_cast<int>(m_Value));
    case kTypeBool:
        return AsBool() ? "true" : "false";
    default:
        LogPrint(&g_Log, "Error in %s, line %u\n", "src\\Utils\\TuningControl", 501u);
        return std::string();
    }
}

// A leaf without labels refuses the switch, so callers should go by the returned state rather than
// by what they asked for.
bool CValue::SetLabelDisplay(bool on)
{
    m_bLabelDisplay = on && !m_pAttributes->m_Labels.empty();
    return m_bLabelDisplay;
}

// Takes the number at the start of the edited text: "12" sets 12 and returns true, "12abc" also
// sets 12 but returns false, and "abc" leaves the value alone and returns false. Set clamps, so
// true does not mean that exactly the typed number was stored.
bool CValue::CommitEdit()
{
    if (m_EditText.empty())
        return false;
    float number = 0.0f;
    const std::size_t length = ParseRealNumberPrefix(m_EditText, number);
    if (length > 0)
        Set(number);
    const bool whole = length == m_EditText.size();
    // Cleared even after bad input, so GetText shows the value again; the comparison with its
    // length has to be made before this.
    m_EditText.clear();
    m_bLabelDisplay = false;
    return whole;
}

// ---------------------------------------------------------------------------------------

void CLeaf::AppendValue(float value)
{
    m_Values.emplace_back(value, &m_Attributes, true);
}

void CLeaf::Set(const CAttributes& attributes, const std::vector<float>& values)
{
    // Attributes go first, because each new element looks for its label in them while it is being
    // built.
    m_Attributes = attributes;
    m_Attributes.ApplyTypeLimits();
    // Reuse the existing elements in place so that pointers callers keep stay put.
    const std::size_t count = std::max<std::size_t>(values.size(), 1);
    // Shrinks only at the back, where a deque leaves the other elements in place. At least one
    // element remains, so an empty list gives a single 0 and front() stays valid.
    while (m_Values.size() > count)
        m_Values.pop_back();
    for (std::size_t i = 0; i < count; ++i)
    {
        const float value = i < values.size() ? values[i] : 0.0f;
        if (i < m_Values.size())
            m_Values[i] = CValue(value, &m_Attributes, true);
        else
            AppendValue(value);
    }
}

void CLeaf::SetAttributes(const CAttributes& attributes)
{
    m_Attributes = attributes;
    m_Attributes.ApplyTypeLimits();
    // The elements are pointed at this leaf's own attributes. Their values are not clamped to the
    // new bounds here; that waits for the next Set or step.
    for (CValue& value : m_Values)
        value.m_pAttributes = &m_Attributes;
}

void CLeaf::ChangeStepExponent(int delta)
{
    m_Attributes.m_StepExponent += delta;
    // Applied again because the change may break the limits: an int leaf at exponent 0 goes back
    // to 0 after a delta of -1.
    m_Attributes.ApplyTypeLimits();
}

void CLeaf::StepValue(int index, int steps)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Values.size())
        return;
    CValue& element = m_Values[index];
    const int count = static_cast<int>(m_Attributes.m_Labels.size());
    if (element.m_bLabelDisplay && count > 0)
    {
        // Labels are stepped through in list order and wrap around. With three labels, one step up
        // from index 2 gives 0. One step down from index 0 gives -1, whose remainder is still
        // negative in C++, so adding the count makes it 2.
        const int current = element.FindLabel();
        int next = (current + steps) % count;
        if (next < 0)
            next += count;
        element.m_Value = m_Attributes.m_Labels[next].value;
        element.Clamp();
    }
    else
    {
        // Three steps at exponent -1 add 0.3.
        element.m_Value += static_cast<float>(steps) * PowerOfTen(m_Attributes.m_StepExponent);
        element.Clamp();
    }
}

void CLeaf::InsertValue(int after)
{
    // An index of -1 inserts at the front, and the index of the last element appends. Inserting
    // after 0 in a, b, c gives a, 0, b, c.
    const std::size_t position = static_cast<std::size_t>(std::max(after + 1, 0));
    if (position > m_Values.size())
        return;
    // Appending at the back of a deque keeps every element where it is; the contents
    // then shift one slot up, so each slot keeps its index.
    AppendValue(0.0f);
    // Runs from the back so that each element is copied before it is overwritten. A pointer to a
    // slot stays valid but then sees the value that moved into it.
    for (std::size_t i = m_Values.size() - 1; i > position; --i)
        m_Values[i] = m_Values[i - 1];
    m_Values[position] = CValue(0.0f, &m_Attributes, true);
}

void CLeaf::EraseValue(int index)
{
    // The last remaining element cannot be erased, since other methods use front() without a
    // check.
    if (m_Values.size() < 2 || index < 0 || static_cast<std::size_t>(index) >= m_Values.size())
        return;
    // Shifting the contents down and dropping the back keeps the addresses of all remaining slots.
    for (std::size_t i = static_cast<std::size_t>(index); i + 1 < m_Values.size(); ++i)
        m_Values[i] = m_Values[i + 1];
    m_Values.pop_back();
}

bool CLeaf::HasChanges() const
{
    // A leaf that is not shown reports no changes, even if its values differ from the saved ones.
    if (!m_bShown)
        return false;
    return std::any_of(m_Values.begin(), m_Values.end(),
                       [](const CValue& value) { return value.HasChanged(); });
}

std::deque<CValue>& CLeaf::GetValueList()
{
    // Asking for the values takes the leaf out of the excluded state, so one that was commented
    // out in the file counts as live again.
    m_Attributes.m_bExcluded = false;
    return m_Values;
}

CValue& CLeaf::GetFirstValue()
{
    m_Attributes.m_bExcluded = false;
    return m_Values.front();
}

std::vector<float> CLeaf::CopyValues()
{
    m_Attributes.m_bExcluded = false;
    std::vector<float> values;
    values.reserve(m_Values.size());
    for (CValue& value : m_Values)
    {
        // Marks every element as used; the mark on the first one decides whether the leaf is saved
        // without "#".
        value.m_bUsed = true;
        values.push_back(value.m_Value);
    }
    return values;
}

float* CLeaf::GetValuePointer()
{
    m_Attributes.m_bExcluded = false;
    m_Values.front().m_bUsed = true;
    // The first element is not removed or moved by Set, InsertValue or EraseValue, so the pointer
    // holds as long as the leaf does. Writing through it bypasses Clamp.
    return &m_Values.front().m_Value;
}

bool CLeaf::SetLabelDisplay(int index, bool on)
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Values.size())
        return false;
    return m_Values[index].SetLabelDisplay(on);
}

bool CLeaf::IsLabelDisplay(int index) const
{
    if (index < 0 || static_cast<std::size_t>(index) >= m_Values.size())
        return false;
    return m_Values[index].IsLabelDisplay();
}

// ---------------------------------------------------------------------------------------

void CBranch::SetExpanded(bool expanded)
{
    m_bExpanded = expanded;
    // Without this a branch could not be closed while something below it is forced open, as
    // IsExpanded would still return true.
    ClearForcedOpen();
}

bool CBranch::IsExpanded() const
{
    return m_bExpanded || HasForcedOpen();
}

bool CBranch::HasForcedOpen() const
{
    if (m_bForcedOpen)
        return true;
    // Looks through the whole subtree, so every ancestor of a forced branch counts as open too and
    // the branch can be reached.
    return std::any_of(m_Branches.begin(), m_Branches.end(),
                       [](const BranchList::value_type& child) { return child.second.HasForcedOpen(); });
}

void CBranch::ClearForcedOpen()
{
    m_bForcedOpen = false;
    for (auto& child : m_Branches)
        child.second.ClearForcedOpen();
}

// A branch keeps no flag of its own: it is excluded when everything below it is, which includes a
// branch without children. The root is never excluded.
bool CBranch::IsExcluded() const
{
    if (m_bRoot)
        return false;
    for (const auto& child : m_Branches)
    {
        if (!child.second.IsExcluded())
            return false;
    }
    for (const auto& child : m_Leaves)
    {
        if (!child.second.IsExcluded())
            return false;
    }
    return true;
}

// One shown leaf anywhere below is enough, so an empty branch is not shown, while the root always
// is.
bool CBranch::IsShown() const
{
    if (m_bRoot)
        return true;
    for (const auto& child : m_Branches)
    {
        if (child.second.IsShown())
            return true;
    }
    for (const auto& child : m_Leaves)
    {
        if (child.second.IsShown())
            return true;
    }
    return false;
}

void CBranch::Exclude()
{
    for (auto& child : m_Branches)
        child.second.Exclude();
    for (auto& child : m_Leaves)
        child.second.Exclude();
}

void CBranch::SetShown(bool shown)
{
    for (auto& child : m_Branches)
        child.second.SetShown(shown);
    for (auto& child : m_Leaves)
        child.second.SetShown(shown);
}

CBranch* CBranch::FindBranchChild(const std::string& name)
{
    auto found = m_BranchIndex.find(name);
    return found == m_BranchIndex.end() ? nullptr : found->second;
}

CLeaf* CBranch::FindLeafChild(const std::string& name)
{
    auto found = m_LeafIndex.find(name);
    return found == m_LeafIndex.end() ? nullptr : found->second;
}

// A second child of a name already indexed stays in the list (and is saved) but is not
// found by name, as a search from the front of the list would not find it either.
CBranch& CBranch::AddBranchChild(const std::string& name)
{
    m_Branches.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
    // The index points at the element in the list, so list elements must keep their addresses for
    // as long as they are indexed.
    m_BranchIndex.emplace(name, &m_Branches.back().second);
    return m_Branches.back().second;
}

CLeaf& CBranch::AddLeafChild(const std::string& name)
{
    m_Leaves.emplace_back(std::piecewise_construct, std::forward_as_tuple(name), std::forward_as_tuple());
    m_LeafIndex.emplace(name, &m_Leaves.back().second);
    return m_Leaves.back().second;
}

// An empty path gives this branch itself, whereas FindLeaf gives null for one.
CBranch* CBranch::FindBranch(const Parts& parts)
{
    CBranch* branch = this;
    for (const std::string& part : parts)
    {
        branch = branch->FindBranchChild(part);
        if (!branch)
            return nullptr;
    }
    return branch;
}

CLeaf* CBranch::FindLeaf(const Parts& parts)
{
    if (parts.empty())
        return nullptr;
    CBranch* branch = this;
    // All parts but the last name branches: "a.b.c" goes through a and b and then looks for the
    // leaf c. Branches and leaves have separate indexes, so one name may stand for both.
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
        branch = branch->FindBranchChild(parts[i]);
        if (!branch)
            return nullptr;
    }
    return branch->FindLeafChild(parts.back());
}

CLeaf* CBranch::SetLeaf(const Parts& parts, const CAttributes& attributes, const std::vector<float>& values)
{
    if (parts.empty())
        return nullptr;
    // Checked before the walk, so a refused name leaves no half-built branches. It also bounds the
    // depth of methods that call themselves for each level, such as SaveValues.
    if (parts.size() > TuningControl::kDeepestName)
    {
        LogPrint(&g_Log, "Tuning: value \"%.64s...\" has %u name parts, more than %u; refused\n",
                 parts.front().c_str(), static_cast<unsigned>(parts.size()),
                 static_cast<unsigned>(TuningControl::kDeepestName));
        return nullptr;
    }
    CBranch* branch = this;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i)
    {
        CBranch* child = branch->FindBranchChild(parts[i]);
        branch = child ? child : &branch->AddBranchChild(parts[i]);
    }
    CLeaf* leaf = branch->FindLeafChild(parts.back());
    if (!leaf)
        leaf = &branch->AddLeafChild(parts.back());
    // An existing leaf is refilled rather than replaced, so pointers to it stay valid.
    leaf->Set(attributes, values);
    return leaf;
}

void CBranch::ExpandPath(const Parts& parts)
{
    CBranch* branch = this;
    for (const std::string& part : parts)
    {
        // Opens each branch on the way down. If a part is missing, the ones opened before it stay
        // open.
        branch = branch->FindBranchChild(part);
        if (!branch)
            return;
        branch->SetExpanded(true);
    }
}

bool CBranch::HasChanges() const
{
    for (const auto& child : m_Branches)
    {
        if (child.second.HasChanges())
            return true;
    }
    for (const auto& child : m_Leaves)
    {
        if (child.second.HasChanges())
            return true;
    }
    return false;
}
