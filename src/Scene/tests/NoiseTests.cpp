/*
 * Checks Perlin noise, the cosine ramp and the random range against fixed numbers, then drives the
 * CNoiseCoord generator through its strength, phase, frequency, range and fade settings. The
 * generator tests set the time by hand on the clock from TestClock(), and each gives it a start
 * value before building a generator. From there a test configures the generator, moves the clock
 * and reads Evaluate(), which yields one value per axis.
 */
#include "Engine/Scene/Noise.h"

#include "TestClock.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{
// Gradient noise is zero at whole-number coordinates, which the first three rows rely on; the
// others pin the interpolation between lattice points, negative inputs included.
TEST(NoiseTests, PerlinReferenceValues)
{
    struct Case
    {
        float x, y, z;
        float expected;
    } const cases[] = {
        {0, 0, 0, 0.0f},
        {1, 2, 3, 0.0f},
        {-4, 17, 255, 0.0f},
        {0.5f, 0.5f, 0.5f, -0.25f},
        {3.14f, 42, 7, 0.13692f},
        {1.25f, -2.75f, 0.5f, 0.14238739f},
        {0.1f, 0.2f, 0.3f, 0.35122925f},
        {-7.3f, 12.9f, 100.1f, -0.07766512f},
        // The lattice wraps every 256 cells.
        {255.5f, 256.5f, -0.5f, -0.125f},
    };
    for (const auto& c : cases)
        EXPECT_NEAR(PerlinNoise3(c.x, c.y, c.z), c.expected, 2e-5f) << c.x << ", " << c.y << ", " << c.z;
}

TEST(NoiseTests, RampAndRandom)
{
    struct Case
    {
        // The expected values follow (1 - cos(pi * x)) / 2: at 0.25 that is (1 - 0.70711) / 2 =
        // 0.14645.
        float x, expected;
    } const ramp[] = {{0.0f, 0.0f}, {0.5f, 0.5f}, {1.0f, 1.0f}, {0.25f, 0.14644661f}};
    for (const auto& c : ramp)
        EXPECT_NEAR(CosineRamp(c.x), c.expected, 1e-6f) << c.x;

    EXPECT_EQ(RandomRange(2.5f, 2.5f), 2.5f);
    std::srand(7);
    // Both start values lie beyond the opposite end of the range, so the first draw replaces them.
    float lowest = 10.0f, highest = -10.0f;
    for (int i = 0; i < 20000; ++i)
    {
        const float r = RandomRange(-1.0f, 3.0f);
        lowest = std::min(lowest, r);
        highest = std::max(highest, r);
    }
    EXPECT_GE(lowest, -1.0f);
    EXPECT_LE(highest, 3.0f);
    // A margin of 0.01 is 1/400 of the range's width of 4, so an even spread puts about 50 of the
    // 20000 draws in it.
    EXPECT_LT(lowest, -0.99f);
    EXPECT_GT(highest, 2.99f);
}

TEST(NoiseTests, FreshGeneratorIsSilentAndEnablesComponentsByStrength)
{
    CTimer* clock = TestClock();
    clock->SetTime(0.0);
    CNoiseCoord noise;
    clock->SetTime(1.3);
    const D3DXVECTOR3 fresh = noise.Evaluate();
    EXPECT_EQ(fresh, D3DXVECTOR3(0, 0, 0));

    noise.SetStrength(0.2f, 0.2f, 0.0f);
    bool xMoved = false, yMoved = false;
    for (int step = 1; step <= 20; ++step)
    {
        clock->SetTime(1.3 + 0.37 * step);
        const D3DXVECTOR3 n = noise.Evaluate();
        // Noise may cross zero at a single step, so movement is collected over all 20 steps.
        xMoved |= n.x != 0.0f;
        yMoved |= n.y != 0.0f;
        EXPECT_EQ(n.z, 0.0f);
        // Strength is not a hard limit: the check allows 10 percent more, here 0.22.
        EXPECT_LE(std::fabs(n.x), 0.2f * 1.1f);
        EXPECT_LE(std::fabs(n.y), 0.2f * 1.1f);
    }
    EXPECT_TRUE(xMoved);
    EXPECT_TRUE(yMoved);

    // A strength of 0 does not disable a component again; a later z enables z.
    noise.SetStrength(0.0f);
    clock->SetTime(20.7);
    EXPECT_EQ(noise.Evaluate(), D3DXVECTOR3(0, 0, 0));
    noise.SetStrength(0.0f, 0.0f, 0.5f);
    clock->SetTime(21.3);
    EXPECT_NE(noise.Evaluate().z, 0.0f);
}

