// Runs the renderer through every camera of the shore, one picture each, and prints
// what a frame through each camera sends to the device: the mesh draws and triangles
// of the sea's reflection, refraction, specular and depth images and of the screen,
// the triangles sent in all of them against those of the screen, the state sets the
// frame asked for against those that reached the device, and the device state calls
// per draw: per mesh draw and per device draw call of any kind. Figures from the
// renderer's own log; asserts nothing.
//   shore_figures_bench [camera,camera,...]
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "RendererProcess.h"

namespace
{
const char* const kAllCameras = "Camera01,Camera02,Camera03,Camera04,Camera05,Camera06,Camera07,Camera08";
const char* const kPassesMark = ": draws (triangles) ";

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
        // The passes as the line names them, "name draws (triangles)" each, up to the
        // first ';', then the state sets and the device draw calls of the whole frame.
        const std::size_t colon = line.find(kPassesMark);
        const std::size_t semicolon = line.find(';');
        if (colon == std::string::npos || semicolon == std::string::npos || semicolon < colon)
            continue;
        const std::string camera = line.substr(0, colon);
        const std::size_t first = colon + std::strlen(kPassesMark);
        const std::string passes = line.substr(first, semicolon - first);
        int meshDraws = 0;
        long long sent = 0, screen = -1;
        for (std::size_t from = 0; from < passes.size();)
        {
            std::size_t to = passes.find(", ", from);
            if (to == std::string::npos)
                to = passes.size();
            char name[32] = {};
            int draws = 0, triangles = 0;
            if (std::sscanf(passes.substr(from, to - from).c_str(), "%31s %d (%d)", name, &draws,
                            &triangles) == 3)
            {
                meshDraws += draws;
                sent += triangles;
                if (std::string(name) == "screen")
                    screen = triangles;
            }
            from = to + 2;
        }
        // Triangles sent in all passes against those the screen's own pass draws.
        if (screen > 0)
            std::printf("%s: %lld triangles sent in all passes, %lld on the screen (%.2f times)\n",
                        camera.c_str(), sent, screen,
                        static_cast<double>(sent) / static_cast<double>(screen));
        // Device state calls against draw calls of the whole frame: the meshes drawn into
        // the sea's images and onto the screen, and every draw call the device got (the
        // meshes, the sea's surface, grass, quads of the post effects, text).
        unsigned long long sets = 0, reached = 0, deviceDraws = 0;
        const int fields =
            std::sscanf(line.c_str() + semicolon,
                        "; %llu state sets, %llu reached the device (%*[^)]); %llu device draw calls", &sets,
                        &reached, &deviceDraws);
        if (fields >= 2)
        {
            std::printf("%s: %llu device state calls for %d mesh draws (%.2f per draw)", camera.c_str(),
                        reached, meshDraws, meshDraws ? static_cast<double>(reached) / meshDraws : 0.0);
            if (fields == 3)
                std::printf(", for %llu device draw calls in all (%.2f per draw)", deviceDraws,
                            deviceDraws ? static_cast<double>(reached) / static_cast<double>(deviceDraws)
                                        : 0.0);
            std::printf("\n");
        }
    }
    if (found == 0)
    {
        std::printf("no per-camera figures in the log\n");
        result = 1;
    }
    return result;
}
