/*
 * Moves the vertices of a mesh up and down as a sum of travelling sine waves and recomputes their
 * normals. Apply is the entry point: on first use it copies the mesh into a grid through Build,
 * then runs Update for the heights and ComputeNormals for the slopes, and writes both back into
 * the vertex buffer. The order matters, because the normals are taken from heights that Update has
 * just summed. Each wave source fades in and out over its own lifetime, and Update replaces
 * expired ones with random new ones.
 */
#include "Engine/Water/DisplacementGrid.h"

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace
{
float Random01()
{
    return static_cast<float>(std::rand()) / 32767.0f;
}
} // namespace

WaveSource::WaveSource(float amplitude) : m_Clock(1.0f, 0.0, GetGlobalTimer()), m_Amplitude(amplitude)
{
    D3DXVECTOR3 direction(RandomRange(-1, 1), RandomRange(-1, 1), 0);
    // Two random components can both come out near zero, and such a vector has no direction to
    // normalize, so the x axis stands in.
    if (D3DXVec3LengthSq(&direction) < 1e-12f)
        direction = D3DXVECTOR3(1, 0, 0);
    D3DXVec3Normalize(&m_Direction, &direction);
    m_Divisor = 3.0f + 3.0f * Random01();
    m_AngularSpeed = 4.0f + 4.0f * Random01();
    m_Lifetime = 5.0f + 5.0f * Random01();
}

// The direction is stored as given, not normalized: a vector of length 2 doubles the phase change
// per unit of distance, just as half the divisor would.
WaveSource::WaveSource(const D3DXVECTOR3& direction, float divisor, float angularSpeed, float lifetime,
                       float amplitude)
    : m_Clock(1.0f, 0.0, GetGlobalTimer()), m_Lifetime(lifetime), m_Amplitude(amplitude),
      m_AngularSpeed(angularSpeed), m_Divisor(divisor), m_Direction(direction)
{
}

double WaveSource::GetAge()
{
    return m_Clock.GetTime();
}

float WaveSource::Height(float x, float y, double age) const
{
    // A zero divisor would put the whole surface at one phase of infinity.
    const double divisor = m_Divisor != 0.0f ? m_Divisor : 1.0;
    // Only the distance along the direction counts, so points on a line across it share one
    // height. A crest-to-crest length is 2 pi times the divisor for a unit direction: divisor 3
    // gives about 18.85 units.
    const double phase =
        (static_cast<double>(x) * m_Direction.x + static_cast<double>(y) * m_Direction.y) / divisor +
        static_cast<double>(m_AngularSpeed) * age;
    return m_Amplitude * m_Fade * std::sin(static_cast<float>(phase));
}

// A trapezoid over the lifetime: with lifetime 8 the fade climbs during the first 2 seconds, stays
// at 1 until 6 and then drops, so ages 1 and 7 both give 0.5. Height multiplies by this stored
// value, so the fade has to be updated before heights are read.
void WaveSource::UpdateFade(double age)
{
    const double quarter = 0.25 * m_Lifetime;
    if (quarter <= 0.0)
        m_Fade = 1.0f;
    else if (quarter > age)
        m_Fade = static_cast<float>(age / quarter);
    else if (age > 0.75 * m_Lifetime)
        m_Fade = static_cast<float>(1.0 - (age - 0.75 * m_Lifetime) / quarter);
    else
        m_Fade = 1.0f;
}

void DisplacementGrid::Build(const std::vector<D3DXVECTOR3>& positions,
                             const std::vector<unsigned short>& indices)
{
    // The vector gets its final size here, before any neighbour is linked. plusX and plusY point
    // into it, so growing or reassigning it later would leave them dangling.
    m_Vertices.assign(positions.size(), GridVertex());
    for (std::size_t i = 0; i < positions.size(); ++i)
    {
        m_Vertices[i].x = positions[i].x;
        m_Vertices[i].y = positions[i].y;
        m_Vertices[i].height = positions[i].z;
    }
    std::vector<std::vector<unsigned short>> adjacent(positions.size());
    for (std::size_t t = 0; t + 2 < indices.size(); t += 3)
    {
        const unsigned short a = indices[t], b = indices[t + 1], c = indices[t + 2];
        // Indices past the vertices (a damaged mesh) are left out.
        if (a >= positions.size() || b >= positions.size() || c >= positions.size())
            continue;
        adjacent[a].push_back(b), adjacent[a].push_back(c);
        adjacent[b].push_back(a), adjacent[b].push_back(c);
        adjacent[c].push_back(a), adjacent[c].push_back(b);
    }
    for (std::size_t v = 0; v < m_Vertices.size(); ++v)
    {
        GridVertex& vertex = m_Vertices[v];
        for (unsigned short n : adjacent[v])
        {
            GridVertex& other = m_Vertices[n];
            // Neighbours are recognised by position, which expects a grid aligned to the axes: the
            // other coordinate may differ by less than 0.1. A triangle's diagonal edge fails both
            // tests when the spacing is larger than that. If several vertices match, the last one
            // wins.
            if (std::fabs(other.x - vertex.x) < 0.1f && other.y - vertex.y > 0)
                vertex.plusY = &other;
            if (std::fabs(other.y - vertex.y) < 0.1f && other.x - vertex.x > 0)
                vertex.plusX = &other;
        }
    }
}

