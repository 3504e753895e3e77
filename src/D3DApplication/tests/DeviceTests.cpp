// The application object on a real Direct3D 9 device under Xvfb: start-up, the fade,
// device reset, frame pacing, the testing mode, window messages and closing.
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Input/ControlInput.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/Timer.h"
#include "TestApp.h"

namespace
{
using FrameworkTest::CloseAndDrain;
using FrameworkTest::CreateWindowed;
using FrameworkTest::LogSince;
using FrameworkTest::ReadBackBufferPixel;
using FrameworkTest::TestApp;

// Drives the application object through creation, frames, the run loop and window messages, then
// checks what shows from outside: back-buffer pixels, public members, the screensaver flag and new
// log text. Tests that read the log note its length first and look only at what LogSince returns
// from there. The pacing tests with exact counts replace the clock with one they move by hand,
// while the run loop tests use real time. The global timer's speed, the error hook and the
// screensaver flag outlive a single test, so a test that changes one must see it restored before
// the next runs.
double Seconds()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// The system's "a screensaver is running" flag, which a paused wallpaper reads.
bool ScreensaverFlag()
{
    // Starts as FALSE, so a failed query reads as no screensaver running.
    BOOL running = FALSE;
    SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &running, 0);
    return running != FALSE;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

TEST(StartUp, CreateLogsTheMachineAndMakesAWindowedHalDevice)
{
    TestApp app;
    // The log is shared by the whole process; the mark keeps lines of earlier tests from
    // satisfying the checks below.
    const std::size_t mark = g_Log.GetText().size();
    ASSERT_EQ(CreateWindowed(app, 320, 240), S_OK);
    const std::string log = LogSince(mark);

    EXPECT_EQ(g_pD3DApplication, &app);
    EXPECT_TRUE(app.m_bActive);
    EXPECT_TRUE(app.m_bReady);
    ASSERT_NE(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_hFocusWindow, app.m_hWindow);
    EXPECT_EQ(app.m_PresentParams.BackBufferWidth, 320u);
    EXPECT_EQ(app.m_PresentParams.BackBufferHeight, 240u);
    EXPECT_EQ(app.m_BackBufferDesc.Width, 320u);
    // The scale is relative to a width of 1024, so 320 gives 0.3125.
    EXPECT_FLOAT_EQ(app.m_fScreenScaleX, 320.0f / 1024.0f);
    // Searching backwards from position 0 can only match at the very start, which makes this a
    // "begins with" test.
    EXPECT_EQ(std::string(app.m_szDeviceDescription).rfind("HAL (", 0), 0u) << app.m_szDeviceDescription;
    // The frame limit follows the monitor's refresh rate: 25 for multiples of 25 Hz, else 30.
    const unsigned refresh = app.m_Monitors[0].RefreshRate;
    // 75 Hz gives 25 and 60 Hz gives 30. The test for 0 is needed because 0 % 25 is 0 too, and an
    // unreported rate must give 30.
    EXPECT_FLOAT_EQ(app.m_fFrameLimit, refresh != 0 && refresh % 25 == 0 ? 25.0f : 30.0f);
    char className[64] = {};
    GetClassNameA(app.m_hWindow, className, sizeof(className));
    EXPECT_STREQ(className, "Direct3D Window");

    const char* const lines[] = {"Multimedia timer resolution: ",
                                 "Local date/time: ",
                                 "CPU: ",
                                 "Microsoft ",
                                 "User has administrative rights: ",
                                 "Monitor 0 found. l: 0 r: ",
                                 "Adapter description: ",
                                 "Caps = ",
                                 "MaxPixelShader30InstructionSlots = ",
                                 "Using device: HAL",
                                 "Available texture memory: ",
                                 "PM: MonitorPowerOffTimeOut: "};
    for (const char* line : lines)
        EXPECT_TRUE(Contains(log, line)) << "missing \"" << line << "\" in\n" << log;
    CloseAndDrain(app);
}

// Spoils the mouse's data format before each device is made and expects creation to repair it. Two
// rounds show that a later device does so as well as the first.
TEST(StartUp, EachNewDeviceReadsTheMouseAgainInTheStandardFormat)
{
    const std::size_t mark = g_Log.GetText().size();
    IDirectInputDevice8A* mouse = CreateDirectInput()->GetDevice();
    if (!mouse)
    {
        // Without DirectInput there is nothing to acquire, and that was said once.
        EXPECT_TRUE(Contains(LogSince(mark), "Failed to create DirectInput8") || GetDirectInput());
        GTEST_SKIP() << "no DirectInput mouse on this system";
    }
    for (int round = 0; round < 2; ++round)
    {
        SCOPED_TRACE(round);
        // Let go of and switched to another format, as another reader of the mouse may
        // leave it: a state of the standard size cannot be read.
        mouse->Unacquire();
        // DirectInput refuses a new format while the device is acquired, hence the Unacquire
        // before it.
        ASSERT_EQ(mouse->SetDataFormat(&c_dfDIMouse2), DI_OK);
        DIMOUSESTATE state = {};
        // Proves that the mouse really is unreadable at this point; otherwise the DI_OK after
        // creation would show nothing.
        EXPECT_NE(mouse->GetDeviceState(sizeof state, &state), DI_OK);

        TestApp app;
        ASSERT_EQ(CreateWindowed(app, 96, 72), S_OK);
        EXPECT_EQ(mouse->GetDeviceState(sizeof state, &state), DI_OK);
        EXPECT_FALSE(Contains(LogSince(mark), "the mouse could not be acquired")) << LogSince(mark);
        CloseAndDrain(app);
    }
}

// The expected values are the level times 255, rounded: 0.5 gives 127.5 and so 128, 0.25 gives
// 63.75 and so 64. The tolerance of 2 leaves room for the device's own rounding.
TEST(Frames, FadeLevelDarkensTheFrameByItsShare)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    const struct
    {
        float level;
        int expected;
    } cases[] = {{1.0f, 255}, {0.5f, 128}, {0.25f, 64}, {0.0f, 0}};
    for (const auto& c : cases)
    {
        app.m_fFadeLevel = c.level;
        ASSERT_EQ(app.ProcessFrame(), S_OK);
        // Read before PresentFrame, because a back buffer's content need not survive a present.
        const DWORD pixel = ReadBackBufferPixel(app.m_pd3dDevice, 32, 24);
        // The shifts pick blue, green and red in turn, so a fade that misses one channel is
        // caught.
        for (int shift : {0, 8, 16})
            EXPECT_NEAR(static_cast<int>((pixel >> shift) & 0xFF), c.expected, 2)
                << "fade " << c.level << " pixel " << std::hex << pixel;
        app.PresentFrame();
    }
    EXPECT_EQ(app.m_nFrameCount, 4u);
    CloseAndDrain(app);
}

