/*
 * Clips a fixed triangle mesh at the view frustum and leaves the result in dynamic buffers kept in
 * system memory. Init checks the source mesh and sizes the buffers, SetViewProjection stores the
 * camera matrices, and Clip then refills the buffers for one world matrix. The source is never
 * changed, so Clip can be repeated for other placements, each run replacing the last result.
 */
#include "Engine/Scene/FrustumClipping.h"

#include "Engine/Utils/Log.h"

#include <algorithm>

FrustumClipper::FrustumClipper()
{
    D3DXMatrixIdentity(&m_View);
    D3DXMatrixIdentity(&m_Projection);
}

bool FrustumClipper::Init(std::shared_ptr<const ClipperVertices> vertices,
                          std::shared_ptr<const std::vector<std::uint16_t>> indices)
{
    // Everything from an earlier mesh is dropped before the checks, so after a refusal Clip finds
    // no vertices and returns with no indices.
    m_VertexBuffer.reset();
    m_IndexBuffer.reset();
    m_Vertices.reset();
    m_SourceIndices.clear();
    m_VertexCount = m_IndexCount = m_DroppedTriangles = 0;
    if (!vertices || !indices || vertices->count == 0 || indices->size() < 3)
    {
        LogPrint(&g_Log, "FrustumClipper: no triangles to clip\n");
        return false;
    }
    // The indices are 16 bits wide and can address at most 0x10000 vertices.
    if (vertices->stride < 12 || vertices->count > 0x10000 ||
        vertices->bytes.size() < static_cast<std::size_t>(vertices->stride) * vertices->count)
    {
        LogPrint(&g_Log, "FrustumClipper: %u vertices of %u bytes do not fit %u bytes of data\n",
                 vertices->count, vertices->stride, static_cast<unsigned>(vertices->bytes.size()));
        return false;
    }
    m_Layout = VertexLayout::FromFvf(vertices->fvf);
    // Half as much again is reserved for vertices created by cutting, up to what 16-bit indices
    // can reach: 1000 vertices give 1500, while 50000 would give 75000 and are held at 65536.
    m_VertexCapacity = std::min<std::uint32_t>(vertices->count * 3 / 2, 0x10000);
    m_IndexCapacity = static_cast<std::uint32_t>(indices->size() * 3 / 2);
    m_Vertices = std::move(vertices);
    m_SourceIndices = *indices;
    // `vertices` has been moved from by now, so the mesh is read through m_Vertices.
    m_VertexBuffer = CVertexBufferManager::Instance()->Allocate(m_VertexCapacity * m_Vertices->stride,
                                                                m_Vertices->fvf, D3DUSAGE_DYNAMIC,
                                                                D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
    m_IndexBuffer = CIndexBufferManager::Instance()->Allocate(
        m_IndexCapacity * 2, D3DFMT_INDEX16, D3DUSAGE_DYNAMIC, D3DPOOL_SYSTEMMEM, true, "FrustumClipping");
    return true;
}

void FrustumClipper::SetViewProjection(const D3DXMATRIX& view, const D3DXMATRIX& projection)
{
    m_View = view;
    m_Projection = projection;
}

void FrustumClipper::Clip(const D3DXMATRIX& world)
{
    // Zeroed before anything can fail, so a clip that stops early leaves no triangles to draw.
    m_IndexCount = 0;
    m_DroppedTriangles = 0;
    if (!m_Vertices || !m_VertexBuffer || !m_IndexBuffer)
        return;
    m_VertexCount = m_Vertices->count;

    D3DXMATRIX worldView, m;
    D3DXMatrixMultiply(&worldView, &world, &m_View);
    // With the world matrix included, the planes come out in the mesh's own space, and the source
    // vertices can be tested without transforming them.
    D3DXMatrixMultiply(&m, &worldView, &m_Projection);
    D3DXPLANE planes[6];
    FrustumPlanesFromMatrix(m, planes);

    void* indexData = m_IndexBuffer->GetData(true);
    void* vertexData = m_VertexBuffer->GetData(true);
    if (!indexData || !vertexData)
        return;

    ClipSource source;
    source.vertices = m_Vertices->bytes.data();
    source.vertexCount = m_Vertices->count;
    source.stride = m_Vertices->stride;
    source.layout = m_Layout;
    source.indices = m_SourceIndices.data();
    source.indexCount = static_cast<std::uint32_t>(m_SourceIndices.size());

    // The capacities tell the clipper how much room the locked buffers have; the counts are taken
    // over only if it succeeds.
    ClipTarget target;
    target.vertices = static_cast<std::uint8_t*>(vertexData);
    target.vertexCapacity = m_VertexCapacity;
    target.indices = static_cast<std::uint16_t*>(indexData);
    target.indexCapacity = m_IndexCapacity;
    if (!ClipTrianglesAtFrustum(planes, source, &target))
        return;
    m_VertexCount = target.vertexCount;
    m_IndexCount = target.indexCount;
    m_DroppedTriangles = target.droppedTriangles;
}
