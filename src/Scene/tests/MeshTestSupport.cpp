#include "MeshTestSupport.h"

#include "SceneTestDevice.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

namespace MeshTestSupport
{

const std::vector<WORD> kSquareIndices = {0, 1, 2, 0, 2, 3};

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
    return SceneTestDevice::Get();
}

std::vector<std::uint32_t> ReadBackBuffer(UINT* width, UINT* height)
{
    std::vector<std::uint32_t> pixels;
    *width = *height = 0;
    IDirect3DDevice9* device = Device();
    IDirect3DSurface9* backBuffer = nullptr;
    if (!device || FAILED(device->GetRenderTarget(0, &backBuffer)))
        return pixels;
    D3DSURFACE_DESC desc;
    backBuffer->GetDesc(&desc);
    IDirect3DSurface9* copy = nullptr;
    if (SUCCEEDED(device->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format, D3DPOOL_SYSTEMMEM,
                                                      &copy, nullptr)) &&
        SUCCEEDED(device->GetRenderTargetData(backBuffer, copy)))
    {
        D3DLOCKED_RECT locked;
        if (SUCCEEDED(copy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            *width = desc.Width;
            *height = desc.Height;
            pixels.resize(static_cast<std::size_t>(desc.Width) * desc.Height);
            for (UINT y = 0; y < desc.Height; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const BYTE*>(locked.pBits) + y * locked.Pitch);
                for (UINT x = 0; x < desc.Width; ++x)
                    pixels[y * desc.Width + x] = row[x] | 0xFF000000u;
            }
            copy->UnlockRect();
        }
    }
    if (copy)
        copy->Release();
    backBuffer->Release();
    return pixels;
}

bool ColorNear(std::uint32_t actual, std::uint32_t expected, int tolerance)
{
    for (int shift = 0; shift <= 16; shift += 8)
        if (std::abs(static_cast<int>((actual >> shift) & 0xFF) -
                     static_cast<int>((expected >> shift) & 0xFF)) > tolerance)
            return false;
    return true;
}

} // namespace MeshTestSupport
