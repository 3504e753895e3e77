/*
 * Clips an indexed triangle list against six planes and writes what remains into buffers that the
 * caller provides. ClipTrianglesAtFrustum first copies the source vertices to the target, so the
 * original indices keep their meaning and new vertices are appended behind them. Triangles with no
 * corner behind a plane pass through unchanged; the others go to TriangleClipper, which cuts a
 * polygon plane by plane and writes it as a fan. A triangle with a bad index or without enough
 * room is counted in droppedTriangles, and the loop goes on with the next.
 */
#include "Engine/Scene/FrustumClipping.h"

#include <cmath>
#include <cstring>

namespace
{
// A triangle clipped by six planes gains at most one vertex per plane; rounding on
// nearly degenerate triangles is bounded by this room, and beyond it the triangle is
// dropped instead of written past the polygon.
const int kMaxPolygon = 16;

// Corners in order around the outline, held as vertex numbers in the target buffer.
struct Polygon
{
    std::uint32_t index[kMaxPolygon];
    int count = 0;
};

// Relies on the position being three floats at the very start of a vertex; the stride check in
// ClipTrianglesAtFrustum guarantees the room for them.
const float* PositionOf(const ClipTarget& target, std::uint32_t stride, std::uint32_t vertex)
{
    return reinterpret_cast<const float*>(target.vertices + static_cast<std::size_t>(vertex) * stride);
}

// Positive on the side that is kept. The plane need not be normalised, because callers use only
// the sign and the ratio of two distances to the same plane.
float Distance(const D3DXPLANE& plane, const float* p)
{
    return plane.a * p[0] + plane.b * p[1] + plane.c * p[2] + plane.d;
}

int Sign(float value)
{
    return value > 0.0f ? 1 : (value < 0.0f ? -1 : 0);
}

void LerpFloats(float* out, const float* a, const float* b, float k, int count)
{
    for (int i = 0; i < count; ++i)
        out[i] = a[i] + (b[i] - a[i]) * k;
}

class TriangleClipper
{
public:
    TriangleClipper(const ClipSource& source, ClipTarget* target) : m_Source(source), m_Target(*target)
    {
        const VertexLayout& layout = source.layout;
        // Only attributes that lie wholly inside one vertex are interpolated; the rest
        // of a new vertex is copied from the edge's first vertex.
        if (layout.hasNormal && layout.normalOffset + 12u <= source.stride)
            m_NormalFloats = 3;
        for (int sets = layout.texCoordCount; sets > 0; --sets)
        {
            // Takes the largest number of sets that fits: with offset 24, stride 36 and two sets,
            // 24 + 16 is too much but 24 + 8 fits, so two floats are blended.
            if (layout.texCoordOffset + 8u * sets <= source.stride)
            {
                m_TexCoordFloats = 2 * sets;
                break;
            }
        }
        m_HasDiffuse = layout.hasDiffuse && layout.diffuseOffset + 4u <= source.stride;
    }

    // Appends the triangle's clipped polygon as a fan; false when it did not fit.
    bool ClipTriangle(const D3DXPLANE planes[6], std::uint16_t i0, std::uint16_t i1, std::uint16_t i2)
    {
        // Going back to this mark on failure releases the vertices the triangle had already added.
        const std::uint32_t vertexMark = m_Target.vertexCount;
        Polygon a, b;
        a.index[0] = i0;
        a.index[1] = i1;
        a.index[2] = i2;
        a.count = 3;
        Polygon* current = &a;
        Polygon* next = &b;
        for (int plane = 0; plane < 6 && current->count > 0; ++plane)
        {
            if (!ClipPolygon(planes[plane], *current, next))
            {
                m_Target.vertexCount = vertexMark;
                return false;
            }
            // The polygons swap roles after each plane, since ClipPolygon cannot write into the
            // polygon it is reading.
            std::swap(current, next);
        }
        // Fewer than three corners leave nothing to draw; that is a success, not a dropped
        // triangle.
        if (current->count < 3)
            return true;
        // Five corners give 3 * 3 = 9 indices: 0 1 2, 0 2 3, 0 3 4. Room is checked for the whole
        // fan, so a partial one is never written.
        const std::uint32_t fanIndices = 3u * (current->count - 2);
        if (m_Target.indexCount + fanIndices > m_Target.indexCapacity)
        {
            m_Target.vertexCount = vertexMark;
            return false;
        }
        for (int k = 0; k + 2 < current->count; ++k)
        {
            m_Target.indices[m_Target.indexCount++] = static_cast<std::uint16_t>(current->index[0]);
            m_Target.indices[m_Target.indexCount++] = static_cast<std::uint16_t>(current->index[k + 1]);
            m_Target.indices[m_Target.indexCount++] = static_cast<std::uint16_t>(current->index[k + 2]);
        }
        return true;
    }

private:
    // Keeps the corners strictly in front of the plane and adds a vertex on each edge with exactly
    // one end in front. A corner lying on the plane is not kept itself; an edge joining it to a
    // corner in front makes a new vertex at the same place.
    bool ClipPolygon(const D3DXPLANE& plane, const Polygon& in, Polygon* out)
    {
        out->count = 0;
        for (int i = 0; i < in.count; ++i)
        {
            const std::uint32_t va = in.index[i];
            const std::uint32_t vb = in.index[(i + 1) % in.count];
            const float da = Distance(plane, PositionOf(m_Target, m_Source.stride, va));
            const float db = Distance(plane, PositionOf(m_Target, m_Source.stride, vb));
            const int sa = Sign(da);
            const int sb = Sign(db);
            if (sa == 1 && !Append(out, va))
                return false;
            if ((sa == 1 && sb != 1) || (sa != 1 && sb == 1))
            {
                std::uint32_t made = 0;
                // The factor is the share of the way from va to vb: da = 3 and db = -1 give 1 /
                // (1/3 + 1) = 0.75. With da zero the quotient is infinite and the factor becomes
                // 0, which is va itself.
                if (!NewVertex(va, vb, 1.0f / (std::fabs(db / da) + 1.0f), &made) || !Append(out, made))
                    return false;
            }
        }
        return true;
    }

