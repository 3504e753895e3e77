/*
 * Owns the units: creates them from scene objects, copies them together with their object trees,
 * updates them and destroys them. Both creation paths share one check, FindNewUnitObjects, and one
 * registration step, Enlist; the script path also ties the unit to a Lua object, which has to be
 * detached before the unit is freed. Update first predicts which units will meet and steers those
 * pairs, then runs the units and holds back deletions until its loop ends. m_pairs keeps raw unit
 * pointers, so DeleteUnit takes a unit out of it and out of m_units before freeing it.
 */
#include "Engine/Units/UnitManager.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Units/Unit.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <deque>

namespace
{
// Distance on the ground plane. Height is left out, so (0,0,5) and (3,4,0) are 5 apart, and two
// units above one another are at distance 0.
float Horizontal(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    const float dx = a.x - b.x, dy = a.y - b.y;
    return std::sqrt(dx * dx + dy * dy);
}

// Strict less-than, as std::sort requires. The lower number comes first, so that unit is also
// updated first and met first by the searches over m_units.
bool ByPriority(const CUnit* a, const CUnit* b)
{
    return a->GetPriority() < b->GetPriority();
}

// The speed a unit has without an override: while one is in force, the saved value is used instead
// of the current one. PredictCollision uses this to ask what would happen if the unit went back to
// normal.
float CruiseSpeed(const CUnit* unit)
{
    return unit->IsSpeedOverridden() ? unit->GetSavedSpeed() : unit->GetSpeed();
}
} // namespace

// Takes a registry reference to coroutine.resume, which stays on that function even if a script
// later assigns something else to the global field. With no state there is nothing to look up.
UnitManager::UnitManager(lua_State* L) : m_pLua(L), m_timer(1.0f, 0.0, GetGlobalTimer())
{
    if (!L)
        return;
    LuaProtected(L, "UnitManager::UnitManager", [this](lua_State* S) {
        lua_getfield(S, LUA_GLOBALSINDEX, "coroutine");
        if (lua_istable(S, -1))
            lua_getfield(S, -1, "resume");
        else
            lua_pushnil(S);
        // luaL_ref pops the value; for nil it stores nothing and returns LUA_REFNIL, which is -1,
        // the value the destructor tests for. The pop that follows removes the "coroutine" value
        // still on the stack.
        m_resumeRef = luaL_ref(S, LUA_REGISTRYINDEX);
        lua_pop(S, 1);
    });
}

// Each unit is detached from Lua while it is still whole, because DetachLuaObject reads its name
// and table reference. The resume reference is given back after all units are gone.
UnitManager::~UnitManager()
{
    LuaGrantTeardownReserve(m_pLua);
    while (!m_units.empty())
    {
        CUnit* unit = m_units.back();
        DetachLuaObject(unit);
        m_units.pop_back();
        unit->SetManager(nullptr);
        delete unit;
    }
    // These are units removed during an update whose closing loop has not run. DeleteUnit already
    // detached them and took them out of m_units, so the loop above did not see them.
    for (CUnit* unit : m_deleteAfterUpdate)
        delete unit;
    ClearCustomPaths();
    if (m_pLua && m_resumeRef != -1)
        LuaProtected(m_pLua, "UnitManager::~UnitManager",
                     [this](lua_State* S) { luaL_unref(S, LUA_REGISTRYINDEX, m_resumeRef); });
    LogPrint(&g_Log, "Unit manager deleted. \n");
}

// Drops every record the manager keeps of the unit without freeing it. A pair left behind would
// make the next ResolvePair read a dead pointer.
void UnitManager::ForgetUnit(CUnit* unit)
{
    auto found = std::find(m_units.begin(), m_units.end(), unit);
    if (found != m_units.end())
        m_units.erase(found);
    m_luaHandles.erase(unit);
    // erase returns the following iterator, so the loop advances by itself only when nothing was
    // removed.
    for (auto it = m_pairs.begin(); it != m_pairs.end();)
        it = ((*it)->pUnitA == unit || (*it)->pUnitB == unit) ? m_pairs.erase(it) : std::next(it);
}

