// Fatal errors: the texts of the box, the close it asks for, and the exit codes of
// the paths that end the process (run in child processes).
#include <d3d9.h>
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/Utils/Log.h"
#include "TestApp.h"

namespace
{
using FrameworkTest::LogSince;
using FrameworkTest::TestApp;

// The sentence closes each fatal error text, so the tests share it.
const char kExitNote[] = "This screensaver will now exit.";

TEST(FatalErrors, EachCodeHasItsTextAndOnlyTheUserFacingOnesAreTranslated)
{
    TestApp app;
    // The prefix marks each piece of text that went through translation, so the expected strings
    // show which parts did and which did not.
    app.TranslatePrefix = "[t]";
    const struct
    {
        HRESULT code;
        std::string text;
    } cases[] = {
        {ErrNoDirect3D,
         "Could not initialize Direct3D. You may\nwant to check that the latest version of\nDirectX is "
         "correctly installed on your\nsystem"},
        {ErrNoHardwareDevices, "[t]No hardware-accelerated Direct3D devices were found.\nPlease refer to "
                               "https://www.halcyra.com/verdalmont/help"},
        {ErrWallpaperSetup, "[t]Could not initialize wallpaper mode. Please write us at support@halcyra.com"},
        {D3DERR_OUTOFVIDEOMEMORY, "[t]Not enough video memory for selected mode."},
        {E_OUTOFMEMORY, "[t]Not enough memory."},
        {ErrNoCompatibleDevices, "Generic application error. Enable\ndebug output for detailed information."},
        {E_FAIL, "Generic application error. Enable\ndebug output for detailed information."},
    };
    // The closing sentence is translated for each code, even where the text before it is not.
    // E_FAIL therefore gives the plain generic text, a blank line and then "[t]" with the note.
    for (const auto& c : cases)
        EXPECT_EQ(app.FatalErrorText(c.code), c.text + "\n\n[t]" + kExitNote) << std::hex << c.code;
}

TEST(FatalErrors, ALongTranslationIsCutToTheBoxBuffer)
{
    TestApp app;
    // The prefix alone is longer than the buffer. Of its 600 characters 511 remain, and neither
    // the message nor the closing note gets in.
    app.TranslatePrefix = std::string(600, 'x');
    const std::string text = app.FatalErrorText(E_OUTOFMEMORY);
    EXPECT_EQ(text.size(), 511u);
    EXPECT_EQ(text, std::string(511, 'x'));
}

TEST(FatalErrors, TheBoxIsLoggedInAHeadlessRunAndClosesAnOpenWindow)
{
    TestApp app;
    const std::size_t mark = g_Log.GetText().size();
    EXPECT_EQ(app.ShowFatalError(E_OUTOFMEMORY), E_OUTOFMEMORY);
    // Every line of the text gets its time stamp.
    const std::string log = LogSince(mark);
    EXPECT_NE(log.find("Message box \"D3D9 Application\" (answered 1): Not enough memory.\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find(std::string(" - ") + kExitNote + "\n"), std::string::npos) << log;

    // Without a window nothing is posted; with one, rendering stops and the window closes.
    MSG message;
    // A null window handle makes the call look at messages for any window of this thread, so a
    // close posted by the first error would be seen.
    EXPECT_FALSE(PeekMessageA(&message, nullptr, WM_CLOSE, WM_CLOSE, PM_NOREMOVE));
    // STATIC is a class Windows provides, so no class has to be registered, and the window stays
    // invisible.
    app.m_hWindow = CreateWindowA("STATIC", "fatal", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(app.m_hWindow, nullptr);
    // The flag is set first so that its being false afterwards is the work of ShowFatalError.
    app.m_bActive = 1;
    EXPECT_EQ(app.ShowFatalError(ErrNoDirect3D), ErrNoDirect3D);
    EXPECT_FALSE(app.m_bActive);
    // The close is posted, not sent, so the window still exists here. Removing the message keeps
    // it from being left in the queue.
    ASSERT_TRUE(PeekMessageA(&message, app.m_hWindow, WM_CLOSE, WM_CLOSE, PM_REMOVE));
    DestroyWindow(app.m_hWindow);
    app.m_hWindow = nullptr;
}

// Refuses every device, as a machine without usable hardware would.
class NoDeviceApp : public TestApp
{
public:
    HRESULT ConfirmDevice(const D3DCAPS9&, DWORD, D3DFORMAT) override { return E_FAIL; }
};

// The device itself is accepted and the failure comes later, when the app's own objects are set
// up, which leads to a different exit code.
class FailingObjectsApp : public TestApp
{
public:
    HRESULT InitDeviceObjects() override { return E_FAIL; }
};

// Create ends the process on these paths, so each statement runs in a child process and the parent
// checks its exit code. The empty pattern accepts whatever the child prints.
TEST(FatalErrorsDeathTest, PathsThatEndTheProcessExitWithTheirOwnNonZeroCode)
{
    ::testing::FLAGS_gtest_death_test_style = "threadsafe";
    EXPECT_EXIT(
        {
            NoDeviceApp app;
            app.Create(GetModuleHandleA(nullptr));
        },
        ::testing::ExitedWithCode(ExitNoHardwareDevices), "");
    EXPECT_EXIT(
        {
            FailingObjectsApp app;
            app.m_nWindowWidth = 64;
            app.m_nWindowHeight = 48;
            app.Create(GetModuleHandleA(nullptr));
        },
        ::testing::ExitedWithCode(ExitDeviceCreation), "");
}
} // namespace
