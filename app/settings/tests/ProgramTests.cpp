// The real screensaver file run under the harness: the settings dialog driven by
// messages, the playlist dialog, the preview in a parent window of ours, the start of
// the renderer, and what each writes to the registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Language/Language.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFolder.h"
#include "HttpTestServer.h"
#include "PreviewWindow.h"
#include "SettingsValues.h"
#include "TestSupport.h"
#include "WindowShot.h"

namespace
{
const char* const kKey = "Software\\Halcyra\\Verdalmont 3D Screensaver";
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";

std::string WindowsPath(std::string path)
{
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Every value of a key, by name: type and bytes.
using Values = std::map<std::string, std::pair<DWORD, std::string>>;

Values ReadValues(HKEY root, const char* subKey)
{
    Values values;
    HKEY key = nullptr;
    if (RegOpenKeyExA(root, subKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return values;
    for (DWORD index = 0;; ++index)
    {
        char name[512] = {};
        DWORD nameLength = sizeof(name);
        DWORD type = 0, size = 0;
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::string data(size, '\0');
        nameLength = sizeof(name);
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                      &size);
        data.resize(size);
        values[name] = {type, data};
    }
    RegCloseKey(key);
    return values;
}

void WriteValues(HKEY root, const char* subKey, const Values& values)
{
    RegDeleteTreeA(root, subKey);
    HKEY key = nullptr;
    if (RegCreateKeyExA(root, subKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
        return;
    for (const auto& value : values)
        RegSetValueExA(key, value.first.c_str(), 0, value.second.first,
                       reinterpret_cast<const BYTE*>(value.second.second.data()),
                       static_cast<DWORD>(value.second.second.size()));
    RegCloseKey(key);
}

void SetRaw(const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                    nullptr);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

std::string Text(const Values& values, const char* name)
{
    const auto found = values.find(name);
    if (found == values.end())
        return "<missing>";
    std::string text = found->second.second;
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Keeps the product key as it was before the test, whatever the test wrote; starts
// each test from an empty key.
class CSettingsKey
{
public:
    CSettingsKey()
        : m_Saved(ReadValues(HKEY_LOCAL_MACHINE, kKey)), m_Run(ReadValues(HKEY_CURRENT_USER, kRunKey))
    {
        WriteValues(HKEY_LOCAL_MACHINE, kKey, Values());
    }
    ~CSettingsKey()
    {
        WriteValues(HKEY_LOCAL_MACHINE, kKey, m_Saved);
        WriteValues(HKEY_CURRENT_USER, kRunKey, m_Run);
    }

private:
    Values m_Saved;
    Values m_Run;
};

void Pump()
{
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
}

// The renderer as the settings program sees it: a top-level "Direct3D Window" that
// counts the reload messages it receives.
class CFakeRenderer
{
public:
    CFakeRenderer()
    {
        s_Reloads = 0;
        s_Message = RegisterWindowMessageA("HalcyraReloadRegInfoMessage");
        WNDCLASSA windowClass = {};
        windowClass.lpfnWndProc = Proc;
        windowClass.hInstance = GetModuleHandleA(nullptr);
        windowClass.lpszClassName = "Direct3D Window";
        RegisterClassA(&windowClass);
        m_hWnd = CreateWindowExA(0, "Direct3D Window", "", WS_POPUP, 0, 0, 8, 8, nullptr, nullptr,
                                 GetModuleHandleA(nullptr), nullptr);
    }
    ~CFakeRenderer() { DestroyWindow(m_hWnd); }
    int Reloads() const { return s_Reloads; }

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
    {
        if (message == s_Message && s_Message != 0)
            ++s_Reloads;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static int s_Reloads;
    static UINT s_Message;
    HWND m_hWnd = nullptr;
};
int CFakeRenderer::s_Reloads = 0;
UINT CFakeRenderer::s_Message = 0;

// One run of the screensaver file.
class CScreensaverRun
{
public:
    // With `watchFaults` the test is the program's debugger and records every exception
    // that the program leaves unhandled, and any jump to address 0 (what Wine reports
    // as "Unhandled page fault on execute access to 0"), for Faults().
    explicit CScreensaverRun(const std::string& arguments,
                             const std::string& program = WindowsPath(VERDALMONT_SCR),
                             bool watchFaults = false)
    {
        std::string command = "\"" + program + "\" " + arguments;
        SetEnvironmentVariableA("VERDALMONT_HEADLESS", "1");
        if (!watchFaults)
        {
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &m_Info))
                m_Info = {};
            return;
        }
        // A debugger receives its events on the thread that started the process.
        HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        m_Debugger = std::thread([this, program, command, started]() mutable {
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info = {};
            const bool ok =
                CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                               nullptr, nullptr, &startup, &info) != FALSE;
            if (ok)
            {
                DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &m_Info.hProcess, 0,
                                FALSE, DUPLICATE_SAME_ACCESS);
                m_Info.dwProcessId = info.dwProcessId;
            }
            SetEvent(started);
            if (ok)
            {
                WatchDebugEvents();
                CloseHandle(info.hProcess);
                CloseHandle(info.hThread);
            }
        });
        WaitForSingleObject(started, INFINITE);
        CloseHandle(started);
    }
    ~CScreensaverRun()
    {
        if (m_Info.hProcess && WaitForSingleObject(m_Info.hProcess, 0) == WAIT_TIMEOUT)
            TerminateProcess(m_Info.hProcess, 1);
        if (m_Debugger.joinable())
            m_Debugger.join();
        if (m_Info.hProcess)
            CloseHandle(m_Info.hProcess);
        if (m_Info.hThread)
            CloseHandle(m_Info.hThread);
    }
    bool Started() const { return m_Info.hProcess != nullptr; }
    HANDLE Process() const { return m_Info.hProcess; }
    // The faults seen while the program ran, one line each; call after WaitForExit.
    std::string Faults()
    {
        if (m_Debugger.joinable())
            m_Debugger.join();
        return m_Faults;
    }

    // A dialog of the process whose caption contains `caption` (any when empty).
    HWND WaitForDialog(const std::string& caption = "", int seconds = 60)
    {
        for (int tries = 0; tries < seconds * 20; ++tries)
        {
            Pump();
            m_Search = {m_Info.dwProcessId, caption, nullptr};
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&m_Search));
            if (m_Search.found && IsWindowVisible(m_Search.found))
                return m_Search.found;
            if (WaitForSingleObject(m_Info.hProcess, 50) != WAIT_TIMEOUT)
                return nullptr;
        }
        return nullptr;
    }
    // Waits for the end, pumping our own windows' messages; the exit code, or -1.
    int WaitForExit(int seconds = 60)
    {
        for (int tries = 0; tries < seconds * 20; ++tries)
        {
            Pump();
            if (WaitForSingleObject(m_Info.hProcess, 50) == WAIT_OBJECT_0)
            {
                Pump();
                DWORD code = 0;
                GetExitCodeProcess(m_Info.hProcess, &code);
                return static_cast<int>(code);
            }
        }
        return -1;
    }

private:
    struct Search
    {
        DWORD process;
        std::string caption;
        HWND found;
    };
    static BOOL CALLBACK FindDialog(HWND window, LPARAM parameter)
    {
        auto* search = reinterpret_cast<Search*>(parameter);
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        char name[64] = {};
        GetClassNameA(window, name, sizeof(name));
        char caption[256] = {};
        GetWindowTextA(window, caption, sizeof(caption));
        if (owner == search->process && std::string(name) == "#32770" &&
            std::string(caption).find(search->caption) != std::string::npos)
        {
            search->found = window;
            return FALSE;
        }
        return TRUE;
    }
    PROCESS_INFORMATION m_Info = {};
    Search m_Search = {};
    void WatchDebugEvents()
    {
        for (;;)
        {
            DEBUG_EVENT event = {};
            if (!WaitForDebugEvent(&event, INFINITE))
                return;
            DWORD answer = DBG_CONTINUE;
            if (event.dwDebugEventCode == CREATE_PROCESS_DEBUG_EVENT)
                CloseHandle(event.u.CreateProcessInfo.hFile);
            else if (event.dwDebugEventCode == LOAD_DLL_DEBUG_EVENT)
                CloseHandle(event.u.LoadDll.hFile);
            else if (event.dwDebugEventCode == EXCEPTION_DEBUG_EVENT)
            {
                const EXCEPTION_RECORD& record = event.u.Exception.ExceptionRecord;
                // The system's first breakpoint is the debugger's; every other exception
                // goes back to the program's own handlers.
                if (record.ExceptionCode != EXCEPTION_BREAKPOINT)
                    answer = DBG_EXCEPTION_NOT_HANDLED;
                if (!event.u.Exception.dwFirstChance || record.ExceptionAddress == nullptr)
                {
                    char line[128];
                    std::snprintf(line, sizeof(line), "exception %08lX at %p in thread %lu (%s)\n",
                                  record.ExceptionCode, record.ExceptionAddress, event.dwThreadId,
                                  event.u.Exception.dwFirstChance ? "first chance" : "unhandled");
                    m_Faults += line;
                }
            }
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                return;
        }
    }

    std::thread m_Debugger;
    std::string m_Faults;
};

void Click(HWND dialog, int id, bool checked)
{
    HWND button = GetDlgItem(dialog, id);
    SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

void MoveTrackbar(HWND dialog, int id, int position)
{
    HWND trackbar = GetDlgItem(dialog, id);
    SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(trackbar));
}

void Choose(HWND dialog, int id, int position)
{
    HWND combo = GetDlgItem(dialog, id);
    SendMessageA(combo, CB_SETCURSEL, position, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
}

void Press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

std::wstring WideText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetWindowTextA(GetDlgItem(dialog, id), text, sizeof(text));
    return text;
}

void KeepShot(HWND window, const std::string& name)
{
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RECT rect = {};
    GetWindowRect(window, &rect);
    const ScreenPixels pixels = ReadScreen(rect);
    EXPECT_TRUE(WritePng(name, pixels)) << name;
}

std::string LanguageTable()
{
    std::ifstream file(VERDALMONT_LANGUAGES_XML, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST(SettingsProgram, DialogDrivenByMessagesSavesExactlyItsValuesAndReloadsTheRenderer)
{
    CSettingsKey key;
    // What the user saved elsewhere in the key stays as it is.
    SetRaw("PlayList", REG_SZ, std::string("C:\\keep.ogg\n", 13));
    SetRaw("LastErrorReportTime", REG_SZ, std::string("3: 010126", 10));
    CFakeRenderer renderer;
    CScreensaverRun run("/c");
    ASSERT_TRUE(run.Started());
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WideText(dialog), L"Verdalmont 3D Screensaver 1.1 Configuration");
    KeepShot(dialog, "settings-dialog.png");

    Click(dialog, 1030, false);
    Click(dialog, 1023, true);  // exit on mouse move
    Click(dialog, 1022, false); // sounds off
    Click(dialog, 1069, true);  // play my music
    Click(dialog, 1059, true);  // widescreen
    Click(dialog, 1065, false); // shaders
    Click(dialog, 1012, false); // use desktop settings off
    MoveTrackbar(dialog, 1047, 33);
    MoveTrackbar(dialog, 1044, 77);
    MoveTrackbar(dialog, 1043, 20);
    Choose(dialog, 1058, 2); // 16:9
    HWND modes = GetDlgItem(dialog, 1001);
    const int modeCount = static_cast<int>(SendMessageA(modes, CB_GETCOUNT, 0, 0));
    ASSERT_GT(modeCount, 0) << "the adapter lists its modes";
    Choose(dialog, 1001, modeCount - 1);
    EXPECT_EQ(ItemText(dialog, 1046), "Sounds volume: 33%");
    EXPECT_EQ(ItemText(dialog, 1045), "Music volume: 77%");
    EXPECT_EQ(ItemText(dialog, 1042), "Gamma control: 0.70");

    Press(dialog, IDOK);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(renderer.Reloads(), 1);

    const Values values = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    const std::map<std::string, std::string> expected = {
        {"EnableMultiMonitorMode", "2: 1"},
        {"ShowBlackScreens", "2: 1"},
        {"ShowFPS", "2: 0"},
        {"GammaControl", "2: 20"},
        {"DisableOnMouseActivate", "2: 0"},
        {"SoundsVolumePercentage", "2: 33"},
        {"MusicVolumePercentage", "2: 77"},
        {"DisableSound", "2: 1"},
        {"DisableMusic", "2: 0"},
        {"MonitorAspectRatio", "2: 2"},
        {"WidescreenMode", "2: 1"},
        {"HighQualityTextures", "2: 0"},
        {"EnableShaders", "2: 0"},
        {"UseDesktopRes", "2: 0"},
        {"UsePlaylist", "2: 1"},
        {"PlayList", "C:\\keep.ogg\n"},
        {"LastErrorReportTime", "3: 010126"},
    };
    for (const auto& value : expected)
        EXPECT_EQ(Text(values, value.first.c_str()), value.second) << value.first;
    // The last entry is the smallest mode the adapter lists, at least 640 x 480.
    unsigned width = 0, height = 0;
    EXPECT_EQ(std::sscanf(Text(values, "ModeWidth").c_str(), "2: %u", &width), 1);
    EXPECT_EQ(std::sscanf(Text(values, "ModeHeight").c_str(), "2: %u", &height), 1);
    EXPECT_GE(width, 640u);
    EXPECT_GE(height, 480u);
    EXPECT_NE(Text(values, "ModeFormat"), "<missing>");
    EXPECT_NE(Text(values, "GraphicsQuality"), "<missing>");
    const std::set<std::string> checkedAbove = {"ModeWidth", "ModeHeight", "ModeFormat", "GraphicsQuality"};
    for (const auto& value : values)
        EXPECT_TRUE(expected.count(value.first) || checkedAbove.count(value.first))
            << "unexpected value " << value.first;
}

TEST(SettingsProgram, CancelWritesNothingAndSendsNoReload)
{
    CSettingsKey key;
    SetRaw("GammaControl", REG_SZ, std::string("2: 61", 6));
    const Values before = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    CFakeRenderer renderer;
    CScreensaverRun run("/c:0");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ItemText(dialog, 1042), "Gamma control: 1.11");
    MoveTrackbar(dialog, 1047, 5);
    Click(dialog, 1022, false);
    Choose(dialog, 1058, 0);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(renderer.Reloads(), 0);
    EXPECT_EQ(ReadValues(HKEY_LOCAL_MACHINE, kKey), before);
}

TEST(SettingsProgram, EachLanguageShowsItsCaptions)
{
    CLanguage table;
    ASSERT_TRUE(table.LoadFromText(LanguageTable()));
    ASSERT_TRUE(table.SetTextBlock("Screensaver Settings Dialog"));
    struct Control
    {
        int id;
        const char* key;
    } controls[] = {{1014, "Video mode selection"},
                    {1022, "Enable sounds"},
                    {1032, "Enable music"},
                    {1057, "Run at Windows startup"},
                    {2, "Cancel"},
                    {4, "Edit Playlist..."},
                    {1027, "Please take a look at our web site for more great 3D screensavers"}};
    for (const char* tag : {"en", "de", "fr", "ru"})
    {
        CSettingsKey key;
        SetRaw("Language", REG_SZ, std::string("3: ") + tag);
        ASSERT_TRUE(table.SetLanguage(tag));
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr) << tag;
        for (const Control& control : controls)
            EXPECT_EQ(WideText(GetDlgItem(dialog, control.id)), table.GetWideString(control.key))
                << tag << " " << control.key;
        std::wstring caption = table.GetWideString("%s %s Configuration");
        caption.replace(caption.find(L"%s"), 2, L"Verdalmont 3D Screensaver");
        caption.replace(caption.find(L"%s"), 2, L"1.1");
        EXPECT_EQ(WideText(dialog), caption) << tag;
        KeepShot(dialog, std::string("settings-dialog-") + tag + ".png");
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0) << tag;
        // The language value is the installer's: the dialog leaves it as it was.
        EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "Language"), std::string("3: ") + tag);
    }
}

