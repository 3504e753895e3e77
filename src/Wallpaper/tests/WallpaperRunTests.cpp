// The renderer started as the wallpaper: it draws on the desktop, shows its tray icon,
// follows the tray commands (its sounds and music heard or silenced as they say),
// pauses for a screensaver, stays stopped when the user stopped it, writes the
// autostart entry and always gives the user's desktop settings back (after an exit, a
// crash and a kill). One run serves the cases in turn, as a user's would: starting the
// renderer is the expensive part.
#include <d3dx9.h>
#include <gtest/gtest.h>
#include <shellapi.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>

#include "DesktopTestSupport.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Wallpaper/DesktopRenderer.h"
#include "Engine/Wallpaper/RenderToDesktop.h"
#include "Engine/Wallpaper/TrayIcon.h"
#include "RendererProcess.h"
#include "SinkRecording.h"
#include "TestDevice.h"
#include "TestSupport.h"

using namespace DesktopTestSupport;
using RendererProcess::CRun;

namespace
{
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";
// How often a wait for what a step brings (a log line, the key colour, frames over the
// marker, a window) looks again; each waits until the entry's limit.
constexpr DWORD kLookMilliseconds = 50;
// Each recording: 3 s, of which the first second (the sounds settling) is not measured.
constexpr double kRecordSeconds = 3.0;
constexpr double kSettleSeconds = 1.0;
// The least that counts as the surf heard (RMS, full scale 1; it measures 0.03-0.11).
constexpr double kHeard = 0.002;
// The music alone is quieter (it plays softly under the surf), and a muted sink
// records exact zeros: the bounds for the music heard and for silence lie between.
constexpr double kMusicHeard = 0.0001;
constexpr double kSilence = 0.00002;
// The renderer's log lines for its sound device closed while nothing is heard and open again.
const char* const kDeviceClosed = "Sound: device closed while nothing is heard";
const char* const kDeviceOpen = "Sound: device open again";
// The desktop marker: a square of the desktop window painted in a colour no frame has.
constexpr int kMarkerSize = 64;
const COLORREF kMarker = RGB(255, 0, 255);
// What the desktop output's frames leave over the marker, as the marker table paints it
// without a renderer: any colour but the marker's.
const COLORREF kFrameStandIn = RGB(20, 90, 140);

std::string Lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(),
                   [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); });
    return text;
}

