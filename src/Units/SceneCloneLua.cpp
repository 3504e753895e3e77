// "CloneUnitObject" of the scene wrapper: copies the geometry objects of a unit's
// hierarchy under new names so a script can place a second unit of the same kind.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Utils/Log.h"

#include "ScriptCharges.h"

#include <lua.hpp>

#include <deque>
#include <map>
#include <set>
#include <vector>

namespace
{

// The copy's name: the postfix goes before a "_Dummy01" or "_Bip01" tail, so the
// copied skeleton keeps the names the unit code looks for.
std::string CopyName(const std::string& name, const std::string& postfix)
{
    for (const char* tail : {"_Dummy01", "_Bip01"})
    {
        const std::string t = tail;
        if (name.size() > t.size() && name.compare(name.size() - t.size(), t.size(), t) == 0 &&
            name.find('\n') == std::string::npos)
            return name.substr(0, name.size() - t.size()) + postfix + t;
    }
    return name + postfix;
}

// Copies the geometry objects of `root`'s hierarchy. All or nothing: when a copy's
// name is taken (in the scene or by another copy) nothing is copied, since the scene
// would neither index nor own a second object of that name.
bool CloneUnitObjectHierarchy(lua_State* L, Object* root, const std::string& postfix, Scene* scene,
                              bool copyMeshes)
{
    std::vector<GeomObject*> order;
    std::deque<Object*> queue = {root};
    while (!queue.empty())
    {
        Object* object = queue.front();
        queue.pop_front();
        if (object->GetType() == ObjectKind::GeomObject)
            order.push_back(static_cast<GeomObject*>(object));
        queue.insert(queue.end(), object->GetChildren().begin(), object->GetChildren().end());
    }
    std::set<std::string> names;
    for (GeomObject* object : order)
    {
        const std::string name = CopyName(object->GetName(), postfix);
        if (scene->FindObject(name, ObjectKind::Any) || !names.insert(name).second)
        {
            LogPrint(&g_Log,
                     "Error at function Scene::CloneUnitObject, an object named \"%s\" already exists.\n",
                     name.c_str());
            return false;
        }
    }
    if (!ScriptCharges::ChargeCopy(L, std::vector<Object*>(order.begin(), order.end()), copyMeshes,
                                   "Scene::CloneUnitObject"))
        return false;
    std::map<Object*, GeomObject*> copies;
    for (GeomObject* object : order)
    {
        Object* parent = object->GetParent();
        const auto parentCopy = copies.find(parent);
        if (parentCopy != copies.end())
            parent = parentCopy->second;
        GeomObject* copy = object->Clone(postfix, scene, parent, true, copyMeshes, false, false);
        if (Object* old = copy->GetParent())
            old->RemoveChild(copy);
        if (parent)
            parent->AddChild(copy);
        copy->SetName(CopyName(object->GetName(), postfix));
        copies[object] = copy;
        scene->AddObject(copy);
    }
    for (const auto& entry : copies)
        for (int i = 0; i < entry.second->GetMeshCount(); ++i)
            if (Mesh* mesh = entry.second->GetMesh(i))
                mesh->AddNamePrefix(postfix);
    return true;
}

} // namespace

int lua_Scene::LuaCloneUnitObject(lua_State* L)
{
    bool copyMeshes = true;
    if (lua_type(L, -1) == LUA_TBOOLEAN)
        LuaPopBoolean(L, copyMeshes);
    std::string postfix, name;
    if (!LuaPopString(L, -1, postfix))
    {
        LogPrint(&g_Log, "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n");
        return 0;
    }
    if (!LuaPopString(L, -1, name))
    {
        LogPrint(&g_Log, "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n");
        return 0;
    }
    GeomObject* object = m_pScene ? m_pScene->GetObjectByName(name) : nullptr;
    if (!object)
    {
        LogPrint(&g_Log,
                 "Error at function Scene::CloneUnitObject. Failed to find unit object %s in scene.\n",
                 name.c_str());
        return 0;
    }
    // The copy starts at the object's parent; the scene's own root is no unit's part,
    // and copying it would copy the whole scene.
    Object* root = object->GetParent();
    if (!root || root == m_pScene->GetRoot())
    {
        LogPrint(&g_Log, "Error at function Scene::CloneUnitObject, %s hangs under the scene's root.\n",
                 name.c_str());
        return 0;
    }
    if (!CloneUnitObjectHierarchy(L, root, postfix, m_pScene, copyMeshes))
        return 0;
    lua_pushstring(L, (name + postfix).c_str());
    return 1;
}
