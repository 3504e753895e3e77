// The message and render loop with frame pacing and device-loss recovery, and the
// testing mode's fixed-step loop with screenshots.
#include "Internal.h"

#include <mmsystem.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/RenderToTexture.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/Screenshot.h"
#include "Engine/Utils/HeapCount.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "Engine/Wallpaper/DesktopOutput.h"

namespace
{
// The fade level from which the frame is drawn without any cover.
constexpr float kFadeDoneLevel = 254.0f / 255.0f;

// Packs a float colour into the 0xAARRGGBB layout that Direct3D 9 vertex colours use.
// DrawColorQuad passes it the fade colour, whose alpha ProcessFrame has just worked out.
DWORD ColourToArgb(const D3DXCOLOR& colour)
{
    // Adding 0.5 before the truncating cast rounds to the nearest step: 0.5 gives 128.0 and so
    // 128, and 0.75 gives 191.75 and so 191. Values outside 0 to 1 are clamped, so a channel
    // cannot spill into its neighbour when the four are shifted together.
    auto channel = [](float value) -> DWORD {
        const float scaled = value * 255.0f + 0.5f;
        if (scaled <= 0.0f)
            return 0;
        if (scaled >= 255.0f)
            return 255;
        return static_cast<DWORD>(scaled);
    };
    return (channel(colour.a) << 24) | (channel(colour.r) << 16) | (channel(colour.g) << 8) |
           channel(colour.b);
}

struct ColourVertex
{
    // The field order must match D3DFVF_XYZRHW | D3DFVF_DIFFUSE, which DrawColorQuad sets: four
    // floats, then the packed colour, 20 bytes a vertex. The position is already in screen pixels,
    // so no transform applies.
    float x, y, z, rhw;
    DWORD colour;
};
} // namespace

// The finer system timer resolution is requested only for the length of the sleep, since holding
// it costs power. Each timeBeginPeriod needs a timeEndPeriod with the same value; a period of zero
// means a plain Sleep.
void CD3DApplication::SleepPrecise(DWORD milliseconds)
{
    if (m_uTimerPeriod)
        timeBeginPeriod(m_uTimerPeriod);
    Sleep(milliseconds);
    if (m_uTimerPeriod)
        timeEndPeriod(m_uTimerPeriod);
}

// Gives the longest time WaitWhileInactive may block, in milliseconds. The short limit applies
// while something has to be counted or polled in the loop's passes; otherwise only the next usage
// heartbeat, if there is one, needs a timed wake.
DWORD CD3DApplication::InactiveWaitLimit()
{
    // The screensaver mode counts its power-plan times down in these passes, and a
    // monitor without power notifications is asked in them.
    const bool pollsMonitor = !m_hPowerNotify && m_hMonitorDevice != INVALID_HANDLE_VALUE && m_hMonitorDevice;
    if (!m_bWallpaper || pollsMonitor || m_nSuspendTimeout != 0 || m_bMonitorOffByApp)
        return kInactiveWaitMilliseconds;
    if (!m_pAnalytics)
        return INFINITE;
    // Time left until the next heartbeat. The added millisecond makes up for the truncation, so
    // the wait does not end just before the heartbeat is due: 0.25 s left gives 251 ms. An overdue
    // heartbeat gives 0 and the wait returns at once.
    const double due = kHeartbeatSeconds - (m_pSessionClock->GetTime() - m_fLastHeartbeat);
    return due <= 0.0 ? 0 : static_cast<DWORD>(due * 1000.0) + 1;
}

