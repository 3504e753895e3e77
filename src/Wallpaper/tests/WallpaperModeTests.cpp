// The wallpaper mode in process, over a host that records what it is asked: the
// menu's items and ticks as the switches stand, and what its commands change.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Engine/Wallpaper/WallpaperMode.h"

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
