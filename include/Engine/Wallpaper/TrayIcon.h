// The wallpaper's icon in the notification area and its menu. The menu runs on a
// short-lived thread of its own that only posts the chosen command back to the main
// window as WM_COMMAND; every change of state happens on the main thread.
#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <string>
#include <vector>

// The commands of the tray menu (WM_COMMAND ids).
enum TrayCommand : UINT
{
    kTrayExit = 1001,
    kTrayStart = 1002,
    kTrayStop = 1003,
    kTraySettings = 1004,
    kTrayAutorun = 1006,
    kTrayRestart = 1007,
    kTraySounds = 1008,
    kTrayMusic = 1009,
};

constexpr UINT kTrayCallbackMessage = 2024;
constexpr UINT kTrayIconId = 15;

// What the menu shows, read on the main thread when the menu is asked for.
struct TrayMenuState
{
    bool active;
    bool soundItem;
    bool soundsOn;
    bool musicItem;
    bool musicOn;
    bool autostart;
};

// One line of the menu: a separator has id 0 and no text.
struct TrayMenuItem
{
    std::string text;
    UINT id;
    UINT flags;
};

std::vector<TrayMenuItem> BuildTrayMenu(const TrayMenuState& state);

class TrayIcon
{
public:
    // Fills the icon record; `title` is cut to what the record holds.
    void Fill(HWND window, HICON icon, const std::string& title);
    // Adds the icon and learns the shell's "TaskbarCreated" message.
    void Add();
    // The balloon: a copy of the record carries it, the record itself stays as it is.
    void ShowBalloon(const std::string& text, float seconds);
    void Restore();
    void Remove();
    // After the taskbar was made again: the icon goes back in.
    bool IsTaskbarCreated(UINT message) const { return m_uTaskbarCreated && message == m_uTaskbarCreated; }
    const NOTIFYICONDATAA& Record() const { return m_Record; }

    // Opens the menu on a thread of its own; the chosen id (0 when dismissed) comes to
    // `replyWindow` as WM_COMMAND. `items` are already translated.
    static void OpenMenu(HWND replyWindow, std::vector<TrayMenuItem> items);

private:
    NOTIFYICONDATAA m_Record = {};
    std::string m_strTitle;
    UINT m_uTaskbarCreated = 0;
    bool m_bAdded = false;
};
