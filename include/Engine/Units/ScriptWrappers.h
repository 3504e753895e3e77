// What a scene script reaches besides its units: the proxy (the global "Proxy", whose
// Init, Render and CameraChanged functions the engine runs as coroutines), the scene
// wrapper (objects by name, name lists by pattern) and the object wrappers (move, turn,
// scale, show and animate one scene object).
//
// Wrappers are owned by their Lua userdata; the scene wrapper lists the ones it handed
// out and detaches them (DeleteLuaObject) before its scene goes, so a script that kept
// one meets a logged error, never a freed object.
#pragma once

#include "Engine/Scripting/LuaClass.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

struct lua_State;
class Object;
class Scene;
class TuningControl;

class lua_Object
{
public:
    static const char* const className;
    static const LuaMethodEntry<lua_Object> methods[];

    lua_Object();
    virtual ~lua_Object();

    void SetObject(Object* object) { m_pObject = object; }
    Object* GetWrappedObject() const { return m_pObject; }
    void SetScene(Scene* scene) { m_pScene = scene; }
    void SetOutputDebugInfo(bool on) { m_bOutputDebugInfo = on; }
    int GetKind() const { return m_kind; }
    virtual void DrawDebugInfo();

    int LuaGetPosition(lua_State* L);
    int LuaSetPosition(lua_State* L);
    int LuaAddAnimation(lua_State* L);
    int LuaStartAnimation(lua_State* L);
    int LuaStopAnimation(lua_State* L);
    int LuaGetName(lua_State* L);
    int LuaGetParentName(lua_State* L);
    int LuaIsAnimationStarted(lua_State* L);
    int LuaOutputDebugInfo(lua_State* L);
    int LuaSetBoundingBoxSize(lua_State* L);
    int LuaPrintHierarchyToLog(lua_State* L);
    int LuaRotateZ(lua_State* L);
    int LuaSetScale(lua_State* L);
    int LuaGetEulerAngles(lua_State* L);
    int LuaIsVisible(lua_State* L);
    int LuaSetVisible(lua_State* L);
    int LuaAddMeshAnimation(lua_State* L);
    int LuaLink(lua_State* L);
    int LuaUnlink(lua_State* L);
    int LuaClone(lua_State* L);
    int LuaGetDistanceToUnit(lua_State* L);
    int LuaGetDistanceToCamera(lua_State* L);
    int LuaSetAnimationSpeed(lua_State* L);
    int LuaSetMatrixFromObject(lua_State* L);
    int LuaSetMatrixFromObjectAbs(lua_State* L);
    int LuaRotateX(lua_State* L);
    int LuaRotateY(lua_State* L);
    int LuaRotateParentZ(lua_State* L);
    int LuaSetStartAnimationFromParent(lua_State* L);
    int LuaCloneGeom(lua_State* L);
    int LuaAddSkeletalAnimation(lua_State* L);
    int LuaSetMaterial(lua_State* L);
    int LuaGetMaterialName(lua_State* L);

protected:
    void NameLine() const;
    void GeomNameLine() const;
    // local = turn x local (own frame) or local x turn (parent's frame).
    int Rotate(lua_State* L, int axis, bool parentFrame, const char* badLine, const char* check);
    // The object of the "lua_Object" argument on top (a type error for anything else),
    // popped; null with `caller`'s lines when the wrapper is empty.
    Object* PopOtherObject(lua_State* L, const char* caller);
    void SetLocalAndFollow(const D3DXMATRIX& local);

    bool m_bOutputDebugInfo = false;
    float m_fBoundingBoxSize = 50.0f;
    Object* m_pObject = nullptr;
    Scene* m_pScene = nullptr;
    std::unique_ptr<AnimationController> m_pAnimationController;
    int m_kind = 1;
};

class lua_GeomObject : public lua_Object
{
public:
    static const char* const className;
    static const LuaMethodEntry<lua_GeomObject> methods[];

    lua_GeomObject();
    ~lua_GeomObject() override;
};

class lua_Scene
{
public:
    static const char* const className;
    static const LuaMethodEntry<lua_Scene> methods[];

    lua_Scene() = default;
    void SetScene(Scene* scene) { m_pScene = scene; }
    Scene* GetScene() const { return m_pScene; }
    bool AddObject(lua_Object* wrapper);
    // Detaches every wrapper this scene handed out (before the scene goes).
    void ClearObjects(lua_State* L);
    void DrawObjects();
    // Detaches the wrapper from its userdata (whose methods then fail) and frees it.
    void DeleteLuaObject(lua_State* L, lua_Object* wrapper);
    void DeleteLuaGeomObject(lua_State* L, lua_GeomObject* wrapper);
    std::size_t GetObjectCount() const { return m_objects.size(); }
    // Whether this scene handed out the wrapper, one of the object, or one of an object
    // of that name.
    bool HasWrapper(const lua_Object* wrapper) const;
    bool HasWrapperOfObject(const Object* object) const;
    bool HasObjectNamed(const std::string& name) const;

    int LuaGetObject(lua_State* L);
    int LuaGetGeomObject(lua_State* L);
    int LuaFillTableWithObjectNames(lua_State* L);
    int LuaFillTableWithGeomObjectNames(lua_State* L);
    int LuaHasObject(lua_State* L);
    int LuaCloneUnitObject(lua_State* L);

private:
    // A wrapper this scene handed out, with the registry reference that keeps its
    // userdata from the collector while it is listed (a script may drop its global).
    struct Listed
    {
        lua_Object* wrapper;
        int ref;
    };

