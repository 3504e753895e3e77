// The renderer started as the wallpaper: it draws on the desktop, shows its tray icon,
// follows the tray commands, pauses for a screensaver, writes the autostart entry and
// always gives the user's desktop settings back (after an exit, a crash and a kill).
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cctype>

#include "DesktopTestSupport.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/DesktopRenderer.h"
#include "Engine/Wallpaper/RenderToDesktop.h"
#include "Engine/Wallpaper/TrayIcon.h"
#include "RendererProcess.h"
#include "TestDevice.h"

using namespace DesktopTestSupport;
using RendererProcess::CRun;

namespace
{
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";
constexpr DWORD kStartWait = 60000;
constexpr DWORD kStepWait = 10000;

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

std::string RendererWindowsPath()
{
    std::string path = VERDALMONT_RENDERER;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

std::string RunValue()
{
    std::string value = "<missing>";
    Registry::ReadString(HKEY_CURRENT_USER, kRunKey, kRunValue, value, true);
    return value;
}

void DeleteRunValue()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueA(key, kRunValue);
        RegCloseKey(key);
    }
}

// Waits for `text` in the log after `offset` (the log as it was before an action).
bool WaitForLogAfter(std::size_t offset, const std::string& text, DWORD milliseconds = kStepWait)
{
    const DWORD start = GetTickCount();
    do
    {
        // A new run starts its log afresh: then the whole of it is after the mark.
        const std::string log = RendererProcess::ReadLog();
        if (log.find(text, log.size() >= offset ? offset : 0) != std::string::npos)
            return true;
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    return false;
}

std::string LogAfter(std::size_t mark)
{
    const std::string log = RendererProcess::ReadLog();
    return log.substr(mark <= log.size() ? mark : 0);
}

std::size_t LogSize()
{
    return RendererProcess::ReadLog().size();
}

bool TrayIconExists(HWND window)
{
    NOTIFYICONDATAA record = {};
    record.cbSize = sizeof(record);
    record.hWnd = window;
    record.uID = kTrayIconId;
    return Shell_NotifyIconA(NIM_MODIFY, &record) != FALSE;
}

// Waits until the desktop shows the key colour as its background (the output's key
// goes on a frame after the first).
bool WaitForKeyColour(DWORD milliseconds = kStepWait)
{
    const DWORD start = GetTickCount();
    while (CurrentBackground() != kWallpaperKeyColor)
    {
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(50);
    }
    return true;
}

// Waits until the desktop's background colour is `colour` again: a stopped run logs the
// stop before it puts the user's wallpaper and then the colour back.
bool WaitForBackground(COLORREF colour, DWORD milliseconds = kStepWait)
{
    const DWORD start = GetTickCount();
    while (CurrentBackground() != colour)
    {
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(50);
    }
    return true;
}

std::vector<COLORREF> ScreenSample(int left, int top, int size)
{
    std::vector<COLORREF> pixels;
    HDC screen = GetDC(nullptr);
    for (int y = top; y < top + size; y += 4)
        for (int x = left; x < left + size; x += 4)
            pixels.push_back(GetPixel(screen, x, y));
    ReleaseDC(nullptr, screen);
    return pixels;
}

// Keeps the screen as a picture in the test's folder, for a person to look at.
void KeepScreen(const char* name)
{
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    if (!device)
        return;
    const int width = GetSystemMetrics(SM_CXSCREEN), height = GetSystemMetrics(SM_CYSCREEN);
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(width, height, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH, &surface,
                                                   nullptr)))
        return;
    HDC screen = GetDC(nullptr);
    HDC memory = CreateCompatibleDC(screen);
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(info.bmiHeader);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = -height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    void* bits = nullptr;
    HBITMAP bitmap = CreateDIBSection(screen, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    D3DLOCKED_RECT locked = {};
    if (bitmap && bits && SUCCEEDED(surface->LockRect(&locked, nullptr, 0)))
    {
        HGDIOBJ previous = SelectObject(memory, bitmap);
        BitBlt(memory, 0, 0, width, height, screen, 0, 0, SRCCOPY);
        GdiFlush();
        for (int y = 0; y < height; ++y)
            memcpy(static_cast<BYTE*>(locked.pBits) + y * locked.Pitch,
                   static_cast<BYTE*>(bits) + y * width * 4, width * 4);
        surface->UnlockRect();
        SelectObject(memory, previous);
        D3DXSaveSurfaceToFileA(name, D3DXIFF_PNG, surface, nullptr, nullptr);
    }
    if (bitmap)
        DeleteObject(bitmap);
    DeleteDC(memory);
    ReleaseDC(nullptr, screen);
    surface->Release();
}

