// Where the settings program looks for the renderer, and in which folder it starts it.
// Only our own folder and the installer's recorded locations are searched: never the
// current folder, which whoever starts us chooses.
#pragma once

#include <string>
#include <vector>

extern const char* const kRendererFileName;    // "Verdalmont 3D Screensaver.exe"
extern const char* const kProductName;         // "Verdalmont 3D Screensaver"
extern const char* const kProductKey;          // under HKEY_LOCAL_MACHINE
extern const char* const kUninstallKey;        // the screensaver's uninstall entry
extern const char* const kPackageUninstallKey; // the combined package's entry

// What the search reads from the system; empty texts are places that do not exist.
struct RendererPlaces
{
    std::string moduleFolder;           // with its trailing backslash
    std::string appPath;                // "AppPath" of the product key (64-bit view)
    std::string installLocation;        // screensaver's uninstall entry (native view)
    std::string packageInstallLocation; // combined package's entry (native view)
    std::string programFiles;
};

// The candidates in search order.
std::vector<std::string> BuildRendererCandidates(const RendererPlaces& places, const std::string& fileName);
// Reads the places from the running system.
RendererPlaces ReadRendererPlaces();
// The first candidate whose attributes can be read, else empty.
std::string FindMainFile(const std::string& fileName);

// The renderer's working folder: "AppPath", else the screensaver's "InstallLocation"
// (both 64-bit view), else the renderer's own folder.
std::string ChooseWorkingFolder(const std::string& appPath, const std::string& installLocation,
                                const std::string& rendererPath);

// The installation folder the autostart entry names ("AppPath", else the uninstall
// entry's "InstallLocation", 64-bit view); empty when neither exists.
std::string ReadInstallFolder();
// The folder the autostart entry names: the installation folder, else the folder of
// the renderer the search finds (beside this program first); empty when neither is.
std::string AutostartFolder();
// A double quote, the folder, "\Verdalmont 3D Screensaver.exe", a double quote and
// " /w"; empty when the folder is.
std::string ExpectedAutostartText(const std::string& installFolder);
