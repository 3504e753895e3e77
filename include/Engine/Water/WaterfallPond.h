// The renderer of the sea surface: draws the water mesh with its own effect file
// (compiled with the feature macros of the images it is given), feeds the effect's
// parameters by semantic, scrolls three bump layers, and renders the water-depth image
// of the objects below the surface with the "WaterDepth" effect description.
//
// Every parameter value lives here, so a recompiled effect starts with all of them.
// A missing parameter (handle 0) is skipped. Main thread only.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/EffectManager.h"
#include "Engine/Effects/EffectVariable.h"
#include "Engine/Effects/FxEffect.h"
#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Water/WaterSurfaceMesh.h"

class Camera;
class GeomObject;
class LightList;
class Material;
struct SceneView;
class TuningControl;

class CWaterfallPond : public CDeviceObject, public EffectUpdateObserver
{
public:
    // The semantics the pond feeds, in handle order.
    enum Semantic
    {
        kTextureDiffuse,
        kTextureBump,
        kTextureBump1,
        kTextureBump2,
        kTextureSpecular,
        kTextureEnvironment,
        kTextureReflection,
        kTextureRefraction,
        kTextureDepth,
        kTextureReflectionDepth,
        kMatrixWorld,
        kMatrixWorldView,
        kMatrixWorldViewProjection,
        kBumpTexCoordDispl1,
        kBumpTexCoordDispl2,
        kBumpTexCoordDispl3,
        kBumpTexCoordTile,
        kBumpCorrection,
        kRefractExpansionVertex,
        kRefractDisplVertex,
        kRefractIntensityPixel,
        kRefractDepth,
        kRefractAttenuation,
        kRefractFogColor,
        kRefractShadeColor,
        kReflectShadeColor,
        kFogColor,
        kReflectIntensityVertex,
        kReflectIntensityPixel,
        kFresnelPow,
        kBumpAttenuationMin,
        kBumpAttenuationMax,
        kProjectionScale,
        kProjectionShift,
        kEyePosition,
        kFogDensity,
        kFogDensity2,
        kLightPosition,
        kLightColor,
        kSpecularPower,
        kSpecularLevel,
        kSpecularIntensityPixel,
        kReflectionContrast,
        kReflectionBrightness,
        kPlanarVsCubemapFactor,
        kSemanticCount
    };
    static const char* const kSemanticNames[kSemanticCount];

    CWaterfallPond();
    ~CWaterfallPond() override;
    CWaterfallPond(const CWaterfallPond&) = delete;
    CWaterfallPond& operator=(const CWaterfallPond&) = delete;

    // Draws the water of this frame: restores while dirty, renders the depth image,
    // pushes the per-frame values and draws the mesh once per effect pass.
    void Render();
    HRESULT RestoreDeviceObjects();
    void InvalidateDeviceObjects() override;
    void OnEffectUpdated(const std::weak_ptr<Effect>& effect) override;

    void SetWaterObject(GeomObject* object);
    void SetCamera(Camera* camera) { m_pCamera = camera; }
    const WaterSurfaceMesh& GetMesh() const { return m_Mesh; }

    void SetRefractionTexture(IDirect3DBaseTexture9* texture);
    void SetDiffuseTexture(IDirect3DBaseTexture9* texture);
    void SetSpecularTexture(IDirect3DBaseTexture9* texture);
    void SetEnvironmentTexture(IDirect3DBaseTexture9* texture);
    void SetReflectionTexture(IDirect3DBaseTexture9* texture);
    void SetBumpTexture(IDirect3DBaseTexture9* texture, int layer);

    void SetFeatures(bool waterDepth, bool reflectionUsed, bool simpleDiffuse);
    void SetRefractionEnabled(bool on);
    void SetReflectionDepthEnabled(bool on) { m_bReflectionDepth = on; }
    void SetLowQuality(bool on) { m_bLowQuality = on; }
    bool IsReflectionUsed() const { return m_bReflectionUsed; }
    bool IsRefractionUsed() const { return m_bRefraction; }
    bool IsWaterDepthEnabled() const { return m_bWaterDepth; }
    bool IsSimpleDiffuse() const { return m_bSimpleDiffuse; }
    void EnableSpecularLightSource();
    void SetLightSystem(LightList* lights) { m_pLights = lights; }

