// Loading the shore scene: the scene file with its loading steps, then every part of
// the shore in a fixed order, and a warm-up that lets the coast settle before the
// first frame.
#include "Engine/Shore/VerdalmontApp.h"

#include <d3dx9.h>

#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/Screenshot.h"
#include "Engine/Leaves/Leaves.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneFileParse.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Utils/Log.h"

namespace
{
const char* const kSceneFile = "verdalmont.SSS";
// Loading steps the sounds add to the scene's own when they are on.
constexpr unsigned kSoundSteps = 316;
// Materials with these map sets draw with the ps 2.0 versions of their effects.
constexpr unsigned kDiffuseBumpLightEnvAlpha = 329;
constexpr unsigned kDiffuseBumpEnvAlpha = 265;
// The warm-up's fixed step and its random length of 30 to 60 s of scene time.
constexpr float kWarmUpStep = 0.01f;
constexpr float kWarmUpShortest = 30.0f;
// The loading screen's kept pictures.
constexpr int kLoadingShotPercents[] = {5, 50, 100};

unsigned MapMask(Material* material)
{
    unsigned mask = 0;
    for (int id = 0; id < MaterialMapCount; ++id)
        if (material->IsMapEnabled(static_cast<MaterialMapID>(id)))
            mask |= 1u << id;
    return mask;
}

// Thrown from the loading progress once the run is closing: the scene loader deletes
// what it built so far and returns, so the close is not held up by the items left.
class LoadingStopped : public std::runtime_error
{
public:
    LoadingStopped() : std::runtime_error("the run is closing") {}
};
} // namespace

void CVerdalmontApp::BeginLoadingStep()
{
    ++m_nStepsDone;
    LogPrint(&g_Log, "Loading step %u of %u\n", m_nStepsDone, m_nLoadingTotal);
    // A step whose picture is kept shows its own percentage, whatever the screen's pace,
    // and so does the step before it: the 100 % frame goes into the splash picture, and
    // the screen keeps the frame before it.
    m_bLoadingFrameWanted = IsLoadingShotStep(m_nStepsDone) || IsLoadingShotStep(m_nStepsDone + 1);
}

void CVerdalmontApp::OnLoadingProgress(int index, int total)
{
    if (IsQuitRequested())
        throw LoadingStopped();
    BeginLoadingStep();
    // This polls the window and the quit event; a close found there stops the loading
    // before the next item rather than after the last.
    CScreensaverApp::OnLoadingProgress(index, total);
    if (IsQuitRequested())
        throw LoadingStopped();
    TakeLoadingShot(m_nStepsDone);
}

void CVerdalmontApp::CountLoadingStep()
{
    BeginLoadingStep();
    CScreensaverApp::OnLoadingProgress(0, 0);
    TakeLoadingShot(m_nStepsDone);
}

// The sound loader reports as it decodes or waits, not a fixed number of times: its
// reports count until the sounds' steps are used up, and keep the screen alive after.
// Nothing is thrown here: a close waits for the sounds, which take moments.
void CVerdalmontApp::OnSoundLoadingProgress()
{
    if (m_nSoundStepsLeft == 0)
    {
        CScreensaverApp::OnSoundLoadingProgress();
        return;
    }
    --m_nSoundStepsLeft;
    CountLoadingStep();
}

// With VERDALMONT_LOADING_SHOTS set, the loading screen is kept as pictures in the
// current folder at the first steps that reach 5, 50 and 100 %.
bool CVerdalmontApp::IsLoadingShotStep(unsigned step) const
{
    if (!m_bLoadingShots || m_nLoadingTotal == 0)
        return false;
    const int percent = static_cast<int>(step * 100 / m_nLoadingTotal);
    for (int wanted : kLoadingShotPercents)
        if (percent >= wanted && m_nLastShotPercent < wanted)
            return true;
    return false;
}

