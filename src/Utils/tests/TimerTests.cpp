/*
 * Checks the arithmetic of the clocks without waiting for real time. Time passes when a test sets
 * the fake reading, a hand-moved source or the debug clock, so the expected values can be worked
 * out beforehand. Clocks take their starting point when they are built, so the source has to be
 * set first. The fake reading is shared between tests, and each test that uses it sets it anew.
 * Enabling the debug clock affects the whole process, and no test here turns it off again.
 */
#include "Engine/Utils/Timer.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace
{
// Raw clock whose reading the tests set, for the real global clock's arithmetic.
double s_FakeNow = 0.0;

// The global timer takes this class as a template argument, so a test has no instance to set; the
// reading is therefore a variable outside the class.
class FakeClock : public CTimer
{
public:
    double GetTime() override { return s_FakeNow; }
};

using FakeGlobalTimer = CGlobalRealTimer<FakeClock>;

// Source clock the tests move by hand.
class ManualClock : public CTimer
{
public:
    // The time, the elapsed time and the average are independent: moving one leaves the others, so
    // a test sets just those that it reads through a local clock.
    double GetTime() override { return m_Time; }
    void SetTime(double time) override { m_Time = time; }
    double GetElapsedTime() override { return m_Elapsed; }
    double GetAverageFrameTime() override { return m_Average; }

    double m_Time = 0.0;
    double m_Elapsed = 0.0;
    double m_Average = 0.0;
};

// The float 0.04f widened to double is about 0.0399999991, not 0.04. The clock takes its step as a
// float, so an exact comparison needs this value.
constexpr double kWideFloat004 = static_cast<double>(0.04f);
} // namespace

// ---- deterministic clock

TEST(DebugTimerTest, AdvancesOneStepPerUpdateAndIgnoresPause)
{
    CGlobalDebugTimer timer;
    EXPECT_EQ(timer.GetElapsedTime(), static_cast<double>(0.01f));
    timer.SetSpeed(0.04f);
    EXPECT_EQ(timer.GetElapsedTime(), kWideFloat004);
    for (int i = 0; i < 25; ++i)
        timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 25 * kWideFloat004);
    // 25 steps add up to about 0.99999998, so something due at 1.0 is not reached until the 26th
    // update.
    EXPECT_LT(timer.GetTime(), 1.0);

    timer.Pause();
    timer.Update();
    timer.Resume();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 26 * kWideFloat004);
    // Setting the time replaces the count but keeps the step, so the next update adds the same
    // 0.04f.
    timer.SetTime(-2.0);
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), -2.0 + kWideFloat004);
}

TEST(DebugTimerTest, GlobalClockIsTheDebugClockOnceEnabled)
{
    EnableDebugTimer();
    EXPECT_TRUE(IsDebugTimerEnabled());
    CTimer* timer = GetGlobalTimer();
    ASSERT_NE(dynamic_cast<CGlobalDebugTimer*>(timer), nullptr);
    // A second call must give the same object, since callers share one clock.
    EXPECT_EQ(GetGlobalTimer(), timer);
}

// ---- real global clock over an injected raw clock

TEST(GlobalRealTimerTest, UpdateAddsTheInnerStepTimesTheSpeed)
{
    s_FakeNow = 100.0;
    FakeGlobalTimer timer;
    EXPECT_EQ(timer.GetTime(), 0.0);
    EXPECT_EQ(timer.GetSpeed(), 1.0);
    EXPECT_EQ(timer.GetAverageFrameTime(), 0.0);

    s_FakeNow = 100.5;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 0.5);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 0.5);

    // The half second up to 101.0 counts double, taking the time from 0.5 to 1.5. The quarter
    // second after it runs at speed -1 and brings the time back to 1.25.
    timer.SetSpeed(2.0f);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 0.5) << "a new speed applies from the next Update";
    s_FakeNow = 101.0;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.5);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 1.0);

    timer.SetSpeed(-1.0f);
    s_FakeNow = 101.25;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.25);
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), -0.25);
}

