// The settings tree: the defaults, then what the registry holds, then a check of each
// value against the range its reader can use.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "Engine/D3DApplication/D3DEnumeration.h"
#include "Engine/Screensaver/SettingsTable.h"
#include "Engine/Utils/Log.h"

namespace
{
// Longer registry texts cannot hold a setting; they are not read.
constexpr DWORD kLongestSettingText = 256;

// What takes the place of a setting that cannot be used, for the log: "the default 4"
// for the settings with a fixed default, "the default" for those whose default follows
// the hardware or is their absence.
std::string FallbackText(const SettingDefault& setting, bool fixedDefault)
{
    return fixedDefault ? FormatString("the default %i", setting.value) : std::string("the default");
}

// Checks the registry's own form of one setting, which the tree reader skips silently
// when it is not a typed text: a value of another registry type, a text that is not
// "2: <number>", a number too large for its reader, a text too long to be a setting.
// Returns false, with a log line, when the value is there and cannot be used.
bool IsUsableRegistryValue(HKEY key, const SettingDefault& setting, bool fixedDefault)
{
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExA(key, setting.name, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
        return true; // missing: the default holds, nothing to report
    const std::string fallback = FallbackText(setting, fixedDefault);
    if (type != REG_SZ)
    {
        LogPrint(&g_Log, "Setting %s has registry type %lu, not a text; using %s\n", setting.name,
                 static_cast<unsigned long>(type), fallback.c_str());
        return false;
    }
    if (size > kLongestSettingText)
    {
        LogPrint(&g_Log, "Setting %s is a text of %lu bytes; using %s\n", setting.name,
                 static_cast<unsigned long>(size), fallback.c_str());
        return false;
    }
    char text[kLongestSettingText + 1] = {};
    DWORD length = kLongestSettingText;
    if (RegQueryValueExA(key, setting.name, nullptr, &type, reinterpret_cast<BYTE*>(text), &length) !=
        ERROR_SUCCESS)
        return true;
    if (std::strncmp(text, "2: ", 3) != 0)
    {
        LogPrint(&g_Log, "Setting %s holds \"%.40s\", not an integer; using %s\n", setting.name, text,
                 fallback.c_str());
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const long long number = std::strtoll(text + 3, &end, 0);
    // "2: nan" or "2: 12 dots" would read as 0 or 12: only a whole number is one.
    if (end == text + 3 || *end != '\0')
    {
        LogPrint(&g_Log, "Setting %s holds \"%.40s\", not an integer; using %s\n", setting.name, text,
                 fallback.c_str());
        return false;
    }
    if (errno == ERANGE || number < setting.lowest || number > setting.highest)
    {
        LogPrint(&g_Log, "Setting %s = %.40s lies outside %i..%i; using %s\n", setting.name, text + 3,
                 setting.lowest, setting.highest, fallback.c_str());
        return false;
    }
    return true;
}

// The settings the renderer reads that have no fixed default: their absence, or what
// the hardware chose before the registry was read, stands for a value that cannot be
// used. `value` is unused.
std::vector<SettingDefault> OptionalSettings()
{
    constexpr int kLastAdapter = static_cast<int>(kMaxAdapters) - 1;
    constexpr int kWidestMode = 32767;
    std::vector<SettingDefault> table = {
        {"CurMonitor", 0, 0, kLastAdapter},
        {"GraphicsQuality", 0, 0, 4},
        {"EnableShaders", 0, 0, 1},
        {"EnableAntialiasing", 0, 0, 1},
        {"AntialiasingQualityLevel", 0, 0, INT_MAX},
        {"DisableMonitorSleep", 0, 0, 1},
        {"DisableAnisotropicFiltering", 0, 0, 1},
        {"UsePlaylist", 0, 0, 1},
        {"SoundsInWallpaper", 0, 0, 1},
        {"MusicInWallpaper", 0, 0, 1},
    };
    // The display mode of each monitor, under the plain name and with its number.
    static const std::vector<std::string> perMonitorNames = [] {
        std::vector<std::string> names;
        for (const char* name : {"UseDesktopRes", "ModeWidth", "ModeHeight", "ModeFormat"})
        {
            names.push_back(name);
            for (unsigned adapter = 0; adapter < kMaxAdapters; ++adapter)
                names.push_back(FormatString("%s%u", name, adapter));
        }
        return names;
    }();
    for (const std::string& name : perMonitorNames)
    {
        const bool isSwitch = name.compare(0, 13, "UseDesktopRes") == 0;
        const bool isFormat = name.compare(0, 10, "ModeFormat") == 0;
        table.push_back({name.c_str(), 0, isSwitch ? 0 : 1, isSwitch ? 1 : isFormat ? INT_MAX : kWidestMode});
    }
    return table;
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
    // What the optional settings hold before the registry is read (the hardware's
    // choice, or nothing) is what a broken registry value of theirs falls back to.
    const std::vector<SettingDefault> optional = OptionalSettings();
    std::vector<std::pair<bool, int>> before;
    for (const SettingDefault& setting : optional)
        before.emplace_back(m_Settings.Contains(setting.name, NodeValue::kInt), GetSettingInt(setting.name));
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
        if (key && !IsUsableRegistryValue(key, setting, true))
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
    for (std::size_t i = 0; i < optional.size(); ++i)
    {
        const SettingDefault& setting = optional[i];
        const auto found = m_Settings.GetValues().find(setting.name);
        if (found == m_Settings.GetValues().end() && !key)
            continue;
        bool usable = !key || IsUsableRegistryValue(key, setting, false);
        if (usable && found != m_Settings.GetValues().end())
        {
            const NodeValue& value = found->second;
            if (value.GetType() != NodeValue::kInt && value.GetType() != NodeValue::kEmpty)
            {
                LogPrint(&g_Log, "Setting %s is not an integer; using the default\n", setting.name);
                usable = false;
            }
            else if (value.GetType() == NodeValue::kInt &&
                     (value.GetInt() < setting.lowest || value.GetInt() > setting.highest))
            {
                LogPrint(&g_Log, "Setting %s = %i lies outside %i..%i; using the default\n", setting.name,
                         value.GetInt(), setting.lowest, setting.highest);
                usable = false;
            }
        }
        if (!usable)
            m_Settings.Get(setting.name) = before[i].first ? NodeValue(before[i].second) : NodeValue();
    }
    if (key)
        RegCloseKey(key);
    return 0;
}
