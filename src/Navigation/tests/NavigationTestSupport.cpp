/*
 * Builds small worlds for the navigation tests without any asset files. Corner lists from FlatRect
 * and Box go into MakeObject, which packs them into a scene record and constructs a real object
 * from it. LayOut takes the other route and fills a net directly from rows of text, with no
 * geometry involved. The objects share one context that lives until the program ends.
 */
#include "NavigationTestSupport.h"

#include "Engine/Scene/Material.h"

#include "Scene.pb.h"

#include <cstring>

namespace NavigationTest
{

namespace
{

Context& SharedContext()
{
    static Context context;
    return context;
}

} // namespace

std::unique_ptr<GeomObject> MakeObject(const std::string& name,
                                       const std::vector<std::vector<D3DXVECTOR3>>& meshTriangles)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    for (const auto& corners : meshTriangles)
    {
        // The layout must match the vertex format set below: a position followed by a normal, 24
        // bytes in all.
        struct Vertex
        {
            D3DXVECTOR3 position, normal;
        };
        std::vector<Vertex> vertices;
        std::vector<WORD> indices;
        for (const D3DXVECTOR3& p : corners)
        {
            // Taken before the push, so each index names its own vertex and corners are not
            // shared. Indices are 16-bit, which limits a mesh to 65536 corners.
            indices.push_back(static_cast<WORD>(vertices.size()));
            vertices.push_back({p, D3DXVECTOR3(0, 0, 1)});
        }
        ScenePack::Mesh* mesh = frame->add_mesh();
        mesh->set_materialname("Ground");
        mesh->set_vertexformat(static_cast<int>(D3DFVF_XYZ | D3DFVF_NORMAL));
        mesh->set_numvertices(static_cast<int>(vertices.size()));
        mesh->set_vertices(
            std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
        mesh->set_numindices(static_cast<int>(indices.size()));
        mesh->set_indices(
            std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
    }
    return std::make_unique<GeomObject>(record, &SharedContext());
}

std::vector<D3DXVECTOR3> FlatRect(float x0, float y0, float x1, float y1, float z)
{
    // Both triangles share the diagonal from (x0, y0) to (x1, y1).
    return {{x0, y0, z}, {x0, y1, z}, {x1, y1, z}, {x0, y0, z}, {x1, y1, z}, {x1, y0, z}};
}

std::vector<D3DXVECTOR3> Box(float x0, float y0, float x1, float y1, float z0, float z1)
{
    std::vector<D3DXVECTOR3> t = FlatRect(x0, y0, x1, y1, z1);
    // Splits a quad into a, b, c and a, c, d, so the corners must be given in order around its
    // edge.
    auto quad = [&](D3DXVECTOR3 a, D3DXVECTOR3 b, D3DXVECTOR3 c, D3DXVECTOR3 d) {
        t.insert(t.end(), {a, b, c, a, c, d});
    };
    quad({x0, y0, z0}, {x0, y0, z1}, {x1, y0, z1}, {x1, y0, z0});
    quad({x0, y1, z0}, {x0, y1, z1}, {x1, y1, z1}, {x1, y1, z0});
    quad({x0, y0, z0}, {x0, y0, z1}, {x0, y1, z1}, {x0, y1, z0});
    quad({x1, y0, z0}, {x1, y0, z1}, {x1, y1, z1}, {x1, y1, z0});
    return t;
}

void LayOut(RegularNet& net, const std::vector<std::string>& rows)
{
    const int cols = rows.empty() ? 0 : static_cast<int>(rows[0].size());
    const int count = static_cast<int>(rows.size());
    // The extent is one less than the number of nodes, which makes each cell 1 x 1. Rows must be
    // at least as long as the first, since its length is used for all of them.
    net.Init(0, 0, static_cast<float>(cols - 1), static_cast<float>(count - 1), cols, count);
    for (int r = 0; r < count; ++r)
        for (int c = 0; c < cols; ++c)
            if (rows[r][c] == 'o')
                net.AddNode(r, c, 0.0f);
    net.LinkNeighbours();
    net.ListNodes();
}

} // namespace NavigationTest
