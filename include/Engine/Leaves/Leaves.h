// Palm leaves that sway in the wind: every geometry object named by a pattern of the
// list file is taken out of the scene and drawn by a Leaves object, whose vertex shader
// moves the vertices by four sine waves and computes the fog itself (fixed-function
// fog does not reach a vertex shader's output). The manager owns the leaves, reads the
// list file, binds the tuning values and builds one shader pair per fog-mode group,
// shared by all leaves. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9math.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Utils/Timer.h"

class GeomObject;
struct DrawContext;
class LeavesManager;
class Scene;
class TuningControl;

using FogParams = DXUtil::FogParams;

// One vertex declaration and vertex shader; both null until built. The manager owns them.
struct LeavesShaderPair
{
    IDirect3DVertexDeclaration9* declaration = nullptr;
    IDirect3DVertexShader9* shader = nullptr;
    bool IsBuilt() const { return declaration && shader; }
};

// The fog-mode groups of the shaders: exp, exp2, and linear (also for no fog).
enum LeavesFogGroup
{
    kLeavesFogExp = 0,
    kLeavesFogExp2 = 1,
    kLeavesFogLinear = 2,
    kLeavesFogGroups = 3
};
LeavesFogGroup GetLeavesFogGroup(DWORD fogMode);
// "Leaves" ["NoLighting"] "Fog" ("Exp" | "Exp2" | "Linear") ".vsh", and the
// projection-shadow name of a group.
std::string GetLeavesShaderName(LeavesFogGroup group, bool lighting);
std::string GetProjShadowShaderName(LeavesFogGroup group);

// The wind factor: the noise n in [-1, 1] mapped as n * (max - min) + min.
float LeavesWindScale(float noise, float minScale, float maxScale);

class Leaves final : public RenderQueueObject, public RenderQueueObjectPart
{
public:
    explicit Leaves(LeavesManager* manager);

    int GetPartCount() override { return 1; }
    RenderQueueObjectPart* GetPart(int) override { return this; }
    // The leaves draw themselves after the scene (RenderLeaves), never through a queue.
    void CollectDrawItems(const SceneView&, ViewCulling&, std::vector<const void*>&,
                          std::vector<DrawItem>&) override
    {
    }

    bool Init(GeomObject* object, Scene* scene);
    // The sort key from the view's eye (the scene's frame view without one); a view
    // without a camera leaves it.
    void UpdateDistance();
    void UpdateDistance(const SceneView& view);
    void UpdateSortKey() { UpdateDistance(); }
    // Draws the object's meshes with the wind shader, seen from `view` (culled by its
    // frustum, the shader matrices its view and projection); false when nothing was
    // drawn.
    bool Render(const SceneView& view);
    // The same from the view the scene's frame was drawn from.
    bool Render();
    void UpdateWind();
    void SetShaderConstants(const DrawContext& context);
    void SetProjShadowConstants(const DrawContext& context);
    void SetEffectVariables();

    void SetWaveDistort(const D3DXVECTOR3& distort);
    void SetWaveDirX(const D3DXVECTOR4& v) { m_WaveDirX = v; }
    void SetWaveDirY(const D3DXVECTOR4& v) { m_WaveDirY = v; }
    void SetWaveSpeed(const D3DXVECTOR4& v) { m_WaveSpeed = v; }
    void SetLightingWaveScale(const D3DXVECTOR4& v) { m_LightingWaveScale = v; }
    void SetLightingScaleBias(const D3DXVECTOR4& v) { m_LightingScaleBias = v; }
    void SetAmbientColor(const D3DXVECTOR4& v) { m_Ambient = v; }
    void SetWaveFrequency(float f) { m_WaveFrequency = f; }
    void SetWindMaxScale(float s) { m_WindMax = s; }
    void SetWindMinScale(float s) { m_WindMin = s; }
    void SetWindChangeFrequency(float f) { m_WindChangeFrequency = f; }
    void SetProjectionShadows(bool on) { m_bProjectionShadows = on; }
    void SetProjectionTextureMatrix(const D3DXMATRIX& m) { m_ProjectionMatrix = m; }
    void SetProjectionTexture(IDirect3DBaseTexture9* t) { m_pProjectionTexture = t; }
    void SetShaders(const LeavesShaderPair& plain) { m_Plain = plain; }
    void SetProjShadowShaders(const LeavesShaderPair& pair) { m_ProjShadow = pair; }
    void SetLighting(bool on)
    {
        m_bLighting = on;
        m_bNeedsReset = true;
    }
    void SetUseEffect(bool on) { m_bUseEffect = on; }
    void Reset() { m_bReady = true; }
    void SetEnabled(bool on) { m_bEnabled = on; }