    // What the pond calls itself and the technique family it draws with.
    const std::string& GetTechniqueSuffix() const { return m_TechniqueSuffix; }
    const std::string& GetObjectName() const { return m_ObjectName; }
    void SetEffectFileName(const std::string& name) { m_EffectFileName = name; }
    const std::string& GetEffectFileName() const { return m_EffectFileName; }
    const std::string& GetCompileErrors() const { return m_CompileErrors; }
    CLocalTimer& GetTimer() { return m_Clock; }
    // The compiled effect (null before the first restore or after a failed one).
    IFxEffect* GetEffect() { return m_pEffect.get(); }
    // True once a restore ran and left no effect: the surface cannot be drawn.
    bool HasFailedEffect() const { return !m_bDirty && !m_pEffect; }
    D3DXHANDLE GetHandle(Semantic semantic) const { return m_Handles[semantic]; }
    // The macros of the next compilation, in order.
    std::vector<FxEffectMacro> BuildMacros() const;
    // Windows' effect framework is tried before our reader (on by default).
    void SetTryNativeEffect(bool on) { m_bTryNative = on; }

    // Values (stored, and pushed when the effect has the parameter).
    void SetBumpTile(float v) { PushFloat(kBumpTexCoordTile, m_BumpTile = v); }
    void SetRefractExpansionVertex(float v) { PushFloat(kRefractExpansionVertex, m_RefractExpansion = v); }
    void SetRefractDisplVertex(float v) { PushFloat(kRefractDisplVertex, m_RefractDispl = v); }
    void SetRefractIntensityPixel(float v) { PushFloat(kRefractIntensityPixel, m_RefractIntensity = v); }
    void SetRefractAttenuation(float v) { PushFloat(kRefractAttenuation, m_RefractAttenuation = v); }
    void SetReflectIntensityVertex(float v)
    {
        PushFloat(kReflectIntensityVertex, m_ReflectIntensityVertex = v);
    }
    void SetReflectIntensityPixel(float v) { PushFloat(kReflectIntensityPixel, m_ReflectIntensity = v); }
    void SetRefractDepth(float v) { PushFloat(kRefractDepth, m_RefractDepth = v); }
    void SetBumpAttenuationMin(float v) { PushFloat(kBumpAttenuationMin, m_BumpAttenuationMin = v); }
    void SetBumpAttenuationMax(float v) { PushFloat(kBumpAttenuationMax, m_BumpAttenuationMax = v); }
    void SetFresnelPow(float v) { PushFloat(kFresnelPow, m_FresnelPow = v); }
    void SetSpecularPower(float v) { PushFloat(kSpecularPower, m_SpecularPower = v); }
    void SetSpecularLevel(float v) { PushFloat(kSpecularLevel, m_SpecularLevel = v); }
    void SetSpecularIntensityPixel(float v) { PushFloat(kSpecularIntensityPixel, m_SpecularIntensity = v); }
    void SetReflectionContrast(float v) { PushFloat(kReflectionContrast, m_ReflectionContrast = v); }
    void SetReflectionBrightness(float v) { PushFloat(kReflectionBrightness, m_ReflectionBrightness = v); }
    void SetPlanarVsCubemapFactor(float v) { PushFloat(kPlanarVsCubemapFactor, m_PlanarVsCubemap = v); }
    void SetRefractFogColor(float r, float g, float b) { SetRefractFogColor(r, g, b, 1.0f); }
    void SetRefractFogColor(float r, float g, float b, float a);
    void SetRefractShadeColor(float r, float g, float b);
    void SetReflectShadeColor(float r, float g, float b);
    void SetFogColor(float r, float g, float b);
    void SetFogDensity(float d);
    void SetBumpCorrection(float x, float y);
    void SetProjectionScale(float x, float y, float z, float w);
    void SetProjectionShift(float x, float y);
    const D3DXVECTOR4& GetProjectionScale() const { return m_ProjectionScale; }
    const D3DXVECTOR2& GetProjectionShift() const { return m_ProjectionShift; }
    void SetBumpScrollSpeed(int layer, bool y, float value);
    void SetDiffuseTiling(bool y, float v) { (y ? m_DiffuseTiling.y : m_DiffuseTiling.x) = v; }
    void SetDiffuseSpeed(bool y, float v) { (y ? m_DiffuseSpeed.y : m_DiffuseSpeed.x) = v; }
    void SetDiffuseAlpha(float v) { m_DiffuseAlpha = v; }
    // Value providers of the simple-diffuse look, in the form an effect-variable binding
    // calls: the diffuse texture transform (tiling as scale, speed x the pond clock's time
    // as scroll, placed where a 2D texture transform takes its translation), written as
    // it is, and the diffuse alpha as a colour with only its alpha byte set.
    void WriteDiffuseTransform(EffectVariable& variable);
    void WriteDiffuseAlpha(EffectVariable& variable);
    const D3DXVECTOR2& GetBumpOffset(int layer) const { return m_BumpOffset[layer]; }
    // Stored for the owner's coast movement; the surface effect does not read it.
    void SetShoreOffset(float x, float y) { m_ShoreOffset = D3DXVECTOR2(x, y); }
    const D3DXVECTOR2& GetShoreOffset() const { return m_ShoreOffset; }

