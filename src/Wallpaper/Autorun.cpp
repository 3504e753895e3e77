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
    // Turning autostart off removes the value (here and in the settings program), so a
    // value that is not there means off; a key that cannot be read changes nothing.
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
    LSTATUS status = ERROR_SUCCESS;
    if (autostart)
    {
        const std::string command = GetWallpaperCommandLine();
        status = RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
                                static_cast<DWORD>(command.size() + 1));
    }
    else
    {
        // No empty entry is left behind in the user's start-up list.
        status = RegDeleteValueA(key, kRunValue);
        if (status == ERROR_FILE_NOT_FOUND)
            status = ERROR_SUCCESS;
    }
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
