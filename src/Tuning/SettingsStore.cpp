// The settings tree in memory and its text-file form.
#include "Engine/Tuning/SettingsStore.h"

#include "Engine/Utils/Log.h"

#include <algorithm>
#include <fstream>

NodeValue::NodeValue(Node* store) : m_Type(kStore), m_pStore(store) {}

// The type and the numbers are copied, not reset, so a moved-from value still reports its old
// type. Assign it anew before reading it.
NodeValue::NodeValue(NodeValue&& other) noexcept
    : m_Type(other.m_Type), m_pStore(std::move(other.m_pStore)), m_Float(other.m_Float), m_Int(other.m_Int),
      m_Text(std::move(other.m_Text))
{
}

NodeValue& NodeValue::operator=(NodeValue&& other) noexcept
{
    // Moving a string onto itself leaves its content unspecified, hence the check.
    if (this != &other)
    {
        m_Type = other.m_Type;
        m_pStore = std::move(other.m_pStore);
        m_Float = other.m_Float;
        m_Int = other.m_Int;
        m_Text = std::move(other.m_Text);
    }
    return *this;
}

NodeValue::~NodeValue() = default;

// ---------------------------------------------------------------------------------------

Node::Node() : m_bUse64BitView(true) {}

Node::~Node() = default;

namespace
{

// The number of stores `path` passes through: every "/" but a final one.
std::size_t StoresPassed(const std::string& path)
{
    // "a/b/c" passes through 2 stores; "a/b/" has two slashes but passes through 1, as its last
    // slash only ends the name. The empty check must come before back(), which needs a character.
    std::size_t count = static_cast<std::size_t>(std::count(path.begin(), path.end(), '/'));
    if (!path.empty() && path.back() == '/')
        --count;
    return count;
}

} // namespace

// Each step takes the text up to the next "/" as the name in the current store; the
// text after it, unless empty, goes on in that name's store. Walked in a loop, not by
// recursion, and without copying the rest of the path at each level.
NodeValue& Node::Get(const std::string& path)
{
    // Tested before the walk, so a path that is too deep adds no stores. Exactly kDeepestPath
    // stores are still accepted.
    if (StoresPassed(path) > kDeepestPath)
    {
        LogPrint(&g_Log, "Settings: path \"%.64s...\" passes through more than %u stores; refused\n",
                 path.c_str(), static_cast<unsigned>(kDeepestPath));
        throw KeyNotFound();
    }
    Node* node = this;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        const std::string head = path.substr(start, slash == std::string::npos ? slash : slash - start);
        auto found = node->m_Values.find(head);
        // A final "/" is ignored, so "a/b/" and "a/b" reach the same value. A missing name is
        // added here, which means that even a lookup can change the tree.
        if (slash == std::string::npos || slash + 1 == path.size())
            return found != node->m_Values.end() ? found->second : node->m_Values[head];
        // A missing store is created on the way; a number or text in its place throws. The throw
        // leaves the tree as it was: once one store has been created, everything below it is new
        // too, so no later name can be in the way.
        if (found == node->m_Values.end())
            node = (node->m_Values[head] = NodeValue(new Node())).GetStore();
        else if (Node* store = found->second.GetStore())
            node = store;
        else
            throw KeyNotFound();
        start = slash + 1;
    }
}

// Get adds a missing path, so asking for it leaves an entry there even when the fallback is
// returned. KeyNotFound from either path goes on to the caller.
NodeValue& Node::GetWithFallback(const std::string& path, const std::string& fallbackPath)
{
    NodeValue& value = Get(path);
    if (value.GetType() == NodeValue::kEmpty)
        return Get(fallbackPath);
    return value;
}

// Follows the same path rules as Get but adds nothing and does not throw. The type must match
// exactly: a float at "a/b" is not found when asked for as kInt.
bool Node::Contains(const std::string& path, int type) const
{
    const Node* node = this;
    std::size_t start = 0;
    for (;;)
    {
        const std::size_t slash = path.find('/', start);
        const std::string head = path.substr(start, slash == std::string::npos ? slash : slash - start);
        auto found = node->m_Values.find(head);
        if (found == node->m_Values.end())
            return false;
        if (slash == std::string::npos || slash + 1 == path.size())
            return found->second.GetType() == type;
        node = found->second.GetStore();
        if (!node)
            return false;
        start = slash + 1;
    }
}

// A store writes no record of its own, only its name in front of its children's paths: an int 5
// named "b" in store "a" gives the lines "a/b", the number of kInt and "5". A store with nothing
// in it therefore leaves no trace in the file.
void Node::SaveText(std::ostream& stream, const std::string& prefix) const
{
    for (const auto& item : m_Values)
    {
        const NodeValue& value = item.second;
        const std::string path = prefix + item.first;
        switch (value.GetType())
        {
        case NodeValue::kStore:
            value.GetStore()->SaveText(stream, path + "/");
            break;
        case NodeValue::kFloat:
            stream << path << '\n' << value.GetType() << '\n' << value.GetFloat() << '\n';
            break;
        case NodeValue::kInt:
            stream << path << '\n' << value.GetType() << '\n' << value.GetInt() << '\n';
            break;
        case NodeValue::kString:
            stream << path << '\n' << value.GetType() << '\n' << value.GetString() << '\n';
            break;
        // Only two lines here. LoadFromTextFile likewise reads no value line for such a type, so
        // the records after it stay in step.
        default:
            stream << path << '\n' << value.GetType() << '\n';
            break;
        }
    }
}

void Node::SaveToTextFile(const std::string& fileName) const
{
    std::ofstream stream(fileName);
    if (stream)
        SaveText(stream, std::string());
}

namespace
{

// A path that runs through a value that is not a store is skipped.
void AssignAt(Node& node, const std::string& path, NodeValue value)
{
    // Get also throws for a path that is too deep. Catching it here costs the load that one
    // record, and the reading goes on.
    try
    {
        node.Get(path) = std::move(value);
    }
    catch (const Node::KeyNotFound&)
    {
    }
}

} // namespace

// Merges into the current tree: names not in the file stay, and a path that occurs twice keeps its
// last value. False means only that the file could not be opened; a record that is cut short or
// malformed ends the loop, and what was read before it is kept.
bool Node::LoadFromTextFile(const std::string& fileName)
{
    std::ifstream stream(fileName);
    if (!stream)
        return false;
    std::string path, rest;
    while (std::getline(stream, path))
    {
        if (!path.empty() && path.back() == '\r')
            path.pop_back();
        int type = 0;
        // The >> stops right behind the number, so getline must take the rest of that line, or the
        // next read would get this remainder instead of the following line.
        if (!(stream >> type) || !std::getline(stream, rest))
            break;
        if (type == NodeValue::kFloat)
        {
            float number = 0.0f;
            if (!(stream >> number) || !std::getline(stream, rest))
                break;
            AssignAt(*this, path, NodeValue(number));
        }
        else if (type == NodeValue::kInt)
        {
            int number = 0;
            if (!(stream >> number) || !std::getline(stream, rest))
                break;
            AssignAt(*this, path, NodeValue(number));
        }
        else if (type == NodeValue::kString)
        {
            // Text is read as a whole line, so blanks inside it survive and an empty line gives an
            // empty text.
            std::string text;
            if (!std::getline(stream, text))
                break;
            if (!text.empty() && text.back() == '\r')
                text.pop_back();
            AssignAt(*this, path, NodeValue(text));
        }
    }
    return true;
}
