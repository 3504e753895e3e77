// The script methods of "Unit": arguments are read from the top of the stack, last
// first; a bad argument is logged with the unit's name and answered with the
// documented default, never with a Lua error.
#include "Engine/Units/Unit.h"

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scripting/LuaArguments.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <cmath>

const char* const CUnit::className = "Unit";

const LuaMethodEntry<CUnit> CUnit::methods[] = {
#define VERDALMONT_UNIT_LUA_METHOD(name) {#name, &CUnit::Lua##name},
#include "Engine/Units/UnitMethods.inl"
#undef VERDALMONT_UNIT_LUA_METHOD
    {nullptr, nullptr}};

namespace
{
constexpr float kDegrees = 0.017453294f;
constexpr float kRadians = 57.295776f;

void PushVector(lua_State* L, const D3DXVECTOR3& v)
{
    LuaPushVector(L, v.x, v.y, v.z);
}

// An entry the unit keeps for the script (an animation, a set entry, a variable, a
// debug line): `bytes` of text besides the entry itself.
bool Keep(lua_State* L, std::size_t bytes, const char* caller)
{
    return ScriptCharges::ChargeMemory(L, ScriptCharges::kBytesPerAnimation + bytes, caller);
}

// A search over the surface's net, which may visit every node.
bool ChargeNetSearch(lua_State* L, const Surface* surface, const char* caller)
{
    const long long nodes = surface ? surface->GetNet().GetNodeCount() : 0;
    return ScriptCharges::ChargeWork(L, nodes * ScriptCharges::kStepsPerNetNode, caller);
}
} // namespace

// x, y, z with z on top; outside the unnamed namespace so that LuaTakeArgument finds it.
static bool LuaPopArgument(lua_State* L, D3DXVECTOR3& out)
{
    return LuaPopNumber(L, out.z) && LuaPopNumber(L, out.y) && LuaPopNumber(L, out.x);
}

void CUnit::BadParameter(const char* message) const
{
    LogPrint(&g_Log, "%s", message);
    LogPrint(&g_Log, "\tUnit name: \"%s\"\n", m_sName.c_str());
}

template <typename T, typename Use>
int CUnit::TakeArgument(lua_State* L, const char* message, const char* stackName, Use&& use)
{
    return LuaTakeArgument<T>(
        L, stackName, [this, message] { BadParameter(message); }, use);
}

template <typename T> int CUnit::SetField(lua_State* L, T& field, const char* message, const char* stackName)
{
    return TakeArgument<T>(L, message, stackName, [&field](const T& value) { field = value; });
}

int CUnit::LuaSetPosition(lua_State* L)
{
    return TakeArgument<D3DXVECTOR3>(L, "Units Error: bad parameters at function Unit::SetPosition\n",
                                     nullptr, [this](const D3DXVECTOR3& p) { SetPosition(p); });
}

int CUnit::LuaForceSetPosition(lua_State* L)
{
    return TakeArgument<D3DXVECTOR3>(L, "Units Error: bad parameters at function Unit::ForceSetPosition\n",
                                     "CUnit::ForceSetPosition",
                                     [this](const D3DXVECTOR3& p) { ForceSetPosition(p); });
}

int CUnit::LuaSetRandomPosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 4 + 1;
    float values[4];
    for (int i = 3; i >= 0; --i)
        if (!LuaPopNumber(L, values[i]))
        {
            char line[128];
            std::snprintf(
                line, sizeof(line),
                "Units Error: bad parameter(%d) at function Unit::SetRandomPosition expected number.\n",
                i + 1);
            BadParameter(line);
            lua_pushboolean(L, 0);
            return 1;
        }
    lua_pushboolean(L, SetRandomPosition(D3DXVECTOR3(values[0], values[1], values[2]), values[3]));
    LuaCheckStack(L, "Unit::SetRandomPosition", expected);
    return 1;
}

int CUnit::LuaGetPosition(lua_State* L)
{
    PushVector(L, m_vPosition);
    return 1;
}

int CUnit::LuaGetDirection(lua_State* L)
{
    D3DXVECTOR3 d;
    D3DXVec3Normalize(&d, &m_vDirection);
    PushVector(L, d);
    return 1;
}

int CUnit::LuaGetName(lua_State* L)
{
    lua_pushstring(L, m_sName.c_str());
    return 1;
}

