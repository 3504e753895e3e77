// The node of a scene: a name, a local and a world transform, a parent and children,
// per-frame modifiers, a key-frame animation of the local transform read from the
// scene file, timed animation events, an optional billboard behaviour and JSON
// metadata. Geometry objects, lights and cameras derive from it; a plain Object
// groups others.
//
// Linking goes only through AddChild; nothing here owns its children, parent or
// modifiers, and the destructor unlinks nothing.
#pragma once

#include "Engine/Utils/Timer.h"

#include <cstddef>
#include <cstdint>
#include <d3dx9math.h>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace ScenePack
{
class ObjectProperties;
}

class Object;
class ObjectModifier;

// What Object::GetType answers; the numbers are the kinds' fixed codes.
enum class ObjectKind : int
{
    GeomObject = 0,
    Light = 1,
    Camera = 2,
    Plain = 3,
    // For Scene::FindObject: an object of any kind.
    Any = Plain,
};

// The key-frame matrices of an object (aligned storage, private to the scene library).
struct KeyframeMatrices;

// A timed callback of a key-frame or mesh animation: called with the user value, the
// object and the track position (seconds) when the play head passes `time`.
struct AnimationEvent
{
    float time = 0.0f;
    std::function<void(int, Object*, float)> callback;
    int userValue = 0;
};

struct Keyframe
{
    float time = 0.0f;
    D3DXMATRIX matrix;
};

struct KeyframeAnimationState
{
    KeyframeAnimationState();

    D3DXMATRIX blendStart;
    bool playing = false;
    int loopCount = 0; // -1: endless
    float length = 0.0f;
    float start = 0.0f;
    bool restAtStart = false;
    float lastClockTime = 0.0f;
    CLocalTimer clock;
    bool startWithParent = true;
    bool blending = false;
    float blendTime = 0.0f;
};

// What a billboard turns towards: the viewing camera's world and view matrices and
// its up vector.
struct BillboardView
{
    D3DXMATRIX cameraWorld;
    D3DXMATRIX cameraView;
    D3DXVECTOR3 cameraUp;
};

enum class BillboardKind
{
    Roll,   // about the own Z axis, local -Y following the camera's up axis
    AboutZ, // about the own Z axis, local +Y towards the camera
    Facing  // local +Y at the camera, local Z near the camera's up
};

// The world matrix W turned towards the camera.
D3DXMATRIX BillboardWorldMatrix(BillboardKind kind, const D3DXMATRIX& world, const BillboardView& view);

void LerpMatrix(const D3DXMATRIX* a, const D3DXMATRIX* b, float t, D3DXMATRIX* out);
void PrintMatrix(const D3DXMATRIX& matrix);
void DecomposeMatrix(const D3DXMATRIX* m, D3DXMATRIX* translation, D3DXMATRIX* scale, D3DXMATRIX* rotation);

class Object
{
public:
    static void* operator new(std::size_t size);
    static void operator delete(void* p);

    explicit Object(const char* name);
    explicit Object(const ScenePack::ObjectProperties& record);
    // A sibling of `source` named `name`, without children or modifiers.
    Object(const Object& source, const std::string& name);
    Object(const Object&) = delete;
    Object& operator=(const Object& source);
    virtual ~Object();

    virtual ObjectKind GetType() { return ObjectKind::Plain; }
    virtual bool IsRenderable() { return false; }
    virtual bool HasTransparency() { return false; }
    // Extension points with an opaque argument; nothing here overrides or calls them.
    virtual void EmptyHookA(void*) {}
    virtual void EmptyHookB(void*) {}
    virtual void EmptyHookC(void*) {}
    virtual void UpdateWorldMatrix(const D3DXMATRIX* parentWorld);
    virtual void Animate() {}
    virtual bool IsVisible() { return true; }
    virtual const float* GetPosition() { return &m_World._41; }
    virtual float* GetLocalPosition() { return &m_Local._41; }
    virtual void MakeDynamic();
    virtual bool SetShowDebugInfo(bool show)
    {
        m_bShowDebugInfo = show;
        return true;
    }
    virtual bool GetShowDebugInfo() { return m_bShowDebugInfo; }

    // ---- Hierarchy
    void AddChild(Object* child);
    void RemoveChild(Object* child);
    bool HasChild(Object* child) const;
    const std::vector<Object*>& GetChildren() const { return m_Children; }
    Object* GetParent() const { return m_pParent; }
    const std::string& GetParentName() const { return m_ParentName; }
    void Update();
    void ForEachDescendant(const std::function<void(Object*)>& f);
    void PrintHierarchy(const std::string& indent);

