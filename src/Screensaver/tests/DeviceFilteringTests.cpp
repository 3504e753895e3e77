// The device set-up of the application on the shared test device: a resize follows the
// window's client size.
#include <gtest/gtest.h>

#include "Engine/Screensaver/ScreensaverApp.h"
#include "TestDevice.h"

#include <cmath>
#include <string>

namespace
{
class CFilteringApp : public CScreensaverApp
{
public:
    CFilteringApp() : CScreensaverApp("")
    {
        m_strAppName = "FilteringTest";
        m_strFullName = "FilteringTest 3D Screensaver";
    }
    // The device is the test's; the application must not end it.
    ~CFilteringApp() override { m_pd3dDevice = nullptr; }
    HRESULT FrameMove() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteSceneObjects() override {}
    void ApplySceneStates() override {}
};

} // namespace

TEST(DeviceFiltering, ResizeDeviceTakesTheWindowsClientSize)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    HWND window = CreateWindowExA(0, "STATIC", "resize", WS_OVERLAPPEDWINDOW, 0, 0, 333, 222, nullptr, nullptr,
                                  GetModuleHandleA(nullptr), nullptr);
    ASSERT_TRUE(window);
    RECT client = {};
    GetClientRect(window, &client);

    CFilteringApp app;
    // Without a device nothing happens.
    app.m_PresentParams = TestDevice::GetPresentParameters();
    app.m_hWindow = window;
    app.m_bWindowed = 1;
    app.ResizeDevice();
    EXPECT_EQ(app.m_PresentParams.BackBufferWidth, TestDevice::GetPresentParameters().BackBufferWidth);
    EXPECT_EQ(app.m_rcClientRect.right, 0);

    app.m_pd3dDevice = device;
    app.m_PresentParams.hDeviceWindow = window;
    app.ResizeDevice();
    EXPECT_EQ(app.m_rcClientRect.right, client.right);
    EXPECT_EQ(app.m_rcClientRect.bottom, client.bottom);
    EXPECT_EQ(app.m_PresentParams.BackBufferWidth, static_cast<UINT>(client.right));
    EXPECT_EQ(app.m_PresentParams.BackBufferHeight, static_cast<UINT>(client.bottom));
    IDirect3DSurface9* backBuffer = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &backBuffer), D3D_OK);
    D3DSURFACE_DESC desc = {};
    backBuffer->GetDesc(&desc);
    backBuffer->Release();
    EXPECT_EQ(desc.Width, static_cast<UINT>(client.right));
    EXPECT_EQ(desc.Height, static_cast<UINT>(client.bottom));

    // Full screen keeps the back buffer's size whatever the window's; the filtering
    // follows a failed reset too.
    app.m_bWindowed = 0;
    SetWindowPos(window, nullptr, 0, 0, 444, 333, SWP_NOMOVE | SWP_NOZORDER);
    app.m_PresentParams.BackBufferCount = 5; // more than a swap chain may have: the reset fails
    const std::size_t mark = TestDevice::LogMark();
    app.ResizeDevice();
    EXPECT_EQ(app.m_PresentParams.BackBufferWidth, static_cast<UINT>(client.right));
    EXPECT_GT(app.m_rcClientRect.right, client.right);
    EXPECT_NE(TestDevice::LogSince(mark).find("FAILED to reset device"), std::string::npos);

    EXPECT_TRUE(TestDevice::ResetToDefaults());
    DestroyWindow(window);
}
