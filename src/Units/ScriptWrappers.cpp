/*
 * Gives Lua scripts access to scene objects, scenes and the proxy, and runs the script's own Proxy
 * functions from the engine. RegisterProxy sets up the classes and the global "Proxy"; InitProxy,
 * Render and OnCameraChanged then run script functions as coroutines inside Enter, which stops
 * entering the script after a failure. Scripts reach a scene through the proxy and objects through
 * the scene, and each wrapper made on request is listed with a registry reference and reused.
 * DeleteScene must run while the Lua state is open and the scenes still exist, because it takes
 * the wrappers back from their userdata.
 */
#include "Engine/Units/ScriptWrappers.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaArguments.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NameMatch.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <algorithm>
#include <climits>
#include <cmath>
#include <regex>

// ---- lua_Object

const char* const lua_Object::className = "lua_Object";
// Maps the names scripts call to member functions; the null pair ends the list.
// "StartUnblockedAnimation" and "StartAnimation" lead to the same function.
const LuaMethodEntry<lua_Object> lua_Object::methods[] = {
    {"GetPosition", &lua_Object::LuaGetPosition},
    {"SetPosition", &lua_Object::LuaSetPosition},
    {"AddAnimation", &lua_Object::LuaAddAnimation},
    {"StartAnimation", &lua_Object::LuaStartAnimation},
    {"StopAnimation", &lua_Object::LuaStopAnimation},
    {"Link", &lua_Object::LuaLink},
    {"Unlink", &lua_Object::LuaUnlink},
    {"Clone", &lua_Object::LuaClone},
    {"GetName", &lua_Object::LuaGetName},
    {"IsAnimationStarted", &lua_Object::LuaIsAnimationStarted},
    {"StartUnblockedAnimation", &lua_Object::LuaStartAnimation},
    {"OutputDebugInfo", &lua_Object::LuaOutputDebugInfo},
    {"SetBoundingBoxSize", &lua_Object::LuaSetBoundingBoxSize},
    {"SetStartAnimationFromParent", &lua_Object::LuaSetStartAnimationFromParent},
    {"GetDistanceToUnit", &lua_Object::LuaGetDistanceToUnit},
    {"GetDistanceToCamera", &lua_Object::LuaGetDistanceToCamera},
    {"SetAnimationSpeed", &lua_Object::LuaSetAnimationSpeed},
    {"PrintHierarchyToLog", &lua_Object::LuaPrintHierarchyToLog},
    {"SetMatrixFromObject", &lua_Object::LuaSetMatrixFromObject},
    {"SetMatrixFromObjectAbs", &lua_Object::LuaSetMatrixFromObjectAbs},
    {"RotateX", &lua_Object::LuaRotateX},
    {"RotateY", &lua_Object::LuaRotateY},
    {"RotateZ", &lua_Object::LuaRotateZ},
    {"RotateParentZ", &lua_Object::LuaRotateParentZ},
    {"SetScale", &lua_Object::LuaSetScale},
    {"GetEulerAngles", &lua_Object::LuaGetEulerAngles},
    {"GetParentName", &lua_Object::LuaGetParentName},
    {nullptr, nullptr}};

const char* const lua_GeomObject::className = "lua_GeomObject";
// The shared methods are listed again because this class has its own table: a method added to
// lua_Object's table does not appear here by itself. "Clone" differs, going to LuaCloneGeom, and
// the visibility, mesh animation and material entries are found only in this table.
const LuaMethodEntry<lua_GeomObject> lua_GeomObject::methods[] = {
    {"GetPosition", &lua_GeomObject::LuaGetPosition},
    {"SetPosition", &lua_GeomObject::LuaSetPosition},
    {"AddAnimation", &lua_GeomObject::LuaAddAnimation},
    {"StartAnimation", &lua_GeomObject::LuaStartAnimation},
    {"StopAnimation", &lua_GeomObject::LuaStopAnimation},
    {"Link", &lua_GeomObject::LuaLink},
    {"Unlink", &lua_GeomObject::LuaUnlink},
    {"Clone", &lua_GeomObject::LuaCloneGeom},
    {"IsVisible", &lua_GeomObject::LuaIsVisible},
    {"SetVisible", &lua_GeomObject::LuaSetVisible},
    {"AddMeshAnimation", &lua_GeomObject::LuaAddMeshAnimation},
    {"AddSkeletalAnimation", &lua_GeomObject::LuaAddSkeletalAnimation},
    {"GetName", &lua_GeomObject::LuaGetName},
    {"IsAnimationStarted", &lua_GeomObject::LuaIsAnimationStarted},
    {"StartUnblockedAnimation", &lua_GeomObject::LuaStartAnimation},
    {"SetStartAnimationFromParent", &lua_GeomObject::LuaSetStartAnimationFromParent},
    {"SetMaterial", &lua_GeomObject::LuaSetMaterial},
    {"GetMaterialName", &lua_GeomObject::LuaGetMaterialName},
    {"GetDistanceToUnit", &lua_GeomObject::LuaGetDistanceToUnit},
    {"GetEulerAngles", &lua_GeomObject::LuaGetEulerAngles},
    {"GetParentName", &lua_GeomObject::LuaGetParentName},
    {nullptr, nullptr}};

