// The object wrappers' methods that re-parent, copy, measure, turn and animate: every
// argument is checked and a bad one logged with the object's name; moves that would
// put an object under itself are refused.
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ObjectLinks.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/Unit.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <cmath>
#include <vector>

namespace
{

// Degrees to radians, pi / 180: 90 degrees become about 1.5708.
constexpr float kDegrees = 0.017453294f;

// Straight-line distance; both pointers must lead to three floats. From (0, 0, 0) to (3, 4, 0) it
// is 5.
float Distance(const float* a, const float* b)
{
    const float dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
    return std::sqrt(dx * dx + dy * dy + dz * dz);
}

} // namespace

// The caller must have checked m_pObject. A static object is made dynamic too, since it no longer
// stays where it was placed.
void lua_Object::SetLocalAndFollow(const D3DXMATRIX& local)
{
    m_pObject->SetLocalMatrix(&local);
    if (m_pObject->IsStatic())
        m_pObject->MakeDynamic();
}

// Returns the object behind the wrapper on top of the stack, or null after logging why there is
// none. An argument of the wrong type does not return at all but raises a Lua error.
Object* lua_Object::PopOtherObject(lua_State* L, const char* caller)
{
    // Raises the type error before anything with a destructor lives in this frame.
    LuaObjectHandle* handle = static_cast<LuaObjectHandle*>(luaL_checkudata(L, -1, lua_Object::className));
    // Popped ahead of the null checks, so the argument is off the stack on every return below.
    lua_pop(L, 1);
    lua_Object* other = static_cast<lua_Object*>(handle->object);
    if (!other)
    {
        LogPrint(&g_Log, "%s wrong argument passed\n", caller);
        return nullptr;
    }
    if (!other->m_pObject)
    {
        LogPrint(&g_Log, "%s lua_Object does not have attached Object\n", caller);
        return nullptr;
    }
    return other->m_pObject;
}

// Hangs the argument's object under this one without moving it in the world. ReparentKeepingWorld
// refuses bad moves and logs them, and only a successful move makes the object dynamic.
int lua_Object::LuaLink(lua_State* L)
{
    Object* other = PopOtherObject(L, "lua_Object::Link");
    if (!other || !m_pObject)
        return 0;
    // Measured against this object's matrix as it stands now: a turn earlier in the
    // same frame has not reached its world matrix yet.
    D3DXMATRIX world = m_pObject->GetLocalMatrix();
    // Row-vector order: the local matrix comes first, then the parent's world matrix. Without a
    // parent the local matrix already is the world matrix.
    if (Object* parent = m_pObject->GetParent())
        world *= parent->GetWorldMatrix();
    if (ReparentKeepingWorld(other, m_pObject, world, "lua_Object::Link") && other->IsStatic())
        other->MakeDynamic();
    return 0;
}

// Hangs the argument's object under the scene root, wherever it hung before, and keeps its place
// in the world. It is never left without a parent, and passing the root itself is refused as a
// move under itself.
int lua_Object::LuaUnlink(lua_State* L)
{
    Object* other = PopOtherObject(L, "lua_Object::Unlink");
    if (!other || !m_pObject)
        return 0;
    Object* root = m_pScene ? m_pScene->GetRoot() : nullptr;
    if (!root)
    {
        LogPrint(&g_Log, "lua_Object::Unlink the object has no scene.\n");
        return 0;
    }
    if (ReparentKeepingWorld(other, root, root->GetWorldMatrix(), "lua_Object::Unlink") && other->IsStatic())
        other->MakeDynamic();
    return 0;
}

// Copies this object under its name plus the postfix: "Lamp" and "_2" give "Lamp_2".
int lua_Object::LuaClone(lua_State* L)
{
    std::string postfix;
    if (!LuaPopString(L, -1, postfix) || !m_pObject || !m_pScene)
    {
        LogPrint(&g_Log, "Object Error: bad parameters at function lua_Object::Clone\n");
        NameLine();
        return 0;
    }
    const std::string name = m_pObject->GetName() + postfix;
    // The scene keeps one object per name; a second one would be neither indexed nor
    // owned.
    if (m_pScene->FindObject(name, ObjectKind::Any))
    {
        LogPrint(&g_Log, "Error at function lua_Object::Clone, an object named \"%s\" already exists.\n",
                 name.c_str());
        return 0;
    }
    // Charged before the copy is allocated, so a refusal leaves the scene as it was.
    if (!ScriptCharges::ChargeCopy(L, {m_pObject}, false, "lua_Object::Clone"))
        return 0;
    m_pScene->AddObject(new Object(*m_pObject, name));
    return 0;
}

