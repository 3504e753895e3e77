// Measures the floor of the renderer's timing: the time from the process start to the
// first presented frame, the time of an empty frame (clear and present) at 1024 x 768
// without vertical sync, and the rate of the paced loop at a limit of 25. Prints the
// figures; asserts nothing.
//   framework_bench [frames] [log]   ("log" prints the start-up log with its time stamps)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Utils/Log.h"

namespace
{
double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

// Milliseconds since the process was created, on the system clock.
double MillisecondsSinceProcessStart()
{
    FILETIME creation, exitTime, kernel, user, now;
    GetProcessTimes(GetCurrentProcess(), &creation, &exitTime, &kernel, &user);
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER a, b;
    a.LowPart = creation.dwLowDateTime;
    a.HighPart = creation.dwHighDateTime;
    b.LowPart = now.dwLowDateTime;
    b.HighPart = now.dwHighDateTime;
    return static_cast<double>(b.QuadPart - a.QuadPart) / 10000.0;
}

class EmptyFrameApp : public CD3DApplication
{
public:
    EmptyFrameApp() : CD3DApplication(std::string()) {}
    // The framework's steps the bench drives by hand.
    using CD3DApplication::IsFrameDue;
    using CD3DApplication::m_nMonitorPowerOffTimeout;
    using CD3DApplication::m_nSuspendTimeout;
    using CD3DApplication::m_szDeviceDescription;
    using CD3DApplication::ProcessFrame;

    HRESULT Render() override
    {
        return m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER,
                                   D3DCOLOR_XRGB(0x1E, 0x5A, 0x8C), 1.0f, 0);
    }
};
} // namespace

int main(int argc, char** argv)
{
    const int frames = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
    const double mainEntered = MillisecondsSinceProcessStart();
    const double mainStart = Now();

    EmptyFrameApp app;
    app.m_nWindowWidth = 1024;
    app.m_nWindowHeight = 768;
    app.m_bVSync = false;
    if (FAILED(app.Create(GetModuleHandleA(nullptr))))
    {
        std::printf("framework_bench: Create failed\n");
        return 1;
    }
    app.m_nMonitorPowerOffTimeout = 0;
    app.m_nSuspendTimeout = 0;
    const double created = Now();
    app.ProcessFrame();
    app.PresentFrame();
    const double firstFrame = MillisecondsSinceProcessStart();
    const double firstFrameFromMain = (Now() - mainStart) * 1000.0;

    std::vector<double> times;
    times.reserve(frames);
    for (int i = 0; i < frames; ++i)
    {
        const double start = Now();
        app.ProcessFrame();
        app.PresentFrame();
        times.push_back((Now() - start) * 1000.0);
    }
    std::sort(times.begin(), times.end());
    const double median = times[times.size() / 2];
    const double p90 = times[times.size() * 9 / 10];

    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::printf("framework_bench: %u processors, back buffer %ux%u, %s\n",
                static_cast<unsigned>(info.dwNumberOfProcessors), app.m_PresentParams.BackBufferWidth,
                app.m_PresentParams.BackBufferHeight, app.m_szDeviceDescription);
    std::printf("start to first presented frame: %.1f ms from process creation (%.1f ms before main, "
                "%.1f ms in Create, %.1f ms from main)\n",
                firstFrame, mainEntered, (created - mainStart) * 1000.0, firstFrameFromMain);
    std::printf(
        "empty frame (clear + present, no vsync), %d frames: median %.3f ms, 90th percentile %.3f ms, "
        "min %.3f ms\n",
        frames, median, p90, times.front());
    // The paced loop: the real clock at a limit of 25 frames a second, as the loop
    // decides (IsFrameDue between one-millisecond sleeps), over four seconds.
    app.m_fFrameLimit = 25.0f;
    int paced = 0;
    const double pacedStart = Now();
    while (Now() - pacedStart < 4.0)
    {
        if (app.IsFrameDue())
        {
            app.ProcessFrame();
            app.PresentFrame();
            ++paced;
        }
        else
        {
            app.SleepPrecise(1);
        }
    }
    std::printf("paced loop at a limit of 25: %.2f frames per second\n", paced / (Now() - pacedStart));
    if (argc > 2 && std::string(argv[2]) == "log")
        std::fputs(g_Log.GetText().c_str(), stdout);
    SendMessageA(app.m_hWindow, WM_CLOSE, 0, 0);
    return 0;
}