    // Froth: a texture projected from a camera onto the surface, drawn over it with a
    // screen-like blend by RenderFroth. Both must be set before the next restore.
    void SetFrothTexture(IDirect3DBaseTexture9* texture) { m_pFrothTexture = texture; }
    void SetFrothProjector(Camera* projector);
    void CreateFrothMaterial();
    void RenderFroth();
    Material* GetFrothMaterial() { return m_pFrothMaterial.get(); }
    void SetFrothFrustum(float width, float height) { m_FrothWidth = width, m_FrothHeight = height; }
    void SetFrothShift(float x, float y) { m_FrothShift = D3DXVECTOR2(x, y); }
    float GetFrothWidth() const { return m_FrothWidth; }
    float GetFrothHeight() const { return m_FrothHeight; }

    // Tuning values (the values file and the on-screen editor drive the look).
    void BindTuning(const std::string& prefix, TuningControl* control, bool bindFog);
    void BindProjectionShiftTuning(const std::string& prefix, TuningControl* control);
    const std::string& GetTuningPrefix() const { return m_TuningPrefix; }

    // Depth images.
    HRESULT CreateDepthTarget();
    // The same for the objects above the water seen by the mirrored camera; a failure
    // switches the reflection depth off.
    HRESULT CreateReflectionDepthTarget();
    void SetDepthTargetSize(UINT width, UINT height);
    void AddDepthObject(GeomObject* object) { m_DepthObjects.push_back(object); }
    void RemoveDepthObject(GeomObject* object);
    const std::vector<GeomObject*>& GetDepthObjects() const { return m_DepthObjects; }
    void AddReflectionDepthObject(GeomObject* object) { m_ReflectionDepthObjects.push_back(object); }
    const std::vector<GeomObject*>& GetReflectionDepthObjects() const { return m_ReflectionDepthObjects; }
    IDirect3DTexture9* GetDepthTexture();
    // Null until the reflection-depth target is made.
    IDirect3DTexture9* GetReflectionDepthTexture();
    CRenderToTexture& GetDepthTarget() { return m_DepthTarget; }
    CRenderToTexture& GetReflectionDepthTarget() { return m_ReflectionDepthTarget; }
    bool IsReflectionDepthEnabled() const { return m_bReflectionDepth; }
    void ReleaseDepthTarget();
    // Copies the "WaterDepth" effect and binds its variables (BindDepthVariables).
    void BindWaterDepthEffect();
    // Takes the depth technique's variables and sets "WaterPosition" once; nothing
    // while neither depth image is on.
    void BindDepthVariables();
    // Writes the view-projection, eye, depth factor and clip plane for the current
    // clip mode; nothing while neither depth image is on.
    void ApplyDepthBindings(const SceneView& view);
    void RenderDepthTexture();
    void RenderReflectionDepthTexture();
    // The mesh draws and triangles the depth images of the last Render sent (each image
    // culled by its own view and clip plane).
    struct DepthFigures
    {
        int draws = 0;
        int triangles = 0;
        int images = 0; // each drawn from a view of its own, culled once
    };
    const DepthFigures& GetDepthFigures() const { return m_DepthFigures; }
    void UpdateClipPlane();
    const D3DXPLANE& GetClipPlane() const { return m_ClipPlane; }
    void SetClipAboveWater(bool above) { m_bClipAboveWater = above; }
    void SetDepthFactor(float f) { m_DepthFactor = f; }
    void SetClipPlaneShift(float s);
    void SetWaterPosition(const D3DXVECTOR3& position) { m_WaterPosition = position; }

private:
    // Where the pond is seen from: its camera, drawn with the lights the device has (the
    // pond hands none to the device). Without a camera, the published view.
    SceneView GetView() const;
    void RenderDepthInto(CRenderToTexture& target, const std::vector<GeomObject*>& objects, bool aboveWater);
    SceneView DepthCullingView(const SceneView& drawView, bool mirrored) const;
    void PushFloat(Semantic s, float value);
    void PushVector(Semantic s, const D3DXVECTOR4& value);
    void PushTexture(Semantic s, IDirect3DBaseTexture9* texture);
    HRESULT CompileEffect();
    void BindSpecularTuning();
    void BindFrothTuning();
    void ReadParameterHandles();
    void UpdateEffectParameters();
    IDirect3DBaseTexture9* FlatBumpTexture();

    CLocalTimer m_Clock;
    WaterSurfaceMesh m_Mesh;
    Camera* m_pCamera = nullptr;
    bool m_bDirty = true;
    bool m_bTryNative = true;

