// Process-wide texts of the upper layers. They are defined with the other process-wide
// objects (Globals.cpp), so that their construction and destruction keep one order; they
// are empty before WinMain and are filled by their owners.
#pragma once

#include <string>

// The log file that a crash report attaches; set when the crash hook is installed.
extern std::string g_CrashReportLogPath;
// The sender name of the crash report mail; set with the log path.
extern std::string g_CrashReportSender;
// The application's full name ("<name> 3D Screensaver"); set when the application starts.
extern std::string g_AppFullName;
