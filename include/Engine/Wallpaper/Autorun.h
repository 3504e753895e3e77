// The wallpaper's start with Windows: the value "HalcyraAnimatedWallpaper" in the
// user's Run key holds the wallpaper's command line.
#pragma once

#include <string>

// "\"<full path of this program>\" /w".
std::string GetWallpaperCommandLine();
// True when `value` names `commandLine`, letter case aside; an empty value never does.
bool AutorunValueMatches(const std::string& value, const std::string& commandLine);
// Reads the Run value into `*pAutostart` (a missing value is off); false (and
// `*pAutostart` untouched) when it cannot be read.
bool ReadAutorunEntry(bool* pAutostart);
// Writes the command line, or removes the value when autostart is off. False on failure.
bool WriteAutorunEntry(bool autostart);

// Starts our own settings program ("<program folder>\<fullName>.scr /c") and does not
// wait for it. False (logged with the system error) when it cannot be started.
bool StartSettingsProgram(const std::string& fullName);
// Starts this program again with the wallpaper command line; false when that failed.
bool StartWallpaperProcess();