// The Run value's text, or "<missing>". A read of a value of no bytes leaves its
// out text as it was, so the text starts empty and a missing value is asked apart.
std::string RunValue()
{
    HKEY key = nullptr;
    bool present = false;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
    {
        present = RegQueryValueExA(key, kRunValue, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        RegCloseKey(key);
    }
    std::string value;
    if (!present || FAILED(Registry::ReadString(HKEY_CURRENT_USER, kRunKey, kRunValue, value, true)))
        return "<missing>";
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
bool WaitForLogAfter(std::size_t offset, const std::string& text)
{
    return EntryLimit::WaitUntil(
        [&] {
            // A new run starts its log afresh: then the whole of it is after the mark.
            const std::string log = RendererProcess::ReadLog();
            return log.find(text, log.size() >= offset ? offset : 0) != std::string::npos;
        },
        kLookMilliseconds);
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
// What a starting screensaver does: it holds its mutex and signals the wallpaper's
// pause event. The mutex is returned for the screensaver's end.
HANDLE StartAScreensaver(HANDLE pause)
{
    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    SetEvent(pause);
    return screensaver;
}

bool WaitForKeyColour()
{
    return EntryLimit::WaitUntil([] { return CurrentBackground() == kWallpaperKeyColor; }, kLookMilliseconds);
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
    std::vector<DWORD> ids;
    RendererProcess::ProcessesNamed("Verdalmont 3D Screensaver.scr", &ids);
    for (DWORD id : ids)
        if (HANDLE process = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id))
        {
            TerminateProcess(process, 0);
            WaitForSingleObject(process, EntryLimit::Remaining());
            CloseHandle(process);
        }
}

bool WaitNoRenderers()
{
    return EntryLimit::WaitUntil([] { return RendererProcess::CountRenderers() == 0; }, kLookMilliseconds);
}

// The popup menu window the run shows, waiting up to `milliseconds` for it.
HWND WaitForMenu(const CRun& run, DWORD milliseconds)
{
    return run.WindowOfClass("#32768", true, milliseconds);
}

// The marker's square on the screen.
RECT MarkerArea()
{
    const int left = GetSystemMetrics(SM_CXSCREEN) / 2 - kMarkerSize / 2,
              top = GetSystemMetrics(SM_CYSCREEN) / 2;
    return {left, top, left + kMarkerSize, top + kMarkerSize};
}

// Lets the desktop window finish the repaint that a wallpaper change or a repaint
// request left it: a message through its thread, a paint of what it still has to
// paint, and another message. Its erase would otherwise wipe a marker painted now.
void SettleDesktop()
{
    const HWND desktop = GetDesktopWindow();
    DWORD_PTR answer = 0;
    SendMessageTimeoutA(desktop, WM_NULL, 0, 0, SMTO_NORMAL, EntryLimit::Remaining(), &answer);
    RedrawWindow(desktop, nullptr, nullptr, RDW_ERASENOW | RDW_UPDATENOW);
    SendMessageTimeoutA(desktop, WM_NULL, 0, 0, SMTO_NORMAL, EntryLimit::Remaining(), &answer);
}

void PaintMarker()
{
    SettleDesktop();
    const RECT area = MarkerArea();
    HDC desktop = GetDC(GetDesktopWindow());
    HBRUSH brush = CreateSolidBrush(kMarker);
    FillRect(desktop, &area, brush);
    DeleteObject(brush);
    ReleaseDC(GetDesktopWindow(), desktop);
}

// The visible top-level windows over the marker (class, process, rectangle) and their
// part of it: the screen DC reads the desktop window only where no window lies on it
// (its pixels elsewhere answer CLR_INVALID), and what the screen shows there is the
// window, not the desktop.
struct WindowsOver
{
    std::string names;
    std::vector<RECT> parts;
};

WindowsOver WindowsOverTheMarker()
{
    struct Search
    {
        RECT marker;
        WindowsOver found;
    } search;
    search.marker = MarkerArea();
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            Search& search = *reinterpret_cast<Search*>(data);
            RECT rect = {}, overlap = {};
            if (!IsWindowVisible(window) || !GetWindowRect(window, &rect) ||
                !IntersectRect(&overlap, &rect, &search.marker))
                return TRUE;
            char name[64] = "";
            GetClassNameA(window, name, sizeof(name));
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            char line[200];
            std::snprintf(line, sizeof(line), " [%s of process %lu at %ld,%ld-%ld,%ld]", name,
                          static_cast<unsigned long>(process), rect.left, rect.top, rect.right, rect.bottom);
            search.found.names += line;
            search.found.parts.push_back(overlap);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// What the marker's sampled pixels show now. A pixel that a window lies on, or that
// the screen DC does not give (CLR_INVALID), is unreadable: it shows neither the
// marker nor a frame, and every check below fails while there is one.
struct MarkerSample
{
    long marker = 0;
    long unreadable = 0;
    std::map<COLORREF, int> others;
    std::string windows;

    long Others() const
    {
        long count = 0;
        for (const auto& entry : others)
            count += entry.second;
        return count;
    }
};

MarkerSample SampleMarker()
{
    MarkerSample sample;
    const WindowsOver over = WindowsOverTheMarker();
    sample.windows = over.names;
    const RECT area = MarkerArea();
    HDC screen = GetDC(nullptr);
    for (int y = area.top; y < area.bottom; y += 4)
        for (int x = area.left; x < area.right; x += 4)
        {
            const POINT point = {x, y};
            bool hidden = false;
            for (const RECT& part : over.parts)
                hidden = hidden || PtInRect(&part, point);
            const COLORREF pixel = hidden ? CLR_INVALID : GetPixel(screen, x, y);
            if (pixel == CLR_INVALID)
                ++sample.unreadable;
            else if (pixel == kMarker)
                ++sample.marker;
            else
                ++sample.others[pixel];
        }
    ReleaseDC(nullptr, screen);
    return sample;
}

long MarkerPixels()
{
    return (kMarkerSize / 4) * (kMarkerSize / 4);
}

// The marker shows whole, every sampled pixel read.
bool MarkerShows()
{
    return SampleMarker().marker == MarkerPixels();
}

// Frames cover the marker: every sampled pixel read, none of them the marker.
bool MarkerCovered()
{
    const MarkerSample sample = SampleMarker();
    return sample.unreadable == 0 && sample.marker == 0;
}

// What a failed marker check saw: the pixels it could not read, the screen's size,
// what the screen DC clips to, and the windows that lie over the marker.
std::string ScreenReport(const MarkerSample& sample)
{
    HDC screen = GetDC(nullptr);
    RECT clip = {};
    GetClipBox(screen, &clip);
    ReleaseDC(nullptr, screen);
    RECT desktop = {};
    GetWindowRect(GetDesktopWindow(), &desktop);
    char line[300];
    std::snprintf(line, sizeof(line),
                  "; %ld of %ld pixels unreadable, screen %dx%d (virtual %d,%d %dx%d), desktop window "
                  "%ld,%ld-%ld,%ld, screen DC clip %ld,%ld-%ld,%ld",
                  sample.unreadable, MarkerPixels(), GetSystemMetrics(SM_CXSCREEN),
                  GetSystemMetrics(SM_CYSCREEN), GetSystemMetrics(SM_XVIRTUALSCREEN),
                  GetSystemMetrics(SM_YVIRTUALSCREEN), GetSystemMetrics(SM_CXVIRTUALSCREEN),
                  GetSystemMetrics(SM_CYVIRTUALSCREEN), desktop.left, desktop.top, desktop.right,
                  desktop.bottom, clip.left, clip.top, clip.right, clip.bottom);
    return line + std::string("; windows over the marker:") +
           (sample.windows.empty() ? " none" : sample.windows);
}

// True when frames reach the desktop window: the marker painted now is drawn over
// before the entry's limit.
testing::AssertionResult FramesCoverTheMarker()
{
    PaintMarker();
    if (EntryLimit::WaitUntil(MarkerCovered, kLookMilliseconds))
        return testing::AssertionSuccess();
    const MarkerSample sample = SampleMarker();
    return testing::AssertionFailure()
           << sample.marker << " pixels still show the marker" << ScreenReport(sample);
}

// True when no frame reaches the desktop window: the marker painted now still shows
// whole, every sampled pixel of it, once `step` has brought what a frame would follow
// (the change the program let go, and a command's round trip through its loop). A
// failure names what it saw instead.
testing::AssertionResult TheMarkerStays(const std::function<void()>& step)
{
    PaintMarker();
    step();
    const MarkerSample sample = SampleMarker();
    if (sample.marker == MarkerPixels())
        return testing::AssertionSuccess();
    testing::AssertionResult failure = testing::AssertionFailure();
    failure << sample.marker << " of " << MarkerPixels()
            << " pixels show the marker; other colours:" << std::hex;
    for (const auto& [colour, count] : sample.others)
        failure << " " << colour << " (" << std::dec << count << " pixels)" << std::hex;
    failure << std::dec << ScreenReport(sample);
    return failure;
}

// The level of what the sound server's sink puts out now.
double Level(const char* name)
{
    std::string error;
    const std::vector<double> mono =
        SinkRecording::Record(name + std::string(".raw"), kRecordSeconds, &error);
    EXPECT_EQ("", error) << name;
    const double rms = SinkRecording::Rms(mono, kSettleSeconds);
    std::printf("[ level    ] %s: RMS %.5f\n", name, rms);
    return rms;
}

// The marker checks see the desktop window only: a window of ours over the marker,
// whole or in part, hides it from them and each check fails saying so, as it does
// when a window of the renderer or another program lies there. Frames over the marker
// count as covering it only where every pixel is read: a window over a quarter of it
// leaves most of it readable, and the frames under the window are not seen.
TEST(DesktopMarker, AWindowOverTheMarkerHidesItFromEveryCheck)
{
    struct Case
    {
        const char* name;
        bool frames;      // the frames' stand-in painted over the whole marker
        int coveredWidth; // of the marker, from its left; 0: no window
        bool shows, covered, stays;
    };
    const Case cases[] = {
        {"no window", false, 0, true, false, true},
        {"a window over its left half", false, kMarkerSize / 2, false, false, false},
        {"a window over all of it", false, kMarkerSize, false, false, false},
        {"frames over all of it", true, 0, false, true, false},
        {"frames over it and a window over its left quarter", true, kMarkerSize / 4, false, false, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const RECT area = MarkerArea();
        HWND window = nullptr;
        if (c.coveredWidth > 0)
        {
            window = CreateWindowExA(WS_EX_TOPMOST | WS_EX_TOOLWINDOW, "STATIC", "over the marker",
                                     WS_POPUP | WS_VISIBLE, area.left, area.top - 8, c.coveredWidth,
                                     kMarkerSize + 16, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
            ASSERT_NE(nullptr, window);
            UpdateWindow(window);
        }
        // The frames go over the marker after it is painted, as the renderer's do.
        const auto paintFrames = [&] {
            if (!c.frames)
                return;
            HDC desktop = GetDC(GetDesktopWindow());
            HBRUSH brush = CreateSolidBrush(kFrameStandIn);
            FillRect(desktop, &area, brush);
            DeleteObject(brush);
            ReleaseDC(GetDesktopWindow(), desktop);
        };
        PaintMarker();
        paintFrames();
        EXPECT_EQ(c.shows, MarkerShows()) << ScreenReport(SampleMarker());
        EXPECT_EQ(c.covered, MarkerCovered()) << ScreenReport(SampleMarker());
        const testing::AssertionResult stays = TheMarkerStays(paintFrames);
        EXPECT_EQ(c.stays, static_cast<bool>(stays)) << stays.message();
        if (window)
        {
            EXPECT_NE(std::string::npos, SampleMarker().windows.find("Static"))
                << "the report names the window";
            DestroyWindow(window);
        }
    }
}

// One renderer run that the cases of the suite share in their order; each case starts
// from where the one before left it (running, autostart on, sounds and music on).
class WallpaperRun : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        s_pUser = std::make_unique<CUserDesktop>();
        WaitNoRenderers();
        // A screensaver run that another test ended by force could not give back the
        // system's "a screensaver is running" flag, and the wallpaper rests while it
        // is set: no screensaver runs now.
        SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
        RendererProcess::DeleteLog();
        DeleteRunValue();
        RendererProcess::ClearSettings();
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "SoundsInWallpaper", "2: 1");
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "MusicInWallpaper", "2: 1");
        // The shore's own defaults are below full volume; the quiet music needs it full.
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "SoundsVolumePercentage", "2: 100");
        RendererProcess::WriteSetting(RendererProcess::kSettingsKey, "MusicVolumePercentage", "2: 100");
        // Painted before the start: the first frames must cover it.
        PaintMarker();
        s_bMarkerPainted = MarkerShows();
        s_pRun = std::make_unique<CRun>("/w /a", "");
    }
    static void TearDownTestSuite()
    {
        // A run a failed case left behind (the restarted one, say) is asked to end.
        if (RendererProcess::CountRenderers() > 0)
            if (HANDLE quit = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper event"))
            {
                SetEvent(quit);
                CloseHandle(quit);
                WaitNoRenderers();
            }
        s_pRun.reset();
        DeleteRunValue();
        RendererProcess::ClearSettings();
        s_pUser.reset();
    }

    static CRun& Run() { return *s_pRun; }

    // The run is there to be talked to.
    static void ExpectRunning()
    {
        ASSERT_TRUE(s_pRun && s_pRun->IsRunning())
            << "the shared run has ended: " << RendererProcess::ReadLog();
    }

    static std::unique_ptr<CUserDesktop> s_pUser;
    static std::unique_ptr<CRun> s_pRun;
    static bool s_bMarkerPainted;
};

std::unique_ptr<CUserDesktop> WallpaperRun::s_pUser;
std::unique_ptr<CRun> WallpaperRun::s_pRun;
bool WallpaperRun::s_bMarkerPainted = false;

// Waits until a run has started its wallpaper: its tray icon is there (the log may
// still be an earlier run's) and the desktop shows the key colour.
void StartWallpaper(const CRun& run)
{
    ASSERT_TRUE(run.Started());
    const HWND window = run.Window();
    ASSERT_NE(nullptr, window);
    EntryLimit::WaitUntil([&] { return TrayIconExists(window) || !run.IsRunning(); }, kLookMilliseconds);
    ASSERT_TRUE(TrayIconExists(window)) << RendererProcess::ReadLog();
    ASSERT_TRUE(WaitForKeyColour()) << RendererProcess::ReadLog();
}

// Waits until the desktop shows the user's wallpaper and background colour again
// (giving them back broadcasts the change to every window, which takes a while).
bool WaitForUserDesktop()
{
    return EntryLimit::WaitUntil(
        [] { return CurrentWallpaper() == kUserWallpaper && CurrentBackground() == kUserBackground; },
        kLookMilliseconds);
}

// Opens the tray menu with a right click on the icon; the menu window, or null.
HWND OpenTrayMenu(const CRun& run)
{
    run.Post(kTrayCallbackMessage, kTrayIconId, WM_RBUTTONUP);
    return WaitForMenu(run, EntryLimit::Remaining());
}

void PressInMenu(HWND menu, WPARAM key)
{
    PostMessageA(menu, WM_KEYDOWN, key, 0);
    PostMessageA(menu, WM_KEYUP, key, 0);
}

// Sends a tray command to the run and waits for the log line it leaves.
testing::AssertionResult Command(const CRun& run, UINT id, const std::string& line)
{
    const std::size_t mark = LogSize();
    const testing::AssertionResult posted = run.Post(WM_COMMAND, id, 0);
    if (!posted)
        return posted;
    if (!WaitForLogAfter(mark, line))
        return testing::AssertionFailure() << "no \"" << line << "\" in the log after the command; it has: "
                                           << LogAfter(mark);
    return testing::AssertionSuccess();
}

// A command's round trip through the run's loop, twice: the second command is posted
// only once the first was handled, so the loop has been through its drawing step
// between them, and a frame it was to draw after what came before is drawn. The
// autostart entry is switched off and on again, as it was.
testing::AssertionResult RoundTrip(const CRun& run)
{
    if (!Command(run, kTrayAutorun, "Tray: run at Windows startup off") ||
        !Command(run, kTrayAutorun, "Tray: run at Windows startup on"))
        return testing::AssertionFailure()
               << "the autostart command went unanswered: " << RendererProcess::ReadLog();
    return testing::AssertionSuccess();
}
} // namespace

