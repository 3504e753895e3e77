/*
 * Builds a list of places where the renderer may be installed and picks the first one that exists.
 * ReadRendererPlaces collects folders from the module path, the registry and the shell;
 * BuildRendererCandidates turns them into full paths without touching the system, and FindMainFile
 * tests those in order. The autostart functions prefer a recorded installation folder and fall
 * back on that search. An empty string means "not found" throughout.
 */
#include "RendererSearch.h"

#include <windows.h>

#include <shlobj.h>

#include "CommandLine.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"

const char* const kRendererFileName = "Verdalmont 3D Screensaver.exe";
const char* const kProductName = "Verdalmont 3D Screensaver";
const char* const kProductKey = "Software\\Halcyra\\Verdalmont 3D Screensaver";
const char* const kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Verdalmont 3D Screensaver_is1";
const char* const kPackageUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Verdalmont 3D Screensaver and Animated "
    "Wallpaper_is1";

namespace
{
// The result of the read is not passed on: callers judge by whether the text is empty.
std::string ReadText(const char* key, const char* name, bool want64)
{
    std::string text;
    Registry::ReadString(HKEY_LOCAL_MACHINE, key, name, text, want64);
    return text;
}

std::string InFolder(const std::string& folder, const std::string& fileName)
{
    return folder + "\\" + fileName;
}
} // namespace

std::vector<std::string> BuildRendererCandidates(const RendererPlaces& places, const std::string& fileName)
{
    std::vector<std::string> candidates;
    // The module folder already ends in a backslash, so the name is appended directly instead of
    // through InFolder.
    if (!places.moduleFolder.empty())
        candidates.push_back(places.moduleFolder + fileName);
    for (const std::string* folder :
         {&places.appPath, &places.installLocation, &places.packageInstallLocation, &places.programFiles})
    {
        if (folder->empty())
            continue;
        // Compares addresses, not texts: this recognises the Program Files entry even when another
        // place holds the same path. That entry is a general folder, so the product's subfolder is
        // added.
        if (folder == &places.programFiles)
            candidates.push_back(InFolder(*folder + "\\" + kProductName, fileName));
        else
            candidates.push_back(InFolder(*folder, fileName));
    }
    return candidates;
}

RendererPlaces ReadRendererPlaces()
{
    RendererPlaces places;
    char module[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, module, MAX_PATH);
    // GetModuleFileNameA returns the buffer size when it had to cut the path, so a length of
    // MAX_PATH is refused along with 0.
    if (length > 0 && length < MAX_PATH)
        places.moduleFolder = GetDirectoryOfPath(std::string(module, length));
    else
        LogPrint(
            &g_Log,
            "Settings: the program's own path is longer than %u characters; its folder is not searched\n",
            static_cast<unsigned>(MAX_PATH));
    places.appPath = ReadText(kProductKey, "AppPath", true);
    places.installLocation = ReadText(kUninstallKey, "InstallLocation", false);
    places.packageInstallLocation = ReadText(kPackageUninstallKey, "InstallLocation", false);
    char folder[MAX_PATH] = {};
    if (SUCCEEDED(SHGetFolderPathA(nullptr, CSIDL_PROGRAM_FILES, nullptr, SHGFP_TYPE_CURRENT, folder)))
        places.programFiles = folder;
    return places;
}

std::string FindMainFile(const std::string& fileName)
{
    for (const std::string& candidate : BuildRendererCandidates(ReadRendererPlaces(), fileName))
        if (GetFileAttributesA(candidate.c_str()) != INVALID_FILE_ATTRIBUTES)
            return candidate;
    return std::string();
}

std::string ChooseWorkingFolder(const std::string& appPath, const std::string& installLocation,
                                const std::string& rendererPath)
{
    if (!appPath.empty())
        return appPath;
    if (!installLocation.empty())
        return installLocation;
    return GetDirectoryOfPath(rendererPath);
}

std::string ReadInstallFolder()
{
    std::string folder = ReadText(kProductKey, "AppPath", true);
    if (folder.empty())
        folder = ReadText(kUninstallKey, "InstallLocation", true);
    return folder;
}

std::string AutostartFolder()
{
    std::string folder = ReadInstallFolder();
    if (!folder.empty())
        return folder;
    // Copied by hand into a folder, the programs have no installation recorded: the
    // renderer is where the search finds it, beside this program first.
    folder = GetDirectoryOfPath(FindMainFile(kRendererFileName));
    // ExpectedAutostartText puts its own backslash after the folder, so the trailing one is
    // dropped here; "C:\" becomes "C:" and is completed again there.
    if (!folder.empty() && folder.back() == '\\')
        folder.pop_back();
    return folder;
}

std::string ExpectedAutostartText(const std::string& installFolder)
{
    if (installFolder.empty())
        return std::string();
    // The quotes keep a path with spaces together as one argument, with /w outside them.
    return "\"" + installFolder + "\\" + kRendererFileName + "\" /w";
}
