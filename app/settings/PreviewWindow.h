// The still picture the screensaver control panel shows in its small monitor: one child
// window over the parent's client area, painting JPEG resource 150 stretched to it.
#pragma once

#include <windows.h>

#include <olectl.h>

#include <cstddef>

class CPreviewWnd
{
public:
    CPreviewWnd() = default;
    ~CPreviewWnd();
    CPreviewWnd(const CPreviewWnd&) = delete;
    CPreviewWnd& operator=(const CPreviewWnd&) = delete;

    // Creates the window as a child of `parent`; false when it cannot be created.
    bool Create(HWND parent);
    // Runs the message loop until the window is destroyed.
    static int RunMessageLoop();
    // Takes the picture from a file's bytes (the resource's, when the window is made).
    // A picture whose header claims more than a picture may be is refused with a log
    // line before it is decoded. True when a picture is held afterwards.
    bool SetPicture(const void* bytes, std::size_t size);

private:
    static LRESULT CALLBACK WindowProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    void LoadPicture();
    void OnPaint();

    HWND m_hWnd = nullptr;
    IPicture* m_pPicture = nullptr;
    OLE_XSIZE_HIMETRIC m_Width = 0;
    OLE_YSIZE_HIMETRIC m_Height = 0;
    bool m_bRenderFailureLogged = false;
};
