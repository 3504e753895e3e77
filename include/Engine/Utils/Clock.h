// Wall-clock, tick and counter readings of the whole program. Normally they are the
// system's; in the testing mode (EnableDebugTimer) they are derived from the
// deterministic global clock's time T, starting at Monday 2022-08-01 01:35:25.000,
// so that a testing run stamps the same dates and ticks on every machine.
#pragma once

#include <windows.h>

#include <cstdint>

// GetLocalTime; testing mode: the start moment plus T.
void ClockGetLocalTime(SYSTEMTIME* pTime);
// GetSystemTime; testing mode: the same as ClockGetLocalTime (no time-zone shift).
void ClockGetSystemTime(SYSTEMTIME* pTime);
// The 64-bit calendar time (stored through pTime when not null); testing mode: the
// start moment as local calendar time plus the whole seconds of T, pTime untouched.
std::int64_t ClockTime(std::int64_t* pTime);
// timeGetTime; testing mode: T in milliseconds.
DWORD ClockTimeGetTime();
// GetSystemTimeAsFileTime; testing mode: ClockGetLocalTime as a FILETIME.
void ClockGetSystemTimeAsFileTime(FILETIME* pTime);
// QueryPerformanceCounter; testing mode: T in milliseconds, always succeeds.
BOOL ClockQueryPerformanceCounter(LARGE_INTEGER* pCount);
// QueryPerformanceFrequency; testing mode: 1000, always succeeds.
BOOL ClockQueryPerformanceFrequency(LARGE_INTEGER* pFrequency);
