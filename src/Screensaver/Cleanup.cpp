// The ordered clean-up after the last frame; every step is logged, so the log shows
// how far an end got.
#include "Engine/Screensaver/ScreensaverApp.h"

#include "Engine/Effects/EffectManager.h"
#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/Timer.h"

void CScreensaverApp::WriteBackToggles()
{
    const std::string key = "Software\\Halcyra\\" + m_strFullName;
    if (m_bShowFPSChanged && FAILED(Registry::WriteString(HKEY_LOCAL_MACHINE, key.c_str(), "ShowFPS",
                                                          FormatString("2: %u", m_nShowFPS ? 1u : 0u), true)))
        LogPrint(&g_Log, "Could not write ShowFPS\n");
    if (m_bWidescreenChanged &&
        FAILED(Registry::WriteString(HKEY_LOCAL_MACHINE, key.c_str(), "WidescreenMode",
                                     FormatString("2: %u", m_bWidescreenOn ? 1u : 0u), true)))
        LogPrint(&g_Log, "Could not write WidescreenMode\n");
}

HRESULT CScreensaverApp::DeleteDeviceObjects()
{
    if (CMusicPlayer* music = m_Sound.GetMusicPlayer())
        music->Stop(false);
    if (m_nFrames > 0 && m_pSessionClock)
    {
        const double seconds = m_pRunClock->GetTime() - m_fFirstFrameTime;
        const double session = m_pSessionClock->GetTime() - m_fFirstFrameTime;
        if (seconds > 0.0 && session > 0.0)
        {
            LogPrint(&g_Log, "\n");
            LogPrint(&g_Log, "Average FPS: %.1f (lowest: %.1f, highest: %.1f)\n", m_nFrames / session,
                     static_cast<double>(m_fLowestFPS), static_cast<double>(m_fHighestFPS));
            LogPrint(&g_Log, "\n");
        }
    }
    WriteBackToggles();

    LogPrint(&g_Log, "Deleting resources...\n");
    // The run is ending: a waiting start of the same kind may go on now, rather than
    // after the scene, the sounds, the window and the display mode are put away, which
    // takes seconds with a large scene and would get this orderly end taken for a hang
    // and the process ended.
    ReleaseInstanceMutex();
    if (m_hQuitEvent)
        CloseHandle(m_hQuitEvent);
    m_hQuitEvent = nullptr;
    if (m_hPauseEvent)
        CloseHandle(m_hPauseEvent);
    m_hPauseEvent = nullptr;
    DeleteSceneObjects();
    LogPrint(&g_Log, "Delete m_pMainScene\n");
    m_pMainScene = nullptr;
    LogPrint(&g_Log, "Delete sounds\n");
    StopSounds();
    LogPrint(&g_Log, "Releasing DirectSound\n");
    m_Sound.ReleaseDevice();
    LogPrint(&g_Log, "Releasing managers\n");
    if (m_pLogo)
    {
        m_pLogo->Release();
        m_pLogo = nullptr;
    }
    // The shared buffers go first; ranges still held elsewhere only keep weak links to
    // them. Then the effects, then whatever device objects remain are told the device goes.
    CVertexBufferManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    EffectManager::DestroyInstance();
    CResourceManager::Instance()->InvalidateAllDeviceObjects();
    LogPrint(&g_Log, "Deleting resources completed\n");

    return S_OK;
}