// The common gate for new units: root and mesh must exist, the name must be free, the unit limit
// not reached and a valid surface set. The two output pointers are written only on success, so
// callers must not use them after false.
bool UnitManager::FindNewUnitObjects(const std::string& rootName, const std::string& geomName,
                                     const std::string& unitName, GeomObject** root, GeomObject** geom) const
{
    Object* dummy = m_pScene ? m_pScene->FindObject(rootName, ObjectKind::Any) : nullptr;
    if (!dummy || dummy->GetType() != ObjectKind::GeomObject)
    {
        LogPrint(&g_Log, "Error while adding unit. Unit dummy name \"%s\" is incorrect\n", rootName.c_str());
        return false;
    }
    // The scene pointer is not null here: without a scene the dummy stays null and the method has
    // already returned.
    GeomObject* mesh = m_pScene->GetObjectByName(geomName);
    if (!mesh)
    {
        LogPrint(&g_Log, "Error while adding unit. Unit mesh name \"%s\" is incorrect\n", geomName.c_str());
        return false;
    }
    if (FindUnit(unitName))
    {
        LogPrint(&g_Log, "Error while adding unit. Unit with name \"%s\" already exist.\n", unitName.c_str());
        return false;
    }
    if (m_units.size() >= ScriptCharges::kMaxUnits)
    {
        LogPrint(&g_Log, "Error while adding unit \"%s\": the unit manager already holds %zu units.\n",
                 unitName.c_str(), m_units.size());
        return false;
    }
    if (!m_pSurface || !m_pSurface->IsValid())
    {
        LogPrint(&g_Log, "Error while adding unit \"%s\": the unit manager has no walkable surface.\n",
                 unitName.c_str());
        return false;
    }
    // A type-0 object is a geometry object.
    *root = static_cast<GeomObject*>(dummy);
    *geom = mesh;
    return true;
}

// Gives the unit its objects, name, scene, surface and manager, then files it. From here on the
// manager owns it and must free it through DeleteUnit or the destructor.
void UnitManager::Enlist(CUnit* unit, GeomObject* root, GeomObject* geom, const std::string& unitName)
{
    unit->SetRootObject(root);
    unit->SetGeomObject(geom);
    unit->SetName(unitName);
    unit->SetScene(m_pScene);
    unit->SetSurface(m_pSurface);
    // The counter only grows here, so each new unit starts behind the earlier ones; with ids 0, 1
    // and 2 taken it gets 3.
    unit->SetPriority(m_nextId++);
    unit->SetManager(this);
    m_units.push_back(unit);
    // Sorting the whole list again also picks up priorities that were changed since the last unit
    // was added.
    std::sort(m_units.begin(), m_units.end(), ByPriority);
}

// Lets the script class construct the unit, so that the object scripts hold and the C++ unit
// belong together. Returns null when a check fails, the work charge is refused or the class gives
// no unit.
CUnit* UnitManager::CreateUnit(const std::string& rootName, const std::string& geomName,
                               const std::string& unitName, const std::string& functionName, lua_State* L)
{
    GeomObject *root = nullptr, *geom = nullptr;
    if (!FindNewUnitObjects(rootName, geomName, unitName, &root, &geom))
        return nullptr;
    // Charged after the name checks, so a call with wrong names costs the script no steps.
    if (!L || !ScriptCharges::ChargeWork(L, ScriptCharges::kStepsPerUnit, "UnitManager::CreateUnit"))
        return nullptr;
    CUnit* unit = nullptr;
    LuaProtected(L, "UnitManager::CreateUnit", [&](lua_State* S) {
        const int top = lua_gettop(S);
        // The class is called like a global function with no arguments. If that call fails, an
        // error message takes the place of the object; unit stays null and lua_settop clears the
        // stack.
        lua_getfield(S, LUA_GLOBALSINDEX, CUnit::className);
        if (lua_pcall(S, 0, 1, 0) == 0)
            unit = LuaClass<CUnit>::Test(S, -1);
        if (!unit)
        {
            LogPrint(&g_Log, "Error while adding unit \"%s\": the script state has no \"Unit\" class.\n",
                     unitName.c_str());
            lua_settop(S, top);
            return;
        }
        LuaObjectHandle* handle = LuaClass<CUnit>::TestHandle(S, -1);
        // The object ends up with two references: the global lets scripts reach it by name, and
        // the registry reference keeps it from being collected if a script overwrites that global.
        LuaSetGlobal(S, unitName.c_str());
        lua_getfield(S, LUA_GLOBALSINDEX, unitName.c_str());
        unit->SetTableRef(luaL_ref(S, LUA_REGISTRYINDEX));
        Enlist(unit, root, geom, unitName);
        // The handle is remembered so that DetachLuaObject can cut the tie without entering the
        // Lua state.
        m_luaHandles[unit] = handle;
        // Done last, when the unit already has its name, scene, surface and table reference.
        unit->CreateCoroutine(S, functionName);
        lua_settop(S, top);
    });
    return unit;
}

