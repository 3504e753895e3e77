/*
 * Chooses, checks and formats the values behind the settings dialog. SetDefaultSettings derives a
 * full set from the hardware facts, and CheckLoadedSettings uses that same set to replace loaded
 * values that fail the range table. ReportUnusableRegistryValues reads the raw registry texts
 * against the same table and empties bad entries in the store, so it has to run after loading and
 * before CheckLoadedSettings. The remaining functions are small rules for names, languages,
 * widescreen and labels that keep no state.
 */
#include "SettingsValues.h"

#include <windows.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "Engine/Tuning/SettingsStore.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "RendererSearch.h"

namespace
{
// PCI vendor ids, compared with HardwareFacts::vendor.
constexpr unsigned kNvidia = 0x10DE;
constexpr unsigned kAti = 0x1002;
// Direct3D format numbers, stored as plain integers: 32 bits per pixel here, 16 bits for the next
// one.
constexpr int kFormatX8R8G8B8 = 22;
constexpr int kFormatR5G6B5 = 23;

// Both ends are allowed values. The name serves as the key in the store and as the value name in
// the registry.
struct Range
{
    const char* name;
    int lowest;
    int highest;
};

// The values the dialog writes, with the range the renderer reads them in. Mode sizes
// and formats are per monitor and checked by the mode list instead.
const Range kRanges[] = {
    {"EnableMultiMonitorMode", 0, 1},  {"ShowBlackScreens", 0, 1},       {"ShowFPS", 0, 1},
    {"GammaControl", 0, 100},          {"DisableOnMouseActivate", 0, 1}, {"SoundsVolumePercentage", 0, 100},
    {"MusicVolumePercentage", 0, 100}, {"DisableSound", 0, 1},           {"DisableMusic", 0, 1},
    {"MonitorAspectRatio", 0, 4},      {"WidescreenMode", 0, 1},         {"GraphicsQuality", 0, 4},
    {"HighQualityTextures", 0, 1},     {"EnableShaders", 0, 1},          {"UseDesktopRes", 0, 1},
};

void SetInt(Node& store, const char* name, int value)
{
    store.Get(name) = NodeValue(value);
}
} // namespace

int CondensePixelShaderVersion(unsigned long version)
{
    // Keeps the two low bytes and ignores the upper word, which marks the shader kind: 0xFFFF0300
    // gives 3 * 10 + 0 = 30, and 0xFFFF0104 gives 14.
    return static_cast<int>(((version >> 8) & 0xFF) * 10 + (version & 0xFF));
}

void SetDefaultSettings(Node& store, const HardwareFacts& facts)
{
    SetInt(store, "EnableMultiMonitorMode", 1);
    SetInt(store, "ShowBlackScreens", 1);
    SetInt(store, "ShowFPS", 0);
    SetInt(store, "GammaControl", 50);
    SetInt(store, "DisableOnMouseActivate", 1);
    SetInt(store, "DisableSound", 0);
    SetInt(store, "DisableMusic", 0);
    SetInt(store, "MonitorAspectRatio", 4);
    SetInt(store, "WidescreenMode", 0);

    const unsigned memory = facts.videoMemoryMiB;
    const int ps = facts.pixelShader;
    SetInt(store, "GraphicsQuality", 0);
    // Shader 2.0 is enough on the two known vendors; other adapters need 3.0. An adapter of
    // another vendor with ps 20 therefore takes the weak branch.
    const bool strong = ((facts.vendor == kNvidia || facts.vendor == kAti) && ps >= 20) || ps >= 30;
    if (strong)
    {
        SetInt(store, "UseDesktopRes", 0);
        // Both conditions are needed for the top level: 512 MiB with a texture limit of 4096 falls
        // through to quality 3. The comparisons are strict, so exactly 128 MiB gives quality 2 and
        // keeps UseDesktopRes at 0.
        if (memory > 256 && facts.maxTextureWidth >= 8192)
        {
            SetInt(store, "GraphicsQuality", 4);
            SetInt(store, "UseDesktopRes", 1);
        }
        else if (memory > 128)
        {
            SetInt(store, "GraphicsQuality", 3);
            SetInt(store, "UseDesktopRes", 1);
        }
        else if (memory > 64)
            SetInt(store, "GraphicsQuality", 2);
        else
            SetInt(store, "GraphicsQuality", 1);
        SetInt(store, "ModeWidth", 1024);
        SetInt(store, "ModeHeight", 768);
        SetInt(store, "ModeFormat", kFormatX8R8G8B8);
    }
    else
    {
        SetInt(store, "GraphicsQuality", ps >= 14 && memory > 64 ? 1 : 0);
        SetInt(store, "ModeWidth", 800);
        SetInt(store, "ModeHeight", 600);
        SetInt(store, "ModeFormat", kFormatX8R8G8B8);
        SetInt(store, "UseDesktopRes", 0);
    }
    // Comes after both branches because it overrides the format they set. Facts left at zero also
    // end here, with 800 x 600, quality 0 and the 16-bit format.
    if (memory < 16)
        SetInt(store, "ModeFormat", kFormatR5G6B5);
    // Derived from the quality just stored, so this must follow the branches: quality 2 turns on
    // the textures but not the shaders, quality 3 turns on both.
    const int quality = store.Get("GraphicsQuality").GetInt();
    SetInt(store, "HighQualityTextures", quality >= 2 ? 1 : 0);
    SetInt(store, "EnableShaders", quality >= 3 ? 1 : 0);
    SetInt(store, "MusicVolumePercentage", 50);
    SetInt(store, "SoundsVolumePercentage", 60);
}

