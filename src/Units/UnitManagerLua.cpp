// The script methods of "UnitManager".
#include "Engine/Units/UnitManager.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaArguments.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/Unit.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <cstdio>

const char* const UnitManager::className = "UnitManager";

// Binds the names used in scripts to the methods below. The null entry marks the end and has to
// stay last.
const LuaMethodEntry<UnitManager> UnitManager::methods[] = {
    {"AddUnit", &UnitManager::LuaAddUnit},
    {"SetUsageFrustumCulling", &UnitManager::LuaSetUsageFrustumCulling},
    {"SetBoundingBoxScale", &UnitManager::LuaSetBoundingBoxScale},
    {"OutputDebugInfo", &UnitManager::LuaOutputDebugInfo},
    {"Clone", &UnitManager::LuaClone},
    {"GetUnit", &UnitManager::LuaGetUnit},
    {"AddCustomPathPoint", &UnitManager::LuaAddCustomPathPoint},
    {"BuildCustomPath", &UnitManager::LuaBuildCustomPath},
    {"RebuildCustomPath", &UnitManager::LuaRebuildCustomPath},
    {"SetPathLoop", &UnitManager::LuaSetPathLoop},
    {"GetCustomPathLength", &UnitManager::LuaGetCustomPathLength},
    {"AddNodesToCollectionByPosition", &UnitManager::LuaAddNodesToCollectionByPosition},
    {"AddNodesToCollectionByBoundingBox", &UnitManager::LuaAddNodesToCollectionByBoundingBox},
    {"ReversePathPoints", &UnitManager::LuaReversePathPoints},
    {"SetCloneUnitMeshes", &UnitManager::LuaSetCloneUnitMeshes},
    {"DeleteUnit", &UnitManager::LuaDeleteUnit},
    {nullptr, nullptr}};

// A path through the collected points may search the surface's net between each two
// of them: each point is charged a search of the whole net.
bool UnitManager::ChargePathBuild(lua_State* L, const char* caller) const
{
    // The count is widened to 64 bits before the multiplication, so many points on a large net do
    // not overflow an int. With 3 points and 100 nodes the charge is 3 * (kStepsPerPathPoint + 100
    // * kStepsPerNetNode); with no points it is 0.
    const long long nodes = m_pSurface ? m_pSurface->GetNet().GetNodeCount() : 0;
    return ScriptCharges::ChargeWork(
        L,
        static_cast<long long>(GetCustomPathPointCount()) *
            (ScriptCharges::kStepsPerPathPoint + nodes * ScriptCharges::kStepsPerNetNode),
        caller);
}

// Script order is root, mesh, unit name, function; the strings are taken from the top of the
// stack, so the last parameter comes first. Returns the unit's Lua object, or nil if it could not
// be made.
int UnitManager::LuaAddUnit(lua_State* L)
{
    std::string function, unitName, geomName, rootName;
    if (!LuaPopString(L, -1, function) || !LuaPopString(L, -1, unitName) || !LuaPopString(L, -1, geomName) ||
        !LuaPopString(L, -1, rootName))
    {
        LogPrint(&g_Log, "Units Error: bad parameters at function UnitManager::AddUnit\n");
        return 0;
    }
    // Counts requests per name, including those that fail later. The first gets 0 and uses the
    // scene objects themselves; repeated requests work on copies.
    const int count = m_addCounts[unitName]++;
    if (count >= 1 && m_pScene)
    {
        char suffix[16];
        // The second request for a name has count 1 and gives "_01", the twelfth gives "_11". Even
        // the largest int fits into the 16 characters.
        std::snprintf(suffix, sizeof(suffix), "_%02i", count);
        bool copied = true;
        // A missing root is not reported here: copied stays true and CreateUnit logs the wrong
        // name.
        if (Object* root = m_pScene->FindObject(rootName, ObjectKind::Any))
            copied = CloneObjectHierarchy(root, suffix, L);
        GeomObject* geom = m_pScene->GetObjectByName(geomName);
        geomName += suffix;
        // The mesh usually hangs below the root and was copied with it. Only if no object with the
        // new name exists yet does it need a copy of its own.
        if (copied && geom && !m_pScene->GetObjectByName(geomName))
            copied = CloneObjectHierarchy(geom, suffix, L);
        // Without its own objects the unit would share another's.
        if (!copied)
        {
            lua_pushnil(L);
            return 1;
        }
        rootName += suffix;
        // The unit is named after its mesh copy: a second request with mesh "mesh" gives "mesh_01"
        // and the unit "_mesh_01". The name passed by the script serves only as the key for
        // counting.
        unitName = "_" + geomName;
    }
    CUnit* unit = CreateUnit(rootName, geomName, unitName, function, L);
    if (unit)
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetTableRef());
    else
        lua_pushnil(L);
    return 1;
}