int CUnit::LuaAddMeshAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    float a = 0, b = 0;
    std::string name;
    if (!LuaPopNumber(L, b) || !LuaPopNumber(L, a) || !LuaPopString(L, -1, name))
    {
        BadParameter("Units Error: bad parameters at function Unit::AddMeshAnimation\n");
        return 0;
    }
    if (!Keep(L, name.size(), "Unit::AddMeshAnimation"))
        return 0;
    AddMeshAnimation(name, static_cast<int>(a), static_cast<int>(b));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:AddMeshAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::LuaAddMatrixAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    float a = 0, b = 0;
    std::string name;
    if (!LuaPopNumber(L, b) || !LuaPopNumber(L, a) || !LuaPopString(L, -1, name))
    {
        BadParameter("Units Error: bad parameters at function Unit::AddMatrixAnimation\n");
        return 0;
    }
    if (!Keep(L, name.size(), "Unit::AddMatrixAnimation"))
        return 0;
    AddMatrixAnimation(name, static_cast<int>(a), static_cast<int>(b));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:AddMatrixAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::LuaStartUnblockedAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    bool resetOnEnd = false, startChild = false;
    float cycles = 0;
    std::string name;
    if (!LuaPopBoolean(L, resetOnEnd))
        BadParameter(
            "Units Error: bad parameters (4: bResetOnEnd) at function Unit::StartUnblockedAnimation\n");
    else if (!LuaPopBoolean(L, startChild))
        BadParameter("Units Error: bad parameters (3: bStartChildAnimation) at function "
                     "Unit::StartUnblockedAnimation\n");
    else if (!LuaPopNumber(L, cycles))
        BadParameter(
            "Units Error: bad parameters (2: fNumberOfCycles) at function Unit::StartUnblockedAnimation\n");
    else if (!LuaPopString(L, -1, name))
        BadParameter(
            "Units Error: bad parameters (1: sAnimationName) at function Unit::StartUnblockedAnimation\n");
    else
    {
        StartUnblockedAnimation(name, static_cast<int>(cycles), startChild, resetOnEnd);
        LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:StartUnblockedAnimation stack size error. \n",
                                 expected);
    }
    return 0;
}

int CUnit::LuaGetAnimationLength(lua_State* L)
{
    return m_pAnimationController->GetAnimationLength(L);
}

int CUnit::LuaStopAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool flag = false;
    std::string name;
    if (!LuaPopBoolean(L, flag) || !LuaPopString(L, -1, name))
    {
        BadParameter("Units Error: bad parameters at function Unit::StopAnimation\n");
        return 0;
    }
    StopAnimation(name);
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:StopAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::LuaIsAnimationStarted(lua_State* L)
{
    std::string name;
    lua_pushboolean(L, LuaPopString(L, -1, name) ? IsAnimationStarted(name) : IsAnimationStarted());
    return 1;
}

int CUnit::LuaBuildPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    if (!LuaPopArgument(L, p))
    {
        BadParameter("Units Error: bad parameters at function Unit::BuildPath\n");
        return 0;
    }
    if (!SameDestination(p) && !ChargeNetSearch(L, m_pSurface, "Unit::BuildPath"))
    {
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, BuildPath(p));
    LuaCheckStack(L, "CUnit::BuildPath", expected);
    return 1;
}

int CUnit::LuaFollowPath(lua_State* L)
{
    return TakeArgument<D3DXVECTOR3>(
        L, "Units Error: bad parameters at function Unit::FollowPath (GoToPath)\n", "CUnit::FollowPath",
        [this, L](const D3DXVECTOR3& p) {
            // Only a new destination is searched for.
            if (SameDestination(p) || ChargeNetSearch(L, m_pSurface, "Unit::FollowPath"))
                FollowPathStep(p);
        });
}

int CUnit::LuaFollowRoundPathPos(lua_State* L)
{
    float v[6];
    for (int i = 5; i >= 0; --i)
        if (!LuaPopNumber(L, v[i]))
        {
            char line[128];
            std::snprintf(
                line, sizeof(line),
                "Units Error: bad parameter(%d) at function Unit::FollowRoundPathPos expected number\n",
                i + 1);
            BadParameter(line);
            return 0;
        }
    FollowRoundPathStep(D3DXVECTOR3(v[0], v[1], v[2]), D3DXVECTOR3(v[3], v[4], v[5]));
    return 0;
}

int CUnit::LuaMoveTo(lua_State* L)
{
    return TakeArgument<D3DXVECTOR3>(L, "Units Error: bad parameters at function Unit::MoveTo (GoTo)\n",
                                     "CUnit::MoveTo", [this](const D3DXVECTOR3& p) { MoveToStep(p); });
}

int CUnit::LuaMove(lua_State*)
{
    Move();
    return 0;
}

int CUnit::LuaOnPosition(lua_State* L)
{
    lua_pushboolean(L, m_bOnPosition);
    return 1;
}

