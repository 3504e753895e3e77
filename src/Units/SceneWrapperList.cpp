// The scene wrapper's list of the object wrappers it handed out: what it holds, and
// taking a wrapper out of a script's reach.
#include "Engine/Scene/Object.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ScriptWrappers.h"

#include <lua.hpp>

void lua_Scene::DeleteLuaObject(lua_State* L, lua_Object* wrapper)
{
    DeleteWrapper(L, wrapper, "lua_Scene::DeleteLuaObject");
}

void lua_Scene::DeleteLuaGeomObject(lua_State* L, lua_GeomObject* wrapper)
{
    DeleteWrapper(L, wrapper, "lua_Scene::DeleteLuaGeomObject");
}

void lua_Scene::DeleteWrapper(lua_State* L, lua_Object* wrapper, const char* stackName)
{
    const int top = lua_gettop(L);
    int ref = LUA_NOREF;
    for (auto listed = m_objects.begin(); listed != m_objects.end(); ++listed)
        if (listed->wrapper == wrapper)
        {
            ref = listed->ref;
            // Out of the list first: a wrapper freed below must not be met there again.
            m_objects.erase(listed);
            break;
        }
    if (ref != LUA_NOREF)
        lua_rawgeti(L, LUA_REGISTRYINDEX, ref);
    else
        lua_getfield(L, LUA_GLOBALSINDEX,
                     wrapper->GetWrappedObject() ? wrapper->GetWrappedObject()->GetName().c_str() : "");
    // Only a wrapper's own userdata is detached (then it frees nothing when collected,
    // and its methods fail); any other value of that name is left alone.
    const bool geometry = LuaClass<lua_GeomObject>::Test(L, -1) == wrapper;
    const bool detached = geometry || LuaClass<lua_Object>::Test(L, -1) == wrapper;
    if (geometry)
        LuaClass<lua_GeomObject>::Detach(L, -1);
    else if (detached)
        LuaClass<lua_Object>::Detach(L, -1);
    lua_settop(L, top);
    luaL_unref(L, LUA_REGISTRYINDEX, ref);
    if (detached)
        delete wrapper;
    else
        // Its userdata, out of reach here, still owns it: it only lets go of the object.
        wrapper->SetObject(nullptr);
    LuaCheckStack(L, stackName, top);
}

void lua_Scene::ClearObjects(lua_State* L)
{
    while (!m_objects.empty())
        DeleteLuaObject(L, m_objects.front().wrapper);
}

bool lua_Scene::HasWrapper(const lua_Object* wrapper) const
{
    for (const Listed& listed : m_objects)
        if (listed.wrapper == wrapper)
            return true;
    return false;
}

bool lua_Scene::HasWrapperOfObject(const Object* object) const
{
    for (const Listed& listed : m_objects)
        if (object && listed.wrapper->GetWrappedObject() == object)
            return true;
    return false;
}

bool lua_Scene::HasObjectNamed(const std::string& name) const
{
    for (const Listed& listed : m_objects)
        if (const Object* object = listed.wrapper->GetWrappedObject())
            if (object->GetName() == name)
                return true;
    return false;
}