// Variant without a script side: the unit gets no Lua object and no coroutine, and no entry is
// made in m_luaHandles.
CUnit* UnitManager::CreateUnit(const std::string& rootName, const std::string& geomName,
                               const std::string& unitName)
{
    GeomObject *root = nullptr, *geom = nullptr;
    if (!FindNewUnitObjects(rootName, geomName, unitName, &root, &geom))
        return nullptr;
    CUnit* unit = new CUnit();
    Enlist(unit, root, geom, unitName);
    return unit;
}

CUnit* UnitManager::FindUnit(const std::string& name) const
{
    for (CUnit* unit : m_units)
        if (unit->GetName() == name)
            return unit;
    return nullptr;
}

// Separates a unit from its Lua object so that only C++ frees it. A second call finds no handle
// and a table reference of -1, and returns early.
void UnitManager::DetachLuaObject(CUnit* unit)
{
    // The unit is taken from its Lua object by hand first: that calls no Lua function,
    // so even when the state cannot be entered (its memory full) its collector will not
    // delete the unit a second time. The registry reference keeps the userdata alive
    // until the protected part below lets it go.
    const auto handle = m_luaHandles.find(unit);
    if (handle != m_luaHandles.end())
    {
        if (handle->second && handle->second->object == unit)
        {
            handle->second->object = nullptr;
            // Freed by the manager now, not by the collector.
            LuaReturnEngineMemory(m_pLua, LuaClass<CUnit>::kBytes);
        }
        m_luaHandles.erase(handle);
    }
    // A unit that was created without Lua ends here; it has no registry entry or global to clear.
    if (!m_pLua || unit->GetTableRef() == -1)
        return;
    LuaProtected(m_pLua, "UnitManager::DetachLuaObject", [unit](lua_State* L) {
        lua_rawgeti(L, LUA_REGISTRYINDEX, unit->GetTableRef());
        LuaClass<CUnit>::Detach(L, -1);
        lua_pop(L, 1);
        // The reference is released only after Detach has worked on the object, since until then
        // it may be the last thing keeping the userdata alive.
        luaL_unref(L, LUA_REGISTRYINDEX, unit->GetTableRef());
        unit->SetTableRef(-1);
        // Only the global that still names this unit's object is cleared.
        lua_getfield(L, LUA_GLOBALSINDEX, unit->GetName().c_str());
        // A script may have assigned another value to this name. A number, a table or a userdata
        // that has a metatable does not count as this unit's object, and the global is then left
        // as it is.
        const bool ours = lua_type(L, -1) == LUA_TUSERDATA && !lua_getmetatable(L, -1);
        lua_pop(L, 1);
        if (ours)
        {
            lua_pushnil(L);
            LuaSetGlobal(L, unit->GetName().c_str());
        }
    });
    unit->ReleaseCoroutines(m_pLua);
}