TEST_F(WallpaperRun, DrawsIntoTheDesktopWithItsTrayIconAndWritesTheAutostartEntry)
{
    ASSERT_TRUE(s_bMarkerPainted) << "the marker shows on the desktop before the start";
    // The loading screen shows on the desktop: the marker is drawn over before the
    // scene's first frame (whose log line comes before it is drawn).
    // Looked at often, to see the loading screen however briefly it shows.
    constexpr DWORD kLoadingLookMilliseconds = 20;
    bool coveredWhileLoading = false;
    EntryLimit::WaitUntil(
        [&] {
            const bool covered = MarkerCovered();
            if (RendererProcess::ReadLog().find("Total video memory used") != std::string::npos)
                return true;
            coveredWhileLoading = covered;
            return coveredWhileLoading || !Run().IsRunning();
        },
        kLoadingLookMilliseconds);
    EXPECT_TRUE(coveredWhileLoading) << "the loading screen reaches the desktop";
    StartWallpaper(Run());
    const std::string log = RendererProcess::ReadLog();
    EXPECT_NE(std::string::npos, log.find("Bad overlay caps.")) << "Wine offers no overlay";
    EXPECT_NE(std::string::npos, log.find("GDI renderer draws into the desktop window.")) << log;
    EXPECT_TRUE(TrayIconExists(Run().Window()));
    // A shell that starts again has lost the icon; its "TaskbarCreated" brings it back.
    NOTIFYICONDATAA record = {};
    record.cbSize = sizeof(record);
    record.hWnd = Run().Window();
    record.uID = kTrayIconId;
    Shell_NotifyIconA(NIM_DELETE, &record);
    EXPECT_FALSE(TrayIconExists(Run().Window()));
    Run().Post(RegisterWindowMessageA("TaskbarCreated"), 0, 0);
    EXPECT_TRUE(EntryLimit::WaitUntil([] { return TrayIconExists(Run().Window()); }, kLookMilliseconds))
        << "the icon is there again";
    const std::string path = RendererProcess::RendererPath();
    EXPECT_EQ(Lower(path.substr(0, path.rfind('\\') + 1) + "Background.bmp"), Lower(CurrentWallpaper()));
    EXPECT_EQ("2", CurrentStyle());
    EXPECT_EQ(Lower("\"" + path + "\" /w"), Lower(RunValue())) << "/a writes the autostart entry";

    // Sounds load after the scene, so the first frame can come well after the icon;
    // then the sounds fade in over three seconds.
    ASSERT_TRUE(Run().WaitFirstFrame()) << RendererProcess::ReadLog();
    // A frame of the shore takes a while on a busy machine: the frames have until the
    // entry's limit to cover the marker. The wait lasts at least as long as the sounds'
    // fade-in (on the wall clock), for the next case to hear them in full.
    constexpr DWORD kSoundsFadeInMilliseconds = 3500;
    const DWORD fadeStart = GetTickCount();
    const bool covered = EntryLimit::WaitUntil(
        [&] { return MarkerCovered() && GetTickCount() - fadeStart >= kSoundsFadeInMilliseconds; },
        kLookMilliseconds);
    KeepScreen("WallpaperOnTheDesktop.png");
    EXPECT_TRUE(covered) << "the frames reach the desktop window" << ScreenReport(SampleMarker());
}