TEST(SettingsProgram, BadRegistryValuesAreShownAsDefaultsAndNothingElseIsLost)
{
    CSettingsKey key;
    const DWORD number = 7;
    SetRaw("GammaControl", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4));
    SetRaw("SoundsVolumePercentage", REG_SZ, "2: " + std::string(200000, '9'));
    SetRaw("MusicVolumePercentage", REG_SZ, "2: 400");
    SetRaw("CurMonitor", REG_SZ, "2: 7");
    SetRaw("Language", REG_SZ, std::string(100000, 'x'));
    SetRaw("PlayList", REG_BINARY, std::string("\x01\x02", 2));
    CScreensaverRun run("/c");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ItemText(dialog, 1046), "Sounds volume: 60%");
    EXPECT_EQ(ItemText(dialog, 1045), "Music volume: 50%");
    Press(dialog, IDOK);
    EXPECT_EQ(run.WaitForExit(), 0);
    const Values values = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(Text(values, "SoundsVolumePercentage"), "2: 60");
    EXPECT_EQ(Text(values, "MusicVolumePercentage"), "2: 50");
    EXPECT_EQ(Text(values, "GammaControl"), "2: 50");
    EXPECT_EQ(Text(values, "CurMonitor"), "2: 0");
    EXPECT_EQ(Text(values, "Language"), std::string(100000, 'x'));
    EXPECT_EQ(values.at("PlayList").first, static_cast<DWORD>(REG_BINARY));
    const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
    EXPECT_NE(log.find("MusicVolumePercentage is not an integer"), std::string::npos) << log;
    EXPECT_NE(log.find("GammaControl has registry type 4"), std::string::npos) << log;
    EXPECT_NE(log.find("values over 65536 bytes are skipped"), std::string::npos) << log;
}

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
    for (int tries = 0; tries < 200 && IsWindow(playlist); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "PlayList"), first + "\n" + second + "\n")
        << "written by the playlist's OK although the settings were cancelled";
}

