// Small changes the application makes to groups of scene objects, handed to
// Scene::ForEachObject. Each acts only on its own kind of object and skips the others.
#pragma once

class Object;

// A camera takes the aspect ratio (and rebuilds its projection).
void SetCameraAspectRatio(Object* object, float aspect);
// A geometry object and every geometry object below it become visible or hidden.
void ShowObjectTree(Object* object);
void HideObjectTree(Object* object);
// A geometry object is drawn even where occluders would hide it.
void ClearObjectOption(Object* object);
// Switches the material option of each of a geometry object's parts, in order; a part
// whose option changes is marked so that its next draw rebuilds the material.
void SetPartsOption(Object* object);
void ClearPartsOption(Object* object);
