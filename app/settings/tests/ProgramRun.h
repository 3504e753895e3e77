// What the tests of the real screensaver file share: one run of the program (optionally
// under the test as its debugger), the product key kept as it was, the fake renderer
// window, and the messages that drive the dialogs.
#pragma once

#include <gtest/gtest.h>

#include <windows.h>

#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include "EntryLimit.h"
#include "WindowShot.h"

namespace SettingsTest
{
const char* const kKey = "Software\\Halcyra\\Verdalmont 3D Screensaver";
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";

// Turns a Unix path into the form Windows programs take, relying on Wine's Z: drive for the file
// system's root: "/tmp/a.scr" becomes "Z:\tmp\a.scr". A path that already has a drive letter just
// gets its slashes turned.
inline std::string WindowsPath(std::string path)
{
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Every value of a key, by name: type and bytes.
using Values = std::map<std::string, std::pair<DWORD, std::string>>;

// Reads the 64-bit view. A key that cannot be opened gives the same empty map as a key without
// values.
inline Values ReadValues(HKEY root, const char* subKey)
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
        // The first call asks for the name, type and data size; the second fetches the data into a
        // buffer of that size. Any failure ends the loop, including the normal end of the list.
        if (RegEnumValueA(key, index, name, &nameLength, nullptr, &type, nullptr, &size) != ERROR_SUCCESS)
            break;
        std::string data(size, '\0');
        // The call overwrote the length with that of the name it returned, so the full buffer size
        // is set again.
        nameLength = sizeof(name);
        RegEnumValueA(key, index, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE*>(&data[0]),
                      &size);
        data.resize(size);
        values[name] = {type, data};
    }
    RegCloseKey(key);
    return values;
}

// Deletes the key before writing, so that values which are not in the map disappear. An empty map
// leaves an empty key.
inline void WriteValues(HKEY root, const char* subKey, const Values& values)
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

// Writes exactly the bytes given. A std::string passed as REG_SZ is stored without a terminating
// zero, which lets tests set up types and texts that the program itself would not write.
inline void SetRaw(const char* name, DWORD type, const std::string& data)
{
    HKEY key = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, kKey, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                    nullptr);
    RegSetValueExA(key, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                   static_cast<DWORD>(data.size()));
    RegCloseKey(key);
}