// Detaching comes first because it needs the unit's name and references; ForgetUnit then removes
// it from the searches, so its name is free again at once, even when the memory is released later.
void UnitManager::DeleteUnit(CUnit* unit)
{
    DetachLuaObject(unit);
    ForgetUnit(unit);
    unit->SetManager(nullptr);
    if (m_bUpdating)
    {
        // Its own coroutine may be running: freed after the frame.
        unit->MarkDeleted();
        m_deleteAfterUpdate.push_back(unit);
        return;
    }
    delete unit;
}

void UnitManager::RemoveUnit(const std::string& name)
{
    CUnit* unit = FindUnit(name);
    if (!unit)
    {
        LogPrint(&g_Log, "Error while deleting unit. No unit with name. \"%s\"\n", name.c_str());
        return;
    }
    DeleteUnit(unit);
}

// Shared checks of the clone methods. An empty postfix is refused because the copy would get
// exactly the name of its source.
CUnit* UnitManager::CheckCloneSource(const std::string& source, const std::string& postfix,
                                     const char* function) const
{
    CUnit* from = FindUnit(source);
    if (!from)
    {
        LogPrint(&g_Log, "Error at function UnitManager::%s no unit with name %s.\n", function,
                 source.c_str());
        return nullptr;
    }
    if (postfix.empty())
    {
        LogPrint(&g_Log,
                 "Error at function UnitManager::%s bad clone name postfix (postfix is empty string).\n",
                 function);
        return nullptr;
    }
    return from;
}

bool UnitManager::CloneNameTaken(const std::string& source, const std::string& postfix,
                                 const char* function) const
{
    if (!FindUnit(source + postfix))
        return false;
    LogPrint(&g_Log,
             "Error at function UnitManager::%s bad clone name postfix (unit with name %s already exist).\n",
             function, (source + postfix).c_str());
    return true;
}

// Copies the objects first, because CreateUnit looks them up by name. With unit "A", root
// "A_root", mesh "A_mesh" and postfix "_2", it asks for "A_root_2" and "A_mesh_2" and names the
// unit "A_2".
CUnit* UnitManager::CloneUnit(const std::string& source, const std::string& postfix,
                              const std::string& functionName, lua_State* L)
{
    CUnit* from = CheckCloneSource(source, postfix, "Clone");
    if (!from)
        return nullptr;
    if (functionName.empty())
    {
        LogPrint(&g_Log, "Error at function UnitManager::Clone bad AI function name (AI function name is "
                         "empty string).\n");
        return nullptr;
    }
    if (CloneNameTaken(source, postfix, "Clone"))
        return nullptr;
    if (!CloneObjectHierarchy(from->GetRootObject(), postfix, L))
        return nullptr;
    CUnit* unit = CreateUnit(from->GetRootObject()->GetName() + postfix,
                             from->GetGeomObject()->GetName() + postfix, source + postfix, functionName, L);
    // Settings can be copied only now, once the new unit exists; CreateUnit may still have refused
    // it, for instance at the unit limit.
    if (unit)
        unit->CopySettings(*from);
    return unit;
}

CUnit* UnitManager::CloneUnit(const std::string& source, const std::string& postfix)
{
    CUnit* from = CheckCloneSource(source, postfix, "Clone");
    if (!from)
        return nullptr;
    if (CloneNameTaken(source, postfix, "Clone"))
        return nullptr;
    if (!CloneObjectHierarchy(from->GetRootObject(), postfix))
        return nullptr;
    CUnit* unit = CreateUnit(from->GetRootObject()->GetName() + postfix,
                             from->GetGeomObject()->GetName() + postfix, source + postfix);
    if (unit)
        unit->CopySettings(*from);
    return unit;
}

// Copies only the scene objects and registers no unit, yet still refuses a postfix that would lead
// to the name of an existing unit.
bool UnitManager::CloneUnitHierarchy(const std::string& source, const std::string& postfix)
{
    CUnit* from = CheckCloneSource(source, postfix, "CloneUnitHierarchy");
    if (!from)
        return false;
    if (CloneNameTaken(source, postfix, "CloneUnitHierarchy"))
        return false;
    return CloneObjectHierarchy(from->GetRootObject(), postfix);
}

