// Finding installed files: the fixed list of places the program looks in, and the
// scene pack whose absence sends the user to reinstall.
#include "Engine/Screensaver/ScreensaverApp.h"

#include <shlobj.h>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"

namespace
{
const char* const kUninstallKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\";
const char* const kMissingSceneSwitch = "\" /SHOWNORES";
constexpr DWORD kCurrentFolderLength = 2048;

// A non-empty REG_SZ value under HKEY_LOCAL_MACHINE, or an empty text.
std::string ReadMachineText(const std::string& key, const char* name, bool want64)
{
    std::string text;
    if (FAILED(Registry::ReadString(HKEY_LOCAL_MACHINE, key.c_str(), name, text, want64)))
        return std::string();
    return text;
}

// The program file's own full path; empty when it cannot be read whole.
std::string ProgramPath()
{
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    return std::string(path, length);
}
} // namespace

std::vector<std::string> CScreensaverApp::GetInstallCandidates(const std::string& name)
{
    std::vector<std::string> candidates;
    char folder[MAX_PATH + 1] = {};
    GetModuleFolder(folder, sizeof(folder));
    if (folder[0])
        candidates.push_back(std::string(folder) + name);

    // The separator goes in even when a value already ends with one.
    const std::string appPath = ReadMachineText("Software\\Halcyra\\" + m_strFullName, "AppPath", IsWow64());
    if (!appPath.empty())
        candidates.push_back(appPath + "\\" + name);
    for (const char* suffix : {"_is1", " and Animated Wallpaper_is1"})
    {
        const std::string location =
            ReadMachineText(kUninstallKey + m_strFullName + suffix, "InstallLocation", false);
        if (!location.empty())
            candidates.push_back(location + "\\" + name);
    }

    char programFiles[MAX_PATH] = {};
    if (SHGetSpecialFolderPathA(nullptr, programFiles, CSIDL_PROGRAM_FILES, FALSE) && programFiles[0])
        candidates.push_back(std::string(programFiles) + "\\" + m_strAppId + "\\" + name);

    char current[kCurrentFolderLength] = {};
    const DWORD length = GetCurrentDirectoryA(kCurrentFolderLength, current);
    if (length > 0 && length < kCurrentFolderLength)
        candidates.push_back(std::string(current, length) + "\\" + name);
    return candidates;
}

std::string CScreensaverApp::GetInstallPath(const std::string& name)
{
    for (const std::string& path : GetInstallCandidates(name))
        if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES)
            return path;
    return std::string();
}

std::string CScreensaverApp::FindExternalSceneFile()
{
    const std::string packName = m_strAppId + ".sss";
    // The pack travels inside the program; a loose one in a known place stands in for it.
    if (FindResourceA(nullptr, packName.c_str(), MAKEINTRESOURCEA(10)))
    {
        char folder[MAX_PATH + 1] = {};
        GetModuleFolder(folder, sizeof(folder));
        return folder;
    }
    const std::string path = GetInstallPath(packName);
    if (!path.empty())
    {
        const std::size_t slash = path.rfind('\\');
        return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
    }

    LogPrint(&g_Log, "ERROR: Can't find external SSS file\n");
    const std::string program = ProgramPath();
    if (program.empty())
        return std::string();
    std::string commandLine = "\"" + program + kMissingSceneSwitch;
    // The new process may read the whole log, so the file is closed first; it stays
    // closed when the start fails.
    g_Log.Close();
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(program.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
    {
        LogPrint(&g_Log, "Error: the reinstall message could not be started (error %lu)\n", GetLastError());
        return std::string();
    }
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    ExitProcess(1);
}