// The script passes the postfix first and the parent's name second, so the parent's name is popped
// first. A parent name that the scene does not know is no error: the copy is then made with a null
// parent.
int lua_Object::LuaCloneGeom(lua_State* L)
{
    std::string parentName, postfix;
    GeomObject* geom = AsGeomObject(m_pObject);
    if (!LuaPopString(L, -1, parentName) || !LuaPopString(L, -1, postfix) || !geom || !m_pScene)
    {
        LogPrint(&g_Log, "Object Error: bad parameters at function lua_GeomObject::Clone\n");
        NameLine();
        return 0;
    }
    Object* parent = m_pScene->FindObject(parentName, ObjectKind::Any);
    if (parent && IsSameOrBelow(parent, geom))
    {
        LogPrint(&g_Log,
                 "Error at function lua_GeomObject::Clone, \"%s\" cannot be copied under itself or its own "
                 "descendant \"%s\".\n",
                 geom->GetName().c_str(), parent->GetName().c_str());
        return 0;
    }
    // The copy takes the geometry objects below along: none of their new names may be
    // taken yet.
    std::vector<Object*> pending = {geom}, copied;
    // Walks the tree with an explicit stack and ends at the first name already taken. As nothing
    // has been copied by then, a clash cannot leave half a copy behind.
    while (!pending.empty())
    {
        Object* object = pending.back();
        pending.pop_back();
        // An object of another kind is skipped along with everything below it, so a geometry
        // object under it is neither checked nor charged.
        if (object->GetType() != ObjectKind::GeomObject)
            continue;
        copied.push_back(object);
        const std::string name = object->GetName() + postfix;
        if (m_pScene->FindObject(name, ObjectKind::Any))
        {
            LogPrint(&g_Log,
                     "Error at function lua_GeomObject::Clone, an object named \"%s\" already exists.\n",
                     name.c_str());
            return 0;
        }
        pending.insert(pending.end(), object->GetChildren().begin(), object->GetChildren().end());
    }
    // The charge covers the whole set gathered above, not just the top object.
    if (!ScriptCharges::ChargeCopy(L, copied, true, "lua_GeomObject::Clone"))
        return 0;
    geom->Clone(postfix, m_pScene, parent, true, true, true, true);
    return 0;
}

int lua_Object::LuaGetDistanceToUnit(lua_State* L)
{
    // One argument is popped and one result pushed, so the stack height should end where it began.
    const int expected = lua_gettop(L);
    // Any other type gets a log line and a distance of 0, so the script still receives a number.
    if (lua_type(L, -1) != LUA_TUSERDATA)
    {
        LogPrint(&g_Log, "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n");
        NameLine();
        lua_pushnumber(L, 0);
        return 1;
    }
    CUnit* unit = LuaClass<CUnit>::Check(L, -1);
    lua_pop(L, 1);
    if (!unit || !m_pObject)
    {
        lua_pushnumber(L, 0);
        return 1;
    }
    const D3DXVECTOR3 p = unit->GetPosition();
    const float at[3] = {p.x, p.y, p.z};
    lua_pushnumber(L, Distance(at, m_pObject->GetPosition()));
    LuaCheckStack(L, "lua_Object::GetDistanceToUnit", expected);
    return 1;
}

// Takes no argument. A missing camera and a missing object end in the same log line and a result
// of 0.
int lua_Object::LuaGetDistanceToCamera(lua_State* L)
{
    Camera* camera = m_pScene ? m_pScene->GetCurrentCamera() : nullptr;
    if (!camera || !m_pObject)
    {
        LogPrint(&g_Log, "Error at function lua_Object::GetDistanceToCamera, the scene has no camera.\n");
        NameLine();
        lua_pushnumber(L, 0);
        return 1;
    }
    lua_pushnumber(L, Distance(m_pObject->GetPosition(), camera->GetPosition()));
    return 1;
}

