// Entry point of the renderer, "Verdalmont 3D Screensaver.exe".
#include <windows.h>

#include <string>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/Screensaver/ProcessObjects.h"
#include "Engine/Shore/VerdalmontApp.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

namespace
{
const char* const kProductName = "Verdalmont";
const char* const kFullName = "Verdalmont 3D Screensaver";
} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR commandLine, int)
{
    // The report process a crash starts runs only its report; every run hands a crash
    // to the report with the log the application is about to open.
    const std::string folder = GetUserDataFolder();
    const std::string logPath = folder.empty() ? std::string() : folder + kProductName + ".log";
    CrashReport::RunReportModeIfAsked(commandLine, logPath, kFullName);
    CrashReport::Install(logPath, kFullName);
    g_pfnErrorHook = &CrashReport::CrashHook;

    int exitCode = ExitCreateFailed;
    {
        CVerdalmontApp app(commandLine ? commandLine : "");
        if (SUCCEEDED(app.Create(hInstance)))
        {
            // A test's forced crash comes once the log is open, as a real one would.
            CrashReport::ForceCrashIfAsked(commandLine);
            exitCode = app.Run();
        }
        if (app.m_hWindow && IsWindow(app.m_hWindow))
        {
            ShowWindow(app.m_hWindow, SW_HIDE);
            DestroyWindow(app.m_hWindow);
        }
    }
    DestroyProcessObjects();
    LogPrint(&g_Log, "Exit code: %i\n", exitCode);
    return exitCode;
}
