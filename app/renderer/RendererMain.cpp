// Entry point of the renderer, "Verdalmont 3D Screensaver.exe".
#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/Screenshot.h"
#include "Engine/Screensaver/ProcessObjects.h"
#include "Engine/Screensaver/ScreensaverApp.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/UserFolder.h"

namespace
{
const char* const kProductName = "Verdalmont";
const char* const kFullName = "Verdalmont 3D Screensaver";

// The loading steps of the scene stand-in, and how long each one takes.
constexpr unsigned kStandInSteps = 20;
constexpr DWORD kStandInStepMilliseconds = 40;

// The renderer's application until the shore scene exists: the screensaver application
// with a scene stand-in that goes through its loading steps, and a frame cleared to the
// colour of the sea.
class CRendererApp : public CScreensaverApp
{
public:
    explicit CRendererApp(std::string commandLine) : CScreensaverApp(std::move(commandLine))
    {
        m_strAppName = kProductName;
        m_strFullName = kFullName;
        m_strWallpaperTitle = "Verdalmont 3D Animated Wallpaper";
        m_strAppId = "verdalmont";
        m_fFadeLevel = 0.0f;
    }

    HRESULT LoadScene() override
    {
        m_nLoadingTotal = kStandInSteps;
        // With VERDALMONT_LOADING_SHOTS set, the loading screen is kept as pictures in the
        // current folder at its first, middle and last step.
        const bool shots = std::getenv("VERDALMONT_LOADING_SHOTS") != nullptr;
        for (unsigned step = 1; step <= kStandInSteps; ++step)
        {
            Sleep(kStandInStepMilliseconds);
            LogPrint(&g_Log, "Loading step %u of %u\n", step, kStandInSteps);
            OnLoadingProgress(static_cast<int>(step), static_cast<int>(kStandInSteps));
            if (shots && (step == 1 || step == kStandInSteps / 2 || step == kStandInSteps))
            {
                const std::string name = FormatString("Loading%03u.jpg", step * 100 / kStandInSteps);
                Screenshot(m_nAdapter, false, m_pd3dDevice, m_strAppName.c_str(), name.c_str());
            }
            if (IsQuitRequested())
            {
                LogPrint(&g_Log, "Loading stopped: the run is closing\n");
                return E_ABORT;
            }
        }
        return S_OK;
    }

    HRESULT FrameMove() override
    {
        m_fFadeLevel = static_cast<float>(std::min(1.0, m_pTimer->GetTime() / 2.0));
        m_ClearColor = D3DCOLOR_XRGB(0x1E, 0x5A, 0x8C);
        MoveSounds();
        return S_OK;
    }

    // The shore's sounds: the surf loop, the wave sounds and the music.
    void InitSounds() override
    {
        CScreensaverApp::InitSounds();
        m_Sound.InitShoreSounds();
        m_Sound.ApplyAmbientMaxVolume(*m_Tuning.GetFloat("Sounds.Ambient.MaxVolume", 100.0f));
    }

    // Without the coast wave of the shore scene the surf loops on its own.
    void UpdateSounds() override { m_Sound.UpdateShoreSounds(0); }

    void ApplySceneStates() override {}
    void DeleteSceneObjects() override {}
};
} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR commandLine, int)
{
    // The report process a crash starts runs only its report; every run hands a crash
    // to the report with the log the application is about to open.
    const std::string folder = GetUserDataFolder();
    const std::string logPath = folder.empty() ? std::string() : folder + kProductName + ".log";
    CrashReport::RunReportModeIfAsked(commandLine, logPath, kFullName);
    CrashReport::Install(logPath, kFullName);
    g_pfnErrorHook = &CrashReport::HandleCrash;

    int exitCode = ExitCreateFailed;
    {
        CRendererApp app(commandLine ? commandLine : "");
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
