/*
 * Copies the first mesh of a scene object into vertex and index buffers of its own and draws them
 * as one triangle list. Build moves the vertices into world space once, so whoever draws them
 * needs no world matrix and a later move of the object does not show until Build runs again. Draw
 * and GetVertexPosition work on the buffers Build left behind and cope with their absence.
 */
#include "Engine/Water/WaterSurfaceMesh.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstring>

HRESULT WaterSurfaceMesh::Build(GeomObject* object)
{
    if (!object)
        return E_FAIL;
    m_Position = D3DXVECTOR3(object->GetPosition());
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    if (!device)
        return E_FAIL;
    Mesh* mesh = object->GetMeshCount() > 0 ? object->GetMesh(0) : nullptr;
    // A stride of at least 12 bytes guarantees room for the three position floats that are read
    // and written at the start of each vertex below.
    if (!mesh || !mesh->GetManagedVertexBuffer() || mesh->GetVertexCount() == 0 || mesh->GetStride() < 12)
    {
        LogPrint(&g_Log, "Water surface object \"%s\" has no mesh to draw\n", object->GetName().c_str());
        return E_FAIL;
    }
    m_VertexCount = mesh->GetVertexCount();
    m_VertexSize = mesh->GetStride();
    m_TriangleCount = mesh->GetTriangleCount();
    m_FVF = mesh->GetFVF();

    const UINT vertexBytes = static_cast<UINT>(m_VertexCount * m_VertexSize);
    m_Vertices = CVertexBufferManager::Instance()->Allocate(
        vertexBytes, m_FVF, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "WaterSurfaceObject_Vertices");
    // Three 16-bit indices take 6 bytes per triangle: 2 triangles need 12 bytes.
    m_Indices = CIndexBufferManager::Instance()->Allocate(static_cast<UINT>(m_TriangleCount * 6),
                                                          D3DFMT_INDEX16, D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT,
                                                          false, "WaterSurfaceObject_Indices");
    if (!m_Vertices || !m_Indices)
    {
        // Both go together, so Draw never meets vertices without indices.
        m_Vertices.reset();
        m_Indices.reset();
        return E_FAIL;
    }
    auto* source = static_cast<const BYTE*>(mesh->GetManagedVertexBuffer()->GetData(false));
    auto* target = static_cast<BYTE*>(m_Vertices->GetData(true));
    std::memcpy(target, source, std::min(vertexBytes, mesh->GetManagedVertexBuffer()->GetDataSize()));
    const D3DXMATRIX& world = object->GetWorldMatrix();
    for (int i = 0; i < m_VertexCount; ++i)
    {
        auto* position = reinterpret_cast<D3DXVECTOR3*>(target + i * m_VertexSize);
        D3DXVec3TransformCoord(position, position, &world);
    }
    auto* indices = static_cast<WORD*>(m_Indices->GetData(true));
    // The smaller count bounds the loop on both sides: it neither reads past the mesh's indices
    // nor writes past the buffer.
    const int count = std::min(mesh->GetIndexCount(), m_TriangleCount * 3);
    for (int i = 0; i < count; ++i)
        indices[i] = mesh->GetIndex(i);
    return S_OK;
}

void WaterSurfaceMesh::Draw()
{
    IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
    if (!device || !m_Vertices || !m_Indices)
        return;
    m_Vertices->Update();
    // The byte offset leads to the first vertex of this mesh, so the indices can count from 0 and
    // the draw call passes a base vertex of 0.
    device->SetStreamSource(0, m_Vertices->GetPlacedBuffer(), m_Vertices->GetPlacedOffset(),
                            static_cast<UINT>(m_VertexSize));
    m_Indices->Update();
    device->SetIndices(m_Indices->GetPlacedBuffer());
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_VertexCount),
                                 m_Indices->GetStartIndex(), static_cast<UINT>(m_TriangleCount));
}

D3DXVECTOR3 WaterSurfaceMesh::GetVertexPosition(int i) const
{
    // A bad index gives the origin, which a caller cannot tell from a vertex that lies there.
    if (!m_Vertices || i < 0 || i >= m_VertexCount)
        return D3DXVECTOR3(0, 0, 0);
    auto* data = static_cast<const BYTE*>(m_Vertices->GetData(false));
    return *reinterpret_cast<const D3DXVECTOR3*>(data + i * m_VertexSize);
}