// A render target texture in the default pool, made on first use, dropped on loss.
class LazyTarget : public CDeviceObject
{
public:
    // Keeps a reference to the caller's vector, which therefore has to outlive the target; the
    // test declares it first for that reason.
    LazyTarget(std::vector<std::string>& events, const char* name) : m_Events(events), m_Name(name) {}
    ~LazyTarget() override { Drop(); }
    // Records the release even when no texture was held, whereas the destructor drops the texture
    // without an event.
    void InvalidateDeviceObjects() override
    {
        Drop();
        m_Events.push_back(m_Name + " released");
    }
    // Returns a borrowed pointer that the caller must not release. It is null when creation fails,
    // and the next call then tries again.
    IDirect3DTexture9* Get(IDirect3DDevice9* pDevice)
    {
        if (!m_pTexture && SUCCEEDED(pDevice->CreateTexture(16, 16, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8,
                                                            D3DPOOL_DEFAULT, &m_pTexture, nullptr)))
            m_Events.push_back(m_Name + " made");
        return m_pTexture;
    }

private:
    void Drop()
    {
        if (m_pTexture)
            m_pTexture->Release();
        // The null lets Get make a new texture and keeps a second Drop from releasing the old one
        // twice.
        m_pTexture = nullptr;
    }
    std::vector<std::string>& m_Events;
    std::string m_Name;
    IDirect3DTexture9* m_pTexture = nullptr;
};

