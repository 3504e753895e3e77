/*
 * Runs the settings dialog around one in-memory copy of the settings, m_Settings. OnInitDialog
 * picks the language, lets LoadState fill that copy from hardware defaults and the registry, and
 * then sets the controls from it. Control notifications arrive through DialogProc and change the
 * copy, which only OnOK writes back before it asks a running renderer to reload. The autostart
 * entry is the exception: it is written to the registry on the click itself, so Cancel does not
 * undo it. Usage statistics start once the display list is built.
 */
#include "SettingsDialog.h"

#include <commctrl.h>
#include <shellapi.h>

#include "Engine/Analytics/Analytics.h"
#include "Engine/Analytics/GoogleAnalytics4.h"
#include "Engine/Language/Language.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Utils/Registry.h"
#include "PlaylistDialog.h"
#include "RendererSearch.h"
#include "Resource.h"
#include "VideoMemory.h"

namespace
{
const char* const kTextBlock = "Screensaver Settings Dialog";
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";
// kVersion appears in the window title, while kAnalyticsVersion is what the usage statistics
// report.
const char* const kVersion = VERDALMONT_VERSION;
const char* const kAnalyticsVersion = VERDALMONT_FULL_VERSION;

std::string ReadAutostartText()
{
    std::string text;
    Registry::ReadString(HKEY_CURRENT_USER, kRunKey, kRunValue, text, true);
    return text;
}
} // namespace

// The one translation table of the dialog, loaded on first use. The flag is set before loading, so
// a failed load is not tried again on each call. Texts asked for before OnInitDialog switches the
// language are looked up as "en".
CLanguage& SettingsLanguage()
{
    static CLanguage table;
    static bool loaded = false;
    if (!loaded)
    {
        loaded = true;
        table.LoadFromResource(IDR_LANGUAGES);
        table.SetLanguage("en");
        table.SetTextBlock(kTextBlock);
    }
    return table;
}

std::string Translate(const std::string& text)
{
    return SettingsLanguage().TranslateText(text);
}

// Translated texts are bytes in the code page of the chosen language. Converting them to UTF-16
// here and using the wide call keeps them readable on a system whose ANSI code page differs; a
// code page of 0 falls back to the system's.
void SetWindowTextTranslated(HWND window, const std::string& text)
{
    const unsigned codePage = SettingsLanguage().GetCodePage();
    SetWindowTextW(window, CLanguage::ToWide(text, codePage ? codePage : CP_ACP).c_str());
}

// Uses the text each control already has as the lookup key, for the window itself and its direct
// children. It must run while the template texts are still in place, because an already translated
// text is no longer a key. Controls with no text or no translation are left as they are.
void TranslateDialog(HWND window)
{
    CLanguage& language = SettingsLanguage();
    auto translate = [&language](HWND target) {
        const int length = GetWindowTextLengthA(target);
        if (length <= 0)
            return;
        // One extra byte holds the terminator, and the second resize cuts to what was really
        // copied. For "Close" the length is 5, the buffer 6, and GetWindowTextA returns 5.
        std::string text(static_cast<std::size_t>(length) + 1, '\0');
        text.resize(
            static_cast<std::size_t>(GetWindowTextA(target, &text[0], static_cast<int>(text.size()))));
        std::string out;
        if (language.TranslateString(text, out))
            SetWindowTextTranslated(target, out);
    };
    translate(window);
    for (HWND child = GetWindow(window, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT))
        translate(child);
}

CSettingsDlg::CSettingsDlg() = default;

CSettingsDlg::~CSettingsDlg() = default;

// Accepts every combination of device type, behaviour and format, so no display mode is ruled out
// on this account.
HRESULT CSettingsDlg::ConfirmDevice(D3DDEVTYPE, DWORD, D3DFORMAT) const
{
    return S_OK;
}

// The EndDialog calls for OK, Cancel and closing all pass 0, so the result tells only whether the
// dialog was shown, not how it ended.
INT_PTR CSettingsDlg::DoModal(HWND owner)
{
    const INT_PTR result = DialogBoxParamW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(IDD_SETTINGS), owner,
                                           DialogProc, reinterpret_cast<LPARAM>(this));
    if (result == -1)
        LogPrint(&g_Log, "Settings: the dialog could not be shown (error %lu)\n", GetLastError());
    return result;
}

