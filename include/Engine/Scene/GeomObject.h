// The drawn scene object: an Object with meshes, per-object render-state overrides,
// excluded and range-culled lights, a morph animation between mesh frames, and the
// parts through which the render queue sorts and draws it.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cfloat>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "Engine/Scene/Object.h"
#include "Engine/Scene/RenderOverrides.h"
#include "Engine/Scene/RenderQueue.h"
#include "Engine/Text/ObjectInformation.h"
#include "Engine/Utils/Timer.h"

namespace ScenePack
{
class GeomObject;
} // namespace ScenePack

class COctreeManager;
class CResourceManager;
class Camera;
class GeomObject;
class Light;
class LightList;
class Material;
class Mesh;
class SceneContext;
class SoftwareMesh;
struct SceneView;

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

// A per-object record kept for callers outside the scene graph; nothing here reads it.
// Once made it stays in a process-wide registry until the program ends.
struct ObjectSharedRecord
{
    ObjectSharedRecord();
    std::uint32_t words[4] = {0, 0, 0, 0};
    std::uint32_t one = 1;
    std::uint32_t more[2] = {0, 0};
    std::vector<std::uint32_t> first, second;
    std::vector<std::uint64_t> wide;
    std::vector<std::uint32_t> single;
    std::uint32_t last = 0;
};

// The draw settings of one mesh of a geometry object: a plain value (no link to its
// object), so copies of the object copy them as they are.
class GeomObjectPart : public RenderQueueObjectPart
{
public:
    GeomObjectPart(int meshIndex, bool transparent);

    // The distance key from the view's sort origin to `ownerPosition`, plus a
    // ten-thousandth per mesh index, negated for a transparent part; an unassigned
    // priority follows the transparency (the queue adds the vertex-buffer group of
    // opaque parts).
    void UpdateSortKey(const SceneView& view, const float* ownerPosition);

    int GetPriority() const { return priority; }
    void SetPriority(int value)
    {
        priority = value;
        m_bPriorityAssigned = true;
    }
    bool IsPriorityAssigned() const { return m_bPriorityAssigned; }
    void SetTransparent(bool transparent) { m_bTransparent = transparent; }
    bool IsTransparent() const { return m_bTransparent; }
    float GetSortKey() const { return sortKey; }
    int GetMeshIndex() const { return m_MeshIndex; }

    // The part's own material setting: an option the application's object visitors
    // switch, and a mark that makes the next draw of the part rebuild its material.
    struct MaterialData
    {
        bool option = false;
        bool changed = false;
    };
    MaterialData& GetMaterialData() { return m_MaterialData; }

private:
    int m_MeshIndex;
    MaterialData m_MaterialData;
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
    // Member by member: meshes and software meshes as counted references, the part
    // settings as values, the tree links left as they were (Object's assignment).
    GeomObject& operator=(const GeomObject& source) = default;
    ~GeomObject() override;

    // A copy named name + suffix, with children cloned when recursive (children that
    // are not geometry objects are skipped).
    GeomObject* Clone(const std::string& suffix, SceneContext* scene, Object* parent, bool cloneMaterials,
                      bool copyMeshes, bool addToScene, bool recursive);

    ObjectKind GetType() override { return ObjectKind::GeomObject; }
    bool IsRenderable() override { return true; }
    bool HasTransparency() override;
    void Animate() override;
    bool IsVisible() override { return m_bVisible; }
    void MakeDynamic() override;

    // Drawing one mesh now, through the draw items the queue draws: culled against the
    // view, its lights culled against the view's list.
    void Render(IDirect3DDevice9* device, int meshIndex, const SceneView& view);
    void ApplyRenderStates(CResourceManager* rm) { m_Overrides.Apply(rm); }
    void ApplyExtraRenderStates(CResourceManager* rm) { m_Overrides.ApplyExtra(rm); }
    // Switches off (and adds to the set) the excluded lights and those of the light
    // list applied last that cannot reach the object.
    void ApplyLights(std::set<Light*>& switchedOff);
    // The device light slots the object's draw switches off: its excluded lights and,
    // with light culling, the lights of `lights` whose range misses its box.
    std::uint8_t GetLightsOffMask(const LightList* lights) const;
    // Sets the world transform and tests every mesh against the current frustum.
    bool DrawGeometry(int unused);
    const RenderOverrides& GetRenderOverrides() const { return m_Overrides; }

    // Render queue
    int GetPartCount() override { return static_cast<int>(m_Meshes.size()); }
    RenderQueueObjectPart* GetPart(int i) override;
    GeomObjectPart* GetGeomPart(int i) { return static_cast<GeomObjectPart*>(GetPart(i)); }
    using RenderQueueObject::CollectDrawItems;
    void CollectDrawItems(const SceneView& view, ViewCulling& culling, std::vector<const void*>& bufferGroups,
                          std::vector<DrawItem>& out) override;
    // The same whether or not the object is shown: for passes that draw hidden
    // stand-ins (the water's specular occluders) without touching the visible flag.
    void CollectDrawItemsShownOrNot(const SceneView& view, ViewCulling& culling,
                                    std::vector<const void*>& bufferGroups, std::vector<DrawItem>& out);
    // The debug display of every mesh the last fill drew (of all of them when the
    // object is hidden or culled), when any debug flag is set.
    void DrawDebugDisplays(const SceneView& view) override;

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
    // The octree that holds the object as static (set by the octree when it takes the
    // object, cleared when it lets it go); MakeDynamic takes the object out of it.
    void SetOctree(COctreeManager* octree) { m_pOctree = octree; }
    COctreeManager* GetOctree() const { return m_pOctree; }
    // Whether the octree put the object outside the main view drawn last; each view's
    // fill asks its own culling instead.
    bool IsCulled() const;
    void AddExcludedLight(Light* light);
    void RemoveExcludedLight(Light* light);
    const std::vector<Light*>& GetExcludedLights() const { return m_ExcludedLights; }
    void SetLightCulling(bool on) { m_bLightCulling = on; }