    static bool Append(Polygon* polygon, std::uint32_t index)
    {
        if (polygon->count >= kMaxPolygon)
            return false;
        polygon->index[polygon->count++] = index;
        return true;
    }

    // 16-bit indices reach vertex 65535 at most.
    bool NewVertex(std::uint32_t va, std::uint32_t vb, float k, std::uint32_t* made)
    {
        if (m_Target.vertexCount >= m_Target.vertexCapacity || m_Target.vertexCount > 0xFFFF)
            return false;
        const std::uint32_t stride = m_Source.stride;
        std::uint8_t* out = m_Target.vertices + static_cast<std::size_t>(m_Target.vertexCount) * stride;
        const std::uint8_t* a = m_Target.vertices + static_cast<std::size_t>(va) * stride;
        const std::uint8_t* b = m_Target.vertices + static_cast<std::size_t>(vb) * stride;
        // The whole vertex is copied first, so attributes that are not blended below still hold
        // valid data.
        std::memcpy(out, a, stride);
        LerpFloats(reinterpret_cast<float*>(out), reinterpret_cast<const float*>(a),
                   reinterpret_cast<const float*>(b), k, 3);
        const VertexLayout& layout = m_Source.layout;
        if (m_NormalFloats)
        {
            LerpFloats(reinterpret_cast<float*>(out + layout.normalOffset),
                       reinterpret_cast<const float*>(a + layout.normalOffset),
                       reinterpret_cast<const float*>(b + layout.normalOffset), k, m_NormalFloats);
        }
        if (m_TexCoordFloats)
        {
            LerpFloats(reinterpret_cast<float*>(out + layout.texCoordOffset),
                       reinterpret_cast<const float*>(a + layout.texCoordOffset),
                       reinterpret_cast<const float*>(b + layout.texCoordOffset), k, m_TexCoordFloats);
        }
        if (m_HasDiffuse)
        {
            for (int channel = 0; channel < 4; ++channel)
            {
                const float ca = a[layout.diffuseOffset + channel];
                const float cb = b[layout.diffuseOffset + channel];
                out[layout.diffuseOffset + channel] = static_cast<std::uint8_t>(ca + (cb - ca) * k + 0.5f);
            }
        }
        *made = m_Target.vertexCount++;
        return true;
    }

    const ClipSource& m_Source;
    ClipTarget& m_Target;
    int m_NormalFloats = 0;
    int m_TexCoordFloats = 0;
    bool m_HasDiffuse = false;
};

// A point on a plane counts as inside, so a triangle that merely touches a plane is not cut.
bool Inside(const D3DXPLANE planes[6], const float* p)
{
    for (int i = 0; i < 6; ++i)
    {
        if (Distance(planes[i], p) < 0.0f)
            return false;
    }
    return true;
}
} // namespace

// False means the input was refused and all three counters are zero. True can still come with
// dropped triangles, so callers that need a complete result must also look at droppedTriangles.
bool ClipTrianglesAtFrustum(const D3DXPLANE planes[6], const ClipSource& source, ClipTarget* target)
{
    target->vertexCount = 0;
    target->indexCount = 0;
    target->droppedTriangles = 0;
    if (!source.vertices || !target->vertices || !target->indices || source.stride < 12 ||
        source.vertexCount > target->vertexCapacity)
        return false;
    std::memcpy(target->vertices, source.vertices,
                static_cast<std::size_t>(source.vertexCount) * source.stride);
    target->vertexCount = source.vertexCount;

    TriangleClipper clipper(source, target);
    // One or two indices left over at the end are ignored.
    for (std::uint32_t taken = 0; taken + 3 <= source.indexCount; taken += 3)
    {
        const std::uint16_t i0 = source.indices[taken];
        const std::uint16_t i1 = source.indices[taken + 1];
        const std::uint16_t i2 = source.indices[taken + 2];
        if (i0 >= source.vertexCount || i1 >= source.vertexCount || i2 >= source.vertexCount)
        {
            ++target->droppedTriangles;
            continue;
        }
        const float* p0 = PositionOf(*target, source.stride, i0);
        const float* p1 = PositionOf(*target, source.stride, i1);
        const float* p2 = PositionOf(*target, source.stride, i2);
        if (Inside(planes, p0) && Inside(planes, p1) && Inside(planes, p2))
        {
            if (target->indexCount + 3 > target->indexCapacity)
            {
                ++target->droppedTriangles;
                continue;
            }
            target->indices[target->indexCount++] = i0;
            target->indices[target->indexCount++] = i1;
            target->indices[target->indexCount++] = i2;
            continue;
        }
        if (!clipper.ClipTriangle(planes, i0, i1, i2))
            ++target->droppedTriangles;
    }
    return true;
}
