#include "DesktopTestSupport.h"

#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/RenderToDesktop.h"

namespace DesktopTestSupport
{
const std::string kUserWallpaper = "C:\\users\\Public\\My Beach.bmp";
const COLORREF kUserBackground = RGB(1, 2, 3);

CUserDesktop::CUserDesktop() : m_strWallpaper(CurrentWallpaper()), m_Background(GetSysColor(COLOR_BACKGROUND))
{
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
}

std::string CurrentWallpaper()
{
    char path[MAX_PATH + 1] = {};
    SystemParametersInfoA(SPI_GETDESKWALLPAPER, MAX_PATH, path, 0);
    return path;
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