    // Render-state overrides
    void SetAmbientColor(D3DCOLOR color) { m_Overrides.ambient.Set(color); }
    D3DCOLOR GetAmbientColor() const { return m_Overrides.ambient.value; }
    bool HasAmbientColor() const { return m_Overrides.ambient.use; }
    void ClearAmbientColor() { m_Overrides.ambient.use = false; }
    void SetSrcBlendSrcAlpha() { m_Overrides.srcBlend.Set(D3DBLEND_SRCALPHA); }
    void SetDestBlendOne() { m_Overrides.destBlend.Set(D3DBLEND_ONE); }
    void SetFogColor(D3DCOLOR color) { m_Overrides.fogColor.Set(color); }
    D3DCOLOR GetFogColor() const { return m_Overrides.fogColor.value; }
    void SetAlphaTestEnable(DWORD value) { m_Overrides.alphaTest.Set(value); }
    void SetAlphaBlendEnable(bool on) { m_Overrides.alphaBlend.Set(on); }
    void SetFogEnable(bool on) { m_Overrides.fogEnable.Set(on); }
    void SetFogDensity(float density) { m_Overrides.fogDensity.Set(density); }
    void SetDepthBias(float bias) { m_Overrides.depthBias.Set(bias); }
    void SetRenderState(D3DRENDERSTATETYPE state, DWORD value) { m_Overrides.extra[state] = value; }
    void RemoveRenderState(D3DRENDERSTATETYPE state) { m_Overrides.extra.erase(state); }

    // Every mesh
    void SetCullMode(DWORD mode);
    void SetAlphaRef(int alphaRef);
    void SortTriangles(const D3DXVECTOR3* point, bool farthestFirst);
    void SetSkinning(bool on);
    // True when every mesh is skinned (and without meshes).
    bool IsSkinningEnabled() const;
    void SetRenderInfo(bool on);
    void BuildCollisionTrees();
    // The frame rate of the animated texture in map slot `mapId` of every mesh's material.
    void SetMapAnimationFps(unsigned fps, int mapId);
    void ReplaceMaterial(Material* newMaterial, Material* oldMaterial);
    // The shared record: made and registered on first acquisition; releasing forgets
    // it here only. Clones start without one.
    ObjectSharedRecord* AcquireSharedRecord();
    void ReleaseSharedRecord() { m_pSharedRecord = nullptr; }
    ObjectSharedRecord* GetSharedRecord() const { return m_pSharedRecord; }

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

    // Picking: the hit of a world-space line nearest to its origin over every mesh; the
    // screen rectangle of the world box for a camera, in the device's viewport or the
    // given one (minX > maxX when nothing of the box is on screen).
    bool IntersectRay(D3DXVECTOR3* hit, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction);
    void GetProjectedBounds(const Camera* camera, float* minX, float* minY, float* maxX, float* maxY);
    void GetProjectedBounds(const Camera* camera, const D3DVIEWPORT9& viewport, float* minX, float* minY,
                            float* maxX, float* maxY);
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
    // One part per mesh, made together so that pointers to them stay valid.
    void MakeParts();
    bool ShowsDebugDisplay(int meshIndex, const SceneView& view, ViewCulling& culling);
    // Appends the draw item of mesh `i` when the view sees it; the object's culling and
    // parts are the caller's. `lightsOff` is worked out by the first mesh that needs it.
    void CollectMeshItem(const SceneView& view, ViewCulling& culling, std::size_t i, int& lightsOff,
                         std::vector<const void*>& bufferGroups, std::vector<DrawItem>& out);
    // DrawDebugInfo between a state save and restore, with the world transform set.
    void DrawDebugDisplay(int meshIndex);

    std::vector<CountedPtr<Mesh>> m_Meshes;
    std::vector<Light*> m_ExcludedLights;
    bool m_bHasExcludedLights = false;
    AnimationState m_MeshAnimation;
    std::vector<MorphFrame> m_MorphFrames;
    bool m_bVisible = true;
    RenderOverrides m_Overrides;
    float m_PreviousMeshTrackPosition = 0.0f;
    std::vector<AnimationEvent> m_MeshAnimationEvents;
    bool m_bMayBeOccluded = true;
    COctreeManager* m_pOctree = nullptr;
    ObjectSharedRecord* m_pSharedRecord = nullptr;
    D3DXVECTOR3 m_LocalBoxMin = {FLT_MAX, FLT_MAX, FLT_MAX};
    D3DXVECTOR3 m_LocalBoxMax = {-FLT_MAX, -FLT_MAX, -FLT_MAX};
    std::vector<GeomObjectPart> m_Parts;
    bool m_bLightCulling = true;
    int m_DebugFlags = 0;
};

// `object` as a geometry object; null when it is another kind of object, or null.
inline GeomObject* AsGeomObject(Object* object)
{
    return object && object->GetType() == ObjectKind::GeomObject ? static_cast<GeomObject*>(object) : nullptr;
}

// The vertex format of a mesh as the information lines print it: "S: " and the FVF's
// elements, then a stream tag for the tangent frames the material's technique asks for
// and one for the extra "BoneInfo" stream.
std::string FvfToString(const Mesh& mesh);