// LuaTakeArgument fetches the value and hands it to the lambda; the log line covers a parameter of
// the wrong type. The other setters with one parameter work the same way.
int UnitManager::LuaSetUsageFrustumCulling(lua_State* L)
{
    return LuaTakeArgument<bool>(
        L, "UnitManager::SetUsageFrustumCulling",
        LuaLogLine("Error at function UnitManager::SetUsageFrustumCulling() bad parameter 1, "
                   "boolean expected.\n"),
        [this](bool on) { SetUsageFrustumCulling(on); });
}

int UnitManager::LuaSetBoundingBoxScale(lua_State* L)
{
    return LuaTakeArgument<float>(
        L, "UnitManager::SetBoundingBoxScale",
        LuaLogLine("Error at function UnitManager::SetBoundingBoxScale() bad parameter 1 number expected.\n"),
        [this](float scale) { SetBoundingBoxScale(scale); });
}

int UnitManager::LuaOutputDebugInfo(lua_State* L)
{
    return LuaTakeArgument<bool>(
        L, "UnitManager::OutputDebugInfo",
        LuaLogLine("Error at function UnitManager::OutputDebugInfo() bad parameter 1 boolean expected.\n"),
        [this](bool on) { SetOutputDebugInfo(on); });
}

// Returns true or false, never the new unit; a script fetches that through GetUnit with the joined
// name.
int UnitManager::LuaClone(lua_State* L)
{
    // Three parameters are taken and one result is pushed, so the stack must end two lower: from 4
    // values to 2. The other methods derive their number the same way.
    const int expected = lua_gettop(L) - 2;
    std::string function, postfix, source;
    const char* bad = nullptr;
    // The chain stops at the first bad parameter, so the message names the right one and nothing
    // further is taken from the stack.
    if (!LuaPopString(L, -1, function))
        bad = "Error at function UnitManager::Clone() bad parameter 3 string expected.\n";
    else if (!LuaPopString(L, -1, postfix))
        bad = "Error at function UnitManager::Clone() bad parameter 2 string expected.\n";
    else if (!LuaPopString(L, -1, source))
        bad = "Error at function UnitManager::Clone() bad parameter 1 string expected.\n";
    if (bad)
    {
        LogPrint(&g_Log, "%s", bad);
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, CloneUnit(source, postfix, function, L) != nullptr);
    LuaCheckStack(L, "UnitManager::Clone", expected);
    return 1;
}

// Looks in the manager first, so a name that belongs to some other global but to no unit gives nil
// and a log entry.
int UnitManager::LuaGetUnit(lua_State* L)
{
    const int expected = lua_gettop(L);
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error at function UnitManager::GetUnit bad parameter 1 expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    CUnit* unit = FindUnit(name);
    if (!unit)
    {
        LogPrint(&g_Log, "Error at function UnitManager::GetUnit no unit with name %s.\n", name.c_str());
        lua_pushnil(L);
        return 1;
    }
    // CreateUnit stored the object under this global, and what the global holds now is what the
    // script receives.
    lua_getfield(L, LUA_GLOBALSINDEX, name.c_str());
    LuaCheckStack(L, "UnitManager::GetUnit", expected);
    return 1;
}

// Adds one point to the list that the next path is built from. The coordinates come off the stack
// as z, y, x, the reverse of how the script passes them.
int UnitManager::LuaAddCustomPathPoint(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    const char* bad = nullptr;
    if (!LuaPopNumber(L, p.z))
        bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 3 expected number.\n";
    else if (!LuaPopNumber(L, p.y))
        bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 2 expected number.\n";
    else if (!LuaPopNumber(L, p.x))
        bad = "Error at function UnitManager::AddCustomPathPoint bad parameter 1 expected number.\n";
    if (bad)
    {
        LogPrint(&g_Log, "%s", bad);
        return 0;
    }
    LuaCheckStack(L, "UnitManager::AddCustomPathPoint", expected);
    // The points wait outside the state until a path is built from them.
    if (!ScriptCharges::ChargeMemory(L, sizeof(D3DXVECTOR3), "UnitManager::AddCustomPathPoint"))
        return 0;
    AddCustomPathPoint(p);
    return 0;
}

// Script order is name, then type. The path is made from the points gathered by
// AddCustomPathPoint, so those calls have to come first.
int UnitManager::LuaBuildCustomPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    std::string type, name;
    if (!LuaPopString(L, -1, type))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPath bad parameter 2, string expected. \n");
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::BuildCustomPath bad parameter 1, string expected. \n");
        return 0;
    }
    LuaCheckStack(L, "UnitManager::BuildCustomPath", expected);
    // The cost depends on the points waiting now, so it is charged just before the build; a
    // refusal leaves the path unbuilt.
    if (!ChargePathBuild(L, "UnitManager::BuildCustomPath"))
        return 0;
    BuildCustomPath(name, type);
    return 0;
}