// Sends the reset through the resource manager with the current m_PresentParams, so a test changes
// the back-buffer size by editing those fields before it calls ResetDevice. The timer is resumed
// only after a reset that worked.
class ResettingApp : public TestApp
{
public:
    HRESULT ResetDevice() override
    {
        ++Resets;
        if (!CResourceManager::Instance()->ResetDevice(&m_PresentParams))
            return E_FAIL;
        m_pTimer->Resume();
        return S_OK;
    }
};

// Direct3D 9 refuses Reset while a default-pool resource is alive, so the reset succeeds only if
// both targets were told to let go. The events then show that order, and the pixels show that the
// new textures are really drawn.
TEST(DeviceLoss, ResetReleasesEveryDeviceObjectAndTheNextFrameDrawsWithThemAgain)
{
    ResettingApp app;
    ASSERT_EQ(CreateWindowed(app, 128, 96), S_OK);
    std::vector<std::string> events;
    LazyTarget first(events, "first");
    LazyTarget second(events, "second");
    // Each frame fills both targets and copies them into the top-left corner.
    app.OnRender = [&] {
        IDirect3DSurface9* pBack = nullptr;
        app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack);
        LazyTarget* targets[] = {&first, &second};
        const D3DCOLOR colours[] = {D3DCOLOR_XRGB(0, 255, 0), D3DCOLOR_XRGB(0, 0, 255)};
        for (int i = 0; i < 2; ++i)
        {
            IDirect3DTexture9* pTexture = targets[i]->Get(app.m_pd3dDevice);
            IDirect3DSurface9* pSurface = nullptr;
            if (pTexture && SUCCEEDED(pTexture->GetSurfaceLevel(0, &pSurface)))
            {
                app.m_pd3dDevice->ColorFill(pSurface, nullptr, colours[i]);
                // Target 0 covers x from 0 to 16 and target 1 from 16 to 32, so the two squares
                // lie side by side.
                const RECT destination = {i * 16, 0, i * 16 + 16, 16};
                app.m_pd3dDevice->StretchRect(pSurface, nullptr, pBack, &destination, D3DTEXF_NONE);
                pSurface->Release();
            }
        }
        // GetBackBuffer added a reference; keeping it would make the later Reset fail as well.
        pBack->Release();
    };
    app.ClearColour = D3DCOLOR_XRGB(255, 0, 0);
    ASSERT_EQ(app.ProcessFrame(), S_OK);
    app.PresentFrame();
    // Fixes the starting point: both textures exist before the reset, so there is something to
    // lose.
    ASSERT_EQ(events, (std::vector<std::string>{"first made", "second made"}));

    // A new back-buffer size through the reset path, as a resized window does.
    app.m_PresentParams.BackBufferWidth = 200;
    app.m_PresentParams.BackBufferHeight = 150;
    ASSERT_EQ(app.ResetDevice(), S_OK) << "a default-pool resource kept across Reset makes it fail";
    EXPECT_EQ(app.m_pd3dDevice->TestCooperativeLevel(), D3D_OK);
    ASSERT_EQ(app.ProcessFrame(), S_OK);
    // Both releases come before either texture is made again, and each is made only once more, by
    // the frame after the reset.
    EXPECT_EQ(events, (std::vector<std::string>{"first made", "second made", "first released",
                                                "second released", "first made", "second made"}));

    IDirect3DSurface9* pBack = nullptr;
    ASSERT_EQ(app.m_pd3dDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack), D3D_OK);
    D3DSURFACE_DESC desc = {};
    pBack->GetDesc(&desc);
    pBack->Release();
    EXPECT_EQ(desc.Width, 200u);
    EXPECT_EQ(desc.Height, 150u);
    // (8, 8) lies in the first target's green square, (24, 8) in the second's blue one. (150, 100)
    // shows the red clear colour and lies outside the old 128 x 96 buffer.
    EXPECT_EQ(ReadBackBufferPixel(app.m_pd3dDevice, 8, 8), 0x00FF00u);
    EXPECT_EQ(ReadBackBufferPixel(app.m_pd3dDevice, 24, 8), 0x0000FFu);
    EXPECT_EQ(ReadBackBufferPixel(app.m_pd3dDevice, 150, 100), 0xFF0000u);
    CloseAndDrain(app);
}

