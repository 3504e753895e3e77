/*
 * Builds the input of the mesh tests and draws with the state the tests have set on the shared
 * device. MakeRecord() and Square() produce mesh records in memory, and Context plays the scene
 * that hands out materials by name. DrawMesh() and ApplyMaterial() both get their draw context
 * from ContextOf(), which falls back to the device's own transforms and lights when the view has
 * no camera. Transforms and lights must therefore be set before either is called.
 */
#include "MeshTestSupport.h"

#include "TestDevice.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <utility>

namespace MeshTestSupport
{

// Two triangles that share the diagonal from corner 0 to corner 2 of Square().
const std::vector<WORD> kSquareIndices = {0, 1, 2, 0, 2, 3};

// Copies the raw bytes of both vectors, so Vertex must match kFormat without padding. A square
// gives 4 * 24 = 96 vertex bytes and 6 * 2 = 12 index bytes.
ScenePack::Mesh MakeRecord(const std::vector<Vertex>& vertices, const std::vector<WORD>& indices,
                           const std::string& material)
{
    ScenePack::Mesh record;
    record.set_materialname(material);
    record.set_vertexformat(static_cast<int>(kFormat));
    record.set_numvertices(static_cast<int>(vertices.size()));
    record.set_vertices(
        std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
    record.set_numindices(static_cast<int>(indices.size()));
    record.set_indices(
        std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * sizeof(WORD)));
    return record;
}

DrawContext DeviceContext()
{
    CResourceManager* manager = CResourceManager::Instance();
    DrawContext context = DrawContext::Unseen();
    context.view = *manager->GetTransform(D3DTS_VIEW);
    context.projection = *manager->GetTransform(D3DTS_PROJECTION);
    for (int slot = 0; slot < DrawContext::kLightSlots; ++slot)
    {
        DrawContext::LightSlot& entry = context.slots[static_cast<std::size_t>(slot)];
        // GetLight() is asked only for enabled slots; a slot whose light can't be read counts as
        // off.
        entry.on = manager->IsLightEnabled(static_cast<DWORD>(slot)) &&
                   SUCCEEDED(manager->GetLight(static_cast<DWORD>(slot), &entry.light));
    }
    return context;
}

namespace
{

DrawContext ContextOf(const SceneView& view)
{
    D3DXMATRIX origin;
    D3DXMatrixIdentity(&origin);
    if (!view.camera)
        return DeviceContext().ForItem(origin, 0);
    const std::optional<DrawContext> context = DrawContext::ForView(view);
    return context->ForItem(origin, 0);
}

} // namespace

void DrawMesh(IDirect3DDevice9* device, Mesh& mesh, const SceneView& view)
{
    mesh.Render(device, mesh.IsUsingMaterial() ? mesh.GetMaterial() : nullptr, ContextOf(view));
}

HRESULT ApplyMaterial(IDirect3DDevice9* device, Material& material, int pass, const SceneView& view)
{
    return material.Apply(device, pass, ContextOf(view));
}

std::vector<Vertex> Square(float cx, float cy, float z, float size)
{
    const float h = size / 2;
    const D3DXVECTOR3 n(0, 0, -1);
    return {{{cx - h, cy - h, z}, n},
            {{cx - h, cy + h, z}, n},
            {{cx + h, cy + h, z}, n},
            {{cx + h, cy - h, z}, n}};
}

Material* Context::FindMaterial(const std::string& name)
{
    auto found = materials.find(name);
    return found == materials.end() ? nullptr : found->second;
}

void Context::SetMaterial(const std::string& name, Material* material)
{
    // Context takes ownership, so a pointer may be passed only once. A replaced material stays
    // alive in owned until the Context goes.
    owned.emplace_back(material);
    materials[name] = material;
}

bool Context::IsSmoothedNormalsObject(const std::string& objectName)
{
    for (const std::string& name : smoothedObjects)
        if (name == objectName)
            return true;
    return false;
}

IDirect3DDevice9* Device()
{
    return TestDevice::Bound(TestDevice::kSmallHidden);
}

std::vector<std::uint32_t> ReadBackBuffer(UINT* width, UINT* height)
{
    TestDevice::Pixels pixels = TestDevice::ReadRenderTarget(Device());
    *width = pixels.width;
    *height = pixels.height;
    // The move is needed: returning a member of a local object would copy the pixels.
    return std::move(pixels.data);
}

} // namespace MeshTestSupport