    D3DXVECTOR2 m_BumpOffset[3] = {};
    D3DXVECTOR2 m_BumpSpeed[3] = {};
    float m_BumpTile = 0.0f;
    D3DXVECTOR2 m_BumpCorrection{0.5f, 0.5f};
    float m_RefractExpansion = 0.0f;
    float m_RefractDispl = 0.0f;
    float m_RefractIntensity = 0.0f;
    float m_RefractAttenuation = 0.0f;
    float m_ReflectIntensityVertex = 0.0f;
    float m_ReflectIntensity = 0.0f;
    float m_RefractDepth = 0.0f;
    float m_BumpAttenuationMin = 0.0f;
    float m_BumpAttenuationMax = 1000000.0f;
    float m_FresnelPow = 0.0f;
    D3DXVECTOR4 m_RefractFogColor{0, 0, 0, 0};
    D3DXVECTOR4 m_RefractShadeColor{0, 0, 0, 0};
    D3DXVECTOR4 m_ReflectShadeColor{0, 0, 0, 0};
    D3DXVECTOR4 m_FogColor{0, 0, 0, 0};
    D3DXVECTOR4 m_ProjectionScale{1, 1, 1, 1};
    D3DXVECTOR2 m_ProjectionShift{0, 0};
    float m_FogDensity = 0.0f;
    float m_SpecularPower = 0.0f;
    float m_SpecularLevel = 0.0f;
    float m_SpecularIntensity = 0.0f;
    float m_ReflectionContrast = 0.0f;
    float m_ReflectionBrightness = 0.0f;
    float m_PlanarVsCubemap = 0.0f;
    D3DXVECTOR2 m_DiffuseTiling{0, 0};
    D3DXVECTOR2 m_DiffuseSpeed{0, 0};
    float m_DiffuseAlpha = 0.0f;
    D3DXVECTOR2 m_ShoreOffset{0, 0};

    D3DXMATRIX m_World;
    D3DXMATRIX m_WorldView;
    D3DXMATRIX m_WorldViewProjection;

    IDirect3DBaseTexture9* m_Textures[kTextureDepth] = {};
    IDirect3DTexture9* m_pFlatBump = nullptr;

    bool m_bReflectionDepth = false;
    bool m_bWaterDepth = true;
    bool m_bReflectionUsed = true;
    bool m_bRefraction = true;
    bool m_bSimpleDiffuse = false;
    bool m_bLowQuality = false;
    bool m_bPlanarSpecular = false;
    bool m_bSpecularLight = false;
    bool m_bBindFog = true;

    std::string m_TuningPrefix;
    TuningControl* m_pTuning = nullptr;
    bool m_bSpecularTuningBound = false;
    bool m_bFrothTuningBound = false;

    std::string m_TechniqueSuffix = ".All";
    std::string m_ObjectName = "WaterfallWater";
    std::unique_ptr<IFxEffect> m_pEffect;
    std::string m_EffectFileName = "water.fx";
    std::string m_CompileErrors;
    D3DXHANDLE m_Handles[kSemanticCount] = {};
    LightList* m_pLights = nullptr;

    // Depth image.
    CRenderToTexture m_DepthTarget;
    CRenderToTexture m_ReflectionDepthTarget;
    UINT m_DepthWidth = 0;
    UINT m_DepthHeight = 0;
    std::vector<GeomObject*> m_DepthObjects;
    std::vector<GeomObject*> m_ReflectionDepthObjects;
    std::unique_ptr<Effect> m_pDepthEffect;
    std::unique_ptr<Technique> m_pDepthTechnique;
    // The depth technique's variables, resolved once per binding (never per frame).
    EffectVariablePtr m_DepthViewProjection, m_DepthEye, m_DepthFactorVariable, m_DepthClipPlane,
        m_DepthWorld, m_DepthDiffuse, m_DepthDiffuseAddressU, m_DepthDiffuseAddressV;
    float m_DepthFactor = 0.01f;
    DepthFigures m_DepthFigures;
    bool m_bClipAboveWater = true;
    D3DXPLANE m_ClipPlane{0, 0, -1, 0};
    float m_ClipPlaneShift = 0.0f;
    D3DXVECTOR3 m_WaterPosition{0, 0, 0};

    // Froth projection.
    IDirect3DBaseTexture9* m_pFrothTexture = nullptr;
    Camera* m_pFrothProjector = nullptr;
    D3DXVECTOR3 m_FrothProjectorPosition{0, 0, 0};
    float m_FrothWidth = 0.0f, m_FrothHeight = 0.0f;
    D3DXVECTOR2 m_FrothShift{0, 0};
    std::shared_ptr<Material> m_pFrothMaterial;

    // Handlers registered with the tuning values hold this token weakly and do
    // nothing once the pond is gone (the tuning values outlive it).
    std::shared_ptr<int> m_pAlive = std::make_shared<int>(0);
};
