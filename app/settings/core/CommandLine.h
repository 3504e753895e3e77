// The screensaver switches Windows passes to the screensaver file, and the small path
// helpers of the program's start. Pure functions: the tests feed them every form.
#pragma once

#include <string>

enum class ScreensaverMode
{
    Settings,
    Preview,
    Run,
    Exit,
    ChangePassword
};

struct ScreensaverCommand
{
    ScreensaverMode mode = ScreensaverMode::Settings;
    // The owner of the settings dialog or the parent of the preview; 0 when none.
    int handle = 0;
    // A number was given that does not fit 32 bits; the handle is then 0.
    bool handleOutOfRange = false;
};

// Takes the whole command line as the system gives it, program name included.
ScreensaverCommand ParseScreensaverCommandLine(const std::string& commandLine);

// The text up to and including the last backslash; empty when there is none.
std::string GetDirectoryOfPath(const std::string& path);

const char* ScreensaverModeName(ScreensaverMode mode);