TEST(SettingsProgram, RunAtStartupWritesAndRemovesTheRunValue)
{
    CSettingsKey key;
    SetRaw("AppPath", REG_SZ, "C:\\Verdalmont Test");
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &run) == ERROR_SUCCESS)
    {
        RegDeleteValueA(run, kRunValue);
        RegCloseKey(run);
    }
    CScreensaverRun program("/c");
    HWND dialog = program.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1057), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    Click(dialog, 1057, true);
    EXPECT_EQ(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue),
              "\"C:\\Verdalmont Test\\Verdalmont 3D Screensaver.exe\" /w");
    Click(dialog, 1057, false);
    EXPECT_EQ(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue), "<missing>");
    Click(dialog, 1057, true);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_NE(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue), "<missing>")
        << "written at once, whatever the dialog's end";
}

TEST(SettingsProgram, PreviewPaintsThePictureIntoTheParentWindow)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    windowClass.lpszClassName = "PreviewParent";
    RegisterClassA(&windowClass);
    HWND parent =
        CreateWindowExA(WS_EX_TOPMOST, "PreviewParent", "preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                        40, 40, 304, 224, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    Pump();
    CScreensaverRun run("/p:" + std::to_string(reinterpret_cast<INT_PTR>(parent)));
    HWND child = nullptr;
    for (int tries = 0; tries < 600 && !child; ++tries)
    {
        Pump();
        child = GetWindow(parent, GW_CHILD);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    ASSERT_NE(child, nullptr) << "the preview window is a child of ours";
    RECT client = {};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 304);
    EXPECT_EQ(client.bottom, 224);
    for (int tries = 0; tries < 20; ++tries)
    {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    DestroyWindow(parent);
    EXPECT_EQ(run.WaitForExit(), 0) << "the program ends with its window";
}

// Wine does not show a window of another process inside ours on the screen, so the
// picture itself is checked with the same window made in this process.
TEST(SettingsProgram, PreviewWindowPaintsThePictureStretchedOverItsParent)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HWND parent =
        CreateWindowExA(WS_EX_TOPMOST, "PreviewParent", "preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                        40, 40, 304, 224, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr) << "the class is registered by the test before";
    {
        CPreviewWnd preview;
        ASSERT_TRUE(preview.Create(parent));
        for (int tries = 0; tries < 10; ++tries)
        {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        RECT rect = {};
        GetWindowRect(parent, &rect);
        const ScreenPixels pixels = ReadScreen(rect);
        WritePng("preview.png", pixels);
        std::size_t background = 0;
        std::map<std::uint32_t, int> colours;
        for (std::uint32_t pixel : pixels.data)
        {
            background += pixel == 0xFF00FFu ? 1 : 0;
            ++colours[pixel & 0xF0F0F0u];
        }
        EXPECT_LT(background, pixels.data.size() / 100) << "the picture covers the whole area";
        EXPECT_GT(colours.size(), 20u) << "a picture, not a flat colour";
        DestroyWindow(parent);
        Pump();
    }
    CoUninitialize();
}

TEST(SettingsProgram, PreviewWithoutAParentEnds)
{
    CScreensaverRun run("/p");
    EXPECT_EQ(run.WaitForExit(), 0);
    CScreensaverRun bad("/p:99999999999999");
    EXPECT_EQ(bad.WaitForExit(), 0);
    CScreensaverRun exit("/t");
    EXPECT_EQ(exit.WaitForExit(), 0);
}

TEST(SettingsProgram, RunStartsTheRendererBesideItAndWaitsForIt)
{
    CSettingsKey key;
    CScratchFolder folder("settings-run");
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_SCR).c_str(), (folder.Path() + "saver.scr").c_str(), FALSE));
    {
        // Without a renderer beside it (and none installed) the program says so and ends.
        CScreensaverRun run("/s", folder.Path() + "saver.scr");
        EXPECT_EQ(run.WaitForExit(), 0);
        const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
        EXPECT_NE(log.find("Can't find the main file"), std::string::npos) << log;
    }
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "Verdalmont 3D Screensaver.exe").c_str(), FALSE));
    CScreensaverRun run("/S", folder.Path() + "saver.scr");
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string report = ReadWholeFile(folder.Path() + "ran.txt");
    const std::string renderer = folder.Path() + "Verdalmont 3D Screensaver.exe";
    std::string workingFolder = folder.Path();
    workingFolder.pop_back();
    EXPECT_EQ(report, "\"" + renderer + "\"\n" + workingFolder + "\ndone\n")
        << "quoted path alone, started in its own folder, waited for to the end";
}
// The usage session's requests are still under way when the dialog closes: a refused
// connection reports its failure late, a silent server never answers. The program
// finishes or ends them before it ends, and no thread of it may run into what the
// end of the process has already torn down.
TEST(SettingsProgram, EndsWithoutAFaultWhileUsageRequestsAreUnderWay)
{
    CSettingsKey key;
    HttpTestServer answering(HttpBehaviour::Answer);
    HttpTestServer silent(HttpBehaviour::Hang);
    struct Case
    {
        const char* name;
        std::string endpoint;
        int runs;
    } cases[] = {
        {"refused", "http://127.0.0.1:9", 3}, {"answered", answering.Url(), 1}, {"silent", silent.Url(), 1}};
    for (const Case& test : cases)
    {
        CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", test.endpoint);
        for (int run = 0; run < test.runs; ++run)
        {
            CScreensaverRun program("/c", WindowsPath(VERDALMONT_SCR), true);
            HWND dialog = program.WaitForDialog("Configuration");
            ASSERT_NE(dialog, nullptr) << test.name;
            Press(dialog, run % 2 == 0 ? IDCANCEL : IDOK);
            EXPECT_EQ(program.WaitForExit(), 0) << test.name;
            EXPECT_EQ(program.Faults(), "") << test.name << " run " << run;
        }
    }
    // The silent server's requests, the last run's, were closed at the end.
    const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
    EXPECT_NE(log.find("still under way at the end are closed"), std::string::npos) << log;
    // The session's last event reached the server before the program ended.
    std::size_t ends = 0;
    for (const std::string& request : answering.Server().Records())
        ends += request.find("en=end") != std::string::npos ? 1 : 0;
    EXPECT_EQ(ends, 1u);
}
// "Visit..." hands the maker's page in the installed language to the shell's handler of
// https addresses, which the test replaces for the time being with a program of its own
// that writes down what it was given.
TEST(SettingsProgram, VisitOpensOurPageThroughTheShellAndReportsTheClick)
{
    CSettingsKey key;
    SetRaw("Language", REG_SZ, "3: de");
    CScratchFolder folder("settings-visit");
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "browser.exe").c_str(), FALSE));
    const char* const kHandlerKey = "Software\\Classes\\https\\shell\\open\\command";
    const Values savedHandler = ReadValues(HKEY_LOCAL_MACHINE, kHandlerKey);
    // Put back whatever happens below.
    std::shared_ptr<void> restore(nullptr,
                                  [&](void*) { WriteValues(HKEY_LOCAL_MACHINE, kHandlerKey, savedHandler); });
    WriteValues(HKEY_LOCAL_MACHINE, kHandlerKey,
                {{"", {REG_SZ, "\"" + folder.Path() + "browser.exe\" \"%1\""}}});
    HttpTestServer server(HttpBehaviour::Answer);
    CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", server.Url());
    {
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 6);
        std::string opened;
        for (int tries = 0; tries < 600 && opened.find("done") == std::string::npos; ++tries)
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            opened = ReadWholeFile(folder.Path() + "ran.txt");
        }
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0);
        const std::string address = "https://de.halcyra.com/?source=verdalmont&url=settings_more";
        EXPECT_EQ(opened.substr(0, opened.find('\n')),
                  "\"" + folder.Path() + "browser.exe\" \"" + address + "\"")
            << opened;
    }
    std::size_t clicks = 0;
    for (const std::string& request : server.Server().Records())
        clicks += request.find("en=VisitWebsiteClicked") != std::string::npos ? 1 : 0;
    EXPECT_EQ(clicks, 1u);

    // A machine that turned usage statistics off: the page opens, nothing is sent.
    const std::size_t sent = server.Server().Records().size();
    HKEY maker = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Halcyra", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &maker, nullptr),
              ERROR_SUCCESS);
    const bool wasOff =
        RegQueryValueExA(maker, "DisableAnalytics", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegSetValueExA(maker, "DisableAnalytics", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    DeleteFileA((folder.Path() + "ran.txt").c_str());
    {
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 6);
        for (int tries = 0;
             tries < 600 && ReadWholeFile(folder.Path() + "ran.txt").find("done") == std::string::npos;
             ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0);
    }
    if (!wasOff)
        RegDeleteValueA(maker, "DisableAnalytics");
    RegCloseKey(maker);
    EXPECT_NE(ReadWholeFile(folder.Path() + "ran.txt").find("de.halcyra.com"), std::string::npos);
    EXPECT_EQ(server.Server().Records().size(), sent) << "no page view, no click event";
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
        for (int tries = 0; tries < 400 && IsWindow(files) && GetWindowTextLengthA(name) > 0; ++tries)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (int tries = 0; tries < 400 && IsWindow(files); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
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
    for (int tries = 0; tries < 200 && SendMessageA(list, LVM_GETITEMCOUNT, 0, 0) != 7; ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(SendMessageA(list, LVM_GETITEMCOUNT, 0, 0), 7);
    Press(playlist, IDOK);
    for (int tries = 0; tries < 200 && IsWindow(playlist); ++tries)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    std::string expected;
    for (const char* name : {"a.ogg", "e.ogg", "f.ogg", "g.mp3", "Other.M3U", "x.ogg", "y.mp3"})
        expected += folder.Path() + name + "\n";
    EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "PlayList"), expected);
}
} // namespace
