// The obstacles the shore's camera flight steers round: the ruins and the sphinx. The
// renderer and the tests of its flight build the flight's collision world here, so
// both fly the same camera graph.
#pragma once

class CameraControl;
class Scene;

// The name pattern of the obstacle objects (whole names).
extern const char* const kShoreObstaclePattern;

// Creates the control's collision world and adds every geometry object of the scene
// whose name matches the pattern; the camera graph is still to be built.
void BuildShoreCollisionWorld(Scene& scene, CameraControl& control);
