// Stands in for a restarted run whose close never ends.
//   end_watchdog_probe.exe SECONDS LOG-PATH LINE
//     arms the end watchdog as the restart does, with the log's file let go, and waits
//     far longer than the watch.
//   end_watchdog_probe.exe restart LOG-PATH
//     hands over through the wallpaper mode's own Restart, logging to LOG-PATH, and
//     then never ends: only the watch that Restart arms can end it.
//   end_watchdog_probe.exe /w
//     the new run that Restart starts: ends at once.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/EndWatchdog.h"
#include "Engine/Wallpaper/WallpaperMode.h"

namespace
{
// What Restart asks of the application: the log closed as the renderer closes it
// before it hands over; nothing else is reached.
class CRestartHost : public WallpaperHost
{
public:
    HWND MainWindow() override { return nullptr; }
    void SetActive(bool) override {}
    void RebaseClock() override {}
    bool SoundsInWallpaper() override { return false; }
    bool MusicInWallpaper() override { return false; }
    void MuteWallpaperSound() override {}
    void UnmuteWallpaperSound() override {}
    void ToggleSoundsInWallpaper() override {}
    void ToggleMusicInWallpaper() override {}
    bool ShowsSoundItem() override { return false; }
    bool ShowsMusicItem() override { return false; }
    bool DisplayModeChanged() override { return false; }
    std::string Translate(const std::string& text) override { return text; }
    void CloseLog() override { g_Log.Close(); }
    RenderToDesktop* DesktopManager() override { return nullptr; }
    bool IsAttached() override { return false; }
    std::string FullName() override { return "EndWatchdogProbe"; }
};

int HandOverAndHang(const char* logPath)
{
    if (!g_Log.Open(logPath))
        return 5;
    CRestartHost host;
    WallpaperMode mode(host, "EndWatchdogProbe", nullptr);
    mode.Restart();
    // The close that never ends.
    Sleep(INFINITE);
    return 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc == 2 && std::strcmp(argv[1], "/w") == 0)
        return 0;
    if (argc == 3 && std::strcmp(argv[1], "restart") == 0)
        return HandOverAndHang(argv[2]);
    if (argc != 4)
        return 2;
    // The restart closes the log before it hands over.
    g_Log.Close();
    const unsigned seconds = static_cast<unsigned>(std::strtoul(argv[1], nullptr, 10));
    if (!EndWatchdog::Arm(seconds, argv[2], argv[3], EndWatchdog::kStuckExitCode))
        return 4;
    // Ten times the watch: ending with 0 here means the watchdog let it run on.
    Sleep(seconds * 10000u);
    return 0;
}
