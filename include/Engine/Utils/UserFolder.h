// The per-user folder for every file the programs write (log, saved values, dumps).
#pragma once

#include <string>

// "%LOCALAPPDATA%\Halcyra\Verdalmont 3D Screensaver\" with the trailing backslash,
// created when missing; an empty text (and a log line) when it cannot be found or made.
std::string GetUserDataFolder();
