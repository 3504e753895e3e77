// One scripted actor: a root object (position and heading) with a geometry object
// under it, walking over a walkable surface along paths, turning smoothly, keeping
// clear of the other units of its manager, playing named animations, driven by Lua
// coroutines that its manager resumes once a frame.
//
// Scripts know a unit as an instance of the Lua class "Unit" and as the global named
// after it. The manager owns the units it creates; deleting one detaches its Lua
// object first, so a script that kept it meets a logged error, never freed memory.
#pragma once

#include "Engine/Navigation/Path.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

struct lua_State;
class GeomObject;
class Object;
class Scene;
struct SceneView;
class Surface;
class UnitManager;

enum UnitState
{
    kUnitMoving = 1,
    kUnitResolve = 2,
    kUnitAvoid = 3,
};

enum AccelerationType
{
    kAccelerationAutomatic = 1,
    kAccelerationManual = 2,
};

struct UnitCoroutine
{
    std::string name;
    int ref = -1;
};

struct SpeedDependentAnimation
{
    AnimationEntry* animation = nullptr;
    float referenceSpeed = 1.0f;
};

// The trapezoid of the speed and rotation models.
struct ProfileRecord
{
    float max, min, accelerationDist, decelerationDist;
};
float ProfileValue(const ProfileRecord& record, float travelled, float total);
float WrapAngle(float angle);

// Head-on avoidance and the manager's pair stage switch (off unless set).
extern bool g_unitAvoidance;

class CUnit
{
public:
    static const char* const className;
    static const LuaMethodEntry<CUnit> methods[];

    CUnit();
    ~CUnit();
    CUnit(const CUnit&) = delete;
    CUnit& operator=(const CUnit&) = delete;

    // ---- Binding (the manager)
    void SetRootObject(GeomObject* root);
    void SetGeomObject(GeomObject* geom);
    void SetSurface(Surface* surface);
    void SetScene(Scene* scene) { m_pScene = scene; }
    void SetManager(UnitManager* manager) { m_pManager = manager; }
    UnitManager* GetManager() const { return m_pManager; }
    void SetName(const std::string& name) { m_sName = name; }
    const std::string& GetName() const { return m_sName; }
    void SetPriority(int priority) { m_iPriority = priority; }
    void CopySettings(const CUnit& from);
    // The manager took the unit out of its list and deletes it after this frame.
    void MarkDeleted() { m_bDeleted = true; }
    bool IsDeleted() const { return m_bDeleted; }

    // ---- Accessors
    GeomObject* GetRootObject() const { return m_pRootObject; }
    GeomObject* GetGeomObject() const { return m_pGeomObject; }
    AnimationController* GetAnimationController() const { return m_pAnimationController.get(); }
    D3DXVECTOR3 GetPosition() const { return m_vPosition; }
    D3DXVECTOR3 GetDirection() const { return m_vDirection; }
    float GetRadius() const { return m_fRadius; }
    float GetEffectiveRadius() const { return m_fRadius * m_fRadiusFactor; }
    float GetSpeed() const { return m_fSpeed; }
    void SetSpeed(float speed) { m_fSpeed = speed; }
    float GetSavedSpeed() const { return m_fSavedSpeed; }
    int GetPriority() const { return m_iPriority; }
    UnitState GetState() const { return m_state; }
    const char* GetStateName() const;
    int GetAvoidSide() const { return m_iAvoidSide; }
    void SetAvoidSide(int side) { m_iAvoidSide = side; }
    bool GetAvoidCollisions() const { return m_bAvoidCollisions; }
    void SetAvoidCollisions(bool on) { m_bAvoidCollisions = on; }
    bool IsSpeedOverridden() const { return m_bSpeedOverridden; }
    bool IsDetourActive() const { return m_bDetourActive; }
    CUnit* GetResolvePartner() const;
    bool WasCollisionDetected() const { return m_bCollisionDetected; }
    bool IsOnPosition() const { return m_bOnPosition; }
    bool IsBlocked() const { return m_bBlocked; }
    float GetScale() const { return m_fScale; }
    float GetYaw() const { return m_fYaw; }
    CPath& GetPath() { return m_path; }
    int GetTableRef() const { return m_iTableRef; }
    void SetTableRef(int ref) { m_iTableRef = ref; }
    float GetTime() { return static_cast<float>(m_timer.GetTime()); }
    const std::vector<UnitCoroutine>& GetCoroutines() const { return m_coroutines; }
    bool IsInFrustumFlag() const { return m_bInFrustum; }

