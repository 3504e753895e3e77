/*
 * Keeps an icon in the taskbar's tray and shows its popup menu and balloons. Fill prepares one
 * icon record that Add, ShowBalloon, Restore and Remove then work from, so it has to come first.
 * BuildTrayMenu turns the wallpaper's state into a list of items; OpenMenu hands such a list to a
 * thread of its own, and the choice comes back to the reply window as a WM_COMMAND message.
 */
#include "Engine/Wallpaper/TrayIcon.h"

#include <cstring>

namespace
{
// Cuts the text to size - 1 bytes and ends it with a zero: 300 characters in a 128-byte field keep
// 127. A size of 0 would wrap round, so the field must hold at least one byte.
void CopyText(char* destination, size_t size, const std::string& text)
{
    const size_t length = text.size() < size - 1 ? text.size() : size - 1;
    std::memcpy(destination, text.data(), length);
    destination[length] = 0;
}

struct MenuRequest
{
    HWND replyWindow;
    std::vector<TrayMenuItem> items;
};

DWORD WINAPI TrayMenuThread(void* parameter)
{
    MenuRequest* request = static_cast<MenuRequest*>(parameter);
    // TrackPopupMenu needs an owner window that belongs to the calling thread, so this thread
    // makes its own hidden one.
    HWND owner = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    HMENU menu = CreatePopupMenu();
    if (menu)
    {
        for (const TrayMenuItem& item : request->items)
        {
            if (item.id == 0)
                AppendMenuA(menu, MF_SEPARATOR, 0, nullptr);
            else
                AppendMenuA(menu, item.flags, item.id, item.text.c_str());
        }
        POINT cursor = {};
        // Without the foreground, a click outside the menu would not close it.
        if (GetCursorPos(&cursor) && SetForegroundWindow(owner))
        {
            // With TPM_RETURNCMD the call blocks until the menu closes and returns the chosen id,
            // or 0 for no choice, which WallpaperMode::Command ignores.
            const UINT id = static_cast<UINT>(TrackPopupMenu(
                menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTALIGN, cursor.x, cursor.y, 0, owner, nullptr));
            PostMessageA(owner, WM_NULL, 0, 0);
            // The mask keeps wParam below 65536, the range WallpaperMode::OnMessage takes as a
            // command.
            PostMessageA(request->replyWindow, WM_COMMAND, id & 0xFFFF, 0);
        }
        DestroyMenu(menu);
    }
    DestroyWindow(owner);
    delete request;
    return 0;
}
} // namespace

std::vector<TrayMenuItem> BuildTrayMenu(const TrayMenuState& state)
{
    const UINT disabled = MF_GRAYED | MF_DISABLED;
    std::vector<TrayMenuItem> items = {
        {"Start", kTrayStart, state.active ? disabled : 0u},
        {"Stop", kTrayStop, state.active ? 0u : disabled},
        {"", 0, 0},
        {"Restart", kTrayRestart, 0},
        {"", 0, 0},
    };
    if (state.soundItem)
        items.push_back({"Enable sounds", kTraySounds, state.soundsOn ? static_cast<UINT>(MF_CHECKED) : 0u});
    if (state.musicItem)
        items.push_back({"Enable music", kTrayMusic, state.musicOn ? static_cast<UINT>(MF_CHECKED) : 0u});
    items.push_back({"", 0, 0});
    items.push_back({"Settings...", kTraySettings, 0});
    items.push_back({"", 0, 0});
    items.push_back(
        {"Run at Windows startup", kTrayAutorun, state.autostart ? static_cast<UINT>(MF_CHECKED) : 0u});
    items.push_back({"", 0, 0});
    items.push_back({"Exit", kTrayExit, 0});
    return items;
}

void TrayIcon::Fill(HWND window, HICON icon, const std::string& title)
{
    std::memset(&m_Record, 0, sizeof(m_Record));
    m_Record.cbSize = sizeof(m_Record);
    m_Record.hWnd = window;
    m_Record.uID = kTrayIconId;
    m_Record.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
    m_Record.uCallbackMessage = kTrayCallbackMessage;
    m_Record.hIcon = icon;
    CopyText(m_Record.szTip, sizeof(m_Record.szTip), title);
    m_Record.uTimeout = 3;
    m_strTitle = title;
}

void TrayIcon::Add()
{
    m_bAdded = Shell_NotifyIconA(NIM_ADD, &m_Record) != FALSE;
    m_uTaskbarCreated = RegisterWindowMessageA("TaskbarCreated");
}

void TrayIcon::ShowBalloon(const std::string& text, float seconds)
{
    // A copy, so that m_Record keeps the flags Restore needs to add the full icon again.
    NOTIFYICONDATAA copy = m_Record;
    copy.uFlags = NIF_INFO;
    copy.dwInfoFlags = NIIF_INFO;
    copy.uTimeout = static_cast<UINT>(seconds * 1000.0f);
    CopyText(copy.szInfoTitle, sizeof(copy.szInfoTitle), m_strTitle);
    CopyText(copy.szInfo, sizeof(copy.szInfo), text);
    Shell_NotifyIconA(NIM_MODIFY, &copy);
}

void TrayIcon::Restore()
{
    // Changing the icon fails when a new taskbar does not know it; only then is it added.
    if (!Shell_NotifyIconA(NIM_MODIFY, &m_Record))
        Shell_NotifyIconA(NIM_ADD, &m_Record);
}

void TrayIcon::Remove()
{
    if (m_Record.hWnd)
        Shell_NotifyIconA(NIM_DELETE, &m_Record);
    m_bAdded = false;
}

void TrayIcon::OpenMenu(HWND replyWindow, std::vector<TrayMenuItem> items)
{
    // The thread owns the request and deletes it; if the thread cannot be created, that falls to
    // this method.
    MenuRequest* request = new MenuRequest{replyWindow, std::move(items)};
    HANDLE thread = CreateThread(nullptr, 0, &TrayMenuThread, request, 0, nullptr);
    if (thread)
        CloseHandle(thread);
    else
        delete request;
}
