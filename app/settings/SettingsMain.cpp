// Entry point of the screensaver file, "Verdalmont 3D Screensaver.scr".
#include <windows.h>

#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    const std::string folder = GetUserDataFolder();
    if (!folder.empty())
        g_Log.Open((folder + "Verdalmont Settings.log").c_str());

    LogPrint(&g_Log, "%s settings (%s %s)\n", "Verdalmont 3D Screensaver", __DATE__, __TIME__);
    LogPrint(&g_Log, "Command line: %s\n", GetCommandLineA());
    return 0;
}
