// Waves on a flat water mesh: a few short-lived sinusoidal wave trains (WaveSource)
// summed into the heights of the vertices of the mesh's first part, with normals from
// each vertex's +x and +y neighbours, written back into the part's vertices before it
// is drawn. The mesh must be a regular grid laid out along x and y. Main thread only.
#pragma once

#include <d3dx9math.h>

#include <vector>

#include "Engine/Utils/Timer.h"

class Object;

class WaveSource
{
public:
    // A random train: direction in the horizontal plane, wavelength divisor 3..6,
    // angular speed 4..8 rad/s, lifetime 5..10 s; its clock starts now.
    explicit WaveSource(float amplitude = 0.0f);
    // A given train (tests and callers that place their own waves).
    WaveSource(const D3DXVECTOR3& direction, float divisor, float angularSpeed, float lifetime,
               float amplitude);

    // Seconds since the source was made.
    double GetAge();
    // a · fade · sin((x dx + y dy) / k + w t) at the age `age` (the clock's by default).
    float Height(float x, float y, double age) const;
    float Height(float x, float y) { return Height(x, y, GetAge()); }
    // In over the first quarter of the life, out over the last.
    void UpdateFade(double age);
    void UpdateFade() { UpdateFade(GetAge()); }
    bool IsExpired(double age) const { return age > m_Lifetime; }
    bool IsExpired() { return IsExpired(GetAge()); }

    float GetFade() const { return m_Fade; }
    float GetLifetime() const { return m_Lifetime; }
    float GetDivisor() const { return m_Divisor; }
    float GetAngularSpeed() const { return m_AngularSpeed; }
    const D3DXVECTOR3& GetDirection() const { return m_Direction; }

private:
    CLocalTimer m_Clock;
    float m_Lifetime = 5.0f;
    float m_Fade = 1.0f;
    float m_Amplitude = 0.0f;
    float m_AngularSpeed = 4.0f;
    float m_Divisor = 3.0f;
    D3DXVECTOR3 m_Direction{1, 0, 0};
};

class DisplacementGrid
{
public:
    struct GridVertex
    {
        float x = 0, y = 0;
        float height = 0;
        D3DXVECTOR3 normal{0, 0, 1};
        GridVertex* plusX = nullptr;
        GridVertex* plusY = nullptr;
    };

    static constexpr std::size_t kMaxSources = 4;

    // Geometry objects only; anything else is left alone. Builds the grid on the
    // first call, then: one new source while fewer than four live, fades, at most one
    // expired source dropped, heights, normals, and the write-back.
    void Apply(Object* object);
    float HeightAt(float x, float y);

    // The height factor of the sources made from now on (0: a still surface).
    void SetAmplitude(float amplitude) { m_Amplitude = amplitude; }

    // The grid alone, from positions (x, y, z triples) and a triangle list: tests and
    // callers without a mesh.
    void Build(const std::vector<D3DXVECTOR3>& positions, const std::vector<unsigned short>& indices);
    // One update of the sources and heights without a mesh (`age` of -1: each
    // source's own clock).
    void Update(double age = -1.0);
    void ComputeNormals();
    std::vector<WaveSource>& GetSources() { return m_Sources; }
    const std::vector<GridVertex>& GetVertices() const { return m_Vertices; }

private:
    std::vector<GridVertex> m_Vertices;
    std::vector<WaveSource> m_Sources;
    float m_Amplitude = 0.0f;
};
