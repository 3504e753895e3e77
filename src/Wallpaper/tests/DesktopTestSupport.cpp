/*
 * Puts a known wallpaper, style and background colour on the desktop for the length of one test
 * and reads back what the desktop has at that moment. The constructor saves the wallpaper and
 * colours it found before it writes the test's own; the destructor puts the saved ones back. The
 * readers look in Wine's volatile registry key first and ask the system only when that key gives
 * no usable value. The settings belong to the whole desktop, so two of these objects alive at once
 * would overwrite each other's.
 */
#include "DesktopTestSupport.h"

#include <cstdio>

#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/RenderToDesktop.h"

namespace DesktopTestSupport
{
const std::string kUserWallpaper = "C:\\users\\Public\\My Beach.bmp";
const COLORREF kUserBackground = RGB(1, 2, 3);

namespace
{
const char* const kColoursKey = "Control Panel\\Colors";
} // namespace

CUserDesktop::CUserDesktop() : m_strWallpaper(CurrentWallpaper()), m_Background(CurrentBackground())
{
    // The flag keeps a missing value apart from a stored text, so the destructor can delete the
    // value instead of writing an empty one.
    m_bStoredColour = SUCCEEDED(
        Registry::ReadString(HKEY_CURRENT_USER, kColoursKey, "Background", m_strStoredColour, false));
    WriteStoredBackground("1 2 3");
    // Drops a record from before the test, so that a later Read finds only what the test itself
    // caused.
    SavedDesktop::Erase();
    Registry::WriteString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", "0", false);
    SetWallpaper(kUserWallpaper);
    SetBackground(kUserBackground);
}

CUserDesktop::~CUserDesktop()
{
    SavedDesktop::Erase();
    SetWallpaper(m_strWallpaper);
    SetBackground(m_Background);
    WriteStoredBackground(m_bStoredColour ? m_strStoredColour.c_str() : nullptr);
}

void WriteStoredBackground(const char* text)
{
    if (text)
    {
        Registry::WriteString(HKEY_CURRENT_USER, kColoursKey, "Background", text, false);
        return;
    }
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kColoursKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueA(key, "Background");
        RegCloseKey(key);
    }
}

namespace
{
const char* const kVolatileKey = "Software\\Wine\\Temporary System Parameters\\Control Panel\\";
} // namespace

std::string CurrentWallpaper()
{
    std::string recorded;
    if (SUCCEEDED(Registry::ReadString(HKEY_CURRENT_USER, (std::string(kVolatileKey) + "Desktop").c_str(),
                                       "Wallpaper", recorded, false)))
        return recorded;
    char path[MAX_PATH + 1] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0);
    return path;
}

COLORREF CurrentBackground()
{
    std::string recorded;
    unsigned r = 0, g = 0, b = 0;
    // All three numbers must parse: a text such as "1 2" gives two and falls through to the
    // system's own answer.
    if (SUCCEEDED(Registry::ReadString(HKEY_CURRENT_USER, (std::string(kVolatileKey) + "Colors").c_str(),
                                       "Background", recorded, false)) &&
        std::sscanf(recorded.c_str(), "%u %u %u", &r, &g, &b) == 3)
        return RGB(r, g, b);
    return GetSysColor(COLOR_BACKGROUND);
}

std::string CurrentStyle()
{
    std::string style = "<missing>";
    Registry::ReadString(HKEY_CURRENT_USER, "Control Panel\\Desktop", "WallpaperStyle", style, false);
    return style;
}

void SetWallpaper(const std::string& path)
{
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(path.c_str()), 0);
}

void SetBackground(COLORREF colour)
{
    const INT element = COLOR_BACKGROUND;
    SetSysColors(1, &element, &colour);
}

void WriteRecordValue(const char* name, const char* value)
{
    Registry::WriteString(HKEY_CURRENT_USER, SavedDesktop::kKey, name, value, false);
}
} // namespace DesktopTestSupport