    int Wrap(lua_State* L, Object* object, const std::string& name, bool geometry);
    // DeleteLuaObject, with the caller's name in the stack-height check.
    void DeleteWrapper(lua_State* L, lua_Object* wrapper, const char* stackName);
    // Pushes the listed wrapper of the object named `name`, of kind `kind` (0: any).
    bool PushListed(lua_State* L, const std::string& name, int kind);
    int FillTable(lua_State* L, bool geometryOnly, const char* badPattern, const char* badCount,
                  const char* check);

    Scene* m_pScene = nullptr;
    std::vector<Listed> m_objects;
};

// One tuning value mirrored into a Lua global ("LuaVariables." + the control name the
// script gave); optionally a global function runs as a coroutine with each new value.
class LuaCtrlValue
{
public:
    LuaCtrlValue(const std::string& luaName, const std::string& ctrlPath,
                 const std::string& coroutineFunction, bool useCoroutine, TuningControl* tuning);
    void Update(lua_State* L);

private:
    std::string m_luaName;
    std::string m_ctrlPath;
    std::string m_coroutineFunction;
    bool m_bUseCoroutine;
    TuningControl* m_pTuning;
};

// Receives the texts scripts send with Proxy:SendMessage.
class ProxyMessageListener
{
public:
    virtual ~ProxyMessageListener() = default;
    virtual void OnMessage(const std::string& message) = 0;
};

class lua_Proxy
{
public:
    static const char* const className;
    static const LuaMethodEntry<lua_Proxy> methods[];

    explicit lua_Proxy(lua_State* L);
    ~lua_Proxy();

    // Registers the proxy, scene and object classes and publishes a proxy as the global
    // "Proxy"; null when that fails.
    static lua_Proxy* RegisterProxy(lua_State* L);
    bool InitProxy(lua_State* L);
    void Render(lua_State* L);
    void OnCameraChanged(lua_State* L);
    void SetMainScene(Scene* scene) { m_pMainScene = scene; }
    void SetTuningControl(TuningControl* tuning) { m_pTuning = tuning; }
    void AddScene(Scene* scene, const std::string& name);
    // Tuning values changed since the last Render, at most kMaxChangedValues names.
    void AddChangedValue(const std::string& name);
    void ClearChangedValues() { m_changedValues.clear(); }
    bool IsValueChanged(const std::string& name) const;
    // Publishes every mirrored tuning value again (after the values changed).
    void UpdateCtrlValues(lua_State* L);
    void AddListener(ProxyMessageListener* listener) { m_listeners.push_back(listener); }
    void RemoveListener(ProxyMessageListener* listener);
    // Hands `message` to every listener, in the order they were added. (<windows.h>,
    // which every user of this header includes, names it SendMessageA throughout.)
    void SendMessage(const std::string& message);
    // Detaches the main scene's wrapper and its objects (before the scene goes).
    void DeleteScene();
    // False once an error outside the script's own code (a replaced global the engine
    // reads, a metamethod that raised, memory at its limit) switched the script off:
    // Render, OnCameraChanged and UpdateCtrlValues then do nothing.
    bool IsScriptRunning() const { return !m_bSwitchedOff; }

    int LuaGetScene(lua_State* L);
    int LuaGetTime(lua_State* L);
    int LuaGetElapsedTime(lua_State* L);
    int LuaSendMessage(lua_State* L);
    int LuaRegisterInCtrl(lua_State* L);
    int LuaGetCtrlValue(lua_State* L);
    int LuaValueChanged(lua_State* L);
    int LuaGetSceneByName(lua_State* L);

    static constexpr std::size_t kMaxChangedValues = 100;

private:
    struct SceneEntry
    {
        Scene* pScene;
        lua_Scene* pLuaScene;
        std::string name;
        // Keeps the scene wrapper's userdata from the collector while listed here.
        int ref;
    };

    bool RunCoroutine(lua_State* L, const char* function, const char* failure);
    // Runs `body` as the engine's protected entry into the state; a failure switches
    // the script off.
    bool Enter(lua_State* L, const char* context, const std::function<void(lua_State*)>& body);
    // Makes a scene wrapper, publishes it as the global `global` and leaves it on the
    // stack; null (nothing pushed) when that fails.
    lua_Scene* NewLuaScene(lua_State* L, const std::string& global, Scene* scene, int& ref);
    static void PushSceneRef(lua_State* L, int ref);
    static void DetachLuaScene(lua_State* L, lua_Scene*& scene, int& ref);

    Scene* m_pMainScene = nullptr;
    std::string m_sceneName = "MainScene";
    bool m_bSceneCreated = false;
    lua_Scene* m_pMainLuaScene = nullptr;
    int m_mainSceneRef = LUA_NOREF;
    lua_State* m_pLua;
    CLocalTimer m_timer;
    int m_lastStackTop;
    std::vector<ProxyMessageListener*> m_listeners;
    std::vector<std::unique_ptr<LuaCtrlValue>> m_ctrlValues;
    TuningControl* m_pTuning = nullptr;
    std::vector<std::string> m_changedValues;
    std::vector<SceneEntry> m_scenes;
    bool m_bSwitchedOff = false;
};
