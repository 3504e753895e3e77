// The unit's fields, binding, lifecycle, settings and coroutines.
#include "Engine/Units/Unit.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneView.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"

#include <lua.hpp>

#include <cfloat>
#include <cstdlib>

bool g_unitAvoidance = false;

namespace
{
const D3DXVECTOR3 kUnset(FLT_MAX, FLT_MAX, FLT_MAX);

bool IsUnset(const D3DXVECTOR3& v)
{
    return v.x == FLT_MAX && v.y == FLT_MAX && v.z == FLT_MAX;
}
} // namespace

CUnit::CUnit()
    : m_pAnimationController(std::make_unique<AnimationController>()), m_vDestination(kUnset),
      m_timer(1.0f, 0.0, GetGlobalTimer()), m_fYaw(FLT_MAX), m_vRoundCentre(kUnset), m_vRoundTarget(kUnset),
      m_vTurnStart(kUnset), m_boxCorners(8, D3DXVECTOR3(0, 0, 0))
{
    D3DXVECTOR3 heading(std::rand() / 32767.0f, std::rand() / 32767.0f, 0.0f);
    if (D3DXVec3Length(&heading) == 0.0f)
        heading.x = 1.0f;
    D3DXVec3Normalize(&m_vDirection, &heading);
}

CUnit::~CUnit()
{
    if (m_pRootObject)
    {
        m_pRootObject->SetVisible(false, false);
        for (Object* child : m_pRootObject->GetChildren())
            if (child && child->GetType() == ObjectKind::GeomObject)
                static_cast<GeomObject*>(child)->SetVisible(false, true);
    }
    if (m_pManager)
        m_pManager->ForgetUnit(this);
    if (m_bDebugOutput)
        LogPrint(&g_Log, "\tUnit \"%s\" deleted.\n", m_sName.c_str());
}

void CUnit::SetRootObject(GeomObject* root)
{
    m_pRootObject = root;
    if (root)
    {
        const float* p = root->GetPosition();
        m_vPosition = D3DXVECTOR3(p[0], p[1], p[2]);
    }
}

void CUnit::SetGeomObject(GeomObject* geom)
{
    m_pGeomObject = geom;
    if (!geom)
        return;
    D3DXVECTOR3 low, high;
    geom->GetBoundingBoxMin(&low, false);
    geom->GetBoundingBoxMax(&high, false);
    m_fRadius = std::max((high.x - low.x) * 0.5f, (high.y - low.y) * 0.5f);
    UpdateBoundingBox();
}

void CUnit::SetSurface(Surface* surface)
{
    m_pSurface = surface;
    m_path.SetSurface(surface);
    if (surface)
        m_fZChangeSpeed = (surface->GetNet().GetCellX() + surface->GetNet().GetCellY()) / 2.0f;
}

void CUnit::CopySettings(const CUnit& f)
{
    m_fSpeed = f.m_fSpeed;
    m_fResolveTime = f.m_fResolveTime;
    m_fWaitUntil = f.m_fWaitUntil;
    m_fYaw = f.m_fYaw;
    m_fRotationSpeed = f.m_fRotationSpeed;
    m_fZChangeSpeed = f.m_fZChangeSpeed;
    m_state = f.m_state;
    m_iAvoidSide = f.m_iAvoidSide;
    m_bPositionFromSurface = f.m_bPositionFromSurface;
    m_bAllowPriorityWhileResolving = f.m_bAllowPriorityWhileResolving;
    m_bDebugOutput = f.m_bDebugOutput;
    m_bAvoidCollisions = f.m_bAvoidCollisions;
    m_fAvoidUntil = f.m_fAvoidUntil;
    m_bUseAcceleration = f.m_bUseAcceleration;
    m_fMaxSpeed = f.m_fMaxSpeed;
    m_fMinSpeed = f.m_fMinSpeed;
    m_fAccelerationDist = f.m_fAccelerationDist;
    m_fDecelerationDist = f.m_fDecelerationDist;
    m_bUseRotAcceleration = f.m_bUseRotAcceleration;
    m_fMaxRotSpeed = f.m_fMaxRotSpeed;
    m_fMinRotSpeed = f.m_fMinRotSpeed;
    m_fRotAccelerationDist = f.m_fRotAccelerationDist;
    m_fRotDecelerationDist = f.m_fRotDecelerationDist;
    m_bPushLowerPriority = f.m_bPushLowerPriority;
    m_bFrustumCulling = f.m_bFrustumCulling;
    m_fBoundingBoxScale = f.m_fBoundingBoxScale;
    m_fScale = f.m_fScale;
}

