// Starts the renderer as the wallpaper and measures the processor time it takes over a
// minute in three states: running, paused by a screensaver, and with the monitor off.
// "wallpaper_cpu_bench sound-on" runs it with the wallpaper's sounds and music switched
// on (so that the pause is what silences them); without it the user's settings hold
// (by default both are off in the wallpaper).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "RendererProcess.h"

namespace
{
constexpr DWORD kMeasureMilliseconds = 60000;

// Wine reports no processor times of another process, so the renderer's are read from
// the host's process table (drive Z: is the host's root), found by its command line:
// this build's renderer by its full path (other builds may run theirs meanwhile), as
// the wallpaper, and not a finished one.
int FindHostProcess()
{
    const std::string path = RendererProcess::RendererPath();
    WIN32_FIND_DATAA entry = {};
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    int found = 0;
    for (BOOL more = find != INVALID_HANDLE_VALUE; more && !found; more = FindNextFileA(find, &entry))
    {
        const int pid = std::atoi(entry.cFileName);
        if (pid <= 0)
            continue;
        const std::string folder = std::string("Z:\\proc\\") + entry.cFileName;
        std::ifstream file(folder + "\\cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        std::ifstream statFile(folder + "\\stat");
        std::string stat((std::istreambuf_iterator<char>(statFile)), std::istreambuf_iterator<char>());
        const std::size_t close = stat.rfind(')');
        const bool finished = close == std::string::npos || stat.compare(close + 2, 1, "Z") == 0;
        if (line.compare(0, path.size(), path) == 0 && line.find("/w", path.size()) != std::string::npos &&
            !finished)
            found = pid;
    }
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    return found;
}

double ProcessSeconds(int hostPid)
{
    std::ifstream file("Z:\\proc\\" + std::to_string(hostPid) + "\\stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 (user and system time in clock ticks) follow the name in parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::atof(field.c_str());
    return ticks / 100.0;
}

// The share of one core the process used over the measuring time.
double MeasureShare(int hostPid)
{
    const double before = ProcessSeconds(hostPid);
    const DWORD start = GetTickCount();
    Sleep(kMeasureMilliseconds);
    const double wall = (GetTickCount() - start) / 1000.0;
    return (ProcessSeconds(hostPid) - before) / wall;
}

int Measure()
{
    RendererProcess::CRun run("/w", "");
    const HWND window = run.Window(60000);
    if (!window)
    {
        std::printf("cannot start %s\n", RendererProcess::RendererPath().c_str());
        return 1;
    }
    Sleep(8000);
    const int hostPid = FindHostProcess();
    std::printf("renderer: host process %d\n", hostPid);
    std::printf("running:           %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    std::fflush(stdout);

    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    if (pause)
        SetEvent(pause);
    Sleep(3000);
    std::printf("paused:            %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    std::fflush(stdout);
    // As the screensaver's end does.
    ReleaseMutex(screensaver);
    CloseHandle(screensaver);
    Sleep(3000);

    if (!run.SendMonitorPower(false))
        std::printf("the monitor-off message did not reach the renderer\n");
    Sleep(2000);
    std::printf("monitor off:       %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    run.SendMonitorPower(true);

    run.Post(WM_COMMAND, 1001, 0);
    run.WaitExit(20000);
    if (pause)
        CloseHandle(pause);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    const bool soundOn = argc > 1 && std::strcmp(argv[1], "sound-on") == 0;
    if (soundOn)
    {
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "SoundsInWallpaper", "2: 1");
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "MusicInWallpaper", "2: 1");
    }
    std::printf("wallpaper sounds and music: %s\n", soundOn ? "on" : "as the settings say");
    const int result = Measure();
    if (soundOn)
    {
        RendererProcess::DeleteSetting(RendererProcess::kSettingsKey, "SoundsInWallpaper");
        RendererProcess::DeleteSetting(RendererProcess::kSettingsKey, "MusicInWallpaper");
    }
    return result;
}
