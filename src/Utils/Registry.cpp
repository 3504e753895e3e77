// The program's registry access.
#include "Engine/Utils/Registry.h"

#include <vector>

#include "Engine/Utils/Log.h"

namespace
{
// Far more than any text the programs keep (a playlist of thousands of full paths
// stays below it); a longer value is another program's doing and is not read, so that
// the size the registry reports never sizes an allocation unchecked.
constexpr DWORD kLongestText = 1024 * 1024;

// The flag asks Windows for the 64-bit view of the registry, which a 32-bit process does not get
// by default.
REGSAM ViewFlag(bool want64)
{
    return want64 && IsWow64() ? KEY_WOW64_64KEY : 0;
}

} // namespace

namespace Registry
{

// Queries twice: first for type and size, then for the data once the size has passed the limit.
// `text` is left unchanged on failure.
HRESULT ReadString(HKEY root, const char* subKey, const char* valueName, std::string& text, bool want64)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ | ViewFlag(want64), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, valueName, nullptr, &type, nullptr, &size) != ERROR_SUCCESS || type != REG_SZ)
    {
        RegCloseKey(key);
        return E_FAIL;
    }
    if (size > kLongestText)
    {
        LogPrint(&g_Log, "Registry: value \"%.64s\" holds %lu bytes, more than %lu; not read\n",
                 valueName ? valueName : "", static_cast<unsigned long>(size),
                 static_cast<unsigned long>(kLongestText));
        RegCloseKey(key);
        return E_FAIL;
    }
    // One spare zero: the stored bytes need not end in one.
    std::vector<char> buffer(static_cast<std::size_t>(size) + 1, '\0');
    // Passes the stored size and not the buffer's, so the spare zero is never overwritten. A value
    // that has grown since the first query makes the second one fail.
    DWORD readSize = size;
    const LONG queried =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(buffer.data()), &readSize);
    // Closing comes first in the condition, so the key is released whatever the query returned.
    // The type is tested again because the value may have changed between the queries.
    if (RegCloseKey(key) != ERROR_SUCCESS || queried != ERROR_SUCCESS || type != REG_SZ || readSize > size)
        return E_FAIL;
    if (readSize != 0)
    {
        std::size_t length = 0;
        // Stops at the first zero: the three bytes of `ab` with its terminator give length 2.
        while (length < readSize && buffer[length] != '\0')
            ++length;
        text.assign(buffer.data(), length);
    }
    return S_OK;
}

// Reads from HKEY_LOCAL_MACHINE, and `value` is written only on success, so a caller can preset a
// default.
HRESULT ReadDword(const char* subKey, const char* valueName, DWORD& value)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_READ | ViewFlag(true), &key) != ERROR_SUCCESS)
        return E_FAIL;
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    const LONG queried =
        RegQueryValueExA(key, valueName, nullptr, &type, reinterpret_cast<BYTE*>(&data), &size);
    // The size is tested as well as the type, since the stored type does not guarantee four bytes
    // of data.
    if (RegCloseKey(key) != ERROR_SUCCESS || queried != ERROR_SUCCESS || type != REG_DWORD ||
        size != sizeof(data))
        return E_FAIL;
    value = data;
    return S_OK;
}

// Creates the key if it does not exist yet, and opens it for setting values only.
HRESULT WriteString(HKEY root, const char* subKey, const char* valueName, const std::string& text,
                    bool want64)
{
    HKEY key = nullptr;
    char emptyClass[] = "";
    if (RegCreateKeyExA(root, subKey, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | ViewFlag(want64), nullptr, &key, nullptr) != ERROR_SUCCESS)
        return E_FAIL;
    // The size includes the terminating zero, as REG_SZ expects: `ab` is stored as 3 bytes.
    const LONG written =
        RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size() + 1));
    // Asks for the change to be written to disk before returning; the result depends on the set
    // call alone.
    RegFlushKey(key);
    RegCloseKey(key);
    return written == ERROR_SUCCESS ? S_OK : E_FAIL;
}

// A value that does not exist also gives E_FAIL, because the delete call reports it as an error.
HRESULT DeleteValue(const char* subKey, const char* valueName)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, subKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return E_FAIL;
    const LONG deleted = RegDeleteValueA(key, valueName);
    // Closed before either result is looked at, so a failed delete still releases the key.
    const LONG closed = RegCloseKey(key);
    return deleted == ERROR_SUCCESS && closed == ERROR_SUCCESS ? S_OK : E_FAIL;
}

} // namespace Registry
