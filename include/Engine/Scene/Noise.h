// Noise and random helpers of the scene, and the time-driven noise generator behind
// the noise modifiers.
#pragma once

#include "Engine/Utils/Timer.h"

#include <d3dx9math.h>
#include <utility>

// Ken Perlin's improved noise (2002) in single precision, about [-1, 1]; 0 on every
// integer lattice point.
float PerlinNoise3(float x, float y, float z);

// min + rand() / 32767 × (max − min): both ends can occur.
float RandomRange(float min, float max);

// 0.5 − 0.5·cos(πx): 0 at 0, 1 at 1, flat at both ends.
float CosineRamp(float x);

// Three noise components, each running along its own time axis (the component's
// timer, whose speed is its frequency) through its own slice of the noise field,
// optionally offset by a sample position; scaled by a strength or mapped into a
// range, times an amplitude that can fade.
class CNoiseCoord
{
public:
    CNoiseCoord();

    D3DXVECTOR3 Evaluate();

    void SetSamplePosition(const D3DXVECTOR3& p) { m_SamplePosition = p; }

    void SetFrequency(float f);
    void SetFrequency(const D3DXVECTOR3& f);
    void SetFrequency(float x, float y, float z);
    D3DXVECTOR3 GetFrequency();

    void SetSpatialScale(float s) { m_SpatialScale = D3DXVECTOR3(s, s, s); }
    void SetSpatialScale(const D3DXVECTOR3& s) { m_SpatialScale = s; }
    D3DXVECTOR3 GetSpatialScale() const { return m_SpatialScale; }

    // Takes effect at the first evaluation only.
    void SetPhase(float p) { m_InitialPhase = D3DXVECTOR3(p, p, p); }
    void SetPhase(const D3DXVECTOR3& p) { m_InitialPhase = p; }
    void SetPhase(float x, float y, float z) { m_InitialPhase = D3DXVECTOR3(x, y, z); }

    // Signed noise times the strength; enables every component above 1e-6. No call
    // ever disables a component again.
    void SetStrength(float s);
    void SetStrength(const D3DXVECTOR3& s);
    void SetStrength(float x, float y, float z);
    // Unsigned noise mapped from [0, 1] to [low, high].
    void SetStrengthRange(const D3DXVECTOR3& high, const D3DXVECTOR3& low);
    D3DXVECTOR3 GetStrength() const { return m_Strength; }
    // (low, high).
    std::pair<D3DXVECTOR3, D3DXVECTOR3> GetStrengthRange() const { return {m_RangeLow, m_Strength}; }

    // Fades the amplitude linearly to `level` over `duration` seconds of evaluation.
    void FadeTo(float level, float duration);
    float GetAmplitude() const { return m_Amplitude; }

private:
    CLocalTimer m_TimeX;
    CLocalTimer m_TimeY;
    CLocalTimer m_TimeZ;
    D3DXVECTOR3 m_Phase;
    D3DXVECTOR3 m_SamplePosition;
    D3DXVECTOR3 m_SpatialScale;
    D3DXVECTOR3 m_InitialPhase;
    D3DXVECTOR3 m_Strength;
    D3DXVECTOR3 m_RangeLow;
    bool m_bSigned;
    bool m_bRangeMode;
    bool m_bEnabled[3];
    float m_Amplitude;
    bool m_bFading;
    CLocalTimer m_FadeTimer;
    float m_FadeFrom;
    float m_FadeTo;
};
