// Geometry objects made from mesh records for the navigation tests, and nets laid
// out by a picture of rows.
#pragma once

#include "Engine/Scene/Material.h"
#include "Engine/Navigation/RegularNet.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/SceneContext.h"

#include <memory>
#include <string>
#include <vector>

namespace NavigationTest
{

// A scene side that knows no materials: meshes fall back to their own default.
class Context : public SceneContext
{
public:
    Material* FindMaterial(const std::string&) override { return nullptr; }
    void SetMaterial(const std::string&, Material* material) override { owned.emplace_back(material); }
    bool IsSmoothedNormalsObject(const std::string&) override { return false; }
    void AddObject(GeomObject*) override {}
    std::vector<std::unique_ptr<Material>> owned;
};

// Triangles as corner positions (three per triangle), each as one mesh of the object.
std::unique_ptr<GeomObject> MakeObject(const std::string& name,
                                       const std::vector<std::vector<D3DXVECTOR3>>& meshTriangles);
// Two triangles covering [x0, x1] x [y0, y1] at height z.
std::vector<D3DXVECTOR3> FlatRect(float x0, float y0, float x1, float y1, float z);
// A closed box (top and four sides) over [x0, x1] x [y0, y1] from z0 to z1.
std::vector<D3DXVECTOR3> Box(float x0, float y0, float x1, float y1, float z0, float z1);

// A net with cell size 1 from the origin: one text a row (row 0 first), 'o' a node at
// height 0, any other character none. Linked and listed.
void LayOut(RegularNet& net, const std::vector<std::string>& rows);

} // namespace NavigationTest
