// The playlist dialog behind "Edit Playlist...": shows the "PlayList" entries that name
// existing files, adds files or the entries of .m3u lists, removes the selected ones and
// writes the value on OK (at once, whatever the settings dialog does afterwards).
#pragma once

#include <windows.h>

#include <string>

#include "Engine/Sound/Playlist.h"

class CPlaylistDlg
{
public:
    explicit CPlaylistDlg(const std::string& productName) : m_ProductName(productName) {}
    INT_PTR DoModal(HWND owner);
    // Appends one file, or the entries of a list whose name ends in "m3u".
    void AddFile(const std::string& path);

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    BOOL OnInitDialog();
    void OnAdd();
    void OnRemove();
    void OnOK();
    void InsertItem(const std::string& entry);
    std::string Key() const { return "Software\\Halcyra\\" + m_ProductName; }

    HWND m_hWnd = nullptr;
    HWND m_hList = nullptr;
    std::string m_ProductName;
    Playlist m_Entries;
};
