// The wallpaper mode in process, over a host that records what it is asked: the
// menu's items and ticks as the switches stand, and what its commands change.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "Engine/Wallpaper/Autorun.h"
#include "Engine/Wallpaper/WallpaperMode.h"
#include "EntryLimit.h"

namespace
{
class CRecordingHost : public WallpaperHost
{
public:
    explicit CRecordingHost(HWND window) : m_hWindow(window) {}

    HWND MainWindow() override { return m_hWindow; }
    void SetActive(bool on) override { active = on; }
    void RebaseClock() override {}
    bool SoundsInWallpaper() override { return sounds; }
    bool MusicInWallpaper() override { return music; }
    void MuteWallpaperSound() override { ++mutes; }
    void UnmuteWallpaperSound() override { ++unmutes; }
    void ToggleSoundsInWallpaper() override { sounds = !sounds; }
    void ToggleMusicInWallpaper() override { music = !music; }
    bool ShowsSoundItem() override { return true; }
    bool ShowsMusicItem() override { return true; }
    bool DisplayModeChanged() override { return false; }
    std::string Translate(const std::string& text) override { return "~" + text; }
    void CloseLog() override {}
    RenderToDesktop* DesktopManager() override { return nullptr; }
    bool IsAttached() override { return false; }
    std::string FullName() override { return "ModeTest 3D Screensaver"; }

    bool active = false;
    bool sounds = true;
    bool music = false;
    int mutes = 0;
    int unmutes = 0;

private:
    HWND m_hWindow;
};

// The flags of the item with `id`; ~0 when the menu has no such item.
UINT FlagsOf(const std::vector<TrayMenuItem>& items, UINT id, std::string* pText = nullptr)
{
    for (const TrayMenuItem& item : items)
        if (item.id == id)
        {
            if (pText)
                *pText = item.text;
            return item.flags;
        }
    return ~0u;
}

void Command(WallpaperMode& mode, HWND window, UINT id)
{
    LRESULT result = -1;
    EXPECT_TRUE(mode.OnMessage(window, WM_COMMAND, id, 0, &result));
    EXPECT_EQ(0, result);
}
} // namespace

TEST(WallpaperMode, TheMenuTicksFollowTheSwitchesAndTheCommandsReachTheApplication)
{
    const UINT greyed = MF_GRAYED | MF_DISABLED;
    HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    CRecordingHost host(window);
    {
        WallpaperMode mode(host, "ModeTest 3D Animated Wallpaper", nullptr);
        mode.Begin();
        EXPECT_TRUE(mode.IsRunning());
        EXPECT_TRUE(host.active);

        std::string text;
        std::vector<TrayMenuItem> items = mode.MenuItems();
        EXPECT_EQ(greyed, FlagsOf(items, kTrayStart));
        EXPECT_EQ(0u, FlagsOf(items, kTrayStop));
        EXPECT_EQ(static_cast<UINT>(MF_CHECKED), FlagsOf(items, kTraySounds, &text));
        EXPECT_EQ("~Enable sounds", text) << "translated";
        EXPECT_EQ(0u, FlagsOf(items, kTrayMusic, &text));
        EXPECT_EQ("~Enable music", text);

        Command(mode, window, kTrayMusic);
        Command(mode, window, kTraySounds);
        items = mode.MenuItems();
        EXPECT_EQ(0u, FlagsOf(items, kTraySounds));
        EXPECT_EQ(static_cast<UINT>(MF_CHECKED), FlagsOf(items, kTrayMusic));

        // Stopped: the sound is silenced, and the menu offers the start.
        Command(mode, window, kTrayStop);
        EXPECT_FALSE(mode.IsRunning());
        EXPECT_FALSE(host.active);
        EXPECT_EQ(1, host.mutes);
        items = mode.MenuItems();
        EXPECT_EQ(0u, FlagsOf(items, kTrayStart));
        EXPECT_EQ(greyed, FlagsOf(items, kTrayStop));

        // A dismissed menu's id 0 changes nothing.
        Command(mode, window, 0);
        EXPECT_FALSE(mode.IsRunning());

        Command(mode, window, kTrayStart);
        EXPECT_TRUE(mode.IsRunning());
        EXPECT_TRUE(host.active);
        EXPECT_EQ(1, host.unmutes);
        mode.End();
    }
    DestroyWindow(window);
}