void CVerdalmontApp::TakeLoadingShot(unsigned step)
{
    if (!m_bLoadingShots || m_nLoadingTotal == 0)
        return;
    const int percent = static_cast<int>(step * 100 / m_nLoadingTotal);
    for (int wanted : kLoadingShotPercents)
        if (percent >= wanted && m_nLastShotPercent < wanted)
        {
            m_nLastShotPercent = wanted;
            const std::string name = FormatString("Loading%03i.jpg", wanted);
            Screenshot(m_nAdapter, false, m_pd3dDevice, m_strAppName.c_str(), name.c_str());
        }
}

HRESULT CVerdalmontApp::Create(HINSTANCE hInstance)
{
    // The scene file needs nothing of Direct3D: it is parsed on a worker while the
    // window and the device are made, and LoadScene takes it from there.
    m_pSceneParse.reset(new SceneFileParse(kSceneFile));
    return CScreensaverApp::Create(hInstance);
}

HRESULT CVerdalmontApp::LoadScene()
{
    m_bLoadingShots = std::getenv("VERDALMONT_LOADING_SHOTS") != nullptr;
    // Without its scene pack the program cannot show the shore: this ends the run and
    // starts the one that tells the user to reinstall.
    const std::string packFolder = FindExternalSceneFile();
    LogPrint(&g_Log, "Scene pack folder: \"%s\"\n", packFolder.c_str());
    m_nWaterQuality = GetWaterQuality();
    m_bShadersEnabled = GetSettingInt("EnableShaders") != 0;
    Mesh::DisableTangentCache();
    // The shore's sounds need nothing of the scene nor of the sound device: they decode
    // on a worker while the scene loads, and the sound step takes them.
    const bool soundsOn = GetSettingInt("DisableSound") == 0;
    if (soundsOn)
        m_Sound.DecodeShoreSoundsAhead();

    m_pScene.reset(new Scene(m_pd3dDevice));
    m_pMainScene = m_pScene.get();
    m_pScene->SetMultipassDepthBias(*m_Tuning.GetValue("MultipassDepthBias"));
    LogPrint(&g_Log, "Loading scene...\n");
    const int items = m_pSceneParse ? m_pScene->ParseFile(*m_pSceneParse) : m_pScene->ParseFile(kSceneFile);
    m_pSceneParse.reset();
    // The loading screen's total: the scene's items and, when the sounds are on, their
    // steps, counted as they load (the sound step below).
    m_nSoundStepsLeft = soundsOn ? kSoundSteps : 0;
    m_nLoadingTotal = (items > 0 ? static_cast<unsigned>(items) : 0) + m_nSoundStepsLeft;
    LogPrint(&g_Log, "Loading steps: %i of the scene, %u of the sounds\n", items > 0 ? items : 0,
             m_nSoundStepsLeft);

    // The sky's pictures are loaded without filtering, whatever the settings say.
    auto savedFilter = std::make_shared<DWORD>(Map::TextureFilter);
    m_pScene->SetNamedCallback("Sky 01", [savedFilter](bool starting) {
        if (starting)
            *savedFilter = Map::SetTextureFilter(D3DX_FILTER_NONE);
        else
            Map::SetTextureFilter(*savedFilter);
    });
    if (!m_pScene->Load(kSceneFile, this) || IsQuitRequested())
    {
        if (IsQuitRequested())
        {
            LogPrint(&g_Log, "Loading stopped: the run is closing\n");
            return E_ABORT;
        }
        LogPrint(&g_Log, "Error: the scene \"%s\" did not load; the shore stays empty\n", kSceneFile);
    }
    m_pScene->GetRoot()->Update();
    const Scene::TextureLevels levels = m_pScene->GetTextureLevels();
    LogPrint(&g_Log, "Scene textures: %u, %u with mip levels, %u with the full chain; %.1f MB\n",
             levels.textures, levels.mipmapped, levels.fullChain, m_pScene->GetTextureMemory() / 1048576.0);
    m_pScene->SetTuningControl(&m_Tuning, "Scene.");
    if (Camera* camera = m_pScene->GetCurrentCamera())
        camera->Apply(m_pd3dDevice);

    LogPrint(&g_Log, "Init skybox\n");
    InitSky();
    m_pEnvironment = DXUtil::LoadEnvironmentCube();
    if (m_pEnvironment)
        LogPrint(&g_Log, "Environment cube: %.1f MB\n", GetCubeTextureMemorySize(m_pEnvironment) / 1048576.0);
    LogPrint(&g_Log, "Init water\n");
    InitWater();
    LogPrint(&g_Log, "Init cameras\n");
    InitCameras();
    if (m_bShadersEnabled)
    {
        LogPrint(&g_Log, "Init effects\n");
        InitEffects();
    }
    else
    {
        for (int i = 0; i < m_pScene->GetMaterialCount(); ++i)
            if (Material* material = m_pScene->GetMaterialByIndex(i))
            {
                material->EnableMap(MaterialMapBump, false);
                material->EnableMap(MaterialMapEnvAlpha, false);
            }
    }
    LogPrint(&g_Log, "Init sounds\n");
    InitSounds();
    // Sounds decoded ahead report few blocks, and none load without a sound device:
    // the steps they left are counted now, so the loading ends at its total.
    while (m_nSoundStepsLeft > 0)
    {
        --m_nSoundStepsLeft;
        CountLoadingStep();
    }
    InitCoastWaves();
    InitWavePieces();
    InitFoamPost();
    InitBottom();
    m_pScene->SetTuningControl(&m_Tuning, "Scene.");
    m_Tuning.RemapHandlers("Scene.*\\.Foam_post_01\\.(.*)", "FoamPost.Material.\\1");
    m_Tuning.RemapHandlers("Scene.*\\.Bottom_01\\.(.*)", "Bottom01.\\1");
    m_pLeaves.reset(new LeavesManager(m_pScene.get(), &m_Tuning, "Leaves", "Leaves.txt"));
    RunWarmUp();
    return S_OK;
}

