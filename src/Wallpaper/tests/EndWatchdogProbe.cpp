// Stands in for a restarted run whose close never ends: arms the end watchdog as the
// restart does, with the log's file let go, and waits far longer than the watch.
//   end_watchdog_probe.exe SECONDS LOG-PATH LINE
#include <windows.h>

#include <cstdlib>

#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/EndWatchdog.h"

int main(int argc, char** argv)
{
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
