/*
 * Gives the camera control a collision world holding the scene's geometry objects whose names
 * match one pattern.
 */
#include "Engine/Shore/ShoreObstacles.h"

#include "Engine/Scene/CameraControl.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Scene.h"

const char* const kShoreObstaclePattern = "(Temple01|Temple02|Temple03|Sphinx01)";

// InitCameras runs this before BuildCameraGraph; a matching object that is no GeomObject is passed
// over.
void BuildShoreCollisionWorld(Scene& scene, CameraControl& control)
{
    control.CreateCollisionWorld();
    scene.ForEachObject(kShoreObstaclePattern, [&control](Object* object) {
        if (GeomObject* geom = AsGeomObject(object))
            control.AddCollisionMesh(geom);
    });
}
