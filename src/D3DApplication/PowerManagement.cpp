// Power management: the power-plan countdowns of the screensaver mode and the
// monitor power tracking of the wallpaper mode.
#include "Internal.h"

#include <mmsystem.h>

#include "Engine/D3DApplication/PowerPolicy.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Stopwatch.h"
#include "Engine/Utils/Timer.h"

// GUID_MONITOR_POWER_ON, declared here so that no header needs INITGUID.
const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// Takes the battery (Dc) or mains (Ac) values of the plan, where 0 means no timeout. The suspend
// time counts only if the idle action is sleep: a video timeout of 600 and an idle timeout of 1800
// give 600 and 1800 with sleep, but 600 and 0 with another action.
PowerTimeouts ChoosePowerTimeouts(const USER_POWER_POLICY& policy, bool onBattery)
{
    PowerTimeouts timeouts = {};
    const POWER_ACTION_POLICY& idle = onBattery ? policy.IdleDc : policy.IdleAc;
    timeouts.MonitorOff = static_cast<int>(onBattery ? policy.VideoTimeoutDc : policy.VideoTimeoutAc);
    if (idle.Action == PowerActionSleep)
        timeouts.Suspend = static_cast<int>(onBattery ? policy.IdleTimeoutDc : policy.IdleTimeoutAc);
    return timeouts;
}

