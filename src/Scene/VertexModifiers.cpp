/*
 * Deforms the meshes of a GeomObject on the CPU by rewriting vertex positions in their managed
 * vertex buffers. Both modifiers prepare per-mesh state lazily on the first Apply and keep it
 * indexed like the object's meshes. The noise modifier computes each position afresh from a
 * captured rest copy, while the wobble modifier steps the positions already in the buffer towards
 * random targets around the rest position. Distance fading in the noise modifier needs a viewing
 * camera to be set first. A free function at the end applies the same kind of noise to one point.
 */
#include "Engine/Scene/VertexModifiers.h"

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Noise.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>

namespace
{

// Shared by all noise modifiers. Nothing here deletes it, so it must stay valid or be replaced
// while fading is in use.
Camera* g_pViewingCamera = nullptr;

// The CPU-side vertex bytes of a mesh opened for writing, or null; `count` vertices
// of `stride` bytes fit in them.
std::uint8_t* VertexData(Mesh* mesh, int* count, int* stride)
{
    const auto& buffer = mesh->GetManagedVertexBuffer();
    *stride = mesh->GetStride();
    // A smaller stride could not hold a position, and the check also keeps a zero stride out of
    // the division below. On a null return count is left untouched, so callers start it at 0.
    if (!buffer || *stride < static_cast<int>(sizeof(D3DXVECTOR3)))
        return nullptr;
    auto* data = static_cast<std::uint8_t*>(buffer->GetData(true));
    if (!data)
        return nullptr;
    *count =
        std::min(static_cast<int>(mesh->GetVertexCount()), static_cast<int>(buffer->GetDataSize() / *stride));
    return data;
}

// The position must be the first bytes of the vertex. Copying bytes avoids any assumption about
// the alignment of the raw buffer.
D3DXVECTOR3 ReadPosition(const std::uint8_t* vertex)
{
    D3DXVECTOR3 p;
    std::memcpy(&p, vertex, sizeof p);
    return p;
}

// Overwrites the position only; the other bytes of the vertex keep their values.
void WritePosition(std::uint8_t* vertex, const D3DXVECTOR3& p)
{
    std::memcpy(vertex, &p, sizeof p);
}

// Zero counts as positive, so the result is never 0 and the target test in the wobble has just two
// outcomes.
float Sign(float v)
{
    return v < 0.0f ? -1.0f : 1.0f;
}

} // namespace

// ---- Noise

MaxNoiseModifier::MaxNoiseModifier() : m_Timer(1.0f, 0.0, GetGlobalTimer()) {}

void MaxNoiseModifier::SetViewingCamera(Camera* camera)
{
    g_pViewingCamera = camera;
}

void MaxNoiseModifier::SetFalloff(bool on)
{
    // The weights are built in Prepare, so the next Apply has to rebuild them. The captured
    // positions are kept.
    m_bFalloff = on;
    m_bPrepared = false;
}

void MaxNoiseModifier::SetSeed(float seed)
{
    m_Seed = seed;
    m_bPrepared = false;
}

void MaxNoiseModifier::SetParameters(float scale, float frequency, float seed, const D3DXVECTOR3& strength,
                                     bool falloff)
{
    // This has to compare before the members are overwritten. Scale, frequency and strength are
    // read on each Apply and need no rebuild.
    if (seed != m_Seed || falloff != m_bFalloff)
        m_bPrepared = false;
    m_Scale = scale;
    m_Frequency = frequency;
    m_Seed = seed;
    m_Strength = strength;
    m_bFalloff = falloff;
}

void MaxNoiseModifier::SetDistanceFade(bool enable, float nearDistance, float farDistance)
{
    m_bDistanceFade = enable;
    m_FadeNear = nearDistance;
    m_FadeFar = farDistance;
}

void MaxNoiseModifier::SetDrift(const D3DXVECTOR3& direction, float speed)
{
    m_DriftDirection = direction;
    m_DriftSpeed = speed;
}

// Rebuilds the rest vertices from positions that are read from the buffer only once per mesh
// index. Reading them again after an Apply would take displaced vertices for the rest shape. The
// capture is never refreshed, so an instance should stay with one object.
void MaxNoiseModifier::Prepare(Object* object)
{
    auto* geometry = static_cast<GeomObject*>(object);
    m_bPrepared = true;
    m_RestVertices.clear();
    for (int i = 0; i < geometry->GetMeshCount(); ++i)
    {
        Mesh* mesh = geometry->GetMesh(i);
        m_RestVertices.emplace_back();
        if (static_cast<int>(m_CapturedPositions.size()) <= i)
        {
            mesh->SetVertexBufferUsage(mesh->GetVertexBufferUsage() | D3DUSAGE_DYNAMIC);
            std::vector<D3DXVECTOR3> captured;
            int count = 0, stride = 0;
            if (const std::uint8_t* data = VertexData(mesh, &count, &stride))
                for (int j = 0; j < count; ++j)
                    captured.push_back(ReadPosition(data + j * stride));
            // Pushed even when no data could be read, to keep the indices in step with the meshes;
            // such a mesh has no rest vertices and is not moved.
            m_CapturedPositions.push_back(std::move(captured));
        }
        std::vector<RestVertex>& rest = m_RestVertices.back();
        float largest = -FLT_MAX;
        for (const D3DXVECTOR3& p : m_CapturedPositions[i])
        {
            // Measured from the mesh's own origin, not from the middle of its vertices.
            const float distance = m_bFalloff ? D3DXVec3Length(&p) : 0.0f;
            largest = std::max(largest, distance);
            rest.push_back({p, distance, 1.0f});
        }
        // A mesh whose vertices all sit at its origin has nothing to fall off from.
        if (m_bFalloff)
            for (RestVertex& r : rest)
                r.weight = largest > 0.0f ? (r.distance / largest) * (r.distance / largest) : 1.0f;
    }
}

