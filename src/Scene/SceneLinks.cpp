/*
 * Turns the names stored in freshly loaded objects into pointers between them. ChooseParents only
 * decides on parents: it looks up each name, cuts loops and over-deep chains, and returns pairs
 * for the caller to link. LinkExcludedLights writes its links directly into the geometry objects.
 * Both expect `created` to hold just the objects that are to stay.
 */
#include "SceneLinks.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"
#include "Engine/Utils/Log.h"

#include <unordered_map>
#include <unordered_set>

namespace SceneLinks
{

namespace
{

// Returns null for an unknown name. Where a name occurs more than once, which of the entries is
// found is not specified.
Object* FindByName(const ObjectsByName& objects, const std::string& name)
{
    auto found = objects.find(name);
    return found == objects.end() ? nullptr : found->second;
}

} // namespace

std::vector<std::pair<Object*, Object*>> ChooseParents(const ObjectsByName& created,
                                                       const ObjectsByName& existing, Object* root)
{
    std::unordered_map<Object*, Object*> parents;
    for (const auto& entry : created)
    {
        // Objects from the same file win over those already in the scene with the same name.
        Object* parent = FindByName(created, entry.second->GetParentName());
        if (!parent)
            parent = FindByName(existing, entry.second->GetParentName());
        parents[entry.second] = parent ? parent : root;
    }

    // Levels below the root, found by walking up to an object whose level is known;
    // each object's level is settled once, so the whole pass is linear.
    std::unordered_map<Object*, int> levels;
    levels[root] = 0;
    auto levelOfExisting = [&](Object* object) {
        // Objects already in the scene are linked; walk their chain, bounded.
        int level = 0;
        // Stops at 129 at the latest, one past the limit. That is enough to have anything below
        // hung under the root.
        for (Object* o = object; o && o != root && level <= kDeepestObject; o = o->GetParent())
            ++level;
        return level;
    };

    std::vector<Object*> path;
    std::unordered_set<Object*> onPath;
    for (const auto& entry : created)
    {
        Object* object = entry.second;
        while (!levels.count(object))
        {
            path.clear();
            onPath.clear();
            Object* top = object;
            // Climbs until it meets a known level, an object already in the scene, or an object
            // seen on this climb.
            while (!levels.count(top) && parents.count(top) && !onPath.count(top))
            {
                path.push_back(top);
                onPath.insert(top);
                top = parents[top];
            }
            if (onPath.count(top))
            {
                // The chain loops: cut it where it closes and walk again.
                LogPrint(&g_Log, "Object \"%s\": its parent chain loops back to it; hung under SceneRoot\n",
                         top->GetName().c_str());
                // With A under B and B under A, the climb from A returns to A: A goes under the
                // root at level 1, and B later gets level 2. An object naming itself is cut the
                // same way.
                parents[top] = root;
                levels[top] = 1;
                continue;
            }
            if (!levels.count(top))
                levels[top] = levelOfExisting(top);
            int level = levels[top];
            // The path was gathered from the bottom up, so it is walked backwards to number
            // parents before children. In a chain of 130 objects the 129th moves to level 1 and
            // the 130th follows at level 2.
            for (auto it = path.rbegin(); it != path.rend(); ++it)
            {
                if (++level > kDeepestObject)
                {
                    LogPrint(&g_Log,
                             "Object \"%s\": more than %d levels below SceneRoot; hung under SceneRoot\n",
                             (*it)->GetName().c_str(), kDeepestObject);
                    parents[*it] = root;
                    level = 1;
                }
                levels[*it] = level;
            }
        }
    }

    // Built after all chains are settled, since a cut may change a parent chosen earlier.
    std::vector<std::pair<Object*, Object*>> links;
    links.reserve(created.size());
    for (const auto& entry : created)
        links.emplace_back(entry.second, parents[entry.second]);
    return links;
}

void LinkExcludedLights(const ObjectsByName& created, const std::vector<Object*>& lightsInFileOrder)
{
    std::unordered_map<std::string, std::vector<Light*>> excludedBy;
    for (Object* object : lightsInFileOrder)
    {
        // The cast is unchecked: the list must hold nothing but lights.
        Light* light = static_cast<Light*>(object);
        for (const std::string& name : light->GetExcludedObjects())
        {
            std::vector<Light*>& lights = excludedBy[name];
            // A light's names are handled together, so if it lists a name twice, its earlier entry
            // is still the last one.
            if (lights.empty() || lights.back() != light)
                lights.push_back(light);
        }
    }
    if (excludedBy.empty())
        return;
    for (const auto& entry : created)
    {
        if (entry.second->GetType() != ObjectKind::GeomObject)
            continue;
        auto found = excludedBy.find(entry.first);
        if (found == excludedBy.end())
            continue;
        GeomObject* object = static_cast<GeomObject*>(entry.second);
        for (Light* light : found->second)
            object->AddExcludedLight(light);
    }
}

} // namespace SceneLinks