lua_Object::lua_Object() : m_pAnimationController(std::make_unique<AnimationController>()) {}

// Reads the object's name, so with debug output on the wrapped object must still exist, or have
// been let go with SetObject(nullptr), when the wrapper dies. For a geometry wrapper this runs
// after its own destructor, so two lines are logged, this one indented by two tabs.
lua_Object::~lua_Object()
{
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint(&g_Log, m_kind == 1 ? "\tLuaObject \"%s\" deleted.\n" : "\t\tLuaObject \"%s\" deleted.\n",
                 m_pObject->GetName().c_str());
}

lua_GeomObject::lua_GeomObject()
{
    // Kind 2 marks a geometry wrapper; GetGeomObject passes the same number to PushListed to
    // accept no other.
    m_kind = 2;
}

lua_GeomObject::~lua_GeomObject()
{
    if (m_bOutputDebugInfo && m_pObject)
        LogPrint(&g_Log, "\tLuaGeomObject \"%s\" deleted.\n", m_pObject->GetName().c_str());
}

void lua_Object::NameLine() const
{
    LogPrint(&g_Log, "\tObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

void lua_Object::GeomNameLine() const
{
    LogPrint(&g_Log, "\tlua_GeomObject name: \"%s\"\n", m_pObject ? m_pObject->GetName().c_str() : "");
}

// Adds a white cube with the same size on its three axes at the object's position. Render gets
// here through lua_Scene::DrawObjects, so the box is added anew each frame.
void lua_Object::DrawDebugInfo()
{
    if (!m_bOutputDebugInfo || !m_pObject)
        return;
    const float* p = m_pObject->GetPosition();
    CDebugInfo::Instance()->AddBox(D3DXVECTOR3(p[0], p[1], p[2]), m_fBoundingBoxSize, m_fBoundingBoxSize,
                                   m_fBoundingBoxSize, D3DXCOLOR(1, 1, 1, 1));
}

int lua_Object::LuaGetPosition(lua_State* L)
{
    // Drops whatever the script passed, so the result is the sole value on the stack.
    lua_settop(L, 0);
    if (!m_pObject)
    {
        lua_pushnil(L);
        return 1;
    }
    const float* p = m_pObject->GetPosition();
    LuaPushVector(L, p[0], p[1], p[2]);
    return 1;
}

// Places the object relative to its parent. The local matrix is replaced by a pure translation, so
// a rotation or scale it held before is lost.
int lua_Object::LuaSetPosition(lua_State* L)
{
    D3DXVECTOR3 p;
    // The last argument is on top, hence z, y, x. Popping stops at the first value that is no
    // number, and a wrapper without an object ends in the same error.
    if (!LuaPopNumber(L, p.z) || !LuaPopNumber(L, p.y) || !LuaPopNumber(L, p.x) || !m_pObject)
    {
        LogPrint(&g_Log, "Object Error: bad parameters at function Object::SetPosition\n");
        NameLine();
        return 0;
    }
    D3DXMATRIX m;
    D3DXMatrixTranslation(&m, p.x, p.y, p.z);
    m_pObject->SetLocalMatrix(&m);
    Object* parent = m_pObject->GetParent();
    // The world matrix depends on the parent's, so it is rebuilt right away; otherwise it would
    // still hold the old place. An object without a parent passes null.
    m_pObject->UpdateWorldMatrix(parent ? &parent->GetWorldMatrix() : nullptr);
    return 0;
}

int lua_Object::LuaAddAnimation(lua_State* L)
{
    return m_pAnimationController->AddAnimation(L, m_pObject);
}

int lua_Object::LuaStartAnimation(lua_State* L)
{
    return m_pAnimationController->Start(L);
}

int lua_Object::LuaStopAnimation(lua_State* L)
{
    return m_pAnimationController->Stop(L);
}

int lua_Object::LuaGetName(lua_State* L)
{
    lua_pushstring(L, m_pObject ? m_pObject->GetName().c_str() : "");
    return 1;
}

int lua_Object::LuaGetParentName(lua_State* L)
{
    lua_pushstring(L, m_pObject ? m_pObject->GetParentName().c_str() : "");
    return 1;
}

int lua_Object::LuaIsAnimationStarted(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(
            &g_Log,
            "Object Error: bad parameter(1) at function lua_Object::IsAnimationStarted. expected string\n");
        NameLine();
        // A bad argument answers false rather than nothing, so the script gets a boolean on both
        // paths.
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pAnimationController->IsAnimationStarted(name));
    return 1;
}

int lua_Object::LuaOutputDebugInfo(lua_State* L)
{
    // The first callback reports a bad argument, the second stores the value; the size setter
    // below works the same way.
    return LuaTakeArgument<bool>(
        L, "lua_Object::OutputDebugInfo",
        [this] {
            LogPrint(&g_Log, "Object Error: bad parameters at function lua_Object::OutputDebugInfo\n");
            NameLine();
        },
        [this](bool on) { m_bOutputDebugInfo = on; });
}

int lua_Object::LuaSetBoundingBoxSize(lua_State* L)
{
    return LuaTakeArgument<float>(
        L, "lua_Object::SetBoundingBoxSize",
        [this] {
            LogPrint(&g_Log, "Object Error: bad parameters at function lua_Object::SetBoundingBoxSize\n");
            NameLine();
        },
        [this](float size) { m_fBoundingBoxSize = size; });
}

// Walks the hierarchy twice: first to count the lines and charge for them, then to write them. A
// refused charge therefore leaves just the heading in the log, not half a tree.
int lua_Object::LuaPrintHierarchyToLog(lua_State* L)
{
    LogPrint(&g_Log, "Hierarchy.\n");
    if (!m_pObject)
        return 0;
    // A line per object: the walk and the log's growth are the script's.
    std::size_t count = 0;
    // Counts one for each object taken off the stack; the order does not matter here. A root with
    // two children gives 3, so 3 * 1000 = 3000 steps are charged.
    for (std::vector<Object*> walk = {m_pObject}; !walk.empty(); ++count)
    {
        Object* object = walk.back();
        walk.pop_back();
        walk.insert(walk.end(), object->GetChildren().begin(), object->GetChildren().end());
    }
    if (!ScriptCharges::ChargeWork(L, static_cast<long long>(count) * ScriptCharges::kStepsPerLogLine,
                                   "lua_Object::PrintHierarchyToLog"))
        return 0;
    // Depth-first with an explicit stack: a deep hierarchy cannot overflow the C stack.
    std::vector<std::pair<Object*, int>> pending = {{m_pObject, 0}};
    while (!pending.empty())
    {
        const auto [object, depth] = pending.back();
        pending.pop_back();
        // One dash per level below the starting object, which itself has none.
        LogPrint(&g_Log, "%s\"%s\"\n", std::string(static_cast<std::size_t>(depth), '-').c_str(),
                 object->GetName().c_str());
        const auto& children = object->GetChildren();
        // The last pushed is the first popped, so pushing the children backwards prints them in
        // their own order. A root with children A and B, where A has a child C, gives root, -A,
        // --C, -B.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
            pending.push_back({*it, depth + 1});
    }
    return 0;
}

int lua_Object::LuaRotateZ(lua_State* L)
{
    return Rotate(L, 2, false,
                  "Object Error: bad parameter (1) at function lua_Object::RotateZ expected number\n",
                  "lua_Object::RotateZ");
}

// Scales evenly on the three axes. The factor multiplies what the matrix already holds: calling it
// with 2 and then 3 gives six times the first size.
int lua_Object::LuaSetScale(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    float factor = 0;
    if (!LuaPopNumber(L, factor) || !m_pObject)
    {
        LogPrint(&g_Log,
                 "Object Error: bad parameter (1) at function lua_Object::SetScale expected number\n");
        NameLine();
        return 0;
    }
    D3DXMATRIX scale;
    D3DXMatrixScaling(&scale, factor, factor, factor);
    // With the scale on the left it applies before the local matrix, along the object's own axes,
    // and the translation row stays as it is. Swapping the operands would also scale the object's
    // offset from its parent.
    SetLocalAndFollow(scale * m_pObject->GetLocalMatrix());
    LuaCheckStack(L, "lua_Object::SetScale", expected);
    return 0;
}

// Returns two angles in radians, taken from the world matrix, so the parents' rotation is
// included; the third component is fixed at 0. For a plain quarter turn about Z, _13 is 0, _21 is
// -1 and _22 is 0, which gives a = 0 and b = 1.5708.
int lua_Object::LuaGetEulerAngles(lua_State* L)
{
    lua_settop(L, 0);
    if (!m_pObject)
    {
        lua_pushnil(L);
        return 1;
    }
    const D3DXMATRIX& w = m_pObject->GetWorldMatrix();
    // Rounding or a scaled matrix can push _13 past 1, where asin has no result and gives NaN, so
    // it is clamped first.
    const float a = std::asin(std::max(-1.0f, std::min(1.0f, w._13)));
    // When a reaches a quarter turn, as with _13 = 1, the sign of b flips. At the other end, _13 =
    // -1, a is negative and the ordinary branch still applies.
    const float b = a < 1.570796f ? -std::atan2(w._21, w._22) : std::atan2(w._21, w._22);
    LuaPushVector(L, a, b, 0);
    return 1;
}

int lua_Object::LuaIsVisible(lua_State* L)
{
    // A wrapper without an object counts as not visible.
    lua_pushboolean(L, m_pObject && m_pObject->IsVisible());
    return 1;
}

int lua_Object::LuaSetVisible(lua_State* L)
{
    bool visible = false;
    GeomObject* geom = AsGeomObject(m_pObject);
    // The argument is popped before the object is tested. An object that is not geometry is
    // reported with the same message as a bad argument.
    if (!LuaPopBoolean(L, visible) || !geom)
    {
        LogPrint(&g_Log, "Object Error: bad parameters at function lua_GeomObject::SetVisible\n");
        NameLine();
        return 0;
    }
    geom->SetVisible(visible, true);
    return 0;
}

// Takes name, start and end, popped from the last to the first. The bounds are read as floats and
// cut toward zero, so 10.9 becomes 10.
int lua_Object::LuaAddMeshAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    float start = 0, end = 0;
    std::string name;
    if (!LuaPopNumber(L, end) || !LuaPopNumber(L, start) || !LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log,
                 "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddMeshAnimation\n");
        GeomNameLine();
        return 0;
    }
    // Charged before the entry is made, so a refusal adds nothing. A name of four letters costs
    // 256 + 4 = 260 bytes.
    if (!ScriptCharges::ChargeMemory(L, ScriptCharges::kBytesPerAnimation + name.size(),
                                     "lua_GeomObject::AddMeshAnimation"))
        return 0;
    m_pAnimationController->AddMeshAnimation(name, m_pObject, static_cast<int>(start), static_cast<int>(end));
    LuaCheckStack(L, "lua_GeomObject::AddMeshAnimation", expected);
    return 0;
}

