// Sample synthesis for the sound generator: stereo float frames at 44100 Hz.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

constexpr int kRate = 44100;

struct Stereo
{
    std::vector<float> left, right;
    explicit Stereo(size_t frames = 0) : left(frames, 0.0f), right(frames, 0.0f) {}
    size_t Frames() const { return left.size(); }
};

// Deterministic generator (no library randomness: the same bytes on every machine).
class Random
{
public:
    explicit Random(uint32_t seed) : m_State(seed ? seed : 1) {}
    uint32_t Next()
    {
        m_State ^= m_State << 13;
        m_State ^= m_State >> 17;
        m_State ^= m_State << 5;
        return m_State;
    }
    // -1..1
    float Uniform() { return static_cast<float>(Next() & 0xFFFFFF) / 8388607.5f - 1.0f; }

private:
    uint32_t m_State;
};

Stereo MakeAmbient(double seconds);
Stereo MakeWave(int variant);
Stereo MakeMusic();
Stereo MakeTone(double frequency, double seconds, float amplitude);
void Normalise(Stereo& sound, float peak);