    // ---- Engine-side settings (no checks, no messages)
    void SetUseSmoothRotation(bool on) { m_bSmoothRotation = on; }
    void SetGetPositionFromSurface(bool on);
    void OutputDebugInfo(bool on) { m_bDebugOutput = on; }
    void PushLowerPriorityFromPath(bool on) { m_bPushLowerPriority = on; }
    void SetAccelerationDist(float d) { m_fAccelerationDist = d < 0.1f ? 0.1f : d; }
    void SetDecelerationDist(float d) { m_fDecelerationDist = d < 0.1f ? 0.1f : d; }
    void SetRotAccelerationDist(float radians) { m_fRotAccelerationDist = radians; }
    void SetRotDecelerationDist(float radians) { m_fRotDecelerationDist = radians; }
    void SetMaxSpeed(float speed) { m_fMaxSpeed = speed; }
    void SetMinSpeed(float speed) { m_fMinSpeed = speed; }
    void SetMaxRotSpeed(float radians) { m_fMaxRotSpeed = radians; }
    void SetMinRotSpeed(float radians) { m_fMinRotSpeed = radians; }
    void SetDestSpeed(float speed) { m_fDestSpeed = speed; }
    void SetFOV(float radians) { m_fFov = radians; }
    void SetUseAcceleration(bool on);
    void SetUseRotAcceleration(bool on);
    // "Automatic" or "Manual" (or their numbers); anything else is logged and the type kept.
    bool SetAccelerationType(const std::string& type);
    bool SetAccelerationType(int type);
    void SetScale(float scale);
    void SetBoundingBoxScale(float scale);
    void SetUsageFrustumCulling(bool on);
    void SetVisible(bool visible);
    // A copied unit's skinned meshes bind their bones on the first update of its
    // hierarchy: until then, while it is shown, the hierarchy is updated with the
    // animations held still.
    void RefreshSkeleton();
    void SetVariable(const std::string& name, const std::string& value) { m_variables[name] = value; }
    bool GetVariable(const std::string& name, std::string& value) const;
    void AddDebugString(const std::string& text) { m_debugStrings.push_back(text); }

    // ---- Update and movement (one step a frame from a script)
    void Update(lua_State* L);
    void ResumeCoroutines(lua_State* L);
    void FollowPathStep(const D3DXVECTOR3& target);
    void MoveToStep(const D3DXVECTOR3& target);
    void FollowRoundPathStep(const D3DXVECTOR3& centre, const D3DXVECTOR3& target);
    // The round step about the world positions of two scene objects.
    void FollowRoundPath(Object* centreObject, Object* targetObject);

    // ---- Speed, rotation and placement
    void UpdateSpeed();
    float SmoothYaw(float target);
    float SmoothYawAccelerated(float target);
    void ApplyTransform(float previousZ);
    float StepZ(float current, float target);
    bool TurnTowards(const D3DXVECTOR3& point);
    bool TurnToPathDirection(const D3DXVECTOR3& point);
    void TurnToPositionAtOnce(const D3DXVECTOR3& point);
    void TurnStep(float sign);
    // The heading turned about z by sign x angle (radians), the root matrix left as it is.
    void TurnDirection(float sign, float angle);
    void TurnByAngle(float angle);
    // Degrees; they take effect at the next transform.
    void SetUserAngles(float x, float y, float z);
    void SetUserAngles(const D3DXVECTOR3& degrees) { SetUserAngles(degrees.x, degrees.y, degrees.z); }
    void SetUserAngleX(float degrees);
    void SetUserAngleY(float degrees);
    void SetUserAngleZ(float degrees);