// ---- lua_Scene

const char* const lua_Scene::className = "lua_Scene";
const LuaMethodEntry<lua_Scene> lua_Scene::methods[] = {
    {"GetObject", &lua_Scene::LuaGetObject},
    {"GetGeomObject", &lua_Scene::LuaGetGeomObject},
    {"FillTableWithObjectNames", &lua_Scene::LuaFillTableWithObjectNames},
    {"FillTableWithGeomObjectNames", &lua_Scene::LuaFillTableWithGeomObjectNames},
    {"CloneUnitObject", &lua_Scene::LuaCloneUnitObject},
    {"HasObject", &lua_Scene::LuaHasObject},
    {nullptr, nullptr}};

// Lists a wrapper the engine made itself. It has no registry reference, so PushListed and
// DeleteWrapper look for it under the global with its object's name. A wrapper already listed is
// refused with false, which keeps the list free of duplicates.
bool lua_Scene::AddObject(lua_Object* wrapper)
{
    for (const Listed& listed : m_objects)
        if (listed.wrapper == wrapper)
            return false;
    m_objects.push_back({wrapper, LUA_NOREF});
    return true;
}

void lua_Scene::DrawObjects()
{
    for (const Listed& listed : m_objects)
        listed.wrapper->DrawDebugInfo();
}

