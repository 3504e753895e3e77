// Checks the terrain's chunks: that they cover each whole mesh exactly, that the scene
// file holds them as cut, and that the validator accepts the file.
#pragma once

#include <string>
#include <vector>

#include "Mesh.h"
#include "Scene.pb.h"

namespace scenegen
{

// What keeps `chunks` from being `whole` cut by cells of side `cell` (placed by `world`):
// the same triangles of exact copies of the same vertices, one material, every chunk in
// one cell, the same bounds. Empty when none.
std::vector<std::string> CompareChunks(const Mesh& whole, const std::vector<Mesh>& chunks, const Mat4& world,
                                       float cell);

// Cuts the cove's terrain afresh and checks it, proves that each check fires on chunks
// broken on purpose, and compares the chunks with the scene file's. Returns the number
// of checks that failed.
int RunChunkChecks(const ScenePack::Scene& scene);

} // namespace scenegen