// The object pointer arrives with WM_INITDIALOG and is kept in the dialog's user slot. Messages
// sent before that, such as WM_SETFONT, find null and get FALSE, the default handling. m_hWnd is
// set here as well, because OnInitDialog needs it before DialogBoxParamW has returned.
INT_PTR CALLBACK CSettingsDlg::DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == WM_INITDIALOG)
    {
        SetWindowLongPtrA(window, DWLP_USER, lParam);
        reinterpret_cast<CSettingsDlg*>(lParam)->m_hWnd = window;
    }
    auto* dialog = reinterpret_cast<CSettingsDlg*>(GetWindowLongPtrA(window, DWLP_USER));
    return dialog ? dialog->ProcessWindowMessage(message, wParam, lParam) : FALSE;
}

INT_PTR CSettingsDlg::ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message)
    {
    case WM_INITDIALOG:
        return OnInitDialog();
    case WM_COMMAND:
        OnCommand(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_HSCROLL:
        OnHScroll(reinterpret_cast<HWND>(lParam));
        return TRUE;
    case WM_CLOSE:
        EndDialog(m_hWnd, 0);
        return TRUE;
    case WM_DESTROY:
        // The icon was loaded without LR_SHARED, so it belongs to this dialog and has to be
        // destroyed here.
        if (m_hIcon)
            DestroyIcon(m_hIcon);
        m_hIcon = nullptr;
        // Leaves a WM_QUIT in the thread's queue: a message loop run on the same thread after
        // DoModal would end at once.
        PostQuitMessage(0);
        return TRUE;
    default:
        return FALSE;
    }
}

int CSettingsDlg::GetInt(const std::string& name)
{
    return m_Settings.Get(name).GetInt();
}

// Changes only the copy in memory; nothing reaches the registry until SaveSettings.
void CSettingsDlg::SetInt(const std::string& name, int value)
{
    m_Settings.Get(name) = NodeValue(value);
}

bool CSettingsDlg::IsChecked(int id) const
{
    return SendMessageA(Item(id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

// BM_SETCHECK raises no BN_CLICKED, so setting a box from code never runs its handler or changes a
// setting.
void CSettingsDlg::SetChecked(int id, bool checked)
{
    SendMessageA(Item(id), BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
}

void CSettingsDlg::Enable(int id, bool enabled)
{
    EnableWindow(Item(id), enabled ? TRUE : FALSE);
}

// The order matters. The hardware facts come first because the defaults depend on them, saved
// values are then laid over the defaults, and the check runs last so that it sees the final mix.
// With nothing saved, the defaults are what gets checked.
void CSettingsDlg::LoadState()
{
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION))
    {
        d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &m_Caps);
        d3d->GetAdapterIdentifier(0, 0, &m_Identifier);
        d3d->Release();
    }
    else
        LogPrint(&g_Log, "Settings: no Direct3D 9; defaults for the simplest hardware\n");
    m_Facts.vendor = m_Identifier.VendorId;
    m_Facts.pixelShader = CondensePixelShaderVersion(m_Caps.PixelShaderVersion);
    m_Facts.maxTextureWidth = m_Caps.MaxTextureWidth;
    // Bytes to MiB, rounded down: 268435456 bytes give 256.
    m_Facts.videoMemoryMiB = static_cast<unsigned>(GetVideoMemoryOfMonitor() / 1048576ull);
    LogPrint(&g_Log, "Settings: vendor 0x%04X, pixel shader %i, %u MiB of video memory\n", m_Facts.vendor,
             m_Facts.pixelShader, m_Facts.videoMemoryMiB);
    SetDefaultSettings(m_Settings, m_Facts);
    if (!m_Settings.LoadFromRegistry(HKEY_LOCAL_MACHINE, kProductKey))
        LogPrint(&g_Log, "Settings: no saved settings; the defaults stay\n");
    HKEY key = nullptr;
    // Asks for the 64-bit registry view, so a 32-bit build is not redirected to the WOW6432Node
    // branch.
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS)
    {
        ReportUnusableRegistryValues(key, m_Settings);
        RegCloseKey(key);
    }
    CheckLoadedSettings(m_Settings, m_Facts);
}

// The settings live under HKEY_LOCAL_MACHINE, which ordinary users normally cannot write; hence
// the message about administrative rights. The user has been told by the time false comes back, so
// a caller need not show an error of its own.
bool CSettingsDlg::SaveSettings()
{
    if (m_Settings.SaveToRegistry(HKEY_LOCAL_MACHINE, kProductKey))
        return true;
    LogPrint(&g_Log, "Settings: writing the settings to the registry failed\n");
    ShowMessageBox(m_hWnd,
                   Translate("Error writing to the system registry. Please NOTE: You need to have sufficient "
                             "administrative rights to run this program successfully.")
                       .c_str(),
                   Translate("Error!").c_str(), MB_OK | MB_ICONERROR);
    return false;
}

