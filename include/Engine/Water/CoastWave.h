// The arithmetic of the coast waves and their foam, kept apart from the scene objects
// they move so that it can be checked on its own: the surge's phase curve, how many
// foam pieces a frame emits, and how a foam piece cross-fades through its materials
// over its life.
#pragma once

#include <cstddef>
#include <vector>

namespace CoastWave
{

enum State
{
    kFalling = 0,
    kRising = 1,
    kHolding = 2
};

// One period lasts 2 hold + 2 pi seconds of wave time: rise from 0 to 1, rest `hold`
// seconds, fall to -1, rest, rise back to 0. A negative hold counts as 0.
float Phase(double waveTime, float hold);
float Position(float phase, float hold, float* slope, int* state);

// Seconds between emissions: 1 / rate, or 1 when the rate is 0 or about it (no
// division by a zero rate).
float EmissionInterval(float perSecond);
// Pieces a frame emits: the whole intervals the frame's wave time spans, at least 1.
int EmissionCount(float frameSeconds, float interval);
// Wave-time seconds left of the falling part of the period at `phase`; a speed of 0
// or less has nothing left (no division by it).
float RemainingFall(float phase, float hold, float speed);
// How many pieces can be alive at once.
int Capacity(float speed, float minimumRemainingFall, float perSecond);

// The two materials a foam piece draws at `time` of its life and their alphas: the
// life is cut into count + 1 equal slices; in slice k the piece fades out material
// k - 1 (on its first object) while fading in material k (on its second).
struct CrossFade
{
    int outgoing = -1; // material index on object A, -1 for none
    int incoming = -1; // material index on object B, -1 for none
    unsigned char outgoingAlpha = 0;
    unsigned char incomingAlpha = 0;
};
CrossFade FoamCrossFade(double time, float lifetime, int materialCount);

// Travel of a foam piece at `time` of its life: out and slightly back, or with the back
// cycle out, rest, back to 70 percent.
float FoamTravel(double time, float lifetime, bool backCycle);

} // namespace CoastWave