    // ---- Paths and positions
    bool BuildPath(const D3DXVECTOR3& point);
    // The point is the destination already planned for (nothing to search for).
    bool SameDestination(const D3DXVECTOR3& point) const;
    void Move();
    void SetCustomPath(const std::string& name);
    void SetPathLoop(bool on) { m_path.SetLoop(on); }
    // Thins net paths to the points that change direction.
    void SetUseSmoothPath(bool on) { m_path.SetThinPath(on); }
    float GetPathLength();
    float GetPositionOnPath() const { return m_fPathDistance; }
    bool PathPositionTo(float distance);
    bool SetPosition(D3DXVECTOR3 point);
    void ForceSetPosition(D3DXVECTOR3 point);
    bool SetRandomPosition(const D3DXVECTOR3& centre, float radius);
    bool FindRandomFreePosition(D3DXVECTOR3* out);
    // The same; (0, 0, 0) when nothing was found.
    D3DXVECTOR3 FindRandomFreePosition();
    bool IsSurfacePoint(D3DXVECTOR3* point) const;
    bool BuildIntermediatePath(const std::string& name, float* newDistance, float transitionLength);
    D3DXVECTOR3 FindRandomFreePositionNear(const D3DXVECTOR3& point, float a, float b);
    // A random node of the manager's collection of that name; (0, 0, 0) when there is none.
    D3DXVECTOR3 GetRandomSurfacePositionCollection(const std::string& name) const;
    // The surface has ground under (x, y).
    bool IsValidSurfacePosition(float x, float y) const;
    void SetPositionFromObject(Object* object);
    void Link(Object* object);
    void Unlink(Object* object);

    // ---- Collisions
    bool DetectCollisions();
    void StartResolve(float step);
    int ChooseAvoidSide(const CUnit& other);
    bool BuildAvoidArc(const CUnit& other, int side, float advance);
    CUnit* FindHeadOnUnit();
    bool IsHeadOn(const CUnit& other) const;
    bool CanPush(const CUnit& other) const;
    bool PushAside(CUnit& other);
    bool MoveAsideTo(D3DXVECTOR3 point);
    void SlowDown(float factor);
    void Stop();
    void Resume();
    void StepAside(const D3DXVECTOR3& offset);
    void SetDetourPath(const std::vector<D3DXVECTOR3>& points);

    // ---- Visibility and debug
    bool IsInFOV(const CUnit* other) const;
    float GetDistanceToUnit(const CUnit& other) const;
    float GetDistanceToObject(Object& object) const;
    // The manager's nearest other unit; null without a manager or other units.
    CUnit* GetNearestUnit();
    // The object names; empty while the unit has no such object.
    std::string GetGeomObjectName() const;
    std::string GetRootDummyName() const;
    void UpdateBoundingBox();
    // The box against the current frustum planes, or against a view's (a view without a
    // frustum sees everything). The update culls with its scene's frame view.
    bool IsInFrustum() const;
    bool IsInFrustum(const SceneView& view) const;
    void UpdateFrustumCulling();
    void UpdateFrustumCulling(const SceneView& view);
    // While culling is on, the result of the last culling test; else a fresh test.
    bool LyingInFrustum() const;
    void DrawDebugInfo();
    // The unit's test box in the world, on the debug overlay.
    void DrawBoundingBox();

