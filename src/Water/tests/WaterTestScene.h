// Small generated scenes for the water's tests and benchmark: flat quads whose colour
// is their ambient colour (draw them on a white material without lights).
#pragma once

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Light.h"

#include "Scene.pb.h"

#include <d3dx9.h>

#include <memory>
#include <string>
#include <vector>

namespace WaterTestScene
{

struct Vertex
{
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float u, v;
};

inline std::unique_ptr<GeomObject> MakeQuad(const char* name, const D3DXVECTOR3 corners[4], D3DCOLOR color)
{
    std::vector<Vertex> vertices;
    const float uv[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    for (int i = 0; i < 4; ++i)
        vertices.push_back({corners[i], D3DXVECTOR3(0, 0, 1), uv[i][0], uv[i][1]});
    const std::vector<WORD> indices = {0, 1, 2, 0, 2, 3};
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::Mesh* mesh = record.add_meshframe()->add_mesh();
    mesh->set_materialname("none");
    mesh->set_vertexformat(static_cast<int>(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1));
    mesh->set_numvertices(4);
    mesh->set_vertices(
        std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
    mesh->set_numindices(6);
    mesh->set_indices(
        std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
    auto object = std::make_unique<GeomObject>(record, nullptr);
    object->SetAmbientColor(color);
    object->SetCullMode(D3DCULL_NONE);
    return object;
}

inline std::unique_ptr<GeomObject> Floor(const char* name, float cx, float cy, float z, float size,
                                         D3DCOLOR color)
{
    const float h = size / 2;
    const D3DXVECTOR3 c[4] = {
        {cx - h, cy - h, z}, {cx - h, cy + h, z}, {cx + h, cy + h, z}, {cx + h, cy - h, z}};
    return MakeQuad(name, c, color);
}

inline std::unique_ptr<GeomObject> Wall(const char* name, float cx, float y, float bottom, float top,
                                        float width, D3DCOLOR color)
{
    const float h = width / 2;
    const D3DXVECTOR3 c[4] = {{cx - h, y, bottom}, {cx - h, y, top}, {cx + h, y, top}, {cx + h, y, bottom}};
    return MakeQuad(name, c, color);
}

// A white point light far behind the scene: its mirror image below the water is seen
// from an eye in front of the sea, where the sun's highlight belongs.
inline std::unique_ptr<Light> SunLight(const char* name)
{
    ScenePack::Light record;
    record.mutable_object()->set_name(name);
    record.set_type(ScenePack::Light::POINT);
    auto sun = std::make_unique<Light>(record);
    sun->Enable();
    sun->DeviceLight().Position = D3DVECTOR{0, 5000, 1500};
    sun->SetSpecular(1, 1, 1);
    return sun;
}

} // namespace WaterTestScene
