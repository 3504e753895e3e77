// The record of the user's desktop settings and their restoration.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/RenderToDesktop.h"

namespace
{
const char* const kDesktopKey = "Control Panel\\Desktop";
const char* const kColoursKey = "Control Panel\\Colors";

bool ReadValue(const char* key, const char* name, std::string* pText)
{
    return SUCCEEDED(Registry::ReadString(HKEY_CURRENT_USER, key, name, *pText, false));
}

std::string GetWallpaperPath()
{
    char path[MAX_PATH + 1] = {};
    // A failed query gives an empty path, which callers cannot tell from a desktop without a
    // wallpaper.
    if (!SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0))
        return std::string();
    return path;
}

// The style as the shell stores it: text without its terminating zero.
void WriteStyle(const std::string& style)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_SET_VALUE,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    if (RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>(style.data()),
                       static_cast<DWORD>(style.size())) == ERROR_SUCCESS)
        RegFlushKey(key);
    RegCloseKey(key);
}

// Used when the user had no style value at all: the value is removed again and not left behind as
// an empty one.
void DeleteStyle()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kDesktopKey, 0, KEY_SET_VALUE, &key) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(key, "WallpaperStyle");
    RegCloseKey(key);
}

// Compares with the value ApplyWallpaper writes. A user who chose the same value matches too,
// which does no harm, since Restore then writes that value back.
bool IsOwnStyle()
{
    std::string style;
    return ReadValue(kDesktopKey, "WallpaperStyle", &style) && style == "2";
}

// The desktop colour as the user's settings store it, "R G B"; false when missing or
// not three numbers of 0 to 255.
bool ReadStoredBackground(COLORREF* pColour)
{
    std::string text;
    if (!ReadValue(kColoursKey, "Background", &text))
        return false;
    unsigned r = 256, g = 256, b = 256;
    char rest = 0;
    // The last conversion catches text after the third number: "58 110 165" yields 3 and passes,
    // while "58 110 165 x" yields 4 and is refused.
    if (std::sscanf(text.c_str(), "%u %u %u %c", &r, &g, &b, &rest) != 3 || r > 255 || g > 255 || b > 255)
        return false;
    *pColour = RGB(r, g, b);
    return true;
}

void SetWallpaperPath(const std::string& path)
{
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), SPIF_SENDCHANGE);
}
} // namespace

