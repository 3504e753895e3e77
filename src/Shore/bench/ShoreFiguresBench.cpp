// Runs the renderer through every camera of the shore, one picture each, and prints
// what a frame through each camera sends to the device: the mesh draws and triangles
// of the sea's reflection, refraction and specular images and of the screen, and the
// state sets the frame asked for against those that reached the device, and the device
// state calls per draw call. Figures from the renderer's own log; asserts nothing.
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
    {
        const std::string line = log.substr(at + prefix.size(), log.find('\n', at) - at - prefix.size());
        std::printf("%s\n", line.c_str());
        // Device state calls against draw calls of the whole frame (the sea's images and
        // the screen): what each draw costs the device in state changes.
        char camera[64] = {};
        int draws[4] = {}, triangles[4] = {};
        unsigned long long sets = 0, reached = 0;
        if (std::sscanf(line.c_str(),
                        "%63[^:]: draws (triangles) reflection %d (%d), refraction %d (%d), specular %d (%d), "
                        "screen %d (%d); %llu state sets, %llu reached",
                        camera, &draws[0], &triangles[0], &draws[1], &triangles[1], &draws[2], &triangles[2],
                        &draws[3], &triangles[3], &sets, &reached) == 11)
        {
            const int allDraws = draws[0] + draws[1] + draws[2] + draws[3];
            std::printf("%s: %llu device state calls for %d draw calls (%.2f per draw)\n", camera, reached,
                        allDraws, allDraws ? static_cast<double>(reached) / allDraws : 0.0);
        }
    }
    if (found == 0)
    {
        std::printf("no per-camera figures in the log\n");
        result = 1;
    }
    return result;
}
