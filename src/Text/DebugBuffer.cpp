// Upload and drawing of the overlay's collected primitives.
#include "Engine/Text/DebugInfo.h"

#include "Engine/Graphics/ResourceManager.h"

#include <cstring>

// The four floats of D3DXCOLOR lie in the order r, g, b, a, so the address of r serves as the
// array ColorFromFloats expects.
DebugVertex::DebugVertex(const D3DXVECTOR3& position, const D3DXCOLOR& colour)
    : x(position.x), y(position.y), z(position.z), diffuse(ColorFromFloats(&colour.r))
{
}

// Takes a primitive whole or refuses it, so the buffer never ends in half a line or triangle. On
// false nothing has changed.
template <class Vertex> bool DebugBuffer<Vertex>::AddPrimitive(const Vertex* vertices, unsigned count)
{
    if (m_Vertices.size() + count > kMaxVertices)
        return false;
    for (unsigned i = 0; i < count; ++i)
    {
        // The size before the push is the new vertex's own index, so indices simply run 0, 1, 2.
        // Stored in 16 bits, they need kMaxVertices to be no more than 65536.
        m_Indices.push_back(static_cast<std::uint16_t>(m_Vertices.size()));
        m_Vertices.push_back(vertices[i]);
    }
    return true;
}

// Empties the collected data only; the device ranges remain for the next frame.
template <class Vertex> void DebugBuffer<Vertex>::Clear()
{
    m_Vertices.clear();
    m_Indices.clear();
}

// Draws everything collected in one call. verticesPerPrimitive must match the type, since it
// yields the primitive count: 6 indices at 2 each are 3 lines.
template <class Vertex>
void DebugBuffer<Vertex>::Draw(IDirect3DDevice9* device, D3DPRIMITIVETYPE type, unsigned verticesPerPrimitive)
{
    if (!device || m_Vertices.empty())
        return;
    const UINT vertexBytes = static_cast<UINT>(m_Vertices.size() * sizeof(Vertex));
    const UINT indexBytes = static_cast<UINT>(m_Indices.size() * sizeof(std::uint16_t));
    // The ranges grow to the largest frame seen and are reused after that.
    if (!m_VertexRange || m_VertexRange->GetDataSize() < vertexBytes)
        m_VertexRange = CVertexBufferManager::Instance()->Allocate(
            2 * vertexBytes, Vertex::kFVF, D3DUSAGE_DYNAMIC | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, true,
            "DebugPrimitiveBuffer");
    // Twice the need is requested, so 600 bytes lead to a range of 1200 and moderate growth causes
    // no new allocation.
    if (!m_IndexRange || m_IndexRange->GetDataSize() < indexBytes)
        m_IndexRange =
            CIndexBufferManager::Instance()->Allocate(2 * indexBytes, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                      D3DPOOL_DEFAULT, true, "DebugPrimitiveBuffer");
    if (!m_VertexRange || !m_IndexRange)
        return;
    std::memcpy(m_VertexRange->GetData(true), m_Vertices.data(), vertexBytes);
    std::memcpy(m_IndexRange->GetData(true), m_Indices.data(), indexBytes);
    device->SetStreamSource(0, m_VertexRange->GetBuffer(), m_VertexRange->GetOffset(), sizeof(Vertex));
    device->SetIndices(m_IndexRange->GetBuffer());
    device->SetFVF(Vertex::kFVF);
    device->SetVertexShader(nullptr);
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawIndexedPrimitive(type, 0, 0, static_cast<UINT>(m_Vertices.size()),
                                 m_IndexRange->GetStartIndex(),
                                 static_cast<UINT>(m_Indices.size() / verticesPerPrimitive));
}

// The template bodies are visible only here, so each vertex type in use must be instantiated here
// or linking fails.
template class DebugBuffer<DebugVertex>;
template class DebugBuffer<ScreenVertex>;
