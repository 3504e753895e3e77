// The desktop settings a wallpaper test starts from, and their reading.
#pragma once

#include <windows.h>

#include <string>

namespace DesktopTestSupport
{
extern const std::string kUserWallpaper;
extern const COLORREF kUserBackground;

// Sets the user's wallpaper, style "0" and background colour (on the desktop and in
// the stored settings, as the control panel does) for one test, and puts the settings
// found before back afterwards.
class CUserDesktop
{
public:
    CUserDesktop();
    ~CUserDesktop();

private:
    std::string m_strWallpaper;
    COLORREF m_Background;
    bool m_bStoredColour = false;
    std::string m_strStoredColour;
};

// Writes the stored desktop colour as text; a null `text` deletes it.
void WriteStoredBackground(const char* text);

// The settings as another process sees them now. Wine keeps a process's system
// parameters from their first read on and records other processes' changes only in
// its volatile "Temporary System Parameters" key, which is read first where it exists.
std::string CurrentWallpaper();
COLORREF CurrentBackground();
std::string CurrentStyle();
void SetWallpaper(const std::string& path);
void SetBackground(COLORREF colour);
void WriteRecordValue(const char* name, const char* value);
} // namespace DesktopTestSupport