const char* CUnit::GetStateName() const
{
    switch (m_state)
    {
    case kUnitMoving:
        return "Moving";
    case kUnitResolve:
        return "Resolve";
    case kUnitAvoid:
        return "Avoid";
    }
    return "";
}

CUnit* CUnit::GetResolvePartner() const
{
    return m_state == kUnitResolve && !m_collided.empty() ? m_collided.front() : nullptr;
}

void CUnit::SetGetPositionFromSurface(bool on)
{
    m_bPositionFromSurface = on;
    m_path.SetCheckSurface(on);
}

void CUnit::SetUseAcceleration(bool on)
{
    if (m_bUseAcceleration && !on)
        m_fSpeed = m_fMaxSpeed;
    m_bUseAcceleration = on;
}

void CUnit::SetUseRotAcceleration(bool on)
{
    if (m_bUseRotAcceleration && !on)
        m_fRotationSpeed = m_fMaxRotSpeed;
    m_bUseRotAcceleration = on;
}

bool CUnit::SetAccelerationType(const std::string& type)
{
    int number = 0;
    if (type == "Automatic")
        number = kAccelerationAutomatic;
    else if (type == "Manual")
        number = kAccelerationManual;
    return SetAccelerationType(number);
}

bool CUnit::SetAccelerationType(int type)
{
    if (type != kAccelerationAutomatic && type != kAccelerationManual)
    {
        LogPrint(&g_Log,
                 "Error at function CUnit::SetAccelerationType, bad acceleration type, only valid values "
                 "are (Automatic, Manual).\n");
        return false;
    }
    m_accelerationType = static_cast<AccelerationType>(type);
    return true;
}

bool CUnit::GetVariable(const std::string& name, std::string& value) const
{
    auto found = m_variables.find(name);
    if (found == m_variables.end())
        return false;
    value = found->second;
    return true;
}

void CUnit::SetDestinationUnset()
{
    m_vDestination = kUnset;
}

bool CUnit::HasDestination() const
{
    return !IsUnset(m_vDestination);
}

// ---- Coroutines

void CUnit::AddCoroutineNamed(lua_State* L, const std::string& functionName, const std::string& globalName,
                              const char* errorLine)
{
    const int top = lua_gettop(L);
    lua_getfield(L, LUA_GLOBALSINDEX, "coroutine");
    lua_getfield(L, -1, "create");
    lua_remove(L, -2);
    lua_getfield(L, LUA_GLOBALSINDEX, m_sName.c_str());
    // The unit's global is a userdata: indexing it reaches the instance's fields.
    if (lua_isnil(L, -1))
        lua_pushnil(L);
    else
        lua_getfield(L, -1, functionName.c_str());
    lua_remove(L, -2);
    if (lua_pcall(L, 1, 1, 0) != 0)
    {
        LogPrint(&g_Log, errorLine, m_sName.c_str(), functionName.c_str());
        const char* error = lua_tostring(L, -1);
        LogPrint(&g_Log, "LUA: %s\n", error ? error : "(no message)");
    }
    lua_pushvalue(L, -1);
    const int ref = luaL_ref(L, LUA_REGISTRYINDEX);
    LuaSetGlobal(L, globalName.c_str());
    m_coroutines.push_back({globalName, ref});
    lua_settop(L, top);
}

