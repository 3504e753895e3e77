// Cuts a 16-bit triangle list at the six planes of a view frustum on the CPU
// (Sutherland–Hodgman per triangle). Triangles wholly inside keep their indices; a
// crossing triangle becomes a fan over new vertices appended after the source ones.
//
// Output goes into caller-owned buffers of stated capacity and is never written past
// them: a triangle whose new vertices or indices would not fit, or that names a vertex
// outside the source, is dropped and counted.
#pragma once

#include "Engine/GeometryUtils.h"

#include <cstdint>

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