TEST(GlobalRealTimerTest, PausedIntervalNeverEntersTheTime)
{
    s_FakeNow = 10.0;
    FakeGlobalTimer timer;
    s_FakeNow = 10.125;
    timer.Update();
    s_FakeNow = 10.25;
    // The pause comes 0.125 after the last update, and that unread piece is dropped along with the
    // pause itself: the time stays at 0.125.
    timer.Pause();
    EXPECT_EQ(timer.GetElapsedTime(), 0.0);
    s_FakeNow = 50.0;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 0.125);
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.125) << "paused Updates count no frame";

    timer.Resume();
    s_FakeNow = 50.375;
    // Counting starts again at the resume, at 50.0, so this step is 0.375 and the time 0.5. Over
    // two counted frames that averages 0.25.
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetElapsedTime(), 0.375);
    EXPECT_DOUBLE_EQ(timer.GetTime(), 0.5);
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.25);
}

TEST(GlobalRealTimerTest, ResumeWithoutPauseSkipsTheTimeSinceTheLastUpdate)
{
    s_FakeNow = 0.0;
    FakeGlobalTimer timer;
    s_FakeNow = 1.0;
    timer.Update();
    s_FakeNow = 5.0;
    // Resume moves the starting point of the next step to the current reading even when nothing
    // was paused. The four seconds from 1.0 to 5.0 are lost, and 1.0 + 0.5 gives 1.5.
    timer.Resume();
    s_FakeNow = 5.5;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1.5);
}

TEST(GlobalRealTimerTest, SetTimeRestartsTheFrameCount)
{
    s_FakeNow = 0.0;
    FakeGlobalTimer timer;
    for (int i = 1; i <= 4; ++i)
    {
        s_FakeNow = i * 0.02;
        timer.Update();
    }
    EXPECT_DOUBLE_EQ(timer.GetAverageFrameTime(), 0.02);

    // The reading stands at 0.08 here. The updates at 0.13 and 0.18 add 0.05 each, giving 1000.1,
    // and the average is 0.1 over two frames: neither the 1000 nor the four earlier frames may
    // enter it.
    timer.SetTime(1000.0);
    EXPECT_EQ(timer.GetTime(), 1000.0);
    EXPECT_EQ(timer.GetElapsedTime(), 0.0);
    EXPECT_EQ(timer.GetAverageFrameTime(), 0.0);
    s_FakeNow = 0.13;
    timer.Update();
    s_FakeNow = 0.18;
    timer.Update();
    EXPECT_DOUBLE_EQ(timer.GetTime(), 1000.1);
    EXPECT_NEAR(timer.GetAverageFrameTime(), 0.05, 1e-9);

    timer.SetElapsedTime(0.25);
    EXPECT_EQ(timer.GetElapsedTime(), 0.25);
}

TEST(GlobalRealTimerTest, KeepsMillisecondsAfterWeeksOfRunning)
{
    s_FakeNow = 0.0;
    FakeGlobalTimer timer;
    // 3,628,800 seconds. A float of that size moves in steps of 0.25, so a millisecond survives
    // only if the time is kept in double.
    const double sixWeeks = 42.0 * 24 * 3600;
    s_FakeNow = sixWeeks;
    timer.Update();
    s_FakeNow = sixWeeks + 0.001;
    timer.Update();
    EXPECT_NEAR(timer.GetElapsedTime(), 0.001, 1e-9);
    EXPECT_NEAR(timer.GetTime(), sixWeeks + 0.001, 1e-9);
}

// ---- local clocks

TEST(LocalTimerTest, RunsAtItsSpeedRelativeToTheSource)
{
    struct Case
    {
        float speed;
        double advance;
        double expectedGain;
    };
    // The gain is speed times the advance of the source. In the last case the source itself runs
    // backwards: 0.5 * -2.0 = -1.0.
    const Case cases[] = {
        {1.0f, 1.5, 1.5}, {2.0f, 1.5, 3.0}, {-1.0f, 1.5, -1.5}, {0.0f, 1.5, 0.0}, {0.5f, -2.0, -1.0}};
    for (const Case& c : cases)
    {
        ManualClock source;
        // Set before the clocks are built, so that a clock counting from zero instead of from the
        // source's reading would be 7 seconds off.
        source.m_Time = 7.0;
        CLocalTimer local(c.speed, 10.0, &source);
        CAdjustableLocalTimer adjustable(&source);
        adjustable.SetSpeed(c.speed);
        source.m_Time += c.advance;
        EXPECT_DOUBLE_EQ(local.GetTime(), 10.0 + c.expectedGain) << "speed " << c.speed;
        EXPECT_DOUBLE_EQ(adjustable.GetTime(), c.expectedGain) << "speed " << c.speed;
        EXPECT_EQ(local.GetSpeed(), static_cast<double>(c.speed));
        EXPECT_EQ(adjustable.GetSpeed(), static_cast<double>(c.speed));
    }
}

