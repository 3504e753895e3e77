/*
 * Lets the user edit a list of audio files in a modal dialog and keeps it as one string in the
 * registry. Opening the dialog reads the string into m_Entries and fills the list view from it;
 * adding and removing then change both side by side. Row i must stay entry i, because removal uses
 * the row number as the index into m_Entries. Only OK writes the list back, so Cancel and closing
 * the window leave the registry as it was.
 */
#include "PlaylistDialog.h"

#include <commctrl.h>
#include <commdlg.h>

#include <cstring>
#include <vector>

#include "Engine/Language/Language.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFile.h"
#include "Resource.h"
#include "SettingsDialog.h"

namespace
{
constexpr DWORD kFileBuffer = 65535;
constexpr DWORD kTitleBuffer = 261;
constexpr int kColumnTextLength = 106;
constexpr int kColumnMargin = 15;

bool EndsWithM3u(const std::string& path)
{
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "m3u") == 0;
}
} // namespace

// Blocks until EndDialog is called, so the object stays alive for as long as the window procedure
// uses the pointer passed here.
INT_PTR CPlaylistDlg::DoModal(HWND owner)
{
    return DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_PLAYLIST), owner, DialogProc,
                           reinterpret_cast<LPARAM>(this));
}

INT_PTR CALLBACK CPlaylistDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        auto* dialog = reinterpret_cast<CPlaylistDlg*>(lParam);
        dialog->m_hWnd = window;
        return dialog->OnInitDialog();
    }
    // Some messages, such as WM_SETFONT, arrive before WM_INITDIALOG has stored the pointer; they
    // find null here and get default handling.
    auto* dialog = reinterpret_cast<CPlaylistDlg*>(GetWindowLongPtrA(window, DWLP_USER));
    if (!dialog)
        return FALSE;
    if (message == WM_CLOSE)
    {
        EndDialog(window, 0);
        return TRUE;
    }
    // BN_CLICKED is zero, so the IDOK and IDCANCEL commands that Enter and Esc produce pass this
    // test as well.
    if (message != WM_COMMAND || HIWORD(wParam) != BN_CLICKED)
        return FALSE;
    switch (LOWORD(wParam))
    {
    case IDC_ADD:
        dialog->OnAdd();
        return TRUE;
    case IDC_REMOVE:
        dialog->OnRemove();
        return TRUE;
    case IDOK:
        dialog->OnOK();
        return TRUE;
    case IDCANCEL:
        EndDialog(window, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

BOOL CPlaylistDlg::OnInitDialog()
{
    m_hList = GetDlgItem(m_hWnd, IDC_PLAYLIST);
    // The heading is padded with spaces to 106 characters, so measuring it in the list's font
    // yields a column width that follows the font.
    std::string heading = "FileName";
    heading.resize(kColumnTextLength, ' ');
    LVCOLUMNA column = {};
    column.mask = LVCF_FMT | LVCF_TEXT | LVCF_WIDTH;
    column.fmt = LVCFMT_LEFT;
    column.pszText = &heading[0];
    column.cx = static_cast<int>(SendMessageA(m_hList, LVM_GETSTRINGWIDTHA, 0,
                                              reinterpret_cast<LPARAM>(heading.c_str()))) +
                kColumnMargin;
    SendMessageA(m_hList, LVM_INSERTCOLUMNA, 0, reinterpret_cast<LPARAM>(&column));

    std::string text;
    Registry::ReadString(HKEY_LOCAL_MACHINE, Key().c_str(), "PlayList", text, true);
    m_Entries.Build("", text);
    for (int i = 0; i < m_Entries.GetCount(); ++i)
        InsertItem(m_Entries.GetEntry(i));

    SettingsLanguage().SetTextBlock("Screensaver Settings Dialog");
    TranslateDialog(m_hWnd);
    return TRUE;
}

void CPlaylistDlg::InsertItem(const std::string& entry)
{
    LVITEMA item = {};
    item.mask = LVIF_TEXT;
    // The current row count is the index just past the last row, so the new row is appended,
    // matching the order of m_Entries.
    item.iItem = static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0));
    std::string text = entry;
    item.pszText = &text[0];
    SendMessageA(m_hList, LVM_INSERTITEMA, 0, reinterpret_cast<LPARAM>(&item));
}

