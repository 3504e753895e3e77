// A software rendering of the scene file from its cameras, to judge the art and
// the conventions (winding, camera axes, light maps) without the renderer.
#pragma once

#include <string>

#include "Scene.pb.h"

namespace scenegen
{
// Writes `dir`/preview_<camera>.png for every camera (first key), w x h pixels.
// Returns the number of pictures written.
int WritePreviews(const ScenePack::Scene& scene, const std::string& dir, int w, int h);
} // namespace scenegen
