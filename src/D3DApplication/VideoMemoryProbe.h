// The framework's two video-memory questions, asked on worker threads from the start
// of Create: DirectDraw's total and WMI's memory of the adapter behind each monitor.
// Each takes a few tenths of a second (DirectDraw sets up a whole driver for its one
// number), time that passes while the log, Direct3D and the windows are set up; an
// answer is waited for only where it is first needed, and each is asked once per run.
#pragma once

#include <windows.h>

#include <future>
#include <utility>
#include <vector>

class CVideoMemoryProbe
{
public:
    CVideoMemoryProbe() = default;
    // Waits for the questions still being asked.
    ~CVideoMemoryProbe() = default;
    CVideoMemoryProbe(const CVideoMemoryProbe&) = delete;
    CVideoMemoryProbe& operator=(const CVideoMemoryProbe&) = delete;

    // Starts both questions; a second call does nothing.
    void Start();
    // DirectDraw's total video memory in bytes, 0 when DirectDraw fails. Starts the
    // questions when Start was not called.
    UINT DirectDrawTotal();
    // WMI's video memory in bytes of the adapter that drives `monitor`, 0 when WMI does
    // not list it. A monitor that was not attached at Start is asked for now.
    UINT WmiBytes(HMONITOR monitor);

private:
    using MonitorMemory = std::vector<std::pair<HMONITOR, UINT>>;
    std::shared_future<UINT> m_DirectDraw;
    std::shared_future<MonitorMemory> m_Wmi;
};

// DirectDraw's total video memory in bytes (GetAvailableVidMem for video memory);
// 0 when any step fails.
UINT AskDirectDrawVideoMemory();
