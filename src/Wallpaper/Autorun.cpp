#include "Engine/Wallpaper/Autorun.h"

#include <windows.h>

#include <cctype>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"

namespace
{
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";

std::string ProgramPath()
{
    char path[1024] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, sizeof(path) - 1);
    return std::string(path, length < sizeof(path) - 1 ? length : 0);
}

std::string Lower(std::string text)
{
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

// Only our own programs, by full path, with a quoted command line.
bool StartOwnProgram(const std::string& path, const std::string& arguments)
{
    std::string command = "\"" + path + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
    {
        LogPrint(&g_Log, "failed (%u)\n", static_cast<unsigned>(GetLastError()));
        return false;
    }
    LogPrint(&g_Log, "succeeded\n");
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    return true;
}
} // namespace

std::string GetWallpaperCommandLine()
{
    return "\"" + ProgramPath() + "\" /w";
}

bool AutorunValueMatches(const std::string& value, const std::string& commandLine)
{
    return !value.empty() && Lower(value) == Lower(commandLine);
}

bool ReadAutorunEntry(bool* pAutostart)
{
    // Turning autostart off leaves the value empty (here and in the settings program);
    // a value removed by hand means off too. A key that cannot be read changes nothing.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS)
    {
        const LSTATUS status = RegQueryValueExA(key, kRunValue, nullptr, nullptr, nullptr, nullptr);
        RegCloseKey(key);
        if (status == ERROR_FILE_NOT_FOUND)
        {
            *pAutostart = false;
            return true;
        }
    }
    std::string value;
    if (FAILED(Registry::ReadString(HKEY_CURRENT_USER, kRunKey, kRunValue, value, true)))
        return false;
    *pAutostart = AutorunValueMatches(value, GetWallpaperCommandLine());
    return true;
}

bool WriteAutorunEntry(bool autostart)
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return false;
    // Off is an empty text rather than a missing value: the entry keeps its place, and an
    // empty command starts nothing. The length leaves out the terminating zero, which
    // RegSetValueExA adds itself (c_str() puts one after the text).
    const std::string text = autostart ? GetWallpaperCommandLine() : std::string();
    const LSTATUS status =
        RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>(text.size()));
    if (status == ERROR_SUCCESS)
        RegFlushKey(key);
    RegCloseKey(key);
    if (status != ERROR_SUCCESS)
        LogPrint(&g_Log, "Failed to write the autostart entry (%ld)\n", static_cast<long>(status));
    return status == ERROR_SUCCESS;
}

bool StartSettingsProgram(const std::string& fullName)
{
    std::string path = ProgramPath();
    const std::size_t slash = path.rfind('\\');
    path.erase(slash == std::string::npos ? 0 : slash + 1);
    path += fullName + ".scr";
    LogPrint(&g_Log, "Opening settings window: \"%s\" /c ... ", path.c_str());
    return StartOwnProgram(path, "/c");
}

bool StartWallpaperProcess()
{
    const std::string command = GetWallpaperCommandLine();
    LogPrint(&g_Log, "Restarting %s ... ", command.c_str());
    return StartOwnProgram(ProgramPath(), "/w");
}
