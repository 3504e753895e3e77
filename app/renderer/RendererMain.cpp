// Entry point of the renderer, "Verdalmont 3D Screensaver.exe".
#include <windows.h>

#include <string>

#include "Engine/Log.h"
#include "Engine/UserFolder.h"

namespace
{
const char* const kProductName = "Verdalmont";
const char* const kFullName = "Verdalmont 3D Screensaver";
const char* const kVersion = "1.1";
} // namespace

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string folder = GetUserDataFolder();
    if (!folder.empty())
        g_Log.Open((folder + kProductName + ".log").c_str());

    LogPrint(&g_Log, "%s %s (%s %s)\n", kFullName, kVersion, __DATE__, __TIME__);
    LogPrint(&g_Log, "Architecture: %s\n", "x64");
    return 0;
}