inline std::string Text(const Values& values, const char* name)
{
    const auto found = values.find(name);
    if (found == values.end())
        return "<missing>";
    std::string text = found->second.second;
    // Registry texts usually carry their terminating zero in the data; without this, comparisons
    // with plain strings would fail. "<missing>" tells an absent value from an empty one.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// Keeps the product key as it was before the test, whatever the test wrote; starts
// each test from an empty key.
class CSettingsKey
{
public:
    // The initialisers take both copies before the body empties the product key. The Run key is
    // saved and restored but not emptied.
    CSettingsKey()
        : m_Saved(ReadValues(HKEY_LOCAL_MACHINE, kKey)), m_Run(ReadValues(HKEY_CURRENT_USER, kRunKey))
    {
        WriteValues(HKEY_LOCAL_MACHINE, kKey, Values());
    }
    // Runs when a failed ASSERT leaves the test early, too, so the object has to be created before
    // anything that changes these keys. Declared before a CScreensaverRun, it restores them after
    // that run has ended.
    ~CSettingsKey()
    {
        WriteValues(HKEY_LOCAL_MACHINE, kKey, m_Saved);
        WriteValues(HKEY_CURRENT_USER, kRunKey, m_Run);
    }

private:
    Values m_Saved;
    Values m_Run;
};

// Delivers messages to windows of the calling thread. CFakeRenderer lives in the test's own
// thread, so it sees nothing from the program unless the waiting loops call this.
inline void Pump()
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
        // The counter is static because the window procedure has no object to reach, so each new
        // instance starts the count again. Use one instance at a time.
        s_Reloads = 0;
        // Windows gives the same number to every process that registers the same text, which is
        // how the program's message is recognised here.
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
        // The test for 0 keeps WM_NULL from being counted when the registration failed.
        if (message == s_Message && s_Message != 0)
            ++s_Reloads;
        return DefWindowProcA(window, message, wParam, lParam);
    }
    static inline int s_Reloads = 0;
    static inline UINT s_Message = 0;
    HWND m_hWnd = nullptr;
};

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
        // Set in the test's own environment, which the child inherits because CreateProcessA is
        // given no environment block.
        SetEnvironmentVariableA("VERDALMONT_HEADLESS", "1");
        if (!watchFaults)
        {
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            // The command line is passed as a writable buffer, hence the local string. On failure
            // the record is cleared, so that Started() returns false.
            if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                &startup, &m_Info))
                m_Info = {};
            return;
        }
        // A debugger receives its events on the thread that started the process.
        HANDLE started = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        // Program and command are copied into the thread, and `mutable` makes the copied command
        // writable for CreateProcessA. The thread stays in WatchDebugEvents until the program
        // ends.
        m_Debugger = std::thread([this, program, command, started]() mutable {
            STARTUPINFOA startup = {};
            startup.cb = sizeof(startup);
            PROCESS_INFORMATION info = {};
            const bool ok =
                CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, DEBUG_ONLY_THIS_PROCESS,
                               nullptr, nullptr, &startup, &info) != FALSE;
            if (ok)
            {
                // Gives the object a process handle of its own: the thread closes its original
                // when the watch ends, while the waits and the destructor still need one. hThread
                // stays null in this mode.
                DuplicateHandle(GetCurrentProcess(), info.hProcess, GetCurrentProcess(), &m_Info.hProcess, 0,
                                FALSE, DUPLICATE_SAME_ACCESS);
                m_Info.dwProcessId = info.dwProcessId;
            }
            // Signalled on failure as well, so that the constructor does not wait for a program
            // that never started.
            SetEvent(started);
            if (ok)
            {
                WatchDebugEvents();
                CloseHandle(info.hProcess);
                CloseHandle(info.hThread);
            }
        });
        // Holds the constructor until m_Info has been filled in on the other thread, so that
        // Started() and Process() can be used straight away.
        WaitForSingleObject(started, EntryLimit::Remaining());
        CloseHandle(started);
    }
    ~CScreensaverRun()
    {
        // The program must be ended before the join: the debugger thread leaves its loop on the
        // exit event, and joining first would wait for a program that is still running.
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
        // The join is what makes reading m_Faults sound, as the debugger thread appends to it
        // without a lock. It blocks for as long as the program runs.
        if (m_Debugger.joinable())
            m_Debugger.join();
        return m_Faults;
    }

    // A dialog of the process whose caption contains `caption` (any when empty).
    // Both waits look every 50 ms, pumping meanwhile, until the entry's limit.
    HWND WaitForDialog(const std::string& caption = "")
    {
        const DWORD start = GetTickCount();
        const DWORD limit = EntryLimit::Remaining();
        // Unsigned subtraction keeps the elapsed time right even when the tick count wraps round
        // to 0 between the two readings.
        while (GetTickCount() - start < limit)
        {
            Pump();
            m_Search = {m_Info.dwProcessId, caption, nullptr};
            EnumWindows(FindDialog, reinterpret_cast<LPARAM>(&m_Search));
            // A dialog that exists but is not yet visible is looked for again on the next pass.
            if (m_Search.found && IsWindowVisible(m_Search.found))
                return m_Search.found;
            // This wait is also the pause between two looks. Any result but a timeout means that
            // the process has ended or cannot be waited for, so no dialog will come.
            if (WaitForSingleObject(m_Info.hProcess, 50) != WAIT_TIMEOUT)
                return nullptr;
        }
        return nullptr;
    }
    // Waits for the end, pumping our own windows' messages; the exit code, or -1.
    int WaitForExit()
    {
        const DWORD start = GetTickCount();
        const DWORD limit = EntryLimit::Remaining();
        while (GetTickCount() - start < limit)
        {
            Pump();
            if (WaitForSingleObject(m_Info.hProcess, 50) == WAIT_OBJECT_0)
            {
                // Takes in messages the program posted just before it ended, so that
                // CFakeRenderer::Reloads() is complete when this returns.
                Pump();
                DWORD code = 0;
                GetExitCodeProcess(m_Info.hProcess, &code);
                return static_cast<int>(code);
            }
        }
        return -1;
    }