// Takes a single path. A playlist file is replaced by its entries, which are added as they stand:
// they are neither checked here nor expanded again. Without a list window only m_Entries grows.
void CPlaylistDlg::AddFile(const std::string& path)
{
    // A name typed into the file dialog may still be a device (COM1, \\.\...).
    if (!IsRegularUserFile(path, "Playlist dialog"))
        return;
    if (EndsWithM3u(path))
    {
        Playlist list;
        list.Load(path);
        for (int i = 0; i < list.GetCount(); ++i)
        {
            m_Entries.Add(list.GetEntry(i));
            if (m_hList)
                InsertItem(list.GetEntry(i));
        }
        return;
    }
    m_Entries.Add(path);
    if (m_hList)
        InsertItem(path);
}

void CPlaylistDlg::OnAdd()
{
    // Pairs of description and pattern, each ending in a zero, the list in two.
    std::string filter;
    auto add = [&filter](const std::string& description, const char* pattern) {
        filter += description;
        // Appended as a character, because appending a C string would stop at the zero and lose
        // it.
        filter += '\0';
        filter += pattern;
        filter += '\0';
    };
    add(Translate("All supported files") + " (*.m3u,*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid)",
        "*.m3u;*.pls;*.mp3;*.wma;*.aac;*.ogg;*.m4a;*.flac;*.wav;*.mid");
    add(Translate("Playlist Files") + " (*.m3u,*.pls)", "*.m3u;*.pls");
    add("MP3 (*.mp3)", "*.mp3");
    add("Windows Media Audio (*.wma)", "*.wma");
    add("Advanced Audio Coding (*.aac)", "*.aac");
    add("Ogg Vorbis (*.ogg)", "*.ogg");
    add("Advanced Audio Coding (*.m4a)", "*.m4a");
    add("FLAC (*.flac)", "*.flac");
    add("Windows Audio File (*.wav)", "*.wav");
    add("MIDI File (*.mid)", "*.mid");
    filter += '\0';

    // The extra byte lies beyond the size given to the dialog and stays zero, so the buffer always
    // ends in a terminator.
    std::vector<char> files(kFileBuffer + 1, '\0');
    std::vector<char> title(kTitleBuffer, '\0');
    OPENFILENAMEA dialog = {};
    dialog.lStructSize = sizeof(dialog);
    dialog.hwndOwner = m_hWnd;
    dialog.lpstrFilter = filter.c_str();
    dialog.nFilterIndex = 1;
    dialog.lpstrFile = files.data();
    dialog.nMaxFile = kFileBuffer;
    dialog.lpstrFileTitle = title.data();
    dialog.nMaxFileTitle = kTitleBuffer;
    dialog.lpstrDefExt = "*.*";
    dialog.Flags = OFN_EXPLORER | OFN_ALLOWMULTISELECT | OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
    if (!GetOpenFileNameA(&dialog))
        return;
    // With several files the folder and each name end in a zero: for C:\Music the first name
    // starts at offset 9 and index 8 holds a zero. For the single file C:\Music\a.mp3 the offset
    // is also 9, but index 8 holds the backslash, so the buffer is one full path.
    if (dialog.nFileOffset == 0 || files[dialog.nFileOffset - 1] != '\0')
    {
        AddFile(files.data());
        return;
    }
    std::string folder = files.data();
    if (folder.empty() || folder.back() != '\\')
        folder += '\\';
    // An empty name, the second of two zeros, marks the end of the list.
    for (const char* name = files.data() + dialog.nFileOffset; *name && name < files.data() + kFileBuffer;
         name += std::strlen(name) + 1)
        AddFile(folder + name);
}

void CPlaylistDlg::OnRemove()
{
    if (SendMessageA(m_hList, LVM_GETSELECTEDCOUNT, 0, 0) == 0)
        return;
    int index = 0;
    // After a deletion the next row moves up to the same index, so index advances only past rows
    // that stay. With rows 0 and 1 of three selected, both are deleted at index 0.
    while (index < static_cast<int>(SendMessageA(m_hList, LVM_GETITEMCOUNT, 0, 0)))
    {
        if (SendMessageA(m_hList, LVM_GETITEMSTATE, index, LVIS_SELECTED) & LVIS_SELECTED)
        {
            SendMessageA(m_hList, LVM_DELETEITEM, index, 0);
            if (index < m_Entries.GetCount())
                m_Entries.Remove(index);
        }
        else
            ++index;
    }
}

// A failed write is only logged; the dialog closes either way. Writing below HKEY_LOCAL_MACHINE
// normally needs administrator rights.
void CPlaylistDlg::OnOK()
{
    std::string text;
    m_Entries.JoinEntries(text);
    if (FAILED(Registry::WriteString(HKEY_LOCAL_MACHINE, Key().c_str(), "PlayList", text, true)))
        LogPrint(&g_Log, "Settings: writing the playlist failed\n");
    EndDialog(m_hWnd, 0);
}
