// The playlist dialog of the real screensaver file: what it shows, Add... through the
// system's file-open dialog, Remove, and the "PlayList" value its OK writes.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "ProgramRun.h"
#include "TestSupport.h"

using namespace SettingsTest;

namespace
{
// How often a wait for a dialog or its list looks again.
constexpr DWORD kLookMilliseconds = 50;
TEST(SettingsProgram, PlaylistDialogOkWritesThePlayList)
{
    CSettingsKey key;
    CScratchFolder folder("settings-playlist");
    const std::string first = folder.Write("first.ogg", "x");
    const std::string second = folder.Write("second.mp3", "x");
    SetRaw("PlayList", REG_SZ, first + "\n" + folder.Path() + "gone.ogg\n# note\n\n" + second + "\n");
    CScreensaverRun run("/c");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    Press(dialog, 4);
    HWND playlist = run.WaitForDialog("Playlist");
    ASSERT_NE(playlist, nullptr);
    KeepShot(playlist, "playlist-dialog.png");
    EXPECT_EQ(SendMessageA(GetDlgItem(playlist, 1053), LVM_GETITEMCOUNT, 0, 0), 2)
        << "a missing file is not shown";
    Press(playlist, IDOK);
    EntryLimit::WaitUntil([&] { return !IsWindow(playlist); }, kLookMilliseconds);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "PlayList"), first + "\n" + second + "\n")
        << "written by the playlist's OK although the settings were cancelled";
}

// Chooses files in the program's file-open dialog as a user types them: each text in
// turn into the file name box, then Open (a folder opens the folder, names in quotes
// choose several files of it).
bool ChooseInFileDialog(CScreensaverRun& run, const std::vector<std::string>& typed)
{
    HWND files = run.WaitForDialog("Open");
    if (!files)
        return false;
    // The file name box is an edit, alone or inside a combo box (extended or not).
    HWND name = GetDlgItem(files, 0x47C);
    if (!name)
        name = GetDlgItem(files, 0x480);
    for (const char* inner : {"ComboBox", "Edit"})
        if (HWND child = FindWindowExA(name, nullptr, inner, nullptr))
            name = child;
    char kind[16] = {};
    GetClassNameA(name, kind, sizeof(kind));
    if (!name || std::string(kind) != "Edit")
        return false;
    for (const std::string& text : typed)
    {
        SendMessageA(name, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
        PostMessageA(files, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(files, IDOK)));
        // Opening a folder empties the box; choosing files closes the dialog.
        EntryLimit::WaitUntil([&] { return !(IsWindow(files) && GetWindowTextLengthA(name) > 0); },
                              kLookMilliseconds);
    }
    EntryLimit::WaitUntil([&] { return !IsWindow(files); }, kLookMilliseconds);
    return !IsWindow(files);
}

// Selects list-view items of another process: the item record the message points to
// must live in that process.
void SelectItems(HANDLE process, HWND list, const std::vector<int>& items)
{
    void* remote =
        VirtualAllocEx(process, nullptr, sizeof(LVITEMA), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
    ASSERT_NE(remote, nullptr);
    for (int index : items)
    {
        LVITEMA item = {};
        item.stateMask = LVIS_SELECTED;
        item.state = LVIS_SELECTED;
        WriteProcessMemory(process, remote, &item, sizeof(item), nullptr);
        SendMessageA(list, LVM_SETITEMSTATE, index, reinterpret_cast<LPARAM>(remote));
    }
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
}

TEST(SettingsProgram, PlaylistAddsThroughTheFileDialogAndRemovesTheSelectedItems)
{
    CSettingsKey key;
    CScratchFolder folder("settings-playlist-edit");
    std::string kept;
    for (const char* name : {"a.ogg", "b.ogg", "c.ogg", "d.ogg"})
        kept += folder.Write(name, "x") + "\n";
    for (const char* name : {"e.ogg", "f.ogg", "g.mp3", "x.ogg", "y.mp3"})
        folder.Write(name, "x");
    folder.Write("list.m3u", "#EXTM3U\nf.ogg\nmissing.ogg\ng.mp3\n");
    folder.Write("Other.M3U", "a.ogg\n");
    SetRaw("PlayList", REG_SZ, kept);
    CScreensaverRun run("/c");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    Press(dialog, 4);
    HWND playlist = run.WaitForDialog("Playlist");
    ASSERT_NE(playlist, nullptr);
    HWND list = GetDlgItem(playlist, 1053);
    const std::vector<std::vector<std::string>> additions = {
        {folder.Path() + "e.ogg"},              // one file
        {folder.Path() + "list.m3u"},           // a playlist: its entries
        {folder.Path() + "Other.M3U"},          // not exactly "m3u": the file itself
        {folder.Path(), "\"x.ogg\" \"y.mp3\""}, // several files of a folder
    };
    for (const auto& typed : additions)
    {
        Press(playlist, 1054);
        EXPECT_TRUE(ChooseInFileDialog(run, typed)) << typed.back();
    }
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 10);
    // Three adjacent items go with one press.
    SelectItems(run.Process(), list, {1, 2, 3});
    Press(playlist, 1055);
    EntryLimit::WaitUntil([&] { return SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) == 7; }, kLookMilliseconds);
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 7);
    Press(playlist, IDOK);
    EntryLimit::WaitUntil([&] { return !IsWindow(playlist); }, kLookMilliseconds);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    std::string expected;
    for (const char* name : {"a.ogg", "e.ogg", "f.ogg", "g.mp3", "Other.M3U", "x.ogg", "y.mp3"})
        expected += folder.Path() + name + "\n";
    EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "PlayList"), expected);
}
} // namespace
