// Checks a scene file as the renderer will read it: the encodings the readers
// rely on, every cross-reference, the names the shore application looks up
// and the camera paths the automatic flight needs.
#pragma once

#include <string>
#include <vector>

#include "Math.h"
#include "Scene.pb.h"

namespace scenegen
{

struct FlightLimits
{
    float nextCameraRadius = 5000.f; // "Camera.Control.NextCameraRadius"
    float tunnelRadius = 20.f;       // "Camera.Control.CameraTunnelRadius"
};

// Parses without the required-field check and reports what is missing, so a
// broken file yields a list of faults rather than a bare refusal.
bool ParseScene(const std::string& bytes, ScenePack::Scene& scene, std::vector<std::string>& faults);
std::vector<std::string> ValidateScene(const ScenePack::Scene& scene, const FlightLimits& limits = {});

// World matrices by object name (geometry objects, lights and cameras).
Mat4 MatrixFromRecord(const ScenePack::Matrix& m);
std::vector<std::pair<std::string, Mat4>> WorldMatrices(const ScenePack::Scene& scene);

// A link of the camera graph: the end of `from`'s path to the start of `to`'s.
struct CameraLink
{
    int from, to;
};
std::vector<CameraLink> CameraLinks(const ScenePack::Scene& scene, const FlightLimits& limits);

} // namespace scenegen
