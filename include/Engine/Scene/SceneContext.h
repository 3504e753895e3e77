// What meshes and geometry objects ask of the scene that builds and holds them: its
// materials by name, its smoothed-normals object list, its object index and its objects
// by name.
#pragma once

#include <string>

class GeomObject;
class Material;
class Object;
enum class ObjectKind : int;

class SceneContext
{
public:
    virtual ~SceneContext() = default;
    // The scene's material of that name (exact, case-sensitive), or null.
    virtual Material* FindMaterial(const std::string& name) = 0;
    // Enters a material under a name; the scene owns it from then on.
    virtual void SetMaterial(const std::string& name, Material* material) = 0;
    virtual bool IsSmoothedNormalsObject(const std::string& objectName) = 0;
    // Adds an object to the name index and the render queue.
    virtual void AddObject(GeomObject* object) = 0;
    // The object of that name, of kind `kind` (ObjectKind::Any: any kind), or null.
    virtual Object* FindObject(const std::string& name, ObjectKind kind)
    {
        (void)name;
        (void)kind;
        return nullptr;
    }
};
