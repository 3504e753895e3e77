// The application stopwatch of the message loop (one of the DXUtil group of helpers).
#pragma once

#include <windows.h>

#include <cstdint>

namespace DXUtil
{

enum StopwatchCommand : DWORD
{
    StopwatchStart = 1,
    StopwatchStop = 2,
    StopwatchGetAppTime = 5,
};

// A stopwatch on the performance counter (the millisecond clock where there is none).
class CStopwatch
{
public:
    // Start: the first start sets the time to 0; a start after a stop goes on from
    // the stopped time; a start while running changes nothing. Stop: the time stands
    // still. GetAppTime: seconds. Any other command: -1.
    float Command(DWORD command);

private:
    std::int64_t Now() const;

    bool m_bInitialised = false;
    std::int64_t m_Frequency = 1000;
    bool m_bCounter = false;
    bool m_bStarted = false;
    bool m_bStopped = false;
    std::int64_t m_BaseTime = 0;
    std::int64_t m_StopTime = 0;
    std::int64_t m_LastTime = 0;
};

// The one process-wide stopwatch of the message loop.
float Stopwatch(DWORD command);

} // namespace DXUtil
