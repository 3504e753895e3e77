// The framework's window procedure: user input, power broadcasts and closing.
#include "Internal.h"

#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/Stopwatch.h"
#include "Engine/Utils/Timer.h"

// Turns window messages into changes of the application's active state, timers and power
// countdowns. MsgProc first asks whether the window is attached to the desktop: there it answers a
// short list of messages itself and hands the rest to the system, so input and power broadcasts
// change nothing. Otherwise keys, clicks and real mouse moves refill both countdowns through
// OnUserInput, and monitor broadcasts pause or resume rendering through OnMonitorPowerSetting.
// Either way WM_CLOSE ends in CloseWindowSequence.
void CD3DApplication::OnUserInput(HWND hWnd)
{
    m_fMonitorPowerOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout);
    m_fSuspendCountdown = static_cast<float>(m_nSuspendTimeout);
    if (m_bMonitorOffByApp)
    {
        LogPrint(&g_Log, "PM: monitor power on\n");
        m_bActive = ResumesWhenMonitorOn() ? 1 : 0;
        m_bMonitorOffByApp = 0;
        SendMessageA(hWnd, WM_USER, 0, 0);
        DXUtil::Stopwatch(DXUtil::StopwatchStart);
        m_pTimer->Resume();
        // A wake signals the start event, other input the restart event; a null handle is skipped.
        if (m_hMonitorPowerTimerStartEvent)
            SetEvent(m_hMonitorPowerTimerStartEvent);
    }
    else if (m_hMonitorPowerTimerRestartEvent)
    {
        SetEvent(m_hMonitorPowerTimerRestartEvent);
    }
}

// Acts only on a change, so a repeated 0 or 1 cannot pause or resume the timer twice. Other
// states, such as 2, match neither branch.
void CD3DApplication::OnMonitorPowerSetting(DWORD state)
{
    if (state == 0 && m_bMonitorOn)
    {
        LogPrint(&g_Log, "PBT_POWERSETTINGCHANGE received: Monitor Off\n");
        m_bMonitorOn = false;
        DXUtil::Stopwatch(DXUtil::StopwatchStop);
        m_pTimer->Pause();
        m_bActive = 0;
        OnMonitorPowerChanged(false);
    }
    else if (state == 1 && !m_bMonitorOn)
    {
        LogPrint(&g_Log, "PBT_POWERSETTINGCHANGE received: Monitor On\n");
        m_bMonitorOn = true;
        DXUtil::Stopwatch(DXUtil::StopwatchStart);
        m_pTimer->Resume();
        m_bActive = ResumesWhenMonitorOn() ? 1 : 0;
        OnMonitorPowerChanged(true);
    }
}

void CD3DApplication::CloseWindowSequence(HWND hWnd)
{
    ShutdownDevice();
    LowerScreensaverFlag();
    m_bScreensaverFlagSet = false;
    DestroyWindow(hWnd);
    // Destroying the window does not end a message loop, and MsgProc has no WM_DESTROY case that
    // would post the quit.
    PostQuitMessage(0);
}

void CD3DApplication::ClearScreensaverFlag()
{
    if (!m_bScreensaverFlagSet)
        return;
    LowerScreensaverFlag();
    m_bScreensaverFlagSet = false;
}

LRESULT CD3DApplication::MsgProc(HWND hWnd, UINT message, WPARAM wParam, LPARAM lParam)
{
    if (m_bAttachedToDesktop)
    {
        switch (message)
        {
        case WM_ACTIVATE:
        case WM_SETFOCUS:
        case WM_NCACTIVATE:
            return 0;
        case WM_PAINT:
            // Without this the update region stays invalid and Windows keeps sending WM_PAINT.
            ValidateRect(hWnd, nullptr);
            return 0;
        case WM_ERASEBKGND:
            return 1;
        case WM_MOUSEACTIVATE:
            return MA_NOACTIVATE;
        case WM_WINDOWPOSCHANGING:
            reinterpret_cast<WINDOWPOS*>(lParam)->flags |= SWP_NOZORDER | SWP_NOACTIVATE;
            return 0;
        case WM_NCHITTEST:
            return HTTRANSPARENT;
        case WM_CLOSE:
            CloseWindowSequence(hWnd);
            return 0;
        default:
            return DefWindowProcA(hWnd, message, wParam, lParam);
        }
    }

    switch (message)
    {
    case WM_SETCURSOR:
        if (m_bActive && m_bReady && !m_bWindowed)
        {
            if (!m_bWallpaper && !m_bFullscreenCursor)
                SetCursor(nullptr);
            // TRUE stops DefWindowProcA from putting the class cursor back.
            return TRUE;
        }
        break;
    case WM_NCHITTEST:
        if (!m_bWindowed)
            return HTCLIENT;
        break;
    case WM_KEYDOWN:
    case WM_LBUTTONDOWN:
    case WM_RBUTTONDOWN:
    case WM_MBUTTONDOWN:
        OnUserInput(hWnd);
        break;
    case WM_MOUSEMOVE: {
        // The cast to short keeps the sign: 0xFFFF becomes -1, a position left of the primary
        // monitor.
        const short x = static_cast<short>(LOWORD(lParam));
        const short y = static_cast<short>(HIWORD(lParam));
        // Windows also sends WM_MOUSEMOVE when the mouse has not moved. Of the positions (10,10),
        // (10,10), (11,10) only the third counts as input.
        if (!m_bMouseSeen)
        {
            m_bMouseSeen = true;
        }
        else if (x != m_nMouseX || y != m_nMouseY)
        {
            OnUserInput(hWnd);
        }
        m_nMouseX = x;
        m_nMouseY = y;
        break;
    }
    case WM_SYSCOMMAND:
        // Windows uses the low four bits itself: 0xF012 must be masked to 0xF010 to match SC_MOVE.
        switch (wParam & 0xFFF0)
        {
        case SC_SIZE:
        case SC_MOVE:
        case SC_KEYMENU:
            if (!m_bWindowed)
                return 1;
            break;
        case SC_MONITORPOWER:
            LogPrint(&g_Log, "SC_MONITORPOWER received.\n");
            m_fMonitorPowerOffCountdown = -1.0f;
            break;
        default:
            break;
        }
        break;
    case WM_POWERBROADCAST:
        if (wParam == PBT_APMQUERYSUSPEND)
            return TRUE;
        if (wParam == PBT_APMRESUMESUSPEND)
        {
            OnResumeFromSuspend();
            return TRUE;
        }
        if (wParam == PBT_POWERSETTINGCHANGE && lParam)
        {
            const auto* pSetting = reinterpret_cast<const POWERBROADCAST_SETTING*>(lParam);
            // The length check keeps the four-byte copy below inside the data that was sent.
            if (IsEqualGUID(pSetting->PowerSetting, kMonitorPowerOn) && pSetting->DataLength >= sizeof(DWORD))
            {
                DWORD state = 0;
                std::memcpy(&state, pSetting->Data, sizeof(state));
                OnMonitorPowerSetting(state);
            }
        }
        break;
    case WM_CLOSE:
        CloseWindowSequence(hWnd);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(hWnd, message, wParam, lParam);
}