// Same parameters and same charge as BuildCustomPath, because rebuilding can search the net just
// as often.
int UnitManager::LuaRebuildCustomPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    std::string type, name;
    if (!LuaPopString(L, -1, type))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::RebuildCustomPath bad parameter 2, string expected. \n");
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::RebuildCustomPath bad parameter 1, string expected. \n");
        return 0;
    }
    LuaCheckStack(L, "UnitManager::RebuildCustomPath", expected);
    if (!ChargePathBuild(L, "UnitManager::RebuildCustomPath"))
        return 0;
    RebuildCustomPath(name, type);
    return 0;
}

// Script order is name, then flag. Both must have the right type before the path is touched.
int UnitManager::LuaSetPathLoop(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool loop = false;
    std::string name;
    if (!LuaPopBoolean(L, loop))
    {
        LogPrint(&g_Log, "Error at function UnitManager::SetPathLoop bad parameter 2, boolean expected. \n");
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error at function UnitManager::SetPathLoop bad parameter 1, string expected. \n");
        return 0;
    }
    LuaCheckStack(L, "UnitManager::SetPathLoop", expected);
    SetPathLoop(name, loop);
    return 0;
}

// With a bad parameter no value is returned, which a script sees as nil when it assigns the
// result.
int UnitManager::LuaGetCustomPathLength(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::GetCustomPathLength bad parameter 1, string expected. \n");
        return 0;
    }
    LuaCheckStack(L, "UnitManager::GetCustomPathLength", expected);
    lua_pushnumber(L, GetCustomPathLength(name));
    return 1;
}

// Script order is collection name, x, y, z, radius. Unlike most methods here, a wrong type ends
// the call without a log entry; without a surface the parameters are taken and nothing else
// happens.
int UnitManager::LuaAddNodesToCollectionByPosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    float radius = 0;
    D3DXVECTOR3 p;
    std::string name;
    if (!LuaPopNumber(L, radius) || !LuaPopNumber(L, p.z) || !LuaPopNumber(L, p.y) || !LuaPopNumber(L, p.x) ||
        !LuaPopString(L, -1, name))
        return 0;
    if (m_pSurface)
        m_pSurface->GetNet().AddNodesInRadiusToCollection(name, radius, p);
    LuaCheckStack(L, "UnitManager::AddNodesToCollectionByPosition", expected);
    return 0;
}

// Script order is collection, then object. Both the object and a surface must exist before the net
// is touched.
int UnitManager::LuaAddNodesToCollectionByBoundingBox(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    std::string object, collection;
    if (!LuaPopString(L, -1, object) || !LuaPopString(L, -1, collection))
        return 0;
    if (m_pScene && m_pScene->GetObjectByName(object) && m_pSurface)
    {
        RegularNet& net = m_pSurface->GetNet();
        // Looked up first, so a collection that already exists is not created again.
        if (!net.FindNodeCollection(collection))
            net.CreateNodeCollection(collection);
        LogPrint(&g_Log, "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
    }
    else
        LogPrint(&g_Log,
                 "Error at UnitManager::AddNodesToCollectionByBoundingBox, no geom object with name %s.\n",
                 object.c_str());
    LuaCheckStack(L, "UnitManager::AddNodesToCollectionByBoundingBox", expected);
    return 0;
}

// Charged one step per waiting point, so 50 points cost 50; if the charge is refused, the order
// stays as it was.
int UnitManager::LuaReversePathPoints(lua_State* L)
{
    if (!ScriptCharges::ChargeWork(L, static_cast<long long>(GetCustomPathPointCount()),
                                   "UnitManager::ReversePathPoints"))
        return 0;
    ReversePathPoints();
    return 0;
}

// The flag takes effect in the next CloneObjectHierarchy, which passes it to the cost calculation
// and to each copied geometry object. Objects copied earlier keep what they have.
int UnitManager::LuaSetCloneUnitMeshes(lua_State* L)
{
    return LuaTakeArgument<bool>(
        L, nullptr,
        LuaLogLine("Error at function UnitManager::SetCloneUnitMeshes bad parameter 1, boolean expected. \n"),
        [this](bool on) { SetCloneUnitMeshes(on); });
}

// A script may remove the very unit whose coroutine is running, because DeleteUnit frees it only
// after the update loop. An unknown name is logged by RemoveUnit; a parameter that is not a string
// is ignored.
int UnitManager::LuaDeleteUnit(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, 1, name))
        return 0;
    RemoveUnit(name);
    return 0;
}
