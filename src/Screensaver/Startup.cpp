// Start-up of a run: single instance, log, settings; the end of the main loop.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <tlhelp32.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "Engine/Screensaver/CommandLine.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFolder.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
const char* const kMakerKey = "Software\\Halcyra";
const char* const kPauseEventName = "Halcyra Animated Wallpaper pause event";
// How often a start retries the mutex after ending the other instances, and the pause.
constexpr int kMutexRetries = 10;
constexpr DWORD kMutexRetryPause = 500;
// How long a start waits for the first run to answer its quit event.
constexpr DWORD kQuitWait = 1000;
// A wallpaper gives the user's desktop back as it ends, which broadcasts the change to
// every window and takes seconds on a busy machine: ended by force before it is done,
// it left the key colour behind as the user's desktop colour for good.
constexpr DWORD kWallpaperQuitWait = 15000;
// How long a run that replaced another waits for it to close the log (its last lines
// follow the hand-over of the mutex) before it logs beside it.
constexpr DWORD kLogHandOverWait = 20000;

HANDLE CreateInstanceMutex(const char* name, DWORD* pError)
{
    HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
    *pError = GetLastError();
    return mutex;
}

// The full image path of a process; empty when it cannot be read.
std::string GetProcessImagePath(HANDLE process)
{
    char path[MAX_PATH * 2] = {};
    DWORD size = sizeof(path);
    if (!QueryFullProcessImageNameA(process, 0, path, &size))
        return std::string();
    return std::string(path, size);
}

// When the process was started, for ordering two runs (FILETIME as one number).
unsigned long long GetStartTime(HANDLE process)
{
    FILETIME created = {}, exited = {}, kernel = {}, user = {};
    if (!GetProcessTimes(process, &created, &exited, &kernel, &user))
        return 0;
    return (static_cast<unsigned long long>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

bool SamePath(const std::string& a, const std::string& b)
{
    return !a.empty() &&
           CompareStringA(LOCALE_INVARIANT, NORM_IGNORECASE, a.c_str(), -1, b.c_str(), -1) == CSTR_EQUAL;
}
} // namespace

bool IsParentExplorer(DWORD self, const std::vector<ProcessRecord>& processes)
{
    // One walk, decided as soon as both are known.
    bool parentKnown = false, explorerKnown = false;
    DWORD parent = 0, explorer = 0;
    for (const ProcessRecord& process : processes)
    {
        if (!parentKnown && process.id == self)
        {
            parent = process.parent;
            parentKnown = true;
        }
        if (!explorerKnown && lstrcmpiA(process.name.c_str(), "explorer.exe") == 0)
        {
            explorer = process.id;
            explorerKnown = true;
        }
        if (parentKnown && explorerKnown)
            return parent == explorer;
    }
    return false;
}

bool IsStartedByExplorer()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    std::vector<ProcessRecord> processes;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    CloseHandle(snapshot);
    return IsParentExplorer(GetCurrentProcessId(), processes);
}

InstanceObjectNames GetInstanceObjectNames(bool wallpaper)
{
    if (wallpaper)
        return {"Halcyra Animated Wallpaper mutex", "Halcyra Animated Wallpaper event"};
    return {"Halcyra Screensaver mutex", "Halcyra Screensaver event"};
}

void CScreensaverApp::KillOtherInstances()
{
    // Only copies of this very program are ended: a process of another program whose
    // name happens to look like ours is never touched. And only copies started before
    // this one: when many start at once, the youngest survives instead of all of them
    // ending each other.
    char own[MAX_PATH * 2] = {};
    const DWORD length = GetModuleFileNameA(nullptr, own, sizeof(own) - 1);
    const std::string ownPath(own, length);
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return;
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    const DWORD self = GetCurrentProcessId();
    const unsigned long long ownStart = GetStartTime(GetCurrentProcess());
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (entry.th32ProcessID == self)
            continue;
        HANDLE process =
            OpenProcess(PROCESS_TERMINATE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ProcessID);
        if (!process)
            continue;
        const unsigned long long start = GetStartTime(process);
        const bool older = start < ownStart || (start == ownStart && entry.th32ProcessID < self);
        if (older && SamePath(GetProcessImagePath(process), ownPath))
        {
            LogPrint(&g_Log, "Ending another instance (process %u)\n",
                     static_cast<unsigned>(entry.th32ProcessID));
            TerminateProcess(process, 9);
        }
        CloseHandle(process);
    }
    CloseHandle(snapshot);
}

void CScreensaverApp::OpenLog(bool replacing)
{
    std::string disable;
    Registry::ReadString(HKEY_LOCAL_MACHINE, kMakerKey, "DisableLogging", disable, true);
    if (disable == "1")
        return;
    // Files the program writes live in the per-user folder (the maker's log folder
    // value only names a folder inside it, never one of its own choosing).
    const std::string folder = GetUserDataFolder();
    if (!folder.empty())
        g_Log.Open(folder + m_strAppName + ".log", replacing ? kLogHandOverWait : 0);
}

