// The application stopwatch of the message loop.
#include "Engine/Utils/Stopwatch.h"

#include "Engine/Utils/Clock.h"

namespace DXUtil
{

// The unit depends on m_bCounter, counter steps or milliseconds, and m_Frequency must match it;
// Command sets both together before the first reading.
std::int64_t CStopwatch::Now() const
{
    if (m_bCounter)
    {
        LARGE_INTEGER count;
        ClockQueryPerformanceCounter(&count);
        return count.QuadPart;
    }
    return static_cast<std::int64_t>(ClockTimeGetTime());
}

float CStopwatch::Command(DWORD command)
{
    if (!m_bInitialised)
    {
        LARGE_INTEGER frequency;
        m_bCounter = ClockQueryPerformanceFrequency(&frequency) && frequency.QuadPart > 0;
        m_Frequency = m_bCounter ? frequency.QuadPart : 1000;
        m_bInitialised = true;
    }
    // While stopped, every command but a start sees the moment of the stop. The application time
    // stands still, and a second stop does not move the stop time.
    const std::int64_t now = (m_bStopped && command != StopwatchStart) ? m_StopTime : Now();

    switch (command)
    {
    case StopwatchStart:
        if (!m_bStarted)
        {
            m_BaseTime = now;
            m_bStarted = true;
        }
        else if (m_bStopped)
        {
            // Moves the base forward by the length of the pause. With base 100, stop at 400 and
            // restart at 900, the base becomes 600, and 900 - 600 gives the same 300 as at the
            // stop.
            m_BaseTime += now - m_StopTime;
        }
        else
        {
            // Already running: starting again must not move the time.
            return 0.0f;
        }
        m_bStopped = false;
        m_StopTime = 0;
        m_LastTime = now;
        return 0.0f;
    case StopwatchStop:
        m_StopTime = now;
        m_bStopped = true;
        m_LastTime = now;
        return 0.0f;
    case StopwatchGetAppTime:
        // The difference is taken in integers and divided as double, so large counter values lose
        // no precision before the final narrowing.
        return static_cast<float>(static_cast<double>(now - m_BaseTime) / static_cast<double>(m_Frequency));
    default:
        return -1.0f;
    }
}

float Stopwatch(DWORD command)
{
    static CStopwatch stopwatch;
    return stopwatch.Command(command);
}

} // namespace DXUtil