// A pacing clock the test moves by hand.
class CManualClock : public CTimer
{
public:
    // Shares the test's own variable instead of copying it, so the test moves time by assigning to
    // it.
    explicit CManualClock(double* pTime) : m_pTime(pTime) {}
    double GetTime() override { return *m_pTime; }
    // Writes into the same variable, which is how a test can see where IsFrameDue sets the clock.
    void SetTime(double time) override { *m_pTime = time; }

private:
    double* m_pTime;
};

// At a limit of 25 the interval is 0.04 s, so 0.039 is too early and 0.041 is due.
TEST(Pacing, AfterAStallExactlyOneFrameIsDue)
{
    TestApp app;
    double now = 0.0;
    app.SetPacingClock(std::unique_ptr<CTimer>(new CManualClock(&now)));
    app.m_fFrameLimit = 25.0f;
    EXPECT_FALSE(app.IsFrameDue());
    now = 0.039;
    EXPECT_FALSE(app.IsFrameDue());
    now = 0.041;
    EXPECT_TRUE(app.IsFrameDue());
    // 0.041 less the interval of 0.04 leaves 0.001, which counts towards the next frame and keeps
    // the average rate right.
    EXPECT_NEAR(now, 0.001, 1e-9) << "the part past the interval carries over";
    EXPECT_FALSE(app.IsFrameDue());
    // Almost 25 intervals have passed here, yet only the first of the two calls may report a
    // frame.
    now = 1.0;
    EXPECT_TRUE(app.IsFrameDue());
    EXPECT_FALSE(app.IsFrameDue()) << "a stall must not make several frames due";

    // The interval is now 0.00001 s, far below the 0.001 s step, so each pass is past it.
    app.m_fFrameLimit = 100000.0f;
    int due = 0;
    for (int i = 0; i < 10; ++i)
    {
        now += 0.001;
        due += app.IsFrameDue() ? 1 : 0;
    }
    EXPECT_EQ(due, 10) << "without a limit every pass is due";
}

TEST(Pacing, ALimitOf25MakesTwentyFiveFramesDueInEachSecond)
{
    // Passes of the loop one millisecond apart, as the loop sleeps between them: over
    // four seconds exactly a hundred frames are due, whatever the machine's speed. A
    // loop at half the rate would show fifty. (The real rate is the frame benchmark's.)
    const struct
    {
        float limit;
        double step;
        int due;
    } cases[] = {{25.0f, 0.001, 100}, {30.0f, 0.001, 120}, {25.0f, 0.003, 100}, {50.0f, 0.001, 200}};
    for (const auto& c : cases)
    {
        // A new application and clock for each case, so no carried-over time reaches the next one.
        TestApp app;
        double now = 0.0;
        app.SetPacingClock(std::unique_ptr<CTimer>(new CManualClock(&now)));
        app.m_fFrameLimit = c.limit;
        int due = 0;
        // Adding 0.5 rounds to the nearest whole pass: 4.0 / 0.003 is 1333.3 and gives 1333
        // passes.
        const int passes = static_cast<int>(4.0 / c.step + 0.5);
        for (int i = 0; i < passes; ++i)
        {
            now += c.step;
            due += app.IsFrameDue() ? 1 : 0;
        }
        // One frame of tolerance is needed because sums of steps are not exact: 1333 passes of
        // 0.003 s cover 3.999 s, just short of the hundredth interval.
        EXPECT_NEAR(due, c.due, 1) << c.limit << " per second, passes " << c.step << " s apart";
    }
}

