/*
 * Supplies clocks that report seconds as a double, read from a hardware counter, from the
 * multimedia timer or, in testing mode, from a deterministic clock. GetGlobalTimer hands out one
 * shared clock per mode, and in testing mode the multimedia clock takes its raw readings from the
 * deterministic one. The two source clocks compute time as the distance from a start reading plus
 * a base, while CLocalTimer adds up the progress of another clock at its own speed. Testing mode
 * has to be switched on before clocks are created, because their constructors keep a start reading
 * that is not converted later.
 */
#include "Engine/Utils/Timer.h"

#include "Engine/Utils/Clock.h"
#include "Engine/Utils/Log.h"

#include <windows.h>

#include <mmsystem.h>

int g_DebugTimerEnabled = 0;

// Takes effect from the next GetGlobalTimer call; a pointer fetched earlier still refers to the
// real clock.
void EnableDebugTimer()
{
    g_DebugTimerEnabled = 1;
}

bool IsDebugTimerEnabled()
{
    return g_DebugTimerEnabled != 0;
}

namespace
{
CTimer* CreateRealTimer()
{
    LARGE_INTEGER frequency;
    if (QueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        return new CGlobalRealTimer<CQueryPerformanceTimer>;
    return new CGlobalRealTimer<CMultimediaTimer>;
}

// Milliseconds of the deterministic clock, the raw reading of every clock in the testing mode.
std::int64_t DebugClockMilliseconds()
{
    // The cast drops fractions of a millisecond: 0.0015 s reads as 1.
    return static_cast<std::int64_t>(GetGlobalTimer()->GetTime() * 1000.0);
}
} // namespace

CTimer* GetGlobalTimer()
{
    // Created once and never freed, so that objects destroyed at exit can still read it.
    if (IsDebugTimerEnabled())
    {
        static CTimer* s_pDebugTimer = new CGlobalDebugTimer;
        return s_pDebugTimer;
    }
    static CTimer* s_pRealTimer = CreateRealTimer();
    return s_pRealTimer;
}

// ---- CMultimediaTimer

CMultimediaTimer::CMultimediaTimer()
{
    TIMECAPS caps;
    if (timeGetDevCaps(&caps, sizeof(caps)) == MMSYSERR_NOERROR && caps.wPeriodMin > 0)
        m_Period = caps.wPeriodMin;
    // Seeds m_LastTick with the current tick before ReadTicks extends it. In testing mode
    // ReadTicks returns before it uses m_LastTick, so no seed is needed.
    if (!IsDebugTimerEnabled())
    {
        timeBeginPeriod(m_Period);
        m_LastTick = timeGetTime();
        timeEndPeriod(m_Period);
    }
    m_StartTick = ReadTicks();
}

// With previous 0xFFFFFFF0 and raw 0x10 the step is 0x20 and the result 0x100000010. Readings must
// come less than 2^32 ms (about 49.7 days) apart, or a full turn of the counter goes unnoticed.
std::int64_t CMultimediaTimer::ExtendTicks(std::int64_t previous, std::uint32_t raw)
{
    // The unsigned 32-bit difference is the true step even when the counter wrapped.
    std::uint32_t step = raw - static_cast<std::uint32_t>(previous);
    return previous + step;
}

std::int64_t CMultimediaTimer::ReadTicks()
{
    if (IsDebugTimerEnabled())
        return DebugClockMilliseconds();
    // The finer timer period is held only for the reading; each timeBeginPeriod needs a
    // timeEndPeriod with the same value.
    timeBeginPeriod(m_Period);
    DWORD raw = timeGetTime();
    timeEndPeriod(m_Period);
    m_LastTick = ExtendTicks(m_LastTick, raw);
    return m_LastTick;
}

double CMultimediaTimer::GetTime()
{
    // Speed scales only the time since the last SetTime; m_BaseTime is added as it is.
    return static_cast<double>(ReadTicks() - m_StartTick) * 0.001 * m_Speed + m_BaseTime;
}

void CMultimediaTimer::SetTime(double time)
{
    m_StartTick = ReadTicks();
    m_BaseTime = time;
}

void CMultimediaTimer::SetSpeed(float speed)
{
    // Continuous across the change: the time so far runs at the old speed.
    double now = GetTime();
    m_Speed = speed;
    // Makes the present time the new base. After 10 s at speed 1, a change to speed 2 sets the
    // base to 10, and 3 real seconds later the clock reads 16.
    SetTime(now);
}

// ---- CQueryPerformanceTimer

CQueryPerformanceTimer::CQueryPerformanceTimer()
{
    LARGE_INTEGER frequency;
    if (ClockQueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0)
        m_Frequency = frequency.QuadPart;
    m_SecondsPerCount = 1.0 / static_cast<double>(m_Frequency);
    m_StartCount = ReadCounter();
}

std::int64_t CQueryPerformanceTimer::ReadCounter()
{
    LARGE_INTEGER count;
    if (!ClockQueryPerformanceCounter(&count))
        return 0;
    return count.QuadPart;
}

double CQueryPerformanceTimer::GetTime()
{
    // Subtracting the integer counts first keeps small steps exact even when the counter itself is
    // very large.
    return static_cast<double>(ReadCounter() - m_StartCount) * m_SecondsPerCount + m_BaseTime;
}

void CQueryPerformanceTimer::SetTime(double time)
{
    m_StartCount = ReadCounter();
    m_BaseTime = time;
}

// ---- CLocalTimer

CLocalTimer::CLocalTimer(float speed, double startTime, CTimer* pSource)
    : m_Speed(speed), m_Time(startTime), m_pSource(pSource)
{
    if (m_pSource)
        m_LastSourceTime = m_pSource->GetTime();
    else
        LogPrint(&g_Log, "CLocalTimer: no source clock, the timer stands still\n");
}

void CLocalTimer::SetSpeed(float speed)
{
    // Called for its effect: it books the source time passed so far at the old speed. Without it
    // the next reading would apply the new speed to that span too.
    GetTime();
    m_Speed = speed;
}

double CLocalTimer::GetTime()
{
    if (!m_pSource)
        return m_Time;
    double reading = m_pSource->GetTime();
    // Only the step since the previous call is added: at speed 0.5, a source moving from 4 to 10
    // adds 3.
    m_Time += (reading - m_LastSourceTime) * m_Speed;
    m_LastSourceTime = reading;
    return m_Time;
}

void CLocalTimer::SetTime(double time)
{
    m_Time = time;
    // Takes a new source reading, so that time passed before this call is not added on top of the
    // time just set.
    if (m_pSource)
        m_LastSourceTime = m_pSource->GetTime();
}

double CLocalTimer::GetElapsedTime()
{
    // Scales the source's own frame figure, so it does not depend on when GetTime or SetTime was
    // last called.
    return m_pSource ? m_pSource->GetElapsedTime() * m_Speed : 0.0;
}

double CLocalTimer::GetAverageFrameTime()
{
    return m_pSource ? m_pSource->GetAverageFrameTime() * m_Speed : 0.0;
}
