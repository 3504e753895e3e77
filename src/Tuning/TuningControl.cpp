// Reading values by dotted name, and the change handlers bound to them.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Utils/NameMatch.h"

#include <boost/algorithm/string/classification.hpp>
#include <boost/algorithm/string/join.hpp>
#include <boost/algorithm/string/split.hpp>

#include <set>

namespace
{

// Splits at each dot without merging neighbours, so "Camera.Fov" gives "Camera" and "Fov", while
// "A..B" keeps an empty middle part and an empty name gives one empty part.
TuningControl::Parts SplitName(const std::string& name)
{
    TuningControl::Parts parts;
    boost::algorithm::split(parts, name, boost::algorithm::is_any_of("."));
    return parts;
}

// The index sequence sizes the array and expands it into the handler's separate arguments, so a
// three-name entry calls its function with values[0], values[1], values[2]. Going through GetValue
// means a missing leaf is created instead of a null being dereferenced.
template <typename Entry, std::size_t... I>
void CallEntry(TuningControl& control, const Entry& entry, std::index_sequence<I...>)
{
    float values[sizeof...(I)];
    // Values are read in name order.
    std::size_t index = 0;
    for (const std::string& name : entry.names)
        values[index++] = *control.GetValue(name);
    entry.function(values[I]...);
}

template <typename Entry> void CallEntry(TuningControl& control, const Entry& entry)
{
    CallEntry(control, entry, std::make_index_sequence<std::tuple_size<decltype(entry.names)>::value>());
}

// The handler runs while the iterator still points at its entry, so a handler must not remove that
// entry from inside its own call.
template <typename Map> void CallEntriesUnder(TuningControl& control, Map& handlers, const std::string& name)
{
    auto range = handlers.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        CallEntry(control, it->second);
}

// A multi-name handler has an entry under each of its names, so one pass over the map calls a
// two-name handler twice.
template <typename Map> void CallAllEntries(TuningControl& control, Map& handlers)
{
    for (auto it = handlers.begin(); it != handlers.end(); ++it)
        CallEntry(control, it->second);
}

template <typename Map> void EraseMatching(Map& handlers, const std::regex& pattern)
{
    for (auto it = handlers.begin(); it != handlers.end();)
    {
        // Only the entry whose own key matches goes. The copies of a multi-name handler under
        // names that don't match stay and are still called for those names.
        if (SearchBoundedName(it->first, pattern, "TuningControl::RemoveHandlers"))
            it = handlers.erase(it);
        else
            ++it;
    }
}

// Relies on the map's sort order: names sharing a prefix are neighbours, and lower_bound finds the
// first of them. The test is plain text with no regard to dots, so "Cam" also covers "Camera.Fov",
// and an empty prefix removes every entry.
template <typename Map> void ErasePrefixed(Map& handlers, const std::string& prefix)
{
    auto first = handlers.lower_bound(prefix);
    auto last = first;
    while (last != handlers.end() && last->first.compare(0, prefix.size(), prefix) == 0)
        ++last;
    handlers.erase(first, last);
}

// Registers one entry under each of its names (the first name first), then reads the
// values from the last name to the first, which creates missing leaves in that order,
// and calls the handler once.
template <typename Map, typename F, typename... Names>
void AddMultiHandler(TuningControl& control, Map& handlers, F function, const Names&... names)
{
    typename Map::mapped_type entry{std::move(function), {names...}};
    // Each name gets its own copy of the entry, so a function object that carries state does not
    // share it between names.
    for (const std::string& name : entry.names)
        handlers.emplace(name, entry);
    for (auto it = entry.names.rbegin(); it != entry.names.rend(); ++it)
        control.GetValue(*it);
    // Calling the local entry, not the stored ones, is what keeps this first call to one, however
    // many names there are.
    CallEntry(control, entry);
}

} // namespace

TuningControl::TuningControl() : m_Loader(&m_Root, CStructLoader::kExcludeCommented)
{
    m_Root.SetRoot(true);
}

TuningControl::~TuningControl() = default;

// Looks in the tree first, then among the refused leaves, and creates a leaf holding 0.0 only when
// both fail. The result is never null, which the callers rely on when they dereference it. The
// array flag counts only at creation; a leaf that already exists keeps its own kind.
TuningControl::CLeaf* TuningControl::FindOrCreateNode(const std::string& name, bool array)
{
    const Parts parts = SplitName(name);
    if (CLeaf* leaf = m_Root.FindLeaf(parts))
        return leaf;
    auto refused = m_RefusedLeaves.find(name);
    if (refused != m_RefusedLeaves.end())
        return &refused->second;
    CAttributes attributes;
    attributes.m_bArray = array;
    if (CLeaf* leaf = m_Root.SetLeaf(parts, attributes, {0.0f}))
        return leaf;
    // The tree did not take the name, so the leaf lives outside it, keyed by the full dotted name.
    // Later calls find it there and get the same storage, but it has no line in the editor, which
    // walks the tree.
    CLeaf& leaf = m_RefusedLeaves[name];
    leaf.Set(attributes, {0.0f});
    return &leaf;
}

