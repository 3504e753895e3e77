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
    // The flown camera's least distance from a palm trunk, ruin or rock: the shake moves
    // the view up to 95, 95 and 60 units off it (148 in all, half the noise strengths of
    // "Camera.Control.Noise.TranslationModifier"), the near plane lies 55 units ahead
    // ("ControlledCamera.NearPlane"), and 25 more keep the near plane's corners out.
    float obstacleClearance = 230.f;
};

// Parses without the required-field check and reports what is missing, so a
// broken file yields a list of faults rather than a bare refusal.
bool ParseScene(const std::string& bytes, ScenePack::Scene& scene, std::vector<std::string>& faults);
std::vector<std::string> ValidateScene(const ScenePack::Scene& scene, const FlightLimits& limits = {});

// How the mip levels of an image file, largest first, meet an alpha test at
// `alphaRef` (0..255): the share of texels that pass and their mean alpha. Empty when
// the file cannot be read.
struct AlphaTestLevel
{
    int width = 0, height = 0;
    float share = 0.f, passingAlpha = 0.f;
};
std::vector<AlphaTestLevel> AlphaTestLevels(const std::string& bytes, int alphaRef);
// A line for each mip level whose share or opacity strays from the top level's.
std::vector<std::string> LevelsLosingCoverage(const std::string& bytes, int alphaRef);

// World matrices by object name (geometry objects, lights and cameras).
Mat4 MatrixFromRecord(const ScenePack::Matrix& m);
std::vector<std::pair<std::string, Mat4>> WorldMatrices(const ScenePack::Scene& scene);

// A link of the camera graph: the end of `from`'s path to the start of `to`'s.
struct CameraLink
{
    int from, to;
};
std::vector<CameraLink> CameraLinks(const ScenePack::Scene& scene, const FlightLimits& limits);

// How near the flown camera comes to a palm trunk, ruin or rock: on each camera's path
// and on every way between two cameras that the flight's graph may take.
struct FlightClearance
{
    std::string piece;    // "path of Camera01" or "Camera01 to Camera06"
    float distance;       // least distance of the unshaken camera
    std::string obstacle; // the object it is least from
};
std::vector<FlightClearance> ObstacleClearances(const ScenePack::Scene& scene, const FlightLimits& limits);

} // namespace scenegen
