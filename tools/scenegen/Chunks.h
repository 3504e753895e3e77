// The terrain cut into chunks that a view can cull one by one: each chunk is a mesh of
// its own (with its own bounds) in the same object, material and light map.
#pragma once

#include <vector>

#include "Content.h"

namespace scenegen
{

// Side of the square cells of the chunk grid over world x and y, in scene units: the
// ground's grids. The deep bottom's coarse grid takes cells four times as wide.
constexpr float kTerrainChunkSize = 4000.f;

// The meshes of `mesh` (placed in the world by `world`) cell by cell of a square grid of
// `cell` units, the cells in rows along x from the lowest y, empty ones left out. A
// triangle goes to the cell of its centre; each chunk holds exact copies of the vertices
// its triangles use, in the order they first use them, so that neighbouring chunks meet
// on the same positions, normals and texture coordinates. Triangles keep their order.
std::vector<Mesh> CutIntoChunks(const Mesh& mesh, const Mat4& world, float cell);

// Cuts the meshes of every object with a chunk size into chunks; other objects stay as
// they are. Runs after the light maps are baked: the chunks keep the baked coordinates.
void CutTerrainIntoChunks(SceneContent& c);

} // namespace scenegen
