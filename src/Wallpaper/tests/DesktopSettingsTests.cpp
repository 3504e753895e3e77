// The user's desktop settings around the desktop output: recorded before anything is
// changed, given back where the desktop still shows ours, and restored by the next
// start when a run left them changed.
#include <gtest/gtest.h>

#include "DesktopTestSupport.h"
#include "Engine/Wallpaper/DesktopWorker.h"
#include "Engine/Wallpaper/RenderToDesktop.h"

using namespace DesktopTestSupport;

TEST(DesktopSettings, RecordedBeforeTheChangeAndGivenBackAtTheEnd)
{
    CUserDesktop user;
    RenderToDesktop manager;
    ASSERT_EQ(S_OK, manager.SaveWallpaper());
    DesktopSettings recorded;
    ASSERT_TRUE(SavedDesktop::Read(&recorded)) << "recorded before anything changes";
    EXPECT_EQ(kUserWallpaper, recorded.wallpaper);
    EXPECT_EQ(kUserBackground, recorded.background);
    EXPECT_EQ("0", recorded.style);

    manager.ApplyWallpaper();
    manager.SetRecolourBackground(true);
    SetBackground(kWallpaperKeyColor);
    EXPECT_EQ(manager.OwnWallpaperPath(), CurrentWallpaper());
    EXPECT_EQ("2", CurrentStyle());
    EXPECT_FALSE(manager.WallpaperStyleDiffers());

    manager.Release();
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    EXPECT_EQ("0", CurrentStyle());
    EXPECT_FALSE(SavedDesktop::Read(&recorded)) << "the record goes once the settings are back";
}

TEST(DesktopSettings, AWallpaperTheUserChoseMeanwhileStays)
{
    CUserDesktop user;
    RenderToDesktop manager;
    manager.SaveWallpaper();
    manager.ApplyWallpaper();
    manager.SetRecolourBackground(true);
    SetBackground(kWallpaperKeyColor);
    SetWallpaper("C:\\users\\Public\\chosen meanwhile.bmp");
    SetBackground(RGB(9, 8, 7));
    manager.Release();
    EXPECT_EQ("C:\\users\\Public\\chosen meanwhile.bmp", CurrentWallpaper());
    EXPECT_EQ(RGB(9, 8, 7), CurrentBackground());
}

TEST(DesktopSettings, AWallpaperChosenWhileStoppedIsWhatTheNextStopGivesBack)
{
    CUserDesktop user;
    RenderToDesktop manager;
    manager.SetRecolourBackground(true);
    manager.SaveWallpaper();
    manager.ApplyWallpaper();
    SetBackground(kWallpaperKeyColor);
    manager.RestoreWallpaper();
    const std::string chosen = "C:\\users\\Public\\chosen while stopped.bmp";
    SetWallpaper(chosen);

    manager.KeepUserChanges();
    manager.ApplyWallpaper();
    SetBackground(kWallpaperKeyColor);
    DesktopSettings recorded;
    ASSERT_TRUE(SavedDesktop::Read(&recorded));
    EXPECT_EQ(chosen, recorded.wallpaper) << "a kill now restores the new choice too";
    EXPECT_EQ(kUserBackground, recorded.background);

    manager.Release();
    EXPECT_EQ(chosen, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    EXPECT_EQ("0", CurrentStyle());
}

TEST(DesktopSettings, ARecordLeftByAKilledRunIsRestoredOnceAndBrokenOnesAreIgnored)
{
    CUserDesktop user;
    // A run killed outright never restores anything: its manager is never ended.
    RenderToDesktop* killed = new RenderToDesktop();
    killed->SaveWallpaper();
    killed->ApplyWallpaper();
    SetBackground(kWallpaperKeyColor);
    EXPECT_EQ(kWallpaperKeyColor, CurrentBackground());
    RenderToDesktop next;
    EXPECT_TRUE(SavedDesktop::RestoreLeftOver(next.OwnWallpaperPath()));
    EXPECT_EQ(kUserWallpaper, CurrentWallpaper());
    EXPECT_EQ(kUserBackground, CurrentBackground());
    EXPECT_FALSE(SavedDesktop::RestoreLeftOver(next.OwnWallpaperPath())) << "restored once";

    struct Broken
    {
        const char* name;
        const char* value;
    };
    const Broken broken[] = {{"Background", "green"}, {"Background", "99999999999"}, {"Complete", "0"}};
    for (const Broken& b : broken)
    {
        DesktopSettings settings;
        settings.wallpaper = "C:\\nowhere.bmp";
        ASSERT_TRUE(SavedDesktop::Write(settings));
        WriteRecordValue(b.name, b.value);
        DesktopSettings read;
        EXPECT_FALSE(SavedDesktop::Read(&read)) << b.name << " = " << b.value;
        EXPECT_FALSE(SavedDesktop::RestoreLeftOver(next.OwnWallpaperPath()));
        SavedDesktop::Erase();
    }
}

// The key colour is never recorded or given back as the user's: a process that took its
// view of the colours while another run still showed the key colour sees it long after
// that run gave the user's colour back, and a killed run leaves it on the desktop.
TEST(DesktopSettings, TheKeyColourIsNeverTakenForTheUsersColour)
{
    struct Stored
    {
        const char* text; // null: no stored colour
        COLORREF expected;
    };
    const Stored cases[] = {{"1 2 3", RGB(1, 2, 3)},   {"200 100 50", RGB(200, 100, 50)},
                            {nullptr, RGB(0, 0, 0)},   {"green", RGB(0, 0, 0)},
                            {"1 2 300", RGB(0, 0, 0)}, {"1 2 3 4", RGB(0, 0, 0)},
                            {"16 0 16", RGB(0, 0, 0)}};
    for (const Stored& c : cases)
    {
        SCOPED_TRACE(c.text ? c.text : "<missing>");
        CUserDesktop user;
        WriteStoredBackground(c.text);

        // Recorded while the desktop shows the key colour.
        SetBackground(kWallpaperKeyColor);
        RenderToDesktop manager;
        manager.SaveWallpaper();
        DesktopSettings recorded;
        ASSERT_TRUE(SavedDesktop::Read(&recorded));
        EXPECT_EQ(c.expected, recorded.background);
        manager.SetRecolourBackground(true);
        manager.Release();
        EXPECT_EQ(c.expected, CurrentBackground()) << "the end gives back what was recorded";

        // A record that holds the key colour, as an older run may have written it.
        SetBackground(kWallpaperKeyColor);
        DesktopSettings keyed;
        keyed.wallpaper = kUserWallpaper;
        keyed.background = kWallpaperKeyColor;
        ASSERT_TRUE(SavedDesktop::Write(keyed));
        EXPECT_TRUE(SavedDesktop::RestoreLeftOver(manager.OwnWallpaperPath()));
        EXPECT_EQ(c.expected, CurrentBackground());
    }
}

TEST(DesktopWorker, WithoutTheShellsProgramManagerThereIsNoParent)
{
    // Wine's desktop has no "Progman": the attached output cannot start, and says so.
    if (FindWindowA("Progman", "Program Manager"))
        GTEST_SKIP() << "this desktop has the shell's program manager";
    bool layered = true;
    EXPECT_EQ(nullptr, FindDesktopWorkerW(1, &layered));
}
