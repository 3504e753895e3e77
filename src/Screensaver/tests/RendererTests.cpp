// The real renderer, started as Windows starts a screensaver, driven through its
// window as the user and the settings program drive it.
#include <gtest/gtest.h>

#include <windows.h>

#include <psapi.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <utility>
#include <vector>

#include "RendererProcess.h"
#include "TestSupport.h"

using namespace RendererProcess;

namespace
{
// The screen's fade-in from black, and the help's, are over within these on the wall
// clock the run's animations follow.
constexpr DWORD kFadeInMilliseconds = 2500;
constexpr DWORD kHelpFadeInMilliseconds = 1500;

const char* const kCleanupOrder[] = {
    "Deleting resources...", "Delete m_pMainScene", "Delete sounds",
    "Releasing DirectSound", "Releasing managers",  "Deleting resources completed",
    "Release m_pd3dDevice",  "FinalCleanup",        "Exit code: 0"};

// A screensaver run with the default settings that one case leaves running for the next
// case that needs no more than such a run: each start and load costs seconds under Wine.
// The twenty-starts survivor is the first run of the second-start case, whose second run
// the mouse case drives to its end. Each case starts its own run when it gets none.
std::unique_ptr<CRun>& HandedOverRun()
{
    static std::unique_ptr<CRun> run;
    return run;
}

bool HandedOverRunIsLive()
{
    return HandedOverRun() && HandedOverRun()->IsRunning();
}

class Renderer : public ::testing::Test
{
protected:
    static void SetUpTestSuite() { s_pSharedFolder = new CScratchFolder("renderer-shared"); }
    static void TearDownTestSuite()
    {
        HandedOverRun().reset();
        delete s_pSharedFolder;
        s_pSharedFolder = nullptr;
    }

    void SetUp() override
    {
        ClearSettings();
        // A handed-over run still writes its log.
        if (!HandedOverRunIsLive())
            DeleteLog();
    }
    void TearDown() override { ClearSettings(); }

    // The run handed over by the case before, or a new one.
    static std::unique_ptr<CRun> TakeRun()
    {
        std::unique_ptr<CRun> run = std::move(HandedOverRun());
        if (run && run->IsRunning())
            return run;
        run.reset();
        DeleteLog();
        return std::make_unique<CRun>("", s_pSharedFolder->Path());
    }
    static void HandOver(std::unique_ptr<CRun> run) { HandedOverRun() = std::move(run); }

    static CScratchFolder* s_pSharedFolder;
    CScratchFolder m_Folder{"renderer"};
};

CScratchFolder* Renderer::s_pSharedFolder = nullptr;

// Bright pixels with a sharp edge beside them: the strokes of drawn text. The shore's
// clouds are as bright but soft, so they hardly count, except where a cloud's edge meets
// dark leaves.
int CountTextPixels(const Image& image, int left, int top, int right, int bottom)
{
    auto sum = [&image](int x, int y) {
        const std::uint32_t p = image.At(static_cast<UINT>(x), static_cast<UINT>(y));
        return static_cast<int>((p >> 16) & 255) + static_cast<int>((p >> 8) & 255) +
               static_cast<int>(p & 255);
    };
    int count = 0;
    for (int y = std::max(top, 0); y < bottom && y < static_cast<int>(image.height); ++y)
        for (int x = std::max(left, 2); x < right && x + 2 < static_cast<int>(image.width); ++x)
        {
            const int here = sum(x, y);
            if (here > 600 && std::min(sum(x - 2, y), sum(x + 2, y)) < here - 150)
                ++count;
        }
    return count;
}

// The runs of rows with text between left and right: the lines of a text block.
std::vector<std::pair<int, int>> TextLines(const Image& image, int left, int top, int right, int bottom,
                                           int threshold)
{
    std::vector<std::pair<int, int>> lines;
    int start = -1;
    for (int y = top; y < bottom; ++y)
    {
        const bool text = CountBright(image, left, y, right, y + 1, threshold) > 0;
        if (text && start < 0)
            start = y;
        if (!text && start >= 0)
        {
            lines.emplace_back(start, y);
            start = -1;
        }
    }
    return lines;
}

std::string LogTail()
{
    const std::string log = ReadLog();
    return log.size() > 4000 ? log.substr(log.size() - 4000) : log;
}

// Messages are handled in the order they are posted: once a reload message posted now
// is logged, every message posted before it has been handled.
bool HandledSoFar(const CRun& run)
{
    const int reloads = CountInLog("Reload message received");
    run.Post(RegisterWindowMessageA("HalcyraReloadRegInfoMessage"), 0, 0);
    return WaitForLogCount("Reload message received", reloads + 1);
}
} // namespace

