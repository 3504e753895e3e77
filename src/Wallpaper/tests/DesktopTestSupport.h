// The desktop settings a wallpaper test starts from, and their reading.
#pragma once

#include <windows.h>

#include <string>

namespace DesktopTestSupport
{
extern const std::string kUserWallpaper;
extern const COLORREF kUserBackground;

// Sets the user's wallpaper, style "0" and background colour for one test, and puts
// the settings found before back afterwards.
class CUserDesktop
{
public:
    CUserDesktop();
    ~CUserDesktop();

private:
    std::string m_strWallpaper;
    COLORREF m_Background;
};

std::string CurrentWallpaper();
std::string CurrentStyle();
void SetWallpaper(const std::string& path);
void SetBackground(COLORREF colour);
void WriteRecordValue(const char* name, const char* value);
} // namespace DesktopTestSupport