TEST_F(WallpaperRun, TheTrayMenuOpensAndItsSoundAndMusicSwitchesAreHeard)
{
    ExpectRunning();
    const double both = Level("both");
    EXPECT_GT(both, kHeard) << "sounds and music switched on for the wallpaper are heard";

    // A right click opens the menu on its own thread; dismissing it changes nothing.
    std::size_t mark = LogSize();
    HWND menu = OpenTrayMenu(Run());
    ASSERT_NE(nullptr, menu) << "the tray menu opens";
    PressInMenu(menu, VK_ESCAPE);
    EXPECT_TRUE(EntryLimit::WaitUntil([] { return WaitForMenu(Run(), 0) == nullptr; }, kLookMilliseconds))
        << "Escape closes the menu";
    Run().Post(WM_COMMAND, 0, 0);

    // "Enable sounds" is the fourth item a keyboard reaches (Start, Stop, Restart, and
    // the separators skipped); choosing it switches the sounds off.
    menu = OpenTrayMenu(Run());
    ASSERT_NE(nullptr, menu);
    for (int i = 0; i < 4; ++i)
        PressInMenu(menu, VK_DOWN);
    PressInMenu(menu, VK_RETURN);
    ASSERT_TRUE(WaitForLogAfter(mark, "Tray: sounds off")) << LogAfter(mark);
    // Handled before it, the empty command and the closed menu did nothing.
    const std::string handled = LogAfter(mark);
    const std::string beforeSounds = handled.substr(0, handled.find("Tray: sounds off"));
    EXPECT_EQ(std::string::npos, beforeSounds.find("Stop wallpaper")) << handled;
    EXPECT_EQ(std::string::npos, beforeSounds.find("Tray:")) << handled;
    EXPECT_EQ("2: 0", RendererProcess::ReadSetting(RendererProcess::kSettingsKey, "SoundsInWallpaper"));
    EXPECT_GT(Level("music_alone"), kMusicHeard) << "the music goes on";

    ASSERT_TRUE(Command(Run(), kTrayMusic, "Tray: music off"));
    EXPECT_EQ("2: 0", RendererProcess::ReadSetting(RendererProcess::kSettingsKey, "MusicInWallpaper"));
    EXPECT_LT(Level("both_off"), kSilence);
    // Nothing heard: with the monitor off the sound device closes, and opens with it.
    mark = LogSize();
    ASSERT_TRUE(Run().SendMonitorPower(false));
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceClosed)) << LogAfter(mark);
    mark = LogSize();
    ASSERT_TRUE(Run().SendMonitorPower(true));
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceOpen)) << LogAfter(mark);

    ASSERT_TRUE(Command(Run(), kTraySounds, "Tray: sounds on"));
    EXPECT_EQ("2: 1", RendererProcess::ReadSetting(RendererProcess::kSettingsKey, "SoundsInWallpaper"));
    EXPECT_GT(Level("sounds_alone"), kHeard);

    ASSERT_TRUE(Command(Run(), kTrayMusic, "Tray: music on"));
    EXPECT_EQ("2: 1", RendererProcess::ReadSetting(RendererProcess::kSettingsKey, "MusicInWallpaper"));
    EXPECT_GT(Level("both_again"), kHeard);
}

