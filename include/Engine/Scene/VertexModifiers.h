// Modifiers that deform a geometry object's meshes in place every frame: a noise
// displacement of every vertex, and a wobble of every vertex to random points on
// either side of its rest position. Each keeps per-mesh state of the first object it
// prepares, so one instance serves one object. Both write into the CPU-side copy of
// the mesh's vertex buffer, which is uploaded again before it is drawn.
#pragma once

#include "Engine/Scene/ObjectModifier.h"
#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>

#include <cstdint>
#include <vector>

class Camera;

class MaxNoiseModifier : public ObjectModifier
{
public:
    MaxNoiseModifier();

    void Apply(Object* object) override;
    void Prepare(Object* object);

    void SetScale(float scale) { m_Scale = scale; }
    void SetFrequency(float frequency) { m_Frequency = frequency; }
    void SetStrength(const D3DXVECTOR3& strength) { m_Strength = strength; }
    void SetFalloff(bool on);
    void SetSeed(float seed);
    void SetParameters(float scale, float frequency, float seed, const D3DXVECTOR3& strength, bool falloff);
    void SetDistanceFade(bool enable, float nearDistance, float farDistance);
    void SetDrift(const D3DXVECTOR3& direction, float speed);

    // The camera the distance fade measures from; the scene publishes its current one.
    static void SetViewingCamera(Camera* camera);

private:
    struct RestVertex
    {
        D3DXVECTOR3 position;
        float distance;
        float weight;
    };

    float m_Scale = 1.0f;
    float m_Frequency = 1.0f;
    float m_Seed = 0.0f;
    D3DXVECTOR3 m_Strength{0, 0, 0};
    std::vector<std::vector<RestVertex>> m_RestVertices;
    std::vector<std::vector<D3DXVECTOR3>> m_CapturedPositions;
    bool m_bPrepared = false;
    bool m_bFalloff = false;
    float m_Phase = 0.0f;
    CLocalTimer m_Timer;
    bool m_bDistanceFade = false;
    float m_FadeNear = 0.0f;
    float m_FadeFar = 100.0f;
    float m_LastTime = 0.0f;
    D3DXVECTOR3 m_Offset{0, 0, 0};
    D3DXVECTOR3 m_DriftDirection{0, 0, 0};
    float m_DriftSpeed = 0.0f;
};

class VertexWobbleModifier : public ObjectModifier
{
public:
    // Speeds in units per millisecond; an axis wobbles when its maximum amplitude is above 0.
    VertexWobbleModifier(float maxAmplitudeX, float maxAmplitudeY, float maxAmplitudeZ, float minSpeed,
                         float maxSpeed);

    void Apply(Object* object) override;

private:
    struct RestVertex
    {
        D3DXVECTOR3 position;
        float weight;
        float distance;
    };
    struct Motion
    {
        float amplitude[3] = {0, 0, 0};
        std::int64_t last[3] = {0, 0, 0}; // milliseconds: 32 bits would wrap after 24 days
        float speed[3] = {1, 1, 1};
    };
    struct MeshState
    {
        std::vector<RestVertex> rest;
        std::vector<Motion> motion;
    };

    void Prepare(Object* object);

    bool m_bWobble[3];
    float m_MinAmplitude[3] = {0, 0, 0};
    float m_MaxAmplitude[3];
    float m_MinSpeed[3];
    float m_MaxSpeed[3];
    std::vector<MeshState> m_Meshes;
    bool m_bPrepared = false;
};

struct NoiseDisplacement
{
    float frequency;
    float spatialScale;
    float strengthX, strengthY, strengthZ;
};

// The point moved by noise at `time`, as the noise modifier moves a vertex.
D3DXVECTOR3* DisplaceByNoise(D3DXVECTOR3* out, const D3DXVECTOR3& point, float time,
                             const NoiseDisplacement& parameters);