// The speed is the second argument and so lies on top; that is why parameter 2 is checked before
// parameter 1. An unknown animation name is logged by the controller.
int lua_Object::LuaSetAnimationSpeed(lua_State* L)
{
    float speed = 0;
    std::string name;
    if (!LuaPopNumber(L, speed))
    {
        LogPrint(&g_Log,
                 "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n");
        NameLine();
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log,
                 "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n");
        NameLine();
        return 0;
    }
    m_pAnimationController->SetAnimationSpeed(name, speed);
    return 0;
}

// Copies local matrix to local matrix. The two objects coincide in the world only if their
// parents' world matrices agree too.
int lua_Object::LuaSetMatrixFromObject(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    Object* other = PopOtherObject(L, "lua_Object::SetMatrixFromObject");
    if (!other || !m_pObject)
        return 0;
    SetLocalAndFollow(other->GetLocalMatrix());
    LuaCheckStack(L, "lua_Object::SetMatrixFromObject", expected);
    return 0;
}

// The other object's world matrix becomes this object's local matrix. Under a parent at identity
// the two coincide; any other parent transform is applied on top.
int lua_Object::LuaSetMatrixFromObjectAbs(lua_State* L)
{
    const int expected = lua_gettop(L) - 1;
    Object* other = PopOtherObject(L, "lua_Object::SetMatrixFromObjectAbs");
    if (!other || !m_pObject)
        return 0;
    SetLocalAndFollow(other->GetWorldMatrix());
    LuaCheckStack(L, "lua_Object::SetMatrixFromObjectAbs", expected);
    return 0;
}

// Shared by the script rotations: axis 0 is X, 1 is Y and any other value Z. The angle comes in
// degrees, and badLine is logged if it is missing or there is no object.
int lua_Object::Rotate(lua_State* L, int axis, bool parentFrame, const char* badLine, const char* check)
{
    const int expected = lua_gettop(L) - 1;
    float degrees = 0;
    if (!LuaPopNumber(L, degrees) || !m_pObject)
    {
        LogPrint(&g_Log, "%s", badLine);
        NameLine();
        return 0;
    }
    D3DXMATRIX turn;
    const float angle = degrees * kDegrees;
    if (axis == 0)
        D3DXMatrixRotationX(&turn, angle);
    else if (axis == 1)
        D3DXMatrixRotationY(&turn, angle);
    else
        D3DXMatrixRotationZ(&turn, angle);
    const D3DXMATRIX& local = m_pObject->GetLocalMatrix();
    // With row vectors the left matrix acts first. turn * local spins the object about its own
    // axes and keeps its position; local * turn spins it about the parent's axes and moves it as
    // well: from (1, 0, 0), 90 degrees about Z lead to (0, 1, 0).
    SetLocalAndFollow(parentFrame ? local * turn : turn * local);
    LuaCheckStack(L, check, expected);
    return 0;
}

int lua_Object::LuaRotateX(lua_State* L)
{
    return Rotate(L, 0, false,
                  "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n",
                  "lua_Object::RotateX");
}

int lua_Object::LuaRotateY(lua_State* L)
{
    return Rotate(L, 1, false,
                  "Object Error: bad parameter (1) at function lua_Object::RotateY expected number\n",
                  "lua_Object::RotateY");
}

int lua_Object::LuaRotateParentZ(lua_State* L)
{
    return Rotate(L, 2, true,
                  "Object Error: bad parameter (1) at function lua_Object::RotateParentZ expected number\n",
                  "lua_Object::RotateParentZ");
}

// Takes two booleans, and the recursive one lies on top. Without an object both are still popped
// and nothing else happens.
int lua_Object::LuaSetStartAnimationFromParent(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    bool flag = false, recursive = false;
    if (!LuaPopBoolean(L, recursive))
    {
        LogPrint(
            &g_Log,
            "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n");
        NameLine();
        return 0;
    }
    if (!LuaPopBoolean(L, flag))
    {
        LogPrint(
            &g_Log,
            "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n");
        NameLine();
        return 0;
    }
    if (m_pObject)
        m_pObject->SetStartAnimationFromParent(flag, recursive);
    LuaCheckStack(L, "lua_Object::SetStartAnimationFromParent", expected);
    return 0;
}

