/*
 * Stateless formulas for a coast swell and its foam: where the wave stands in its cycle, how many
 * particles a frame emits, and how a particle's images fade and travel. Phase feeds Position and
 * RemainingFall, and all three need the same hold, since the borders between the stages depend on
 * it.
 */
#include "Engine/Water/CoastWave.h"

#include <algorithm>
#include <cmath>

namespace CoastWave
{

namespace
{
constexpr double kPi = 3.14159265358979323846;
}

float Phase(double waveTime, float hold)
{
    const float h = std::max(hold, 0.0f);
    return std::fmod(static_cast<float>(waveTime), 2.0f * h + 2.0f * static_cast<float>(kPi));
}

// A sine cycle with two pauses: with hold 1 the wave rises until phi 1.571, stays at 1 until
// 2.571, falls until 5.712, stays at -1 until 6.712 and rises again until 8.283, where Phase
// wraps.
float Position(float phi, float hold, float* slope, int* state)
{
    const double H = std::max(hold, 0.0f);
    double position = 0, gradient = 0;
    int s = kRising;
    if (phi < kPi / 2)
    {
        position = std::sin(phi);
        gradient = std::cos(phi);
    }
    else if (phi < H + kPi / 2)
    {
        position = 1;
        s = kHolding;
    }
    else if (phi < H + 3 * kPi / 2)
    {
        position = std::sin(phi - H);
        gradient = std::cos(phi - H);
        s = kFalling;
    }
    else if (phi < 2 * H + 3 * kPi / 2)
    {
        position = -1;
        s = kHolding;
    }
    else
    {
        position = std::sin(phi - 2 * H);
        gradient = std::cos(phi - 2 * H);
    }
    if (slope)
        *slope = static_cast<float>(gradient);
    if (state)
        *state = s;
    return static_cast<float>(position);
}

float EmissionInterval(float perSecond)
{
    return perSecond > 0.001f ? 1.0f / perSecond : 1.0f;
}

// With a 0.5 s frame and an interval of 0.1f the quotient lands just below 5; the added 1e-6 keeps
// floor from returning 4.
int EmissionCount(float frameSeconds, float interval)
{
    if (!(interval > 0.0f) || !(frameSeconds > 0.0f))
        return 1;
    // A stalled frame (minutes long) must not emit the whole pool at once.
    const double count = std::floor(static_cast<double>(frameSeconds) / interval + 1e-6);
    return count <= 1.0 ? 1 : static_cast<int>(std::min(count, 10000.0));
}

float RemainingFall(float phi, float hold, float speed)
{
    if (!(speed > 0.0f))
        return 0.0f;
    return static_cast<float>(kPi / speed - (phi - (std::max(hold, 0.0f) + kPi / 2)));
}

int Capacity(float speed, float minimumRemainingFall, float perSecond)
{
    if (!(speed > 0.0f))
        return 0;
    const double capacity = (kPi / speed - minimumRemainingFall) * perSecond;
    return capacity > 0 ? static_cast<int>(std::min(capacity, 100000.0)) : 0;
}

// With lifetime 5 and n 4 a slice lasts 1: at time 2.25, k is 2 and f is 0.25, so image 1 fades
// out at alpha 191 while image 2 fades in at 63.
CrossFade FoamCrossFade(double time, float lifetime, int n)
{
    CrossFade fade;
    if (n <= 0 || !(lifetime > 0.0f) || time < 0)
        return fade;
    const double slice = lifetime / (n + 1.0);
    const int k = static_cast<int>(time / slice);
    if (k > n)
        return fade;
    const double f = std::min(1.0, (time - k * slice) / slice);
    if (k > 0 && f <= 0.99)
    {
        fade.outgoing = k - 1;
        fade.outgoingAlpha = static_cast<unsigned char>((1.0 - f) * 255.0);
    }
    if (k < n)
    {
        fade.incoming = k;
        fade.incomingAlpha = static_cast<unsigned char>(f * 255.0);
    }
    return fade;
}

float FoamTravel(double t, float lifetime, bool backCycle)
{
    if (!(lifetime > 0.0f))
        return 0.0f;
    if (!backCycle)
    {
        const double fade = 0.8 * lifetime;
        return static_cast<float>(std::sin(t / fade * kPi * 0.5) * fade);
    }
    // b runs from 0 to 2 pi over the lifetime: out to the full distance, a pause one radian long,
    // then a slide back to 0.7 of it.
    const double b = t / lifetime * kPi * 2;
    double f;
    if (b < kPi / 2)
        f = std::sin(b);
    else if (b < kPi / 2 + 1)
        f = 1;
    else if (b < kPi / 2 + 1 + kPi)
        f = std::sin(b - 1) * 0.15 + 0.85;
    else
        f = 0.7;
    return static_cast<float>(lifetime * f);
}

} // namespace CoastWave
