// A mesh's debug vectors: its wireframe and lines along each vertex normal, tangent and
// binormal.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Text/DebugInfo.h"

// Draws in two parts: the wireframe goes to the device at once, while the vector lines are handed
// to the overlay. An invalid mesh, a missing buffer or a missing device ends the call before
// PushStates, so no early return leaves pushed states behind.
void Mesh::DrawDebugVectors()
{
    if (!m_bValid || !m_VertexBuffer || !m_IndexBuffer)
        return;
    CResourceManager* rm = CResourceManager::Instance();
    IDirect3DDevice9* device = rm->GetDevice();
    if (!device)
        return;
    rm->PushStates();
    // Both buffers are updated before their placed buffer, offset or start index is read, so the
    // device gets the values that hold after the update.
    m_IndexBuffer->Update();
    device->SetIndices(m_IndexBuffer->GetPlacedBuffer());
    m_VertexBuffer->Update();
    device->SetStreamSource(0, m_VertexBuffer->GetPlacedBuffer(), 0, static_cast<UINT>(m_Stride));
    device->SetFVF(m_Format);
    // Null shaders select the fixed-function pipeline, which the vertex format above and the
    // texture stage states below rely on.
    device->SetVertexShader(nullptr);
    device->SetPixelShader(nullptr);
    rm->SetRenderState(D3DRS_FILLMODE, D3DFILL_WIREFRAME);
    rm->SetRenderState(D3DRS_SHADEMODE, D3DSHADE_FLAT);
    // Stage 0 passes the opaque white factor through for colour and alpha and stage 1 ends the
    // cascade, so textures and vertex colours don't tint the wires.
    rm->SetRenderState(D3DRS_TEXTUREFACTOR, 0xFFFFFFFF);
    rm->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TFACTOR);
    rm->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TFACTOR);
    rm->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    rm->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_DISABLE);
    rm->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    if (m_TriangleCount > 0)
    {
        // The stream is bound at offset 0, so the byte offset becomes a vertex count here: offset
        // 640 with stride 32 gives base vertex 20.
        const INT baseVertex =
            static_cast<INT>(m_VertexBuffer->GetPlacedOffset() / static_cast<UINT>(m_Stride));
        CResourceManager::Instance()->FlushStates();
        CResourceManager::Instance()->CountDeviceDraw();
        device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, baseVertex, 0, static_cast<UINT>(m_VertexCount),
                                     m_IndexBuffer->GetStartIndex(), static_cast<UINT>(m_TriangleCount));
        CResourceManager::Instance()->CountMeshDraw(0, m_TriangleCount);
    }

    // Normals follow the inverse transpose; they are not normalised after it, so a scaled
    // object shows scaled vectors. Tangents (green) and binormals (blue) show once the
    // mesh has frames for its set.
    if (m_pOwner && m_Vertices && (m_Format & D3DFVF_NORMAL) &&
        (m_Format & D3DFVF_POSITION_MASK) == D3DFVF_XYZ)
    {
        const D3DXMATRIX& world = m_pOwner->GetWorldMatrix();
        D3DXMATRIX normalMatrix;
        // With an x scale of 2 the inverse transpose halves a normal's x, which keeps it
        // perpendicular to the stretched surface. The translation lands in the fourth column,
        // which D3DXVec3TransformNormal doesn't read.
        D3DXMatrixInverse(&normalMatrix, nullptr, &world);
        D3DXMatrixTranspose(&normalMatrix, &normalMatrix);
        CDebugInfo* overlay = CDebugInfo::Instance();
        const std::size_t stride = static_cast<std::size_t>(m_Stride);
        // Bounded by the bytes held as well as by the vertex count; a zero stride gives no
        // vertices instead of a division by zero.
        const std::size_t count =
            stride ? std::min<std::size_t>(m_Vertices->size() / stride, m_VertexCount) : 0;
        const std::shared_ptr<CManagedVertexBuffer>& frames = m_TangentBuffers[m_bSmoothedNormals ? 1 : 0];
        for (std::size_t i = 0; i < count; ++i)
        {
            const float* v = reinterpret_cast<const float*>(m_Vertices->data() + i * stride);
            // The format test above guarantees three position floats with the normal right behind
            // them.
            const D3DXVECTOR3 position(v[0], v[1], v[2]), normal(v[3], v[4], v[5]);
            D3DXVECTOR3 p, n;
            D3DXVec3TransformCoord(&p, &position, &world);
            D3DXVec3TransformNormal(&n, &normal, &normalMatrix);
            overlay->AddLine(p, p + s_DebugVectorsLength * n, D3DXCOLOR(1, 0, 0, 1));
            if (frames && i < frames->GetDataSize() / 32)
            {
                // A frame takes 32 bytes, or 8 floats: tangent in 0 to 2, binormal in 4 to 6, with
                // 3 and 7 skipped.
                const float* f = static_cast<const float*>(frames->GetData(false)) + i * 8;
                const D3DXVECTOR3 tangent(f[0], f[1], f[2]), binormal(f[4], f[5], f[6]);
                D3DXVECTOR3 t, b;
                D3DXVec3TransformNormal(&t, &tangent, &normalMatrix);
                D3DXVec3TransformNormal(&b, &binormal, &normalMatrix);
                overlay->AddLine(p, p + s_DebugVectorsLength * t, D3DXCOLOR(0, 1, 0, 1));
                overlay->AddLine(p, p + s_DebugVectorsLength * b, D3DXCOLOR(0, 0, 1, 1));
            }
        }
    }
    rm->PopStates();
}