namespace
{
const char* const kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
const char* const kRunValue = "HalcyraAnimatedWallpaper";
const char* const kMissing = "<missing>";

// The Run value's stored bytes as they are (no zero taken off), or kMissing.
std::string RunValueBytes()
{
    std::string bytes = kMissing;
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return bytes;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, kRunValue, nullptr, &type, nullptr, &size) == ERROR_SUCCESS && type == REG_SZ)
    {
        bytes.assign(size, '\0');
        if (RegQueryValueExA(key, kRunValue, nullptr, &type, reinterpret_cast<BYTE*>(&bytes[0]), &size) !=
            ERROR_SUCCESS)
            bytes = "<unreadable>";
        bytes.resize(size);
    }
    RegCloseKey(key);
    return bytes;
}

// The Run value's text (the stored zero taken off), or kMissing.
std::string RunValue()
{
    std::string text = RunValueBytes();
    if (text != kMissing && !text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

void DeleteRunValue()
{
    RegDeleteKeyValueA(HKEY_CURRENT_USER, kRunKey, kRunValue);
}

void SetRunValue(const char* text)
{
    if (!text)
    {
        DeleteRunValue();
        return;
    }
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExA(HKEY_CURRENT_USER, kRunKey, 0, nullptr, 0,
                                             KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    RegSetValueExA(key, kRunValue, 0, REG_SZ, reinterpret_cast<const BYTE*>(text),
                   static_cast<DWORD>(std::strlen(text) + 1));
    RegCloseKey(key);
}
} // namespace

// Turning autostart off leaves the value in place with an empty text, written without
// a terminating zero. An empty value, a value removed by hand and another program's
// command all read as off, whatever the flag was; our command in other letter case is on.
TEST(Autorun, OffLeavesAnEmptyValueAndOnlyOurCommandReadsAsOn)
{
    const std::string command = GetWallpaperCommandLine();
    std::string upper = command;
    std::transform(upper.begin(), upper.end(), upper.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    const struct
    {
        bool write;
        std::string bytes; // exactly as stored
    } writes[] = {{true, command + '\0'}, {false, ""}, {true, command + '\0'}, {false, ""}};
    for (const auto& w : writes)
    {
        SCOPED_TRACE(w.write ? "on" : "off");
        ASSERT_TRUE(WriteAutorunEntry(w.write));
        EXPECT_EQ(RunValueBytes(), w.bytes);
        bool flag = !w.write;
        ASSERT_TRUE(ReadAutorunEntry(&flag));
        EXPECT_EQ(flag, w.write);
    }

    const struct
    {
        const char* value; // null: no value
        bool on;
    } reads[] = {
        {nullptr, false},
        {"", false},
        {upper.c_str(), true},
        {"\"C:\\Other\\Verdalmont 3D Screensaver.exe\" /w", false},
    };
    for (const auto& r : reads)
    {
        SCOPED_TRACE(r.value ? r.value : kMissing);
        SetRunValue(r.value);
        for (bool before : {false, true})
        {
            bool flag = before;
            ASSERT_TRUE(ReadAutorunEntry(&flag));
            EXPECT_EQ(flag, r.on);
        }
    }
    DeleteRunValue();
}

// The autostart flag as the application sets it reaches the Run entry only when a write
// was requested, and then at the end of the mode; off is an empty entry.
TEST(WallpaperMode, TheAutostartFlagIsWrittenAtTheEndOnlyWhenAWriteWasRequested)
{
    const std::string command = GetWallpaperCommandLine();
    const auto entry = [&](bool on) { return on ? command : std::string(); };
    HWND window = CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(nullptr, window);
    const struct
    {
        bool before, flag, request;
        bool beforeEnd, after; // the Run entry just before and after End
    } cases[] = {
        {false, true, true, false, true},
        {true, false, true, true, false},
        {false, true, false, false, false},
        {true, false, false, true, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << "before " << c.before << ", flag " << c.flag << ", request " << c.request);
        ASSERT_TRUE(WriteAutorunEntry(c.before));
        ASSERT_EQ(RunValue(), entry(c.before));
        CRecordingHost host(window);
        WallpaperMode mode(host, "ModeTest 3D Animated Wallpaper", nullptr);
        mode.Begin();
        EXPECT_EQ(mode.Autostart(), c.before) << "read from the entry at the start";
        mode.SetAutostart(c.flag);
        EXPECT_EQ(mode.Autostart(), c.flag);
        if (c.request)
            mode.RequestAutostartWrite();
        EXPECT_EQ(RunValue(), entry(c.beforeEnd));
        mode.End();
        EXPECT_EQ(RunValue(), entry(c.after));
    }
    DeleteRunValue();
    DestroyWindow(window);
}

namespace
{
// What the framework's loop does while nothing is drawn, for at most `milliseconds`:
// waits for the mode's wake objects and messages, dispatches the messages, hands the
// object that ended a wait back, and runs the idle step after each wait. True when an
// object ended a wait.
bool WaitLikeTheLoop(WallpaperMode& mode, DWORD milliseconds, DWORD* pTimeout = nullptr)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        const DWORD spent = GetTickCount() - start;
        if (spent >= milliseconds)
            return false;
        std::vector<HANDLE> handles;
        const DWORD timeout = mode.GatherWakeObjects(handles);
        if (pTimeout)
            *pTimeout = timeout;
        const DWORD count = static_cast<DWORD>(handles.size());
        const DWORD woken = MsgWaitForMultipleObjectsEx(
            count, handles.data(), std::min(timeout, milliseconds - spent), QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        bool byObject = true;
        if (woken < WAIT_OBJECT_0 + count)
            mode.OnWakeObject(handles[woken - WAIT_OBJECT_0], false);
        else if (woken >= WAIT_ABANDONED_0 && woken < WAIT_ABANDONED_0 + count)
            mode.OnWakeObject(handles[woken - WAIT_ABANDONED_0], true);
        else
            byObject = false;
        MSG message;
        while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE))
            DispatchMessageA(&message);
        mode.OnIdle();
        if (byObject)
            return true;
    }
}

// A window for a mode's tray and menu, the renderer's own pause event as a wallpaper run
// creates it, and a recording host.
struct CPausableSetUp
{
    CPausableSetUp()
        : window(CreateWindowExA(0, "Static", "", WS_POPUP, 0, 0, 5, 5, nullptr, nullptr, nullptr, nullptr)),
          pause(CreateEventA(nullptr, FALSE, FALSE, "Halcyra Animated Wallpaper pause event")), host(window)
    {
    }
    ~CPausableSetUp()
    {
        if (pause)
            CloseHandle(pause);
        if (window)
            DestroyWindow(window);
    }

    HWND window;
    HANDLE pause;
    CRecordingHost host;
};
} // namespace

