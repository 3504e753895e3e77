// The settings tree in the registry: one key per store, each value a REG_SZ text made
// of its type number, ": " and the value.
#include "Engine/Tuning/SettingsStore.h"

#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <vector>

namespace
{

// Closes a registry key when it goes out of scope.
class CKey
{
public:
    CKey() = default;
    CKey(const CKey&) = delete;
    CKey& operator=(const CKey&) = delete;
    ~CKey()
    {
        if (m_hKey)
            RegCloseKey(m_hKey);
    }
    HKEY* operator&() { return &m_hKey; }
    operator HKEY() const { return m_hKey; }

private:
    HKEY m_hKey = nullptr;
};

std::string RegistryText(const NodeValue& value)
{
    switch (value.GetType())
    {
    case NodeValue::kFloat:
        return FormatString("%u: %f", 1u, value.GetFloat());
    case NodeValue::kInt:
        return FormatString("%u: %i", 2u, value.GetInt());
    default:
        // Whole, whatever its length: FormatString would cut a long text.
        return "3: " + value.GetString();
    }
}

// "%i" rules: decimal, "0x" hexadecimal or a leading-0 octal, with an optional sign.
// Text that holds no number reads as 0.
int ReadInt(const std::string& text)
{
    errno = 0;
    const long number = std::strtol(text.c_str(), nullptr, 0);
    return errno == ERANGE ? 0 : static_cast<int>(number);
}

float ReadFloat(const std::string& text)
{
    return std::strtof(text.c_str(), nullptr);
}

} // namespace

bool Node::SaveToRegistry(HKEY parent, const std::string& subKey) const
{
    const REGSAM view = m_bUse64BitView ? KEY_WOW64_64KEY : 0;
    CKey key;
    // Creating the child stores' subkeys needs KEY_CREATE_SUB_KEY on this key.
    if (RegCreateKeyExA(parent, subKey.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_QUERY_VALUE | view, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return false;

    for (const auto& item : m_Values)
    {
        const NodeValue& value = item.second;
        if (value.GetType() == NodeValue::kStore)
        {
            if (!value.GetStore()->SaveToRegistry(key, item.first))
                return false;
            continue;
        }
        if (value.GetType() == NodeValue::kEmpty)
            continue;
        if (value.GetType() == NodeValue::kString && value.GetString().empty())
        {
            // A cleared text must not come back from an older save.
            const LSTATUS status = RegDeleteValueA(key, item.first.c_str());
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND)
                return false;
            continue;
        }
        const std::string text = RegistryText(value);
        if (RegSetValueExA(key, item.first.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                           static_cast<DWORD>(text.size())) != ERROR_SUCCESS)
            return false;
    }
    RegFlushKey(key);
    return true;
}

bool Node::LoadFromRegistry(HKEY parent, const std::string& subKey)
{
    return LoadKey(parent, subKey, 0);
}

bool Node::LoadKey(HKEY parent, const std::string& subKey, std::size_t depth)
{
    const REGSAM view = m_bUse64BitView ? KEY_WOW64_64KEY : 0;
    CKey key;
    if (RegOpenKeyExA(parent, subKey.c_str(), 0, KEY_READ | view, &key) != ERROR_SUCCESS)
        return false;
    DWORD subKeyCount = 0, longestSubKey = 0, valueCount = 0, longestName = 0, longestData = 0;
    if (RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeyCount, &longestSubKey, nullptr, &valueCount,
                         &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return false;

    // Buffers sized from the key itself, so no name or text is too long to be read.
    std::vector<char> name(std::max<DWORD>(longestSubKey, longestName) + 2);
    const bool tooDeep = depth >= kDeepestPath;
    if (tooDeep && subKeyCount > 0)
        LogPrint(&g_Log,
                 "Settings: registry key \"%.64s\" lies %u stores deep; its %lu subkeys are skipped\n",
                 subKey.c_str(), static_cast<unsigned>(depth), static_cast<unsigned long>(subKeyCount));
    for (DWORD index = 0; !tooDeep; ++index)
    {
        DWORD length = static_cast<DWORD>(name.size());
        if (RegEnumKeyExA(key, index, name.data(), &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        const std::string childName(name.data(), length);
        NodeValue& child = m_Values[childName];
        if (child.GetType() != NodeValue::kStore)
            child = NodeValue(new Node());
        if (!child.GetStore()->LoadKey(key, childName, depth + 1))
            return false;
    }

    // The buffer for values follows the longest one in the key, up to a bound: a value
    // longer than that cannot be a setting and is skipped, not allocated for.
    constexpr DWORD kLongestValueData = 64 * 1024;
    if (longestData > kLongestValueData)
        LogPrint(&g_Log,
                 "Settings: registry key \"%.64s\" holds a value of %lu bytes; values over %lu bytes are "
                 "skipped\n",
                 subKey.c_str(), static_cast<unsigned long>(longestData),
                 static_cast<unsigned long>(kLongestValueData));
    std::vector<BYTE> data(std::min(longestData, kLongestValueData) + 1);
    for (DWORD index = 0; index < valueCount; ++index)
    {
        DWORD nameLength = static_cast<DWORD>(name.size());
        DWORD dataLength = static_cast<DWORD>(data.size());
        DWORD type = 0;
        if (RegEnumValueA(key, index, name.data(), &nameLength, nullptr, &type, data.data(), &dataLength) !=
            ERROR_SUCCESS)
            continue;
        std::string text(reinterpret_cast<const char*>(data.data()), dataLength);
        // Values written by other tools may carry their terminating zeros.
        while (!text.empty() && text.back() == '\0')
            text.pop_back();
        if (text.size() < 3 || text[1] != ':' || text[2] != ' ' || text[0] < '1' || text[0] > '3')
            continue;
        const std::string body = text.substr(3);
        NodeValue& value = m_Values[std::string(name.data(), nameLength)];
        if (text[0] == '1')
            value = NodeValue(ReadFloat(body));
        else if (text[0] == '2')
            value = NodeValue(ReadInt(body));
        else
            value = NodeValue(body);
    }
    return true;
}