TEST_F(Renderer, TwentyStartedAtOnceLeaveExactlyOne)
{
    constexpr int kStarts = 20;
    std::vector<std::unique_ptr<CRun>> runs;
    for (int i = 0; i < kStarts; ++i)
        runs.emplace_back(new CRun("", s_pSharedFolder->Path()));

    // Wait until one is left, and stays alone while any other start could still act:
    // for twenty looks a quarter second apart, far longer than a start takes to find
    // the running one and end.
    constexpr int kAloneLooks = 20;
    constexpr DWORD kLookMilliseconds = 250;
    std::unique_ptr<CRun>* survivor = nullptr;
    const DWORD start = GetTickCount();
    const DWORD limit = EntryLimit::Remaining();
    int alone = 0;
    while (GetTickCount() - start < limit && alone < kAloneLooks)
    {
        int running = 0;
        for (auto& run : runs)
            if (run->IsRunning())
            {
                ++running;
                survivor = &run;
            }
        alone = running == 1 ? alone + 1 : 0;
        Sleep(kLookMilliseconds);
    }
    int running = 0;
    for (auto& run : runs)
        running += run->IsRunning() ? 1 : 0;
    ASSERT_EQ(running, 1) << LogTail();
    EXPECT_EQ(CountRenderers(), 1);
    ASSERT_TRUE((*survivor)->WaitFirstFrame()) << LogTail();
    // The next case ends it with a start of its own.
    HandOver(std::move(*survivor));
}

TEST_F(Renderer, HostileSettingsAndSwitchesGiveLogLinesAndTheShoreStillRuns)
{
    // Every kind of broken value another program could leave, in both keys at once.
    struct CCleanUp
    {
        // The subkey would make the next case's clean-up of the key fail.
        ~CCleanUp()
        {
            RegDeleteKeyExA(HKEY_LOCAL_MACHINE, (std::string(kSettingsKey) + "\\EnableShaders").c_str(),
                            KEY_WOW64_64KEY, 0);
            for (const char* name :
                 {"DisableLogging", "EnableVSync", "EnableShowFPS", "CustomFPSLimit", "EnableVideoRecording"})
                DeleteSetting(kMakerKey, name);
        }
    } cleanUp;
    auto writeRaw = [](const char* key, const char* name, DWORD type, const std::string& data) {
        HKEY handle = nullptr;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                                  nullptr, &handle, nullptr),
                  ERROR_SUCCESS);
        RegSetValueExA(handle, name, 0, type, reinterpret_cast<const BYTE*>(data.data()),
                       static_cast<DWORD>(data.size()));
        RegCloseKey(handle);
    };
    const DWORD one = 1;
    const std::string dword(reinterpret_cast<const char*>(&one), sizeof(one));
    WriteSetting(kSettingsKey, "CurMonitor", "2: -1");
    WriteSetting(kSettingsKey, "ModeWidth", "2: -800");
    WriteSetting(kSettingsKey, "ModeHeight", "2: 0");
    writeRaw(kSettingsKey, "ModeFormat", REG_DWORD, dword);
    WriteSetting(kSettingsKey, "GraphicsQuality", "2: 99");
    WriteSetting(kSettingsKey, "AntialiasingQualityLevel", "2: -5");
    writeRaw(kSettingsKey, "GammaControl", REG_BINARY, "\x01\x02");
    WriteSetting(kSettingsKey, "MonitorAspectRatio", "2: nan");
    WriteSetting(kSettingsKey, "SoundsVolumePercentage", "2: " + std::string(300, '9'));
    WriteSetting(kSettingsKey, "Language", std::string(100000, 'x'));
    WriteSetting(kSettingsKey, "AppPath", std::string(5000, 'p'));
    WriteSetting(kSettingsKey, "UsePlaylist", "2: 1");
    WriteSetting(kSettingsKey, "PlayList", m_Folder.Path() + "\n" + m_Folder.Path() + "gone.ogg\n\n\n");
    HKEY subKey = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kSettingsKey) + "\\EnableShaders").c_str(), 0, nullptr,
                    0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &subKey, nullptr);
    RegCloseKey(subKey);
    writeRaw(kMakerKey, "DisableLogging", REG_DWORD, dword);
    WriteSetting(kMakerKey, "EnableVSync", "yes");
    writeRaw(kMakerKey, "EnableShowFPS", REG_BINARY, "1");
    WriteSetting(kMakerKey, "CustomFPSLimit", "25 fps");
    WriteSetting(kMakerKey, "EnableVideoRecording", std::string(2 * 1024 * 1024, '1'));

    // Switches it does not know, a testing switch without its numbers, and a command
    // line near the longest Windows passes.
    std::string arguments = "/TESTINGMODE=x,y /UNKNOWN -Z /c:garbage /p:0 /S:99999999999999999999";
    for (int i = 0; arguments.size() < 30000; ++i)
        arguments += " /x" + std::to_string(i); // no "/a" nor "/w": those are real switches
    {
        CRun run(arguments, m_Folder.Path());
        ASSERT_TRUE(run.Started());
        ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
        EXPECT_EQ(run.PressUntilExit('Q'), 0u) << LogTail();
    }
    const std::string log = ReadLog();
    for (const char* line :
         {"Testing mode switch ignored", "Unknown switch ignored: /UNKNOWN\r\n", "Unknown switch ignored: -Z\r\n",
          "more unknown switches", "Command line (the first 1000 of ",
          "Registry: value \"EnableVideoRecording\" holds",
          "Setting GammaControl has registry type 3",
          "Setting MonitorAspectRatio holds \"2: nan\", not an integer",
          "Setting SoundsVolumePercentage is a text of 304 bytes", "Setting CurMonitor = -1 lies outside",
          "Setting GraphicsQuality = 99 lies outside", "Setting EnableShaders is not an integer",
          "Setting ModeWidth = -800 lies outside", "Setting ModeFormat has registry type 4",
          "Setting CustomFPSLimit holds \"25 fps\", not a whole number; ignored", "Playlist: no such file",
          "Music: the playlist holds nothing that can be played", "Exit code: 0"})
        EXPECT_NE(log.find(line), std::string::npos) << line << "\n" << LogTail();
    // Nothing the run read was rewritten.
    auto storedSize = [](const char* key, const char* name) {
        HKEY handle = nullptr;
        DWORD size = 0;
        if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle) ==
            ERROR_SUCCESS)
        {
            RegQueryValueExA(handle, name, nullptr, nullptr, nullptr, &size);
            RegCloseKey(handle);
        }
        return size;
    };
    EXPECT_EQ(ReadSetting(kSettingsKey, "CurMonitor"), "2: -1");
    EXPECT_EQ(ReadSetting(kSettingsKey, "GraphicsQuality"), "2: 99");
    EXPECT_EQ(storedSize(kSettingsKey, "Language"), 100001u);
    EXPECT_EQ(storedSize(kSettingsKey, "GammaControl"), 2u);
    EXPECT_EQ(storedSize(kMakerKey, "EnableVideoRecording"), 2u * 1024u * 1024u + 1u);
}