int CUnit::Luac_TurnToUnit(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    CUnit* other = lua_type(L, -1) == LUA_TUSERDATA ? LuaClass<CUnit>::Check(L, -1) : nullptr;
    if (!other || !other->m_pRootObject)
    {
        BadParameter("Units Error: bad parameters at function Unit::TurnToUnit (TurnTo)\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pop(L, 1);
    const float* p = other->m_pRootObject->GetPosition();
    lua_pushboolean(L, TurnTowards(D3DXVECTOR3(p[0], p[1], p[2])));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::LuaTurnToPosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    if (!LuaPopArgument(L, p))
    {
        BadParameter("Units Error: bad parameters at function Unit::TurnToPosition (GoTo)\n");
        return 0;
    }
    lua_pushboolean(L, TurnTowards(p));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:TurnToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::LuaTurnToPositionAtOnce(lua_State* L)
{
    const int expected = lua_gettop(L) - 3;
    D3DXVECTOR3 p;
    if (!LuaPopNumber(L, p.z))
        LogPrint(&g_Log,
                 "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(3) expected number(Z "
                 "position.)\n");
    else if (!LuaPopNumber(L, p.y))
        LogPrint(&g_Log,
                 "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(2) expected number(Y "
                 "position.)\n");
    else if (!LuaPopNumber(L, p.x))
        LogPrint(&g_Log,
                 "Error: At function CUnit::TurnToPositionAtOnce wrong parameter(1) expected number(X "
                 "position.)\n");
    else
    {
        TurnToPositionAtOnce(p);
        LuaCheckStack(L, "CUnit::TurnToPositionAtOnce", expected);
    }
    return 0;
}

int CUnit::LuaGetDistanceToUnit(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        BadParameter("Units Error: bad parameters at function Unit::GetDistanceToUnit()\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    CUnit* other = LuaClass<CUnit>::Check(L, -1);
    lua_pop(L, 1);
    lua_pushnumber(L, other ? GetDistanceToUnit(*other) : 0.0f);
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:GetDistanceToUnit stack size error. \n", expected);
    return 1;
}

int CUnit::LuaSetSpeed(lua_State* L)
{
    return TakeArgument<float>(L, "Units Error: bad parameters at function Unit::SetSpeed \n", nullptr,
                               [this](float speed) { SetSpeed(speed); });
}

int CUnit::LuaGetSpeed(lua_State* L)
{
    lua_pushnumber(L, GetSpeed());
    return 1;
}

int CUnit::LuaSetUseSmoothRotation(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Error at function CUnit::SetUseSmoothRotation bad parameter 1, expected boolean.\n",
        "CUnit::SetUseSmoothRotation", [this](bool on) { SetUseSmoothRotation(on); });
}

int CUnit::LuaSetRotationSpeed(lua_State* L)
{
    return TakeArgument<float>(L, "Units Error: bad parameters at function Unit::SetRotationSpeed \n",
                               nullptr, [this](float degrees) { m_fRotationSpeed = degrees * kDegrees; });
}

int CUnit::LuaGetRotationSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fRotationSpeed * kRadians);
    return 1;
}

int CUnit::LuaSetZPosChangeSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetZPosChangeSpeed expected number \n", nullptr,
        [this](float value) {
            if (value < 0)
                LogPrint(&g_Log, "Units Error: Unable to set ZPosChangeSpeed as negative value. \n");
            else
                m_fZChangeSpeed = value;
        });
}

int CUnit::LuaGetZPosChangeSpeed(lua_State* L)
{
    lua_pushnumber(L, m_fZChangeSpeed);
    return 1;
}

int CUnit::LuaGetRadius(lua_State* L)
{
    lua_pushnumber(L, m_fRadius);
    return 1;
}

int CUnit::LuaSetRadius(lua_State* L)
{
    return SetField(L, m_fRadius, "Units Error: bad parameters at function Unit::SetRadius \n", nullptr);
}

int CUnit::LuaSetGetPositionFromSurface(lua_State* L)
{
    return TakeArgument<bool>(L, "Units Error: bad parameters at function Unit::SetGetPositionFromSurface \n",
                              nullptr, [this](bool on) { SetGetPositionFromSurface(on); });
}

int CUnit::LuaSetAllowPriorityWhileResolving(lua_State* L)
{
    return SetField(L, m_bAllowPriorityWhileResolving,
                    "Units Error: bad parameters at function Unit::SetAllowPriorityWhileResolving \n",
                    nullptr);
}

int CUnit::LuaSetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!LuaPopNumber(L, speed))
        BadParameter("Units Error: bad parameter(2) at function Unit::SetAnimationSpeeed. expected number\n");
    else if (!LuaPopString(L, -1, name))
        BadParameter("Units Error: bad parameter(1) at function Unit::SetAnimationSpeeed. expected string\n");
    else
        SetAnimationSpeed(name, speed);
    return 0;
}

int CUnit::LuaOutputDebugInfo(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::OutputDebugInfo expected boolean \n", nullptr,
        [this](bool on) { OutputDebugInfo(on); });
}

int CUnit::LuaAddDebugString(lua_State* L)
{
    return TakeArgument<std::string>(
        L, "Error at function CUnit::AddDebugString bad parameter 1, expected string.\n",
        "CUnit::AddDebugString", [this, L](const std::string& text) {
            if (Keep(L, text.size(), "Unit::AddDebugString"))
                AddDebugString(text);
        });
}

int CUnit::LuaAllowAvoidingCollisions(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::AllowAvoidingCollisions expected boolean \n",
        nullptr, [this](bool on) { SetAvoidCollisions(on); });
}

int CUnit::LuaSetVisible(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::SetVisible expected boolean \n", nullptr,
        [this](bool on) { SetVisible(on); });
}