TEST(Pacing, TheLoopRendersAtALimitOf25)
{
    // The real loop with the real clock: it renders and presents, and its meter reads
    // a rate; the rate itself is reported by the frame benchmark, not checked here.
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 320, 240), S_OK);
    app.m_fFrameLimit = 25.0f;
    const double start = Seconds();
    // Waits for at least one render as well as the two seconds, so a slow machine does not close
    // too early. Posting leaves the close to the message loop instead of running it inside this
    // callback.
    app.Idle = [&] {
        if (Seconds() - start >= 2.0 && app.Renders > 0)
            PostMessageA(app.m_hWindow, WM_CLOSE, 0, 0);
    };
    EXPECT_EQ(app.Run(), 0);
    EXPECT_GT(app.Renders, 0);
    CloseAndDrain(app);
}

TEST(TestingMode, RendersTwentyFiveFramesPerSecondOfSceneTimeAndSavesNumberedShots)
{
    // Removes shots of an earlier run, so that the files found at the end must come from this one.
    for (const char* name : {"Shore01.jpg", "Shore02.jpg"})
        DeleteFileA(name);
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 160, 120), S_OK);
    app.AppName = "Shore";
    app.m_bTestingMode = true;
    app.m_nTestShots = 2;
    app.m_nTestFirstDelay = 3;
    app.m_nTestInterval = 1;
    EXPECT_TRUE(ScreensaverFlag()) << "a screensaver run says so to the system";
    const int result = app.Run();
    // This process runs on the real clock, which the testing mode slowed down.
    GetGlobalTimer()->SetSpeed(1.0f);
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(ScreensaverFlag()) << "ended without WM_CLOSE, the run still gives the flag back";
    // The first shot is due after 3 s of scene time and the second 1 s later: 4 s at 25 frames a
    // second are 100 frames.
    EXPECT_EQ(app.Renders, 100);
    EXPECT_EQ(app.m_pd3dDevice, nullptr) << "the testing mode shuts the device down";
    for (const char* name : {"Shore01.jpg", "Shore02.jpg"})
    {
        std::FILE* file = std::fopen(name, "rb");
        ASSERT_NE(file, nullptr) << name;
        unsigned char magic[2] = {};
        EXPECT_EQ(std::fread(magic, 1, 2, file), 2u);
        std::fclose(file);
        // FF D8 are the two bytes that open a JPEG file, so the shot was written in the format its
        // name claims.
        EXPECT_EQ(magic[0], 0xFF);
        EXPECT_EQ(magic[1], 0xD8);
    }
    CloseAndDrain(app);
}

TEST(TestingMode, AFailedScreenshotEndsTheRunWithACodeAndALogLine)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    // The folder does not exist, so the first shot cannot be saved and the run must stop there
    // with its own exit code.
    app.AppName = "no such folder\\shot";
    app.m_bTestingMode = true;
    app.m_nTestShots = 3;
    const std::size_t mark = g_Log.GetText().size();
    const int result = app.Run();
    // The speed belongs to the process-wide timer and would otherwise slow the tests that follow.
    GetGlobalTimer()->SetSpeed(1.0f);
    EXPECT_EQ(result, static_cast<int>(ExitScreenshotFailed));
    EXPECT_FALSE(ScreensaverFlag());
    EXPECT_TRUE(
        Contains(LogSince(mark), "ERROR: Testing mode screenshot \"no such folder\\shot01.jpg\" failed: "))
        << LogSince(mark);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    CloseAndDrain(app);
}