TEST_F(Renderer, ASecondStartClosesTheFirstAndOneRemains)
{
    std::unique_ptr<CRun> first = TakeRun();
    ASSERT_TRUE(first->Started());
    ASSERT_TRUE(first->WaitFirstFrame()) << LogTail();

    std::string previousPath = LogPath();
    previousPath.insert(previousPath.rfind('.'), " (previous)");
    DeleteFileA(previousPath.c_str());
    auto second = std::make_unique<CRun>("", s_pSharedFolder->Path());
    ASSERT_TRUE(second->Started());
    // Exit code 0 is the first run's own orderly end, answering the quit event within
    // the second start's one-second wait. A shore frame on a busy machine can outlast
    // that second; the second start then ends the first by force (exit code 9). Either
    // way exactly one run remains.
    const DWORD firstEnd = first->WaitExit();
    EXPECT_TRUE(firstEnd == 0u || firstEnd == 9u) << firstEnd;
    // The second run takes the log over once the first has let it go, keeping the
    // first's lines beside it.
    bool tookOver = false;
    constexpr DWORD kLookMilliseconds = 50;
    const DWORD limit = EntryLimit::Remaining();
    for (DWORD start = GetTickCount(); GetTickCount() - start < limit && !tookOver; Sleep(kLookMilliseconds))
        tookOver = GetFileAttributesA(previousPath.c_str()) != INVALID_FILE_ATTRIBUTES;
    ASSERT_TRUE(tookOver) << "the second run never took the log over";
    ASSERT_TRUE(second->WaitFirstFrame()) << LogTail();
    EXPECT_EQ(CountRenderers(), 1);

    // Neither run's lines are lost to the other: the first's, to its last line, are
    // kept beside the log, and the second's log is its own, whole.
    const std::string previous = ReadWholeFile(previousPath);
    const std::string log = ReadLog();
    EXPECT_NE(previous.find("Architecture: x64"), std::string::npos) << previous;
    if (firstEnd == 0u)
    {
        EXPECT_NE(previous.find("Exit code: 0"), std::string::npos) << previous;
    }
    EXPECT_EQ(previous.find('\0'), std::string::npos) << "the first run's log holds NUL bytes";
    EXPECT_EQ(log.find('\0'), std::string::npos) << "the second run's log holds NUL bytes";
    EXPECT_EQ(CountInLog("Architecture: x64"), 1) << LogTail();
    EXPECT_EQ(log.find("Exit code:"), std::string::npos) << LogTail();
    // The second's log tells how the hand-over went, as its exit code says it went.
    const char* const handOver = firstEnd == 0u ? "Single instance: the earlier run ended "
                                                : "Single instance: the earlier run did not end within 1000 ms";
    EXPECT_NE(log.find(handOver), std::string::npos) << LogTail();
    // The next case ends it with the mouse.
    HandOver(std::move(second));
}

