// The framework's two video-memory questions, each asked once a run: DirectDraw's total
// (which sets up a whole driver for its one number, 0.3 s and more under Wine) and
// WMI's memory of the adapter behind a monitor. The answers do not change while the
// program runs, so the start asks both on a worker while Direct3D and the window are
// made, and the first caller waits for what is still out.
#pragma once

#include <windows.h>

#include <thread>
#include <utility>
#include <vector>

class CVideoMemoryProbe
{
public:
    CVideoMemoryProbe() = default;
    CVideoMemoryProbe(const CVideoMemoryProbe&) = delete;
    CVideoMemoryProbe& operator=(const CVideoMemoryProbe&) = delete;
    ~CVideoMemoryProbe();

    // Asks WMI for every monitor of the desktop on a worker thread, and DirectDraw too
    // when WMI leaves one unanswered (the only case in which the total is read). Once
    // only, and not after an answer was taken; without a thread the questions are asked
    // where first needed, as before.
    void StartAsking();
    // DirectDraw's total video memory in bytes, 0 when DirectDraw fails.
    UINT DirectDrawTotal();
    // WMI's video memory in bytes of the adapter that drives `monitor`, 0 when WMI does
    // not list it.
    UINT WmiBytes(HMONITOR monitor);

private:
    void WaitForWorker();

    // Written only by the worker while it runs; read only after it was joined.
    bool m_bDirectDrawAsked = false;
    UINT m_DirectDrawTotal = 0;
    std::vector<std::pair<HMONITOR, UINT>> m_WmiAnswers;
    std::thread m_Worker;
    bool m_bStarted = false;
};

// DirectDraw's total video memory in bytes (GetAvailableVidMem for video memory);
// 0 when any step fails.
UINT AskDirectDrawVideoMemory();