void CVerdalmontApp::InitSounds()
{
    CScreensaverApp::InitSounds();
    m_Sound.InitShoreSounds();
    m_Sound.ApplyAmbientMaxVolume(*m_Tuning.GetFloat("Sounds.Ambient.MaxVolume", 100.0f));
}

void CVerdalmontApp::UpdateSounds()
{
    m_Sound.UpdateShoreSounds(m_pCoastWave ? m_pCoastWave->GetState() : CoastWave::kHolding);
}

void CVerdalmontApp::OnValueChanged(const std::string& name, const float& value)
{
    CScreensaverApp::OnValueChanged(name, value);
    if (name.compare(0, 7, "Sounds.") == 0)
        m_Sound.ApplyAmbientMaxVolume(*m_Tuning.GetFloat("Sounds.Ambient.MaxVolume", 100.0f));
}

void CVerdalmontApp::InitEffects()
{
    for (int i = 0; i < m_pScene->GetMaterialCount(); ++i)
    {
        Material* material = m_pScene->GetMaterialByIndex(i);
        if (!material)
            continue;
        const unsigned mask = MapMask(material);
        if (mask == kDiffuseBumpLightEnvAlpha || mask == kDiffuseBumpEnvAlpha)
            material->SetEffectPattern("Basic.*2\\.0");
    }
    // The glass reflects the shore's environment cube (none when it did not load).
    if (Material* glass = m_pScene->GetMaterial("Bump_Glass 01"))
    {
        glass->EnableMap(MaterialMapEnvironment, true);
        glass->SetEffectPattern("Basic.*2\\.0");
        glass->GetEffect().GetEnvironmentMap().SetCubeTexture(m_pEnvironment);
        glass->MarkDirty();
        LogPrint(&g_Log, "Glass material: environment cube %s\n", m_pEnvironment ? "set" : "missing");
    }
}

// Runs the coast forward by 30 to 60 s of scene time, so the first frame shows a
// settled shore. The bound is drawn afresh before every step.
void CVerdalmontApp::RunWarmUp()
{
    float t = 0.0f;
    int steps = 0;
    for (;;)
    {
        const float bound = kWarmUpShortest + kWarmUpShortest * static_cast<float>(std::rand()) / 32767.0f;
        if (!(bound > t))
            break;
        StepWaves(kWarmUpStep);
        t += kWarmUpStep;
        ++steps;
    }
    SettleFoam();
    LogPrint(&g_Log, "Warm-up: %i steps, %.2f s of scene time\n", steps, static_cast<double>(t));
}