// Refused leaves count as existing; otherwise GetFloat and GetCValue would write their default
// over a refused leaf's value on every call.
bool TuningControl::Exists(const std::string& name)
{
    return m_Root.FindLeaf(SplitName(name)) != nullptr || m_RefusedLeaves.count(name) != 0;
}

float* TuningControl::GetValue(const std::string& name)
{
    return FindOrCreateNode(name, false)->GetValuePointer();
}

// The default is written only when the name is new. After GetFloat("A.B", 1.0f) has created the
// leaf, GetFloat("A.B", 5.0f) returns the stored value and ignores the 5.
float* TuningControl::GetFloat(const std::string& name, float defaultValue)
{
    if (!Exists(name))
        *FindOrCreateNode(name, false)->GetValuePointer() = defaultValue;
    return GetValue(name);
}

TuningControl::CValue& TuningControl::GetCValue(const std::string& name, float defaultValue)
{
    if (!Exists(name))
        *FindOrCreateNode(name, false)->GetValuePointer() = defaultValue;
    return FindOrCreateNode(name, false)->GetFirstValue();
}

// A name not seen before becomes an array leaf with one element, 0.0.
std::vector<float> TuningControl::GetValues(const std::string& name)
{
    return FindOrCreateNode(name, true)->CopyValues();
}

void TuningControl::AddChangeHandler(const std::string& name, Handler1 function)
{
    // The handler is stored before its first call and called through the stored copy, because the
    // parameter has been moved from by then.
    auto entry = m_Handlers1.emplace(name, std::move(function));
    const float value = *GetValue(name);
    entry->second(value);
}

void TuningControl::AddOwnedChangeHandler(const std::string& name, std::weak_ptr<const void> owner,
                                          Handler1 function)
{
    // Sweeping at each registration keeps handlers of dead owners from piling up when owners come
    // and go.
    RemoveExpiredHandlers();
    AddChangeHandler(name, COwnedHandler{std::move(owner), std::move(function)});
}

std::size_t TuningControl::RemoveExpiredHandlers()
{
    std::size_t removed = 0;
    for (auto it = m_Handlers1.begin(); it != m_Handlers1.end();)
    {
        // target returns null for a handler added without an owner, so such handlers are never
        // swept here.
        const COwnedHandler* owned = it->second.target<COwnedHandler>();
        if (owned && owned->owner.expired())
        {
            it = m_Handlers1.erase(it);
            ++removed;
        }
        else
        {
            ++it;
        }
    }
    return removed;
}

// The function runs once at registration and again whenever either name is notified, with both
// current values in parameter order.
void TuningControl::AddChangeHandler2(const std::string& name1, const std::string& name2, Handler2 function)
{
    AddMultiHandler(*this, m_Handlers2, std::move(function), name1, name2);
}

void TuningControl::AddChangeHandler3(const std::string& name1, const std::string& name2,
                                      const std::string& name3, Handler3 function)
{
    AddMultiHandler(*this, m_Handlers3, std::move(function), name1, name2, name3);
}

void TuningControl::AddChangeHandler4(const std::string& name1, const std::string& name2,
                                      const std::string& name3, const std::string& name4, Handler4 function)
{
    AddMultiHandler(*this, m_Handlers4, std::move(function), name1, name2, name3, name4);
}

void TuningControl::AddChangeHandler5(const std::string& name1, const std::string& name2,
                                      const std::string& name3, const std::string& name4,
                                      const std::string& name5, Handler5 function)
{
    AddMultiHandler(*this, m_Handlers5, std::move(function), name1, name2, name3, name4, name5);
}

void TuningControl::NotifyHandlers(const std::string& name)
{
    auto range = m_Handlers1.equal_range(name);
    // The value is read again for each handler, so if one handler writes to it, the next one sees
    // the new value.
    for (auto it = range.first; it != range.second; ++it)
        it->second(*GetValue(name));
    CallEntriesUnder(*this, m_Handlers2, name);
    CallEntriesUnder(*this, m_Handlers3, name);
    CallEntriesUnder(*this, m_Handlers4, name);
    CallEntriesUnder(*this, m_Handlers5, name);
}

void TuningControl::NotifyAllHandlers()
{
    for (auto it = m_Handlers1.begin(); it != m_Handlers1.end(); ++it)
        it->second(*GetValue(it->first));
    CallAllEntries(*this, m_Handlers2);
    CallAllEntries(*this, m_Handlers3);
    CallAllEntries(*this, m_Handlers4);
    CallAllEntries(*this, m_Handlers5);
}