namespace SavedDesktop
{
const char* const kKey = "Software\\Halcyra\\Verdalmont 3D Screensaver\\SavedDesktop";

// Stores the record as text values. Each write runs only if the one before it succeeded, so the
// result is true only when all six are stored.
bool Write(const DesktopSettings& settings)
{
    char colour[16];
    // The colour is one decimal number with red in the lowest byte: RGB(58, 110, 165) is stored as
    // 10841658. Ten digits and the zero fit the buffer.
    std::snprintf(colour, sizeof(colour), "%lu", static_cast<unsigned long>(settings.background));
    // "Complete" goes last: a run killed while writing leaves no record to act on.
    return SUCCEEDED(
               Registry::WriteString(HKEY_CURRENT_USER, kKey, "WallPaper", settings.wallpaper, false)) &&
           SUCCEEDED(
               Registry::WriteString(HKEY_CURRENT_USER, kKey, "WallpaperStyle", settings.style, false)) &&
           SUCCEEDED(Registry::WriteString(HKEY_CURRENT_USER, kKey, "StyleExists",
                                           settings.styleExists ? "1" : "0", false)) &&
           SUCCEEDED(Registry::WriteString(HKEY_CURRENT_USER, kKey, "Background", colour, false)) &&
           SUCCEEDED(Registry::WriteString(HKEY_CURRENT_USER, kKey, "Process",
                                           std::to_string(GetCurrentProcessId()), false)) &&
           SUCCEEDED(Registry::WriteString(HKEY_CURRENT_USER, kKey, "Complete", "1", false));
}

// Fills the output only when the whole record is valid; on false the caller's settings are
// unchanged.
bool Read(DesktopSettings* pSettings)
{
    std::string complete, exists, colour;
    DesktopSettings settings;
    if (!ReadValue(kKey, "Complete", &complete) || complete != "1" ||
        !ReadValue(kKey, "StyleExists", &exists) || !ReadValue(kKey, "Background", &colour))
        return false;
    // These two reads are not tested, since an empty wallpaper or a missing style is a valid state
    // of the desktop.
    ReadValue(kKey, "WallPaper", &settings.wallpaper);
    ReadValue(kKey, "WallpaperStyle", &settings.style);
    settings.styleExists = exists == "1";
    char* end = nullptr;
    const unsigned long value = std::strtoul(colour.c_str(), &end, 10);
    // Empty text needs its own test because strtoul turns it into 0 with nothing left over.
    // Leftover characters, as in "12x", and values above 24 bits are refused as well.
    if (colour.empty() || *end || value > 0xFFFFFFul)
        return false;
    settings.background = static_cast<COLORREF>(value);
    *pSettings = settings;
    return true;
}

void Erase()
{
    RegDeleteKeyA(HKEY_CURRENT_USER, kKey);
}

void EraseOwn()
{
    // A run that took over from this one may have recorded the settings anew.
    std::string process;
    // The record carries the process id of its writer, so it is erased only when this process
    // wrote it last.
    if (ReadValue(kKey, "Process", &process) && process == std::to_string(GetCurrentProcessId()))
        Erase();
}

DesktopSettings ReadCurrent()
{
    DesktopSettings settings;
    settings.styleExists = ReadValue(kDesktopKey, "WallpaperStyle", &settings.style);
    settings.wallpaper = GetWallpaperPath();
    // This is the colour on screen now, which may be our key colour; callers that need the user's
    // own colour pass it through UserBackground.
    settings.background = GetSysColor(COLOR_BACKGROUND);
    return settings;
}

// Returns the colour unchanged unless it is the key colour. SetSysColors does not alter the stored
// setting, so the registry can still hold the user's colour after a recolouring.
COLORREF UserBackground(COLORREF seen)
{
    if (seen != kWallpaperKeyColor)
        return seen;
    COLORREF stored = RGB(0, 0, 0);
    if (!ReadStoredBackground(&stored) || stored == kWallpaperKeyColor)
    {
        stored = RGB(0, 0, 0);
        LogPrint(&g_Log, "The desktop colour is the wallpaper's key colour and no stored colour can stand in "
                         "for it; black is kept instead\n");
    }
    else
        LogPrint(&g_Log,
                 "The desktop colour is the wallpaper's key colour; the stored colour is kept instead\n");
    return stored;
}

// Undoes only what still looks like ours, so a style, wallpaper or colour the user changed in the
// meantime is kept.
void Restore(const DesktopSettings& saved, const std::string& ownWallpaper, bool recolour)
{
    // The style goes before the wallpaper because the shell applies it when a wallpaper is set.
    if (IsOwnStyle())
    {
        if (saved.styleExists)
            WriteStyle(saved.style);
        else
            DeleteStyle();
    }
    // If another wallpaper is showing, it stays. It is set a second time only when the style still
    // reads as the value we use.
    const std::string current = GetWallpaperPath();
    if (current == ownWallpaper)
        SetWallpaperPath(saved.wallpaper);
    else if (IsOwnStyle())
        SetWallpaperPath(current);
    if (recolour && GetSysColor(COLOR_BACKGROUND) == kWallpaperKeyColor)
    {
        const INT element = COLOR_BACKGROUND;
        // The saved colour is filtered once more, because a record can itself hold the key colour,
        // and restoring that would leave the desktop as it is.
        const COLORREF background = UserBackground(saved.background);
        if (!SetSysColors(1, &element, &background))
            LogPrint(&g_Log, "Failed to restore the desktop background colour\n");
    }
}

bool RestoreLeftOver(const std::string& ownWallpaper)
{
    DesktopSettings saved;
    if (!Read(&saved))
        return false;
    LogPrint(&g_Log, "Restoring the desktop settings an earlier run left changed\n");
    // The record does not say whether the earlier run recoloured the desktop, so recolouring is
    // allowed here and Restore decides by the colour on screen.
    Restore(saved, ownWallpaper, true);
    // EraseOwn would normally keep this record, since it carries another process's id, so it is
    // erased outright. Otherwise the next start would restore it again.
    Erase();
    return true;
}
} // namespace SavedDesktop
