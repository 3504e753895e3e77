// The settings tree: the defaults, then what the registry holds, then a check of each
// value against the range its reader can use.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "Engine/Screensaver/SettingsTable.h"
#include "Engine/Utils/Log.h"

namespace
{
// Longer registry texts cannot hold a setting; they are not read.
constexpr DWORD kLongestSettingText = 256;

// Checks the registry's own form of one setting, which the tree reader skips silently
// when it is not a typed text: a value of another registry type, a text that is not
// "2: <number>", a number too large for its reader, a text too long to be a setting.
// Returns false, with a log line, when the value is there and cannot be used.
bool IsUsableRegistryValue(HKEY key, const SettingDefault& setting)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, setting.name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return true; // missing: the default holds, nothing to report
    if (type != REG_SZ)
    {
        LogPrint(&g_Log, "Setting %s has registry type %lu, not a text; using the default %i\n", setting.name,
                 static_cast<unsigned long>(type), setting.value);
        return false;
    }
    if (size > kLongestSettingText)
    {
        LogPrint(&g_Log, "Setting %s is a text of %lu bytes; using the default %i\n", setting.name,
                 static_cast<unsigned long>(size), setting.value);
        return false;
    }
    char text[kLongestSettingText + 1] = {};
    DWORD length = kLongestSettingText;
    if (RegQueryValueExA(key, setting.name, nullptr, &type, reinterpret_cast<BYTE*>(text), &length) !=
        ERROR_SUCCESS)
        return true;
    if (std::strncmp(text, "2: ", 3) != 0)
    {
        LogPrint(&g_Log, "Setting %s holds \"%.40s\", not an integer; using the default %i\n", setting.name,
                 text, setting.value);
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text + 3, &end, 0);
    if (errno == ERANGE || number < setting.lowest || number > setting.highest)
    {
        LogPrint(&g_Log, "Setting %s = %.40s lies outside %i..%i; using the default %i\n", setting.name,
                 text + 3, setting.lowest, setting.highest, setting.value);
        return false;
    }
    return true;
}
} // namespace

const std::vector<SettingDefault>& GetSettingDefaults()
{
    static const std::vector<SettingDefault> table = {
        {"EnableMultiMonitorMode", 1, 0, 1},
        {"ShowBlackScreens", 1, 0, 1},
        {"ShowFPS", 0, 0, 1},
        {"GammaControl", 50, 0, 100},
        {"DisableOnMouseActivate", 1, 0, 1},
        {"SoundsVolumePercentage", 100, 0, 100},
        {"MusicVolumePercentage", 100, 0, 100},
        {"DisableSound", 0, 0, 1},
        {"DisableMusic", 0, 0, 1},
        {"MonitorAspectRatio", 4, 0, 5},
        {"WidescreenMode", 0, 0, 1},
        {"HighQualityTextures", 1, 0, 1},
    };
    return table;
}

int CScreensaverApp::GetSettingInt(const std::string& name) const
{
    return m_Settings.Contains(name, NodeValue::kInt) ? const_cast<Node&>(m_Settings).Get(name).GetInt() : 0;
}

void CScreensaverApp::ApplySettings()
{
    for (const SettingDefault& setting : GetSettingDefaults())
        m_Settings.Get(setting.name) = NodeValue(setting.value);
}

int CScreensaverApp::ReadSettings()
{
    LogPrint(&g_Log, "Reading m_Settings\n");
    ApplySettings();
    if (m_Settings.Contains("GraphicsQuality", NodeValue::kInt))
        LogPrint(&g_Log, "Autodetected graphics quality: %i\n", m_Settings.Get("GraphicsQuality").GetInt());
    if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, "Software\\Halcyra\\" + m_strFullName))
        LogPrint(&g_Log, "Warning: Can't load m_Settings!\n");

    // A value of the wrong kind or outside what its reader can use falls back to the
    // default; the registry itself is left as the user (or another tool) wrote it.
    HKEY key = nullptr;
    const std::string keyName = "Software\\Halcyra\\" + m_strFullName;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, keyName.c_str(), 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        key = nullptr;
    for (const SettingDefault& setting : GetSettingDefaults())
    {
        NodeValue& value = m_Settings.Get(setting.name);
        if (key && !IsUsableRegistryValue(key, setting))
            value = NodeValue(setting.value);
        else if (value.GetType() != NodeValue::kInt)
        {
            LogPrint(&g_Log, "Setting %s is not an integer; using the default %i\n", setting.name,
                     setting.value);
            value = NodeValue(setting.value);
        }
        else if (value.GetInt() < setting.lowest || value.GetInt() > setting.highest)
        {
            LogPrint(&g_Log, "Setting %s = %i lies outside %i..%i; using the default %i\n", setting.name,
                     value.GetInt(), setting.lowest, setting.highest, setting.value);
            value = NodeValue(setting.value);
        }
    }
    if (key)
        RegCloseKey(key);
    return 0;
}
