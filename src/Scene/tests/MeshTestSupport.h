// Builders of mesh records and the real Direct3D 9 device the mesh drawing tests use.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SceneContext.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/SceneView.h"
#include "TestDevice.h"

#include "Scene.pb.h"

namespace MeshTestSupport
{

struct Vertex
{
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
};

constexpr DWORD kFormat = D3DFVF_XYZ | D3DFVF_NORMAL;

ScenePack::Mesh MakeRecord(const std::vector<Vertex>& vertices, const std::vector<WORD>& indices,
                           const std::string& material = "Stone");

// A square of side `size` centred at (cx, cy) in the z = `z` plane facing -z, wound
// clockwise as seen from -z.
std::vector<Vertex> Square(float cx, float cy, float z, float size);
extern const std::vector<WORD> kSquareIndices;

// The scene side of a mesh import: a material table and the smoothed-normals names.
class Context : public SceneContext
{
public:
    std::map<std::string, Material*> materials;
    std::vector<std::string> smoothedObjects;
    std::vector<std::unique_ptr<Material>> owned;
    std::vector<GeomObject*> added;

    Material* FindMaterial(const std::string& name) override;
    void SetMaterial(const std::string& name, Material* material) override;
    bool IsSmoothedNormalsObject(const std::string& objectName) override;
    void AddObject(GeomObject* object) override { added.push_back(object); }
};

// The scene tests' shared HAL device (null, with a test failure, when there is none).
IDirect3DDevice9* Device();
// Draws the mesh as the render queue draws an item of it: with its material (when it
// uses it), from the context of `view` for an item at the origin. The default view has
// no camera and no light list: the device's transforms and lights then stand.
// What the test set on the device (its view and projection, its light slots) as a
// draw's context: these tests drive the state cache directly rather than a view.
DrawContext DeviceContext();
// A view without a camera draws with DeviceContext().
void DrawMesh(IDirect3DDevice9* device, Mesh& mesh, const SceneView& view = SceneView());
// Applies pass `pass` of the material as a mesh draw of such an item does.
HRESULT ApplyMaterial(IDirect3DDevice9* device, Material& material, int pass,
                      const SceneView& view = SceneView());
// The back buffer as 0xAARRGGBB, row by row; width in *width.
std::vector<std::uint32_t> ReadBackBuffer(UINT* width, UINT* height);
using TestDevice::ColorNear;

using ::LogMark;
using ::LogSince;

} // namespace MeshTestSupport
