// Skinned test meshes as the scene file stores them: vertices with three blend weights
// and four bone slots (255 = no bone), and the mesh record with its bone list.
#pragma once

#include "Scene.pb.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

namespace SkinnedMesh
{

struct Vertex
{
    D3DXVECTOR3 position;
    float weight[3];
    std::uint8_t bone[4];
    D3DXVECTOR3 normal;
    float uv[2];
};
constexpr DWORD kFormat = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX1;
static_assert(sizeof(Vertex) == 48, "the record layout of the skinned format");

// A vertex at (x, y, 0) facing +z with texture coordinates (u, y).
inline Vertex At(float x, float y, float u, std::initializer_list<float> weights,
                 std::initializer_list<int> bones)
{
    Vertex v = {};
    v.position = D3DXVECTOR3(x, y, 0);
    v.normal = D3DXVECTOR3(0, 0, 1);
    v.uv[0] = u;
    v.uv[1] = y;
    std::copy(weights.begin(), weights.end(), v.weight);
    int k = 0;
    for (int b : bones)
        v.bone[k++] = static_cast<std::uint8_t>(b);
    return v;
}

// The same with a second texture set after the first.
struct Vertex2
{
    Vertex first;
    float uv2[2];
};
constexpr DWORD kFormat2 = D3DFVF_XYZB4 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_TEX2;
static_assert(sizeof(Vertex2) == 56, "the record layout of the skinned format with two sets");

template <typename V>
ScenePack::Mesh RecordOf(const std::vector<V>& vertices, DWORD format, const std::vector<WORD>& indices,
                         const std::vector<std::pair<std::string, int>>& bones, const std::string& material)
{
    ScenePack::Mesh record;
    record.set_materialname(material);
    record.set_vertexformat(static_cast<int>(format));
    record.set_numvertices(static_cast<int>(vertices.size()));
    record.set_vertices(
        std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(V)));
    record.set_numindices(static_cast<int>(indices.size()));
    record.set_indices(
        std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
    for (const auto& bone : bones)
    {
        ScenePack::Bone* b = record.add_bone();
        b->set_name(bone.first);
        b->set_index(bone.second);
    }
    return record;
}

inline ScenePack::Mesh Record(const std::vector<Vertex>& vertices, const std::vector<WORD>& indices,
                              const std::vector<std::pair<std::string, int>>& bones,
                              const std::string& material)
{
    return RecordOf(vertices, kFormat, indices, bones, material);
}

} // namespace SkinnedMesh
