// A behaviour an object runs on itself once per update, after its world matrix is
// computed and before its children are updated with it: it may shake the world
// matrix or deform the object's meshes.
//
// Objects hold modifiers by plain pointer and never delete them; whoever creates a
// modifier owns it, and one modifier may serve many objects.
#pragma once

#include <string>

class Object;

class ObjectModifier
{
public:
    // Owners delete modifiers through this interface (the scripting code keeps them
    // by base pointer), so the destructor must reach the derived class.
    virtual ~ObjectModifier() = default;

    virtual void Apply(Object* object) = 0;
    virtual std::string GetName() { return "Undefined"; }
};