// The script passes name, source, start and end. The source names the object whose animation is
// played, while this object is the geometry to be skinned.
int lua_Object::LuaAddSkeletalAnimation(lua_State* L)
{
    const int expected = lua_gettop(L) - 4;
    float start = 0, end = 0;
    std::string name, source;
    if (!LuaPopNumber(L, end) || !LuaPopNumber(L, start) || !LuaPopString(L, -1, source) ||
        !LuaPopString(L, -1, name) || !m_pObject)
    {
        LogPrint(&g_Log,
                 "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n");
        GeomNameLine();
        return 0;
    }
    // The skinning keeps a copy of the object's geometry.
    if (!ScriptCharges::ChargeCopy(L, {m_pObject}, true, "lua_GeomObject::AddSkeletalAnimation"))
        return 0;
    // This object is passed by name, and the controller looks it up again in the scene. Its lookup
    // failures are logged there and not returned to the script.
    m_pAnimationController->AddSkeletalAnimation(name, static_cast<int>(start), static_cast<int>(end),
                                                 m_pScene, source, m_pObject->GetName());
    LuaCheckStack(L, "lua_GeomObject::AddSkeletalAnimation", expected);
    return 0;
}

int lua_Object::LuaSetMaterial(lua_State* L)
{
    const int expected = lua_gettop(L) - 2;
    float number = 0;
    std::string name;
    if (!LuaPopNumber(L, number))
    {
        LogPrint(&g_Log, "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial "
                         "expected number.\n");
        GeomNameLine();
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial "
                         "expected string.\n");
        GeomNameLine();
        return 0;
    }
    // The material must already be in the scene; an unknown name changes nothing.
    Material* material = m_pScene ? m_pScene->GetMaterial(name) : nullptr;
    if (!material)
    {
        LogPrint(&g_Log, "Error at function lua_GeomObject::SetMaterial, no material with name %s.\n",
                 name.c_str());
        GeomNameLine();
        return 0;
    }
    GeomObject* geom = AsGeomObject(m_pObject);
    // Anything but a geometry object counts as having no meshes. The range test below then fails
    // for every number, so geom is not used when it is null.
    const int count = geom ? geom->GetMeshCount() : 0;
    // Compared as a float first: a huge or NaN number must not reach the integer cast.
    if (!(number > -1.0f && number < static_cast<float>(count)))
    {
        LogPrint(&g_Log,
                 "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [%d, %d].\n", 0,
                 count - 1);
        GeomNameLine();
        return 0;
    }
    // The cast cuts toward zero, which is why the test allows numbers just above -1: -0.5 selects
    // mesh 0, and 2.9 selects mesh 2 of three.
    geom->GetMesh(static_cast<int>(number))->SetMaterial(material);
    LuaCheckStack(L, "lua_GeomObject::SetMaterial", expected);
    return 0;
}

// A missing number returns nothing to the script, while a number out of range returns an empty
// string.
int lua_Object::LuaGetMaterialName(lua_State* L)
{
    const int expected = lua_gettop(L);
    float number = 0;
    if (!LuaPopNumber(L, number))
    {
        LogPrint(&g_Log,
                 "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected "
                 "number.\n");
        GeomNameLine();
        return 0;
    }
    GeomObject* geom = AsGeomObject(m_pObject);
    const int count = geom ? geom->GetMeshCount() : 0;
    // A NaN fails both comparisons and is turned away here, before the cast to int.
    if (!(number > -1.0f && number < static_cast<float>(count)))
    {
        LogPrint(
            &g_Log,
            "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [%d, %d].\n", 0,
            count - 1);
        GeomNameLine();
        lua_pushstring(L, "");
        return 1;
    }
    Material* material = geom->GetMesh(static_cast<int>(number))->GetMaterial();
    // A mesh without a material also gives an empty string. Lua copies the text, so the pointer
    // only has to last for this call.
    lua_pushstring(L, material ? material->GetName().c_str() : "");
    LuaCheckStack(L, "lua_GeomObject::GetMaterialName", expected);
    return 1;
}
