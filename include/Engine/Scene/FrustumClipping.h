// Cuts a 16-bit triangle list at the six planes of a view frustum on the CPU
// (Sutherland–Hodgman per triangle). Triangles wholly inside keep their indices; a
// crossing triangle becomes a fan over new vertices appended after the source ones.
//
// Output goes into caller-owned buffers of stated capacity and is never written past
// them: a triangle whose new vertices or indices would not fit, or that names a vertex
// outside the source, is dropped and counted.
#pragma once

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/GeometryUtils.h"

#include <cstdint>
#include <memory>
#include <vector>

struct ClipSource
{
    const std::uint8_t* vertices = nullptr;
    std::uint32_t vertexCount = 0;
    std::uint32_t stride = 0;
    VertexLayout layout;
    const std::uint16_t* indices = nullptr;
    std::uint32_t indexCount = 0;
};

struct ClipTarget
{
    std::uint8_t* vertices = nullptr;
    std::uint32_t vertexCapacity = 0;
    std::uint16_t* indices = nullptr;
    std::uint32_t indexCapacity = 0;

    // Results: vertices in use (source plus new ones), indices written, and triangles
    // dropped because they did not fit or named a missing vertex.
    std::uint32_t vertexCount = 0;
    std::uint32_t indexCount = 0;
    std::uint32_t droppedTriangles = 0;
};

// Planes in the space of the source positions (see FrustumPlanesFromMatrix). Returns
// false, with nothing written, when the source vertices do not fit the target at all.
bool ClipTrianglesAtFrustum(const D3DXPLANE planes[6], const ClipSource& source, ClipTarget* target);

// ---- Clipper over the shared buffers -------------------------------------------------

// The vertex input of a clipper: tightly packed vertices of one FVF with a position
// of three floats first.
struct ClipperVertices
{
    std::vector<std::uint8_t> bytes;
    std::uint32_t fvf = 0;
    std::uint32_t stride = 0;
    std::uint32_t count = 0;
};

// Keeps a mesh's triangles and rebuilds, per call, a dynamic vertex and index range
// holding them clipped at the view frustum for a given world matrix. The ranges hold
// one and a half times the source, and never more vertices than 16-bit indices reach.
class FrustumClipper
{
public:
    FrustumClipper();
    // False, with a log line, for inputs that do not describe a mesh.
    bool Init(std::shared_ptr<const ClipperVertices> vertices,
              std::shared_ptr<const std::vector<std::uint16_t>> indices);
    void SetViewProjection(const D3DXMATRIX& view, const D3DXMATRIX& projection);
    void Clip(const D3DXMATRIX& world);

    std::shared_ptr<CManagedVertexBuffer> GetVertexBuffer() const { return m_VertexBuffer; }
    std::shared_ptr<CManagedIndexBuffer> GetIndexBuffer() const { return m_IndexBuffer; }
    std::uint32_t GetVertexCount() const { return m_VertexCount; }
    std::uint32_t GetIndexCount() const { return m_IndexCount; }
    std::uint32_t GetDroppedTriangles() const { return m_DroppedTriangles; }

private:
    D3DXMATRIX m_View;
    D3DXMATRIX m_Projection;
    std::uint32_t m_IndexCapacity = 0;
    std::uint32_t m_VertexCapacity = 0;
    std::shared_ptr<const ClipperVertices> m_Vertices;
    std::vector<std::uint16_t> m_SourceIndices;
    std::uint32_t m_VertexCount = 0;
    std::uint32_t m_IndexCount = 0;
    std::uint32_t m_DroppedTriangles = 0;
    std::shared_ptr<CManagedIndexBuffer> m_IndexBuffer;
    std::shared_ptr<CManagedVertexBuffer> m_VertexBuffer;
    VertexLayout m_Layout;
};
