// How the objects of a loaded scene file find each other once the duplicates are
// refused: parents by name, and the lights that exclude an object by its name. Only
// objects that survived the refusals are linked, so nothing points at a deleted one.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

class Object;

namespace SceneLinks
{

using ObjectsByName = std::multimap<std::string, Object*>;

// The deepest an object may hang below SceneRoot. Updating, drawing, cloning and
// destroying the tree recurse once per level; hierarchies built by hand or by a
// skeleton are a few dozen levels at most.
constexpr int kDeepestObject = 128;

// Each created object with the parent it is to be linked to, in `created` order. The
// parent is the created or existing object its parent name names, else `root`. An
// object whose parent chain loops back to it, or that would lie deeper than
// kDeepestObject, hangs under `root` instead, with a log line. Linear in the number of
// objects.
std::vector<std::pair<Object*, Object*>> ChooseParents(const ObjectsByName& created,
                                                       const ObjectsByName& existing, Object* root);

// Gives every created geometry object each created light whose excluded-object list
// names it (in the lights' file order, each light once). Linear in the names.
void LinkExcludedLights(const ObjectsByName& created, const std::vector<Object*>& lightsInFileOrder);

} // namespace SceneLinks