    // ---- Animations (the controller's, under the unit's objects and scene)
    void AddSkeletalAnimation(const std::string& name, const std::string& secondText,
                              const std::string& objectName, int first, int second);
    void AddMeshAnimation(const std::string& name, int start, int end);
    void AddMatrixAnimation(const std::string& name, int start, int end);
    void StopAnimation(const std::string& name);
    void SetAnimationSpeed(const std::string& name, float speed);
    // 0 when the controller has no animation of that name.
    float GetAnimationSpeed(const std::string& name) const;
    float GetAnimationLength(const std::string& name);
    bool IsAnimationStarted(const std::string& name);
    // The controller has a current animation and one of its animations plays.
    bool IsAnimationStarted() const;
    void SetCollisionExternalAnimation(const std::string& name, int cycles, float blendTime, bool startChild,
                                       bool resetOnEnd);
    void EnableCollisionExtarnalAnimation(bool on) { m_bCollisionAnimation = on; }
    void AddSpeedDependentAnimation(float referenceSpeed, const std::string& name);
    void UpdateSpeedDependentAnimations();
    void UpdateCollisionAnimation();
    void AddAnimationToSet(const std::string& name);
    void ClearAnimationSet();
    // Switching the set on switches the collision animation off.
    void SetUseAnimationSet(bool on);
    void SetAnimationSetLoop(bool on);
    void AddSetAnimationParameters(const std::string& name, float speedAtStart, float speedAtEnd);
    // How many entries from the current one on carry that name.
    int GetNumAnimationsInSetName(const std::string& name) const;
    std::string AdvanceSetAnimation();
    void UpdateAnimationSet();
    int GetNumAnimationsInSet() const { return static_cast<int>(m_animationSet.size()); }
    std::string GetCurrentSetAnimation() const;
    // Remembered, once started, as the animation to return to after a block.
    bool StartUnblockedAnimation(const std::string& name, int cycles, bool startChild, bool resetOnEnd);
    bool StartUnblockedAnimationBlending(const std::string& name, int cycles, float blendTime,
                                         bool startChild, bool resetOnEnd);

    // ---- Coroutines
    void CreateCoroutine(lua_State* L, const std::string& functionName);
    void AddCoroutine(lua_State* L, const std::string& functionName);
    // Lets go of the coroutines' registry references (the unit is being deleted).
    void ReleaseCoroutines(lua_State* L);
    // After an error outside the script's own code: the unit keeps its place and its
    // last movement, and no coroutine of it runs again.
    void SwitchOffScript(lua_State* L);

#define VERDALMONT_UNIT_LUA_METHOD(name) int Lua##name(lua_State* L);
#include "Engine/Units/UnitMethods.inl"
#undef VERDALMONT_UNIT_LUA_METHOD

private:
    // Null planes: not culled.
    bool IsInFrustum(const D3DXPLANE* planes) const;
    void ApplyFrustumCulling(bool visible);
    void BadParameter(const char* message) const;
    // The object of a "lua_Object" or "lua_GeomObject" on top (popped), else null
    // (left); *isUserdata tells a wrong value from a userdata without object.
    Object* PopObject(lua_State* L, bool* isUserdata);
    // The one-argument script methods: a T (a vector is three numbers, z on top) for
    // use(); a wrong one is logged with the unit's name. With a stackName the stack
    // height after use() is checked. Defined beside the methods that use them.
    template <typename T, typename Use>
    int TakeArgument(lua_State* L, const char* message, const char* stackName, Use&& use);
    template <typename T> int SetField(lua_State* L, T& field, const char* message, const char* stackName);
    bool Advance(float d, D3DXVECTOR3* savedPosition, D3DXVECTOR3* savedDirection, float* savedDistance);
    void MoveAlongPath(const D3DXVECTOR3& endTarget);
    void CollisionCheck(float d, const D3DXVECTOR3& position, const D3DXVECTOR3& direction, float distance);
    // One step of resolving a collision on a path that rebuild() lays again, after a
    // blocked step and when the resolve time runs out; true (moving again) then.
    template <typename Rebuild> bool ResolveStep(float dt, Rebuild&& rebuild);
    void UpdateRadiusFactor(float dt);
    bool Waiting();
    float Dt()
    {
        return static_cast<float>(m_timer.GetElapsedTime());
    }
    void WriteRootMatrix(float yaw);
    // Turns the shown heading toward m_vDirection at the accelerated turn speed; true
    // (and the turn is over) once it faces that way.
    bool TurnShownHeading();
    static float HeadingYaw(const D3DXVECTOR3& direction);
    void SetDestinationUnset();
    bool HasDestination() const;
    void AddCoroutineNamed(lua_State* L, const std::string& functionName, const std::string& globalName,
                           const char* errorLine);

