// A run that has handed over to a new one (the tray's Restart) and is still there a
// while later is stuck in its close: nothing else would end it when the new run never
// comes to take over. The watchdog says so in the log and ends the process. The
// desktop settings it changed stay recorded, and the next start gives them back.
#pragma once

#include <windows.h>

#include <string>

namespace EndWatchdog
{
// How long a restarted run has to end: twice what the new run waits for it before it
// ends it itself, so that on a busy machine the orderly hand-over comes first.
constexpr unsigned kRestartSeconds = 30;
// The exit code of a run the watchdog ended.
constexpr UINT kStuckExitCode = 3;

// Unless this process has ended `seconds` from now, logs `line` (and appends it to the
// file `logPath` when the log has let its file go for the next run and nobody writes
// it), then ends the process with `exitCode`. False when the watchdog could not start.
bool Arm(unsigned seconds, const std::string& logPath, const std::string& line, UINT exitCode);
} // namespace EndWatchdog