// The language must be set before any text is translated, and LoadState must run before the first
// GetInt. Setting the controls from code leaves m_Settings as loaded. TRUE lets the dialog manager
// give the focus to the first control.
BOOL CSettingsDlg::OnInitDialog()
{
    CLanguage& language = SettingsLanguage();
    language.SetLanguage(GetInstallLanguage());
    language.SetTextBlock(kTextBlock);
    TranslateDialog(m_hWnd);

    LoadState();
    // The statistics report the monitors held in m_Display, so they start only when the display
    // list was built; otherwise m_Analytics is not set here.
    if (SUCCEEDED(BuildDisplayList()))
        StartUsageStatistics();

    SetChecked(IDC_SHOW_FPS, GetInt("ShowFPS") != 0);
    // The setting is the reverse of the box: a stored 0 shows a tick, and OnCommand turns it back
    // with 1 - IsChecked.
    SetChecked(IDC_EXIT_ON_MOUSE, GetInt("DisableOnMouseActivate") == 0);

    // Without support for fullscreen gamma ramps in the driver, the slider would have no effect,
    // so it is greyed out together with its label.
    const bool gamma = (m_Caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA) != 0;
    Enable(IDC_GAMMA, gamma);
    Enable(IDC_GAMMA_LABEL, gamma);
    // The range goes first because a trackbar holds its position within it: a value of 130 would
    // come to rest at 100. The label is updated last, as it reads the position back from the
    // trackbar.
    SendMessageA(Item(IDC_GAMMA), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(Item(IDC_GAMMA), TBM_SETPOS, TRUE, GetInt("GammaControl"));
    UpdateLabel(IDC_GAMMA_LABEL, IDC_GAMMA);

    SetChecked(IDC_WIDESCREEN, GetInt("WidescreenMode") != 0);
    UpdateWidescreenEnabled(GetInt("MonitorAspectRatio"));
    FillAspectRatioCombo();

    const bool sounds = GetInt("DisableSound") == 0;
    SetChecked(IDC_ENABLE_SOUNDS, sounds);
    SendMessageA(Item(IDC_SOUNDS_VOLUME), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(Item(IDC_SOUNDS_VOLUME), TBM_SETPOS, TRUE, GetInt("SoundsVolumePercentage"));
    UpdateLabel(IDC_SOUNDS_LABEL, IDC_SOUNDS_VOLUME);
    Enable(IDC_SOUNDS_VOLUME, sounds);
    Enable(IDC_SOUNDS_LABEL, sounds);

    // With no renderer to start, installed or beside this program, the box can be
    // neither ticked nor shown ticked.
    const std::string expected = ExpectedAutostartText(AutostartFolder());
    Enable(IDC_RUN_AT_STARTUP, !expected.empty());
    // The entry must match the expected text exactly, so one that starts a program from another
    // folder shows no tick. The test for an empty text matters because a cleared entry would
    // otherwise equal it.
    SetChecked(IDC_RUN_AT_STARTUP, !expected.empty() && ReadAutostartText() == expected);

    const bool music = GetInt("DisableMusic") == 0;
    const bool playlist = GetInt("UsePlaylist") != 0;
    SetChecked(IDC_ENABLE_MUSIC, music);
    SetChecked(IDC_PLAY_MY_MUSIC, playlist);
    SendMessageA(Item(IDC_MUSIC_VOLUME), TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
    SendMessageA(Item(IDC_MUSIC_VOLUME), TBM_SETPOS, TRUE, GetInt("MusicVolumePercentage"));
    UpdateLabel(IDC_MUSIC_LABEL, IDC_MUSIC_VOLUME);
    // Editing the list needs both music and the user's own playlist switched on; the other music
    // controls depend on music alone.
    Enable(IDC_EDIT_PLAYLIST, music && playlist);
    Enable(IDC_MUSIC_VOLUME, music);
    Enable(IDC_MUSIC_LABEL, music);
    Enable(IDC_PLAY_MY_MUSIC, music);

    SetChecked(IDC_HIGH_TEXTURES, GetInt("HighQualityTextures") != 0);
    SetChecked(IDC_SHADERS, GetInt("EnableShaders") != 0);
    // Below 20 the box is cleared and locked. This changes only what is shown: EnableShaders keeps
    // its value in m_Settings and is saved with it.
    if (m_Facts.pixelShader < 20)
    {
        SetChecked(IDC_SHADERS, false);
        Enable(IDC_SHADERS, false);
    }

    FillMonitorCombo();
    FillVideoModeCombo();

    SetWindowTextTranslated(m_hWnd, FillTexts(Translate("%s %s Configuration"), kProductName, kVersion));
    ShowWindow(m_hWnd, SW_SHOWNORMAL);
    m_hIcon =
        static_cast<HICON>(LoadImageA(GetModuleHandleA(nullptr), MAKEINTRESOURCEA(IDI_PROGRAM), IMAGE_ICON,
                                      GetSystemMetrics(SM_CXICON), GetSystemMetrics(SM_CYICON), 0));
    if (m_hIcon)
        SendMessageA(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(m_hIcon));
    LogPrint(&g_Log, "Settings: dialog shown (language %s)\n", language.GetLanguageTag().c_str());
    return TRUE;
}

// Takes the number from the trackbar, not from the setting, so the trackbar must already be in
// position. A label other than gamma or sounds gets the music text, so a new slider needs a branch
// of its own.
void CSettingsDlg::UpdateLabel(int labelId, int trackbarId)
{
    const int position = static_cast<int>(SendMessageA(Item(trackbarId), TBM_GETPOS, 0, 0));
    std::string text;
    if (labelId == IDC_GAMMA_LABEL)
        text = GammaLabel(Translate("Gamma control: %.2f"), position);
    else if (labelId == IDC_SOUNDS_LABEL)
        text = VolumeLabel(Translate("Sounds volume: %.01i%%"), position);
    else
        text = VolumeLabel(Translate("Music volume: %.01i%%"), position);
    SetWindowTextTranslated(Item(labelId), text);
}

// The ratio is a parameter because OnAspectRatioChanged passes one that is not stored yet. Only
// the enabled state changes; the tick and WidescreenMode stay as they were.
void CSettingsDlg::UpdateWidescreenEnabled(int aspectRatio)
{
    const D3DDISPLAYMODE desktop = DesktopModeOfMonitor(GetInt("CurMonitor"));
    Enable(IDC_WIDESCREEN, IsWidescreenEmulationAllowed(aspectRatio, desktop.Width, desktop.Height));
}

// Falls back to the default adapter's current mode when the monitor is not in the display list.
// Without Direct3D the result is all zeros, so callers must cope with a size of 0 x 0.
D3DDISPLAYMODE CSettingsDlg::DesktopModeOfMonitor(int monitor) const
{
    if (const AdapterInfo* adapter = m_Display.AdapterOfMonitor(monitor))
        return adapter->desktopMode;
    D3DDISPLAYMODE mode = {};
    if (IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION))
    {
        d3d->GetAdapterDisplayMode(D3DADAPTER_DEFAULT, &mode);
        d3d->Release();
    }
    return mode;
}

// Each row carries its setting value, 0 to 4, as item data. The handlers read that value and not
// the row number, so the stored meaning does not depend on the order of the rows.
void CSettingsDlg::FillAspectRatioCombo()
{
    HWND combo = Item(IDC_ASPECT);
    const std::string texts[] = {"5:4 (most LCDs 17-19\")", "4:3 (CRT, most LCDs 15, 20-21\")",
                                 "16:9 (widescreen LCDs)", "16:10 (most widescreen LCDs)",
                                 Translate("Autodetect")};
    const unsigned codePage = SettingsLanguage().GetCodePage();
    int positions[5] = {};
    for (int value = 0; value < 5; ++value)
    {
        // Only row 4 holds translated text and needs the language's code page; the others are
        // plain ASCII.
        const std::wstring wide = CLanguage::ToWide(texts[value], value == 4 && codePage ? codePage : CP_ACP);
        positions[value] =
            static_cast<int>(SendMessageW(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(wide.c_str())));
        SendMessageA(combo, CB_SETITEMDATA, positions[value], value);
    }
    const int stored = GetInt("MonitorAspectRatio");
    // A stored 3 selects the 16:10 row, while an unknown value such as 7 selects row 0.
    // CB_SETCURSEL sends no notification, so the stored value stays as it is.
    SendMessageA(combo, CB_SETCURSEL, stored >= 0 && stored < 5 ? positions[stored] : 0, 0);
}

// Most boxes only change m_Settings, which Cancel then drops. Enter and Esc come through here too:
// the dialog manager sends them as IDOK and IDCANCEL with code 0, which equals BN_CLICKED.
void CSettingsDlg::OnCommand(int id, int code, HWND)
{
    if (code == BN_CLICKED)
    {
        switch (id)
        {
        case IDOK:
            OnOK();
            return;
        case IDCANCEL:
            EndDialog(m_hWnd, 0);
            return;
        case IDC_USE_DESKTOP:
            OnUseDesktopRes();
            return;
        case IDC_BLANK_SCREENS:
            SetInt("ShowBlackScreens", IsChecked(id));
            return;
        case IDC_HIGH_TEXTURES:
            SetInt("HighQualityTextures", IsChecked(id));
            return;
        case IDC_SHADERS:
            SetInt("EnableShaders", IsChecked(id));
            return;
        case IDC_WIDESCREEN:
            SetInt("WidescreenMode", IsChecked(id));
            return;
        case IDC_SHOW_FPS:
            SetInt("ShowFPS", IsChecked(id));
            return;
        case IDC_EXIT_ON_MOUSE:
            SetInt("DisableOnMouseActivate", 1 - IsChecked(id));
            return;
        case IDC_ENABLE_SOUNDS:
            OnEnableSounds();
            return;
        case IDC_ENABLE_MUSIC:
            OnEnableMusic();
            return;
        case IDC_PLAY_MY_MUSIC:
            OnPlayMyMusic();
            return;
        case IDC_EDIT_PLAYLIST:
            OnEditPlaylist();
            return;
        case IDC_RUN_AT_STARTUP:
            OnRunAtStartup();
            return;
        case IDC_VISIT:
            OnVisitWebsite();
            return;
        default:
            return;
        }
    }
    // CBN_SELENDOK marks an accepted choice, so settings are stored here. CBN_SELCHANGE only
    // refreshes the widescreen box for the ratio now selected. Codes of different control classes
    // share numbers, so the control id is tested as well.
    if (code == CBN_SELENDOK)
    {
        if (id == IDC_MODE)
            OnModeSelected();
        else if (id == IDC_MONITOR)
            OnMonitorSelected();
        else if (id == IDC_ASPECT)
            OnAspectRatioSelected();
    }
    else if (code == CBN_SELCHANGE && id == IDC_ASPECT)
        OnAspectRatioChanged();
}

// WM_HSCROLL names its trackbar by window handle, not by id, hence the comparisons. The position
// is asked for because the message itself carries it only while the thumb is being dragged.
void CSettingsDlg::OnHScroll(HWND control)
{
    const int position = static_cast<int>(SendMessageA(control, TBM_GETPOS, 0, 0));
    if (control == Item(IDC_SOUNDS_VOLUME))
    {
        SetInt("SoundsVolumePercentage", position);
        UpdateLabel(IDC_SOUNDS_LABEL, IDC_SOUNDS_VOLUME);
    }
    else if (control == Item(IDC_MUSIC_VOLUME))
    {
        SetInt("MusicVolumePercentage", position);
        UpdateLabel(IDC_MUSIC_LABEL, IDC_MUSIC_VOLUME);
    }
    else if (control == Item(IDC_GAMMA))
    {
        SetInt("GammaControl", position);
        UpdateLabel(IDC_GAMMA_LABEL, IDC_GAMMA);
    }
}

void CSettingsDlg::OnOK()
{
    // A renderer told to reload after a failed save would read the old values and
    // look as if the change had been taken: it is told only when the save worked.
    if (SaveSettings())
    {
        if (!NotifyRendererReloadSettings())
            LogPrint(&g_Log, "Settings: saved; no running renderer to reload them\n");
    }
    // Closes after either outcome; when saving failed, the user has already answered the message
    // box in SaveSettings.
    EndDialog(m_hWnd, 0);
}

void CSettingsDlg::OnEnableSounds()
{
    const bool on = IsChecked(IDC_ENABLE_SOUNDS);
    SetInt("DisableSound", on ? 0 : 1);
    Enable(IDC_SOUNDS_VOLUME, on);
    Enable(IDC_SOUNDS_LABEL, on);
}

// Turning music off greys out the dependent controls but leaves UsePlaylist alone, so turning it
// on again brings back the same playlist state.
void CSettingsDlg::OnEnableMusic()
{
    const bool on = IsChecked(IDC_ENABLE_MUSIC);
    SetInt("DisableMusic", on ? 0 : 1);
    Enable(IDC_MUSIC_VOLUME, on);
    Enable(IDC_MUSIC_LABEL, on);
    Enable(IDC_PLAY_MY_MUSIC, on);
    Enable(IDC_EDIT_PLAYLIST, on && GetInt("UsePlaylist") == 1);
}

void CSettingsDlg::OnPlayMyMusic()
{
    const bool on = IsChecked(IDC_PLAY_MY_MUSIC);
    SetInt("UsePlaylist", on ? 1 : 0);
    // Music need not be tested here, because this box is itself disabled while music is off.
    Enable(IDC_EDIT_PLAYLIST, on);
}

void CSettingsDlg::OnEditPlaylist()
{
    CPlaylistDlg playlist(kProductName);
    // GetActiveWindow is null when no window of this thread is active; the settings dialog is then
    // the owner.
    playlist.DoModal(GetActiveWindow() ? GetActiveWindow() : m_hWnd);
}

void CSettingsDlg::OnAspectRatioChanged()
{
    HWND combo = Item(IDC_ASPECT);
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR)
        UpdateWidescreenEnabled(static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, selected, 0)));
}

