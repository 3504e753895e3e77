// The device set-up of the application on the shared test device: a resize follows the
// window's client size, and the filtering gives the texture-map loaders their mip levels.
#include <gtest/gtest.h>

#include "Engine/Scene/TexMap.h"
#include "Engine/Screensaver/ScreensaverApp.h"
#include "TestDevice.h"
#include "TestImages.h"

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

// "MipMapNumber" reaches the four texture-map loaders each time the filtering is set
// (after the device's set-up and every reset): 0 asks for the whole chain, which a
// loaded picture then has, and a value that is no level count is logged and takes the
// whole chain.
TEST(DeviceFiltering, TheMipMapNumberGivesTheTextureLoadersTheirMipLevels)
{
    IDirect3DDevice9* device = TestDevice::Get();
    ASSERT_TRUE(device);
    CFilteringApp app;
    app.m_pd3dDevice = device;
    device->GetDeviceCaps(&app.m_DeviceCaps);

    const std::string picture = TinyTga(8, 8);
    const TextureData data = {picture.data(), static_cast<std::uint32_t>(picture.size())};
    TextureLoadInfo info;
    info.name = "tile.tga";
    const struct
    {
        float value;
        UINT levels;       // what the loaders are given
        UINT loadedLevels; // what an 8 x 8 picture then has
        bool logged;
    } cases[] = {
        {2.0f, 2, 2, false},  {2.7f, 2, 2, false}, {0.0f, 0, 4, false},
        {1.0f, 1, 1, false},  {-1.0f, 0, 4, true}, {100.0f, 0, 4, true},
        {std::nanf(""), 0, 4, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.value);
        *app.GetTuning().GetValue("MipMapNumber") = c.value;
        const std::size_t mark = TestDevice::LogMark();
        app.ApplyTextureFiltering();
        EXPECT_EQ(c.levels, DiffuseMap::MipLevels);
        EXPECT_EQ(c.levels, DiffuseAlphaMap::MipLevels);
        EXPECT_EQ(c.levels, LightMap::MipLevels);
        EXPECT_EQ(c.levels, AlphaMap::MipLevels);
        EXPECT_EQ(c.logged, TestDevice::LogSince(mark).find("is no mip-level count") != std::string::npos);

        DiffuseMap map;
        IDirect3DBaseTexture9* texture = map.Load(device, data, info);
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.loadedLevels, texture->GetLevelCount());
        texture->Release();
    }
    // The other tests of this program load single levels, as the loaders start out.
    DiffuseMap::MipLevels = DiffuseAlphaMap::MipLevels = LightMap::MipLevels = AlphaMap::MipLevels = 1;
    EXPECT_TRUE(TestDevice::ResetToDefaults());
}