void MaxNoiseModifier::Apply(Object* object)
{
    // The static_cast here and in Prepare relies on this type check.
    if (!object || object->GetType() != ObjectKind::GeomObject)
        return;
    if (!m_bPrepared)
        Prepare(object);
    const float now = static_cast<float>(m_Timer.GetTime());
    // A second call at the same clock reading stops here, so phase and drift do not advance twice.
    if (std::fabs(m_LastTime - now) < 1.1920929e-7f)
        return;
    // Summing steps keeps the phase continuous when the frequency changes. With time · frequency,
    // going from 1 to 2 at time 100 would jump from 100 to 200.
    m_Phase += static_cast<float>(m_Timer.GetElapsedTime()) * m_Frequency;
    m_LastTime = now;

    float fade = 1.0f;
    if (m_bDistanceFade)
    {
        if (!g_pViewingCamera)
            return;
        const D3DXMATRIX& a = object->GetWorldMatrix();
        const D3DXMATRIX& b = g_pViewingCamera->GetWorldMatrix();
        const D3DXVECTOR3 d(a._41 - b._41, a._42 - b._42, a._43 - b._43);
        const float distance = D3DXVec3Length(&d);
        if (distance > m_FadeNear)
        {
            // Returns without writing, so the buffer keeps the last shape. The phase has already
            // advanced, but the drift offset has not.
            if (distance >= m_FadeFar)
                return;
            // The distance is strictly between near and far here, so the divisor is positive. Near
            // 10, far 30 and distance 25 give 5 / 20 = 0.25.
            fade = (m_FadeFar - distance) / (m_FadeFar - m_FadeNear);
        }
    }
    m_Offset += m_DriftDirection * m_DriftSpeed;

    auto* geometry = static_cast<GeomObject*>(object);
    const float t = m_Phase + m_Seed;
    for (int i = 0; i < geometry->GetMeshCount() && i < static_cast<int>(m_RestVertices.size()); ++i)
    {
        int count = 0, stride = 0;
        std::uint8_t* data = VertexData(geometry->GetMesh(i), &count, &stride);
        if (!data)
            continue;
        const std::vector<RestVertex>& rest = m_RestVertices[i];
        // Bounded by both counts, because the buffer may no longer match the size at capture.
        for (int j = 0; j < count && j < static_cast<int>(rest.size()); ++j)
        {
            const D3DXVECTOR3& r = rest[j].position;
            // The offset is added after scaling, so drift is measured in noise space rather than
            // mesh units.
            const float sx = m_Scale * r.x + m_Offset.x, sy = m_Scale * r.y + m_Offset.y,
                        sz = m_Scale * r.z + m_Offset.z;
            // Falloff and fade multiply: a weight of 0.25 at fade 0.5 leaves 0.125 of the
            // strength.
            const float w = (m_bFalloff ? rest[j].weight : 1.0f) * fade;
            // Starts from the rest position, so displacements never accumulate. Each axis samples
            // the noise at the other two coordinates, which gives the three axes different
            // patterns.
            WritePosition(data + j * stride, D3DXVECTOR3(r.x + PerlinNoise3(sy, sz, t) * m_Strength.x * w,
                                                         r.y + PerlinNoise3(sx, sz, t) * m_Strength.y * w,
                                                         r.z + PerlinNoise3(sx, sy, t) * m_Strength.z * w));
        }
    }
}

// ---- Wobble

VertexWobbleModifier::VertexWobbleModifier(float maxAmplitudeX, float maxAmplitudeY, float maxAmplitudeZ,
                                           float minSpeed, float maxSpeed)
    : m_bWobble{maxAmplitudeX > 0.0f, maxAmplitudeY > 0.0f, maxAmplitudeZ > 0.0f},
      m_MaxAmplitude{maxAmplitudeX, maxAmplitudeY, maxAmplitudeZ}, m_MinSpeed{minSpeed, minSpeed, minSpeed},
      m_MaxSpeed{maxSpeed, maxSpeed, maxSpeed}
{
}