TEST(LocalTimerTest, SpeedChangeKeepsOrDropsTheUnreadInterval)
{
    ManualClock source;
    CLocalTimer local(1.0f, 0.0f, &source);
    CAdjustableLocalTimer adjustable(&source);
    source.m_Time = 1.0;
    // Neither clock has been read since the start, so the first second is still open. This clock
    // settles it at speed 1 before taking the new speed; the adjustable one just replaces its
    // factor, which then covers all three seconds.
    local.SetSpeed(0.0f);
    adjustable.SetSpeed(0.0f);
    source.m_Time = 3.0;
    EXPECT_DOUBLE_EQ(local.GetTime(), 1.0) << "the second before the change counts at the old speed";
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 0.0) << "the new speed covers the whole unread interval";
}

TEST(LocalTimerTest, StandsStillOverAPausedGlobalClock)
{
    s_FakeNow = 0.0;
    FakeGlobalTimer global;
    CLocalTimer local(2.0f, 0.0f, &global);
    s_FakeNow = 1.0;
    global.Update();
    EXPECT_DOUBLE_EQ(local.GetTime(), 2.0);
    global.Pause();
    s_FakeNow = 30.0;
    // The paused global clock does not move, so the local one gets nothing to scale. After the
    // resume, half a second at speed 2 adds 1.0.
    global.Update();
    EXPECT_DOUBLE_EQ(local.GetTime(), 2.0);
    EXPECT_EQ(local.GetElapsedTime(), 0.0);
    global.Resume();
    s_FakeNow = 30.5;
    global.Update();
    EXPECT_DOUBLE_EQ(local.GetTime(), 3.0);
    EXPECT_DOUBLE_EQ(local.GetElapsedTime(), 1.0);
}

TEST(LocalTimerTest, ElapsedAverageSetTimeAndAddTime)
{
    ManualClock source;
    source.m_Time = 5.0;
    source.m_Elapsed = 0.02;
    source.m_Average = 0.04;
    CLocalTimer local(-3.0f, 0.0f, &source);
    CAdjustableLocalTimer adjustable(&source);
    adjustable.SetSpeed(-3.0f);
    EXPECT_DOUBLE_EQ(local.GetElapsedTime(), -0.06);
    EXPECT_DOUBLE_EQ(adjustable.GetElapsedTime(), -0.06);
    EXPECT_DOUBLE_EQ(local.GetAverageFrameTime(), -0.12);
    // The adjustable clock does not pass on its source's average, whereas the other scales it: -3
    // * 0.04 = -0.12.
    EXPECT_EQ(adjustable.GetAverageFrameTime(), 0.0);

    source.m_Time = 6.0;
    // Counting restarts from the source's 6.0, so the second before it is dropped. The next one,
    // at speed -3, gives 100 - 3 = 97, and 97.5 where half a second was added.
    local.SetTime(100.0);
    adjustable.SetTime(100.0);
    adjustable.AddTime(0.5);
    source.m_Time = 7.0;
    EXPECT_DOUBLE_EQ(local.GetTime(), 97.0);
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 97.5);

    // Pause, Resume and Update leave local clocks alone.
    local.Pause();
    adjustable.Pause();
    local.Update();
    source.m_Time = 8.0;
    EXPECT_DOUBLE_EQ(local.GetTime(), 94.0);
    EXPECT_DOUBLE_EQ(adjustable.GetTime(), 94.5);
}

TEST(LocalTimerTest, WithoutASourceStandsStill)
{
    CLocalTimer local(1.0f, 4.0f, nullptr);
    CAdjustableLocalTimer adjustable(nullptr);
    // A null source is allowed: the clock keeps its starting time.
    EXPECT_EQ(local.GetTime(), 4.0);
    EXPECT_EQ(local.GetElapsedTime(), 0.0);
    EXPECT_EQ(adjustable.GetTime(), 0.0);
}

