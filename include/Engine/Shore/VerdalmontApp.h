// The shore application: the screensaver application with the tropical shore scene.
// It loads the scene from the resources with honest loading steps, sets up the sky,
// the cameras and their automatic flight, the foam post, the sea bottom's caustics and
// the wind-animated palm leaves, the sea with its reflection and refraction, the coast
// waves that run up the sand and leave foam, and the sounds, and draws every frame.
#pragma once

#include <d3d9.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Scene/CameraControl.h"
#include "Engine/Scene/NoiseModifiers.h"
#include "Engine/Screensaver/ScreensaverApp.h"
#include "Engine/Water/OceanWave.h"
#include "Engine/Water/ShallowWater.h"

using FogParams = DXUtil::FogParams;

class Camera;
struct SceneView;
class GeomObject;
class LeavesManager;
class Material;
class SceneFileParse;
class ShoreFoam;

// The defaults a machine gets from its adapter, before the stored settings replace them.
struct HardwareDefaults
{
    int graphicsQuality = 0;
    int modeWidth = 800;
    int modeHeight = 600;
    int modeFormat = D3DFMT_X8R8G8B8;
    int useDesktopRes = 0;
    int highQualityTextures = 0;
    int enableShaders = 0;
};
// `pixelShader` is major * 10 + minor (ps 1.4 is 14).
HardwareDefaults ChooseHardwareDefaults(unsigned videoMemoryMiB, int pixelShader, unsigned vendorId);

// One row of the aspect-ratio table: a screen narrower than `ratio` (or the setting
// "MonitorAspectRatio" equal to `setting`) takes this row's field-of-view scale.
struct AspectRow
{
    float ratio;
    int setting;
    const char* name;
};
// The row for a screen aspect ratio and the setting; null when none matches.
const AspectRow* FindAspectRow(float screenAspect, int monitorAspectSetting);

// A colour channel as a byte: 1 or more 255, 0 or less 0, else value * 255 + 0.5.
DWORD ColourChannelToByte(float value);
D3DCOLOR ColourToD3D(float r, float g, float b, float a);

// The name of a Direct3D resource type (D3DRESOURCETYPE): "Surface", "Volume",
// "Texture", "VolumeTexture", "CubeTexture", "VertexBuffer", "IndexBuffer", and
// "Undefined" for any other value.
const char* GetResourceTypeName(int type);

// How many of a testing-mode run's `shots` were taken before its frame `frame` (the
// first frame is 1): the first after `firstSeconds`, the others every
// `intervalSeconds`, at the testing mode's 25 frames a second.
int TestingShotsBefore(unsigned frame, int shots, int firstSeconds, int intervalSeconds);

// The cameras that the start-up list "startup_cameras.txt" names: for each of its lines
// (a name pattern) in file order, the scene's cameras whose whole name matches it, in
// name order; a camera that two lines match comes twice. No list gives none, and no log
// line: only a storage that a scene adds may provide it.
std::vector<Camera*> LoadStartupCameras(Scene& scene);

// Draws the palm crowns as `view` sees them (the frame's, or a sea image's), blended
// over what is drawn, in `fog`: their shaders write the fog factor.
void DrawShoreLeaves(LeavesManager& leaves, const FogParams& fog, const SceneView& view);

// The sea reflection's callback for the palm crowns, as the shore adds it: they join the
// mirror image after the mirrored objects, with the same wind, drawn as the image's own
// view sees them, in the fog `fog` gives at the time. `leaves` is read at each call (the
// crowns are loaded after the sea); while it is empty nothing is drawn.
ShallowWater::PassCallback LeavesReflectionCallback(const std::unique_ptr<LeavesManager>& leaves,
                                                    std::function<FogParams()> fog);

class CVerdalmontApp : public CScreensaverApp
{
public:
    explicit CVerdalmontApp(std::string commandLine);
    ~CVerdalmontApp() override;

    // Starts reading the scene file beside the window and device, then creates them.
    HRESULT Create(HINSTANCE hInstance) override;
    HRESULT FrameMove() override;
    HRESULT LoadScene() override;
    void ApplySettings() override;
    void DeleteSceneObjects() override;
    void ApplySceneStates() override;
    void OnLoadingProgress(int index, int total) override;
    // Counts the sounds' blocks as loading steps while the sounds have steps left.
    void OnSoundLoadingProgress() override;
    // The shore's sounds: the surf loop, the wave sounds and the music.
    void InitSounds() override;
    // A wave sound plays each time the coast wave turns back from its crest.
    void UpdateSounds() override;
    // A changed "Sounds." value sets the ambient sound's loudness again.
    void OnValueChanged(const std::string& name, const float& value) override;

    void InitSky();
    void InitWater();
    void InitCameras();
    void InitEffects();
    void InitCoastWaves();
    void InitWavePieces();
    void InitFoamPost();
    void InitBottom();
    void UpdateFoamPost(float dt);
    void UpdateCaustics();
    // The sea's images, each from its own view built from the frame's, and its surface,
    // drawn before the scene.
    void RenderSea();
    void ApplyAspectFovScale(Camera* camera);
    // Reads the camera tour of a testing-mode run (see m_CameraTour).
    void InitCameraTour();
    // The tour's camera for the frame being drawn, standing at its start.
    void ShowTourCamera();
    void SetSkyProjection();
    // The palm crowns as `view` sees them: the frame's view, or a sea image's.
    void RenderLeaves(const SceneView& view);
    void ApplyFogParams(const FogParams& fog);
    int GetWaterQuality();