// Copies a tree in separate passes: list the objects, check all names, charge the cost, make the
// copies, then link them. Every refusal comes before the first allocation, so a false result
// leaves the scene unchanged.
bool UnitManager::CloneObjectHierarchy(Object* root, const std::string& postfix, lua_State* chargeTo)
{
    if (!root || !m_pScene)
        return false;
    std::vector<Object*> order;
    // Breadth-first walk, so a parent always stands before its children in order. A root without
    // children gives a list of one.
    std::deque<Object*> queue = {root};
    while (!queue.empty())
    {
        Object* object = queue.front();
        queue.pop_front();
        order.push_back(object);
        for (Object* child : object->GetChildren())
            queue.push_back(child);
    }
    // The scene keeps one object per name: a copy under a taken name would hang in the
    // tree without being indexed or owned, so then nothing is copied.
    for (Object* object : order)
    {
        const ObjectKind kind = object->GetType();
        if ((kind == ObjectKind::GeomObject || kind == ObjectKind::Plain) &&
            m_pScene->FindObject(object->GetName() + postfix, ObjectKind::Any))
        {
            LogPrint(&g_Log, "[Clone] ERROR: Scene already contains object with name %s\n",
                     (object->GetName() + postfix).c_str());
            return false;
        }
    }
    // Only geometry and plain objects are copied, so only these are charged for; other kinds in
    // the tree are passed over.
    std::vector<Object*> copied;
    for (Object* object : order)
        if (object->GetType() == ObjectKind::GeomObject || object->GetType() == ObjectKind::Plain)
            copied.push_back(object);
    if (!ScriptCharges::ChargeCopy(chargeTo, copied, m_bCloneUnitMeshes, "UnitManager::CloneObjectHierarchy"))
        return false;
    // Maps each original to its copy, so that the linking pass can translate parent pointers.
    std::map<Object*, Object*> copies;
    for (Object* object : order)
    {
        Object* copy = nullptr;
        if (object->GetType() == ObjectKind::GeomObject)
            copy = new GeomObject(*static_cast<GeomObject*>(object), object->GetName() + postfix,
                                  m_bCloneUnitMeshes);
        else if (object->GetType() == ObjectKind::Plain)
            copy = new Object(*object, object->GetName() + postfix);
        if (copy)
            copies[object] = copy;
    }
    for (Object* object : order)
    {
        auto found = copies.find(object);
        if (found == copies.end())
            continue;
        Object* copy = found->second;
        Object* parent = object->GetParent();
        // A copied parent is replaced by its copy. The root's parent lies outside the tree, so the
        // new root becomes a sibling of the old one. A child of an object that was not copied also
        // stays under that original parent.
        auto parentCopy = copies.find(parent);
        if (parentCopy != copies.end())
            parent = parentCopy->second;
        // The copy may already hang under a parent after construction; it is taken off there first
        // so that it does not end up in two child lists.
        if (copy->GetParent())
            copy->GetParent()->RemoveChild(copy);
        if (parent)
            parent->AddChild(copy);
        m_pScene->AddObject(copy);
        if (copy->GetType() == ObjectKind::GeomObject)
        {
            GeomObject* geom = static_cast<GeomObject*>(copy);
            for (int i = 0; i < geom->GetMeshCount(); ++i)
                if (Mesh* mesh = geom->GetMesh(i))
                    mesh->AddNamePrefix(postfix);
        }
    }
    return true;
}