TEST_F(WallpaperRun, AStoppedWallpaperIsSilentAndStaysStoppedWhenTheMonitorComesBack)
{
    ExpectRunning();
    std::size_t mark = LogSize();
    ASSERT_TRUE(Command(Run(), kTrayStop, "Stop wallpaper"));
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceClosed)) << LogAfter(mark);
    EXPECT_LT(Level("stopped"), kSilence) << "neither the surf nor the music";
    EXPECT_TRUE(WaitForUserDesktop()) << "stopped, the desktop is the user's again";

    // The marker goes on before the monitor's return: a frame drawn on it would come
    // in the loop's next pass, which the round trip waits for.
    mark = LogSize();
    EXPECT_TRUE(TheMarkerStays([&] {
        ASSERT_TRUE(Run().SendMonitorPower(false));
        ASSERT_TRUE(Run().SendMonitorPower(true));
        EXPECT_TRUE(WaitForLogAfter(mark, "Monitor On")) << LogAfter(mark);
        EXPECT_TRUE(RoundTrip(Run()));
    })) << "no frame is drawn after the monitor came back";
    EXPECT_EQ(std::string::npos, LogAfter(mark).find(kDeviceOpen)) << "nor the sound device opened";

    mark = LogSize();
    ASSERT_TRUE(Command(Run(), kTrayStart, "Start wallpaper: composition Disabled"));
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceOpen)) << LogAfter(mark);
    EXPECT_TRUE(WaitForKeyColour());
    EXPECT_NE(kUserWallpaper, CurrentWallpaper());
    EXPECT_TRUE(FramesCoverTheMarker()) << "frames over the marker";
    EXPECT_GT(Level("started_again"), kHeard);

    // A running wallpaper rests while the monitor is off and goes on when it is back;
    // the sounds the user let play in it go on meanwhile.
    mark = LogSize();
    ASSERT_TRUE(Run().SendMonitorPower(false));
    EXPECT_TRUE(WaitForLogAfter(mark, "Monitor Off")) << LogAfter(mark);
    // The frame drawn before the monitor went off has reached the desktop.
    EXPECT_TRUE(RoundTrip(Run()));
    // The marker stays through the recording of what is heard, and another round trip.
    double level = 0.0;
    EXPECT_TRUE(TheMarkerStays([&] {
        level = Level("monitor_off");
        EXPECT_TRUE(RoundTrip(Run()));
    }));
    EXPECT_GT(level, kHeard);
    EXPECT_EQ(std::string::npos, LogAfter(mark).find(kDeviceClosed)) << LogAfter(mark);
    ASSERT_TRUE(Run().SendMonitorPower(true));
    EXPECT_TRUE(FramesCoverTheMarker()) << "frames over the marker";
}

