// Proves that the test environment gives us a real Direct3D 9 HAL device: clear
// the back buffer to a colour and read the pixels back from the GPU surface.
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>

namespace
{
struct Released
{
    template <class T> void operator()(T* p) const
    {
        if (p)
            p->Release();
    }
};

class D3D9DeviceTest : public ::testing::Test
{
protected:
    // A failed ASSERT_ returns from here at once; GoogleTest then skips the test body but still
    // runs TearDown, whose null checks cover what was not yet created.
    void SetUp() override
    {
        WNDCLASSA wc = {};
        wc.lpfnWndProc = DefWindowProcA;
        wc.hInstance = GetModuleHandleA(nullptr);
        wc.lpszClassName = "HarnessD3D9Window";
        // The result is not checked: the class stays registered for the process, so a second
        // test's call fails and CreateWindowA uses the class from the first.
        RegisterClassA(&wc);
        m_hWnd = CreateWindowA(wc.lpszClassName, "harness", WS_OVERLAPPEDWINDOW, 0, 0, 160, 120, nullptr,
                               nullptr, wc.hInstance, nullptr);
        ASSERT_NE(m_hWnd, nullptr);

        m_pD3D = Direct3DCreate9(D3D_SDK_VERSION);
        ASSERT_NE(m_pD3D, nullptr) << "Direct3DCreate9 failed";

        D3DPRESENT_PARAMETERS pp = {};
        pp.Windowed = TRUE;
        pp.SwapEffect = D3DSWAPEFFECT_DISCARD;
        // Four bytes a pixel, which ReadBackBufferPixel relies on when it reads DWORDs and divides
        // the pitch by 4.
        pp.BackBufferFormat = D3DFMT_X8R8G8B8;
        pp.BackBufferWidth = 64;
        pp.BackBufferHeight = 48;
        pp.hDeviceWindow = m_hWnd;
        pp.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
        const HRESULT hr = m_pD3D->CreateDevice(D3DADAPTER_DEFAULT, D3DDEVTYPE_HAL, m_hWnd,
                                                D3DCREATE_HARDWARE_VERTEXPROCESSING, &pp, &m_pDevice);
        ASSERT_EQ(hr, D3D_OK) << "CreateDevice(HAL) failed: 0x" << std::hex << hr;
    }

    void TearDown() override
    {
        if (m_pDevice)
            m_pDevice->Release();
        if (m_pD3D)
            m_pD3D->Release();
        if (m_hWnd)
            DestroyWindow(m_hWnd);
    }

    // Reads the back buffer's pixel at (x, y) as 0xAARRGGBB.
    DWORD ReadBackBufferPixel(UINT x, UINT y)
    {
        IDirect3DSurface9* pBack = nullptr;
        IDirect3DSurface9* pCopy = nullptr;
        // Returned when no pixel could be read. Masked to 0xADBEEF it matches no colour the tests
        // expect, so a failed read shows up as a mismatch.
        DWORD pixel = 0xDEADBEEF;
        if (SUCCEEDED(m_pDevice->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &pBack)))
        {
            D3DSURFACE_DESC desc;
            pBack->GetDesc(&desc);
            // GetRenderTargetData needs a system memory surface of the back buffer's size and
            // format; the back buffer itself was not created lockable.
            if (SUCCEEDED(m_pDevice->CreateOffscreenPlainSurface(desc.Width, desc.Height, desc.Format,
                                                                 D3DPOOL_SYSTEMMEM, &pCopy, nullptr)) &&
                SUCCEEDED(m_pDevice->GetRenderTargetData(pBack, pCopy)))
            {
                D3DLOCKED_RECT locked;
                if (SUCCEEDED(pCopy->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
                {
                    // Pitch is in bytes and may exceed the row's width. With a pitch of 256, pixel
                    // (63, 47) is at index 47 * 64 + 63 = 3071.
                    pixel = static_cast<const DWORD*>(locked.pBits)[y * (locked.Pitch / 4) + x];
                    pCopy->UnlockRect();
                }
            }
        }
        if (pCopy)
            pCopy->Release();
        if (pBack)
            pBack->Release();
        return pixel;
    }

    HWND m_hWnd = nullptr;
    IDirect3D9* m_pD3D = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
};

TEST_F(D3D9DeviceTest, ClearedBackBufferReadsBackTheColour)
{
    const D3DCOLOR colours[] = {D3DCOLOR_XRGB(0x20, 0x80, 0xC0), D3DCOLOR_XRGB(0xFF, 0x00, 0x00),
                                D3DCOLOR_XRGB(0x00, 0xFF, 0x7F)};
    for (D3DCOLOR colour : colours)
    {
        ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0), D3D_OK);
        // The top byte of X8R8G8B8 has no defined value, so it is masked off. Both reads come
        // before Present, as the discard swap effect leaves the back buffer undefined afterwards.
        EXPECT_EQ(ReadBackBufferPixel(0, 0) & 0xFFFFFF, colour & 0xFFFFFF);
        EXPECT_EQ(ReadBackBufferPixel(63, 47) & 0xFFFFFF, colour & 0xFFFFFF);
        EXPECT_EQ(m_pDevice->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    }
}

TEST_F(D3D9DeviceTest, ClearOfARectangleLeavesTheRestAlone)
{
    ASSERT_EQ(m_pDevice->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 0), 1.0f, 0), D3D_OK);
    // Right and bottom are exclusive: columns 16 to 31 and rows 8 to 23 turn white, so (20, 10)
    // lies inside, (5, 5) and (40, 30) outside.
    const D3DRECT rect = {16, 8, 32, 24};
    ASSERT_EQ(m_pDevice->Clear(1, &rect, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0xFF, 0xFF, 0xFF), 1.0f, 0), D3D_OK);
    EXPECT_EQ(ReadBackBufferPixel(20, 10) & 0xFFFFFF, 0xFFFFFFu);
    EXPECT_EQ(ReadBackBufferPixel(5, 5) & 0xFFFFFF, 0u);
    EXPECT_EQ(ReadBackBufferPixel(40, 30) & 0xFFFFFF, 0u);
}
} // namespace