TEST_F(Renderer, MouseMovesEndItOnlyWhenTheReloadedSettingsSaySo)
{
    std::unique_ptr<CRun> taken = TakeRun();
    const CRun& run = *taken;
    ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
    // "DisableOnMouseActivate" at its default 1: movement is ignored.
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(180, 140));
    ASSERT_TRUE(HandledSoFar(run)) << LogTail();
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(CountInLog("Mouse moved: closing"), 0);

    // The settings program saves 0 and posts its reload message.
    WriteSetting(kSettingsKey, "DisableOnMouseActivate", "2: 0");
    const int readings = CountInLog("Reading m_Settings");
    ASSERT_TRUE(HandledSoFar(run)) << LogTail();
    ASSERT_TRUE(WaitForLogCount("Reading m_Settings", readings + 1));
    // The first move only sets the start position; the same position again is no move.
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(300, 200));
    ASSERT_TRUE(HandledSoFar(run)) << LogTail();
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(CountInLog("Mouse moved: closing"), 0);
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(301, 200));
    EXPECT_EQ(run.WaitExit(), 0u);
    EXPECT_EQ(CountInLog("Mouse moved: closing"), 1) << LogTail();
}

TEST_F(Renderer, KeysClicksAndMouseMovesNeverEndTheWallpaper)
{
    // Mouse moves would end a screensaver with this setting.
    WriteSetting(kSettingsKey, "DisableOnMouseActivate", "2: 0");
    CRun run("/w", m_Folder.Path());
    ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(100, 100));
    run.Post(WM_MOUSEMOVE, 0, MAKELPARAM(180, 140));
    run.Post(WM_KEYDOWN, 'A', 1);
    run.Post(WM_KEYDOWN, VK_SPACE, 1);
    run.Post(WM_LBUTTONDOWN, 0, MAKELPARAM(180, 140));
    run.Post(WM_RBUTTONDOWN, 0, MAKELPARAM(180, 140));
    ASSERT_TRUE(HandledSoFar(run)) << LogTail();
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(CountInLog("Mouse moved: closing"), 0) << LogTail();
    EXPECT_EQ(CountInLog("Key or button pressed: closing"), 0) << LogTail();
    // The tray menu's Exit.
    run.Post(WM_COMMAND, 1001, 0);
    EXPECT_EQ(run.WaitExit(), 0u) << LogTail();
}