void CSettingsDlg::OnAspectRatioSelected()
{
    HWND combo = Item(IDC_ASPECT);
    const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
    if (selected != CB_ERR)
        SetInt("MonitorAspectRatio", static_cast<int>(SendMessageA(combo, CB_GETITEMDATA, selected, 0)));
}

// Writes at once to the current user's Run key, apart from m_Settings and the OK button. The key
// is per user, so it does not need the rights that SaveSettings does. When nothing could be
// written, the tick is taken back without calling this handler again.
void CSettingsDlg::OnRunAtStartup()
{
    if (!IsChecked(IDC_RUN_AT_STARTUP))
    {
        // Off is an empty text rather than a missing value, as the renderer's tray
        // command leaves it: the entry keeps its place and starts nothing.
        if (FAILED(Registry::WriteString(HKEY_CURRENT_USER, kRunKey, kRunValue, std::string(), true)))
            LogPrint(&g_Log, "Settings: clearing the autostart entry failed\n");
        return;
    }
    // A tick stands only for an entry that was written.
    const std::string text = ExpectedAutostartText(AutostartFolder());
    if (text.empty())
    {
        LogPrint(&g_Log, "Settings: no renderer was found; no autostart entry is written\n");
        SetChecked(IDC_RUN_AT_STARTUP, false);
        return;
    }
    if (FAILED(Registry::WriteString(HKEY_CURRENT_USER, kRunKey, kRunValue, text, true)))
    {
        LogPrint(&g_Log, "Settings: writing the autostart entry failed\n");
        SetChecked(IDC_RUN_AT_STARTUP, false);
    }
}