// Single-name handlers get the value passed in, but multi-name handlers read theirs from the
// leaves, so the caller must store the new value before calling this. The general change handler
// is optional and runs first; NotifyHandlers and NotifyAllHandlers don't call it.
void TuningControl::NotifyValueChanged(float value, const std::string& name)
{
    if (m_pChangeHandler)
        m_pChangeHandler->OnValueChanged(name, value);
    auto range = m_Handlers1.equal_range(name);
    for (auto it = range.first; it != range.second; ++it)
        it->second(value);
    CallEntriesUnder(*this, m_Handlers2, name);
    CallEntriesUnder(*this, m_Handlers3, name);
    CallEntriesUnder(*this, m_Handlers4, name);
    CallEntriesUnder(*this, m_Handlers5, name);
}

// The first rule that matches decides and its result is not fed to later rules. In the
// replacement, & stands for the whole match, \0 to \9 for a group, and a backslash before another
// character gives that character. If group 1 is "Cam", "View.\1" becomes "View.Cam". An empty
// result means no rule applied.
std::string TuningControl::RemapName(const std::string& name) const
{
    for (const auto& rule : m_RemapRules)
    {
        std::smatch match;
        if (!MatchBoundedName(name, rule.first, "TuningControl::RemapName", &match))
            continue;
        const std::string& replacement = rule.second;
        std::string result;
        for (std::size_t i = 0; i < replacement.size(); ++i)
        {
            const char c = replacement[i];
            if (c == '&')
                result += match[0].str();
            else if (c == '\\')
            {
                // A backslash at the very end has nothing to escape and is dropped.
                if (++i == replacement.size())
                    break;
                const char next = replacement[i];
                if (next >= '0' && next <= '9')
                {
                    const std::size_t group = static_cast<std::size_t>(next - '0');
                    // A group number the pattern doesn't have adds nothing.
                    if (group < match.size())
                        result += match[group].str();
                }
                else
                    result += next;
            }
            else
                result += c;
        }
        return result;
    }
    return std::string();
}

void TuningControl::RemapHandlers(const std::string& pattern, const std::string& replacement)
{
    // The regex is built before the list grows, so a malformed pattern throws and leaves the rules
    // as they were. The new rule goes last, so older rules take precedence over it.
    m_RemapRules.emplace_back(std::regex(pattern, std::regex::ECMAScript), replacement);

    // Moves are collected first, because inserting new names during the walk could put them ahead
    // of the iterator and remap them again.
    std::vector<std::pair<std::string, std::string>> moves;
    std::set<std::string> newNames;
    // upper_bound skips the other handlers of the same name, so each distinct name is remapped
    // once.
    for (auto it = m_Handlers1.begin(); it != m_Handlers1.end(); it = m_Handlers1.upper_bound(it->first))
    {
        std::string newName = RemapName(it->first);
        // A rule that gives a name back unchanged would move its handlers onto themselves.
        if (newName.empty() || newName == it->first)
            continue;
        moves.emplace_back(it->first, newName);
        newNames.insert(std::move(newName));
    }

    for (const auto& move : moves)
    {
        auto range = m_Handlers1.equal_range(move.first);
        std::vector<Handler1> handlers;
        for (auto it = range.first; it != range.second; ++it)
            handlers.push_back(it->second);
        m_Handlers1.erase(move.first);
        for (Handler1& handler : handlers)
            m_Handlers1.emplace(move.second, std::move(handler));
        FindOrCreateNode(move.first, false)->Exclude();
    }

    // Notified after all moves are done. The set makes two old names that map to one new name
    // cause a single notification.
    for (const std::string& name : newNames)
    {
        // Reading the value creates it when missing, makes it visible and marks it used.
        GetValue(name);
        NotifyHandlers(name);
    }
}

void TuningControl::RemoveHandlers(const std::string& pattern)
{
    const std::regex expression = CompileBoundedPattern(pattern);
    EraseMatching(m_Handlers1, expression);
    EraseMatching(m_Handlers2, expression);
    EraseMatching(m_Handlers3, expression);
    EraseMatching(m_Handlers4, expression);
    EraseMatching(m_Handlers5, expression);
}

void TuningControl::RemoveHandlersWithPrefix(const std::string& prefix)
{
    ErasePrefixed(m_Handlers1, prefix);
    ErasePrefixed(m_Handlers2, prefix);
    ErasePrefixed(m_Handlers3, prefix);
    ErasePrefixed(m_Handlers4, prefix);
    ErasePrefixed(m_Handlers5, prefix);
}

std::string TuningControl::SetParseErrorMessage(const std::string& text)
{
    return m_Loader.SetParseErrorMessage(text);
}