int CUnit::LuaSetMaxSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetMaxSpeed expected number \n",
        "CUnit::SetMaxSpeed", [this](float value) { SetMaxSpeed(value); });
}

int CUnit::LuaSetMinSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetMinSpeed expected number \n",
        "CUnit::SetMinSpeed", [this](float value) { SetMinSpeed(value); });
}

int CUnit::LuaSetAccelerationDist(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetAccelerationDist expected number \n",
        "CUnit::SetAccelerationDist", [this](float value) { SetAccelerationDist(value); });
}

int CUnit::LuaSetDecelerationDist(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetDecelerationDist expected number \n",
        "CUnit::SetDecelerationDist", [this](float value) { SetDecelerationDist(value); });
}

int CUnit::LuaSetUseAcceleration(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::SetUseAcceleration expected boolean \n",
        "CUnit::SetUseAcceleration", [this](bool on) { SetUseAcceleration(on); });
}

int CUnit::LuaSetAccelerationType(lua_State* L)
{
    return TakeArgument<std::string>(
        L, "Units Error: bad parameter(1) at function Unit::SetAccelerationType expected string. \n",
        "CUnit::SetAccelerationType", [this](const std::string& type) { SetAccelerationType(type); });
}

int CUnit::LuaSetDestSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetDestSpeed expected number. \n",
        "CUnit::SetDestSpeed", [this](float value) { SetDestSpeed(value); });
}

int CUnit::LuaSetMaxRotSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetMaxRotSpeed expected number \n",
        "CUnit::SetMaxRotSpeed", [this](float value) { SetMaxRotSpeed(value); });
}

int CUnit::LuaSetMinRotSpeed(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetMinRotSpeed expected number \n",
        "CUnit::SetMinRotSpeed", [this](float value) { SetMinRotSpeed(value); });
}

int CUnit::LuaSetRotAccelerationDist(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetRotAccelerationDist expected number \n",
        "CUnit::SetRotAccelerationDist", [this](float value) { SetRotAccelerationDist(value); });
}

int CUnit::LuaSetRotDecelerationDist(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetRotDecelerationDist expected number \n",
        "CUnit::SetRotDecelerationDist", [this](float value) { SetRotDecelerationDist(value); });
}

int CUnit::LuaSetUseRotAcceleration(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::SetUseRotAcceleration expected boolean \n",
        "CUnit::SetUseRotAcceleration", [this](bool on) { SetUseRotAcceleration(on); });
}

int CUnit::LuaIsValidSurfacePosition(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    float v[3];
    for (int i = 2; i >= 0; --i)
        if (!LuaPopNumber(L, v[i]))
        {
            char line[128];
            std::snprintf(line, sizeof(line),
                          "Units Error: bad parameter(%d) at function Unit::IsValidSurfacePosition\n", i + 1);
            BadParameter(line);
            lua_pushboolean(L, 0);
            return 1;
        }
    lua_pushboolean(L, IsValidSurfacePosition(v[0], v[1]));
    LuaCheckStack(L, "CUnit::IsValidSurfacePosition", expected);
    return 1;
}

int CUnit::LuaPushLowerPriorityFromPath(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::PushLowerPriorityFromPath expected boolean \n",
        "CUnit::PushLowerPriorityFromPath", [this](bool on) { PushLowerPriorityFromPath(on); });
}

int CUnit::LuaSetUsageFrustumCulling(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Units Error: bad parameter(1) at function Unit::SetUsageFrustumCulling expected boolean \n",
        "CUnit::SetUsageFrustumCulling", [this](bool on) { SetUsageFrustumCulling(on); });
}

int CUnit::LuaLyingInFrustum(lua_State* L)
{
    lua_pushboolean(L, LyingInFrustum());
    return 1;
}

int CUnit::LuaSetBoundingBoxScale(lua_State* L)
{
    return TakeArgument<float>(
        L, "Units Error: bad parameter(1) at function Unit::SetBoundingBoxScale expected number \n",
        "CUnit::SetBoundingBoxScale", [this](float scale) { SetBoundingBoxScale(scale); });
}

int CUnit::LuaGetRandomSurfacePosition(lua_State* L)
{
    if (lua_gettop(L) == 1 && !lua_isnil(L, 1) && !lua_isnumber(L, 1))
    {
        BadParameter(
            "Units Error: bad parameter(1) at function Unit::GetRandomSurfacePosition expected number \n");
        return 0;
    }
    lua_settop(L, 0);
    D3DXVECTOR3 p;
    if (FindRandomFreePosition(&p))
        PushVector(L, p);
    else
        lua_pushnil(L);
    return 1;
}

int CUnit::LuaGetPathLength(lua_State* L)
{
    lua_pushnumber(L, GetPathLength());
    return 1;
}

int CUnit::LuaGetPositionOnPath(lua_State* L)
{
    lua_pushnumber(L, GetPositionOnPath());
    return 1;
}

