/*
 * Splits meshes into one chunk per square cell of the world's x-y plane. A triangle goes whole to
 * the cell holding its centre, so none is clipped and chunks may reach past their cell's edges.
 * CutTerrainIntoChunks replaces the meshes of objects with a positive chunk size.
 */
#include "Chunks.h"

#include <cmath>
#include <map>
#include <utility>

namespace scenegen
{

std::vector<Mesh> CutIntoChunks(const Mesh& mesh, const Mat4& world, float cell)
{
    // Cells keyed by (row, column), so that the map's order is rows along x from the lowest y.
    std::map<std::pair<long, long>, Mesh> cells;
    std::map<std::pair<long, long>, std::vector<uint32_t>> remaps;
    for (size_t t = 0; t < mesh.TriangleCount(); ++t)
    {
        const uint32_t* tri = &mesh.indices[3 * t];
        Vec3 centre = (mesh.vertices[tri[0]].p + mesh.vertices[tri[1]].p + mesh.vertices[tri[2]].p) / 3.f;
        centre = world.TransformPoint(centre);
        // Floor keeps cells equally wide across zero: with cell 10, x = -3 gives -1, where
        // truncation would give 0.
        std::pair<long, long> key(long(std::floor(centre.y / cell)), long(std::floor(centre.x / cell)));
        Mesh& chunk = cells[key];
        std::vector<uint32_t>& remap = remaps[key];
        // An empty table marks a cell's first triangle.
        if (remap.empty())
        {
            chunk.material = mesh.material;
            chunk.uvSets = mesh.uvSets;
            remap.assign(mesh.vertices.size(), UINT32_MAX);
        }
        for (int e = 0; e < 3; ++e)
        {
            // Maps the mesh's index to the chunk's, so a vertex shared within a chunk is added
            // once.
            uint32_t& to = remap[tri[e]];
            if (to == UINT32_MAX)
                to = chunk.Add(mesh.vertices[tri[e]]);
            chunk.indices.push_back(to);
        }
    }
    std::vector<Mesh> out;
    out.reserve(cells.size());
    for (auto& entry : cells)
        out.push_back(std::move(entry.second));
    return out;
}

void CutTerrainIntoChunks(SceneContent& c)
{
    for (ObjectDef& o : c.objects)
    {
        if (o.chunkSize <= 0)
            continue;
        const Mat4 world = c.WorldMatrix(o);
        std::vector<Mesh> chunks;
        for (const Mesh& m : o.meshes)
            for (Mesh& chunk : CutIntoChunks(m, world, o.chunkSize))
                chunks.push_back(std::move(chunk));
        o.meshes = std::move(chunks);
    }
}

} // namespace scenegen
