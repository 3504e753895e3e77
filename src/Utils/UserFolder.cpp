/*
 * Finds and creates the folder for the user's data, and turns free text into a usable file name.
 * GetUserDataFolder returns a path with a closing backslash, so a name from PlainFileName can be
 * appended directly. An empty string means that the folder could not be found or created.
 */
#include "Engine/Utils/UserFolder.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <windows.h>

#include <shlobj.h>

#include <cstring>

namespace
{
// Ordered from the outside in, because CreateDirectoryA makes only the last level of a path.
const char* const kFolderLevels[] = {"Halcyra", "Verdalmont 3D Screensaver"};

bool EnsureDirectory(const std::string& path)
{
    if (CreateDirectoryA(path.c_str(), nullptr))
        return true;
    // Kept at once, since the attribute query below can replace the last error before it is
    // logged.
    DWORD error = GetLastError();
    if (error == ERROR_ALREADY_EXISTS)
    {
        // The existing entry may be a file of the same name, which does not count as success.
        DWORD attributes = GetFileAttributesA(path.c_str());
        if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY))
            return true;
    }
    LogPrint(&g_Log, "Cannot create the folder \"%s\" (error %lu)\n", path.c_str(), error);
    return false;
}
} // namespace

std::string GetUserDataFolder()
{
    char base[MAX_PATH] = {};
    HRESULT hr =
        SHGetFolderPathA(nullptr, CSIDL_LOCAL_APPDATA | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT, base);
    if (FAILED(hr) || base[0] == '\0')
    {
        LogPrint(&g_Log, "Cannot find the local application data folder (0x%08lX)\n",
                 static_cast<unsigned long>(hr));
        return std::string();
    }
    std::string folder = base;
    for (const char* level : kFolderLevels)
    {
        if (folder.back() != '\\')
            folder += '\\';
        folder += level;
        if (!EnsureDirectory(folder))
            return std::string();
    }
    folder += '\\';
    return folder;
}

std::string PlainFileName(const std::string& name)
{
    std::string plain = name;
    // Replaces one for one: "a:b?.txt" becomes "a_b_.txt". Different names can therefore end up
    // equal.
    for (char& c : plain)
        if (static_cast<unsigned char>(c) < 32 || std::strchr("\\/:*?\"<>|", c))
            c = '_';
    // Windows drops a trailing dot or space from a name, so "log." becomes "log._"; an empty name
    // becomes "_".
    if (plain.empty() || plain.back() == '.' || plain.back() == ' ')
        plain += '_';
    // Prefixed, because an extension does not free a device name: "nul.txt" becomes "_nul.txt".
    if (IsReservedDeviceName(plain))
        plain = "_" + plain;
    return plain;
}
