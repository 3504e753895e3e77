// The renderer's command line as the log shows it: the line itself, and each word on it
// that names no switch the renderer knows.
#pragma once

#include <string>
#include <vector>

// The words after the program's path in `commandLine` (as GetCommandLine gives it) that
// are none of the switches the renderer reads: "/w" (wallpaper), "/a" (autostart entry),
// "/TESTINGMODE=shots,first,interval", "/SHOWNORES", "/SHOWEXCEPTION" (the crash
// report's own run) and "/CRASHTEST".
std::vector<std::string> UnknownSwitches(const std::string& commandLine);

// Logs "Command line: ..." (at most kShownCommandLine characters of it) and a line for
// each unknown switch, the first kShownUnknownSwitches of them and then their count.
constexpr std::size_t kShownCommandLine = 1000;
constexpr std::size_t kShownUnknownSwitches = 20;
void LogCommandLine(const std::string& commandLine);