int CheckLoadedSettings(Node& store, const HardwareFacts& facts)
{
    // The defaults go into a node of their own, so that loaded values which pass the check are
    // left untouched.
    Node defaults;
    SetDefaultSettings(defaults, facts);
    int mended = 0;
    for (const Range& range : kRanges)
    {
        NodeValue& value = store.Get(range.name);
        // The type is tested before GetInt is used. A value emptied by
        // ReportUnusableRegistryValues fails here and receives its default.
        if (value.GetType() == NodeValue::kInt && value.GetInt() >= range.lowest &&
            value.GetInt() <= range.highest)
            continue;
        const int fallback = defaults.Get(range.name).GetInt();
        LogPrint(&g_Log, "Settings: %s is not an integer in %i..%i; the dialog shows the default %i\n",
                 range.name, range.lowest, range.highest, fallback);
        value = NodeValue(fallback);
        ++mended;
    }
    // Optional values: only a wrong kind is mended, their absence is their default.
    for (const char* name : {"CurMonitor", "UsePlaylist"})
    {
        // Looks the name up with find, so that an absent value is left absent. Any integer is
        // accepted here, as these two names have no range.
        const auto found = store.GetValues().find(name);
        if (found != store.GetValues().end() && found->second.GetType() != NodeValue::kInt &&
            found->second.GetType() != NodeValue::kEmpty)
        {
            LogPrint(&g_Log, "Settings: %s is not an integer; the dialog uses 0\n", name);
            store.Get(name) = NodeValue(0);
            ++mended;
        }
    }
    return mended;
}

void ReportUnusableRegistryValues(HKEY key, Node& store)
{
    for (const Range& range : kRanges)
    {
        DWORD type = 0;
        // Longer texts are no setting; the store does not load them either.
        char text[64] = {};
        // One byte less than the buffer: registry texts may be stored without a terminating zero,
        // and the zeroed last byte then ends the text.
        DWORD size = sizeof(text) - 1;
        const LSTATUS status =
            RegQueryValueExA(key, range.name, nullptr, &type, reinterpret_cast<BYTE*>(text), &size);
        // A value that is missing or cannot be read is passed over without a log line;
        // CheckLoadedSettings deals with what the store holds. ERROR_MORE_DATA goes on, because
        // the value exists and its type is known.
        if (status != ERROR_SUCCESS && status != ERROR_MORE_DATA)
            continue;
        // Tested before the length, so that a large value of another type is reported for its type
        // and not as a long text.
        if (type != REG_SZ)
        {
            LogPrint(&g_Log, "Settings: %s has registry type %lu, not a text; the dialog shows the default\n",
                     range.name, static_cast<unsigned long>(type));
            store.Get(range.name) = NodeValue();
            continue;
        }
        if (status == ERROR_MORE_DATA)
        {
            LogPrint(&g_Log, "Settings: %s is a text too long for a number; the dialog shows the default\n",
                     range.name);
            store.Get(range.name) = NodeValue();
            continue;
        }
        // Only texts marked as integers are examined further; a text with another prefix is left
        // to the type check in CheckLoadedSettings.
        if (std::strncmp(text, "2: ", 3) != 0)
            continue;
        // strtol sets errno on overflow but does not clear it, so an old ERANGE would condemn a
        // good number.
        errno = 0;
        char* end = nullptr;
        std::strtol(text + 3, &end, 0);
        // Three failures: no digits ("2: "), something after the digits ("2: 12abc" stops at the
        // "a"), and a number outside long, such as 3000000000 on Windows. Base 0 also accepts
        // hexadecimal, so "2: 0x10" passes as 16.
        if (end == text + 3 || *end != '\0' || errno == ERANGE)
        {
            LogPrint(&g_Log,
                     "Settings: %s holds \"%.40s\", not a whole number; the dialog shows the default\n",
                     range.name, text);
            store.Get(range.name) = NodeValue();
        }
    }
}