int CUnit::LuaSetPositionOnPath(lua_State* L)
{
    float distance = 0;
    if (!LuaPopNumber(L, distance))
    {
        BadParameter("Error at function CUnit::SetPositionOnPath bad parameter 1, expected number.\n");
        return 0;
    }
    lua_pushboolean(L, PathPositionTo(distance));
    return 1;
}

int CUnit::LuaSetCustomPath(lua_State* L)
{
    return TakeArgument<std::string>(
        L, "Error at function CUnit::SetCustomPath bad parameter 1, expected string.\n", nullptr,
        [this](const std::string& name) { SetCustomPath(name); });
}

int CUnit::LuaSetPathLoop(lua_State* L)
{
    return TakeArgument<bool>(L, "Error at function CUnit::SetPathLoop bad parameter 1 expected boolean.\n",
                              "CUnit::SetPathLoop", [this](bool on) { SetPathLoop(on); });
}

int CUnit::LuaAddSpeedDependentAnimation(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!LuaPopNumber(L, speed))
        BadParameter(
            "Error at function CUnit::AddSpeedDependentAnimation bad parameter 1, expected number.\n");
    else if (!LuaPopString(L, -1, name))
        BadParameter(
            "Error at function CUnit::AddSpeedDependentAnimation bad parameter 2, expected string.\n");
    else if (Keep(L, name.size(), "Unit::AddSpeedDependentAnimation"))
        AddSpeedDependentAnimation(speed, name);
    return 0;
}

int CUnit::LuaGetNearestUnit(lua_State* L)
{
    if (CUnit* nearest = GetNearestUnit())
        lua_getfield(L, LUA_GLOBALSINDEX, nearest->GetName().c_str());
    else
        lua_pushnil(L);
    return 1;
}

int CUnit::LuaIsInFOV(lua_State* L)
{
    CUnit* other = lua_type(L, -1) == LUA_TUSERDATA ? LuaClass<CUnit>::Check(L, -1) : nullptr;
    if (!other)
    {
        BadParameter("Error at function CUnit::IsInfront bad parameter 1, expected unit.\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pop(L, 1);
    lua_pushboolean(L, IsInFOV(other));
    return 1;
}

int CUnit::LuaSetFOV(lua_State* L)
{
    return TakeArgument<float>(L, "Error at function CUnit::SetFOV bad parameter 1, expected number.\n",
                               "CUnit::SetFOV", [this](float value) { SetFOV(value); });
}

int CUnit::LuaGetGeomObjectName(lua_State* L)
{
    const std::string name = GetGeomObjectName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int CUnit::LuaGetRootDummyName(lua_State* L)
{
    const std::string name = GetRootDummyName();
    lua_pushlstring(L, name.data(), name.size());
    return 1;
}

int CUnit::LuaSetVariable(lua_State* L)
{
    std::string name, value;
    if (!LuaPopString(L, -1, value))
        BadParameter("Error at function CUnit::SetVariable bad parameter 2, expected string.\n");
    else if (!LuaPopString(L, -1, name))
        BadParameter("Error at function CUnit::SetVariable bad parameter 1, expected string.\n");
    else if (Keep(L, name.size() + value.size(), "Unit::SetVariable"))
        SetVariable(name, value);
    return 0;
}

int CUnit::LuaGetVariable(lua_State* L)
{
    std::string name, value;
    if (!LuaPopString(L, -1, name))
    {
        BadParameter("Error at function CUnit::GetVariable bad parameter 1, expected string.\n");
        lua_pushnil(L);
        return 1;
    }
    if (GetVariable(name, value))
        lua_pushlstring(L, value.data(), value.size());
    else
        lua_pushnil(L);
    return 1;
}

int CUnit::LuaSetCollisionExternalAnimation(lua_State* L)
{
    bool resetOnEnd = false, startChild = false;
    float blend = 0, cycles = 0;
    std::string name;
    const char* bad = nullptr;
    if (!LuaPopBoolean(L, resetOnEnd))
        bad = "Units Error: bad parameter 5 at function Unit::SetCollisionExternalAnimation\n";
    else if (!LuaPopBoolean(L, startChild))
        bad = "Units Error: bad parameter 4 at function Unit::SetCollisionExternalAnimation\n";
    else if (!LuaPopNumber(L, blend))
        bad = "Units Error: bad parameter 3 at function Unit::SetCollisionExternalAnimation\n";
    else if (!LuaPopNumber(L, cycles))
        bad = "Units Error: bad parameter 2 at function Unit::SetCollisionExternalAnimation\n";
    else if (!LuaPopString(L, -1, name))
        bad = "Units Error: bad parameter 1 at function Unit::SetCollisionExternalAnimation\n";
    if (bad)
    {
        BadParameter(bad);
        return 0;
    }
    SetCollisionExternalAnimation(name, static_cast<int>(cycles), blend, startChild, resetOnEnd);
    return 0;
}

int CUnit::LuaEnableCollisionExtarnalAnimation(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Error at function CUnit::EnableCollisionExtarnalAnimation bad parameter 1, expected boolean.\n",
        "CUnit::EnableCollisionExtarnalAnimation", [this](bool on) { EnableCollisionExtarnalAnimation(on); });
}

int CUnit::LuaSetUseSmoothPath(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Error at function CUnit::SetUseSmoothPath bad parameter 1, expected boolean.\n",
        "CUnit::SetUseSmoothPath", [this](bool on) { SetUseSmoothPath(on); });
}

int CUnit::LuaSetScale(lua_State* L)
{
    return TakeArgument<float>(L, "Error at function CUnit::SetScale bad parameter 1, expected float.\n",
                               nullptr, [this](float scale) { SetScale(scale); });
}

int CUnit::LuaGetScale(lua_State* L)
{
    lua_pushnumber(L, GetScale());
    return 1;
}

int CUnit::LuaSetUseAnimationSet(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Error at function CUnit::SetUseAnimationSet bad parameter 1, expected boolean.\n",
        "CUnit::SetUseAnimationSet", [this](bool on) { SetUseAnimationSet(on); });
}