// Wallpaper mode only arranges to learn the monitor's state and returns; the rest prepares the
// screensaver's countdowns. idleSeconds is the time already spent idle and is taken off each
// timeout. The window must exist, as the notifications are sent to it.
void CD3DApplication::SetupPowerManagement(float idleSeconds)
{
    if (m_bWallpaper)
    {
        m_hPowerNotify =
            RegisterPowerSettingNotification(m_hWindow, &kMonitorPowerOn, DEVICE_NOTIFY_WINDOW_HANDLE);
        if (m_hPowerNotify)
        {
            LogPrint(&g_Log, "Register power setting notifications SUCCESSFUL\n");
        }
        else
        {
            LogPrint(&g_Log, "Register power setting notifications FAILED\n");
            // Without notifications, this handle lets CheckMonitorPower poll the monitor instead.
            m_hMonitorDevice =
                CreateFileA("\\\\.\\LCD", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
            if (m_hMonitorDevice != INVALID_HANDLE_VALUE)
                LogPrint(&g_Log, "Get monitor device handle SUCCESSFUL\n");
            else
                LogPrint(&g_Log, "Get monitor device handle FAILED\n");
        }
        return;
    }

    RaiseScreensaverFlag();
    m_bScreensaverFlagSet = true;

    // This system setting serves as the fallback: the values of the power plan replace it below if
    // they can be read.
    int powerOffTimeout = 0;
    if (!SystemParametersInfoA(SPI_GETPOWEROFFTIMEOUT, 0, &powerOffTimeout, 0))
        powerOffTimeout = 0;
    m_nMonitorPowerOffTimeout = powerOffTimeout;
    if (m_nMonitorPowerOffTimeout != 0)
        m_fMonitorPowerOffCountdown = static_cast<float>(m_nMonitorPowerOffTimeout) - idleSeconds;

    LogPrint(&g_Log, "PM: current idle timeout: %f\n", static_cast<double>(idleSeconds));
    LogPrint(&g_Log, "PM: MonitorPowerOffTimeOut: %i\n", m_nMonitorPowerOffTimeout);
    if (m_hMonitorPowerTimerStopEvent)
        LogPrint(&g_Log, "PM: Found m_hMonitorPowerTimerStopEvent\n");
    if (m_hMonitorPowerTimerStartEvent)
        LogPrint(&g_Log, "PM: Found m_hMonitorPowerTimerStartEvent\n");
    if (m_hMonitorPowerTimerRestartEvent)
        LogPrint(&g_Log, "PM: Found m_hMonitorPowerTimerRestartEvent\n");
    if (m_hMonitorPowerOffEvent)
        LogPrint(&g_Log, "PM: Found m_hMonitorPowerOffEvent\n");

    GLOBAL_POWER_POLICY globalPolicy = {};
    POWER_POLICY policy = {};
    if (GetCurrentPowerPolicies(&globalPolicy, &policy))
    {
        const USER_POWER_POLICY& user = policy.user;
        LogPrint(&g_Log, "PM: IdleAc.Action: %u\n", static_cast<unsigned>(user.IdleAc.Action));
        LogPrint(&g_Log, "PM: IdleDc.Action: %u\n", static_cast<unsigned>(user.IdleDc.Action));
        LogPrint(&g_Log, "PM: IdleAc.Flags: %u\n", static_cast<unsigned>(user.IdleAc.Flags));
        LogPrint(&g_Log, "PM: IdleDc.Flags: %u\n", static_cast<unsigned>(user.IdleDc.Flags));
        LogPrint(&g_Log, "PM: IdleAc.EventCode: %u\n", static_cast<unsigned>(user.IdleAc.EventCode));
        LogPrint(&g_Log, "PM: IdleDc.EventCode: %u\n", static_cast<unsigned>(user.IdleDc.EventCode));
        LogPrint(&g_Log, "PM: IdleTimeoutAc: %u\n", static_cast<unsigned>(user.IdleTimeoutAc));
        LogPrint(&g_Log, "PM: IdleTimeoutDc: %u\n", static_cast<unsigned>(user.IdleTimeoutDc));
        LogPrint(&g_Log, "PM: VideoTimeoutAc: %u\n", static_cast<unsigned>(user.VideoTimeoutAc));
        LogPrint(&g_Log, "PM: VideoTimeoutDc: %u\n", static_cast<unsigned>(user.VideoTimeoutDc));

        bool onBattery = false;
        SYSTEM_POWER_STATUS status = {};
        if (GetSystemPowerStatus(&status))
        {
            LogPrint(&g_Log, "PM: ACLineStatus: %u\n", static_cast<unsigned>(status.ACLineStatus));
            onBattery = status.ACLineStatus == 0;
        }
        else
        {
            LogPrint(&g_Log, "PM: GetSystemPowerStatus call failed! Error code: %u\n",
                     static_cast<unsigned>(GetLastError()));
        }
        const PowerTimeouts timeouts = ChoosePowerTimeouts(user, onBattery);
        const ULONG plannedSuspend = onBattery ? user.IdleTimeoutDc : user.IdleTimeoutAc;
        // The plan has a suspend time but ChoosePowerTimeouts dropped it, so the log explains why
        // no suspend will follow.
        if (plannedSuspend != 0 && timeouts.Suspend == 0)
            LogPrint(&g_Log, "PM: the idle action is not sleep; the screensaver does not suspend\n");
        m_nMonitorPowerOffTimeout = timeouts.MonitorOff;
        m_nSuspendTimeout = timeouts.Suspend;
        // With a timeout of 600 seconds and 240 already idle, 360 remain. A timeout of 0 gives a
        // countdown of 0.
        m_fMonitorPowerOffCountdown = m_nMonitorPowerOffTimeout != 0
                                          ? static_cast<float>(m_nMonitorPowerOffTimeout) - idleSeconds
                                          : 0.0f;
        m_fSuspendCountdown =
            m_nSuspendTimeout != 0 ? static_cast<float>(m_nSuspendTimeout) - idleSeconds : 0.0f;
    }
    else
    {
        LogPrint(&g_Log, "PM: GetCurrentPowerPolicies call failed! Error code: %u\n",
                 static_cast<unsigned>(GetLastError()));
    }

    // Comes last so that it overrides both the system setting and the plan. The suspend countdown
    // is left as it is.
    if (m_bDisableMonitorSleep)
    {
        m_nMonitorPowerOffTimeout = 0;
        m_fMonitorPowerOffCountdown = 0.0f;
        LogPrint(&g_Log, "PM: Disabling monitor sleep mode\n");
    }
}

// Advances the countdown by the time since the last call and, once it falls below zero, blanks the
// picture, pauses the clocks and turns the monitors off.
void CD3DApplication::StepMonitorPowerCountdown()
{
    const float now = DXUtil::Stopwatch(DXUtil::StopwatchGetAppTime);
    // The first call only sets the starting point, so no time is deducted for the period before
    // it.
    if (!m_bMonitorStepStarted)
    {
        m_bMonitorStepStarted = true;
        m_fMonitorStepPrevious = now;
    }
    if (m_hMonitorPowerOffEvent)
    {
        // If the event exists, it decides alone: the countdown is forced to -1 or 1 and elapsed
        // time is not counted. The zero wait makes this a poll that does not block.
        if (WaitForSingleObject(m_hMonitorPowerOffEvent, 0) == WAIT_OBJECT_0)
        {
            LogPrint(&g_Log, "PM: m_hMonitorPowerOffEvent is signaling\n");
            m_fMonitorPowerOffCountdown = -1.0f;
        }
        else
        {
            m_fMonitorPowerOffCountdown = 1.0f;
        }
    }
    else
    {
        m_fMonitorPowerOffCountdown -= now - m_fMonitorStepPrevious;
    }
    m_fMonitorStepPrevious = now;

    // A countdown of exactly 0 does not trigger yet. The flag keeps the steps below from running
    // again on later calls while the monitor is off.
    if (m_fMonitorPowerOffCountdown >= 0.0f || m_bMonitorOffByApp)
        return;

    LogPrint(&g_Log, "PM: sending SC_MONITORPOWER\n");
    m_bMonitorOffByApp = 1;
    if (m_pd3dDevice)
    {
        // Presents a black frame, so that the last picture does not remain in the swap chain.
        CResourceManager::Instance()->FlushStatesForClear();
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0);
        if (m_bMultiMonitor)
            CopyToSwapChains();
        IDirect3DSwapChain9* pChain = nullptr;
        if (SUCCEEDED(m_pd3dDevice->GetSwapChain(0, &pChain)))
        {
            // With D3DPRESENT_DONOTWAIT a busy device returns at once, so the call is repeated
            // after a short sleep; any other result, also an error, ends the loop.
            while (pChain->Present(nullptr, nullptr, nullptr, nullptr, D3DPRESENT_DONOTWAIT) ==
                   D3DERR_WASSTILLDRAWING)
                SleepPrecise(1);
            // GetSwapChain adds a reference that has to be given back.
            pChain->Release();
        }
    }
    SendMessageA(m_hWindow, WM_USER, 1, 0);
    // Stops the application's time while nothing can be seen. StepSuspendCountdown does not depend
    // on it, as it reads timeGetTime.
    DXUtil::Stopwatch(DXUtil::StopwatchStop);
    m_pTimer->Pause();
    // The value 2 asks for power off. This kind of broadcast does not wait for windows of other
    // threads, so a program that hangs cannot block it.
    SendNotifyMessageA(HWND_BROADCAST, WM_SYSCOMMAND, SC_MONITORPOWER, 2);
    m_bActive = 0;
    if (m_hMonitorPowerTimerStopEvent)
        SetEvent(m_hMonitorPowerTimerStopEvent);
    OnMonitorPowerChanged(false);
}