    std::string m_sName;
    GeomObject* m_pRootObject = nullptr;
    GeomObject* m_pGeomObject = nullptr;
    Scene* m_pScene = nullptr;
    std::unique_ptr<AnimationController> m_pAnimationController;
    UnitManager* m_pManager = nullptr;
    Surface* m_pSurface = nullptr;
    float m_fRadius = 0.0f;
    CPath m_path;
    float m_fSpeed = 10.0f;
    float m_fPathDistance = 0.0f;
    int m_iPriority = 0;
    float m_fResolveTime = 0.0f;
    D3DXVECTOR3 m_vPosition = {0, 0, 0};
    D3DXVECTOR3 m_vDestination;
    D3DXVECTOR3 m_vDirection;
    CLocalTimer m_timer;
    std::vector<UnitCoroutine> m_coroutines;
    float m_fWaitUntil = 0.0f;
    bool m_bOnPosition = true;
    bool m_bSmoothRotation = true;
    float m_fYaw;
    float m_fRotationSpeed = 1.5707964f;
    float m_fZChangeSpeed = 0.0f;
    UnitState m_state = kUnitMoving;
    int m_iAvoidSide = 1;
    std::vector<CUnit*> m_collided;
    bool m_bPositionFromSurface = true;
    bool m_bAllowPriorityWhileResolving = false;
    D3DXVECTOR3 m_vRoundCentre;
    D3DXVECTOR3 m_vRoundTarget;
    bool m_bDebugOutput = false;
    bool m_bAvoidCollisions = false;
    float m_fAvoidUntil = 0.0f;
    bool m_bUseAcceleration = false;
    AccelerationType m_accelerationType = kAccelerationAutomatic;
    float m_fDestSpeed = 10.0f;
    float m_fMaxSpeed = 10.0f;
    float m_fMinSpeed = 1.0f;
    float m_fAccelerationDist = 10.0f;
    float m_fDecelerationDist = 10.0f;
    bool m_bUseRotAcceleration = false;
    float m_fMaxRotSpeed = 1.5707964f;
    float m_fMinRotSpeed = 0.15707964f;
    float m_fRotAccelerationDist = 0.7853982f;
    float m_fRotDecelerationDist = 0.7853982f;
    D3DXVECTOR3 m_vTurnStart;
    bool m_bCollisionDetected = false;
    bool m_bPushLowerPriority = false;
    bool m_bFrustumCulling = false;
    bool m_bInFrustum = true;
    float m_fBoundingBoxScale = 1.0f;
    std::vector<D3DXVECTOR3> m_boxCorners;
    std::vector<SpeedDependentAnimation> m_speedAnimations;
    float m_fFov = 1.5707964f;
    std::map<std::string, std::string> m_variables;
    bool m_bBlocked = false;
    bool m_bResumeAnimation = false;
    AnimationRecord m_unblockedAnimation;
    bool m_bCollisionAnimation = false;
    AnimationRecord m_collisionAnimation;
    float m_fScale = 1.0f;
    std::vector<std::string> m_animationSet;
    std::size_t m_setPosition = 0;
    std::map<std::string, std::pair<float, float>> m_setParameters;
    AnimationRecord m_setAnimation;
    bool m_bUseAnimationSet = false;
    bool m_bSetAnimationStarted = false;
    bool m_bAnimationSetLoop = false;
    std::vector<std::string> m_debugStrings;
    D3DXVECTOR3 m_vUserAngles = {0, 0, 0};
    int m_iTableRef = -1;
    float m_fRadiusFactor = 1.0f;
    bool m_bNearUnit = false;
    float m_fSlowDownArmTime = 0.0f;
    float m_fRestoreTime = 0.0f;
    std::set<CUnit*> m_nearUnits;
    float m_fSavedSpeed = 0.0f;
    bool m_bSpeedOverridden = false;
    bool m_bDetourActive = false;
    bool m_bDeleted = false;
};
