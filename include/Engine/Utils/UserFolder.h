// The per-user folder for every file the programs write (log, saved values, dumps).
#pragma once

#include <string>

// "%LOCALAPPDATA%\Halcyra\Verdalmont 3D Screensaver\" with the trailing backslash,
// created when missing; an empty text (and a log line) when it cannot be found or made.
std::string GetUserDataFolder();

// `name` made into one plain entry of a folder, for names that come from data (object
// and effect names): no drive, no root, no separator, no wildcard or control character
// (each becomes '_'), no trailing dot or blank (Windows would strip it, and ".." would
// climb), no device name such as "NUL" or "COM1" (prefixed with '_'). Never empty.
std::string PlainFileName(const std::string& name);