std::string PerMonitorName(const char* name, int monitor)
{
    return monitor == 0 ? std::string(name) : std::string(name) + std::to_string(monitor);
}

std::string InstallLanguageFromText(const std::string& text)
{
    if (text == "3: de")
        return "de";
    if (text == "3: fr")
        return "fr";
    if (text == "3: ru")
        return "ru";
    return "en";
}

std::string GetInstallLanguage()
{
    std::string text;
    Registry::ReadString(HKEY_LOCAL_MACHINE, kProductKey, "Language", text, true);
    // A text that stays empty matches no tag and so gives "en".
    return InstallLanguageFromText(text);
}

bool IsWidescreenEmulationAllowed(int aspectRatio, unsigned desktopWidth, unsigned desktopHeight)
{
    switch (aspectRatio)
    {
    case 0:
    case 1:
        return true;
    case 4:
        // The limit lies just under 16:10: 1280 x 1024 is 1.25 and allowed, 1280 x 800 is 1.6 and
        // not. A height of 0 is refused before the division.
        return desktopHeight != 0 &&
               static_cast<double>(desktopWidth) / static_cast<double>(desktopHeight) < 1.59;
    default:
        return false;
    }
}

std::string FillNumber(const std::string& text, const std::string& placeholder, const std::string& number)
{
    std::string out = text;
    const std::size_t at = out.find(placeholder);
    if (at != std::string::npos)
        out.replace(at, placeholder.size(), number);
    // "%%" of a printf format stands for one percent sign.
    for (std::size_t percent = out.find("%%"); percent != std::string::npos;
         percent = out.find("%%", percent + 1))
        out.erase(percent, 1);
    return out;
}

std::string GammaLabel(const std::string& translatedFormat, int position)
{
    char number[32] = {};
    // Maps the slider's 0 to 100 onto 0.50 to 1.50; the default position 50 shows 1.00.
    std::snprintf(number, sizeof(number), "%.2f", position / 100.0 + 0.5);
    return FillNumber(translatedFormat, "%.2f", number);
}

std::string VolumeLabel(const std::string& translatedFormat, int volume)
{
    return FillNumber(translatedFormat, "%.01i", std::to_string(volume));
}

std::string FillTexts(const std::string& text, const std::string& first, const std::string& second)
{
    std::string out = text;
    std::size_t at = out.find("%s");
    if (at != std::string::npos)
    {
        out.replace(at, 2, first);
        // Continues behind the inserted text, so that a "%s" inside `first` is not taken for the
        // second placeholder. A text with one placeholder ignores `second`.
        at = out.find("%s", at + first.size());
        if (at != std::string::npos)
            out.replace(at, 2, second);
    }
    return out;
}

std::string WebsiteAddress(const std::string& languageTag)
{
    const char* host = languageTag == "de"   ? "https://de.halcyra.com/"
                       : languageTag == "fr" ? "https://fr.halcyra.com/"
                       : languageTag == "ru" ? "https://ru.halcyra.com/"
                                             : "https://www.halcyra.com/";
    return std::string(host) + "?source=verdalmont&url=settings_more";
}
