// The GDI presenter: the frame is drawn under the desktop's icon list by laying the
// list's own picture over it with the key colour transparent. A shell without an icon
// list (Wine's desktop, for one) shows no icons, so there the frame goes straight into
// the desktop window.
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/DesktopRenderer.h"

namespace
{
// Each window is looked up as a direct child of the one before. A miss at any step gives null,
// which Initialize takes as a desktop without icons.
HWND FindIconList()
{
    HWND manager = FindWindowA("Progman", nullptr);
    HWND view = manager ? FindWindowExA(manager, nullptr, "SHELLDLL_DefView", nullptr) : nullptr;
    return view ? FindWindowExA(view, nullptr, "SysListView32", nullptr) : nullptr;
}

// Nulls the caller's handle, so a repeated call does nothing. Release depends on this, as it runs
// before setup, after a failed setup and on destruction.
template <class Handle> void DeleteGdi(Handle& handle)
{
    if (handle)
        DeleteObject(handle);
    handle = nullptr;
}

void DeleteDc(HDC& dc)
{
    if (dc)
        DeleteDC(dc);
    dc = nullptr;
}
} // namespace

BitBltRenderer::~BitBltRenderer()
{
    Release();
}

// Each memory DC goes before its bitmap, because GDI does not delete a bitmap that is still
// selected into a DC. The frame bits belong to the DIB section and vanish with it. The target DC
// was borrowed with GetDCEx, so it is given back rather than deleted.
void BitBltRenderer::Release()
{
    DeleteDc(m_hFrameDC);
    DeleteGdi(m_hFrameBitmap);
    m_pFrameBits = nullptr;
    DeleteDc(m_hCompositionDC);
    DeleteGdi(m_hCompositionBitmap);
    DeleteDc(m_hDesktopDC);
    DeleteGdi(m_hDesktopBitmap);
    if (m_hTargetDC)
        ReleaseDC(m_hTarget, m_hTargetDC);
    m_hTargetDC = nullptr;
    m_bInitialized = false;
}

HRESULT BitBltRenderer::Initialize(unsigned width, unsigned height)
{
    LogPrint(&g_Log, "Initializing GDI desktop renderer.\n");
    Release();
    m_nWidth = width;
    m_nHeight = height;
    m_hTarget = FindIconList();
    m_bIconList = m_hTarget != nullptr;
    if (!m_hTarget)
        m_hTarget = GetDesktopWindow();
    RECT client = {};
    GetClientRect(m_hTarget, &client);
    // Windows above the desktop keep their pixels.
    m_hTargetDC = GetDCEx(m_hTarget, nullptr, DCX_CACHE | DCX_CLIPCHILDREN | DCX_CLIPSIBLINGS);
    // The client rectangle starts at 0,0, so right and bottom are its size. An equal size passes;
    // a 1920×1080 frame on a 1280×1024 desktop fails.
    bool made =
        m_hTargetDC && client.right >= static_cast<LONG>(width) && client.bottom >= static_cast<LONG>(height);
    if (made && m_bIconList)
    {
        m_hDesktopDC = CreateCompatibleDC(m_hTargetDC);
        // Made from the target DC, since a new memory DC holds a monochrome bitmap and would yield
        // another monochrome one.
        m_hDesktopBitmap = CreateCompatibleBitmap(m_hTargetDC, client.right, client.bottom);
        m_hCompositionDC = CreateCompatibleDC(m_hTargetDC);
        m_hCompositionBitmap = CreateCompatibleBitmap(m_hTargetDC, client.right, client.bottom);
        made = m_hDesktopDC && m_hDesktopBitmap && m_hCompositionDC && m_hCompositionBitmap;
        if (made)
        {
            SelectObject(m_hDesktopDC, m_hDesktopBitmap);
            SelectObject(m_hCompositionDC, m_hCompositionBitmap);
        }
    }
    if (made)
    {
        // The frame arrives as 32-bit rows top first: a top-down 32-bit DIB takes them as they are.
        BITMAPINFO info = {};
        info.bmiHeader.biSize = sizeof(info.bmiHeader);
        info.bmiHeader.biWidth = static_cast<LONG>(width);
        info.bmiHeader.biHeight = -static_cast<LONG>(height);
        info.bmiHeader.biPlanes = 1;
        info.bmiHeader.biBitCount = 32;
        info.bmiHeader.biCompression = BI_RGB;
        m_hFrameDC = CreateCompatibleDC(m_hTargetDC);
        m_hFrameBitmap = CreateDIBSection(m_hTargetDC, &info, DIB_RGB_COLORS, &m_pFrameBits, nullptr, 0);
        made = m_hFrameDC && m_hFrameBitmap && m_pFrameBits;
        if (made)
            SelectObject(m_hFrameDC, m_hFrameBitmap);
    }
    if (!made)
    {
        LogPrint(&g_Log, "Failed to initialize GDI desktop renderer.\n");
        Release();
        return E_FAIL;
    }
    LogPrint(&g_Log, m_bIconList ? "GDI renderer draws under the desktop icons.\n"
                                 : "GDI renderer draws into the desktop window.\n");
    m_bInitialized = true;
    return S_OK;
}

// Expects rows without padding: a 1920×1080 frame reads 1920 × 1080 × 4 = 8,294,400 bytes.
HRESULT BitBltRenderer::Present(const BYTE* bits)
{
    if (!m_bInitialized || !bits)
        return E_FAIL;
    // GDI batches its calls, so blits still reading the DIB section must finish before its memory
    // is overwritten.
    GdiFlush();
    std::memcpy(m_pFrameBits, bits, static_cast<size_t>(m_nWidth) * m_nHeight * 4);
    const int w = static_cast<int>(m_nWidth);
    const int h = static_cast<int>(m_nHeight);
    if (!m_bIconList)
        return BitBlt(m_hTargetDC, 0, 0, w, h, m_hFrameDC, 0, 0, SRCCOPY) ? S_OK : E_FAIL;
    // The icon list paints itself into the desktop bitmap. Its key-coloured pixels are then
    // skipped over the frame, leaving the icons on top. Mixing in an off-screen bitmap means the
    // desktop receives only the finished picture, without flicker between the layers.
    PrintWindow(m_hTarget, m_hDesktopDC, 0);
    BitBlt(m_hCompositionDC, 0, 0, w, h, m_hFrameDC, 0, 0, SRCCOPY);
    TransparentBlt(m_hCompositionDC, 0, 0, w, h, m_hDesktopDC, 0, 0, w, h, kWallpaperKeyColor);
    return BitBlt(m_hTargetDC, 0, 0, w, h, m_hCompositionDC, 0, 0, SRCCOPY) ? S_OK : E_FAIL;
}