// Runs one frame. Pairs are handled before the units, so a unit told to slow down, stop or step
// aside already acts on it in this update.
void UnitManager::Update(lua_State* L)
{
    const int before = L ? lua_gettop(L) : 0;
    LuaResetBudget(L);
    if (g_unitAvoidance)
    {
        FindPairs();
        // A true result from ResolvePair means the pair is settled and can go; the others stay for
        // the next frame.
        for (auto it = m_pairs.begin(); it != m_pairs.end();)
            it = ResolvePair(**it) ? m_pairs.erase(it) : std::next(it);
    }
    m_bUpdating = true;
    // A script may create or delete units while they update: walk a copy.
    const std::vector<CUnit*> units = m_units;
    // The copy can still name units removed earlier in this loop. Their memory is valid because
    // DeleteUnit only queues them while m_bUpdating is set, and these tests skip them. Units
    // created during the loop are not in the copy and get their first update in the next frame.
    for (CUnit* unit : units)
        if (!unit->IsDeleted() && std::find(m_units.begin(), m_units.end(), unit) != m_units.end())
            unit->Update(L);
    m_bUpdating = false;
    for (CUnit* unit : m_deleteAfterUpdate)
        delete unit;
    m_deleteAfterUpdate.clear();
    // The units should leave the Lua stack as they found it; a leftover value per frame would let
    // it grow without end. The difference is only logged, not corrected.
    if (L && lua_gettop(L) != before)
    {
        LogPrint(&g_Log, "ERROR: Function UnitManager:Update stack size error. \n");
        LogPrint(&g_Log, "       Stack size before %d after %d\n", before, lua_gettop(L));
    }
    if (m_bOutputDebugInfo)
        DrawCustomPaths();
}

// Moves both units along their paths in steps of 1/30 up to about 1.5 ahead and reports whether
// they come closer than the sum of their radii. At speed 3 a unit advances 0.1 per step, so about
// 4.5 in all. The meeting point is written only on contact and may be null.
bool UnitManager::PredictCollision(CUnit* a, CUnit* b, D3DXVECTOR3* meeting, bool cruise)
{
    const float sumR = a->GetRadius() + b->GetRadius();
    const D3DXVECTOR3 apart = a->GetPosition() - b->GetPosition();
    // Cheap early exit before the path walk: with radii of 0.5 each, units more than 20 apart are
    // not examined.
    if (D3DXVec3Length(&apart) > sumR * 20.0f)
        return false;
    float dA = a->GetPositionOnPath(), dB = b->GetPositionOnPath();
    const float speedA = cruise ? CruiseSpeed(a) : a->GetSpeed();
    const float speedB = cruise ? CruiseSpeed(b) : b->GetSpeed();
    float t = 0.0f;
    bool contact = false;
    while (!contact)
    {
        D3DXVECTOR3 pA, pB;
        float qA = dA, qB = dB;
        // If either path gives no position for that distance, the search ends without a contact.
        // The lookups get copies of the distances, so dA and dB count on unchanged.
        if (!a->GetPath().GetPositionAtDistance(qA, &pA) || !b->GetPath().GetPositionAtDistance(qB, &pB))
            return contact;
        const D3DXVECTOR3 d = pA - pB;
        if (D3DXVec3LengthSq(&d) < sumR * sumR)
        {
            contact = true;
            if (meeting)
                *meeting = (pA + pB) * 0.5f;
        }
        dA += speedA * (1.0f / 30.0f);
        dB += speedB * (1.0f / 30.0f);
        t += 0.033333335f;
        if (!(t < 1.5f))
            break;
    }
    return contact;
}

// Order does not matter: (a, b) and (b, a) are the same pair.
bool UnitManager::HasPair(const CUnit* a, const CUnit* b) const
{
    for (const auto& pair : m_pairs)
        if ((pair->pUnitA == a && pair->pUnitB == b) || (pair->pUnitA == b && pair->pUnitB == a))
            return true;
    return false;
}

// Tests each two units once, because j starts behind i; 10 units make 45 tests. Pairs already
// being handled are skipped, or a second record would send conflicting orders to the same units.
void UnitManager::FindPairs()
{
    if (m_units.size() < 2)
        return;
    for (std::size_t i = 0; i < m_units.size(); ++i)
        for (std::size_t j = i + 1; j < m_units.size(); ++j)
        {
            if (HasPair(m_units[i], m_units[j]))
                continue;
            D3DXVECTOR3 meeting;
            if (PredictCollision(m_units[i], m_units[j], &meeting, false))
            {
                auto pair = std::make_shared<UnitPair>();
                pair->pUnitA = m_units[i];
                pair->pUnitB = m_units[j];
                pair->vMeetingPoint = meeting;
                m_pairs.push_back(pair);
            }
        }
}

