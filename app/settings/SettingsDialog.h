// The settings dialog: a plain Win32 dialog over template 2003. It keeps the settings
// in one store (defaults from the hardware, then the registry), lets the controls change
// single values and writes them all on OK, then asks a running renderer to reload.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <memory>

#include "DisplayModes.h"
#include "Engine/Tuning/SettingsStore.h"
#include "SettingsValues.h"

class CLanguage;
class GoogleAnalytics4;

class CSettingsDlg
{
public:
    CSettingsDlg();
    ~CSettingsDlg();
    CSettingsDlg(const CSettingsDlg&) = delete;
    CSettingsDlg& operator=(const CSettingsDlg&) = delete;

    // Runs the dialog modally; `owner` may be null.
    INT_PTR DoModal(HWND owner);
    // Ends the usage session the dialog started and waits for its requests; called
    // before the program returns from its entry point.
    void EndUsageStatistics();

    // Accepts every device combination (asked by the display enumeration).
    HRESULT ConfirmDevice(D3DDEVTYPE type, DWORD behaviour, D3DFORMAT format) const;

private:
    static INT_PTR CALLBACK DialogProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR ProcessWindowMessage(UINT message, WPARAM wParam, LPARAM lParam);

    BOOL OnInitDialog();
    void OnCommand(int id, int code, HWND control);
    void OnHScroll(HWND control);
    void OnOK();
    void LoadState();
    bool SaveSettings();
    HRESULT BuildDisplayList();
    void StartUsageStatistics();
    void FillAspectRatioCombo();
    void FillMonitorCombo();
    void FillVideoModeCombo();
    void OnMonitorSelected();
    void OnModeSelected();
    void OnUseDesktopRes();
    void OnEnableSounds();
    void OnEnableMusic();
    void OnPlayMyMusic();
    void OnEditPlaylist();
    void OnAspectRatioChanged();
    void OnAspectRatioSelected();
    void OnRunAtStartup();
    void OnVisitWebsite();
    void UpdateWidescreenEnabled(int aspectRatio);
    void UpdateLabel(int labelId, int trackbarId);

    int GetInt(const std::string& name);
    void SetInt(const std::string& name, int value);
    bool IsChecked(int id) const;
    void SetChecked(int id, bool checked);
    void Enable(int id, bool enabled);
    HWND Item(int id) const { return GetDlgItem(m_hWnd, id); }
    D3DDISPLAYMODE DesktopModeOfMonitor(int monitor) const;

    HWND m_hWnd = nullptr;
    Node m_Settings;
    D3DCAPS9 m_Caps = {};
    D3DADAPTER_IDENTIFIER9 m_Identifier = {};
    HardwareFacts m_Facts;
    DisplayList m_Display;
    HICON m_hIcon = nullptr;
    std::shared_ptr<GoogleAnalytics4> m_Analytics;
};

// The screensaver file's language table (its RT_RCDATA 11), English until the dialog
// chooses the installed language.
CLanguage& SettingsLanguage();
// Translates the texts of a window and its children, shown as Unicode so that every
// language reads right whatever the system's code page.
void TranslateDialog(HWND window);
std::string Translate(const std::string& text);
void SetWindowTextTranslated(HWND window, const std::string& utf8OrAnsi);

// The reload message "HalcyraReloadRegInfoMessage" goes only to a renderer window found
// among the top-level windows or the desktop's children; false when none was found.
HWND FindRendererWindow();
bool NotifyRendererReloadSettings();
