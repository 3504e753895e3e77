// Entry point of the renderer, "Verdalmont 3D Screensaver.exe".
#include <windows.h>

#include <algorithm>
#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Utils/UserFolder.h"

namespace
{
const char* const kProductName = "Verdalmont";
const char* const kFullName = "Verdalmont 3D Screensaver";
const char* const kVersion = "1.1";

// The renderer's application until the scene application exists: the framework's
// own window and device, each frame cleared to the colour of the sea and faded in
// over the first two seconds of scene time.
class CRendererApp : public CD3DApplication
{
public:
    explicit CRendererApp(std::string commandLine) : CD3DApplication(std::move(commandLine))
    {
        m_fFadeLevel = 0.0f;
    }

    HRESULT FrameMove() override
    {
        m_fFadeLevel = static_cast<float>(std::min(1.0, m_pTimer->GetTime() / 2.0));
        return S_OK;
    }

    HRESULT Render() override
    {
        return m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                   D3DCOLOR_XRGB(0x1E, 0x5A, 0x8C), 1.0f, 0);
    }

    HRESULT DeleteDeviceObjects() override
    {
        CResourceManager::Instance()->InvalidateAllDeviceObjects();
        return S_OK;
    }
};
} // namespace

int WINAPI WinMain(HINSTANCE hInstance, HINSTANCE, LPSTR commandLine, int)
{
    const std::string folder = GetUserDataFolder();
    if (!folder.empty())
        g_Log.Open((folder + kProductName + ".log").c_str());

    LogPrint(&g_Log, "%s %s (%s %s)\n", kFullName, kVersion, __DATE__, __TIME__);
    LogPrint(&g_Log, "Architecture: %s\n", "x64");

    int exitCode = ExitCreateFailed;
    {
        CRendererApp app(commandLine ? commandLine : "");
        if (SUCCEEDED(app.Create(hInstance)))
            exitCode = app.Run();
        if (app.m_hWindow && IsWindow(app.m_hWindow))
        {
            ShowWindow(app.m_hWindow, SW_HIDE);
            DestroyWindow(app.m_hWindow);
        }
    }
    LogPrint(&g_Log, "Exit code: %i\n", exitCode);
    return exitCode;
}