HRESULT CScreensaverApp::Create(HINSTANCE hInstance)
{
    g_AppFullName = m_strFullName;

    const std::string commandLine = GetCommandLineA();
    if (commandLine.find("/SHOWNORES") != std::string::npos)
    {
        ShowMessageBox(nullptr,
                       Translate("Can't find the resource file! Please reinstall screensaver.").c_str(),
                       Translate("Error!").c_str(), MB_ICONERROR);
        ExitProcess(0);
    }

    // Single instance: ask a running copy of the same kind to close, then end it.
    const InstanceObjectNames names = GetInstanceObjectNames(m_bWallpaper);
    DWORD error = 0;
    m_hInstanceMutex = CreateInstanceMutex(names.mutex, &error);
    // A run that replaces one lets it finish its log before taking the file over.
    const bool replacing = error == ERROR_ALREADY_EXISTS;
    const DWORD quitWait = m_bWallpaper ? kWallpaperQuitWait : kQuitWait;
    // What became of the run this one replaces: logged once the log is open, so that a
    // hand-over that needed force (or failed) is on record.
    std::string handOver;
    if (error == ERROR_ALREADY_EXISTS)
    {
        HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, names.quitEvent);
        if (quit)
        {
            SetEvent(quit);
            CloseHandle(quit);
        }
        if (m_hInstanceMutex)
        {
            // The mutex is abandoned (and so ours) when the first run ends.
            const DWORD asked = GetTickCount();
            const DWORD waited = WaitForSingleObject(m_hInstanceMutex, quitWait);
            if (waited == WAIT_OBJECT_0 || waited == WAIT_ABANDONED)
                handOver = FormatString("Single instance: the earlier run ended %lu ms after it was asked to\n",
                                        static_cast<unsigned long>(GetTickCount() - asked));
            CloseHandle(m_hInstanceMutex);
        }
        m_hInstanceMutex = CreateInstanceMutex(names.mutex, &error);
    }
    if (error == ERROR_ALREADY_EXISTS)
    {
        if (m_hInstanceMutex)
            CloseHandle(m_hInstanceMutex);
        m_hInstanceMutex = nullptr;
        handOver = FormatString("Single instance: the earlier run did not end within %lu ms of being asked to; "
                                "ending it\n",
                                static_cast<unsigned long>(quitWait));
        KillOtherInstances();
        for (int attempt = 0; attempt < kMutexRetries; ++attempt)
        {
            m_hInstanceMutex = CreateInstanceMutex(names.mutex, &error);
            if (m_hInstanceMutex && error != ERROR_ALREADY_EXISTS)
                break;
            if (m_hInstanceMutex)
                CloseHandle(m_hInstanceMutex);
            m_hInstanceMutex = nullptr;
            SleepPrecise(kMutexRetryPause);
        }
        if (error == ERROR_ALREADY_EXISTS)
        {
            // Nothing else would tell why this start did nothing: the log says so, the
            // earlier run's lines kept beside it.
            OpenLog(true);
            LogPrint(&g_Log, "%s", handOver.c_str());
            LogPrint(&g_Log, "Single instance: another run still holds \"%s\" after it was ended; this start "
                             "gives up\n",
                     names.mutex);
            return E_FAIL;
        }
    }

    m_hQuitEvent = CreateEventA(nullptr, FALSE, FALSE, names.quitEvent);
    if (m_bWallpaper)
    {
        m_hPauseEvent = CreateEventA(nullptr, FALSE, FALSE, kPauseEventName);
    }
    else
    {
        HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, kPauseEventName);
        if (pause)
        {
            SetEvent(pause);
            CloseHandle(pause);
        }
    }

    if (!m_bTestingMode)
        std::srand(static_cast<unsigned>(std::time(nullptr)));

    SYSTEMTIME now = {};
    GetSystemTime(&now);
    const std::string shownName = m_bWallpaper ? m_strWallpaperTitle : m_strFullName;
    m_strTitle = FormatString("%s (c) %u Halcyra", shownName.c_str(), static_cast<unsigned>(now.wYear));
    m_szTitle = m_strTitle.c_str();

    OpenLog(replacing);
    LogPrint(&g_Log, "%s %s (%s %s)\n", shownName.c_str(), m_strVersion.c_str(), __DATE__, __TIME__);
    LogPrint(&g_Log, "Architecture: x64\n");
    LogPrint(&g_Log, "Build Hash: %s\n", GetBuildHash().c_str());
    LogCommandLine(commandLine);
    if (!handOver.empty())
        LogPrint(&g_Log, "%s", handOver.c_str());
    const std::string testingSwitch = DescribeTestingSwitch(commandLine);
    if (!testingSwitch.empty())
        LogPrint(&g_Log, "%s", testingSwitch.c_str());

    SetErrorMode(SEM_NOGPFAULTERRORBOX);

    m_Tuning.Load();
    // The values the tuning editor saved (Escape) are the next run's: a developer's edits,
    // and the way to turn the editor on ("EnableControl 1"), stay in the per-user folder.
    const std::string savedValues = TuningControl::ResolveSavePath("values.txt");
    if (GetFileAttributesA(savedValues.c_str()) != INVALID_FILE_ATTRIBUTES)
    {
        LogPrint(&g_Log, "Tuning values: reading \"%s\" over the shipped values\n", savedValues.c_str());
        m_Tuning.LoadOverKnownValues(savedValues);
    }
    std::string appPath;
    Registry::ReadString(HKEY_LOCAL_MACHINE, ("Software\\Halcyra\\" + m_strFullName).c_str(), "AppPath",
                         appPath, true);
    LogPrint(&g_Log, "Installation directory: %s\n", appPath.c_str());

    m_Tuning.SetChangeHandler(this);
    ReadSettings();

    m_nAdapter = static_cast<unsigned>(GetSettingInt("CurMonitor"));
    m_bMultiMonitor = GetSettingInt("EnableMultiMonitorMode");
    m_bShowBlackScreens = GetSettingInt("ShowBlackScreens");
    m_bMultiSample = GetSettingInt("EnableAntialiasing") != 0;
    m_nMultiSampleQuality = static_cast<unsigned>(GetSettingInt("AntialiasingQualityLevel"));

    m_uReloadMessage = RegisterWindowMessageA("HalcyraReloadRegInfoMessage");
    if (GetSettingInt("DisableMonitorSleep"))
        m_bDisableMonitorSleep = 1;
    // Started at log-on: the desktop is still being built.
    if (m_bWallpaper && IsStartedByExplorer())
    {
        LogPrint(&g_Log, "Autorun\n");
        SleepPrecise(5000);
    }

    const HRESULT hr = CD3DApplication::Create(hInstance);
    return FAILED(hr) ? hr : S_OK;
}

