// Reading and writing single values of an open registry key, with defaults.
#include "Engine/Utils/RegistryValues.h"

#include <cstring>

namespace
{

// Copies `text` into `buffer` of `size` bytes, cut to fit, always terminated.
void CopyBounded(char* buffer, DWORD size, const char* text)
{
    // Nothing can be stored without at least one byte for the terminator, and size - 1 below would
    // wrap to a huge number for a size of 0.
    if (!buffer || size == 0)
        return;
    const std::size_t length = text ? std::strlen(text) : 0;
    // With size 4, "abcdef" has length 6, so 3 bytes are copied and the terminator lands in
    // buffer[3].
    const std::size_t copied = length < size ? length : size - 1;
    // A null text has length 0 and leaves an empty buffer; memcpy is not called with the null
    // source.
    if (copied)
        std::memcpy(buffer, text, copied);
    buffer[copied] = '\0';
}

// Succeeds only for a value of exactly `size` bytes: a larger one fails the query, a smaller one
// fails the comparison of readSize. The registry type is not asked for, so four bytes of
// REG_BINARY also pass as a DWORD.
bool QueryFixed(HKEY key, const char* name, void* data, DWORD size)
{
    DWORD readSize = size;
    return RegQueryValueExA(key, name, nullptr, nullptr, static_cast<BYTE*>(data), &readSize) ==
               ERROR_SUCCESS &&
           readSize == size;
}

} // namespace

namespace DXUtil
{

// Returns S_OK in every case, so the caller cannot tell a stored text from the default. The
// default is used when the value is absent, of another type, too long for the buffer, or fills it
// without a terminator.
HRESULT RegReadString(HKEY key, const char* name, char* buffer, DWORD size, const char* defaultText)
{
    if (!buffer || size == 0)
        return S_OK;
    // Goes in as the capacity and comes back as the number of bytes stored.
    DWORD readSize = size;
    DWORD type = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buffer), &readSize) ==
            ERROR_SUCCESS &&
        (type == REG_SZ || type == REG_EXPAND_SZ))
    {
        // A value stored without its terminating zero gets one after it when there
        // is room; one that fills the buffer must end in its own.
        if (readSize < size)
        {
            buffer[readSize] = '\0';
            return S_OK;
        }
        // Here readSize equals size, so a terminator after the data would fall outside the buffer.
        // With size 4, a stored "abc" and its zero are accepted, while four letters without a zero
        // give way to the default.
        if (buffer[size - 1] == '\0')
            return S_OK;
    }
    CopyBounded(buffer, size, defaultText);
    return S_OK;
}

// A null text is stored as an empty string, not as a deleted value.
HRESULT RegWriteString(HKEY key, const char* name, const char* text)
{
    const char* value = text ? text : "";
    return RegSetValueExA(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value),
                          static_cast<DWORD>(std::strlen(value) + 1)) == ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

HRESULT RegReadInt(HKEY key, const char* name, DWORD* value, DWORD defaultValue)
{
    if (!value)
        return S_OK;
    // The query writes here, so the caller's variable receives either the whole stored number or
    // the default.
    DWORD data = 0;
    *value = QueryFixed(key, name, &data, sizeof(data)) ? data : defaultValue;
    return S_OK;
}

// A stored nonzero number is passed on unchanged: 2 comes back as 2, so compare the result with
// zero, not with TRUE.
HRESULT RegReadBool(HKEY key, const char* name, BOOL* value, BOOL defaultValue)
{
    if (!value)
        return S_OK;
    DWORD data = 0;
    *value = QueryFixed(key, name, &data, sizeof(data)) ? static_cast<BOOL>(data) : defaultValue;
    return S_OK;
}

HRESULT RegReadGuid(HKEY key, const char* name, GUID* value, const GUID& defaultValue)
{
    if (!value)
        return S_OK;
    GUID data;
    *value = QueryFixed(key, name, &data, sizeof(data)) ? data : defaultValue;
    return S_OK;
}

HRESULT RegWriteInt(HKEY key, const char* name, DWORD value)
{
    return RegSetValueExA(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
                   ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

HRESULT RegWriteBool(HKEY key, const char* name, BOOL value)
{
    const DWORD data = static_cast<DWORD>(value);
    return RegWriteInt(key, name, data);
}

HRESULT RegWriteGuid(HKEY key, const char* name, const GUID& value)
{
    // Written as the 16 bytes of the structure in memory, the exact size that RegReadGuid insists
    // on.
    return RegSetValueExA(key, name, 0, REG_BINARY, reinterpret_cast<const BYTE*>(&value), sizeof(value)) ==
                   ERROR_SUCCESS
               ? S_OK
               : E_FAIL;
}

} // namespace DXUtil
