// Every frame of the shore: the fade-in of the picture and the sounds, the global
// states, the camera flight, the waves, the sea, the scene, the foam and the leaves
// with their own fog.
#include "Engine/Shore/VerdalmontApp.h"

#include <cmath>
#include <cstring>

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/Screenshot.h"
#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/ControlledCamera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"

namespace
{
constexpr DWORD kPictureIntervalMs = 5000;
// The scene comes out from behind the loading screen's last picture over this time.
constexpr double kFadeInSeconds = 2.0;

DWORD FloatBits(float value)
{
    DWORD bits;
    static_assert(sizeof bits == sizeof value, "a float state is sent as its bits");
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
} // namespace

void CVerdalmontApp::SaveRunPicture()
{
    // The first frames fade in from the loading screen's last picture: pictures of the
    // run start once the shore shows whole.
    if (m_PictureFolder.empty() || !m_bFirstFrameDrawn || m_fFadeLevel < 1.0f)
        return;
    const DWORD now = GetTickCount();
    if (m_nPictures > 0 && now - m_LastPictureTick < kPictureIntervalMs)
        return;
    m_LastPictureTick = now;
    const std::string name = FormatString("%s/shore-%03u.jpg", m_PictureFolder.c_str(), ++m_nPictures);
    Screenshot(m_nAdapter, false, m_pd3dDevice, nullptr, name.c_str());
}

HRESULT CVerdalmontApp::FrameMove()
{
    SaveRunPicture();
    const double t = m_pTimer ? m_pTimer->GetTime() : kFadeInSeconds;
    m_fFadeLevel = static_cast<float>(t >= kFadeInSeconds ? 1.0 : (t > 0.0 ? t / kFadeInSeconds : 0.0));
    MoveSounds();
    return S_OK;
}

void CVerdalmontApp::ApplyFogParams(const FogParams& fog)
{
    CResourceManager* rm = CResourceManager::Instance();
    rm->SetRenderState(D3DRS_FOGENABLE, fog.mode != D3DFOG_NONE);
    rm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
    rm->SetRenderState(D3DRS_FOGTABLEMODE, fog.mode);
    if (fog.mode == D3DFOG_LINEAR)
    {
        rm->SetRenderState(D3DRS_FOGSTART, FloatBits(fog.start));
        rm->SetRenderState(D3DRS_FOGEND, FloatBits(fog.end));
    }
    else
    {
        rm->SetRenderState(D3DRS_FOGDENSITY, FloatBits(fog.density));
    }
    if (fog.rangeFog)
        rm->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

void CVerdalmontApp::ApplySceneStates()
{
    if (!m_pScene)
        return;
    CResourceManager* rm = CResourceManager::Instance();
    if (!m_bFrameValuesRead)
    {
        // Read once: later edits of these values take effect at the next start.
        m_bFrameValuesRead = true;
        m_MipBias = *m_Tuning.GetValue("MipMapLODBias");
        m_Ambient = ColourToD3D(*m_Tuning.GetValue("Ambient.r"), *m_Tuning.GetValue("Ambient.g"),
                                *m_Tuning.GetValue("Ambient.b"), 1.0f);
        m_FogColour[0] = *m_Tuning.GetValue("Fog.Color.r");
        m_FogColour[1] = *m_Tuning.GetValue("Fog.Color.g");
        m_FogColour[2] = *m_Tuning.GetValue("Fog.Color.b");
        m_FogMode = static_cast<int>(*m_Tuning.GetValue("Fog.Mode"));
        m_FogDensity = *m_Tuning.GetValue("Fog.Density");
        m_FogStart = *m_Tuning.GetValue("Fog.LinearStart");
        m_FogEnd = *m_Tuning.GetValue("Fog.LinearEnd");
        m_LeavesFogDensity = *m_Tuning.GetValue("Fog.LeavesDensity");
    }
    CDebugInfo::Instance()->Clear();
    for (DWORD sampler = 0; sampler < 2; ++sampler)
        rm->SetSamplerState(sampler, D3DSAMP_MIPMAPLODBIAS, FloatBits(m_MipBias));
    rm->SetRenderState(D3DRS_AMBIENT, m_Ambient);

    if (!m_CameraTour.empty())
    {
        ShowTourCamera();
    }
    else
    {
        // The flight goes on; once the user took the view over (the F2 key), the
        // user-controlled camera stays the scene's until another key gives it back.
        const bool userView =
            GetControlledCamera() && m_pScene->GetCurrentCamera() == GetControlledCamera();
        m_CameraControl.Update();
        Object* camera = m_CameraControl.GetCurrentCamera();
        if (camera && !userView)
            m_pScene->SetCurrentCamera(static_cast<Camera*>(camera));
    }
    // The waves move the sand and their foam first, so that the frame's one update of
    // the object tree places them alike for the sea's images and the screen.
    UpdateWaves();
    UpdateFoamPost(m_pTimer ? static_cast<float>(m_pTimer->GetElapsedTime()) : 0.0f);
    UpdateCaustics();
    // Then the frame's views: the main one here, the sea's images' from it as the sea
    // is drawn. Every draw of the frame is handed its view.
    m_pScene->BeginFrame(m_pScene->MakeView());
    const SceneView& frameView = m_pScene->GetFrameView();

    const D3DCOLOR fogColour = ColourToD3D(m_FogColour[0], m_FogColour[1], m_FogColour[2], 1.0f);
    FogParams fog;
    fog.color = fogColour;
    fog.mode = static_cast<DWORD>(m_FogMode);
    fog.density = m_FogDensity;
    fog.start = m_FogStart;
    fog.end = m_FogEnd;
    ApplyFogParams(fog);
    // The fog values stay for the frame with the fixed-function switch off: effects that
    // fog turn it on themselves, the leaves fog in their shader, the sky never fogs.
    m_ClearColor = fogColour;
    rm->SetRenderState(D3DRS_FOGENABLE, FALSE);

    RenderSea();
    m_pScene->Render(frameView);
    // The foam the waves emitted lies on the sand and the sea: after the scene.
    for (OceanWave* wave : {m_pCoastWave.get(), m_pWavePieces.get()})
        if (wave)
            wave->Render(frameView);
    RenderLeaves(frameView);
    LogFrameFigures();
}

// Once, at a frame well into the run: what one frame costs the device. On a camera
// tour also for each camera, at a frame after the camera came, with what the sea's
// images took of it.
void CVerdalmontApp::LogFrameFigures()
{
    constexpr unsigned kFigureFrame = 50;
    constexpr unsigned kTourFigureFrame = 5;
    CResourceManager* rm = CResourceManager::Instance();
    const StateCacheStatistics& states = rm->GetStateStatistics();
    // The share the state cache kept back, worked out only on the frames that log it.
    auto absorbed = [&states]() {
        return states.requested ? 100.0 * static_cast<double>(states.requested - states.deviceCalls) /
                                      static_cast<double>(states.requested)
                                : 0.0;
    };
    ++m_nFramesDrawn;
    if (m_nFramesDrawn == kFigureFrame)
        LogPrint(&g_Log,
                 "Frame figures: %i draw calls, %llu state sets, %llu reached the device (%.1f%% kept back "
                 "by the state cache)\n",
                 states.meshDraws, static_cast<unsigned long long>(states.requested),
                 static_cast<unsigned long long>(states.deviceCalls), absorbed());
    if (m_pTourCamera != m_pFiguresCamera)
    {
        m_pFiguresCamera = m_pTourCamera;
        m_nFiguresCameraFrames = 0;
    }
    if (m_pFiguresCamera && ++m_nFiguresCameraFrames == kTourFigureFrame)
    {
        ShallowWater::PassFigures water;
        if (m_pWater)
            water = m_pWater->GetPassFigures();
        const int draws = states.meshDraws, triangles = states.meshTriangles;
        const Scene::WorkFigures work = m_pScene->GetWorkFigures();
        // The screen's view and the sea's images' (the depth images count in the water's).
        const int views = 1 + water.views, culls = work.culls + water.culls;
        const int imageDraws =
            water.reflection.draws + water.refraction.draws + water.specular.draws + water.depth.draws;
        const int imageTriangles = water.reflection.triangles + water.refraction.triangles +
                                   water.specular.triangles + water.depth.triangles;
        LogPrint(&g_Log,
                 "Frame figures through %s: draws (triangles) reflection %i (%i), refraction %i (%i), "
                 "specular %i (%i), depth %i (%i), screen %i (%i); %llu state sets, %llu reached the device "
                 "(%.1f%% kept back); %llu device draw calls in all; %i object-tree updates, %i view "
                 "cullings for %i views\n",
                 m_pFiguresCamera->GetName().c_str(), water.reflection.draws, water.reflection.triangles,
                 water.refraction.draws, water.refraction.triangles, water.specular.draws,
                 water.specular.triangles, water.depth.draws, water.depth.triangles, draws - imageDraws,
                 triangles - imageTriangles, static_cast<unsigned long long>(states.requested),
                 static_cast<unsigned long long>(states.deviceCalls), absorbed(),
                 static_cast<unsigned long long>(states.deviceDraws), work.treeUpdates, culls, views);
    }
    m_pScene->ResetWorkFigures();
    rm->ResetStateStatistics();
}

FogParams CVerdalmontApp::LeavesFog() const
{
    FogParams fog;
    fog.color = ColourToD3D(m_FogColour[0], m_FogColour[1], m_FogColour[2], 1.0f);
    fog.mode = static_cast<DWORD>(m_FogMode);
    fog.density = m_LeavesFogDensity;
    fog.start = m_FogStart;
    fog.end = m_FogEnd;
    return fog;
}

void CVerdalmontApp::RenderLeaves(const SceneView& view)
{
    if (m_pLeaves)
        DrawShoreLeaves(*m_pLeaves, LeavesFog(), view);
}

void DrawShoreLeaves(LeavesManager& leaves, const FogParams& fog, const SceneView& view)
{
    CResourceManager* rm = CResourceManager::Instance();
    rm->PushStates();
    rm->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    rm->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    rm->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    rm->SetRenderState(D3DRS_ALPHATESTENABLE, TRUE);
    leaves.CreateShaders(fog);
    // The shaders write the fog factor; with table fog off the device uses it as it is.
    rm->SetRenderState(D3DRS_FOGENABLE, fog.mode != D3DFOG_NONE);
    rm->SetRenderState(D3DRS_FOGCOLOR, fog.color);
    rm->SetRenderState(D3DRS_FOGTABLEMODE, D3DFOG_NONE);
    rm->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_NONE);
    leaves.RenderAll(view);
    rm->PopStates();
}