TEST(TestingMode, AFailingFrameEndsTheRunWithACode)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    // Makes the scene update fail, so the run must end with the frame's exit code, distinct from
    // the screenshot's.
    app.FrameMoveResult = E_FAIL;
    app.m_bTestingMode = true;
    app.m_nTestShots = 1;
    app.m_nTestFirstDelay = 1;
    const int result = app.Run();
    GetGlobalTimer()->SetSpeed(1.0f);
    EXPECT_EQ(result, static_cast<int>(ExitTestingFrameFailed));
    EXPECT_FALSE(ScreensaverFlag());
    CloseAndDrain(app);
}

// Whether the screensaver flag was up when the error hook ran.
bool g_bFlagAtErrorHook = true;
// Takes the place of the real hook and only notes the flag. Since g_bFlagAtErrorHook starts as
// true, a hook that is never called fails the test too.
void RecordFlagAtErrorHook()
{
    g_bFlagAtErrorHook = ScreensaverFlag();
}

TEST(ScreensaverFlag, AReportedErrorGivesItBackBeforeTheHookEndsTheProcess)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    ASSERT_TRUE(ScreensaverFlag()) << "a screensaver run says so to the system";
    // Kept and put back right after the report, so that later errors reach the usual hook again.
    void (*hookBefore)() = g_pfnErrorHook;
    g_pfnErrorHook = &RecordFlagAtErrorHook;
    ReportErrorLocation("DeviceTests.cpp", 1);
    g_pfnErrorHook = hookBefore;
    EXPECT_FALSE(g_bFlagAtErrorHook) << "the hook ends the process: the flag must be down before it";
    CloseAndDrain(app);
    EXPECT_FALSE(ScreensaverFlag());
}

// Needs no device: CanRender is asked directly, with the wallpaper and monitor members set by
// hand.
TEST(ScreensaverFlag, TheWallpaperRestsWhileItIsUpAndSaysSoOnceAChange)
{
    TestApp app;
    app.m_bWallpaper = true;
    app.m_bMonitorOn = true;
    const std::size_t mark = g_Log.GetText().size();
    const struct
    {
        BOOL flag;
        bool draws;
    } steps[] = {{FALSE, true}, {TRUE, false}, {TRUE, false}, {FALSE, true}, {FALSE, true}};
    // The repeated TRUE and the repeated FALSE check that an unchanged flag adds no line; the
    // first FALSE must add none either.
    for (const auto& step : steps)
    {
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, step.flag, nullptr, 0);
        EXPECT_EQ(app.CanRender(), step.draws) << "flag " << step.flag;
    }
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    const std::string log = LogSince(mark);
    const std::size_t rests = log.find("Wallpaper rests: the system says a screensaver is running\n");
    const std::size_t draws = log.find("Wallpaper draws again: no screensaver is running\n");
    ASSERT_NE(rests, std::string::npos) << log;
    ASSERT_NE(draws, std::string::npos) << log;
    EXPECT_LT(rests, draws);
    // Five steps hold two changes, FALSE to TRUE and back, hence two lines.
    EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 2) << "once a change: " << log;
    app.m_bWallpaper = false;
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, TRUE, nullptr, 0);
    EXPECT_TRUE(app.CanRender()) << "a screensaver draws whatever the flag says";
    // The flag is system-wide, so it is lowered again before the test ends.
    SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
}