TEST_F(WallpaperRun, AScreensaverStartPausesItAndItsEndResumesItButAStoppedOneStaysStopped)
{
    ExpectRunning();
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    ASSERT_NE(nullptr, pause);

    std::size_t mark = LogSize();
    HANDLE screensaver = StartAScreensaver(pause);
    EXPECT_TRUE(WaitForLogAfter(mark, "Wallpaper paused: a screensaver has started")) << LogAfter(mark);
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceClosed)) << LogAfter(mark);
    EXPECT_LT(Level("paused"), kSilence) << "neither the surf nor the music";
    EXPECT_EQ(std::string::npos, RendererProcess::ReadLog().find("Wallpaper resumed", mark))
        << "paused while the screensaver runs";
    // Its end: the mutex released and closed.
    ReleaseMutex(screensaver);
    CloseHandle(screensaver);
    EXPECT_TRUE(WaitForLogAfter(mark, "Wallpaper resumed: the screensaver has ended")) << LogAfter(mark);
    EXPECT_TRUE(WaitForLogAfter(mark, kDeviceOpen)) << LogAfter(mark);
    EXPECT_GT(Level("resumed"), kHeard);
    // The music, kept in its stream while the device was closed, plays on as well.
    ASSERT_TRUE(Command(Run(), kTraySounds, "Tray: sounds off"));
    EXPECT_GT(Level("resumed_music"), kMusicHeard);
    ASSERT_TRUE(Command(Run(), kTraySounds, "Tray: sounds on"));

    // Stopped, it takes a screensaver's start as it comes and lets it go: left waiting,
    // the signal paused the wallpaper as soon as the user started it again.
    mark = LogSize();
    ASSERT_TRUE(Command(Run(), kTrayStop, "Stop wallpaper"));
    screensaver = StartAScreensaver(pause);
    EXPECT_TRUE(WaitForLogAfter(mark, "A screensaver has started; the wallpaper is not running"))
        << LogAfter(mark);
    CloseHandle(screensaver);
    CloseHandle(pause);
    ASSERT_TRUE(Command(Run(), kTrayStart, "Start wallpaper: composition Disabled"));
    ASSERT_TRUE(Command(Run(), kTraySounds, "Tray: sounds off"));
    ASSERT_TRUE(Command(Run(), kTraySounds, "Tray: sounds on"));
    const std::string after = LogAfter(mark);
    EXPECT_EQ(std::string::npos, after.find("Wallpaper paused")) << after;
    EXPECT_EQ(std::string::npos, after.find("Wallpaper resumed")) << after;
}

