// The windows that show the picture, and desktop composition.
#include "Internal.h"

#include <dwmapi.h>

#include "Engine/D3DApplication/D3DUtil.h"
#include "Engine/D3DApplication/SystemUtils.h"

// Creates the windows the picture is drawn in and can switch desktop composition. CreateMainWindow
// registers the shared window class, then makes one window for each monitor record that belongs to
// the selected adapter, so the monitor and adapter tables must be filled first. It stores each
// handle in the monitor's record and in m_hWindow, and sets the frame limit and refresh rate from
// the same record. SetDesktopComposition stands apart and touches no application state.
const char kDeviceWindowClass[] = "Direct3D Window";

namespace
{

void RegisterWindowClass(HINSTANCE hInstance)
{
    WNDCLASSA windowClass = {};
    windowClass.style = 0;
    windowClass.lpfnWndProc = D3DApplicationWndProc;
    windowClass.hInstance = hInstance;
    windowClass.hIcon = LoadIconA(hInstance, MAKEINTRESOURCEA(100));
    windowClass.hCursor = LoadCursorA(nullptr, IDC_ARROW);
    // Black, so that the window is erased to black before the first frame is drawn.
    windowClass.hbrBackground = static_cast<HBRUSH>(GetStockObject(BLACK_BRUSH));
    windowClass.lpszClassName = kDeviceWindowClass;
    // A second application object in one process finds the class registered already.
    RegisterClassA(&windowClass);
}

} // namespace

HRESULT CD3DApplication::CreateMainWindow()
{
    RegisterWindowClass(m_hInstance);

    // A wallpaper window that is not attached to the desktop starts hidden; the other windows are
    // visible from creation.
    const DWORD style = (m_bWallpaper && !m_bAttachedToDesktop) ? WS_POPUP : (WS_POPUP | WS_VISIBLE);
    m_dwWindowStyle = style;
    RECT frame = {0, 0, static_cast<LONG>(m_nWindowWidth), static_cast<LONG>(m_nWindowHeight)};
    AdjustWindowRect(&frame, style, FALSE);
    const LONG frameWidth = frame.right - frame.left;
    const LONG frameHeight = frame.bottom - frame.top;

    // Finds the top left corner of the whole desktop. Starting from zero keeps both values at or
    // below 0, for example x = -1920 with a monitor to the left of the primary one.
    POINT origin = {0, 0};
    if (m_bAttachedToDesktop)
    {
        for (unsigned i = 0; i < m_nMonitorCount; ++i)
        {
            if (!m_Monitors[i].Monitor)
                continue;
            if (m_Monitors[i].Rect.left < origin.x)
                origin.x = m_Monitors[i].Rect.left;
            if (m_Monitors[i].Rect.top < origin.y)
                origin.y = m_Monitors[i].Rect.top;
        }
    }

    for (unsigned i = 0; i < m_nMonitorCount; ++i)
    {
        MonitorRecord& monitor = m_Monitors[i];
        if (!monitor.Monitor || monitor.AdapterIndex != static_cast<int>(m_nAdapter))
            continue;

        RECT rect = monitor.Rect;
        // Only an ordinary window on adapter 0 takes the configured size; otherwise the window
        // covers the whole monitor.
        if (m_nAdapter == 0 && m_bWindowed && !m_bWallpaper)
        {
            rect.right = rect.left + frameWidth;
            rect.bottom = rect.top + frameHeight;
        }

        // Rates divisible by 25 get a limit of 25 frames, so 50, 75 and 100 Hz give 25, while 60
        // Hz and an unknown rate of 0 give 30.
        m_fFrameLimit = (monitor.RefreshRate != 0 && monitor.RefreshRate % 25 == 0) ? 25.0f : 30.0f;
        m_fRefreshRate = static_cast<float>(monitor.RefreshRate);

        DWORD exStyle = 0;
        DWORD windowStyle = m_dwWindowStyle;
        HWND parent = nullptr;
        if (!m_bWindowed)
        {
            exStyle = WS_EX_TOPMOST;
        }
        else if (m_bAttachedToDesktop)
        {
            // The wallpaper mode finds the desktop's worker window and sets the parent.
            if (!m_hDesktopParent)
            {
                ShowFatalError(ErrWallpaperSetup);
                return E_FAIL;
            }
            parent = m_hDesktopParent;
            windowStyle = WS_CHILD | WS_VISIBLE;
            m_dwWindowStyle = windowStyle;
            if (m_bLayeredWindow)
                exStyle = WS_EX_LAYERED;
            // A child window is placed relative to its parent, so screen coordinates are shifted
            // by the desktop corner. With origin.x = -1920, a monitor at -1920 moves to 0 and the
            // primary one moves to 1920.
            OffsetRect(&rect, -origin.x, -origin.y);
        }

        HWND window = CreateWindowExA(exStyle, kDeviceWindowClass, m_szTitle, windowStyle, rect.left,
                                      rect.top, rect.right - rect.left, rect.bottom - rect.top, parent,
                                      nullptr, m_hInstance, nullptr);
        monitor.Window = window;
        // Overwritten on each pass, so it ends as the handle from the last matching monitor.
        m_hWindow = window;
        if (!window)
            continue;

        if (m_bAttachedToDesktop && m_bLayeredWindow)
        {
            // A layered window stays invisible until its attributes are set; alpha 255 makes it
            // fully opaque.
            SetLayeredWindowAttributes(window, 0, 255, LWA_ALPHA);
            HWND iconView = FindWindowExA(parent, nullptr, "SHELLDLL_DefView", nullptr);
            // Puts the window directly behind the view that holds the desktop icons, so the icons
            // stay on top of the picture.
            SetWindowPos(window, iconView, 0, 0, 0, 0, SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE);
            RedrawWindow(nullptr, nullptr, nullptr,
                         RDW_INVALIDATE | RDW_INTERNALPAINT | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW |
                             RDW_FRAME);
        }

        SendMessageA(window, WM_SETICON, ICON_BIG, static_cast<LPARAM>(GetClassLongPtrA(window, GCLP_HICON)));

        m_nVideoMemory = static_cast<int>(GetVideoMemoryOfMonitor(monitor.Monitor));
    }
    return S_OK;
}

// Returns true only if the state differed from the wanted one and the switching call was made; a
// missing library or export gives false.
bool SetDesktopComposition(bool enable)
{
    HMODULE dwm = LoadSystemLibrary("dwmapi.dll");
    if (!dwm)
        return false;
    using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
    using EnableFn = HRESULT(WINAPI*)(UINT);
    auto isEnabled = GetProcedure<IsEnabledFn>(dwm, "DwmIsCompositionEnabled");
    auto enableFn = GetProcedure<EnableFn>(dwm, MAKEINTRESOURCEA(102));
    bool changed = false;
    BOOL current = FALSE;
    // A BOOL may hold any nonzero value for true, so it is reduced to a bool before the
    // comparison.
    if (isEnabled && enableFn && SUCCEEDED(isEnabled(&current)) && (current != FALSE) != enable)
    {
        enableFn(enable ? 1 : 0);
        changed = true;
    }
    FreeLibrary(dwm);
    return changed;
}
