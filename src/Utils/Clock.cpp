/*
 * Gives the program its wall clock, tick count and performance counter, either from Windows and
 * the C runtime or, while the debug timer is enabled, from the global timer alone. In that mode
 * the calendar forms add the timer's seconds to one fixed start moment, and the counter forms
 * return them as milliseconds. Each call tests the switch afresh, so values taken before and after
 * a switch don't belong to the same time line.
 */
#include "Engine/Utils/Clock.h"

#include "Engine/Utils/Timer.h"

#include <mmsystem.h>

#include <ctime>
#include <type_traits>

static_assert(std::is_same<std::int64_t, __time64_t>::value, "ClockTime passes its pointer to _time64");

namespace
{
double DebugClockSeconds()
{
    return GetGlobalTimer()->GetTime();
}

// The moment every testing run starts at: Monday 2022-08-01 01:35:25.000.
SYSTEMTIME DebugStartMoment()
{
    SYSTEMTIME start = {};
    start.wYear = 2022;
    start.wMonth = 8;
    start.wDayOfWeek = 1;
    start.wDay = 1;
    start.wHour = 1;
    start.wMinute = 35;
    start.wSecond = 25;
    return start;
}

void DebugLocalTime(SYSTEMTIME* pTime)
{
    SYSTEMTIME start = DebugStartMoment();
    FILETIME fileTime;
    // The sum is made as a FILETIME because that is one linear count; adding to SYSTEMTIME fields
    // would need carries into minutes, hours and days.
    SystemTimeToFileTime(&start, &fileTime);
    ULARGE_INTEGER units;
    units.LowPart = fileTime.dwLowDateTime;
    units.HighPart = fileTime.dwHighDateTime;
    // A FILETIME unit is 100 ns, so a second is 10,000,000 units: 1.5 s on the timer gives
    // 01:35:26.500.
    units.QuadPart += static_cast<std::int64_t>(DebugClockSeconds() * 10000000.0);
    fileTime.dwLowDateTime = units.LowPart;
    fileTime.dwHighDateTime = units.HighPart;
    FileTimeToSystemTime(&fileTime, pTime);
}
} // namespace

void ClockGetLocalTime(SYSTEMTIME* pTime)
{
    if (!pTime)
        return;
    if (IsDebugTimerEnabled())
        DebugLocalTime(pTime);
    else
        GetLocalTime(pTime);
}

void ClockGetSystemTime(SYSTEMTIME* pTime)
{
    if (!pTime)
        return;
    if (IsDebugTimerEnabled())
        DebugLocalTime(pTime);
    else
        GetSystemTime(pTime);
}

std::int64_t ClockTime(std::int64_t* pTime)
{
    if (!IsDebugTimerEnabled())
        return _time64(pTime);
    std::tm start = {};
    // tm_year counts from 1900 and tm_mon from 0, so month 7 is August, the same start as
    // DebugStartMoment.
    start.tm_year = 2022 - 1900;
    start.tm_mon = 7;
    start.tm_mday = 1;
    start.tm_hour = 1;
    start.tm_min = 35;
    start.tm_sec = 25;
    start.tm_isdst = 0;
    std::int64_t milliseconds = static_cast<std::int64_t>(DebugClockSeconds() * 1000.0);
    // Whole seconds only: 2999 ms adds 2.
    return _mktime64(&start) + milliseconds / 1000;
}

DWORD ClockTimeGetTime()
{
    // The 64-bit step makes the value wrap modulo 2^32, as timeGetTime does after about 49.7 days;
    // a double too large for a DWORD has no defined direct conversion.
    if (IsDebugTimerEnabled())
        return static_cast<DWORD>(static_cast<std::int64_t>(DebugClockSeconds() * 1000.0));
    return timeGetTime();
}

void ClockGetSystemTimeAsFileTime(FILETIME* pTime)
{
    if (!pTime)
        return;
    if (!IsDebugTimerEnabled())
    {
        GetSystemTimeAsFileTime(pTime);
        return;
    }
    SYSTEMTIME now;
    ClockGetLocalTime(&now);
    SystemTimeToFileTime(&now, pTime);
}

BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* pCount)
{
    if (!pCount)
        return FALSE;
    if (!IsDebugTimerEnabled())
        return QueryPerformanceCounter(pCount);
    pCount->QuadPart = static_cast<std::int64_t>(DebugClockSeconds() * 1000.0);
    return TRUE;
}

BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* pFrequency)
{
    if (!pFrequency)
        return FALSE;
    if (!IsDebugTimerEnabled())
        return QueryPerformanceFrequency(pFrequency);
    // Must match the scale in ClockQueryPerformanceCounter: 1.5 s counts 1500, and 1500 / 1000
    // gives the seconds back.
    pFrequency->QuadPart = 1000;
    return TRUE;
}