void DisplacementGrid::Update(double age)
{
    // One source is added per call, so the surface builds up over the first updates instead of
    // starting with the full set.
    if (m_Sources.size() < kMaxSources)
        m_Sources.emplace_back(m_Amplitude);
    // An age of zero or more is applied to all sources alike, which makes the result repeatable; a
    // negative age lets each source use its own clock.
    auto ageOf = [age](WaveSource& source) { return age >= 0.0 ? age : source.GetAge(); };
    for (WaveSource& source : m_Sources)
        source.UpdateFade(ageOf(source));
    for (auto it = m_Sources.begin(); it != m_Sources.end(); ++it)
        if (it->IsExpired(ageOf(*it)))
        {
            // The erase invalidates the loop's iterator, hence the break; at most one source
            // leaves per call.
            m_Sources.erase(it);
            break;
        }
    for (GridVertex& vertex : m_Vertices)
        vertex.height = 0.0f;
    for (WaveSource& source : m_Sources)
    {
        const double t = ageOf(source);
        for (GridVertex& vertex : m_Vertices)
            vertex.height += source.Height(vertex.x, vertex.y, t);
    }
}

void DisplacementGrid::ComputeNormals()
{
    for (GridVertex& v : m_Vertices)
    {
        // A vertex on the +x or +y border keeps the normal it has (the mesh's own).
        if (!v.plusX || !v.plusY)
            continue;
        // The edges run along +x and +y, so their cross product is (-dhx * dy, -dx * dhy, dx * dy)
        // and its z is positive. With unit spacing and a rise of 0.5 towards +x it is (-0.5, 0,
        // 1), leaning away from the rise.
        const D3DXVECTOR3 eA(v.plusX->x - v.x, 0, v.plusX->height - v.height);
        const D3DXVECTOR3 eB(0, v.plusY->y - v.y, v.plusY->height - v.height);
        D3DXVECTOR3 cross;
        D3DXVec3Cross(&cross, &eA, &eB);
        if (D3DXVec3LengthSq(&cross) > 0.0f)
            D3DXVec3Normalize(&v.normal, &cross);
    }
}

// Uses the fades left by the last Update, so the result follows the same waves as the grid but can
// be asked for between its vertices.
float DisplacementGrid::HeightAt(float x, float y)
{
    float height = 0.0f;
    for (WaveSource& source : m_Sources)
        height += source.Height(x, y);
    return height;
}

void DisplacementGrid::Apply(Object* object)
{
    if (!object || object->GetType() != ObjectKind::GeomObject)
        return;
    auto* geom = static_cast<GeomObject*>(object);
    Mesh* mesh = geom->GetMeshCount() > 0 ? geom->GetMesh(0) : nullptr;
    const auto& buffer = mesh ? mesh->GetManagedVertexBuffer() : nullptr;
    if (!mesh || !buffer)
        return;
    const int stride = mesh->GetStride();
    const bool hasNormal = (mesh->GetFVF() & D3DFVF_NORMAL) != 0;
    const std::size_t count = std::min<std::size_t>(mesh->GetVertexCount(), buffer->GetDataSize() / stride);
    // The grid is built once and kept, so later calls reuse the positions and neighbours of the
    // first mesh. The original normals are copied too, because border vertices are not recomputed.
    if (m_Vertices.empty())
    {
        const auto* data = static_cast<const BYTE*>(buffer->GetData(false));
        std::vector<D3DXVECTOR3> positions(count);
        for (std::size_t i = 0; i < count; ++i)
            std::memcpy(&positions[i], data + i * stride, sizeof(D3DXVECTOR3));
        std::vector<unsigned short> indices(static_cast<std::size_t>(mesh->GetIndexCount()));
        for (int i = 0; i < mesh->GetIndexCount(); ++i)
            indices[static_cast<std::size_t>(i)] = mesh->GetIndex(i);
        Build(positions, indices);
        if (hasNormal)
            for (std::size_t i = 0; i < count; ++i)
                std::memcpy(&m_Vertices[i].normal, data + i * stride + sizeof(D3DXVECTOR3),
                            sizeof(D3DXVECTOR3));
    }
    Update();
    ComputeNormals();
    auto* data = static_cast<BYTE*>(buffer->GetData(true));
    for (std::size_t i = 0; i < count && i < m_Vertices.size(); ++i)
    {
        // Only z, the third float, is replaced; x and y stay as they are in the buffer. The normal
        // is expected directly after the position, at byte 12.
        std::memcpy(data + i * stride + 2 * sizeof(float), &m_Vertices[i].height, sizeof(float));
        if (hasNormal)
            std::memcpy(data + i * stride + sizeof(D3DXVECTOR3), &m_Vertices[i].normal, sizeof(D3DXVECTOR3));
    }
}