    GeomObject* GetObject() const { return m_pObject; }
    const std::string& GetName() const { return m_Name; }
    bool IsLighting() const { return m_bLighting; }
    const LeavesShaderPair& GetShaders() const { return m_Plain; }
    const D3DXVECTOR4& GetWaveDirX() const { return m_WaveDirX; }
    const D3DXVECTOR4& GetAmbientColor() const { return m_Ambient; }
    const D3DXVECTOR4& GetScaledDistort(int axis) const { return m_ScaledDistort[axis]; }
    float GetWaveFrequency() const { return m_WaveFrequency; }
    CLocalTimer& GetClock() { return m_Clock; }

private:
    void SetDistanceFrom(const D3DXVECTOR3& eye);
    void SetCommonConstants(IDirect3DDevice9* device, const DrawContext& context);
    // Some mesh of the object lies in the view's frustum (a view without one sees all).
    bool IsSeenFrom(const SceneView& view);

    LeavesManager* m_pManager;
    IDirect3DDevice9* m_pDevice = nullptr;
    bool m_bEnabled = false;
    LeavesShaderPair m_Plain;
    CLocalTimer m_Clock;
    Scene* m_pScene = nullptr;
    GeomObject* m_pObject = nullptr;
    D3DXVECTOR4 m_Distort[3] = {};
    D3DXVECTOR4 m_WaveDirX{0, 0, 0, 0}, m_WaveDirY{0, 0, 0, 0}, m_WaveSpeed{0, 0, 0, 0};
    D3DXVECTOR4 m_LightingWaveScale{0, 0, 0, 0}, m_LightingScaleBias{0, 0, 0, 0};
    std::string m_Name;
    bool m_bNeedsReset = true;
    bool m_bReady = false;
    float m_WaveFrequency = 1.0f;
    float m_WindMax = 1.0f;
    float m_WindMin = 1.0f;
    float m_WindChangeFrequency = 0.0f;
    D3DXVECTOR4 m_ScaledDistort[3] = {};
    D3DXMATRIX m_ProjectionMatrix;
    IDirect3DBaseTexture9* m_pProjectionTexture = nullptr;
    LeavesShaderPair m_ProjShadow;
    bool m_bProjectionShadows = false;
    D3DXVECTOR4 m_Ambient{1, 1, 1, 1};
    bool m_bLighting = true;
    bool m_bUseEffect = false;
};

class LeavesManager
{
public:
    struct Section
    {
        std::string name;
        std::vector<GeomObject*> objects;
    };

    // Reads the list file through the main storage, creates the leaves (taking their
    // objects out of the scene) and binds their tuning values (none when `tuning` is null).
    LeavesManager(Scene* scene, TuningControl* tuning, const std::string& name, const std::string& listFile);
    // Deletes the leaves; the shaders it built are released with it.
    ~LeavesManager();
    LeavesManager(const LeavesManager&) = delete;
    LeavesManager& operator=(const LeavesManager&) = delete;

    void Load(const std::string& listFile);
    // Reads the sections from the lines of a list file (an unusable pattern is logged
    // and skipped), then adds the leaves of every object.
    void LoadLines(const std::vector<std::string>& lines);
    Leaves* AddLeaves(const std::string& name);
    void BindAllTuning();
    void BindTuning(const std::string& section, const std::string& objectName);
    // Keeps the fog record and gives every leaves the shaders of its fog-mode group,
    // building a group's pair the first time it is needed.
    void CreateShaders(const FogParams& fog);
    // Every leaves, farthest from the view's camera first.
    void RenderAll(const SceneView& view);
    // The same from the view the scene's frame was drawn from.
    void RenderAll();
    void SortByDistance();

    int GetCount() const { return static_cast<int>(m_Leaves.size()); }
    Leaves* GetLeaves(int index) const;
    Leaves* FindLeaves(const std::string& name) const;
    const FogParams& GetFog() const { return m_Fog; }
    const std::vector<Section>& GetSections() const { return m_Sections; }
    const LeavesShaderPair& GetShaderPair(LeavesFogGroup group) const { return m_Shaders[group]; }
    void SetWaveFrequency(float value);
    void SetLighting(bool on);
    void SetUseEffect(bool on);
    Scene* GetScene() const { return m_pScene; }

private:
    TuningControl* m_pTuning;
    std::string m_Name;
    Scene* m_pScene;
    FogParams m_Fog;
    std::vector<Leaves*> m_Leaves;
    LeavesShaderPair m_Shaders[kLeavesFogGroups];
    LeavesShaderPair m_ProjShaders[kLeavesFogGroups];
    std::vector<Section> m_Sections;
    bool m_bLighting = true;
    bool m_bUseEffect = false;
    // Tuning handlers hold a weak reference: they do nothing once the manager is gone.
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};

// Builds a shader pair from an assembly file of the main storage; false (logged) when
// the device lacks vertex shader 1.1, the file is missing or does not assemble.
bool AssembleLeavesShader(IDirect3DDevice9* device, LeavesShaderPair& pair, const std::string& fileName);
bool AssembleProjShadowShader(IDirect3DDevice9* device, LeavesShaderPair& pair, const std::string& fileName);