TEST(WindowMessages, UserInputAndPowerBroadcastsChangeThePowerState)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    const HWND window = app.m_hWindow;
    app.m_nMonitorPowerOffTimeout = 600;
    app.m_nSuspendTimeout = 900;

    struct Step
    {
        const char* name;
        UINT message;
        WPARAM wParam;
        LPARAM lParam;
        float monitorCountdown;
    };
    // The order matters, since the application remembers the mouse position from step to step: the
    // second move repeats (10, 10) and only the third differs.
    const Step steps[] = {
        {"first mouse move only records the position", WM_MOUSEMOVE, 0, MAKELPARAM(10, 10), 5.0f},
        {"a move to the same position is no input", WM_MOUSEMOVE, 0, MAKELPARAM(10, 10), 5.0f},
        {"a real move restarts the countdowns", WM_MOUSEMOVE, 0, MAKELPARAM(11, 10), 600.0f},
        {"a key restarts the countdowns", WM_KEYDOWN, 'A', 0, 600.0f},
        {"a click restarts the countdowns", WM_LBUTTONDOWN, 0, 0, 600.0f},
        {"the monitor-power command blanks at the next pass", WM_SYSCOMMAND, SC_MONITORPOWER, 2, -1.0f},
    };
    for (const Step& step : steps)
    {
        // Both countdowns start each step at 5, so a 5 afterwards means untouched and 600 means
        // refilled from the timeout.
        app.m_fMonitorPowerOffCountdown = 5.0f;
        app.m_fSuspendCountdown = 5.0f;
        app.MsgProc(window, step.message, step.wParam, step.lParam);
        EXPECT_FLOAT_EQ(app.m_fMonitorPowerOffCountdown, step.monitorCountdown) << step.name;
        // Only the steps that count as user input refill the suspend countdown, so it is checked
        // for those alone.
        if (step.monitorCountdown == 600.0f)
        {
            EXPECT_FLOAT_EQ(app.m_fSuspendCountdown, 900.0f) << step.name;
        }
    }
    app.m_nMonitorPowerOffTimeout = 0;
    app.m_nSuspendTimeout = 0;

    // Monitor power notifications: off stops rendering, on resumes it, dimmed changes nothing.
    struct
    {
        POWERBROADCAST_SETTING header;
        // Data is declared as a single byte, so these three keep room for the whole DWORD copied
        // there.
        BYTE more[3];
    } setting = {};
    const GUID monitorPowerOn = {
        0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};
    setting.header.PowerSetting = monitorPowerOn;
    // MsgProc ignores the setting if this is smaller than a DWORD or if the GUID is not the
    // monitor's.
    setting.header.DataLength = sizeof(DWORD);
    // State 2 comes once after off and once after on, and must leave each as it was.
    const struct
    {
        DWORD state;
        bool on;
    } power[] = {{0, false}, {2, false}, {1, true}, {2, true}};
    for (const auto& p : power)
    {
        std::memcpy(setting.header.Data, &p.state, sizeof(DWORD));
        app.MsgProc(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(&setting));
        EXPECT_EQ(app.m_bMonitorOn, p.on) << p.state;
        EXPECT_EQ(app.m_bActive != 0, p.on) << p.state;
    }
    EXPECT_EQ(app.MsgProc(window, WM_POWERBROADCAST, PBT_APMQUERYSUSPEND, 0), TRUE);
    CloseAndDrain(app);
}

TEST(ShutDown, ClosingTwiceReleasesTheDeviceOnce)
{
    TestApp app;
    ASSERT_EQ(CreateWindowed(app, 64, 48), S_OK);
    const HWND window = app.m_hWindow;
    // Taken after creation, so the counts below cover only the two closes.
    const std::size_t mark = g_Log.GetText().size();
    app.MsgProc(window, WM_CLOSE, 0, 0);
    // The window is already destroyed here, and the whole closing sequence runs again on the dead
    // handle.
    app.MsgProc(window, WM_CLOSE, 0, 0);
    const std::string log = LogSince(mark);
    EXPECT_EQ(app.m_pd3dDevice, nullptr);
    EXPECT_EQ(app.m_pD3D, nullptr);
    EXPECT_FALSE(app.m_bReady);
    EXPECT_FALSE(IsWindow(window));
    const std::size_t release = log.find("Release m_pd3dDevice\n");
    ASSERT_NE(release, std::string::npos) << log;
    EXPECT_EQ(log.find("Release m_pd3dDevice\n", release + 1), std::string::npos) << log;
    const std::size_t cleanup = log.find("FinalCleanup\n");
    ASSERT_NE(cleanup, std::string::npos);
    // A second FinalCleanup line shows that the repeated close did go through the shutdown, so the
    // single release is not due to the call being skipped.
    EXPECT_NE(log.find("FinalCleanup\n", cleanup + 1), std::string::npos) << log;
    CloseAndDrain(app);
}
} // namespace