void CUnit::CreateCoroutine(lua_State* L, const std::string& functionName)
{
    AddCoroutineNamed(L, functionName, m_sName + "_coroutine",
                      "Error in CUnit::CreateCoroutine (unit: %s, coroutine: %s).\n");
}

void CUnit::AddCoroutine(lua_State* L, const std::string& functionName)
{
    const std::string global = m_sName + "_coroutine" + std::to_string(m_coroutines.size() + 1);
    AddCoroutineNamed(L, functionName, global, "Error in CUnit::AddCoroutine (unit: %s, coroutine: %s).\n");
}

void CUnit::ReleaseCoroutines(lua_State* L)
{
    if (!L)
        return;
    LuaProtected(L, "CUnit::ReleaseCoroutines", [this](lua_State* S) {
        for (UnitCoroutine& c : m_coroutines)
        {
            luaL_unref(S, LUA_REGISTRYINDEX, c.ref);
            lua_pushnil(S);
            LuaSetGlobal(S, c.name.c_str());
        }
    });
    m_coroutines.clear();
}

void CUnit::SwitchOffScript(lua_State* L)
{
    LogPrint(&g_Log, "Error: the script of unit \"%s\" is switched off.\n", m_sName.c_str());
    ReleaseCoroutines(L);
}

void CUnit::ResumeCoroutines(lua_State* L)
{
    if (!L || !m_pManager)
        return;
    for (std::size_t i = 0; i < m_coroutines.size() && !m_bDeleted;)
    {
        const UnitCoroutine entry = m_coroutines[i];
        const int top = lua_gettop(L);
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_pManager->GetResumeRef());
        lua_rawgeti(L, LUA_REGISTRYINDEX, entry.ref);
        if (m_iTableRef == -1)
        {
            lua_getfield(L, LUA_GLOBALSINDEX, m_sName.c_str());
            m_iTableRef = luaL_ref(L, LUA_REGISTRYINDEX);
        }
        lua_rawgeti(L, LUA_REGISTRYINDEX, m_iTableRef);
        bool failed = false;
        const char* error = nullptr;
        if (lua_pcall(L, 2, LUA_MULTRET, 0) != 0)
        {
            failed = true;
            error = lua_tostring(L, -1);
        }
        else if (lua_gettop(L) - top == 2 && lua_type(L, top + 1) == LUA_TBOOLEAN &&
                 !lua_toboolean(L, top + 1))
        {
            failed = true;
            error = lua_tostring(L, top + 2);
        }
        if (failed)
        {
            // A dead coroutine would fail on every later frame: it is logged once and
            // dropped.
            LogPrint(&g_Log, "Error while updating units (coroutine %s).\n", entry.name.c_str());
            LogPrint(&g_Log, "LUA: %s\n", error ? error : "(no message)");
        }
        lua_settop(L, top);
        if (m_bDeleted)
            return;
        if (failed)
        {
            luaL_unref(L, LUA_REGISTRYINDEX, entry.ref);
            if (i < m_coroutines.size() && m_coroutines[i].ref == entry.ref)
                m_coroutines.erase(m_coroutines.begin() + static_cast<std::ptrdiff_t>(i));
            continue;
        }
        ++i;
    }
}

void CUnit::Update(lua_State* L)
{
    UpdateAnimationSet();
    if (L && !m_coroutines.empty() &&
        !LuaProtected(L, "CUnit::Update", [this](lua_State* S) { ResumeCoroutines(S); }))
        SwitchOffScript(L);
    if (m_bDeleted)
        return;
    if (m_bFrustumCulling)
    {
        if (m_pScene)
            UpdateFrustumCulling(m_pScene->GetFrameView());
        else
            UpdateFrustumCulling();
    }
    RefreshSkeleton();
    UpdateSpeedDependentAnimations();
    UpdateCollisionAnimation();
    DrawDebugInfo();
    m_debugStrings.clear();
}