    // Inspection for tests and figures.
    LeavesManager* GetLeavesManager() const { return m_pLeaves.get(); }
    CameraControl& GetCameraControl() { return m_CameraControl; }
    ShallowWater* GetWater() const { return m_pWater.get(); }
    OceanWave* GetCoastWave() const { return m_pCoastWave.get(); }
    OceanWave* GetWavePieces() const { return m_pWavePieces.get(); }
    unsigned GetLoadingStepsDone() const { return m_nStepsDone; }

private:
    void RunWarmUp();
    // One loading step counted: logged, drawn, and its picture kept when asked.
    void CountLoadingStep();
    void BeginLoadingStep();
    bool IsLoadingShotStep(unsigned step) const;
    void TakeLoadingShot(unsigned step);
    void SaveRunPicture();
    void LogFrameFigures();
    // The fog the palm crowns are drawn in: the scene's, with their own density.
    FogParams LeavesFog() const;
    void MakeFoamSurface();
    void PrimeWave(OceanWave& wave);
    void AddFoamSpawnPoints(OceanWave& wave);
    void StepWaves(float seconds);
    void UpdateWaves();
    void SettleFoam();
    void ReleaseSea();

    CameraControl m_CameraControl;
    CNoiseTranslation m_SandNoise;
    bool m_bShadersEnabled = true;
    int m_nWaterQuality = 1;
    IDirect3DCubeTexture9* m_pEnvironment = nullptr;
    Material* m_pWaterMaterial = nullptr;
    std::vector<Camera*> m_StartupCameras;
    // With VERDALMONT_CAMERA_TOUR naming cameras ("Camera02,Camera02,Camera05"), a
    // testing-mode run takes its k-th picture through the k-th of them (the last stays
    // for any further pictures), each still at the start of its path with the flight
    // paused: one run shows several cameras, and frames differ only by what moves on
    // its own. For tests only.
    std::vector<Camera*> m_CameraTour;
    Camera* m_pTourCamera = nullptr;
    Material* m_pFoamPostMaterial = nullptr;
    std::unique_ptr<LeavesManager> m_pLeaves;
    // The sea and the two waves borrow objects of the scene: they go before it.
    std::unique_ptr<ShallowWater> m_pWater;
    std::unique_ptr<OceanWave> m_pCoastWave;
    std::unique_ptr<OceanWave> m_pWavePieces;
    GeomObject* m_pSand = nullptr;
    std::unique_ptr<ShoreFoam> m_pFoam;
    int m_nFoamClones = 0;
    int m_nFoamPieceClones = 0;
    std::vector<GeomObject*> m_FoamPieceTemplates;
    int m_nRememberedPiece = -1;
    int m_nLastFoamPostState = -1;
    float m_ShoreBumpSpeed = 0.0f;
    std::unique_ptr<Scene> m_pScene;
    // The scene file as Create started to read it, until LoadScene takes it.
    std::unique_ptr<SceneFileParse> m_pSceneParse;
    // Base fields of view by camera name, so repeated scaling starts from the original.
    std::map<std::string, float> m_BaseFov;

    // Loading steps reported by the scene and the sounds, the sounds' steps still to
    // come, and the loading pictures kept for tests.
    unsigned m_nStepsDone = 0;
    unsigned m_nSoundStepsLeft = 0;
    bool m_bLoadingShots = false;
    int m_nLastShotPercent = -1;

    // With VERDALMONT_SNAPSHOTS naming a folder, a picture of the running shore is saved
    // there every few seconds (for a run on a display nobody sees).
    std::string m_PictureFolder;
    unsigned m_nPictures = 0;
    unsigned m_nFramesDrawn = 0;
    // The tour camera the per-camera frame figures count for, and its frames so far.
    Camera* m_pFiguresCamera = nullptr;
    unsigned m_nFiguresCameraFrames = 0;
    DWORD m_LastPictureTick = 0;

    // Once-read frame values.
    bool m_bFrameValuesRead = false;
    float m_MipBias = 0.0f;
    D3DCOLOR m_Ambient = 0;
    float m_FogColour[4] = {0, 0, 0, 1};
    int m_FogMode = 0;
    float m_FogDensity = 0.0f;
    float m_FogStart = 0.0f;
    float m_FogEnd = 0.0f;
    float m_LeavesFogDensity = 0.0f;

    // Foam post and caustics.
    float m_FoamPostTime = 0.0f;
    bool m_bCausticsRead = false;
    Material* m_pBottomMaterial = nullptr;
    float m_CausticMoveSpeed = 0.0f;
    float m_CausticOffset = 0.0f;
    bool m_bCausticMissingLogged = false;
    std::unique_ptr<CLocalTimer> m_pCausticClock;
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};
