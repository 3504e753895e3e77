// The presenters that put the wallpaper's frames on the desktop when its window cannot
// be placed behind the icons: a DirectDraw overlay shown through a key colour, and a
// GDI composition into the desktop's icon list (or, where the shell has none, into the
// desktop window itself).
#pragma once

#include <ddraw.h>
#include <windows.h>

#include "Engine/Wallpaper/DirectDrawUtil.h"

// The colour painted as the desktop background where the wallpaper shows through:
// RGB(16, 0, 16), the same number as a COLORREF and as an X8R8G8B8 pixel.
constexpr DWORD kWallpaperKeyColor = 0x100010;

class DesktopRenderer
{
public:
    virtual ~DesktopRenderer() = default;
    // `bits`: the frame, width × height pixels of bytes B, G, R, X, rows 4 × width apart.
    virtual HRESULT Present(const BYTE* bits) = 0;
    virtual HRESULT SetColorKey(DWORD color)
    {
        (void)color;
        return S_OK;
    }
    bool IsInitialized() const { return m_bInitialized; }
    // True: the frames arrive converted to YUV by the overlay shader.
    void SetShaderConversion(bool enable) { m_bShaderConversion = enable; }
    // Frees the DirectDraw or GDI objects; the presenter can then present nothing.
    virtual void Release() = 0;

protected:
    bool m_bInitialized = false;
    bool m_bShaderConversion = false;
};

class OverlayRenderer : public DesktopRenderer
{
public:
    ~OverlayRenderer() override;
    HRESULT Initialize(unsigned width, unsigned height);
    HRESULT Present(const BYTE* bits) override;
    HRESULT SetColorKey(DWORD color) override;
    void Release() override;
    // 0 "UYVY", 1 "YUY2", -1 none.
    int FormatIndex() const { return m_nFormat; }
    // The conversion in floating point, straight into the overlay's front surface with
    // the first row at the bottom; no flip and no restoring of lost surfaces.
    HRESULT PresentRgbFloat(const BYTE* bits);
    const OverlayCaps& Caps() const { return m_Caps; }
    // The primary's format as analysed at initialisation; its first 32 bytes then
    // become the overlay's own format.
    const PixelFormatRecord& PixelFormat() const { return m_PixelFormat; }

private:
    HRESULT InitDirectDraw();
    HRESULT CreateOverlay();
    HRESULT RestoreLostSurfaces();
    HRESULT PresentPacked(const BYTE* bits, bool converted);

    unsigned m_nWidth = 0;
    unsigned m_nHeight = 0;
    OverlayCaps m_Caps;
    PixelFormatRecord m_PixelFormat;
    int m_nFormat = -1;
    IDirectDraw7* m_pDirectDraw = nullptr;
    IDirectDrawSurface7* m_pPrimary = nullptr;
    IDirectDrawSurface7* m_pOverlay = nullptr;
    IDirectDrawSurface7* m_pBackBuffer = nullptr;
    DWORD m_ColorKey = 0;
};

class BitBltRenderer : public DesktopRenderer
{
public:
    ~BitBltRenderer() override;
    HRESULT Initialize(unsigned width, unsigned height);
    HRESULT Present(const BYTE* bits) override;
    void Release() override;
    // The window the frames are drawn into.
    HWND Target() const { return m_hTarget; }

private:
    unsigned m_nWidth = 0;
    unsigned m_nHeight = 0;
    HWND m_hTarget = nullptr;
    // The icon list whose picture is laid over the frame; null when drawing straight
    // into the desktop window.
    bool m_bIconList = false;
    HDC m_hTargetDC = nullptr;
    HDC m_hDesktopDC = nullptr;
    HBITMAP m_hDesktopBitmap = nullptr;
    HDC m_hCompositionDC = nullptr;
    HBITMAP m_hCompositionBitmap = nullptr;
    HDC m_hFrameDC = nullptr;
    HBITMAP m_hFrameBitmap = nullptr;
    void* m_pFrameBits = nullptr;
};