TEST_F(WallpaperRun, ChoosingAnotherDesktopWallpaperStopsIt)
{
    ExpectRunning();
    // What the system's desktop settings leave in the registry. (Wine keeps each
    // process's own copy of the wallpaper path, so the system call would not reach the
    // run's copy; the registry value is what the run watches.)
    const char* const desktopKey = "Control Panel\\Desktop";
    std::string before;
    Registry::ReadString(HKEY_CURRENT_USER, desktopKey, "WallPaper", before, false);
    std::size_t mark = LogSize();
    Registry::WriteString(HKEY_CURRENT_USER, desktopKey, "WallPaper", "C:\\users\\Public\\Another Beach.bmp",
                          false);
    EXPECT_TRUE(WaitForLogAfter(mark, "Stop wallpaper")) << LogAfter(mark);

    // Stopped, another change is no reason to do anything.
    mark = LogSize();
    Registry::WriteString(HKEY_CURRENT_USER, desktopKey, "WallPaper", before, false);
    EXPECT_TRUE(
        WaitForLogAfter(mark, "Desktop wallpaper now \"" + before + "\"; the wallpaper is not running"))
        << LogAfter(mark);
    EXPECT_EQ(std::string::npos, LogAfter(mark).find("Stop wallpaper")) << LogAfter(mark);
    ASSERT_TRUE(Command(Run(), kTrayStart, "Start wallpaper: composition Disabled"));
    EXPECT_TRUE(WaitForKeyColour());
}

TEST_F(WallpaperRun, AWallpaperChosenWhileAScreensaverRunsStopsItWhenTheScreensaverEnds)
{
    ExpectRunning();
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    ASSERT_NE(nullptr, pause);
    std::size_t mark = LogSize();
    HANDLE screensaver = StartAScreensaver(pause);
    ASSERT_TRUE(WaitForLogAfter(mark, "Wallpaper paused: a screensaver has started")) << LogAfter(mark);

    // The user picks another desktop wallpaper while the screensaver runs.
    const char* const desktopKey = "Control Panel\\Desktop";
    std::string before;
    Registry::ReadString(HKEY_CURRENT_USER, desktopKey, "WallPaper", before, false);
    mark = LogSize();
    Registry::WriteString(HKEY_CURRENT_USER, desktopKey, "WallPaper", "C:\\users\\Public\\Another Beach.bmp",
                          false);
    EXPECT_TRUE(WaitForLogAfter(
        mark, "Desktop wallpaper now \"C:\\users\\Public\\Another Beach.bmp\" during the pause"))
        << LogAfter(mark);
    EXPECT_EQ(std::string::npos, LogAfter(mark).find("Stop wallpaper"))
        << "paused while the screensaver runs";
    ReleaseMutex(screensaver);
    CloseHandle(screensaver);
    CloseHandle(pause);
    // Its end does not bring the wallpaper back over the user's choice.
    EXPECT_TRUE(WaitForLogAfter(mark, "Stop wallpaper")) << LogAfter(mark);
    EXPECT_NE(std::string::npos,
              LogAfter(mark).find(
                  "Wallpaper not resumed: another desktop wallpaper was chosen while it was paused"))
        << LogAfter(mark);
    EXPECT_EQ(std::string::npos, LogAfter(mark).find("Wallpaper resumed")) << LogAfter(mark);

    // Seen while stopped, the change back is let go before the start.
    mark = LogSize();
    Registry::WriteString(HKEY_CURRENT_USER, desktopKey, "WallPaper", before, false);
    EXPECT_TRUE(
        WaitForLogAfter(mark, "Desktop wallpaper now \"" + before + "\"; the wallpaper is not running"))
        << LogAfter(mark);
    ASSERT_TRUE(Command(Run(), kTrayStart, "Start wallpaper: composition Disabled"));
    EXPECT_TRUE(WaitForKeyColour());
}