private:
    // Carries the question and the answer through EnumWindows, whose callback receives a single
    // parameter.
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
        // "#32770" is the window class of system dialogs. Searching for an empty caption matches
        // at position 0, which is why an empty one accepts any dialog.
        if (owner == search->process && std::string(name) == "#32770" &&
            std::string(caption).find(search->caption) != std::string::npos)
        {
            search->found = window;
            // FALSE stops the enumeration at the first match; TRUE below goes on to the next
            // window.
            return FALSE;
        }
        return TRUE;
    }
    PROCESS_INFORMATION m_Info = {};
    Search m_Search = {};
    // Has to run on the thread that created the process, since Windows delivers the debug events
    // there. The program stands still from each event until it is continued.
    void WatchDebugEvents()
    {
        for (;;)
        {
            DEBUG_EVENT event = {};
            // Until the program ends: by itself, or ended by the run's destructor.
            if (!WaitForDebugEvent(&event, INFINITE))
                return;
            DWORD answer = DBG_CONTINUE;
            // The system hands the debugger an open file handle with these two events, and closing
            // it is the debugger's duty; otherwise one would leak for each DLL loaded.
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
                // The first chance comes before the program's handlers, the second after none of
                // them took the exception. Ordinary handled exceptions are thus left out, while a
                // jump to address 0 is noted at once and gives a second line if it stays
                // unhandled.
                if (!event.u.Exception.dwFirstChance || record.ExceptionAddress == nullptr)
                {
                    char line[128];
                    std::snprintf(line, sizeof(line), "exception %08lX at %p in thread %lu (%s)\n",
                                  record.ExceptionCode, record.ExceptionAddress, event.dwThreadId,
                                  event.u.Exception.dwFirstChance ? "first chance" : "unhandled");
                    m_Faults += line;
                }
            }
            // The exit event is continued too before the loop is left, so that the process can
            // finish.
            ContinueDebugEvent(event.dwProcessId, event.dwThreadId, answer);
            if (event.dwDebugEventCode == EXIT_PROCESS_DEBUG_EVENT)
                return;
        }
    }

    std::thread m_Debugger;
    std::string m_Faults;
};

// BM_SETCHECK changes the mark without notifying the dialog, so the click message is sent by hand
// afterwards. The order matters to a handler that reads the button's state.
inline void Click(HWND dialog, int id, bool checked)
{
    HWND button = GetDlgItem(dialog, id);
    SendMessageA(button, BM_SETCHECK, checked ? BST_CHECKED : BST_UNCHECKED, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED), reinterpret_cast<LPARAM>(button));
}

// TBM_SETPOS sends no notification either. The scroll message that follows carries the position in
// its high word, as a drag with the mouse would.
inline void MoveTrackbar(HWND dialog, int id, int position)
{
    HWND trackbar = GetDlgItem(dialog, id);
    SendMessageA(trackbar, TBM_SETPOS, TRUE, position);
    SendMessageA(dialog, WM_HSCROLL, MAKEWPARAM(TB_THUMBTRACK, position), reinterpret_cast<LPARAM>(trackbar));
}

// Sends both notifications of a user's choice, since CB_SETCURSEL sends neither; a dialog may
// react to one or the other.
inline void Choose(HWND dialog, int id, int position)
{
    HWND combo = GetDlgItem(dialog, id);
    SendMessageA(combo, CB_SETCURSEL, position, 0);
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELCHANGE), reinterpret_cast<LPARAM>(combo));
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, CBN_SELENDOK), reinterpret_cast<LPARAM>(combo));
}

// Posts instead of sending: a button may open a modal dialog, and a sent message would not return
// until that dialog had closed, leaving the test unable to drive it.
inline void Press(HWND dialog, int id)
{
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(id, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(dialog, id)));
}

inline std::wstring WideText(HWND window)
{
    wchar_t text[512] = {};
    GetWindowTextW(window, text, 512);
    return text;
}

inline std::string ItemText(HWND dialog, int id)
{
    char text[512] = {};
    GetWindowTextA(GetDlgItem(dialog, id), text, sizeof(text));
    return text;
}

inline void KeepShot(HWND window, const std::string& name)
{
    // Repaints the window and its children before the call returns, so that the picture does not
    // show stale content.
    RedrawWindow(window, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW | RDW_ALLCHILDREN);
    // For the picture a person looks at, not for a check: the screen's copy catches up.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    RECT rect = {};
    GetWindowRect(window, &rect);
    const ScreenPixels pixels = ReadScreen(rect);
    // A picture that cannot be written marks the test as failed but lets it go on.
    EXPECT_TRUE(WritePng(name, pixels)) << name;
}

// Read in binary mode, so line ends and encoded characters arrive unchanged. A file that cannot be
// opened gives an empty string.
inline std::string LanguageTable()
{
    std::ifstream file(VERDALMONT_LANGUAGES_XML, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}
} // namespace SettingsTest