// ---- raw clocks

TEST(MultimediaTimerTest, ExtendsTicksAcrossWraps)
{
    // A 32-bit count of milliseconds starts over after 2^32 of them, about 49.7 days.
    const std::int64_t wrap = std::int64_t(1) << 32;
    struct Case
    {
        std::int64_t previous;
        std::uint32_t raw;
        std::int64_t expected;
    };
    // A raw value below the low 32 bits of the previous one means one wrap: after 5 * wrap + 100,
    // a raw 99 gives 6 * wrap + 99, while an equal 100 means no time has passed. Two wraps between
    // readings could not be told from one, so readings must be less than 2^32 ticks apart.
    const Case cases[] = {
        {0, 5, 5},
        {100, 100, 100},
        {0xFFFFFFF0, 0x10, wrap + 0x10},
        {wrap - 1, 0, wrap},
        {2 * wrap - 1, 3, 2 * wrap + 3},
        {5 * wrap + 100, 100, 5 * wrap + 100},
        {5 * wrap + 100, 99, 6 * wrap + 99},
        {7 * wrap, 0xFFFFFFFF, 8 * wrap - 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(CMultimediaTimer::ExtendTicks(c.previous, c.raw), c.expected)
            << "previous " << c.previous << " raw " << c.raw;
}

TEST(MultimediaTimerTest, SixtyDaysOfHourlyReadingsStayExact)
{
    // A 32-bit millisecond counter that starts just before its wrap and is read hourly.
    const std::uint32_t bootTick = 0xFFFF0000u;
    // The counter starts 65,536 ms before its wrap, so the first hourly step crosses it, and the
    // 1440 hours cross a second one.
    std::int64_t extended = bootTick;
    for (std::int64_t hour = 1; hour <= 60 * 24; ++hour)
    {
        std::int64_t truth = bootTick + hour * 3600000;
        // The cast keeps the low 32 bits, which is what the real counter would show at that
        // moment.
        extended = CMultimediaTimer::ExtendTicks(extended, static_cast<std::uint32_t>(truth));
        ASSERT_EQ(extended, truth) << "hour " << hour;
    }
}

TEST(RawClockTest, FollowTheDebugClockInTestingMode)
{
    EnableDebugTimer();
    CTimer* global = GetGlobalTimer();
    // The raw clocks take their zero from the global time at construction, so 12.5 reads as 2.5 on
    // both.
    global->SetTime(10.0);
    CQueryPerformanceTimer counter;
    CMultimediaTimer multimedia;
    global->SetTime(12.5);
    EXPECT_DOUBLE_EQ(counter.GetTime(), 2.5);
    EXPECT_DOUBLE_EQ(multimedia.GetTime(), 2.5);

    multimedia.SetSpeed(2.0f);
    EXPECT_DOUBLE_EQ(multimedia.GetTime(), 2.5) << "continuous across a speed change";
    // GetSpeed does not give back the speed just set, though the clock runs at it: the next second
    // adds 2.0 and makes 4.5.
    EXPECT_EQ(multimedia.GetSpeed(), 0.0);
    global->SetTime(13.5);
    EXPECT_DOUBLE_EQ(multimedia.GetTime(), 4.5);

    counter.SetTime(100.0);
    global->SetTime(14.0);
    EXPECT_DOUBLE_EQ(counter.GetTime(), 100.5);
    EXPECT_EQ(counter.GetSpeed(), 0.0);
    counter.SetSpeed(5.0f);
    global->SetTime(15.0);
    EXPECT_DOUBLE_EQ(counter.GetTime(), 101.5) << "the counter clock has no speed";

    // Sixty days on, the multimedia clock has not wrapped.
    const double sixtyDays = 60.0 * 24 * 3600;
    // Back to speed 1, so that the gain equals the global advance. Sixty days are longer than the
    // 49.7 that a 32-bit millisecond count can hold.
    multimedia.SetSpeed(1.0f);
    double before = multimedia.GetTime();
    global->SetTime(15.0 + sixtyDays);
    EXPECT_NEAR(multimedia.GetTime() - before, sixtyDays, 1e-6);
}
