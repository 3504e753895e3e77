// The smallest drawable of the render core: vertices and 32-bit indices that the
// caller fills each frame and draws in one fixed-function call from the shared
// buffers. The caller sets render states, textures and pixel processing first.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Graphics/ResourceManager.h"

// Gathers vertices and indices in lists, and a draw copies both into ranges taken from the buffer
// managers and issues one indexed call. The vertex type supplies the memory layout and its
// matching FVF, the primitive type the divisor for the primitive count. Lists and ranges outlive
// the draw: the lists stay until cleared, and a range is replaced only when its list outgrows it.
struct DebugVertex
{
    static constexpr DWORD FVF = D3DFVF_XYZ | D3DFVF_DIFFUSE;
    float x, y, z;
    D3DCOLOR color;
};

// Positions are already in screen space, so the device skips the transforms. Member order must
// match the FVF: position with rhw, then diffuse.
struct ScreenVertex
{
    static constexpr DWORD FVF = D3DFVF_XYZRHW | D3DFVF_DIFFUSE;
    float x, y, z, rhw;
    D3DCOLOR color;
};

template <class Vertex, D3DPRIMITIVETYPE PrimitiveType> class SimpleMesh
{
public:
    // Every type but the triangle list counts as two indices, which holds for line lists but not
    // for strips or fans.
    static constexpr UINT kIndicesPerPrimitive = PrimitiveType == D3DPT_TRIANGLELIST ? 3 : 2;
    // Direct3D 9 refuses dynamic usage in the managed pool, hence D3DPOOL_DEFAULT in both
    // allocations.
    static constexpr DWORD kDynamicUsage = D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY;

    void Clear()
    {
        m_Vertices.clear();
        m_Indices.clear();
    }

    // The returned index counts from this mesh's first vertex and is what AddIndex expects.
    int AddVertex(const Vertex& vertex)
    {
        m_Vertices.push_back(vertex);
        return static_cast<int>(m_Vertices.size()) - 1;
    }
    void AddIndex(std::uint32_t index) { m_Indices.push_back(index); }
    int GetVertexCount() const { return static_cast<int>(m_Vertices.size()); }
    int GetIndexCount() const { return static_cast<int>(m_Indices.size()); }
    int GetVertexCapacity() const { return m_VertexCapacity; }
    int GetIndexCapacity() const { return m_IndexCapacity; }

    // Grows the ranges to 1.2 times what is needed, so small growth does not reallocate.
    void EnsureCapacity(int vertexCount, int indexCount)
    {
        if (m_VertexCapacity < vertexCount)
        {
            // Counts elements, not bytes, and truncates: 100 vertices reserve 120, while 4 reserve
            // just 4.
            m_VertexCapacity = static_cast<int>(static_cast<float>(vertexCount) * 1.2f);
            m_VertexRange = CVertexBufferManager::Instance()->Allocate(
                static_cast<UINT>(m_VertexCapacity) * sizeof(Vertex), Vertex::FVF, kDynamicUsage,
                D3DPOOL_DEFAULT, true, "SimpleMesh");
        }
        if (m_IndexCapacity < indexCount)
        {
            m_IndexCapacity = static_cast<int>(static_cast<float>(indexCount) * 1.2f);
            m_IndexRange = CIndexBufferManager::Instance()->Allocate(
                static_cast<UINT>(m_IndexCapacity) * sizeof(std::uint32_t), D3DFMT_INDEX32, kDynamicUsage,
                D3DPOOL_DEFAULT, false, "SimpleMesh");
        }
    }

    // Uploads both lists and draws them; 0 without drawing when either is empty, else
    // the result of the draw call.
    HRESULT Draw()
    {
        if (m_Vertices.empty() || m_Indices.empty())
            return S_OK;
        if (!m_pDevice)
            m_pDevice = CResourceManager::Instance()->GetDevice();
        if (!m_pDevice)
            return D3DERR_INVALIDCALL;
        const int vertexCount = GetVertexCount();
        const int indexCount = GetIndexCount();
        EnsureCapacity(vertexCount, indexCount);

        std::memcpy(m_VertexRange->GetData(true), m_Vertices.data(), m_Vertices.size() * sizeof(Vertex));
        std::memcpy(m_IndexRange->GetData(true), m_Indices.data(), m_Indices.size() * sizeof(std::uint32_t));

        // The byte offset makes the range's first vertex number 0, so the indices need no base
        // vertex.
        m_pDevice->SetStreamSource(0, m_VertexRange->GetBuffer(), m_VertexRange->GetOffset(), sizeof(Vertex));
        m_pDevice->SetIndices(m_IndexRange->GetBuffer());
        m_pDevice->SetVertexShader(nullptr);
        m_pDevice->SetFVF(Vertex::FVF);
        // Comes after the vertex shader is unbound, because under one the flush holds
        // fixed-function lighting back.
        CResourceManager::Instance()->FlushStates();
        return m_pDevice->DrawIndexedPrimitive(PrimitiveType, 0, 0, static_cast<UINT>(vertexCount),
                                               m_IndexRange->GetStartIndex(),
                                               static_cast<UINT>(indexCount) / kIndicesPerPrimitive);
    }

private:
    std::vector<Vertex> m_Vertices;
    std::vector<std::uint32_t> m_Indices;
    IDirect3DDevice9* m_pDevice = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_VertexRange;
    std::shared_ptr<CManagedIndexBuffer> m_IndexRange;
    // Zero makes the first non-empty draw allocate both ranges.
    int m_VertexCapacity = 0;
    int m_IndexCapacity = 0;
};

using DebugTriangleMesh = SimpleMesh<DebugVertex, D3DPT_TRIANGLELIST>;
using ScreenLineMesh = SimpleMesh<ScreenVertex, D3DPT_LINELIST>;
using DebugLineMesh = SimpleMesh<DebugVertex, D3DPT_LINELIST>;
