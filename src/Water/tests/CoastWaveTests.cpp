// The coast waves' arithmetic: the surge's phase table, emission counts, the spawn
// point chooser and the foam's cross-fade.
#include "Engine/Water/CoastWave.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{

// Checks the static CoastWave functions against numbers worked out by hand, with no device or
// scene objects. Each test walks a table of inputs, and the degenerate inputs, such as a zero
// rate, zero speed or no material, must give a defined result. The calls share no state, so the
// tests and their rows can run in any order.
constexpr float kPi = 3.14159265f;

TEST(CoastWave, PhaseTable)
{
    struct Case
    {
        float phase;
        float position;
        int state;
    };
    // Hold 1: period 2 + 2 pi.
    const Case cases[] = {
        {0.0f, 0.0f, CoastWave::kRising},
        {kPi / 2 + 0.5f, 1.0f, CoastWave::kHolding},
        {1 + kPi, 0.0f, CoastWave::kFalling},
        {1 + 3 * kPi / 2 + 0.5f, -1.0f, CoastWave::kHolding},
        {2 + 3 * kPi / 2 + 0.1f, std::sin(3 * kPi / 2 + 0.1f), CoastWave::kRising},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.phase);
        // No row expects a state of -1 or a slope of 5, so an output that Position leaves
        // unwritten on a hold shows up as a failure.
        int state = -1;
        float slope = 5;
        EXPECT_NEAR(CoastWave::Position(c.phase, 1.0f, &slope, &state), c.position, 1e-5f);
        EXPECT_EQ(state, c.state);
        if (c.state == CoastWave::kHolding)
        {
            EXPECT_EQ(slope, 0.0f);
        }
    }
    EXPECT_NEAR(CoastWave::Phase(2 + 2 * kPi + 0.25, 1.0f), 0.25f, 1e-4f) << "one period is 2 hold + 2 pi";
}

TEST(CoastWave, EmissionCountsAndGuards)
{
    EXPECT_FLOAT_EQ(CoastWave::EmissionInterval(10), 0.1f);
    EXPECT_FLOAT_EQ(CoastWave::EmissionInterval(0), 1.0f) << "no division by a zero rate";
    struct Case
    {
        float frame, interval;
        int count;
    };
    // The count is frame time over interval, kept within 1 to 10000: 0.5 / 0.1 gives 5, 0.05 / 0.1
    // is raised to 1, and 1e9 / 0.001 is cut to 10000.
    const Case cases[] = {{0.5f, 0.1f, 5}, {0.05f, 0.1f, 1}, {0.0f, 0.1f, 1}, {1e9f, 0.001f, 10000}};
    for (const Case& c : cases)
        EXPECT_EQ(CoastWave::EmissionCount(c.frame, c.interval), c.count) << c.frame << " / " << c.interval;
    EXPECT_EQ(CoastWave::RemainingFall(3.0f, 1.0f, 0.0f), 0.0f) << "no division by a zero speed";
    EXPECT_EQ(CoastWave::Capacity(0.0f, 2.0f, 40.0f), 0);
    // Half a period lasts pi / 0.8 = 3.93 s; less the 2 s life that leaves 1.93 s, and at 40 a
    // second 77 pieces.
    EXPECT_EQ(CoastWave::Capacity(0.8f, 2.0f, 40.0f), static_cast<int>((kPi / 0.8f - 2.0f) * 40.0f));
}

TEST(CoastWave, FoamCrossFadesThroughItsMaterials)
{
    struct Case
    {
        double time;
        int outgoing, incoming;
        int outgoingAlpha, incomingAlpha;
    };
    // Two materials, six seconds: slices of two seconds.
    const Case cases[] = {
        {1.0, -1, 0, 0, 127}, {3.0, 0, 1, 127, 127}, {5.0, 1, -1, 127, 0}, {6.5, -1, -1, 0, 0}};
    // N materials make N + 1 slices, the first only fading in and the last only fading out. Time
    // 3.0 is halfway through the middle slice, so both alphas are 255 / 2 cut to 127.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.time);
        const CoastWave::CrossFade fade = CoastWave::FoamCrossFade(c.time, 6.0f, 2);
        EXPECT_EQ(fade.outgoing, c.outgoing);
        EXPECT_EQ(fade.incoming, c.incoming);
        if (c.outgoing >= 0)
        {
            EXPECT_EQ(fade.outgoingAlpha, c.outgoingAlpha);
        }
        if (c.incoming >= 0)
        {
            EXPECT_EQ(fade.incomingAlpha, c.incomingAlpha);
        }
    }
    EXPECT_EQ(CoastWave::FoamCrossFade(1.0, 6.0f, 0).incoming, -1) << "no material, nothing drawn";
    EXPECT_NEAR(CoastWave::FoamTravel(6.0, 6.0f, true), 0.7f * 6.0f, 1e-4f);
    EXPECT_NEAR(CoastWave::FoamTravel(6.0, 6.0f, false), std::sin(0.625 * kPi) * 0.8 * 6.0, 1e-4);
}

} // namespace