void CScreensaverApp::ReleaseInstanceMutex()
{
    if (!m_hInstanceMutex)
        return;
    ReleaseMutex(m_hInstanceMutex);
    CloseHandle(m_hInstanceMutex);
    m_hInstanceMutex = nullptr;
}

void CScreensaverApp::OnIdle()
{
    // A second start of the same kind asks this run to close.
    if (m_hQuitEvent && WaitForSingleObject(m_hQuitEvent, 0) == WAIT_OBJECT_0)
    {
        LogPrint(&g_Log, "Quit event received\n");
        m_bActive = 0;
        if (m_hWindow)
            PostMessageA(m_hWindow, WM_CLOSE, 0, 0);
    }
    if (m_pWallpaperMode)
        m_pWallpaperMode->OnIdle();
}

DWORD CScreensaverApp::GatherWakeObjects(std::vector<HANDLE>& handles)
{
    if (m_hQuitEvent)
        handles.push_back(m_hQuitEvent);
    return m_pWallpaperMode ? m_pWallpaperMode->GatherWakeObjects(handles) : INFINITE;
}

void CScreensaverApp::OnWakeObject(HANDLE handle, bool abandoned)
{
    // The wait took the auto-reset event's signal; the idle step is what reads it.
    if (handle == m_hQuitEvent)
        SetEvent(m_hQuitEvent);
    else if (m_pWallpaperMode)
        m_pWallpaperMode->OnWakeObject(handle, abandoned);
}

int CScreensaverApp::Run()
{
    // A close asked for while the scene loaded is carried out now that it has unwound.
    if (m_bQuitRequested && m_hWindow)
    {
        m_bActive = 0;
        PostMessageA(m_hWindow, WM_CLOSE, 0, 0);
    }
    const int result = CD3DApplication::Run();
    EndWallpaperMode();
    if (m_bSettingsRequested && !m_bWallpaper)
    {
        // Only our own settings program, from our own folder, with a quoted command line.
        char folder[MAX_PATH + 1] = {};
        GetModuleFolder(folder, sizeof(folder));
        const std::string path = std::string(folder) + m_strFullName + ".scr";
        LogPrint(&g_Log, "Opening settings window: %s ... ", path.c_str());
        std::string command = "\"" + path + "\"";
        STARTUPINFOA startup = {};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = SW_SHOWNORMAL;
        PROCESS_INFORMATION info = {};
        if (CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, folder, &startup,
                           &info))
        {
            LogPrint(&g_Log, "succeeded\n");
            WaitForSingleObject(info.hThread, 60000);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        else
        {
            LogPrint(&g_Log, "failed (%u)\n", static_cast<unsigned>(GetLastError()));
        }
    }
    return result;
}