// Pushes the listed wrapper of the object with this name and returns true, or pushes nothing and
// returns false. Kind 0 accepts either sort of wrapper, another value just that kind. Names are
// compared with what the object is called now, and a wrapper that has let go of its object is
// passed over.
bool lua_Scene::PushListed(lua_State* L, const std::string& name, int kind)
{
    for (const Listed& listed : m_objects)
    {
        Object* object = listed.wrapper->GetWrappedObject();
        if (!object || object->GetName() != name)
            continue;
        if (kind && listed.wrapper->GetKind() != kind)
        {
            LogPrint(&g_Log, "Warning. There is object and GeomObject in scene with name \"%s\"\n",
                     name.c_str());
            // The search goes on, since a wrapper of the wanted kind may stand further down under
            // the same name.
            continue;
        }
        if (listed.ref != LUA_NOREF)
            lua_rawgeti(L, LUA_REGISTRYINDEX, listed.ref);
        else
            lua_getfield(L, LUA_GLOBALSINDEX, name.c_str());
        return true;
    }
    return false;
}

// Makes a wrapper by calling the class's global as a script would, then ties it to the object and
// lists it. Leaves one value on the stack in each case, the wrapper or nil, so callers can return
// its result directly.
int lua_Scene::Wrap(lua_State* L, Object* object, const std::string& name, bool geometry)
{
    const char* global = geometry ? lua_GeomObject::className : lua_Object::className;
    lua_getfield(L, LUA_GLOBALSINDEX, global);
    lua_Object* wrapper = nullptr;
    if (lua_pcall(L, 0, 1, 0) == 0)
        wrapper = geometry ? LuaClass<lua_GeomObject>::Test(L, -1) : LuaClass<lua_Object>::Test(L, -1);
    else
        LogPrint(&g_Log, "LUA: %s\n", LuaErrorText(L, -1).c_str());
    if (!wrapper)
    {
        // One value is on the stack here, the error or a result of the wrong type, and nil takes
        // its place.
        lua_pop(L, 1);
        lua_pushnil(L);
        return 1;
    }
    // This copy is used up by the global and the next one by luaL_ref, leaving the original as the
    // script's result.
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, name.c_str());
    wrapper->SetObject(object);
    wrapper->SetScene(m_pScene);
    lua_pushvalue(L, -1);
    // The reference keeps the userdata from being collected while the list holds its bare pointer,
    // even if the script drops its own copies. DeleteWrapper releases it.
    m_objects.push_back({wrapper, luaL_ref(L, LUA_REGISTRYINDEX)});
    return 1;
}