    // ---- Transform
    const std::string& GetName() const { return m_Name; }
    void SetName(const std::string& name) { m_Name = name; }
    const D3DXMATRIX& GetLocalMatrix() const { return m_Local; }
    const D3DXMATRIX& GetWorldMatrix() const { return m_World; }
    // For modifiers, which change the world matrix in place.
    D3DXMATRIX& WorldMatrix() { return m_World; }
    void SetPosition(const D3DXVECTOR3* p);
    void SetLocalMatrix(const D3DXMATRIX* m);
    void SetStatic(bool on) { m_bStatic = on; }
    bool IsStatic() const { return m_bStatic; }
    // Deformed every frame by a skinning modifier (set by the animation controller,
    // cleared on objects that serve as bones).
    void SetSkinned(bool on) { m_bSkinned = on; }
    bool IsSkinned() const { return m_bSkinned; }
    float GetDistanceTo(float x, float y, float z) const;
    float GetLocalDistanceTo(float x, float y, float z) const;
    void SetBillboardFacing() { m_bBillboardAboutZ = false; }
    bool IsBillboard() const { return m_bBillboard; }
    bool IsBillboardRoll() const { return m_bBillboardRoll; }
    void SetBillboard(bool on) { m_bBillboard = on; }
    float GetFramePeriod() const { return m_FramePeriod; }

    // ---- Modifiers
    void AddModifier(ObjectModifier* m) { m_Modifiers.push_back(m); }
    // Safe while the modifiers are being applied; takes effect after the pass.
    void AddModifierDeferred(ObjectModifier* m) { m_PendingModifiers.push_back(m); }
    void RemoveModifier(ObjectModifier* m);
    int GetModifierCount() const { return static_cast<int>(m_Modifiers.size()); }
    ObjectModifier* GetModifier(int i) const;
    // The (n + 1)-th modifier of that name, or null.
    ObjectModifier* FindModifier(const std::string& name, int n = 0) const;

    // ---- Key-frame animation (times in milliseconds of track time)
    void StartAnimation(unsigned startMs, unsigned endMs, float speed, float offsetMs, int loops,
                        bool recursive, bool restAtStart);
    void StartAnimationBlended(unsigned startMs, unsigned endMs, float speed, float blendSeconds,
                               float offsetMs, int loops, bool recursive, bool restAtStart);
    void StopAnimation(bool recursive, bool resetPose);
    void SetAnimationSpeed(float speed);
    float GetAnimationSpeed() { return static_cast<float>(m_Animation.clock.GetSpeed()); }
    void SetStartAnimationFromParent(bool on, bool recursive);
    bool IsAnimationStarted(bool recursive) const;
    float GetAnimationTimeMs();
    float GetAnimationProgress();
    bool HasKeyframeAnimation() const;
    unsigned GetKeyframeCount() const;
    // Valid until the next call; the default key frame (0, identity) when out of range.
    const Keyframe* GetKeyframe(unsigned i) const;
    void AddKeyframe(unsigned timeMs, const D3DXMATRIX& m);
    void ClearKeyframes();
    void MakeKeyframesUnique();
    void SetReversed(bool on);
    bool IsReversed() const { return m_bReversed; }
    void AddAnimationEvent(float time, const std::function<void(int, Object*, float)>& callback,
                           int userValue);
    void ClearAnimationEvents() { m_AnimationEvents.clear(); }
    void AddFrameCallback(int keyframe, void (*callback)());
    void UpdateAnimation();
    unsigned GetAnimationStartMs() const { return static_cast<unsigned>(m_AnimationStart); }
    unsigned GetAnimationEndMs() const { return static_cast<unsigned>(m_AnimationEnd); }
    float GetSlotDuration() const { return m_SlotDuration; }
    const std::vector<int>& GetSlotTable() const { return m_SlotTable; }

    // ---- Metadata and debugging
    const nlohmann::json& GetMetadata() const { return m_Metadata; }
    void DrawDebugInfo();

    // What billboards turn to, published by the scene each frame before the tree is
    // updated; null turns no billboard.
    static void SetBillboardView(const BillboardView* view);

protected:
    D3DXMATRIX m_Local;
    D3DXMATRIX m_World;
    KeyframeAnimationState m_Animation;
    std::vector<Object*> m_Children;
    bool m_bStatic = false;
    bool m_bSkinned = false;
    std::string m_Name;
    std::vector<ObjectModifier*> m_Modifiers;
    std::vector<ObjectModifier*> m_PendingModifiers;
    Object* m_pParent = nullptr;
    std::string m_ParentName;
    int m_AnimationStart = 0;
    int m_AnimationEnd = 0;
    std::shared_ptr<KeyframeMatrices> m_KeyframeMatrices;
    std::shared_ptr<std::vector<float>> m_KeyframeTimes;
    float m_SlotDuration = 0.0f;
    std::vector<int> m_SlotTable;
    std::vector<std::pair<int, void (*)()>> m_FrameCallbacks;
    bool m_bHasChildren = false;
    bool m_bBillboard = false;
    bool m_bBillboardAboutZ = false;
    bool m_bBillboardRoll = false;
    float m_FramePeriod = 0.0f;
    float m_PreviousTrackPosition = 0.0f;
    std::vector<AnimationEvent> m_AnimationEvents;
    bool m_bReversed = false;
    bool m_bShowDebugInfo = false;
    nlohmann::json m_Metadata;

private:
    void ReadMatrixFrames(const ScenePack::ObjectProperties& record);
    bool BeginPass(unsigned startMs, unsigned endMs, int loops, bool restAtStart);
    void FireAnimationEvents(float position);
};

// Appends `root` and every object below it, breadth first, to `list` (walked as a
// queue, so no depth of tree can overflow the stack); returns the list's new size.
int CollectSubtree(Object* root, std::vector<Object*>& list);
