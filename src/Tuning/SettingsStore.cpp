// The settings tree in memory and its text-file form.
#include "Engine/Tuning/SettingsStore.h"

#include <fstream>

NodeValue::NodeValue(Node* store) : m_Type(kStore), m_pStore(store) {}

NodeValue::NodeValue(NodeValue&& other) noexcept
    : m_Type(other.m_Type), m_pStore(std::move(other.m_pStore)), m_Float(other.m_Float), m_Int(other.m_Int),
      m_Text(std::move(other.m_Text))
{
}

NodeValue& NodeValue::operator=(NodeValue&& other) noexcept
{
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

void SplitPath(const std::string& path, std::string& head, std::string& rest)
{
    const std::size_t slash = path.find('/');
    if (slash == std::string::npos)
    {
        head = path;
        rest.clear();
    }
    else
    {
        head = path.substr(0, slash);
        rest = path.substr(slash + 1);
    }
}

} // namespace

NodeValue& Node::Get(const std::string& path)
{
    std::string head, rest;
    SplitPath(path, head, rest);
    auto found = m_Values.find(head);
    if (found == m_Values.end())
    {
        if (rest.empty())
            return m_Values[head];
        NodeValue& child = m_Values[head] = NodeValue(new Node());
        return child.GetStore()->Get(rest);
    }
    if (rest.empty())
        return found->second;
    if (Node* store = found->second.GetStore())
        return store->Get(rest);
    throw KeyNotFound();
}

NodeValue& Node::GetWithFallback(const std::string& path, const std::string& fallbackPath)
{
    NodeValue& value = Get(path);
    if (value.GetType() == NodeValue::kEmpty)
        return Get(fallbackPath);
    return value;
}

bool Node::Contains(const std::string& path, int type) const
{
    std::string head, rest;
    SplitPath(path, head, rest);
    auto found = m_Values.find(head);
    if (found == m_Values.end())
        return false;
    if (rest.empty())
        return found->second.GetType() == type;
    const Node* store = found->second.GetStore();
    return store && store->Contains(rest, type);
}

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
    try
    {
        node.Get(path) = std::move(value);
    }
    catch (const Node::KeyNotFound&)
    {
    }
}

} // namespace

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
