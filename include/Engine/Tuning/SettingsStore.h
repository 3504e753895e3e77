// The user's settings: a small tree of typed, named values kept in the registry (or a
// text file). Paths separate the names of nested stores with "/".
#pragma once

#include <windows.h>

#include <cstddef>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <string>

class Node;

class NodeValue
{
public:
    enum Type
    {
        kStore = 0,
        kFloat = 1,
        kInt = 2,
        kString = 3,
        kEmpty = 4
    };

    NodeValue() = default;
    NodeValue(int value) : m_Type(kInt), m_Int(value) {}
    NodeValue(float value) : m_Type(kFloat), m_Float(value) {}
    NodeValue(const std::string& text) : m_Type(kString), m_Text(text) {}
    NodeValue(const char* text) : m_Type(kString), m_Text(text ? text : "") {}
    // Takes ownership of `store`.
    NodeValue(Node* store);
    NodeValue(NodeValue&& other) noexcept;
    // Replaces everything the value held; a child store it held is deleted with it.
    NodeValue& operator=(NodeValue&& other) noexcept;
    NodeValue(const NodeValue&) = delete;
    NodeValue& operator=(const NodeValue&) = delete;
    ~NodeValue();

    int GetType() const { return m_Type; }
    int GetInt() const { return m_Type == kInt ? m_Int : 0; }
    unsigned GetUnsigned() const { return m_Type == kInt ? static_cast<unsigned>(m_Int) : 0u; }
    bool GetBool() const { return m_Type == kInt && m_Int != 0; }
    // An int value is not converted.
    float GetFloat() const { return m_Type == kFloat ? m_Float : 0.0f; }
    std::string GetString() const { return m_Type == kString ? m_Text : std::string(); }
    Node* GetStore() const { return m_Type == kStore ? m_pStore.get() : nullptr; }

private:
    int m_Type = kEmpty;
    std::unique_ptr<Node> m_pStore;
    float m_Float = 0.0f;
    int m_Int = 0;
    std::string m_Text;
};

class Node
{
public:
    // A path that runs through a value that is not a store.
    class KeyNotFound : public std::exception
    {
    public:
        const char* what() const noexcept override { return "Node::KeyNotFound"; }
    };

    // The most stores a path may pass through, and the deepest subkey the registry
    // reader descends to. Settings paths name one or two stores ("Display/Monitor1/
    // Width"); saving, loading and destroying a store recurse once per level, so the
    // depth stays bounded whatever a text file or the registry holds.
    static constexpr std::size_t kDeepestPath = 32;

    Node();
    Node(const Node&) = delete;
    Node& operator=(const Node&) = delete;
    ~Node();

    // The value at `path`, created (empty, with any missing stores) when absent. A path
    // through more than kDeepestPath stores creates nothing, is logged and throws
    // KeyNotFound.
    NodeValue& Get(const std::string& path);
    // Get(path), or Get(fallbackPath) when the first is empty.
    NodeValue& GetWithFallback(const std::string& path, const std::string& fallbackPath);
    // Whether the value at `path` exists with exactly this type; creates nothing.
    bool Contains(const std::string& path, int type) const;

    // Registry form: one key per store, child stores as subkeys, every other value a
    // REG_SZ "type: value" ("1: %f", "2: %i", "3: text"). Empty values are not written;
    // a string cleared to "" is removed from the key.
    bool SaveToRegistry(HKEY parent, const std::string& subKey) const;
    // Reads the key into the store, replacing the values it finds; values missing from
    // the registry keep what they held.
    bool LoadFromRegistry(HKEY parent, const std::string& subKey);

    // Text form: per value a path line, a type line and (types 1 to 3) a value line.
    void SaveToTextFile(const std::string& fileName) const;
    bool LoadFromTextFile(const std::string& fileName);

    const std::map<std::string, NodeValue>& GetValues() const { return m_Values; }

private:
    void SaveText(std::ostream& stream, const std::string& prefix) const;
    // `depth` counts the stores above this one.
    bool LoadKey(HKEY parent, const std::string& subKey, std::size_t depth);

    std::map<std::string, NodeValue> m_Values;
    // Registry access goes to the 64-bit view.
    bool m_bUse64BitView;
};