// Appends to m_Meshes without clearing it, so it must run only once per instance; a second run
// would put the new states behind the old ones.
void VertexWobbleModifier::Prepare(Object* object)
{
    auto* geometry = static_cast<GeomObject*>(object);
    m_bPrepared = true;
    const D3DXMATRIX& local = object->GetLocalMatrix();
    const D3DXVECTOR3 centre(local._41, local._42, local._43);
    for (int i = 0; i < geometry->GetMeshCount(); ++i)
    {
        // Added before the data check so that a mesh without readable data still takes its index.
        m_Meshes.emplace_back();
        MeshState& state = m_Meshes.back();
        int count = 0, stride = 0;
        const std::uint8_t* data = VertexData(geometry->GetMesh(i), &count, &stride);
        if (!data)
            continue;
        float largest = 0.0f;
        for (int j = 0; j < count; ++j)
        {
            const D3DXVECTOR3 p = ReadPosition(data + j * stride);
            const D3DXVECTOR3 d = p - centre;
            const float distance = D3DXVec3Length(&d);
            largest = std::max(largest, distance);
            state.rest.push_back({p, 0.0f, distance});
        }
        state.motion.assign(state.rest.size(), Motion());
        // Linear in the distance from the centre: with the farthest at 10, a vertex at 5 gets 0.5
        // and one at the centre gets 0.
        for (RestVertex& r : state.rest)
            r.weight = largest > 0.0f ? r.distance / largest : 0.0f;
    }
}

void VertexWobbleModifier::Apply(Object* object)
{
    if (!object || object->GetType() != ObjectKind::GeomObject)
        return;
    if (!m_bPrepared)
        Prepare(object);
    // One clock for all wobble modifiers, created on the first call that gets here.
    static CLocalTimer clock(1.0f, 0.0, GetGlobalTimer());
    // Whole milliseconds, which makes the speeds distances per millisecond.
    const auto now = static_cast<std::int64_t>(clock.GetTime() * 1000.0);
    float amplitudeRange[3], speedRange[3];
    for (int k = 0; k < 3; ++k)
    {
        amplitudeRange[k] = m_MaxAmplitude[k] - m_MinAmplitude[k];
        speedRange[k] = m_MaxSpeed[k] - m_MinSpeed[k];
    }
    auto* geometry = static_cast<GeomObject*>(object);
    for (int i = 0; i < geometry->GetMeshCount() && i < static_cast<int>(m_Meshes.size()); ++i)
    {
        MeshState& state = m_Meshes[i];
        int count = 0, stride = 0;
        std::uint8_t* data = VertexData(geometry->GetMesh(i), &count, &stride);
        if (!data)
            continue;
        for (int j = 0; j < count && j < static_cast<int>(state.rest.size()); ++j)
        {
            // The buffer itself holds the current position between calls, so its contents must
            // survive from one Apply to the next.
            D3DXVECTOR3 position = ReadPosition(data + j * stride);
            const RestVertex& r = state.rest[j];
            Motion& m = state.motion[j];
            for (int k = 0; k < 3; ++k)
            {
                if (!m_bWobble[k])
                    continue;
                float& p = static_cast<float*>(position)[k];
                // The sign of the amplitude gives the direction: 16 ms at speed 0.01 with a
                // negative amplitude moves the coordinate by -0.16.
                p += static_cast<float>(now - m.last[k]) * Sign(m.amplitude[k]) * m.speed[k];
                m.last[k] = now;
                const float target = static_cast<const float*>(r.position)[k] + m.amplitude[k];
                // The signs differ once the coordinate has passed its target. With rest 5 and
                // amplitude 2 the target is 7; at 7.1 the remainder is -0.1, so the coordinate
                // snaps back to 7 and a new swing is drawn.
                if (Sign(target - p) != Sign(m.amplitude[k]))
                {
                    p = target;
                    // Flips the direction, so the next target lies on the other side of the rest
                    // position. After a positive swing, a draw of 1 with amplitudes from 0 to 4
                    // and weight 0.5 gives -2.
                    const float c = m.amplitude[k] < 0.0f ? 1.0f : -1.0f;
                    m.amplitude[k] =
                        (RandomRange(0, 1) * amplitudeRange[k] + m_MinAmplitude[k]) * c * r.weight;
                    m.speed[k] = (RandomRange(0, 1) * speedRange[k] + m_MinSpeed[k]) * r.weight;
                }
            }
            WritePosition(data + j * stride, position);
        }
    }
}

// ---- One point

D3DXVECTOR3* DisplaceByNoise(D3DXVECTOR3* out, const D3DXVECTOR3& p, float time, const NoiseDisplacement& n)
{
    // Frequency scales only the time and spatialScale only the coordinates. The new point is
    // complete before it is assigned, so out may point to p itself.
    const float t = time * n.frequency, s = n.spatialScale;
    *out = D3DXVECTOR3(p.x + PerlinNoise3(s * p.y, s * p.z, t) * n.strengthX,
                       p.y + PerlinNoise3(s * p.x, s * p.z, t) * n.strengthY,
                       p.z + PerlinNoise3(s * p.x, s * p.y, t) * n.strengthZ);
    return out;
}
