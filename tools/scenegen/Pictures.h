// Pictures for people to judge the content: a contact sheet of every texture
// and a top-down plan of the scene with the camera paths and their links.
#pragma once

#include <string>

#include "Scene.pb.h"
#include "Validator.h"

namespace scenegen
{

// Writes `dir`/contact_sheet.png (and contact_sheet.txt naming the cells) from
// the images of the scene plus the environment cube; returns the cell count.
int WriteContactSheet(const ScenePack::Scene& scene, const std::string& cubeBytes, const std::string& dir,
                      int& width, int& height);
// Writes `dir`/plan.png.
void WritePlan(const ScenePack::Scene& scene, const FlightLimits& limits, const std::string& dir, int& width,
               int& height);

} // namespace scenegen