int CUnit::LuaAddAnimationToSet(lua_State* L)
{
    return TakeArgument<std::string>(
        L, "Error at function CUnit::AddAnimationToSet bad parameter 1, expected string.\n", nullptr,
        [this, L](const std::string& name) {
            if (Keep(L, name.size(), "Unit::AddAnimationToSet"))
                AddAnimationToSet(name);
        });
}

int CUnit::LuaClearAnimationSet(lua_State*)
{
    ClearAnimationSet();
    return 0;
}

int CUnit::LuaAddSetAnimationParameters(lua_State* L)
{
    float s0 = 0, s1 = 0;
    std::string name;
    if (!LuaPopNumber(L, s1))
        BadParameter(
            "Error at function CUnit::AddSetAnimationParameters bad parameter 3, expected number.\n");
    else if (!LuaPopNumber(L, s0))
        BadParameter(
            "Error at function CUnit::AddSetAnimationParameters bad parameter 2, expected number.\n");
    else if (!LuaPopString(L, -1, name))
        BadParameter(
            "Error at function CUnit::AddSetAnimationParameters bad parameter 1, expected string.\n");
    else if (Keep(L, name.size(), "Unit::AddSetAnimationParameters"))
        AddSetAnimationParameters(name, s0, s1);
    return 0;
}

int CUnit::LuaGetAnimationSpeed(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        BadParameter("Error at function CUnit::GetAnimationSpeed bad parameter 1, expected string.\n");
        return 0;
    }
    lua_pushnumber(L, GetAnimationSpeed(name));
    return 1;
}

int CUnit::LuaSetAnimationSetLoop(lua_State* L)
{
    return TakeArgument<bool>(
        L, "Error at function CUnit::SetAnimationSetLoop bad parameter 1, expected boolean.\n",
        "CUnit::SetAnimationSetLoop", [this](bool on) { SetAnimationSetLoop(on); });
}

int CUnit::LuaGetNumAnimationsInSet(lua_State* L)
{
    lua_pushnumber(L, GetNumAnimationsInSet());
    return 1;
}

int CUnit::LuaGetCurrentSetAnimation(lua_State* L)
{
    lua_pushstring(L, GetCurrentSetAnimation().c_str());
    return 1;
}

int CUnit::LuaAddCoroutine(lua_State* L)
{
    return TakeArgument<std::string>(
        L, "Error at function CUnit::AddCoroutine bad parameter 1, expected string.\n", nullptr,
        [this, L](const std::string& name) {
            if (Keep(L, name.size(), "Unit::AddCoroutine"))
                AddCoroutine(L, name);
        });
}

int CUnit::LuaGetUnitState(lua_State* L)
{
    lua_pushstring(L, GetStateName());
    return 1;
}

int CUnit::LuaWasCollisionDetected(lua_State* L)
{
    lua_pushboolean(L, WasCollisionDetected());
    return 1;
}

int CUnit::LuaSetUserAngles(lua_State* L)
{
    return TakeArgument<D3DXVECTOR3>(L, "Units Error: bad parameters at function Unit::SetUserAngles\n",
                                     "CUnit::SetUserAngles",
                                     [this](const D3DXVECTOR3& v) { SetUserAngles(v); });
}

int CUnit::LuaGetCurrentMoveSpeed(lua_State* L)
{
    lua_pushnumber(L, GetSpeed());
    return 1;
}

int CUnit::LuaTurnByAngle(lua_State* L)
{
    return TakeArgument<float>(L, "Error at function CUnit::TurnByAngle bad parameter 1, expected float.\n",
                               nullptr, [this](float angle) { TurnByAngle(angle); });
}

// ---- Methods that take scene objects, transitions and further animation forms

namespace
{
// An object wrapper's instance whose handle no longer names a wrapper (its wrapper was
// taken away while the state could not be entered): popped, and told apart from a
// wrapper that has no object.
bool HoldsNoWrapper(lua_State* L)
{
    LuaObjectHandle* handle = LuaClass<lua_Object>::TestHandle(L, -1);
    if (!handle)
        handle = LuaClass<lua_GeomObject>::TestHandle(L, -1);
    if (!handle || handle->object)
        return false;
    lua_pop(L, 1);
    return true;
}
} // namespace