TEST_F(WallpaperRun, TheSettingsCommandStartsOurOwnProgramAndTheAutostartTickFollowsTheEntry)
{
    ExpectRunning();
    const std::string path = RendererProcess::RendererPath();
    const std::string folder = path.substr(0, path.rfind('\\') + 1);
    EXPECT_TRUE(
        Command(Run(), kTraySettings,
                "Opening settings window: \"" + folder + "Verdalmont 3D Screensaver.scr\" /c ... succeeded"))
        << RendererProcess::ReadLog();
    EndSettingsPrograms();
    EXPECT_TRUE(Run().IsRunning());

    const std::string command = "\"" + path + "\" /w";
    ASSERT_TRUE(Command(Run(), kTrayAutorun, "Tray: run at Windows startup off"));
    EXPECT_EQ("", RunValue()) << "off leaves the entry, empty";
    ASSERT_TRUE(Command(Run(), kTrayAutorun, "Tray: run at Windows startup on"));
    EXPECT_EQ(Lower(command), Lower(RunValue()));

    // Autostart turned off elsewhere (the settings program leaves an empty entry; a user
    // may remove it), then the renderer is asked to read the registry again: the tick
    // follows, so the next toggle is on.
    const struct
    {
        const char* what;
        bool removed;
    } offs[] = {{"an empty entry", false}, {"the entry removed", true}};
    for (const auto& off : offs)
    {
        SCOPED_TRACE(off.what);
        if (off.removed)
            DeleteRunValue();
        else
            ASSERT_TRUE(SUCCEEDED(Registry::WriteString(HKEY_CURRENT_USER, kRunKey, kRunValue, "", true)));
        const std::size_t mark = LogSize();
        Run().Post(RegisterWindowMessageA("HalcyraReloadRegInfoMessage"), 0, 0);
        ASSERT_TRUE(WaitForLogAfter(mark, "Reload message received"));
        ASSERT_TRUE(Command(Run(), kTrayAutorun, "Tray: run at Windows startup on"));
        EXPECT_EQ(Lower(command), Lower(RunValue()));
    }
}

TEST_F(WallpaperRun, RestartHandsOverAndAKilledRunIsRepairedByTheNextStartWhichEndsCleanly)
{
    ExpectRunning();
    // The new run takes over: this one ends, and the new one starts its own log.
    ASSERT_TRUE(Run().Post(WM_COMMAND, kTrayRestart, 0));
    EXPECT_EQ(0u, Run().WaitExit()) << RendererProcess::ReadLog();
    HWND window = nullptr;
    EntryLimit::WaitUntil(
        [&] {
            window = FindWindowA("Direct3D Window", nullptr);
            if (window && !TrayIconExists(window))
                window = nullptr;
            return window != nullptr;
        },
        kLookMilliseconds);
    ASSERT_NE(nullptr, window) << "the new run shows its tray icon";
    EXPECT_EQ(1, RendererProcess::CountRenderers());
    ASSERT_TRUE(WaitForKeyColour());

    // Killed outright, it restores nothing itself, but its record stays.
    DWORD id = 0;
    GetWindowThreadProcessId(window, &id);
    HANDLE restarted = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id);
    ASSERT_NE(nullptr, restarted);
    TerminateProcess(restarted, 99);
    WaitForSingleObject(restarted, EntryLimit::Remaining());
    CloseHandle(restarted);
    EXPECT_EQ(kWallpaperKeyColor, CurrentBackground()) << "a killed run restores nothing itself";
    DesktopSettings record;
    ASSERT_TRUE(SavedDesktop::Read(&record)) << "but its record stays";
    EXPECT_EQ(kUserWallpaper, record.wallpaper);

    RendererProcess::DeleteLog();
    CRun next("/w", "");
    StartWallpaper(next);
    EXPECT_TRUE(WaitForLogAfter(0, "Restoring the desktop settings an earlier run left changed"))
        << RendererProcess::ReadLog();

    // A normal end gives the desktop back and takes the icon away; the autostart entry
    // outlives the run.
    window = next.Window();
    next.Post(WM_COMMAND, kTrayExit, 0);
    EXPECT_EQ(0u, next.WaitExit());
    EXPECT_FALSE(TrayIconExists(window));
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    EXPECT_EQ("0", CurrentStyle());
    EXPECT_FALSE(SavedDesktop::Read(&record));
    std::string missing;
    EXPECT_TRUE(RendererProcess::LogHasInOrder(
        RendererProcess::ReadLog(), {"Tray: exit", "Wallpaper mode ended: desktop settings restored"},
        &missing))
        << missing;
    EXPECT_EQ(Lower("\"" + RendererProcess::RendererPath() + "\" /w"), Lower(RunValue()));
}

TEST(WallpaperCrash, ACrashCaughtByTheHookGivesTheUsersDesktopSettingsBack)
{
    ASSERT_TRUE(WaitNoRenderers()) << "a renderer of an earlier test still runs";
    CUserDesktop user;
    RendererProcess::DeleteLog();
    CRun crash("/w /CRASHTEST", "");
    ASSERT_TRUE(crash.Started());
    EXPECT_EQ(1u, crash.WaitExit());
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    DesktopSettings record;
    EXPECT_FALSE(SavedDesktop::Read(&record));
    EXPECT_NE(std::string::npos,
              RendererProcess::ReadLog().find("Desktop settings restored after the crash"));
}
