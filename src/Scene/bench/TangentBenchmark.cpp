// Time of the tangent-space generator on generated meshes: a terrain-like grid whose
// texture mapping is mirrored at its middle column (so one seam splits), and a fan of
// triangles that all meet at one vertex. Not a test: it prints its figures. Usage:
//   tangent_benchmark [grid side in vertices]   (default 256)
#include "Engine/Scene/MeshMender.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{

MenderVertex At(float x, float y, float s, float t)
{
    MenderVertex v;
    v.position = D3DXVECTOR3(x, y, std::sin(x * 0.1f) * std::cos(y * 0.1f));
    v.normal = D3DXVECTOR3(0, 0, 1);
    v.s = s;
    v.t = t;
    v.tangent = D3DXVECTOR3(0, 0, 0);
    v.binormal = D3DXVECTOR4(0, 0, 0, 0);
    return v;
}

void Run(const char* what, std::vector<MenderVertex> vertices, std::vector<std::uint32_t> indices)
{
    const std::size_t before = vertices.size();
    std::vector<std::uint32_t> remap;
    const auto start = std::chrono::steady_clock::now();
    MeshMender().Process(vertices, indices, remap);
    const double ms =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
    std::printf("%-40s %7zu triangles  %6zu -> %6zu vertices  %8.1f ms\n", what, indices.size() / 3, before,
                vertices.size(), ms);
}

} // namespace

int main(int argc, char** argv)
{
    const int side = argc > 1 ? std::max(2, std::atoi(argv[1])) : 256;
    std::vector<MenderVertex> grid;
    std::vector<std::uint32_t> gridIndices;
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            grid.push_back(At(float(x), float(y), float(std::abs(x - side / 2)), float(y)));
    for (int y = 0; y + 1 < side; ++y)
        for (int x = 0; x + 1 < side; ++x)
        {
            const std::uint32_t i = static_cast<std::uint32_t>(y * side + x);
            gridIndices.insert(gridIndices.end(), {i, i + 1, i + side, i + 1, i + side + 1, i + side});
        }
    Run("grid mirrored at its middle column", grid, gridIndices);

    const int fan = 60000;
    std::vector<MenderVertex> fanVertices = {At(0, 0, 0, 0)};
    std::vector<std::uint32_t> fanIndices;
    for (int i = 0; i <= fan; ++i)
    {
        const float a = 6.2831853f * i / (fan + 1);
        fanVertices.push_back(At(std::cos(a), std::sin(a), std::cos(a), std::sin(a)));
        if (i > 0)
            fanIndices.insert(fanIndices.end(), {0u, std::uint32_t(i), std::uint32_t(i + 1)});
    }
    Run("fan meeting at one vertex", fanVertices, fanIndices);
    return 0;
}
