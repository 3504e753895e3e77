/*
 * Checks the clock wrappers in testing mode, where time is whatever the test sets on the global
 * timer. The tests that read a time switch the mode on, set a number of seconds and compare what
 * the wrappers return. The mode is shared by the whole process and stays on, so each of them
 * enables it itself and does not rely on the order of the tests.
 */
#include "Engine/Utils/Clock.h"
#include "Engine/Utils/Timer.h"

#include <gtest/gtest.h>

#include <ctime>

namespace
{
// One moment and the readings expected at it. The rows are filled by position, and day stands
// before dayOfWeek, the reverse of SYSTEMTIME.
struct DateCase
{
    double seconds;
    WORD year, month, day, dayOfWeek, hour, minute, second, milliseconds;
    DWORD ticks;
};

// Non-fatal checks, so one bad row reports all its wrong fields, each with its T.
void ExpectDate(const SYSTEMTIME& time, const DateCase& c)
{
    EXPECT_EQ(time.wYear, c.year) << "T = " << c.seconds;
    EXPECT_EQ(time.wMonth, c.month) << "T = " << c.seconds;
    EXPECT_EQ(time.wDay, c.day) << "T = " << c.seconds;
    EXPECT_EQ(time.wDayOfWeek, c.dayOfWeek) << "T = " << c.seconds;
    EXPECT_EQ(time.wHour, c.hour) << "T = " << c.seconds;
    EXPECT_EQ(time.wMinute, c.minute) << "T = " << c.seconds;
    EXPECT_EQ(time.wSecond, c.second) << "T = " << c.seconds;
    EXPECT_EQ(time.wMilliseconds, c.milliseconds) << "T = " << c.seconds;
}
} // namespace

TEST(ClockTest, TestingModeDatesStartAtTheFixedMoment)
{
    EnableDebugTimer();
    // Time zero is Monday, 1 August 2022, 01:35:25. Adding 81000.25 s, which is 22 h 30 min and
    // 250 ms, gives Tuesday 00:05:25.250; 31 days give Thursday, 1 September. The 0.0015 row shows
    // that part milliseconds are dropped.
    const DateCase cases[] = {
        {0.0, 2022, 8, 1, 1, 1, 35, 25, 0, 0},
        {90.0, 2022, 8, 1, 1, 1, 36, 55, 0, 90000},
        {0.0015, 2022, 8, 1, 1, 1, 35, 25, 1, 1},
        {81000.25, 2022, 8, 2, 2, 0, 5, 25, 250, 81000250},
        {31.0 * 86400, 2022, 9, 1, 4, 1, 35, 25, 0, 2678400000u},
    };
    for (const DateCase& c : cases)
    {
        GetGlobalTimer()->SetTime(c.seconds);
        SYSTEMTIME local = {}, system = {};
        ClockGetLocalTime(&local);
        ClockGetSystemTime(&system);
        ExpectDate(local, c);
        // The same row serves both clocks: testing mode applies no time zone offset between them.
        ExpectDate(system, c);

        FILETIME fileTime = {}, expectedFileTime = {};
        ClockGetSystemTimeAsFileTime(&fileTime);
        // The expected value is converted from the local reading, so this checks that the two
        // functions agree.
        SystemTimeToFileTime(&local, &expectedFileTime);
        EXPECT_EQ(fileTime.dwLowDateTime, expectedFileTime.dwLowDateTime);
        EXPECT_EQ(fileTime.dwHighDateTime, expectedFileTime.dwHighDateTime);

        EXPECT_EQ(ClockTimeGetTime(), c.ticks) << "T = " << c.seconds;
        LARGE_INTEGER count = {}, frequency = {};
        EXPECT_TRUE(ClockQueryPerformanceCounter(&count));
        EXPECT_TRUE(ClockQueryPerformanceFrequency(&frequency));
        // At a frequency of 1000 one count is one millisecond, the same number as the ticks.
        EXPECT_EQ(count.QuadPart, static_cast<LONGLONG>(c.ticks)) << "T = " << c.seconds;
        EXPECT_EQ(frequency.QuadPart, 1000);
    }
}

TEST(ClockTest, TestingModeCalendarTimeAddsWholeSecondsOnly)
{
    EnableDebugTimer();
    GetGlobalTimer()->SetTime(0.0);
    // A marker value: in testing mode ClockTime returns the time but leaves the variable behind
    // the pointer alone, unlike the C library's time().
    std::int64_t untouched = -7;
    std::int64_t start = ClockTime(&untouched);
    EXPECT_EQ(untouched, -7);

    std::tm startTm = {};
    __time64_t start64 = start;
    ASSERT_EQ(_localtime64_s(&startTm, &start64), 0);
    // The C library counts years from 1900 and months from 0, so 122 and 7 mean August 2022.
    EXPECT_EQ(startTm.tm_year, 122);
    EXPECT_EQ(startTm.tm_mon, 7);
    EXPECT_EQ(startTm.tm_mday, 1);
    EXPECT_EQ(startTm.tm_min, 35);
    EXPECT_EQ(startTm.tm_sec, 25);

    const struct
    {
        // Seconds are cut, not rounded: 90.9996 gains 90.
        double seconds;
        std::int64_t gain;
    } cases[] = {{0.9999, 0}, {1.0, 1}, {90.9996, 90}, {3600.5, 3600}};
    for (const auto& c : cases)
    {
        GetGlobalTimer()->SetTime(c.seconds);
        EXPECT_EQ(ClockTime(nullptr) - start, c.gain) << "T = " << c.seconds;
    }
}

TEST(ClockTest, TicksWrapAt32BitsButCountersDoNot)
{
    EnableDebugTimer();
    // Fifty days are 4,320,000,000 ms, above 2^32 = 4,294,967,296. The tick value therefore wraps
    // to 25,032,704, while the 64-bit counter keeps the full number.
    const double fiftyDays = 50.0 * 86400;
    GetGlobalTimer()->SetTime(fiftyDays);
    const std::int64_t milliseconds = static_cast<std::int64_t>(fiftyDays * 1000);
    EXPECT_EQ(ClockTimeGetTime(), static_cast<DWORD>(milliseconds));
    LARGE_INTEGER count = {};
    ClockQueryPerformanceCounter(&count);
    EXPECT_EQ(count.QuadPart, milliseconds);
}

TEST(ClockTest, MissingOutputsAreRefused)
{
    // The three void functions pass by returning without a crash; only the counter queries have a
    // result to check.
    ClockGetLocalTime(nullptr);
    ClockGetSystemTime(nullptr);
    ClockGetSystemTimeAsFileTime(nullptr);
    EXPECT_FALSE(ClockQueryPerformanceCounter(nullptr));
    EXPECT_FALSE(ClockQueryPerformanceFrequency(nullptr));
}