Object* CUnit::PopObject(lua_State* L, bool* isUserdata)
{
    *isUserdata = lua_type(L, -1) == LUA_TUSERDATA;
    if (!*isUserdata)
        return nullptr;
    lua_Object* wrapper = LuaClass<lua_Object>::Test(L, -1);
    if (!wrapper)
        wrapper = LuaClass<lua_GeomObject>::Test(L, -1);
    if (!wrapper)
        wrapper = LuaClass<lua_Object>::Check(L, -1);
    lua_pop(L, 1);
    return wrapper ? wrapper->GetWrappedObject() : nullptr;
}

int CUnit::LuaAddSkeletalAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    float first = 0, second = 0;
    std::string name, secondText, objectName;
    if (!LuaPopNumber(L, second) || !LuaPopNumber(L, first) || !LuaPopString(L, -1, objectName) ||
        !LuaPopString(L, -1, secondText) || !LuaPopString(L, -1, name))
    {
        BadParameter("Units Error: bad parameters at function Unit::AddSkeletalAnimation\n");
        return 0;
    }
    // The skinning keeps a copy of the unit's geometry.
    if (!Keep(L, name.size(), "Unit::AddSkeletalAnimation") ||
        (m_pGeomObject && !ScriptCharges::ChargeCopy(L, {m_pGeomObject}, true, "Unit::AddSkeletalAnimation")))
        return 0;
    AddSkeletalAnimation(name, secondText, objectName, static_cast<int>(first), static_cast<int>(second));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:InitAnimation stack size error. \n", expected);
    return 0;
}

int CUnit::LuaStartUnblockedAnimationBlending(lua_State* L)
{
    const int expected = lua_gettop(L) - 5;
    bool resetOnEnd = false, startChild = false;
    float blend = 0, cycles = 0;
    std::string name;
    const char* bad = nullptr;
    if (!LuaPopBoolean(L, resetOnEnd))
        bad = "Units Error: bad parameter 5 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!LuaPopBoolean(L, startChild))
        bad = "Units Error: bad parameter 4 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!LuaPopNumber(L, blend))
        bad = "Units Error: bad parameter 3 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!LuaPopNumber(L, cycles))
        bad = "Units Error: bad parameter 2 at function Unit::StartUnblockedAnimationBlending\n";
    else if (!LuaPopString(L, -1, name))
        bad = "Units Error: bad parameter 1 at function Unit::StartUnblockedAnimationBlending\n";
    if (bad)
    {
        BadParameter(bad);
        return 0;
    }
    StartUnblockedAnimationBlending(name, static_cast<int>(cycles), blend, startChild, resetOnEnd);
    LuaCheckStack(L, "CUnit::StartUnblockedAnimationBlending", expected);
    return 0;
}

int CUnit::LuaFollowRoundPath(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool userdata = false;
    Object* target = PopObject(L, &userdata);
    if (!target)
    {
        LogPrint(&g_Log,
                 "Error at function CUnit::FollowRoundPath bad parameter(2). Expected lua_Object. \n");
        return 0;
    }
    Object* centre = PopObject(L, &userdata);
    if (!centre)
    {
        LogPrint(&g_Log,
                 "Error at function CUnit::FollowRoundPath bad parameter(1). Expected lua_Object. \n");
        return 0;
    }
    FollowRoundPath(centre, target);
    LuaCheckStack(L, "CUnit::FollowRoundPath", expected);
    return 0;
}

