// The framework's two video-memory questions, each asked once a run and only where
// its answer is first needed: DirectDraw's total (which sets up a whole driver for its
// one number, 0.3 s and more under Wine) and WMI's memory of the adapter behind a
// monitor. The answers do not change while the program runs.
#pragma once

#include <windows.h>

#include <utility>
#include <vector>

class CVideoMemoryProbe
{
public:
    // DirectDraw's total video memory in bytes, 0 when DirectDraw fails.
    UINT DirectDrawTotal();
    // WMI's video memory in bytes of the adapter that drives `monitor`, 0 when WMI does
    // not list it.
    UINT WmiBytes(HMONITOR monitor);

private:
    bool m_bDirectDrawAsked = false;
    UINT m_DirectDrawTotal = 0;
    std::vector<std::pair<HMONITOR, UINT>> m_WmiAnswers;
};

// DirectDraw's total video memory in bytes (GetAvailableVidMem for video memory);
// 0 when any step fails.
UINT AskDirectDrawVideoMemory();