void CD3DApplication::WaitWhileInactive()
{
    // Nothing is drawn (a paused wallpaper, the monitor off). Each wake of an idle
    // process costs a few milliseconds of processor time under Wine, so the wait ends
    // only for what can end the rest: a message (tray, power, close), one of the
    // application's objects (a second start's quit event, the screensaver's end), or
    // a poll that is due.
    std::vector<HANDLE> handles;
    DWORD timeout = GatherWakeObjects(handles);
    timeout = std::min(timeout, InactiveWaitLimit());
    // The wait call accepts a limited number of handles, so those beyond kMaxWakeObjects are not
    // waited for.
    const DWORD count = static_cast<DWORD>(std::min<size_t>(handles.size(), kMaxWakeObjects));
    // MWMO_INPUTAVAILABLE also ends the wait for input that an earlier peek has seen but left in
    // the queue; without it such a message could lie there until the timeout. A message returns
    // WAIT_OBJECT_0 + count and a timeout returns WAIT_TIMEOUT; neither matches the ranges below,
    // so control simply goes back to Run.
    const DWORD woken =
        MsgWaitForMultipleObjectsEx(count, handles.data(), timeout, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
    if (woken >= WAIT_OBJECT_0 && woken < WAIT_OBJECT_0 + count)
        OnWakeObject(handles[woken - WAIT_OBJECT_0], false);
    else if (woken >= WAIT_ABANDONED_0 && woken < WAIT_ABANDONED_0 + count)
        OnWakeObject(handles[woken - WAIT_ABANDONED_0], true);
}

// Each pass either dispatches one message or, when the queue is empty, does the idle work and
// perhaps a frame, so input goes ahead of drawing. The exit code is the WM_QUIT parameter, or the
// result of the testing mode.
int CD3DApplication::Run()
{
    if (m_bTestingMode)
    {
        const int code = RunScreenshotMode();
        ClearScreensaverFlag();
        return code;
    }

    MSG message = {};
    // Peeking without removing makes the system create this thread's message queue before the loop
    // starts.
    PeekMessageA(&message, nullptr, 0, 0, PM_NOREMOVE);
    for (;;)
    {
        if (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
        {
            if (message.message == WM_QUIT)
                break;
            TranslateMessage(&message);
            DispatchMessageA(&message);
        }
        else
        {
            OnIdle();
            CheckMonitorPower();
            SendUsageHeartbeat();

            if (m_bActive && m_bReady)
            {
                // A new frame is prepared only after the last one was presented. While a prepared
                // frame waits for its time, the passes skip ProcessFrame, so the animation does
                // not run ahead of what is shown.
                if (m_bPresented && FAILED(ProcessFrame()))
                {
                    // A failed frame does not leave the loop directly. The application goes
                    // inactive and the window is asked to close, and the loop keeps dispatching
                    // until WM_QUIT arrives.
                    m_bActive = 0;
                    PostMessageA(m_hWindow, WM_CLOSE, 0, 0);
                }
                // The loop keeps the frame rate itself unless vertical sync is on with a
                // presentation interval other than D3DPRESENT_INTERVAL_ONE; in that case Present
                // does the waiting.
                const bool paced =
                    !(m_bVSync && m_PresentParams.PresentationInterval != D3DPRESENT_INTERVAL_ONE);
                // The order matters: IsFrameDue uses up the elapsed interval when it returns true,
                // and CanRender, which asks the system about a screensaver, is called only for a
                // frame that is due or not paced.
                if ((!paced || IsFrameDue()) && CanRender())
                {
                    PresentFrame();
                    m_bPresented = true;
                }
                else
                {
                    // Nothing was shown in this pass. The short sleep keeps the wait from taking a
                    // whole processor core, and the cleared flag keeps the prepared frame for a
                    // later pass.
                    SleepPrecise(1);
                    m_bPresented = false;
                }
                if (m_nMonitorPowerOffTimeout != 0)
                    StepMonitorPowerCountdown();
            }
            else
            {
                WaitWhileInactive();
            }
            if (m_nSuspendTimeout != 0)
                StepSuspendCountdown();
        }
        // With the monitor switched off by the application, each pass is slowed to about two a
        // second, passes that dispatched a message included.
        if (m_bMonitorOffByApp)
            SleepPrecise(500);
    }
    ClearScreensaverFlag();
    return static_cast<int>(message.wParam);
}

// Takes ownership of the clock and destroys the one before it. After a null pointer IsFrameDue
// makes its own CMultimediaTimer.
void CD3DApplication::SetPacingClock(std::unique_ptr<CTimer> clock)
{
    m_pPacingClock = std::move(clock);
}

// Not a plain query: a true result also winds the clock back, so it must be asked once per frame.
// With a limit of 50 the interval is 0.02 s; at 0.05 s one frame is due and 0.01 s stays on the
// clock, so the next comes 0.01 s later.
bool CD3DApplication::IsFrameDue()
{
    if (!m_pPacingClock)
        m_pPacingClock.reset(new CMultimediaTimer());
    const double interval = 1.0 / static_cast<double>(m_fFrameLimit);
    const double t = m_pPacingClock->GetTime();
    if (t < interval)
        return false;
    // Only the fraction below one interval carries over: after a stall one frame is due.
    m_pPacingClock->SetTime(std::fmod(t, interval));
    return true;
}

// Only the wallpaper can be held back, by a monitor that is off or by a running screensaver. If
// the system query fails, no screensaver is assumed and drawing goes on.
bool CD3DApplication::CanRender()
{
    if (!m_bWallpaper)
        return true;
    if (!m_bMonitorOn)
        return false;
    BOOL running = FALSE;
    if (!SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0))
        running = FALSE;
    // Logged on each change: a flag that a killed screensaver left set shows in the log.
    if ((running != FALSE) != m_bRestingForScreensaver)
    {
        m_bRestingForScreensaver = running != FALSE;
        LogPrint(&g_Log, m_bRestingForScreensaver
                             ? "Wallpaper rests: the system says a screensaver is running\n"
                             : "Wallpaper draws again: no screensaver is running\n");
    }
    return !running;
}

// Prepares one frame in the back buffer without showing it; PresentFrame does that. S_OK can also
// mean that no frame was drawn because the device was lost or has just been reset. A failure makes
// Run close the window and makes the testing mode stop.
HRESULT CD3DApplication::ProcessFrame()
{
    HRESULT hr = m_pd3dDevice->TestCooperativeLevel();
    if (FAILED(hr))
    {
        if (hr == D3DERR_DEVICELOST)
        {
            // A lost device cannot be reset yet. The timer is paused and the thread sleeps, so the
            // state is asked about ten times a second instead of in a busy loop.
            m_pTimer->Pause();
            SleepPrecise(100);
            return S_OK;
        }
        if (hr == D3DERR_DEVICENOTRESET)
        {
            ResetDevice();
            return S_OK;
        }
        LogPrint(&g_Log, "TestCooperativeLevel FAILED: %s\n", DXGetErrorString(hr));
        return hr;
    }

    m_pTimer->Update();

    hr = FrameMove();
    if (FAILED(hr))
        return hr;
    // The wallpaper's desktop renderer takes the frame into its own target here once it exists.
    hr = Render();
    if (FAILED(hr))
        return hr;

    // The cover's opacity is what the fade level still lacks: at a level of 0.25 the splash
    // picture is drawn with alpha 191 (0.75 * 255, truncated). Without a valid splash a plain quad
    // in the fade colour takes its place.
    if (m_fFadeLevel < kFadeDoneLevel)
    {
        m_FadeColor.a = 1.0f - m_fFadeLevel;
        if (m_pSplash && m_pSplash->IsValid())
        {
            // The loading screen's last picture fades out over the first frames.
            IDirect3DTexture9* texture = m_pSplash->GetTexture();
            D3DVIEWPORT9 viewport = {};
            m_pd3dDevice->GetViewport(&viewport);
            const RECT rect = {0, 0, static_cast<LONG>(viewport.Width), static_cast<LONG>(viewport.Height)};
            if (texture && SUCCEEDED(m_pd3dDevice->BeginScene()))
            {
                DXUtil::DrawQuadBlended(m_pd3dDevice, rect, texture,
                                        static_cast<BYTE>((1.0f - m_fFadeLevel) * 255.0f), false, true,
                                        D3DCOLOR_ARGB(255, 255, 255, 255));
                m_pd3dDevice->EndScene();
            }
        }
        else
        {
            DrawColorQuad(m_pd3dDevice, m_FadeColor, m_PresentParams.BackBufferWidth,
                          m_PresentParams.BackBufferHeight);
        }
    }
    else if (m_pSplash)
    {
        LogPrint(&g_Log, "Deleting splash screen\n");
        delete m_pSplash;
        m_pSplash = nullptr;
    }

    ++m_nFrameCount;
    ++m_nFpsFrames;
    if (!m_pFpsClock)
    {
        m_pFpsClock.reset(new CMultimediaTimer());
        m_fFpsLastTime = 0.0;
    }
    // The frame rate is averaged over a little more than a second at a time: 61 frames in 1.02 s
    // give 59.8. Both the count and the start time move on together, so the next average covers
    // only new frames.
    const double meterTime = m_pFpsClock->GetTime();
    if (meterTime - m_fFpsLastTime > 1.0)
    {
        m_fFramesPerSecond = static_cast<float>(m_nFpsFrames / (meterTime - m_fFpsLastTime));
        m_nFpsFrames = 0;
        m_fFpsLastTime = meterTime;
    }

    // Runs once, after the first frame has been drawn. The session clock restarts here, so what
    // was spent before that frame is not counted; InactiveWaitLimit measures the heartbeat against
    // the same clock.
    if (m_bFirstFrame)
    {
        m_bFirstFrame = false;
        m_pTimer->Resume();
        m_pSessionClock->SetTime(0.0);
    }
    return S_OK;
}

HRESULT CD3DApplication::PresentFrame()
{
    // The copies are taken before the main Present, because the content of a back buffer may be
    // undefined afterwards.
    if (m_bMultiMonitor)
        CopyToSwapChains();
    HRESULT hr = S_OK;
    if (m_pDesktopOutput)
    {
        hr = m_pDesktopOutput->PresentFrame(m_pd3dDevice);
    }
    else
    {
        if (m_uTimerPeriod)
            timeBeginPeriod(m_uTimerPeriod);
        // The result is not passed on. A device lost here is noticed by TestCooperativeLevel at
        // the start of the next ProcessFrame.
        m_pd3dDevice->Present(nullptr, nullptr, nullptr, nullptr);
        if (m_uTimerPeriod)
            timeEndPeriod(m_uTimerPeriod);
    }
    // ProcessFrame clears m_bFirstFrame when it completes a frame, so the line is logged once, for
    // the first present after that.
    if (!m_bFirstFrame && !m_bFirstFrameShown)
    {
        m_bFirstFrameShown = true;
        LogPrint(&g_Log, "First frame shown\n");
    }
    return hr;
}

int CD3DApplication::RunScreenshotMode()
{
    m_pTimer->SetSpeed(0.04f);
    for (int shot = 1; shot <= m_nTestShots; ++shot)
    {
        const long long seconds = shot == 1 ? m_nTestFirstDelay : m_nTestInterval;
        // 25 frames stand for one second, which fits the speed of 0.04 set above (25 * 0.04 = 1).
        // A delay of 10 therefore means 250 frames, however long they take to draw.
        const long long frames = seconds * 25;
        for (long long frame = 0; frame < frames; ++frame)
        {
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            {
                if (message.message == WM_QUIT)
                    return 1;
                TranslateMessage(&message);
                DispatchMessageA(&message);
            }
            // Checked after the messages, since handling one of them may have taken the device
            // down.
            if (!m_pd3dDevice)
            {
                LogPrint(&g_Log, "ERROR: Testing mode has no device to render with\n");
                return ExitTestingFrameFailed;
            }
            const HRESULT hr = ProcessFrame();
            if (FAILED(hr))
            {
                LogPrint(&g_Log, "ERROR: Testing mode frame %lld of shot %i failed: %s\n", frame + 1, shot,
                         DXGetErrorString(hr));
                ShutdownDevice();
                return ExitTestingFrameFailed;
            }
            PresentFrame();
        }
        PresentFrame();
        PresentFrame();

        // The shot number has at least two digits, so the third picture's name ends in 03.jpg.
        const std::string fileName = FormatString("%s%.2i.jpg", GetAppName().c_str(), shot);
        const HRESULT hr =
            Screenshot(m_nAdapter, m_bMultiMonitor != 0, m_pd3dDevice, nullptr, fileName.c_str());
        if (FAILED(hr))
        {
            LogPrint(&g_Log, "ERROR: Testing mode screenshot \"%s\" failed: %s\n", fileName.c_str(),
                     DXGetErrorString(hr));
            ShutdownDevice();
            return ExitScreenshotFailed;
        }
        // The same pictures a second time must find the heap as they left it: a long run
        // then holds no more than its first round of every view.
        const HeapCount::Figures heap = HeapCount::Live();
        LogPrint(&g_Log, "Testing mode: picture %i saved; our heap holds %llu bytes in %llu blocks\n", shot,
                 static_cast<unsigned long long>(heap.bytes), static_cast<unsigned long long>(heap.blocks));
    }
    ShutdownDevice();
    return 0;
}

// Blends one colour over the whole target. Render and stage states go through the resource manager
// between PushStates and PopStates, while the viewport, texture, vertex format and shaders are set
// straight on the device and are not set back here. It opens its own scene, so it must not be
// called inside another.
void DrawColorQuad(IDirect3DDevice9* pDevice, const D3DXCOLOR& colour, UINT width, UINT height)
{
    CResourceManager* pManager = CResourceManager::Instance();
    pManager->PushStates();
    pManager->SetRenderState(D3DRS_ALPHATESTENABLE, FALSE);
    pManager->SetRenderState(D3DRS_ALPHABLENDENABLE, TRUE);
    pManager->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
    pManager->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
    D3DVIEWPORT9 viewport = {0, 0, width, height, 0.0f, 1.0f};
    pDevice->SetViewport(&viewport);
    pManager->SetRenderState(D3DRS_ZENABLE, FALSE);
    pManager->SetRenderState(D3DRS_FOGENABLE, FALSE);
    pManager->SetRenderState(D3DRS_COLORVERTEX, TRUE);
    pDevice->BeginScene();
    pDevice->SetTexture(0, nullptr);
    // Colour and alpha both come from the vertices alone, so no texture or lighting affects the
    // cover. The later stages are disabled so that a stage left on by the scene cannot add to it.
    pManager->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    pManager->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_DIFFUSE);
    for (DWORD stage = 1; stage <= 2; ++stage)
    {
        pManager->SetTextureStageState(stage, D3DTSS_COLOROP, D3DTOP_DISABLE);
        pManager->SetTextureStageState(stage, D3DTSS_ALPHAOP, D3DTOP_DISABLE);
    }
    pDevice->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    pDevice->SetVertexShader(nullptr);
    pDevice->SetPixelShader(nullptr);

    const DWORD argb = ColourToArgb(colour);
    const float w = static_cast<float>(width);
    const float h = static_cast<float>(height);
    // Direct3D 9 puts pixel centres at whole coordinates, so a quad from -1 to the width and
    // height surely covers the first and last rows and columns.
    const ColourVertex vertices[4] = {
        {-1.0f, -1.0f, 0.0f, 1.0f, argb},
        {w, -1.0f, 0.0f, 1.0f, argb},
        {w, h, 0.0f, 1.0f, argb},
        {-1.0f, h, 0.0f, 1.0f, argb},
    };
    const WORD indices[6] = {0, 1, 2, 0, 2, 3};
    CResourceManager::Instance()->FlushStates();
    CResourceManager::Instance()->CountDeviceDraw();
    // Four vertices and two triangles are read from the local arrays during the call. Drawing from
    // user memory leaves stream 0 and the index buffer unset on the device, so later code must
    // bind its own again.
    pDevice->DrawIndexedPrimitiveUP(D3DPT_TRIANGLELIST, 0, 4, 2, indices, D3DFMT_INDEX16, vertices,
                                    sizeof(ColourVertex));
    pDevice->EndScene();
    pManager->PopStates();
}
