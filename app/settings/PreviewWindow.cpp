/*
 * Shows one JPEG resource as a still picture in a child window that covers a parent handed in by
 * the caller. Create registers the class, makes the window, loads the picture through LoadPicture
 * and SetPicture, and forces the first paint; RunMessageLoop then serves the window until it is
 * destroyed. WindowProc finds its object through the window's user data, so the object has to
 * outlive the window. The decoded picture and its HIMETRIC size are the state SetPicture hands on
 * to OnPaint.
 */
#include "PreviewWindow.h"

#include <ocidl.h>

#include <cstring>

#include "Engine/Utils/ImageHeader.h"
#include "Engine/Utils/Log.h"
#include "Resource.h"

namespace
{
const char* const kWindowClass = "VerdalmontPreview";
}

CPreviewWnd::~CPreviewWnd()
{
    if (m_pPicture)
        m_pPicture->Release();
}

bool CPreviewWnd::Create(HWND parent)
{
    if (!parent || !IsWindow(parent))
    {
        LogPrint(&g_Log, "Preview: no parent window to paint into\n");
        return false;
    }
    WNDCLASSA windowClass = {};
    // The result goes unchecked because a missing class makes CreateWindowExA fail below, and that
    // failure is logged.
    windowClass.lpfnWndProc = WindowProc;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    windowClass.lpszClassName = kWindowClass;
    RegisterClassA(&windowClass);

    RECT rect = {};
    GetClientRect(parent, &rect);
    const DWORD style = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;
    AdjustWindowRect(&rect, style, FALSE);
    // The last argument, this, reaches WindowProc in the WM_NCCREATE parameters; without it no
    // paint message could find the object.
    m_hWnd = CreateWindowExA(0, kWindowClass, "", style, rect.left, rect.top, rect.right - rect.left,
                             rect.bottom - rect.top, parent, nullptr, GetModuleHandleA(nullptr), this);
    if (!m_hWnd)
    {
        LogPrint(&g_Log, "Preview: the window could not be created (error %lu)\n", GetLastError());
        return false;
    }
    // Loading comes before UpdateWindow, which sends WM_PAINT at once, so the first paint already
    // has the picture. A failed load does not fail Create: the window stays, without a picture.
    LoadPicture();
    ShowWindow(m_hWnd, SW_SHOW);
    UpdateWindow(m_hWnd);
    return true;
}

void CPreviewWnd::LoadPicture()
{
    HMODULE module = GetModuleHandleA(nullptr);
    HRSRC resource = FindResourceA(module, MAKEINTRESOURCEA(IDR_PREVIEW), "JPEGFILE");
    HGLOBAL loaded = resource ? LoadResource(module, resource) : nullptr;
    // The pointer leads into the loaded module's own image, so there is nothing to unlock or free
    // here.
    const void* bytes = loaded ? LockResource(loaded) : nullptr;
    const DWORD size = resource ? SizeofResource(module, resource) : 0;
    if (!bytes || size == 0)
    {
        LogPrint(&g_Log, "Preview: no picture resource\n");
        return;
    }
    SetPicture(bytes, size);
}

bool CPreviewWnd::SetPicture(const void* bytes, std::size_t size)
{
    // The old picture goes before the new bytes are checked, so a refused picture leaves none at
    // all rather than the previous one.
    if (m_pPicture)
        m_pPicture->Release();
    m_pPicture = nullptr;
    // The picture decoder allocates what the header claims before it reads a pixel.
    if (!CheckImageClaim(bytes, size, "Preview", "preview picture"))
        return false;
    // The stream needs a movable global block of its own; the resource bytes cannot be handed over
    // directly.
    HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, size);
    void* target = block ? GlobalLock(block) : nullptr;
    if (!target)
    {
        if (block)
            GlobalFree(block);
        return false;
    }
    std::memcpy(target, bytes, size);
    GlobalUnlock(block);
    IStream* stream = nullptr;
    // TRUE makes the stream the owner of the block, which its last Release frees. Only when
    // creating the stream fails must the block be freed by hand.
    if (FAILED(CreateStreamOnHGlobal(block, TRUE, &stream)))
    {
        GlobalFree(block);
        return false;
    }
    if (FAILED(OleLoadPicture(stream, static_cast<LONG>(size), FALSE, IID_IPicture,
                              reinterpret_cast<void**>(&m_pPicture))))
    {
        LogPrint(&g_Log, "Preview: the picture could not be loaded\n");
        m_pPicture = nullptr;
    }
    stream->Release();
    if (m_pPicture)
    {
        m_pPicture->get_Width(&m_Width);
        m_pPicture->get_Height(&m_Height);
        LogPrint(&g_Log, "Preview: picture of %ld x %ld HIMETRIC\n", static_cast<long>(m_Width),
                 static_cast<long>(m_Height));
    }
    return m_pPicture != nullptr;
}

LRESULT CALLBACK CPreviewWnd::WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam)
{
    // WM_NCCREATE comes before WM_CREATE and any paint, so storing the pointer here serves all
    // later messages. Messages that arrive earlier find null and go to DefWindowProcA.
    if (message == WM_NCCREATE)
        SetWindowLongPtrA(
            window, GWLP_USERDATA,
            reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTA*>(lParam)->lpCreateParams));
    auto* preview = reinterpret_cast<CPreviewWnd*>(GetWindowLongPtrA(window, GWLP_USERDATA));
    switch (message)
    {
    case WM_PAINT:
        if (preview)
        {
            preview->m_hWnd = window;
            preview->OnPaint();
            return 0;
        }
        break;
    case WM_DESTROY:
        // Puts WM_QUIT in the queue, which is what ends RunMessageLoop.
        PostQuitMessage(0);
        return 0;
    default:
        break;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

void CPreviewWnd::OnPaint()
{
    PAINTSTRUCT paint = {};
    HDC dc = BeginPaint(m_hWnd, &paint);
    RECT client = {};
    GetClientRect(m_hWnd, &client);
    // HIMETRIC heights count upwards from the bottom. The source therefore starts at m_Height and
    // runs by -m_Height; with a positive height from 0 the picture would stand on its head.
    if (m_pPicture)
        m_pPicture->Render(dc, 0, 0, client.right - client.left, client.bottom - client.top, 0, m_Height,
                           m_Width, -m_Height, nullptr);
    EndPaint(m_hWnd, &paint);
}

int CPreviewWnd::RunMessageLoop()
{
    MSG message = {};
    // GetMessageA gives 0 for WM_QUIT and -1 for an error; testing for more than 0 ends the loop
    // on both.
    while (GetMessageA(&message, nullptr, 0, 0) > 0)
    {
        TranslateMessage(&message);
        DispatchMessageA(&message);
    }
    return 0;
}