// Small state machine for one pair. State 0 picks a manoeuvre, state 1 waits for it to finish, and
// state 2 waits while a unit is still busy with another encounter. Returns true once both units
// have been resumed.
bool UnitManager::ResolvePair(UnitPair& pair)
{
    CUnit* a = pair.pUnitA;
    CUnit* b = pair.pUnitB;
    const float now = static_cast<float>(m_timer.GetTime());
    if (pair.state == 0)
    {
        // One of them is already evading someone else. That manoeuvre is left alone, the unit that
        // is not evading stops, and the pair waits in state 2.
        if (a->GetState() == kUnitResolve || b->GetState() == kUnitResolve)
        {
            pair.state = 2;
            if (a->GetState() != kUnitResolve)
                a->Stop();
            if (b->GetState() != kUnitResolve)
                b->Stop();
            return false;
        }
        D3DXVECTOR3 hA = a->GetDirection(), hB = b->GetDirection();
        hA.z = hB.z = 0;
        D3DXVec3Normalize(&hA, &hA);
        D3DXVec3Normalize(&hB, &hB);
        // The dot product of two unit vectors can come out slightly above 1 through rounding, and
        // acos would then give NaN; the clamp prevents that.
        const float angle = std::acos(std::max(-1.0f, std::min(1.0f, D3DXVec3Dot(&hA, &hB))));
        const D3DXVECTOR3 toA = pair.vMeetingPoint - a->GetPosition(),
                          toB = pair.vMeetingPoint - b->GetPosition();
        // Time to reach the meeting point in a straight line. A standing unit gets 0, which also
        // avoids a division by zero.
        const float tA = a->GetSpeed() > 0 ? D3DXVec3Length(&toA) / a->GetSpeed() : 0.0f;
        const float tB = b->GetSpeed() > 0 ? D3DXVec3Length(&toB) / b->GetSpeed() : 0.0f;
        // The limits are 20 and 150 degrees. In between the paths cross, and the unit that arrives
        // later slows down: at speed 2 with distances 4 and 6 the times are 2 and 3, so b yields.
        // On a tie it is a.
        if (angle >= 0.3490659f && angle <= 2.617994f)
            (tB > tA ? b : a)->SlowDown(0.5f);
        else
        {
            const D3DXVECTOR3 up(0, 0, 1);
            // Sideways direction of length 1: facing (0,1,0) gives (1,0,0).
            auto side = [&](CUnit* u) {
                D3DXVECTOR3 s, d = u->GetDirection();
                D3DXVec3Cross(&s, &d, &up);
                D3DXVec3Normalize(&s, &s);
                return s;
            };
            const RegularNet& net = m_pSurface->GetNet();
            auto stepB = [&]() {
                const D3DXVECTOR3 s = side(b);
                b->StepAside(net.IsOnNet(b->GetPosition() + s) ? s : -s);
            };
            // For nearly parallel or opposite headings the faster unit steps aside. At equal speed
            // a tries one side, then the other, and b moves only if neither spot is on the net.
            if (b->GetSpeed() > a->GetSpeed())
                stepB();
            else
            {
                const D3DXVECTOR3 s = side(a);
                if (net.IsOnNet(a->GetPosition() + s))
                    a->StepAside(s);
                else if (net.IsOnNet(a->GetPosition() - s))
                    a->StepAside(-s);
                else
                    stepB();
            }
        }
        pair.state = 1;
        pair.fStartTime = now;
        pair.fDuration = std::max(tA, tB);
        return false;
    }
    if (pair.state == 2)
    {
        if (a->GetState() == kUnitResolve || b->GetState() == kUnitResolve)
            return false;
        // Tested at normal speed, since both are about to be resumed. If they would still meet,
        // the pair starts again from state 0.
        if (PredictCollision(a, b, nullptr, true))
        {
            pair.state = 0;
            return false;
        }
        a->Resume();
        b->Resume();
        return true;
    }
    const float elapsed = now - pair.fStartTime;
    // The longer arrival time is the upper limit: with 2 and 3 the pair is released after 3 at the
    // latest.
    if (elapsed > pair.fDuration)
    {
        a->Resume();
        b->Resume();
        return true;
    }
    // Early release, possible only after 1.0 has passed, so the manoeuvre has some time to work
    // before the paths are tested again.
    if (elapsed <= 1.0f || PredictCollision(a, b, nullptr, true))
        return false;
    a->Resume();
    b->Resume();
    return true;
}

