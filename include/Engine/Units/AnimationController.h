// Named animations of a unit or a scripted object: each name stands for a time range
// of an animation the scene already carries (an object's transform keys, a geometry
// object's vertex frames, or a skeleton whose bones deform a skinned object). The
// controller starts, blends, stops, speeds up and measures them by name; the objects'
// own clocks and the skinning modifier evaluate them.
//
// Ranges are frames at 1/30 s. Start -10000000 and end -10000001 select the object's
// own range from the scene data.
#pragma once

#include "Engine/Utils/Timer.h"

#include <memory>
#include <string>
#include <vector>

struct lua_State;
class GeomObject;
class Object;
class Scene;
class SkeletalAnimationModifierSSE;

struct AnimationEntry
{
    enum Kind
    {
        kObject = 1,
        kMesh = 2,
        kSkeletal = 3,
    };
    std::string name;
    Object* pObject = nullptr;
    int iStart = 0;
    int iEnd = 0;
    float fSpeed = 1.0f;
    int iKind = kObject;
    // False while the unit is outside the view: its animation is not advanced.
    bool bActive = true;
};

struct SkinnedObjectEntry
{
    std::string name;
    GeomObject* pObject = nullptr;
    std::shared_ptr<SkeletalAnimationModifierSSE> modifier;
};

struct AnimationRecord
{
    std::string name;
    int cycles = 1;
    float blendTime = 0.0f;
    float offset = 0.0f;
    bool startChildren = false;
    bool resetOnEnd = false;
    float startTime = 0.0f;
};

class AnimationController
{
public:
    static constexpr int kObjectStart = -10000000;
    static constexpr int kObjectEnd = -10000001;

    AnimationController();
    ~AnimationController();
    AnimationController(const AnimationController&) = delete;
    AnimationController& operator=(const AnimationController&) = delete;

    void AddAnimation(const std::string& name, Object* object, int start, int end);
    void AddMeshAnimation(const std::string& name, Object* object, int start, int end);
    void AddSkeletalAnimation(const std::string& name, int start, int end, Scene* scene,
                              const std::string& objectName, const std::string& skinnedObjectName);

    bool Start(float offset, const std::string& name, int cycles, bool startChildren, bool resetOnEnd);
    bool StartBlended(float blendTime, const std::string& name, int cycles, float offset, bool startChildren,
                      bool resetOnEnd);
    bool Start(AnimationRecord& record);
    void Stop(const std::string& name);
    void SetAnimationSpeed(const std::string& name, float speed);
    void SetAnimationSpeed(AnimationEntry* entry, float speed);
    float GetAnimationLength(const std::string& name);
    float GetAnimationLength(const AnimationEntry* entry) const;
    bool IsAnimationStarted(const std::string& name);
    bool IsAnimationStarted(const AnimationEntry* entry, bool recursive) const;
    bool IsAnyAnimationStarted() const;
    float GetAnimationProgress(const std::string& name);
    float GetAnimationProgress(AnimationEntry* entry);
    void SetSkinningEnabled(bool enabled);
    // Pauses (inactive) or resumes every animation's clock.
    void SetActive(bool active);

    AnimationEntry* FindAnimation(const std::string& name) const;
    AnimationEntry* GetCurrent() const { return m_pCurrent; }
    float GetTime() { return static_cast<float>(m_timer.GetTime()); }
    int GetAnimationCount() const { return static_cast<int>(m_animations.size()); }
    int GetSkinnedObjectCount() const { return static_cast<int>(m_skinned.size()); }

    // Script entry points: arguments on the stack, last on top.
    int AddAnimation(lua_State* L, Object* object);
    int Start(lua_State* L);
    int Stop(lua_State* L);
    int GetAnimationLength(lua_State* L);

private:
    void PrepareSkinnedObject(Scene* scene, const std::string& skinnedObjectName);
    bool IsRunning(const AnimationEntry* entry) const;

    AnimationEntry* m_pCurrent = nullptr;
    std::vector<std::unique_ptr<AnimationEntry>> m_animations;
    std::vector<std::unique_ptr<SkinnedObjectEntry>> m_skinned;
    CLocalTimer m_timer;
};
