// Stands in for the renderer when the screensaver file starts it: writes its command
// line and working folder beside itself, lives a moment, and writes "done" last.
#include <windows.h>

#include <cstdio>
#include <string>

int WINAPI WinMain(HINSTANCE, HINSTANCE, LPSTR, int)
{
    char module[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, module, MAX_PATH);
    std::string report = module;
    report = report.substr(0, report.find_last_of('\\') + 1) + "ran.txt";
    char folder[MAX_PATH] = {};
    GetCurrentDirectoryA(MAX_PATH, folder);
    FILE* file = std::fopen(report.c_str(), "wb");
    if (!file)
        return 1;
    std::fprintf(file, "%s\n%s\n", GetCommandLineA(), folder);
    std::fflush(file);
    // Runs a while, as a renderer does, for the settings program to see it running;
    // the tests wait for its "done" line, not for this time.
    Sleep(1500);
    std::fprintf(file, "done\n");
    std::fclose(file);
    return 0;
}
