// An application object for the framework tests: it clears every frame to a colour
// and counts what the framework asks of it, on a real device in a real window.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <functional>
#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Utils/Log.h"
#include "TestDevice.h"

namespace FrameworkTest
{
class TestApp : public CD3DApplication
{
public:
    explicit TestApp(const std::string& commandLine = std::string()) : CD3DApplication(commandLine) {}

    HRESULT FrameMove() override
    {
        ++FrameMoves;
        return FrameMoveResult;
    }

    HRESULT Render() override
    {
        ++Renders;
        m_pd3dDevice->Clear(0, nullptr, D3DCLEAR_TARGET, ClearColour, 1.0f, 0);
        if (OnRender)
            OnRender();
        return S_OK;
    }

    HRESULT ResetDevice() override
    {
        ++Resets;
        return CD3DApplication::ResetDevice();
    }

    void OnIdle() override
    {
        if (Idle)
            Idle();
    }

    // The framework's own steps and state that the tests drive and read.
    using CD3DApplication::AddMonitorRecord;
    using CD3DApplication::CanRender;
    using CD3DApplication::ChooseDepthFormat;
    using CD3DApplication::EnumerateAdapters;
    using CD3DApplication::EnumerateMonitors;
    using CD3DApplication::FatalErrorText;
    using CD3DApplication::FindLargestMode;
    using CD3DApplication::FindMonitorIndex;
    using CD3DApplication::InitDevice;
    using CD3DApplication::IsFrameDue;
    using CD3DApplication::m_BackBufferDesc;
    using CD3DApplication::m_fMonitorPowerOffCountdown;
    using CD3DApplication::m_fSuspendCountdown;
    using CD3DApplication::m_hFocusWindow;
    using CD3DApplication::m_nAdapterCount;
    using CD3DApplication::m_nMinPixelShaderVersion;
    using CD3DApplication::m_nMonitorPowerOffTimeout;
    using CD3DApplication::m_nSuspendTimeout;
    using CD3DApplication::m_nVideoMemory;
    using CD3DApplication::m_szDeviceDescription;
    using CD3DApplication::ProcessFrame;
    using CD3DApplication::SetPacingClock;
    using CD3DApplication::ShowFatalError;

    std::string GetAppName() override { return AppName; }
    std::string Translate(std::string text) override { return TranslatePrefix + text; }

    D3DCOLOR ClearColour = D3DCOLOR_XRGB(255, 255, 255);
    HRESULT FrameMoveResult = S_OK;
    std::function<void()> OnRender;
    std::function<void()> Idle;
    std::string AppName = "Undefined";
    std::string TranslatePrefix;
    int FrameMoves = 0;
    int Renders = 0;
    int Resets = 0;
};

// Makes the window and device of `app` with a windowed client area of the given size.
// The power-plan countdowns are switched off: a test never blanks the monitor or
// suspends the machine.
inline HRESULT CreateWindowed(TestApp& app, unsigned width, unsigned height)
{
    app.m_nWindowWidth = width;
    app.m_nWindowHeight = height;
    const HRESULT hr = app.Create(GetModuleHandleA(nullptr));
    app.m_nMonitorPowerOffTimeout = 0;
    app.m_nSuspendTimeout = 0;
    return hr;
}

// Closes the application's window as the user would and takes the quit message that
// the closing sequence posts, so that the next test's loop does not see it.
inline void CloseAndDrain(CD3DApplication& app)
{
    if (app.m_hWindow && IsWindow(app.m_hWindow))
        SendMessageA(app.m_hWindow, WM_CLOSE, 0, 0);
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
    {
        if (message.message != WM_QUIT)
            DispatchMessageA(&message);
    }
}

using ::LogSince;

// Reads the back buffer's pixel as 0x00RRGGBB (0xDEADBEEF when it cannot be read).
inline DWORD ReadBackBufferPixel(IDirect3DDevice9* pDevice, UINT x, UINT y)
{
    const TestDevice::Pixels pixels = TestDevice::ReadBackBuffer(pDevice);
    if (x >= pixels.width || y >= pixels.height)
        return 0xDEADBEEF;
    return pixels.At(x, y) & 0xFFFFFF;
}
} // namespace FrameworkTest