// The click is reported only when a statistics session exists; the page opens either way, at an
// address chosen by the current language tag.
void CSettingsDlg::OnVisitWebsite()
{
    if (m_Analytics)
        m_Analytics->SendEvent("VisitWebsiteClicked");
    const std::string address = WebsiteAddress(SettingsLanguage().GetLanguageTag());
    LogPrint(&g_Log, "Settings: opening %s\n", address.c_str());
    ShellExecuteA(m_hWnd, "open", address.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
}

// Hands the client over to EndSession, so this belongs after the last SendEvent. A false result is
// only logged and holds nothing up.
void CSettingsDlg::EndUsageStatistics()
{
    if (!Analytics::EndSession(std::move(m_Analytics)))
        LogPrint(&g_Log, "Settings: usage requests were still under way at the end\n");
}

// Needs the monitor list to be filled beforehand. This dialog has no back buffer, so the size of
// the primary screen is reported in its place. Only the client is kept from the session, for later
// events and for EndUsageStatistics.
void CSettingsDlg::StartUsageStatistics()
{
    Analytics::SessionFacts facts;
    facts.appName = "Verdalmont";
    facts.versionText = kAnalyticsVersion;
    facts.language = GetInstallLanguage();
    facts.settingsProgram = true;
    for (const MonitorInfo& monitor : m_Display.monitors)
        facts.monitors.push_back(monitor.rect);
    facts.backBufferWidth = static_cast<unsigned>(GetSystemMetrics(SM_CXSCREEN));
    facts.backBufferHeight = static_cast<unsigned>(GetSystemMetrics(SM_CYSCREEN));
    m_Analytics = Analytics::StartSession(facts).client;
}
