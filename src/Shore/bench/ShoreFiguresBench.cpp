// Runs the renderer through every camera of the shore, one picture each, and prints
// what a frame through each camera sends to the device: the mesh draws and triangles
// of the sea's reflection, refraction and specular images and of the screen, and the
// state sets the frame asked for against those that reached the device. Figures from
// the renderer's own log; asserts nothing.
//   shore_figures_bench [camera,camera,...]
#include <windows.h>

#include <cstdio>
#include <string>

#include "RendererProcess.h"

namespace
{
const char* const kAllCameras = "Camera01,Camera02,Camera03,Camera04,Camera05,Camera06,Camera07,Camera08";

std::string TempFolder()
{
    char path[MAX_PATH] = {};
    GetTempPathA(MAX_PATH, path);
    return path;
}
} // namespace

int main(int argc, char** argv)
{
    using namespace RendererProcess;
    const std::string cameras = argc > 1 ? argv[1] : kAllCameras;
    int count = 1;
    for (char c : cameras)
        count += c == ',';
    // The picture size of the shore run's references, whatever the screen.
    WriteSetting(kSettingsKey, "UseDesktopRes", "2: 0");
    WriteSetting(kSettingsKey, "ModeWidth", "2: 1024");
    WriteSetting(kSettingsKey, "ModeHeight", "2: 768");
    SetEnvironmentVariableA("VERDALMONT_CAMERA_TOUR", cameras.c_str());
    DeleteLog();
    char arguments[64];
    std::snprintf(arguments, sizeof arguments, "/TESTINGMODE=%d,2,1", count);
    int result = 0;
    {
        CRun run(arguments, TempFolder());
        if (!run.Started() || run.WaitExit(600000) != 0)
        {
            std::printf("the renderer run failed\n");
            result = 1;
        }
    }
    for (const char* name : {"UseDesktopRes", "ModeWidth", "ModeHeight"})
        DeleteSetting(kSettingsKey, name);
    const std::string log = ReadLog();
    const std::string prefix = "Frame figures through ";
    int found = 0;
    for (std::size_t at = log.find(prefix); at != std::string::npos; at = log.find(prefix, at + 1), ++found)
        std::printf("%s\n", log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size()).c_str());
    if (found == 0)
    {
        std::printf("no per-camera figures in the log\n");
        result = 1;
    }
    return result;
}