// The mean of the three channels over rows [top, bottom) of a picture, in levels.
double MeanLevel(const Image& image, UINT top, UINT bottom)
{
    double sum = 0.0;
    for (UINT y = top; y < bottom; ++y)
        for (UINT x = 0; x < image.width; ++x)
        {
            const std::uint32_t p = image.At(x, y);
            sum += ((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255);
        }
    return sum / (3.0 * image.width * std::max<UINT>(bottom - top, 1));
}

// W, as the help lists it, turns the widescreen emulation on with the shipped values
// and the run goes on: the shore narrows to 16:10 between black bars above and below
// (the test screen is narrower), and the switch is written back when the run ends.
TEST_F(Renderer, WTurnsTheWidescreenEmulationOnAndTheRunGoesOn)
{
    DeleteScreenshots();
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", "Camera02");
    CRun run("", m_Folder.Path());
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", nullptr);
    ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
    // The fade-in over before the first shot: it runs on the run's clock, which is the
    // wall clock, for less than this however slowly the frames come.
    Sleep(kFadeInMilliseconds);
    run.PressKey('P');
    ASSERT_TRUE(WaitForLog("Screenshot saved")) << LogTail();
    run.PressKey('W');
    ASSERT_TRUE(WaitForLog("Widescreen emulation on")) << LogTail();
    // A shot shows the last frame on the screen: shots are taken until one shows the
    // first frame drawn since W (its top band black), at most twenty.
    const Image before = LoadImage(PicturesFolder() + "Verdalmont Screenshot 01.jpg", "widescreen_off.png");
    ASSERT_GT(before.width, 0u);
    ASSERT_LT(static_cast<double>(before.width) / before.height, 1.5)
        << "the screen is as wide as the emulation: no bars to see";
    const UINT band = before.height * 8 / 100;
    Image after;
    char name[64] = {};
    for (int shot = 2; shot <= 21; ++shot)
    {
        run.PressKey('P');
        ASSERT_TRUE(WaitForLogCount("Screenshot saved", shot)) << LogTail();
        std::snprintf(name, sizeof(name), "Verdalmont Screenshot %02d.jpg", shot);
        after = LoadImage(PicturesFolder() + name);
        ASSERT_EQ(after.width, before.width);
        ASSERT_EQ(after.height, before.height);
        if (MeanLevel(after, 0, band) < 8.0)
            break;
    }
    LoadImage(PicturesFolder() + name, "widescreen_on.png");
    EXPECT_TRUE(run.IsRunning()) << LogTail();
    EXPECT_EQ(ReadLog().find("Key or button pressed: closing"), std::string::npos) << "W ended the run";
    EXPECT_EQ(run.PressUntilExit('Q'), 0u);
    EXPECT_EQ(ReadSetting(kSettingsKey, "WidescreenMode"), "2: 1");

    // The bars take a tenth of the height at 5:4, more on narrower screens.
    const double topBefore = MeanLevel(before, 0, band), topAfter = MeanLevel(after, 0, band);
    const double bottomAfter = MeanLevel(after, after.height - band, after.height);
    const double middleAfter = MeanLevel(after, after.height * 2 / 5, after.height * 3 / 5);
    std::printf("mean levels: top band %.1f before W, %.1f after; bottom band %.1f, middle %.1f after\n",
                topBefore, topAfter, bottomAfter, middleAfter);
    EXPECT_GT(topBefore, 30.0) << "the shore's top is dark without the emulation";
    EXPECT_LT(topAfter, 8.0) << "no bar above the shore";
    EXPECT_LT(bottomAfter, 8.0) << "no bar below the shore";
    EXPECT_GT(middleAfter, 30.0) << "the shore is gone";
}

TEST_F(Renderer, HotkeysToggleTheTogglesAreWrittenBackAndTheCleanUpIsLoggedInOrder)
{
    WriteSetting(kMakerKey, "EnableShowFPS", "1");
    DeleteScreenshots();
    // The flight starts from a random camera; the shot's look is checked from a known one.
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", "Camera02");
    const DWORD start = GetTickCount();
    CRun run("", m_Folder.Path());
    SetEnvironmentVariableA("VERDALMONT_START_CAMERA", nullptr);
    ASSERT_TRUE(WaitForLog("Loading screen: ")) << LogTail();
    const DWORD loading = GetTickCount() - start;
    ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
    // Figures for the record, not checked: start to the first loading-screen frame, and
    // the memory in use a second after the first frame (a point in the run to measure
    // at, not a wait for anything).
    Sleep(1000);
    PROCESS_MEMORY_COUNTERS_EX memory = {};
    GetProcessMemoryInfo(run.Handle(), reinterpret_cast<PROCESS_MEMORY_COUNTERS*>(&memory), sizeof(memory));
    std::printf("[ figures  ] start to first loading-screen frame: %lu ms\n",
                static_cast<unsigned long>(loading));
    std::printf("[ figures  ] after start-up: working set %.1f MiB, private %.1f MiB\n",
                memory.WorkingSetSize / 1048576.0, memory.PrivateUsage / 1048576.0);

    // Print Screen never ends it: handled before the F after it, it closed nothing.
    run.PressKey(VK_SNAPSHOT);
    run.PressKey('F');
    ASSERT_TRUE(WaitForLog("FPS display on")) << LogTail();
    ASSERT_EQ(CountInLog("Key or button pressed: closing"), 0) << LogTail();
    run.PressKey('M');
    ASSERT_TRUE(WaitForLog("Mute toggled")) << LogTail();
    run.PressKey('F');
    ASSERT_TRUE(WaitForLog("FPS display off")) << LogTail();
    run.PressKey('F');
    // Frames with the FPS line drawn, and the fade-in over (on the wall clock), before
    // the shot.
    Sleep(kFadeInMilliseconds);
    run.PressKey('P');
    ASSERT_TRUE(WaitForLog("Screenshot saved")) << LogTail();
    // The help as on-screen messages, kept by a second shot once it has faded in (on the
    // wall clock, as the fade-in above).
    run.PressKey(VK_F1);
    Sleep(kHelpFadeInMilliseconds);
    run.PressKey('P');
    ASSERT_TRUE(WaitForLog("Screenshot saved"));
    // None of the keys so far ended it: the shot's key, the last, has been handled.
    EXPECT_EQ(CountInLog("Key or button pressed: closing"), 0) << LogTail();
    EXPECT_TRUE(run.IsRunning());
    EXPECT_EQ(run.PressUntilExit('Q'), 0u);
    EXPECT_EQ(ReadSetting(kSettingsKey, "ShowFPS"), "2: 1");
    EXPECT_EQ(ReadSetting(kSettingsKey, "WidescreenMode"), "<missing>");
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Key or button pressed: closing"), std::string::npos);
    std::string missing;
    EXPECT_TRUE(LogHasInOrder(log, {std::begin(kCleanupOrder), std::end(kCleanupOrder)}, &missing))
        << "missing or out of order: " << missing << "\n"
        << LogTail();

    // The FPS line at the top left; the help lines below it at the left.
    const Image fps = LoadImage(PicturesFolder() + "Verdalmont Screenshot 01.jpg", "hotkeys_fps.png");
    ASSERT_GT(fps.width, 0u);
    const float sx = fps.width / 1024.0f;
    const float sy = fps.height / 768.0f;
    EXPECT_GT(CountTextPixels(fps, static_cast<int>(4 * sx), static_cast<int>(4 * sy),
                              static_cast<int>(150 * sx), static_cast<int>(40 * sy)),
              20)
        << "no FPS line";
    const int beforeHelp = CountTextPixels(fps, static_cast<int>(30 * sx), static_cast<int>(90 * sy),
                                           static_cast<int>(400 * sx), static_cast<int>(200 * sy));
    const Image help = LoadImage(PicturesFolder() + "Verdalmont Screenshot 02.jpg", "hotkeys_help.png");
    ASSERT_GT(help.width, 0u);
    const int afterHelp = CountTextPixels(help, static_cast<int>(30 * sx), static_cast<int>(90 * sy),
                                          static_cast<int>(400 * sx), static_cast<int>(200 * sy));
    std::printf("text pixels: FPS line %d; help place before %d, after F1 %d\n",
                CountTextPixels(fps, static_cast<int>(4 * sx), static_cast<int>(4 * sy),
                                static_cast<int>(150 * sx), static_cast<int>(40 * sy)),
                beforeHelp, afterHelp);
    EXPECT_GT(afterHelp, beforeHelp + 100) << "no help lines after F1";
    // Whether a blank parts each key from its description is judged on the loading screen,
    // where the same help lines stand on black: here the shore behind them, such as a
    // cloud's edge among leaves, can read as strokes between the two.
    // The shore away from the texts: neither black nor one flat colour. The middle is
    // judged by its mean, as one pixel there may be a rock's shadow.
    long long middleSum = 0;
    int middleCount = 0;
    for (unsigned y = help.height * 3 / 8; y < help.height * 5 / 8; y += 2)
        for (unsigned x = help.width * 3 / 8; x < help.width * 5 / 8; x += 2, ++middleCount)
        {
            const std::uint32_t pixel = help.At(x, y);
            middleSum += ((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255);
        }
    EXPECT_GT(middleSum / std::max(middleCount, 1), 60) << "the middle of the picture is dark";
    const std::uint32_t low = help.At(help.width / 2, help.height * 9 / 10);
    const std::uint32_t high = help.At(help.width / 2, help.height / 10);
    EXPECT_NE(low & 0xF0F0F0, high & 0xF0F0F0);
}

TEST_F(Renderer, AWindowCloseWhileLoadingUnwindsAndCleansUp)
{
    CRun run("", m_Folder.Path());
    ASSERT_TRUE(WaitForLog("Loading step 2 of")) << LogTail();
    run.Post(WM_CLOSE, 0, 0);
    EXPECT_EQ(run.WaitExit(), 0u);
    const std::string log = ReadLog();
    EXPECT_NE(log.find("Loading stopped: the run is closing"), std::string::npos) << LogTail();
    // The close stops the loading before its last step. How many steps pass before the
    // close arrives depends on the machine's pace, not on the program.
    unsigned total = 0;
    const std::size_t second = log.find("Loading step 2 of ");
    ASSERT_NE(second, std::string::npos);
    ASSERT_EQ(1, std::sscanf(log.c_str() + second, "Loading step 2 of %u", &total)) << LogTail();
    ASSERT_GT(total, 2u);
    EXPECT_EQ(log.find("Loading step " + std::to_string(total) + " of " + std::to_string(total)),
              std::string::npos)
        << "the loading ran to its last step";
    std::string missing;
    EXPECT_TRUE(LogHasInOrder(log, {std::begin(kCleanupOrder), std::end(kCleanupOrder)}, &missing))
        << missing;
}

TEST_F(Renderer, LoadingScreenInEachLanguage)
{
    struct Case
    {
        const char* setting; // "" for none
        const char* logged;  // the loading line at 5 %, in the language's code page
    };
    const Case cases[] = {
        {"", "Loading... 5%"},
        {"3: de", "Laden... 5%"},
        {"3: fr", "Chargement... 5%"},
        {"3: ru", "\xC7\xE0\xE3\xF0\xF3\xE7\xEA\xE0... 5%"},
    };
    int englishWidth = 0;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(*c.setting ? c.setting : "en");
        ClearSettings();
        if (*c.setting)
            WriteSetting(kSettingsKey, "Language", c.setting);
        DeleteLog();
        CScratchFolder folder("loading");
        DWORD exitCode = STILL_ACTIVE;
        {
            CRun run("", folder.Path(), true);
            ASSERT_TRUE(run.WaitFirstFrame()) << LogTail();
            exitCode = run.PressUntilExit('Q');
        }
        EXPECT_EQ(exitCode, 0u);
        const std::string log = ReadLog();
        EXPECT_NE(log.find(std::string("Loading screen: ") + c.logged), std::string::npos) << LogTail();
        EXPECT_EQ(log.find("Can't translate string"), std::string::npos) << LogTail();

        const std::string language = *c.setting ? c.setting + 3 : "en";
        const Image early = LoadImage(folder.Path() + "Loading005.jpg", "loading_" + language + "_005.png");
        const Image half = LoadImage(folder.Path() + "Loading050.jpg", "loading_" + language + "_050.png");
        const Image full = LoadImage(folder.Path() + "Loading100.jpg", "loading_" + language + "_100.png");
        ASSERT_GT(early.width, 0u);
        ASSERT_GT(half.width, 0u);
        ASSERT_GT(full.width, 0u);
        const int w = static_cast<int>(early.width);
        const int h = static_cast<int>(early.height);
        const float wx = w / 800.0f;
        const float wy = h / 600.0f;

        // The logo in the middle, black corners.
        EXPECT_GT(CountBright(early, w / 2 - 40, h / 2 - 40, w / 2 + 40, h / 2 + 40, 150), 3000);
        EXPECT_EQ(CountBright(early, 0, 0, 40, 40, 60), 0);
        // The progress bar: its end grey at 5 %, filled half-way at 50 %.
        const int barY = static_cast<int>(wy * 499.0f);
        auto brightest = [&](const Image& image, float x) {
            int best = 0;
            for (int y = barY - 1; y <= barY + 3; ++y)
            {
                const std::uint32_t p = image.At(static_cast<UINT>(x * wx), static_cast<UINT>(y));
                best = std::max(best, static_cast<int>(((p >> 16) & 255) + ((p >> 8) & 255) + (p & 255)));
            }
            return best;
        };
        EXPECT_LT(brightest(early, 460.0f), 600);
        EXPECT_GT(brightest(early, 460.0f), 200);
        EXPECT_GT(brightest(half, 380.0f), 600);
        EXPECT_LT(brightest(half, 460.0f), 600);
        // The 100 % frame itself goes into the splash picture that the first frames fade
        // out; the screen at the last step still shows the frame before it.
        EXPECT_GT(brightest(full, 420.0f), 600);
        // The help list at the bottom left.
        EXPECT_GT(CountBright(early, static_cast<int>(30 * w / 1024.0f), static_cast<int>(600 * h / 768.0f),
                              static_cast<int>(400 * w / 1024.0f), static_cast<int>(740 * h / 768.0f), 300),
                  100);
        // A blank parts each key from its description: the descriptions' 20-unit column
        // alone ran the two-letter key into its dash ("F1- Help"). The descriptions start
        // where the second line's dash does, after its one-letter key; the first line,
        // "F1 - Help" in every language, has no stroke in the 3 units before that.
        {
            const float sx = w / 1024.0f;
            const int keyColumn = static_cast<int>(37 * sx);
            const int right = static_cast<int>(200 * sx);
            const auto lines = TextLines(early, keyColumn - 4, static_cast<int>(600 * h / 768.0f), right,
                                         static_cast<int>(740 * h / 768.0f), 300);
            ASSERT_GE(lines.size(), 2u) << "fewer than two help lines";
            auto textAt = [&](const std::pair<int, int>& line, int x) {
                return CountBright(early, x, line.first, x + 1, line.second, 300) > 0;
            };
            int dash = keyColumn;
            while (dash < right && !textAt(lines[1], dash))
                ++dash;
            while (dash < right && textAt(lines[1], dash))
                ++dash;
            while (dash < right && !textAt(lines[1], dash))
                ++dash;
            ASSERT_LT(dash, right) << "no description on the second help line";
            const int blank = static_cast<int>(3 * sx);
            int before = 0;
            int after = 0;
            for (int x = dash - blank; x < dash; ++x)
                before += textAt(lines[0], x) ? 1 : 0;
            for (int x = dash; x < dash + blank; ++x)
                after += textAt(lines[0], x) ? 1 : 0;
            EXPECT_EQ(before, 0) << "the key and its description touch (descriptions at " << dash << ")";
            EXPECT_GT(after, 0) << "the first help line has no description where the others start";
        }
        // The loading line: centred, and as wide as its language makes it.
        int first = 0, last = 0;
        ASSERT_TRUE(BrightExtent(early, 0, static_cast<int>(wy * 455), w, static_cast<int>(wy * 485), 250,
                                 &first, &last));
        EXPECT_NEAR((first + last) / 2, w / 2, 6);
        const int width = last - first;
        if (!*c.setting)
            englishWidth = width;
        else
            EXPECT_GT(std::abs(width - englishWidth), 8) << "the same width as the English line";
    }
}

TEST_F(Renderer, TheLoadingScreensLastPictureFadesIntoTheScene)
{
    // The testing mode's clock moves 0.04 s a frame: its shots come at 1, 2 and 3 s of
    // the run, and the scene comes out from behind the loading screen over the first two.
    CRun run("/TESTINGMODE=3,1,1", m_Folder.Path(), true);
    ASSERT_TRUE(run.Started());
    ASSERT_EQ(run.WaitExit(), 0u) << LogTail();
    const Image loading = LoadImage(m_Folder.Path() + "Loading100.jpg", "splash_fade_loading.png");
    const Image half = LoadImage(m_Folder.Path() + "Verdalmont01.jpg", "splash_fade_1s.png");
    const Image done = LoadImage(m_Folder.Path() + "Verdalmont03.jpg", "splash_fade_3s.png");
    ASSERT_GT(half.width, 0u);
    ASSERT_EQ(done.width, half.width);
    ASSERT_EQ(loading.width, half.width);
    // Block means (32 x 24 blocks): the camera hardly moves in two seconds, so the
    // picture at 1 s is the halfway mix of the loading screen and the scene at 3 s.
    auto blocks = [](const Image& image) {
        std::vector<double> out;
        const UINT bw = image.width / 32, bh = image.height / 24;
        for (UINT by = 0; by < 24; ++by)
            for (UINT bx = 0; bx < 32; ++bx)
                for (int c = 0; c < 3; ++c)
                {
                    double sum = 0.0;
                    for (UINT y = by * bh; y < (by + 1) * bh; ++y)
                        for (UINT x = bx * bw; x < (bx + 1) * bw; ++x)
                            sum += (image.At(x, y) >> (16 - 8 * c)) & 255;
                    out.push_back(sum / (bw * bh));
                }
        return out;
    };
    const std::vector<double> l = blocks(loading), h = blocks(half), d = blocks(done);
    double toMix = 0.0, toLoading = 0.0, toScene = 0.0, loadingToScene = 0.0;
    for (std::size_t i = 0; i < h.size(); ++i)
    {
        toMix += std::abs(h[i] - (l[i] + d[i]) / 2.0);
        toLoading += std::abs(h[i] - l[i]);
        toScene += std::abs(h[i] - d[i]);
        loadingToScene += std::abs(l[i] - d[i]);
    }
    const double n = static_cast<double>(h.size());
    std::printf("at 1 s: %.1f levels from the halfway mix, %.1f from the loading screen, %.1f from the scene "
                "at 3 s; loading screen to scene %.1f\n",
                toMix / n, toLoading / n, toScene / n, loadingToScene / n);
    EXPECT_GT(loadingToScene / n, 30.0) << "the scene looks like the loading screen";
    EXPECT_LT(toMix, 0.4 * toLoading) << "the picture at 1 s is not between the two";
    EXPECT_LT(toMix, 0.4 * toScene) << "the picture at 1 s is not between the two";
    // The splash picture has gone by the end of the fade.
    EXPECT_NE(ReadLog().find("Deleting splash screen"), std::string::npos);
}
