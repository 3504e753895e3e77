// The identity of an installation in the usage statistics: client id, session
// count and the switch that turns statistics off, under the maker's key.
#include "Engine/Analytics/Analytics.h"

#include <objbase.h>

#include <climits>
#include <cstdio>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"

namespace
{
const char* const kClientGuidValue = "ClientGuid";
const char* const kSessionCountValue = "SessionCount";
const char* const kMeasurementIdValue = "AnalyticsMeasurementId";
// Used by GetMeasurementId when the registry names no other id.
const char* const kDefaultMeasurementId = "G-V3RDALM0NT";

// Stores the text's bytes alone, without a terminating zero, as both values have
// always been stored; readers take the stored bytes as the text.
bool WriteValueText(const char* valueName, const std::string& text)
{
    HKEY key = nullptr;
    char emptyClass[] = "";
    // A 32-bit process on 64-bit Windows would otherwise be redirected to the 32-bit view of this
    // key.
    const REGSAM view = IsWow64() ? KEY_WOW64_64KEY : 0;
    // Opens the key or creates it if absent. Writing under HKEY_LOCAL_MACHINE needs the rights for
    // it; without them the function returns false and stores nothing.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, Analytics::kMakerKey, 0, emptyClass, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | view, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    const LONG written = RegSetValueExA(key, valueName, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.data()),
                                        static_cast<DWORD>(text.size()));
    RegFlushKey(key);
    RegCloseKey(key);
    return written == ERROR_SUCCESS;
}
} // namespace

// The presence of the value decides, not its text: even "0" turns statistics off.
bool IsAnalyticsDisabled()
{
    std::string text;
    return SUCCEEDED(
        Registry::ReadString(HKEY_LOCAL_MACHINE, Analytics::kMakerKey, "DisableAnalytics", text, true));
}

namespace Analytics
{

const char* const kMakerKey = "Software\\Halcyra";

// Gives 36 characters in upper-case hex without braces, which fits the buffer with its terminator.
std::string FormatGuidText(const GUID& guid)
{
    char text[40] = {};
    std::snprintf(text, sizeof(text), "%08lX-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X",
                  static_cast<unsigned long>(guid.Data1), guid.Data2, guid.Data3, guid.Data4[0],
                  guid.Data4[1], guid.Data4[2], guid.Data4[3], guid.Data4[4], guid.Data4[5], guid.Data4[6],
                  guid.Data4[7]);
    return text;
}

// An empty string means that no GUID could be made; GetClientGuid checks for it.
std::string CreateGuidText()
{
    GUID guid = {};
    if (FAILED(CoCreateGuid(&guid)))
        return std::string();
    return FormatGuidText(guid);
}

// Returns the stored id as it is, or makes one and stores it. A new id is handed out only once it
// is written, since an unstored one would make the same installation look new at the next start.
ClientGuid GetClientGuid()
{
    ClientGuid result;
    if (SUCCEEDED(Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, kClientGuidValue, result.id, true)))
        return result;
    const std::string id = CreateGuidText();
    if (id.empty() || !WriteValueText(kClientGuidValue, id))
    {
        LogPrint(&g_Log, "Analytics: the client id cannot be stored\n");
        return ClientGuid();
    }
    result.id = id;
    result.created = true;
    return result;
}

// Returns -1 for anything but plain digits up to INT_MAX, so a sign or a space is refused too.
int ParseSessionCount(const std::string& text)
{
    if (text.empty())
        return -1;
    long long value = 0;
    for (char c : text)
    {
        if (c < '0' || c > '9')
            return -1;
        value = value * 10 + (c - '0');
        // Checked after each digit, so value never exceeds INT_MAX * 10 + 9 and the long long
        // cannot overflow, however long the text.
        if (value > INT_MAX)
            return -1;
    }
    return static_cast<int>(value);
}

// A stored "41" gives 42; a missing or unreadable count starts again at 1. The count is returned
// even when it cannot be written back.
int IncrementSessionCount()
{
    std::string text;
    int count = 1;
    if (SUCCEEDED(Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, kSessionCountValue, text, true)))
    {
        const int stored = ParseSessionCount(text);
        // The largest count stays where it is rather than wrapping to a negative one.
        if (stored >= 0)
            count = stored < INT_MAX ? stored + 1 : INT_MAX;
    }
    WriteValueText(kSessionCountValue, std::to_string(count));
    return count;
}

std::string GetWindowsVersionText()
{
    return GetWindowsVersionText("Software\\Microsoft\\Windows NT\\CurrentVersion");
}

// Windows 10 and later keep "CurrentVersion" at "6.3", so the two numeric values are tried first,
// and both must be there. Older systems have only the text.
std::string GetWindowsVersionText(const char* key)
{
    DWORD major = 0, minor = 0;
    if (SUCCEEDED(Registry::ReadDword(key, "CurrentMajorVersionNumber", major)) &&
        SUCCEEDED(Registry::ReadDword(key, "CurrentMinorVersionNumber", minor)))
        return std::to_string(major) + "." + std::to_string(minor);
    std::string text;
    if (SUCCEEDED(Registry::ReadString(HKEY_LOCAL_MACHINE, key, "CurrentVersion", text, true)) &&
        !text.empty())
        return text;
    return "Unknown";
}

std::string GetMeasurementId()
{
    // The result of the read is not checked, so the default holds only as long as a failed
    // ReadString leaves id untouched.
    std::string id = kDefaultMeasurementId;
    Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, kMeasurementIdValue, id, true);
    return id;
}

} // namespace Analytics