int lua_Scene::LuaGetObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name) || !m_pScene)
    {
        LogPrint(&g_Log, "Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    // Looking in the list first gives repeated calls the same wrapper, with its animations and
    // debug settings. Kind 0 means a geometry wrapper made earlier can be returned here too.
    if (PushListed(L, name, 0))
        return 1;
    Object* object = m_pScene->FindObject(name, ObjectKind::Any);
    if (!object)
    {
        LogPrint(&g_Log, "Error in function Scene:GetObject() no object with name \"%s\"\n", name.c_str());
        lua_pushnil(L);
        return 1;
    }
    return Wrap(L, object, name, false);
}

int lua_Scene::LuaGetGeomObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name) || !m_pScene)
    {
        LogPrint(&g_Log, "Error in function Scene:GetObject bad parameters\n");
        lua_pushnil(L);
        return 1;
    }
    if (PushListed(L, name, 2))
        return 1;
    GeomObject* geom = m_pScene->GetObjectByName(name);
    // A geometry object without meshes is treated as if it were not there.
    if (!geom || geom->GetMeshCount() == 0)
    {
        LogPrint(&g_Log, "Error in function Scene:GetGeomObject() no object with name \"%s\"\n",
                 name.c_str());
        lua_pushnil(L);
        return 1;
    }
    return Wrap(L, geom, name, true);
}

// Writes the names matching a pattern into the script's table and returns how many there are. The
// table must be at index 1 with the pattern above it. Entries the table already had past that
// count stay, so a script should go by the number, not by the table's length.
int lua_Scene::FillTable(lua_State* L, bool geometryOnly, const char* badPattern, const char* badCount,
                         const char* check)
{
    const int entry = lua_gettop(L);
    std::string pattern;
    if (!LuaPopString(L, -1, pattern))
    {
        LogPrint(&g_Log, "%s", badPattern);
        return 0;
    }
    // With the pattern popped, the table must be the one value left; this catches both missing and
    // extra arguments.
    if (lua_gettop(L) != 1 || !lua_istable(L, 1))
    {
        LogPrint(&g_Log, "%s", badCount);
        lua_settop(L, 0);
        return 0;
    }
    // A pattern from a script that is no valid expression is the script's error.
    // Patterns past the bounds every name pattern has are refused the same way.
    std::regex expression;
    try
    {
        expression = CompileBoundedPattern(pattern);
    }
    catch (const std::regex_error&)
    {
        // The precision limits how much of an overlong pattern reaches the log.
        LogPrint(&g_Log, "Error: the name pattern \"%.*s\" is not a valid expression.\n",
                 static_cast<int>(std::min(pattern.size(), kLongestNamePattern)), pattern.c_str());
        lua_settop(L, 0);
        lua_pushnumber(L, 0);
        return 1;
    }
    int count = 0;
    if (m_pScene)
        m_pScene->ForEachEntryFrom("", [&](const std::string& name, Object* object) {
            // Each name tested is the script's work; a spent budget ends the list.
            if (!ScriptCharges::ChargeWork(L,
                                           ScriptCharges::kStepsPerListedName +
                                               static_cast<long long>(name.size()) / kLuaBytesPerStep,
                                           "Scene::FillTableWithObjects"))
                return false;
            // The cheap tests come first, so the pattern is searched just for entries that could
            // be listed.
            if (object && (!geometryOnly || object->GetType() == ObjectKind::GeomObject) &&
                SearchBoundedName(name, expression, "Scene::FillTableWithObjects"))
            {
                lua_pushstring(L, name.c_str());
                // The count is raised before it is used, so the first name lands at index 1 as Lua
                // lists expect. The raw write runs no metamethod of the script's table.
                lua_rawseti(L, 1, ++count);
            }
            return true;
        });
    lua_pop(L, 1);
    lua_pushnumber(L, count);
    // Table and pattern came in and the count goes out: from a height of 2 to 1.
    LuaCheckStack(L, check, entry - 1);
    return 1;
}