// Ends the settings programs a tray command started (children of our own runs).
void EndSettingsPrograms()
{
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
    {
        if (lstrcmpiA(entry.szExeFile, "Verdalmont 3D Screensaver.scr") != 0)
            continue;
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, entry.th32ProcessID))
        {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, 5000);
            CloseHandle(process);
        }
    }
    CloseHandle(snapshot);
}

bool WaitNoRenderers(DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    while (RendererProcess::CountRenderers() > 0)
    {
        if (GetTickCount() - start > milliseconds)
            return false;
        Sleep(100);
    }
    return true;
}

struct MenuSearch
{
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindMenuWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<MenuSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[16] = {};
    GetClassNameA(window, name, sizeof(name));
    if (owner == search->process && lstrcmpA(name, "#32768") == 0 && IsWindowVisible(window))
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

// The popup menu window the process shows, waiting up to `milliseconds` for it.
HWND WaitForMenu(DWORD process, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do
    {
        MenuSearch search = {process, nullptr};
        EnumWindows(FindMenuWindow, reinterpret_cast<LPARAM>(&search));
        if (search.found)
            return search.found;
        Sleep(50);
    } while (GetTickCount() - start < milliseconds);
    return nullptr;
}

class WallpaperRun : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(WaitNoRenderers(30000)) << "a renderer of an earlier test still runs";
        RendererProcess::DeleteLog();
        DeleteRunValue();
    }
    void TearDown() override
    {
        // A run a failed test left behind (the restarted one, say) is asked to end.
        if (RendererProcess::CountRenderers() > 0)
            if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper event"))
            {
                SetEvent(quit);
                CloseHandle(quit);
                WaitNoRenderers(20000);
            }
        DeleteRunValue();
    }

    // Waits until the run has started its wallpaper: its tray icon is there (the log
    // may still be an earlier run's) and the desktop shows the key colour.
    void StartWallpaper(CRun& run)
    {
        ASSERT_TRUE(run.Started());
        const HWND window = run.Window(kStartWait);
        ASSERT_NE(nullptr, window);
        bool started = false;
        for (DWORD waited = 0; waited < kStartWait && !started && run.IsRunning(); waited += 100, Sleep(100))
            started = TrayIconExists(window);
        ASSERT_TRUE(started) << RendererProcess::ReadLog();
        ASSERT_TRUE(WaitForKeyColour()) << RendererProcess::ReadLog();
    }

    CUserDesktop m_User;
};
} // namespace

