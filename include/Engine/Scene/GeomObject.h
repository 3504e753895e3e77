// The drawn scene object: an Object with meshes, per-object render-state overrides,
// excluded and range-culled lights, a morph animation between mesh frames, and the
// parts through which the render queue sorts and draws it.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cfloat>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/Text/ObjectInformation.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack
{
class GeomObject;
} // namespace ScenePack

class CResourceManager;
class GeomObject;
class Light;
class Material;
class Mesh;
class SceneContext;
class SoftwareMesh;

// A counted reference to a Mesh or SoftwareMesh.
template <class T> class CountedPtr
{
public:
    CountedPtr() = default;
    explicit CountedPtr(T* p) : m_p(p)
    {
        if (m_p)
            m_p->AddRef();
    }
    CountedPtr(const CountedPtr& o) : CountedPtr(o.m_p) {}
    CountedPtr& operator=(const CountedPtr& o)
    {
        CountedPtr copy(o);
        std::swap(m_p, copy.m_p);
        return *this;
    }
    ~CountedPtr()
    {
        if (m_p)
            m_p->Release();
    }
    T* get() const { return m_p; }
    T* operator->() const { return m_p; }
    bool operator==(const T* p) const { return m_p == p; }

private:
    T* m_p = nullptr;
};

class RenderQueueObjectPart
{
public:
    virtual void Render() = 0;
    virtual void UpdateSortKey() = 0;

    int priority = 0;
    float sortKey = 0.0f;

protected:
    ~RenderQueueObjectPart() = default;
};

class RenderQueueObject
{
public:
    virtual int GetPartCount() = 0;
    virtual RenderQueueObjectPart* GetPart(int i) = 0;

protected:
    ~RenderQueueObject() = default;
};

class GeomObjectPart : public RenderQueueObjectPart
{
public:
    GeomObjectPart(GeomObject* owner, int meshIndex);
    virtual ~GeomObjectPart() = default;

    void Render() override;
    void UpdateSortKey() override;

    int GetPriority() const { return priority; }
    void SetPriority(int value)
    {
        priority = value;
        m_bPriorityAssigned = true;
    }
    void SetTransparent(bool transparent) { m_bTransparent = transparent; }
    bool IsTransparent() const { return m_bTransparent; }
    float GetSortKey() const { return sortKey; }
    Mesh* GetMesh() const;

private:
    GeomObject* m_pOwner;
    int m_MeshIndex;
    bool m_bPriorityAssigned = false;
    bool m_bTransparent;
};

// The play head of a morph (or other frame-time) animation.
class AnimationState
{
public:
    AnimationState();
    AnimationState(const AnimationState& other);
    AnimationState& operator=(const AnimationState& other);

    void Start(float startS, float endS, float speed, float offsetS, int loops, bool restAtStart);
    void Stop() { m_bPlaying = false; }
    bool IsPlaying() const { return m_bPlaying; }
    float GetStart() const { return m_Start; }
    float GetLength() const { return m_Length; }
    void SetSpeed(float speed) { m_Clock.SetSpeed(speed); }
    void SetTime(double seconds) { m_Clock.SetTime(seconds); }
    void AddFrameTime(float seconds) { m_FrameTimes.push_back(seconds); }
    int GetFrameTimeCount() const { return static_cast<int>(m_FrameTimes.size()); }
    float GetFrameTime(int i) const { return m_FrameTimes[i]; }
    // The frame before the play head and the fraction towards the next; an idle
    // animation gives frame 0 and leaves fraction and position unwritten.
    void GetFrame(int* frame, float* fraction, float* trackPosition);
    // The lookup at a given track position (seconds).
    void FindFrame(float position, int* frame, float* fraction) const;

private:
    float m_Length = 0.0f;
    float m_Start = 0.0f;
    int m_LoopCount = 0;
    bool m_bPlaying = false;
    bool m_bRestAtStart = false;
    CLocalTimer m_Clock;
    std::vector<float> m_FrameTimes;
};

struct MorphFrame
{
    float time = 0.0f;
    std::vector<CountedPtr<SoftwareMesh>> meshes;
};

