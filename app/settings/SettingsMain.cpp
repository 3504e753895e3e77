// Entry point of the screensaver file, "Verdalmont 3D Screensaver.scr": reads the
// screensaver switch and opens the settings, paints the preview, changes the password
// or starts the renderer and waits for it.
// windows.h comes before the headers that build on it.
#include <windows.h>

#include <commctrl.h>
#include <objbase.h>

#include <cstdio>
#include <string>

#include "CommandLine.h"
#include "Engine/D3DApplication/SystemUtils.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFolder.h"
#include "PreviewWindow.h"
#include "RendererSearch.h"
#include "SettingsDialog.h"
#include "SettingsValues.h"

namespace
{
HWND HandleOf(int number)
{
    // Window handles carry 32 significant bits; Windows passes them sign-extended.
    return reinterpret_cast<HWND>(static_cast<INT_PTR>(number));
}

// The settings dialog's owner. A number that names no window (a stale or made-up
// handle) would make the system refuse the dialog: it opens without an owner instead.
HWND OwnerOf(int number)
{
    HWND owner = HandleOf(number);
    if (owner && !IsWindow(owner))
    {
        LogPrint(&g_Log, "The owner window %i on the command line does not exist; the dialog has no owner\n",
                 number);
        owner = nullptr;
    }
    return owner;
}

void InitComSecurity()
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CoInitializeSecurity(nullptr, -1, nullptr, nullptr, RPC_C_AUTHN_LEVEL_DEFAULT,
                         RPC_C_IMP_LEVEL_IMPERSONATE, nullptr, EOAC_NONE, nullptr);
}

void InitControls()
{
    INITCOMMONCONTROLSEX controls = {};
    controls.dwSize = sizeof(controls);
    controls.dwICC = ICC_BAR_CLASSES | ICC_LISTVIEW_CLASSES;
    InitCommonControlsEx(&controls);
}

void ShowError(const std::string& text)
{
    ShowMessageBox(nullptr, text.c_str(), Translate("Error!").c_str(), MB_OK | MB_ICONERROR);
}

void RunRenderer()
{
    const std::string path = FindMainFile(kRendererFileName);
    if (path.empty() || GetFileAttributesA(path.c_str()) == INVALID_FILE_ATTRIBUTES)
    {
        LogPrint(&g_Log, "Can't find the main file %s\n", kRendererFileName);
        ShowError(Translate("Can't find the main file! Please reinstall screensaver."));
        return;
    }
    std::string appPath, installLocation;
    Registry::ReadString(HKEY_LOCAL_MACHINE, kProductKey, "AppPath", appPath, true);
    if (appPath.empty())
        Registry::ReadString(HKEY_LOCAL_MACHINE, kUninstallKey, "InstallLocation", installLocation, true);
    const std::string folder = ChooseWorkingFolder(appPath, installLocation, path);

    std::string commandLine = "\"" + path + "\"";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    LogPrint(&g_Log, "Starting %s in %s\n", path.c_str(), folder.c_str());
    // The application name is given so that the system never searches for the file.
    if (!CreateProcessA(path.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &process))
    {
        const DWORD error = GetLastError();
        LogPrint(&g_Log, "Can't start the renderer: error %lu\n", error);
        std::string text =
            Translate("Can't start the screensaver! Error code: %u. Please try to restart your computer.");
        const std::size_t at = text.find("%u");
        if (at != std::string::npos)
            text.replace(at, 2, std::to_string(error));
        ShowError(text);
        return;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD exitCode = 0;
    GetExitCodeProcess(process.hProcess, &exitCode);
    LogPrint(&g_Log, "The renderer ended with code %lu\n", exitCode);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
}

void ChangePassword()
{
    using ChangeFn = DWORD(WINAPI*)(LPCSTR, HWND, DWORD, LPVOID);
    HMODULE mpr = LoadSystemLibrary("MPR.DLL");
    if (!mpr)
        return;
    if (auto change = GetProcedure<ChangeFn>(mpr, "PwdChangePasswordA"))
        change("SCRSAVE", nullptr, 0, nullptr);
    FreeLibrary(mpr);
}
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string folder = GetUserDataFolder();
    if (!folder.empty())
        g_Log.Open(folder + "Verdalmont Settings.log");
    LogPrint(&g_Log, "%s settings (%s %s)\n", kProductName, __DATE__, __TIME__);

    const std::string line = GetCommandLineA();
    const ScreensaverCommand command = ParseScreensaverCommandLine(line);
    LogPrint(&g_Log, "Command line: %.1024s\n", line.c_str());
    if (command.handleOutOfRange)
        LogPrint(&g_Log, "The window number on the command line does not fit 32 bits; none is used\n");
    LogPrint(&g_Log, "Mode: %s, window %i\n", ScreensaverModeName(command.mode), command.handle);

    switch (command.mode)
    {
    case ScreensaverMode::Settings: {
        InitComSecurity();
        InitControls();
        {
            // Owned here rather than a static: the usage session ends, and WinINet's
            // threads are done reporting, before the program's globals are torn down.
            CSettingsDlg dialog;
            dialog.DoModal(OwnerOf(command.handle));
            dialog.EndUsageStatistics();
        }
        CoUninitialize();
        break;
    }
    case ScreensaverMode::Preview: {
        InitComSecurity();
        InitControls();
        {
            CPreviewWnd preview;
            if (preview.Create(HandleOf(command.handle)))
                CPreviewWnd::RunMessageLoop();
        }
        CoUninitialize();
        break;
    }
    case ScreensaverMode::Run:
        RunRenderer();
        break;
    case ScreensaverMode::Exit:
        break;
    case ScreensaverMode::ChangePassword:
        ChangePassword();
        break;
    }
    LogPrint(&g_Log, "Settings program ends\n");
    return 0;
}