TEST(WallpaperMode, APauseWakesOnlyForTheScreensaversStartAndEnd)
{
    CPausableSetUp setUp;
    ASSERT_NE(nullptr, setUp.window);
    ASSERT_NE(nullptr, setUp.pause);
    HANDLE pause = setUp.pause;
    CRecordingHost& host = setUp.host;
    {
        WallpaperMode mode(host, "ModeTest 3D Animated Wallpaper", nullptr);
        mode.Begin();
        ASSERT_TRUE(mode.IsRunning());
        // Resting (the monitor off, say): nothing wakes it but the pause and messages.
        // The check is the wait's timeout; the short loop only fetches it, and no object
        // of its own is set to end it.
        constexpr DWORD kGlanceMilliseconds = 300;
        DWORD timeout = 0;
        EXPECT_FALSE(WaitLikeTheLoop(mode, kGlanceMilliseconds, &timeout));
        EXPECT_EQ(INFINITE, timeout);
        EXPECT_TRUE(mode.IsRunning());

        // A screensaver starts on its own thread: it holds its mutex and signals the
        // pause, which wakes the wait, and the pause follows at once.
        HANDLE ended = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        HANDLE holding = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        std::thread screensaver([&] {
            HANDLE mutex = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
            SetEvent(holding);
            SetEvent(pause);
            WaitForSingleObject(ended, EntryLimit::Remaining());
            ReleaseMutex(mutex);
            CloseHandle(mutex);
        });
        WaitForSingleObject(holding, EntryLimit::Remaining());
        EXPECT_TRUE(WaitLikeTheLoop(mode, EntryLimit::Remaining()));
        EXPECT_TRUE(mode.IsPaused());
        EXPECT_FALSE(host.active);
        EXPECT_EQ(1, host.mutes);

        // Paused: the screensaver's mutex is waited on; the name is looked up again
        // only after the long recheck.
        EXPECT_FALSE(WaitLikeTheLoop(mode, kGlanceMilliseconds, &timeout));
        EXPECT_EQ(kPausedRecheckMilliseconds, timeout);
        EXPECT_TRUE(mode.IsPaused());

        // Its end wakes the wait, and the wallpaper resumes.
        SetEvent(ended);
        EXPECT_TRUE(WaitLikeTheLoop(mode, EntryLimit::Remaining()));
        screensaver.join();
        // Woken between the release and the close, it finds the name still there and
        // looks again at the check pace.
        const DWORD start = GetTickCount();
        const DWORD limit = EntryLimit::Remaining();
        while (mode.IsPaused() && GetTickCount() - start < limit)
            WaitLikeTheLoop(mode, kWallpaperCheckInterval);
        EXPECT_FALSE(mode.IsPaused());
        EXPECT_TRUE(mode.IsRunning());
        EXPECT_TRUE(host.active);
        EXPECT_EQ(1, host.unmutes);
        EXPECT_EQ(nullptr, OpenMutexA(SYNCHRONIZE, FALSE, "Halcyra Screensaver mutex"))
            << "the wallpaper keeps no handle that would keep the name alive";
        CloseHandle(ended);
        CloseHandle(holding);
        mode.End();
    }
}