TEST(NoiseTests, PhaseIsTakenAtTheFirstEvaluation)
{
    CTimer* clock = TestClock();
    clock->SetTime(0.0);
    CNoiseCoord a, b;
    for (CNoiseCoord* n : {&a, &b})
    {
        n->SetStrength(1.0f);
        // Frequency 0 takes the time out of the sample, leaving the phase alone to decide the
        // value.
        n->SetFrequency(0.0f);
        n->SetPhase(10.3f, 20.6f, 30.9f);
    }
    const D3DXVECTOR3 first = a.Evaluate();
    // Each component puts its phase in a different coordinate: x in the third, y in the second, z
    // in the first.
    EXPECT_NEAR(first.x, PerlinNoise3(0, 0, 10.3f), 1e-6f);
    EXPECT_NEAR(first.y, PerlinNoise3(0, 20.6f, 0), 1e-6f);
    EXPECT_NEAR(first.z, PerlinNoise3(30.9f, 0, 0), 1e-6f);
    a.SetPhase(1.7f);
    EXPECT_EQ(a.Evaluate(), first);
    // Set before the first evaluation, a new phase counts.
    b.SetPhase(1.7f);
    EXPECT_NEAR(b.Evaluate().x, PerlinNoise3(0, 0, 1.7f), 1e-6f);
}

TEST(NoiseTests, FrequencyZeroHoldsStillAndSamplePositionMoves)
{
    CTimer* clock = TestClock();
    clock->SetTime(0.0);
    CNoiseCoord noise;
    noise.SetStrength(1.0f);
    noise.SetPhase(0.3f);
    noise.SetFrequency(0.0f, 0.0f, 0.0f);
    EXPECT_EQ(noise.GetFrequency(), D3DXVECTOR3(0, 0, 0));
    const D3DXVECTOR3 first = noise.Evaluate();
    clock->SetTime(55.5);
    EXPECT_EQ(noise.Evaluate(), first);

    noise.SetSpatialScale(D3DXVECTOR3(0.1f, 0.2f, 0.3f));
    noise.SetSamplePosition(D3DXVECTOR3(3, 4, 5));
    const D3DXVECTOR3 moved = noise.Evaluate();
    // Position times scale is (0.3, 0.8, 1.5). Each component samples the two other axes, with the
    // phase 0.3 in its own slot, so x reads (0.8, 1.5, 0.3).
    EXPECT_NEAR(moved.x, PerlinNoise3(0.8f, 1.5f, 0.3f), 1e-6f);
    EXPECT_NEAR(moved.y, PerlinNoise3(0.3f, 0.3f, 1.5f), 1e-6f);
    EXPECT_NEAR(moved.z, PerlinNoise3(0.3f, 0.3f, 0.8f), 1e-6f);
}

TEST(NoiseTests, RangeModeMapsIntoTheRange)
{
    CTimer* clock = TestClock();
    clock->SetTime(0.0);
    CNoiseCoord noise;
    // The x bounds are given in the wrong order and must come back sorted as 3 and 5.
    noise.SetStrengthRange(D3DXVECTOR3(5, 0, 0), D3DXVECTOR3(3, 0, 0));
    const auto range = noise.GetStrengthRange();
    EXPECT_EQ(range.first, D3DXVECTOR3(3, 0, 0));
    EXPECT_EQ(range.second, D3DXVECTOR3(5, 0, 0));
    for (int step = 0; step < 30; ++step)
    {
        clock->SetTime(0.29 * step);
        const D3DXVECTOR3 n = noise.Evaluate();
        EXPECT_GE(n.x, 3.0f - 0.3f);
        EXPECT_LE(n.x, 5.0f + 0.3f);
        // Components never enabled stay still rather than sitting at mid-range.
        EXPECT_EQ(n.y, 0.0f);
        EXPECT_EQ(n.z, 0.0f);
    }
}

TEST(NoiseTests, AmplitudeFades)
{
    CTimer* clock = TestClock();
    clock->SetTime(100.0);
    CNoiseCoord noise;
    noise.SetStrength(1.0f);
    noise.SetFrequency(0.0f);
    noise.SetPhase(0.3f);
    const D3DXVECTOR3 full = noise.Evaluate();
    // With a zero here every product in the fade check below would be zero and prove nothing.
    ASSERT_NE(full.x, 0.0f);

    // The fade starts at 100 s and runs linearly for 2 s, so 0.5 s later a quarter is gone and
    // 0.75 remains.
    noise.FadeTo(0.0f, 2.0f);
    struct Step
    {
        double time;
        float amplitude;
    } const steps[] = {{100.0, 1.0f},  {100.5, 0.75f}, {101.0, 0.5f},
                       {101.5, 0.25f}, {102.5, 0.0f},  {110.0, 0.0f}};
    for (const Step& s : steps)
    {
        clock->SetTime(s.time);
        const D3DXVECTOR3 n = noise.Evaluate();
        EXPECT_NEAR(noise.GetAmplitude(), s.amplitude, 1e-5f) << s.time;
        EXPECT_NEAR(n.x, full.x * s.amplitude, 1e-5f) << s.time;
    }

    // An immediate level wins over a fade in progress.
    noise.FadeTo(0.0f, 10.0f);
    clock->SetTime(111.0);
    noise.FadeTo(1.0f, 0.0f);
    clock->SetTime(112.0);
    noise.Evaluate();
    // At 112 s the ten-second fade would still be running; exactly 1 shows that it was dropped.
    EXPECT_EQ(noise.GetAmplitude(), 1.0f);
}
} // namespace