int lua_Scene::LuaFillTableWithObjectNames(lua_State* L)
{
    return FillTable(L, false,
                     "Error at function CUnit::FillTableWithObjects bad parameter 1, expected string.\n",
                     "Error at function CUnit::FillTableWithObjects invalid parameter count.\n",
                     "Scene::FillTableWithObjects");
}

int lua_Scene::LuaFillTableWithGeomObjectNames(lua_State* L)
{
    return FillTable(
        L, true, "Error at function Scene::FillTableWithGeomObjectNames bad parameter 1, expected string.\n",
        "Error at function Scene::FillTableWithGeomObjectNames invalid parameter count.\n",
        "Scene::FillTableWithGeomObjectNames");
}

// Asks the scene directly, so no wrapper is made and a missing object is not logged, unlike
// GetObject.
int lua_Scene::LuaHasObject(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error in function Scene:GetObject bad parameters\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, m_pScene && m_pScene->FindObject(name, ObjectKind::Any) != nullptr);
    return 1;
}

// ---- lua_Proxy

const char* const lua_Proxy::className = "lua_Proxy";
const LuaMethodEntry<lua_Proxy> lua_Proxy::methods[] = {{"GetScene", &lua_Proxy::LuaGetScene},
                                                        {"RegisterInCtrl", &lua_Proxy::LuaRegisterInCtrl},
                                                        {"GetTime", &lua_Proxy::LuaGetTime},
                                                        {"GetElapsedTime", &lua_Proxy::LuaGetElapsedTime},
                                                        {"GetCtrlValue", &lua_Proxy::LuaGetCtrlValue},
                                                        {"ValueChanged", &lua_Proxy::LuaValueChanged},
                                                        {"GetSceneByName", &lua_Proxy::LuaGetSceneByName},
                                                        {"SendMessage", &lua_Proxy::LuaSendMessage},
                                                        {nullptr, nullptr}};

// INT_MAX means that no stack height has been recorded yet, so the first Render has nothing to
// compare with.
lua_Proxy::lua_Proxy(lua_State* L) : m_pLua(L), m_timer(1.0f, 0.0, GetGlobalTimer()), m_lastStackTop(INT_MAX)
{
}

// The scene wrapper and the object wrappers belong to their userdata; the engine
// detaches them with DeleteScene while the state is open. Here the state may be
// closing, so nothing touches it.
lua_Proxy::~lua_Proxy()
{
    LogPrint(&g_Log, "Lua proxy deleted.\n");
}

// Returns the proxy made inside the state, or null when a step fails before it exists. The
// userdata owns it, so the caller must not delete it.
lua_Proxy* lua_Proxy::RegisterProxy(lua_State* L)
{
    lua_Proxy* proxy = nullptr;
    LuaProtected(L, "lua_Proxy::RegisterProxy", [&proxy](lua_State* S) {
        // Registration comes before the call below, which needs the class's global to exist; the
        // other three classes are made later from script calls.
        LuaClass<lua_Proxy>::Register(S);
        LuaClass<lua_Scene>::Register(S);
        LuaClass<lua_Object>::Register(S);
        LuaClass<lua_GeomObject>::Register(S);
        lua_getfield(S, LUA_GLOBALSINDEX, className);
        if (lua_pcall(S, 0, 1, 0) == 0)
            proxy = LuaClass<lua_Proxy>::Test(S, -1);
        if (!proxy)
            return;
        // RunCoroutine looks up the script's functions through this global and passes it to them
        // as their argument.
        lua_setfield(S, LUA_GLOBALSINDEX, "Proxy");
    });
    return proxy;
}

// Runs the body under protection and returns whether it got through. After one failure the proxy
// stays switched off: later calls here return false without running, and Render and
// UpdateCtrlValues return at once.
bool lua_Proxy::Enter(lua_State* L, const char* context, const std::function<void(lua_State*)>& body)
{
    if (m_bSwitchedOff)
        return false;
    if (LuaProtected(L, context, body))
        return true;
    m_bSwitchedOff = true;
    LogPrint(&g_Log, "Error: the scene script is switched off.\n");
    return false;
}

// Takes a scene wrapper back from its userdata and deletes it. The pointer and the reference are
// the caller's own fields and are reset, so a second call does nothing and a later request can
// make a new wrapper.
void lua_Proxy::DetachLuaScene(lua_State* L, lua_Scene*& scene, int& ref)
{
    if (!scene)
        return;
    // The object wrappers go first, because the list that names them dies with the scene wrapper.
    scene->ClearObjects(L);
    PushSceneRef(L, ref);
    LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(lua_touserdata(L, -1));
    // The handle is cleared just when it still points at this wrapper.
    if (handle && handle->object == scene)
    {
        // With the handle empty and the metatable gone, a copy the script still holds can neither
        // reach the deleted wrapper nor delete it again when collected.
        handle->object = nullptr;
        lua_pushnil(L);
        lua_setmetatable(L, -2);
    }
    lua_pop(L, 1);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    ref = LUA_NOREF;
    delete scene;
    scene = nullptr;
}