TEST(WallpaperMode, AScreensaverThatStartsWhileItIsStoppedIsLetGoAndNeverPausesALaterStart)
{
    CPausableSetUp setUp;
    ASSERT_NE(nullptr, setUp.window);
    ASSERT_NE(nullptr, setUp.pause);
    HANDLE pause = setUp.pause;
    HWND window = setUp.window;
    CRecordingHost& host = setUp.host;
    {
        WallpaperMode mode(host, "ModeTest 3D Animated Wallpaper", nullptr);
        mode.Begin();
        Command(mode, window, kTrayStop);
        ASSERT_FALSE(mode.IsRunning());

        // A screensaver starts and ends while the user has the wallpaper stopped: the
        // signal wakes the stopped wallpaper, which lets it go.
        SetEvent(pause);
        EXPECT_TRUE(WaitLikeTheLoop(mode, EntryLimit::Remaining()))
            << "the stopped wallpaper takes the signal as it comes";
        EXPECT_EQ(WAIT_TIMEOUT, WaitForSingleObject(pause, 0)) << "and nothing of it is left waiting";
        EXPECT_FALSE(mode.IsPaused());

        // Started again later, it runs on: the old signal is no reason to pause.
        Command(mode, window, kTrayStart);
        ASSERT_TRUE(mode.IsRunning());
        // A few of the loop's checks: none may pause it. Short by design, and the signal
        // itself is already gone (above), so a slower machine cannot fail this.
        constexpr DWORD kSomeChecksMilliseconds = 1500;
        WaitLikeTheLoop(mode, kSomeChecksMilliseconds);
        EXPECT_TRUE(mode.IsRunning());
        EXPECT_FALSE(mode.IsPaused());
        EXPECT_EQ(1, host.mutes) << "muted once, by the stop, and never by a pause";
        mode.End();
    }
}