TEST_F(WallpaperRun, DrawsIntoTheDesktopShowsItsTrayIconAndGivesTheDesktopBackOnExit)
{
    // The desktop window painted in a colour no frame has: the frames must cover it.
    const int size = 64;
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - size / 2, top = GetSystemMetrics(SM_CYSCREEN) / 2;
    const COLORREF marker = RGB(255, 0, 255);
    HDC desktop = GetDC(GetDesktopWindow());
    HBRUSH brush = CreateSolidBrush(marker);
    const RECT area = {left, top, left + size, top + size};
    FillRect(desktop, &area, brush);
    DeleteObject(brush);
    ReleaseDC(GetDesktopWindow(), desktop);
    ASSERT_EQ(marker, ScreenSample(left, top, size).front());
    CRun run("/w", "");
    StartWallpaper(run);
    const std::string log = RendererProcess::ReadLog();
    EXPECT_NE(std::string::npos, log.find("Bad overlay caps.")) << "Wine offers no overlay";
    EXPECT_NE(std::string::npos, log.find("GDI renderer draws into the desktop window.")) << log;
    EXPECT_TRUE(TrayIconExists(run.Window()));

    // A right click on the icon opens the menu on its own thread; dismissing it
    // changes nothing.
    std::size_t mark = LogSize();
    run.Post(kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
    const HWND menu = WaitForMenu(run.Id(), kStepWait);
    ASSERT_NE(nullptr, menu) << "the tray menu opens";
    PostMessageA(menu, WM_KEYDOWN, VK_ESCAPE, 0);
    bool closed = false;
    for (int i = 0; i < 100 && !closed; ++i, Sleep(50))
        closed = WaitForMenu(run.Id(), 0) == nullptr;
    EXPECT_TRUE(closed) << "Escape closes the menu";
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(std::string::npos, RendererProcess::ReadLog().find("Stop wallpaper", mark));
    EXPECT_EQ(
        Lower(RendererWindowsPath().substr(0, RendererWindowsPath().rfind('\\') + 1) + "Background.bmp"),
        Lower(CurrentWallpaper()));
    EXPECT_EQ("2", CurrentStyle());

    // Sounds load after the scene, so the first frame can come well after the icon.
    ASSERT_TRUE(run.WaitFirstFrame()) << RendererProcess::ReadLog();
    // A frame of the shore takes a while on a busy machine: the frames have some
    // seconds to cover the marker.
    std::vector<COLORREF> during;
    long covered = 0;
    for (DWORD waited = 0; waited <= kStepWait; waited += 250, Sleep(250))
    {
        during = ScreenSample(left, top, size);
        covered = std::count_if(during.begin(), during.end(), [&](COLORREF c) { return c != marker; });
        if (covered == static_cast<long>(during.size()) && waited >= 3000)
            break;
    }
    KeepScreen("WallpaperOnTheDesktop.png");
    EXPECT_EQ(static_cast<long>(during.size()), covered) << "the frames reach the desktop window";

    const HWND window = run.Window();
    run.Post(WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(0u, run.WaitExit(20000));
    EXPECT_FALSE(TrayIconExists(window));
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    EXPECT_EQ("0", CurrentStyle());
    DesktopSettings record;
    EXPECT_FALSE(SavedDesktop::Read(&record));
    std::string missing;
    EXPECT_TRUE(RendererProcess::LogHasInOrder(
        RendererProcess::ReadLog(), {"Tray: exit", "Wallpaper mode ended: desktop settings restored"},
        &missing))
        << missing;
}

TEST_F(WallpaperRun, TrayCommandsStopStartOpenTheSettingsAndRestart)
{
    CRun run("/w", "");
    StartWallpaper(run);

    std::size_t mark = LogSize();
    run.Post(WM_COMMAND, kTrayStop, 0);
    ASSERT_TRUE(WaitForLogAfter(mark, "Stop wallpaper"));
    EXPECT_TRUE(WaitForBackground(kUserBackground)) << "stopped, the background is the user's again";
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper()) << "stopped, the desktop is the user's again";

    mark = LogSize();
    run.Post(WM_COMMAND, kTrayStart, 0);
    ASSERT_TRUE(WaitForLogAfter(mark, "Start wallpaper: composition Disabled"));
    EXPECT_TRUE(WaitForKeyColour());
    EXPECT_NE(kUserWallpaper, CurrentWallpaper());

    // A dismissed menu posts id 0, which changes nothing.
    run.Post(WM_COMMAND, 0, 0);
    mark = LogSize();
    run.Post(WM_COMMAND, kTraySettings, 0);
    const std::string folder = RendererWindowsPath().substr(0, RendererWindowsPath().rfind('\\') + 1);
    EXPECT_TRUE(WaitForLogAfter(mark, "Opening settings window: \"" + folder +
                                          "Verdalmont 3D Screensaver.scr\" /c ... succeeded"))
        << LogAfter(mark);
    EndSettingsPrograms();
    EXPECT_TRUE(run.IsRunning());

    // The new run takes over: this one ends, and the new one starts its own log.
    run.Post(WM_COMMAND, kTrayRestart, 0);
    EXPECT_EQ(0u, run.WaitExit(20000));
    bool started = false;
    for (DWORD waited = 0; waited < kStartWait && !started; waited += 100, Sleep(100))
    {
        const HWND window = FindWindowA("Direct3D Window", nullptr);
        started = window && TrayIconExists(window);
    }
    EXPECT_TRUE(started) << "the new run shows its tray icon";
    EXPECT_EQ(1, RendererProcess::CountRenderers());
    HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper event");
    ASSERT_NE(nullptr, quit);
    SetEvent(quit);
    CloseHandle(quit);
    EXPECT_TRUE(WaitNoRenderers(20000));
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
}

TEST_F(WallpaperRun, AScreensaverStartPausesItAndItsEndResumesItButAStoppedOneStaysStopped)
{
    CRun run("/w", "");
    StartWallpaper(run);
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    ASSERT_NE(nullptr, pause);

    // What a starting screensaver does: it holds its mutex and signals the pause.
    std::size_t mark = LogSize();
    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    SetEvent(pause);
    EXPECT_TRUE(WaitForLogAfter(mark, "Wallpaper paused: a screensaver has started", 5000));
    Sleep(1500);
    EXPECT_EQ(std::string::npos, RendererProcess::ReadLog().find("Wallpaper resumed", mark))
        << "paused while the screensaver runs";
    CloseHandle(screensaver);
    EXPECT_TRUE(WaitForLogAfter(mark, "Wallpaper resumed: the screensaver has ended", 5000));

    mark = LogSize();
    run.Post(WM_COMMAND, kTrayStop, 0);
    ASSERT_TRUE(WaitForLogAfter(mark, "Stop wallpaper"));
    screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    SetEvent(pause);
    Sleep(2500);
    CloseHandle(screensaver);
    Sleep(2500);
    const std::string after = LogAfter(mark);
    EXPECT_EQ(std::string::npos, after.find("Wallpaper paused")) << after;
    EXPECT_EQ(std::string::npos, after.find("Wallpaper resumed")) << after;
    CloseHandle(pause);

    run.Post(WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(0u, run.WaitExit(20000));
}

TEST_F(WallpaperRun, TheAutostartSwitchWritesTheRunValueAndUntickingRemovesIt)
{
    CRun run("/w /a", "");
    StartWallpaper(run);
    const std::string command = "\"" + RendererWindowsPath() + "\" /w";
    EXPECT_EQ(Lower(command), Lower(RunValue()));

    std::size_t mark = LogSize();
    run.Post(WM_COMMAND, kTrayAutorun, 0);
    ASSERT_TRUE(WaitForLogAfter(mark, "Tray: run at Windows startup off"));
    EXPECT_EQ("<missing>", RunValue());

    mark = LogSize();
    run.Post(WM_COMMAND, kTrayAutorun, 0);
    ASSERT_TRUE(WaitForLogAfter(mark, "Tray: run at Windows startup on"));
    EXPECT_EQ(Lower(command), Lower(RunValue()));

    run.Post(WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(0u, run.WaitExit(20000));
    EXPECT_EQ(Lower(command), Lower(RunValue())) << "the entry outlives the run";
}

TEST_F(WallpaperRun, ACrashAndAKilledRunLeaveTheUsersDesktopSettings)
{
    {
        CRun crash("/w /CRASHTEST", "");
        ASSERT_TRUE(crash.Started());
        EXPECT_EQ(1u, crash.WaitExit(kStartWait));
        EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
        EXPECT_EQ(kUserBackground, CurrentBackground());
        DesktopSettings record;
        EXPECT_FALSE(SavedDesktop::Read(&record));
        EXPECT_NE(std::string::npos,
                  RendererProcess::ReadLog().find("Desktop settings restored after the crash"));
    }
    // The crash report process goes on by itself; it is no wallpaper and does not
    // stand in the way of the next start.

    {
        CRun killed("/w", "");
        StartWallpaper(killed);
        TerminateProcess(killed.Handle(), 99);
        killed.WaitExit(10000);
    }
    EXPECT_EQ(kWallpaperKeyColor, CurrentBackground()) << "a killed run restores nothing itself";
    DesktopSettings record;
    ASSERT_TRUE(SavedDesktop::Read(&record)) << "but its record stays";
    EXPECT_EQ(kUserWallpaper, record.wallpaper);

    const std::size_t mark = LogSize();
    CRun next("/w", "");
    StartWallpaper(next);
    EXPECT_TRUE(WaitForLogAfter(0, "Restoring the desktop settings an earlier run left changed"));
    next.Post(WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(0u, next.WaitExit(20000));
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    (void)mark;
}