// Units that exactly touch do not overlap: with radii of 0.5 each, a distance of 1.0 is still
// free.
bool UnitManager::IsOverlappingOtherUnit(const CUnit* unit) const
{
    for (CUnit* other : m_units)
        if (other != unit &&
            Horizontal(other->GetPosition(), unit->GetPosition()) < other->GetRadius() + unit->GetRadius())
            return true;
    return false;
}

// The given unit is ignored, so its own present place does not block it. With null every unit
// counts and the position is treated as a point of radius 0.
bool UnitManager::IsPositionOccupied(const D3DXVECTOR3& position, const CUnit* unit)
{
    const float radius = unit ? unit->GetRadius() : 0.0f;
    for (CUnit* other : m_units)
        if (other != unit && Horizontal(other->GetPosition(), position) < other->GetRadius() + radius)
            return true;
    return false;
}

// Uses the full distance including height, unlike the overlap tests. On a tie the earlier unit in
// the list wins; null means there is no other unit.
CUnit* UnitManager::GetNearestUnit(const CUnit* unit) const
{
    CUnit* best = nullptr;
    float bestDistance = FLT_MAX;
    for (CUnit* other : m_units)
    {
        if (other == unit)
            continue;
        const D3DXVECTOR3 d = other->GetPosition() - unit->GetPosition();
        const float distance = D3DXVec3Length(&d);
        if (distance < bestDistance)
            bestDistance = distance, best = other;
    }
    return best;
}

D3DXVECTOR3 UnitManager::GetRandomCollectionPosition(const std::string& name) const
{
    NodeCollection* collection = m_pSurface ? m_pSurface->GetNet().FindNodeCollection(name) : nullptr;
    // An empty collection must be caught before the modulo below, which would divide by zero. The
    // origin returned here looks the same to callers as a node at (0,0,0).
    if (!collection || collection->GetNodeCount() == 0)
        return D3DXVECTOR3(0, 0, 0);
    return collection->GetNode(std::rand() % collection->GetNodeCount())->GetPosition();
}

// Reaches only the units present now; the value is not kept for units added later.
void UnitManager::SetUsageFrustumCulling(bool on)
{
    for (CUnit* unit : m_units)
        unit->SetUsageFrustumCulling(on);
}

void UnitManager::SetBoundingBoxScale(float scale)
{
    for (CUnit* unit : m_units)
        unit->SetBoundingBoxScale(scale);
}

// The flag is stored because Update reads it to decide whether custom paths are drawn.
void UnitManager::SetOutputDebugInfo(bool on)
{
    m_bOutputDebugInfo = on;
    for (CUnit* unit : m_units)
        unit->OutputDebugInfo(on);
}

void UnitManager::DrawPairs()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    const D3DXVECTOR3 half(0, 0, 0.5f);
    for (const auto& pair : m_pairs)
    {
        // Red marks a pair whose manoeuvre is running, yellow one that is new or waiting.
        debug->AddMarker(pair->vMeetingPoint, 10.0f,
                         pair->state == 1 ? D3DXCOLOR(1, 0, 0, 1) : D3DXCOLOR(1, 1, 0, 1));
        debug->AddLine(pair->pUnitA->GetPosition() + half, pair->vMeetingPoint + half, D3DXCOLOR(1, 1, 1, 1));
        debug->AddLine(pair->pUnitB->GetPosition() + half, pair->vMeetingPoint + half, D3DXCOLOR(1, 1, 1, 1));
    }
}

void UnitManager::DrawCustomPaths()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    for (const auto& entry : m_customPaths)
        if (entry.second)
            entry.second->DrawDebug(debug);
}