void lua_Proxy::DeleteScene()
{
    if (!m_pLua)
        return;
    // The wrappers must let go of the scene even in a state its script filled.
    LuaGrantTeardownReserve(m_pLua);
    // Runs even for a switched-off script: the wrappers must let go of the scene.
    LuaProtected(m_pLua, "lua_Proxy::DeleteScene", [this](lua_State* L) {
        const int top = lua_gettop(L);
        DetachLuaScene(L, m_pMainLuaScene, m_mainSceneRef);
        // Lets the next GetScene build a new wrapper instead of pushing the released reference.
        m_bSceneCreated = false;
        // The named scenes' wrappers go the same way: their scenes may go with the main one.
        for (SceneEntry& entry : m_scenes)
            DetachLuaScene(L, entry.pLuaScene, entry.ref);
        LuaCheckStack(L, "lua_Proxy::DeleteScene", top);
    });
}

// Creates a coroutine of Proxy.<function> and resumes it once with the proxy.
bool lua_Proxy::RunCoroutine(lua_State* L, const char* function, const char* failure)
{
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_remove(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy");
    // Indexing nil would raise an error outside the lua_pcall below. Pushing nil as the function
    // instead lets create reject it where the error is caught.
    if (lua_isnil(L, -1))
        lua_pushnil(L);
    else
        lua_getfield(L, -1, function);
    // Removes the Proxy value from beneath the function, so that create and its one argument are
    // left.
    lua_remove(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0)
    {
        LogPrint(&g_Log, "LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)");
        lua_settop(L, top);
        return false;
    }
    // Each run overwrites this global with its new coroutine, so one that yielded is not continued
    // by the next run.
    lua_setfield(L, LUA_GLOBALSINDEX, "Proxy_Coroutine");
    const int h = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "resume");
    lua_remove(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy_Coroutine");
    lua_getfield(L, LUA_GLOBALSINDEX, "Proxy");
    bool ok = true;
    if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0)
    {
        LogPrint(&g_Log, "LUA: %s\n", lua_tostring(L, -1) ? lua_tostring(L, -1) : "(no message)");
        // This is a failure of the resume call itself; an error within the script's function
        // arrives as results and is handled below.
        ok = false;
    }
    else if (lua_gettop(L) - h == 2 && lua_type(L, h + 1) == LUA_TBOOLEAN && !lua_toboolean(L, h + 1))
    {
        const char* error = lua_tostring(L, h + 2);
        LogPrint(&g_Log, failure, error ? error : "(no message)");
        ok = false;
    }
    lua_settop(L, top);
    return ok;
}

bool lua_Proxy::InitProxy(lua_State* L)
{
    LuaResetBudget(L);
    // Stays false if Enter refuses to run or the body is broken off, so the caller sees those as
    // failures too.
    bool ok = false;
    Enter(L, "lua_Proxy::InitProxy",
          [this, &ok](lua_State* S) { ok = RunCoroutine(S, "Init", "LUA: %s\n"); });
    return ok;
}

// Runs one frame: debug boxes, a stack check, then the script's Render with a fresh budget. The
// changed names are cleared last, so the script can still ask for them through ValueChanged during
// its run.
void lua_Proxy::Render(lua_State* L)
{
    if (m_bSwitchedOff)
        return;
    if (m_pMainLuaScene)
        m_pMainLuaScene->DrawObjects();
    // Between frames the stack should stay level; a different height means that something left or
    // took values since the last Render.
    if (m_lastStackTop != INT_MAX && lua_gettop(L) != m_lastStackTop)
        LogPrint(&g_Log, "ERROR stack size is changing.");
    m_lastStackTop = lua_gettop(L);
    LuaResetBudget(L);
    Enter(L, "lua_Proxy::Render",
          [this](lua_State* S) { RunCoroutine(S, "Render", "Proxy:Render() failed : %s\n"); });
    m_changedValues.clear();
}

void lua_Proxy::OnCameraChanged(lua_State* L)
{
    Enter(L, "lua_Proxy::OnCameraChanged", [this](lua_State* S) {
        const int top = lua_gettop(S);
        lua_getfield(S, LUA_GLOBALSINDEX, "Proxy");
        lua_getfield(S, -1, "CameraChanged");
        // CameraChanged is optional. Without this test, a script that lacks it would log an error
        // from coroutine.create at each camera change.
        const bool present = !lua_isnil(S, -1);
        lua_settop(S, top);
        if (present)
            RunCoroutine(S, "CameraChanged", "LUA: %s\n");
        LuaCheckStack(S, "lua_Proxy::OnCameraChanged", top);
    });
}