// Counts down in real time and, below zero, closes the application and puts the system to sleep.
void CD3DApplication::StepSuspendCountdown()
{
    // With the monitor off there is nothing to draw, so each step rests for half a second to save
    // processor time.
    if (m_bMonitorOffByApp)
        SleepPrecise(500);
    const DWORD now = timeGetTime();
    if (!m_bSuspendStepStarted)
    {
        m_bSuspendStepStarted = true;
        m_dwSuspendStepPrevious = now;
    }
    // Unsigned subtraction stays right when the millisecond counter wraps: from 0xFFFFFF00 to
    // 0x00000100 gives 512 ms, or 0.512 seconds.
    m_fSuspendCountdown -= static_cast<float>(now - m_dwSuspendStepPrevious) * 0.001f;
    m_dwSuspendStepPrevious = now;
    if (m_fSuspendCountdown >= 0.0f)
        return;

    m_bActive = 0;
    // Posted rather than sent, so the close message waits in the queue while the suspend request
    // is made.
    PostMessageA(m_hWindow, WM_CLOSE, 0, 0);
    LogPrint(&g_Log, "PM: executing SetSuspendState\n");
    // The first FALSE asks for sleep instead of hibernation. If the call fails, the older
    // SetSystemPowerState is tried.
    if (!SetSuspendState(FALSE, FALSE, FALSE))
    {
        LogPrint(&g_Log, "PM: SetSuspendState call failed! Error code: %u\n",
                 static_cast<unsigned>(GetLastError()));
        if (!SetSystemPowerState(FALSE, FALSE))
        {
            LogPrint(&g_Log, "PM: SetSystemPowerState call failed! Error code: %u\n",
                     static_cast<unsigned>(GetLastError()));
            // Both ways failed, so the timeout takes the value that stands for no suspend.
            m_nSuspendTimeout = 0;
        }
    }
}

// Polls the monitor only when the notifications could not be registered and the device handle was
// opened. A failed query changes nothing.
void CD3DApplication::CheckMonitorPower()
{
    if (m_hPowerNotify || m_hMonitorDevice == INVALID_HANDLE_VALUE || m_hMonitorDevice == nullptr)
        return;
    BOOL on = FALSE;
    if (!GetDevicePowerState(m_hMonitorDevice, &on))
        return;
    // Acts only when the state changes, so repeated polls do not start or pause the clocks again.
    if (on && !m_bMonitorOn)
    {
        m_bMonitorOn = true;
        DXUtil::Stopwatch(DXUtil::StopwatchStart);
        m_pTimer->Resume();
        // The monitor coming on does not by itself make the application active;
        // ResumesWhenMonitorOn decides.
        m_bActive = ResumesWhenMonitorOn() ? 1 : 0;
        LogPrint(&g_Log, "GetDevicePowerState: Monitor On\n");
    }
    else if (!on && m_bMonitorOn)
    {
        m_bMonitorOn = false;
        DXUtil::Stopwatch(DXUtil::StopwatchStop);
        m_pTimer->Pause();
        m_bActive = 0;
        LogPrint(&g_Log, "GetDevicePowerState: Monitor Off\n");
    }
}