// Through its CObjectInformation base every geometry object is listed with the object
// information display for as long as it lives.
class GeomObject : public Object, public CObjectInformation, public RenderQueueObject
{
public:
    // Debug display bits: axes, local box, (unused), name on screen, name at the screen
    // border when off screen, the meshes' normal vectors.
    enum DebugFlag
    {
        kDebugAxes = 0x01,
        kDebugBox = 0x02,
        kDebugName = 0x08,
        kDebugBorderName = 0x10,
        kDebugVectors = 0x20,
        kDebugAll = 0x3F,
    };

    explicit GeomObject(const char* name);
    GeomObject(const ScenePack::GeomObject& record, SceneContext* scene);
    GeomObject(const GeomObject& source, const std::string& name, bool copyMeshes);
    GeomObject& operator=(const GeomObject& source);
    ~GeomObject() override;

    // A copy named name + suffix, with children cloned when recursive (children that
    // are not geometry objects are skipped).
    GeomObject* Clone(const std::string& suffix, SceneContext* scene, Object* parent, bool cloneMaterials,
                      bool copyMeshes, bool addToScene, bool recursive);

    int GetType() override { return 0; }
    bool IsRenderable() override { return true; }
    bool HasTransparency() override;
    void Animate() override;
    bool IsVisible() override { return m_bVisible; }
    void MakeDynamic() override;

    // Drawing
    void Render(IDirect3DDevice9* device, int meshIndex);
    void ApplyRenderStates(CResourceManager* rm);
    void ApplyLights(std::set<Light*>& switchedOff);
    void ApplyExtraRenderStates(CResourceManager* rm);
    bool DrawGeometry(int unused);

    // Render queue
    int GetPartCount() override { return static_cast<int>(m_Meshes.size()); }
    RenderQueueObjectPart* GetPart(int i) override;
    GeomObjectPart* GetGeomPart(int i) { return static_cast<GeomObjectPart*>(GetPart(i)); }

    // Visibility and bounds
    void SetVisible(bool visible, bool recursive);
    D3DXVECTOR3* GetBoundingBoxMin(D3DXVECTOR3* out, bool recursive);
    D3DXVECTOR3* GetBoundingBoxMax(D3DXVECTOR3* out, bool recursive);
    D3DXVECTOR3* GetLocalBoundingBoxMin(D3DXVECTOR3* out) const;
    D3DXVECTOR3* GetLocalBoundingBoxMax(D3DXVECTOR3* out) const;
    D3DXVECTOR3* GetLocalSize(D3DXVECTOR3* out) const;
    void EnableOcclusion() { m_bMayBeOccluded = true; }
    void DisableOcclusion() { m_bMayBeOccluded = false; }
    bool IsOcclusionEnabled() const { return m_bMayBeOccluded; }
    void SetCulled(bool culled) { m_bCulled = culled; }
    bool IsCulled() const { return m_bCulled; }
    void AddExcludedLight(Light* light);
    void RemoveExcludedLight(Light* light);
    const std::vector<Light*>& GetExcludedLights() const { return m_ExcludedLights; }
    void SetLightCulling(bool on) { m_bLightCulling = on; }