// Pushes one value in each case; for LUA_NOREF that is nil, so callers can pop without asking.
void lua_Proxy::PushSceneRef(lua_State* L, int ref)
{
    lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
}

// On success the wrapper is left on the stack as the script's result, besides being returned; on
// null nothing is left and the caller pushes nil itself.
lua_Scene* lua_Proxy::NewLuaScene(lua_State* L, const std::string& global, Scene* scene, int& ref)
{
    lua_getfield(L, LUA_GLOBALSINDEX, lua_Scene::className);
    lua_Scene* wrapper = nullptr;
    if (lua_pcall(L, 0, 1, 0) == 0)
        wrapper = LuaClass<lua_Scene>::Test(L, -1);
    if (!wrapper)
    {
        lua_pop(L, 1);
        return nullptr;
    }
    lua_pushvalue(L, -1);
    lua_setfield(L, LUA_GLOBALSINDEX, global.c_str());
    lua_pushvalue(L, -1);
    // The global can be overwritten by the script, so this reference is what holds the userdata
    // until DetachLuaScene releases it.
    ref = luaL_ref(L, LUA_REGISTRYINDEX);
    wrapper->SetScene(scene);
    return wrapper;
}

int lua_Proxy::LuaGetScene(lua_State* L)
{
    // The wrapper is made once and then pushed from its reference, so a script gets the same one
    // until DeleteScene.
    if (m_bSceneCreated)
    {
        PushSceneRef(L, m_mainSceneRef);
        return 1;
    }
    m_pMainLuaScene = NewLuaScene(L, m_sceneName, m_pMainScene, m_mainSceneRef);
    if (!m_pMainLuaScene)
    {
        lua_pushnil(L);
        return 1;
    }
    m_bSceneCreated = true;
    return 1;
}

int lua_Proxy::LuaGetTime(lua_State* L)
{
    // This method takes nothing from the stack and adds one value, hence one higher.
    const int expected = lua_gettop(L) + 1;
    lua_pushnumber(L, m_timer.GetTime());
    LuaCheckStack(L, "lua_Proxy::GetTime", expected);
    return 1;
}

int lua_Proxy::LuaGetElapsedTime(lua_State* L)
{
    const int expected = lua_gettop(L) + 1;
    lua_pushnumber(L, m_timer.GetElapsedTime());
    LuaCheckStack(L, "lua_Proxy::GetElapsedTime", expected);
    return 1;
}

void lua_Proxy::SendMessage(const std::string& message)
{
    // A listener may remove itself (or another) while it receives the message.
    const std::vector<ProxyMessageListener*> listeners = m_listeners;
    // The copy keeps the loop valid while the list changes, and the lookup skips a listener
    // removed meanwhile, which may no longer exist. One added during delivery is not in the copy
    // and gets the next message first.
    for (ProxyMessageListener* listener : listeners)
        if (std::find(m_listeners.begin(), m_listeners.end(), listener) != m_listeners.end())
            listener->OnMessage(message);
}

int lua_Proxy::LuaSendMessage(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    // Measured before it is copied: a message past the bound is refused uncopied.
    const std::size_t length = lua_type(L, -1) == LUA_TSTRING ? lua_objlen(L, -1) : 0;
    // A message of exactly 65536 bytes passes and one of 65537 is refused. A value that is no
    // string counts as length 0 and is left to the check below.
    if (length > ScriptCharges::kMaxMessageBytes)
    {
        LogPrint(&g_Log, "Error: lua_Proxy::SendMessage refused a message of %zu bytes (at most %zu).\n",
                 length, ScriptCharges::kMaxMessageBytes);
        lua_pop(L, 1);
        return 0;
    }
    std::string message;
    if (!LuaPopString(L, -1, message))
    {
        LogPrint(&g_Log, "Error: Bad parameter(1) at function lua_Proxy::SendMessage expected string.\n");
        return 0;
    }
    LuaCheckStack(L, "lua_Proxy::SendMessage", expected);
    // Each listener reads the message once more.
    const long long perListener =
        ScriptCharges::kStepsPerMessage + static_cast<long long>(message.size()) / kLuaBytesPerStep;
    // The cost grows with the listeners: three cost three times perListener, and with none the
    // message is free. Charging the sum beforehand means that either the whole list is served or
    // nobody is.
    if (!ScriptCharges::ChargeWork(L, perListener * static_cast<long long>(m_listeners.size()),
                                   "lua_Proxy::SendMessage"))
        return 0;
    SendMessage(message);
    return 0;
}