int CUnit::LuaTurnToObject(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    bool userdata = false;
    Object* object = PopObject(L, &userdata);
    if (!object)
    {
        BadParameter("Units Error: bad parameters at function Unit::TurnToObject (TurnTo)\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    const float* p = object->GetPosition();
    lua_pushboolean(L, TurnTowards(D3DXVECTOR3(p[0], p[1], p[2])));
    LuaCheckStackBeforeAfter(L, "ERROR: Function Unit:TurnTo stack size error. \n", expected);
    return 1;
}

int CUnit::LuaTurnToPathDirection(lua_State* L)
{
    const int expected = lua_gettop(L) - 3 + 1;
    D3DXVECTOR3 p;
    if (!LuaPopArgument(L, p))
    {
        BadParameter("Units Error: bad parameters at function Unit::TurnToPathDirection (GoTo)\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushboolean(L, TurnToPathDirection(p));
    LuaCheckStack(L, "CUnit::TurnToPathDirection", expected);
    return 1;
}

int CUnit::LuaGetDistanceToObject(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    bool userdata = false;
    Object* object = PopObject(L, &userdata);
    if (!userdata)
    {
        BadParameter("Units Error: bad parameters at function Unit::GetDistanceToObject()\n");
        lua_pushboolean(L, 0);
        return 1;
    }
    lua_pushnumber(L, object ? GetDistanceToObject(*object) : 0.0f);
    LuaCheckStack(L, "CUnit::GetDistanceToObject", expected);
    return 1;
}

int CUnit::LuaLink(lua_State* L)
{
    bool userdata = false;
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        BadParameter("Units Error: bad parameters at function Unit::Link\n");
        return 0;
    }
    if (HoldsNoWrapper(L))
    {
        LogPrint(&g_Log, "CUnit::Link wrong argument passed\n");
        return 0;
    }
    Object* object = PopObject(L, &userdata);
    if (!object)
    {
        LogPrint(&g_Log, "CUnit::Link lua_Object does not have attached Object\n");
        return 0;
    }
    Link(object);
    return 0;
}

int CUnit::LuaUnlink(lua_State* L)
{
    bool userdata = false;
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        BadParameter("Units Error: bad parameters at function Unit::UnLink\n");
        return 0;
    }
    if (HoldsNoWrapper(L))
    {
        LogPrint(&g_Log, "CUnit::Unlink wrong argument passed\n");
        return 0;
    }
    Object* object = PopObject(L, &userdata);
    if (!object)
    {
        LogPrint(&g_Log, "CUnit::Unlink lua_Object does not have attached Object\n");
        return 0;
    }
    Unlink(object);
    return 0;
}

int CUnit::LuaGetRandomSurfacePositionEx(lua_State* L)
{
    const int expected = lua_gettop(L) - 5 + 1;
    float v[5];
    for (int i = 4; i >= 0; --i)
        if (!LuaPopNumber(L, v[i]))
        {
            char line[128];
            std::snprintf(line, sizeof(line),
                          "Units Error: bad parameter(%d) at function Unit::GetRandomSurfacePositionEx "
                          "expected number \n",
                          i + 1);
            BadParameter(line);
            return 0;
        }
    PushVector(L, FindRandomFreePositionNear(D3DXVECTOR3(v[0], v[1], v[2]), v[3], v[4]));
    LuaCheckStack(L, "CUnit::GetRandomSurfacePositionEx", expected);
    return 1;
}

int CUnit::LuaBuildIntermediatePath(lua_State* L)
{
    const int expected = lua_gettop(L) - 2 + 1;
    float length = 0;
    std::string name;
    if (!LuaPopNumber(L, length))
    {
        BadParameter("Error at function CUnit::BuildIntermediatePath bad parameter 2, expected number.\n");
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        BadParameter("Error at function CUnit::BuildIntermediatePath bad parameter 1, expected string.\n");
        return 0;
    }
    float joining = length;
    if (!ChargeNetSearch(L, m_pSurface, "Unit::BuildIntermediatePath"))
    {
        lua_pushnil(L);
        return 1;
    }
    if (BuildIntermediatePath(name, &joining, length))
        lua_pushnumber(L, length == 0.0f ? 0.0f : joining);
    else
        lua_pushnil(L);
    LuaCheckStack(L, "CUnit::BuildIntermediatePath", expected);
    return 1;
}

int CUnit::LuaGetRandomSurfacePositionCollection(lua_State* L)
{
    const int expected = lua_gettop(L) - 1 + 1;
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        BadParameter("Error at function CUnit::GetRandomSurfacePositionCollection bad parameter 1, expected "
                     "string.\n");
        return 0;
    }
    PushVector(L, GetRandomSurfacePositionCollection(name));
    LuaCheckStack(L, "CUnit::GetRandomSurfacePositionCollection", expected);
    return 1;
}

int CUnit::LuaGetNumAnimationsInSetName(lua_State* L)
{
    std::string name;
    if (!LuaPopString(L, -1, name))
    {
        BadParameter(
            "Error at function CUnit::GetNumAnimationsInSetName bad parameter 1, expected string.\n");
        return 0;
    }
    lua_pushnumber(L, GetNumAnimationsInSetName(name));
    return 1;
}

int CUnit::LuaSetUserAngleX(lua_State* L)
{
    return TakeArgument<float>(L, "Units Error: bad parameters at function Unit::SetUserAngleX \n",
                               "CUnit::SetUserAngleX", [this](float degrees) { SetUserAngleX(degrees); });
}

int CUnit::LuaSetUserAngleY(lua_State* L)
{
    return TakeArgument<float>(L, "Units Error: bad parameters at function Unit::SetUserAngleY \n",
                               "CUnit::SetUserAngleY", [this](float degrees) { SetUserAngleY(degrees); });
}

int CUnit::LuaSetUserAngleZ(lua_State* L)
{
    return TakeArgument<float>(L, "Units Error: bad parameters at function Unit::SetUserAngleZ \n",
                               "CUnit::SetUserAngleZ", [this](float degrees) { SetUserAngleZ(degrees); });
}

int CUnit::LuaSetPositionFromObject(lua_State* L)
{
    bool userdata = false;
    Object* object = lua_type(L, -1) == LUA_TUSERDATA ? PopObject(L, &userdata) : nullptr;
    if (object)
        SetPositionFromObject(object);
    return 0;
}
