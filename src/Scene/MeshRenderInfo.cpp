// Tools round a mesh's draw: the render-information dump of each pass, the blend-weight
// split of its vertices, and the order of meshes by vertex buffer.
#include "Engine/Effects/Effect.h"
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace
{

constexpr DWORD kBlendWeightBits = 0x100C;
constexpr int kBlendWeightBytes = 16; // three weights, four bone bytes

} // namespace

bool Mesh::WriteRenderInfo(const std::string& directory) const
{
    if (directory.empty())
        return false;
    CreateDirectoryA(directory.c_str(), nullptr);
    std::FILE* file = std::fopen((directory + "\\MeshInfo.txt").c_str(), "wb");
    if (!file)
        return false;
    Material* material = m_pMaterial;
    if (material)
    {
        MaterialEffect& effect = material->GetEffect();
        // A material without a chosen effect has nothing to say about its passes.
        Technique* ambient = material->GetAmbientTechnique();
        if (effect.GetAmbientEffect() && ambient && ambient->GetPassCount() > 0)
            std::fprintf(file, "Ambient effect: %s [%u]\n", effect.GetAmbientEffect()->GetName().c_str(),
                         static_cast<unsigned>(ambient->GetPassCount()));
        Technique* technique = material->GetTechnique();
        std::fprintf(file, "Effect: %s; Technique: %s [%u]\n", effect.GetName().c_str(),
                     technique ? technique->GetName().c_str() : "(none)",
                     technique ? static_cast<unsigned>(technique->GetPassCount()) : 0u);
    }
    else
    {
        std::fprintf(file, "Effect: (none); Technique: (none) [0]\n");
    }
    return std::fclose(file) == 0;
}

void Mesh::DumpRenderInfo(int pass) const
{
    const std::string owner = OwnerName();
    LogPrint(&g_Log, "Out render information %u mesh of %s object\n", static_cast<unsigned>(m_MeshIndex),
             owner.c_str());
    const std::string name = owner + FormatString("_Mesh%02u_Pass%02u", static_cast<unsigned>(m_MeshIndex),
                                                  static_cast<unsigned>(pass));
    DeviceStateDump::DumpDeviceState(name);
    // The dump's folder, in the per-user folder: the program's own folder may not be
    // writable.
    const std::string folder = DeviceStateDump::GetDeviceStateDumpFolder(name);
    if (!folder.empty())
        WriteRenderInfo(folder);
}

bool Mesh::SplitBlendWeights()
{
    if (!(m_Format & kBlendWeightBits))
        return true;
    const DWORD newFormat = (m_Format & ~kBlendWeightBits) | D3DFVF_XYZ;
    const int newStride = static_cast<int>(D3DXGetFVFVertexSize(newFormat));
    if (m_Stride < 12 + kBlendWeightBytes || newStride != m_Stride - kBlendWeightBytes ||
        m_Vertices->size() < static_cast<std::size_t>(m_VertexCount) * m_Stride)
    {
        LogPrint(&g_Log, "ERROR: Object %s[%u]: vertex format 0x%x has no blend-weight layout\n",
                 OwnerName().c_str(), static_cast<unsigned>(m_MeshIndex), static_cast<unsigned>(m_Format));
        return false;
    }
    auto split =
        std::make_shared<std::vector<std::uint8_t>>(static_cast<std::size_t>(m_VertexCount) * newStride);
    m_BlendWeights.resize(static_cast<std::size_t>(m_VertexCount));
    for (int i = 0; i < m_VertexCount; ++i)
    {
        const std::uint8_t* from = m_Vertices->data() + static_cast<std::size_t>(i) * m_Stride;
        std::uint8_t* to = split->data() + static_cast<std::size_t>(i) * newStride;
        std::memcpy(to, from, 12);
        std::memcpy(to + 12, from + 12 + kBlendWeightBytes, static_cast<std::size_t>(newStride - 12));
        std::memcpy(&m_BlendWeights[static_cast<std::size_t>(i)], from + 12, sizeof(BlendWeight));
    }
    m_Format = newFormat;
    m_Stride = newStride;
    // Copies of this mesh share the old bytes and keep their own format: the split
    // bytes are this mesh's alone.
    m_Vertices = split;
    m_SmoothedVertices.clear();
    m_bSmoothedBuilt = false;
    const UINT bytes = static_cast<UINT>(m_Vertices->size());
    if (m_VertexBuffer)
    {
        // The buffer held vertices of the old stride: it is replaced by one of the new.
        m_VertexBuffer =
            CVertexBufferManager::Instance()->Allocate(bytes, m_Format, BufferUsage() | D3DUSAGE_WRITEONLY,
                                                       D3DPOOL_DEFAULT, false, BufferName().c_str());
        if (m_bSmoothedNormals)
            BuildSmoothedNormals();
        const std::vector<std::uint8_t>& source = m_bSmoothedNormals ? m_SmoothedVertices : *m_Vertices;
        if (void* data = m_VertexBuffer->GetData(true))
            std::memcpy(data, source.data(), std::min<std::size_t>(source.size(), bytes));
    }
    return true;
}

bool Mesh::CompareVertexBuffers(Mesh* a, Mesh* b)
{
    if (a->m_VertexBuffer)
        a->m_VertexBuffer->Update();
    if (b->m_VertexBuffer)
        b->m_VertexBuffer->Update();
    return reinterpret_cast<std::uintptr_t>(a->GetVertexBuffer()) <
           reinterpret_cast<std::uintptr_t>(b->GetVertexBuffer());
}