    // Render-state overrides
    void SetAmbientColor(D3DCOLOR color);
    D3DCOLOR GetAmbientColor() const { return m_AmbientColor; }
    bool HasAmbientColor() const { return m_bUseAmbient; }
    void ClearAmbientColor() { m_bUseAmbient = false; }
    void SetSrcBlendSrcAlpha();
    void SetDestBlendOne();
    void SetFogColor(D3DCOLOR color);
    D3DCOLOR GetFogColor() const { return m_FogColor; }
    void SetAlphaTestEnable(DWORD value);
    void SetAlphaBlendEnable(bool on);
    void SetFogEnable(bool on);
    void SetFogDensity(float density);
    void SetDepthBias(float bias);
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_ExtraStates[state] = value; }
    void RemoveRenderState(D3DRENDERSTATETYPE state) { m_ExtraStates.erase(state); }

    // Every mesh
    void SetCullMode(DWORD mode);
    void SetAlphaRef(int alphaRef);
    void SortTriangles(const D3DXVECTOR3* point, bool farthestFirst);
    void ReplaceMaterial(Material* newMaterial, Material* oldMaterial);
    int GetMeshCount() const { return static_cast<int>(m_Meshes.size()); }
    Mesh* GetMesh(int i) const { return m_Meshes[i].get(); }
    void RemoveMesh(Mesh* mesh);
    int GetVertexCount() const;
    int GetFaceCount() const;

    // Debug display and the object information display
    void EnableDebugInfo() { m_DebugFlags |= kDebugAll; }
    void DisableDebugInfo() { m_DebugFlags &= ~kDebugAll; }
    int GetDebugFlags() const { return m_DebugFlags; }
    void SetDebugFlags(int flags) { m_DebugFlags = flags; }
    static void SetDebugAxisLength(float length);
    // Called by Render with the WORLD transform set while any debug flag is set.
    void DrawDebugInfo(int meshIndex);
    std::string GetObjectName() override { return GetName(); }
    unsigned GetObjectVertexCount() override { return static_cast<unsigned>(GetVertexCount()); }
    unsigned GetObjectFaceCount() override { return static_cast<unsigned>(GetFaceCount()); }
    const float* GetObjectPosition() override { return GetPosition(); }
    bool HitTest(int x, int y, float* distance) override;
    bool IsObjectVisible() override { return m_bVisible; }
    void SetSelectionDisplay(bool on) override;
    void ToggleVisibility() override;
    void PrintInformation(const float* cameraPosition) override;

    // Mesh animation
    void StartMeshAnimation(unsigned startMs, unsigned endMs, unsigned offsetMs, float speed, int loops,
                            bool restAtStart);
    void SetMeshAnimationSpeed(float speed) { m_MeshAnimation.SetSpeed(speed); }
    bool IsMeshAnimationStarted() const { return m_MeshAnimation.IsPlaying(); }
    AnimationState& GetMeshAnimation() { return m_MeshAnimation; }
    float GetMeshAnimationProgress();
    int GetCurrentMeshFrameTime();
    int GetFirstMorphFrameTimeMs() const;
    int GetLastMorphFrameTimeMs() const;
    int GetMorphFrameCount() const { return static_cast<int>(m_MorphFrames.size()); }
    const MorphFrame& GetMorphFrame(int i) const { return m_MorphFrames[i]; }
    void AddMorphFrame(unsigned timeMs, const std::vector<CountedPtr<SoftwareMesh>>& meshes);
    void AddMeshAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback,
                               int userValue);

private:
    void SetDefaults();

    std::vector<CountedPtr<Mesh>> m_Meshes;
    std::vector<Light*> m_ExcludedLights;
    bool m_bHasExcludedLights = false;
    AnimationState m_MeshAnimation;
    std::vector<MorphFrame> m_MorphFrames;
    bool m_bVisible = true;
    D3DCOLOR m_AmbientColor = 0;
    bool m_bUseAmbient = false;
    DWORD m_ZWrite = TRUE;
    float m_DepthBias = 0.0f;
    bool m_bUseDepthBias = false;
    bool m_bUseSrcBlend = false;
    DWORD m_SrcBlend = 0;
    bool m_bUseDestBlend = false;
    DWORD m_DestBlend = 0;
    bool m_bUseFogColor = false;
    D3DCOLOR m_FogColor = 0;
    bool m_bUseAlphaTest = false;
    DWORD m_AlphaTest = 0;
    bool m_bUseAlphaBlend = false;
    bool m_bAlphaBlend = false;
    bool m_bUseFogEnable = false;
    bool m_bFogEnable = true;
    float m_PreviousMeshTrackPosition = 0.0f;
    std::vector<AnimationEvent> m_MeshAnimationEvents;
    bool m_bMayBeOccluded = true;
    bool m_bCulled = false;
    D3DXVECTOR3 m_LocalBoxMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    D3DXVECTOR3 m_LocalBoxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    std::vector<std::shared_ptr<GeomObjectPart>> m_Parts;
    bool m_bLightCulling = true;
    bool m_bUseFogDensity = false;
    float m_FogDensity = 0.0f;
    std::map<D3DRENDERSTATETYPE, DWORD> m_ExtraStates;
    int m_DebugFlags = 0;
};

GeomObject* GetCurrentRenderedObject();
