// The settings program's rules without windows: command lines, the renderer's places,
// the hardware defaults, the mode list and the aspect rule.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "CommandLine.h"
#include "DisplayModes.h"
#include "Engine/Tuning/SettingsStore.h"
#include "RendererSearch.h"
#include "SettingsValues.h"
#include "TestSupport.h"

namespace
{
// Checks the settings program's window-free functions, mostly through tables of inputs and
// expected results that a loop walks. Input is built in memory where possible: command lines as
// strings, hardware as four numbers, modes and monitors as records from small helpers. Two tests
// reach the system: one writes a scratch key under HKEY_CURRENT_USER and loads it into a store,
// the other asks for the real display list. The tests of loaded settings put the defaults in the
// store first, then bring in bad values and let the check repair them. A log capture is opened
// before the call whose lines are read.
struct CommandCase
{
    std::string line;
    ScreensaverMode mode;
    // Expected window number; 0 stands both for a line without one and for one that does not fit.
    int handle;
};

TEST(CommandLine, EveryFormWindowsUses)
{
    // The path holds blanks inside quotes, so the closing quote, not the first blank, must end the
    // program name.
    const std::string exe = "\"C:\\Windows\\System32\\Verdalmont 3D Screensaver.scr\"";
    const CommandCase cases[] = {
        {"\"C:\\x.scr\"", ScreensaverMode::Settings, 0},
        {"\"C:\\x.scr\" ", ScreensaverMode::Settings, 0},
        {"x.scr", ScreensaverMode::Settings, 0},
        {"x.scr settings", ScreensaverMode::Settings, 0},
        {"x.scr /c", ScreensaverMode::Settings, 0},
        {"x.scr /c:456", ScreensaverMode::Settings, 456},
        {"x.scr /c 1234", ScreensaverMode::Settings, 1234},
        {"x.scr /c1234", ScreensaverMode::Settings, 1234},
        {"x.scr -C:1234", ScreensaverMode::Settings, 1234},
        {"x.scr /p:123", ScreensaverMode::Preview, 123},
        {"x.scr /p 12345", ScreensaverMode::Preview, 12345},
        {"x.scr /P:0012345", ScreensaverMode::Preview, 12345},
        {"x.scr /p", ScreensaverMode::Preview, 0},
        {"x.scr /a 77", ScreensaverMode::ChangePassword, 77},
        {"x.scr /s", ScreensaverMode::Run, 0},
        {"x.scr /S", ScreensaverMode::Run, 0},
        {"x.scr /s:5", ScreensaverMode::Run, 0},
        {"x.scr /s 99", ScreensaverMode::Run, 0},
        {"x.scr /t", ScreensaverMode::Exit, 0},
        {"x.scr /T 5", ScreensaverMode::Exit, 0},
        // An unquoted path with blanks: the rest of the path is searched for the switch,
        // which begins a word.
        {"C:\\My Files\\a-b\\x.scr /c", ScreensaverMode::Settings, 0},
        {"C:\\My Files\\a-b\\x.scr /s", ScreensaverMode::Run, 0},
        {"C:\\My Files\\x.scr /p:5", ScreensaverMode::Preview, 5},
        // Malformed: numbers too long for a window, stray text.
        {"x.scr /p:99999999999999999999", ScreensaverMode::Preview, 0},
        {"x.scr /c:abc", ScreensaverMode::Settings, 0},
        {"x.scr /p:-5", ScreensaverMode::Preview, 5},
        {"\"C:\\unterminated /p:7", ScreensaverMode::Settings, 0},
    };
    // Each failure message shows at most the first 80 characters of the line; substr takes shorter
    // lines whole.
    for (const CommandCase& c : cases)
    {
        const ScreensaverCommand command = ParseScreensaverCommandLine(c.line);
        EXPECT_EQ(command.mode, c.mode) << c.line.substr(0, 80);
        EXPECT_EQ(command.handle, c.handle) << c.line.substr(0, 80);
    }
    // The blanks inside the quoted name must not be taken for the start of the arguments, or 123
    // would be lost.
    EXPECT_EQ(ParseScreensaverCommandLine(exe + " /p:123").handle, 123);
    // 99999999999 is above 2147483647, the largest int. The handle alone could not tell this from
    // a missing number, as both give 0, so the flag carries the difference.
    EXPECT_TRUE(ParseScreensaverCommandLine("x.scr /p:99999999999").handleOutOfRange);
    // The limit itself still fits, so the flag stays clear.
    EXPECT_FALSE(ParseScreensaverCommandLine("x.scr /p:2147483647").handleOutOfRange);
    // A huge line is read in one pass and gives the right answer.
    EXPECT_EQ(ParseScreensaverCommandLine("x.scr " + std::string(1 << 20, 'z') + " /c:9").handle, 9);
}

// Any other letter after the switch character runs the show as /s does, help and
// unknown switches included; only the letter counts, so a word that begins with one
// of Windows' letters takes that letter's mode.
TEST(CommandLine, AnyOtherLetterRunsTheShowAsSDoes)
{
    // The rest of the switch word is passed over before the number is read: "/config 5" gives 5
    // and "-preview:77" gives 77. Run reports no number even when one follows, so "/X 12" expects
    // 0.
    const CommandCase cases[] = {
        {"x.scr /x", ScreensaverMode::Run, 0},
        {"x.scr -x", ScreensaverMode::Run, 0},
        {"x.scr /X 12", ScreensaverMode::Run, 0},
        {"x.scr /", ScreensaverMode::Run, 0},
        {"x.scr -", ScreensaverMode::Run, 0},
        {"x.scr /?", ScreensaverMode::Run, 0},
        {"x.scr -?", ScreensaverMode::Run, 0},
        {"x.scr --help", ScreensaverMode::Run, 0},
        {"x.scr -help", ScreensaverMode::Run, 0},
        {"x.scr /h", ScreensaverMode::Run, 0},
        {"x.scr /1234", ScreensaverMode::Run, 0},
        {"x.scr /save", ScreensaverMode::Run, 0},
        {"x.scr /sx 5", ScreensaverMode::Run, 0},
        {"\"C:\\a b\\x.scr\" /w", ScreensaverMode::Run, 0},
        {"x.scr /" + std::string(5000, 'q'), ScreensaverMode::Run, 0},
        // The first letter alone decides.
        {"x.scr /config 5", ScreensaverMode::Settings, 5},
        {"x.scr -preview:77", ScreensaverMode::Preview, 77},
        {"x.scr /about", ScreensaverMode::ChangePassword, 0},
        {"x.scr /test", ScreensaverMode::Exit, 0},
        // The switch begins a word: a dash inside the rest of an unquoted path is no
        // switch, the one after it is.
        {"C:\\My Files\\a-x\\x.scr /x", ScreensaverMode::Run, 0},
        {"C:\\My Files\\a-x\\x.scr", ScreensaverMode::Settings, 0},
    };
    // The cut to 80 characters matters here, since one row is more than 5000 characters long.
    for (const CommandCase& c : cases)
    {
        const ScreensaverCommand command = ParseScreensaverCommandLine(c.line);
        EXPECT_EQ(command.mode, c.mode) << c.line.substr(0, 80);
        EXPECT_EQ(command.handle, c.handle) << c.line.substr(0, 80);
        // Compares the characters of the two names, not their addresses, and a mismatch prints
        // both modes in words.
        EXPECT_STREQ(ScreensaverModeName(command.mode), ScreensaverModeName(c.mode));
    }
}

// Only a backslash separates folders, and the last one stays in the result, so a file name can be
// appended directly. A path without a backslash, forward slashes included, gives an empty folder.
TEST(CommandLine, DirectoryOfPath)
{
    EXPECT_EQ(GetDirectoryOfPath("C:\\a\\b.exe"), "C:\\a\\");
    EXPECT_EQ(GetDirectoryOfPath("b.exe"), "");
    EXPECT_EQ(GetDirectoryOfPath("C:/a/b.exe"), "");
}

TEST(RendererSearch, OrderAndOnlyOurPlaces)
{
    RendererPlaces places;
    // This folder ends in a backslash and the others do not; the candidates below must hold
    // exactly one separator in either case.
    places.moduleFolder = "C:\\Own\\";
    places.appPath = "D:\\App";
    places.installLocation = "E:\\Install";
    places.packageInstallLocation = "F:\\Package";
    places.programFiles = "C:\\Program Files";
    // The order is the search order: module folder, app path, install location, package location,
    // then the product's folder below the program files folder. Only the last place gets a
    // subfolder added.
    const std::vector<std::string> expected = {"C:\\Own\\r.exe", "D:\\App\\r.exe", "E:\\Install\\r.exe",
                                               "F:\\Package\\r.exe",
                                               "C:\\Program Files\\Verdalmont 3D Screensaver\\r.exe"};
    // Comparing whole vectors checks the order and also that no further place is searched.
    EXPECT_EQ(BuildRendererCandidates(places, "r.exe"), expected);

    // Places left empty must give no candidate. An empty folder joined with the file name would
    // otherwise yield a path relative to the current folder or the drive's root.
    RendererPlaces sparse;
    sparse.programFiles = "C:\\PF";
    EXPECT_EQ(BuildRendererCandidates(sparse, "r.exe"),
              std::vector<std::string>{"C:\\PF\\Verdalmont 3D Screensaver\\r.exe"});

    // The first text that is not empty wins. With both empty, the folder of the renderer's path is
    // used: "C:\r\x.exe" gives "C:\r\".
    EXPECT_EQ(ChooseWorkingFolder("A", "B", "C:\\r\\x.exe"), "A");
    EXPECT_EQ(ChooseWorkingFolder("", "B", "C:\\r\\x.exe"), "B");
    EXPECT_EQ(ChooseWorkingFolder("", "", "C:\\r\\x.exe"), "C:\\r\\");
    // The program's path is quoted because it contains blanks; without quotes the name could end
    // at the first one. An empty folder gives an empty text instead of a command without a path.
    EXPECT_EQ(ExpectedAutostartText("C:\\V"), "\"C:\\V\\Verdalmont 3D Screensaver.exe\" /w");
    EXPECT_EQ(ExpectedAutostartText(""), "");
}

// One graphics card and the settings it should lead to. The switches are ints, not bools, because
// the store is read with GetInt.
struct HardwareCase
{
    const char* what;
    HardwareFacts facts;
    int quality, useDesktop, width, height, format, highTextures, shaders;
};

TEST(SettingsValues, HardwareDefaults)
{
    // Neighbouring rows pin the limits. With pixel shader 1.4, 64 MiB gives quality 0 and 65 MiB
    // gives 1, so the step lies just above 64. For ATI, going from 96 to 64 MiB lowers quality
    // from 2 to 1 and turns high textures off. The 8 MiB rows change the format from 22 (32 bits)
    // to 23 (16 bits), while the strong card still keeps 1024 x 768. Empty facts must give the
    // same values as the weakest card.
    const HardwareCase cases[] = {
        {"nvidia ps2 512 MiB 4096", {0x10DE, 20, 512, 4096}, 3, 1, 1024, 768, 22, 1, 1},
        {"nvidia ps3 512 MiB 8192", {0x10DE, 30, 512, 8192}, 4, 1, 1024, 768, 22, 1, 1},
        {"ati ps2 96 MiB", {0x1002, 20, 96, 4096}, 2, 0, 1024, 768, 22, 1, 0},
        {"ati ps2 64 MiB", {0x1002, 20, 64, 4096}, 1, 0, 1024, 768, 22, 0, 0},
        {"other ps2 512 MiB", {0x8086, 20, 512, 8192}, 1, 0, 800, 600, 22, 0, 0},
        {"other ps3 200 MiB", {0x8086, 30, 200, 4096}, 3, 1, 1024, 768, 22, 1, 1},
        {"ps1.4 64 MiB", {0x8086, 14, 64, 2048}, 0, 0, 800, 600, 22, 0, 0},
        {"ps1.4 65 MiB", {0x8086, 14, 65, 2048}, 1, 0, 800, 600, 22, 0, 0},
        {"8 MiB strong", {0x10DE, 20, 8, 2048}, 1, 0, 1024, 768, 23, 0, 0},
        {"8 MiB weak", {0, 0, 8, 0}, 0, 0, 800, 600, 23, 0, 0},
        {"no Direct3D", {}, 0, 0, 800, 600, 23, 0, 0},
    };
    for (const HardwareCase& c : cases)
    {
        // A fresh store for each row, so a value that the call failed to set cannot be left over
        // from the row before.
        Node store;
        SetDefaultSettings(store, c.facts);
        EXPECT_EQ(store.Get("GraphicsQuality").GetInt(), c.quality) << c.what;
        EXPECT_EQ(store.Get("UseDesktopRes").GetInt(), c.useDesktop) << c.what;
        EXPECT_EQ(store.Get("ModeWidth").GetInt(), c.width) << c.what;
        EXPECT_EQ(store.Get("ModeHeight").GetInt(), c.height) << c.what;
        EXPECT_EQ(store.Get("ModeFormat").GetInt(), c.format) << c.what;
        EXPECT_EQ(store.Get("HighQualityTextures").GetInt(), c.highTextures) << c.what;
        EXPECT_EQ(store.Get("EnableShaders").GetInt(), c.shaders) << c.what;
        // These four defaults do not depend on the hardware, so every row expects the same
        // numbers.
        EXPECT_EQ(store.Get("SoundsVolumePercentage").GetInt(), 60) << c.what;
        EXPECT_EQ(store.Get("MusicVolumePercentage").GetInt(), 50) << c.what;
        EXPECT_EQ(store.Get("MonitorAspectRatio").GetInt(), 4) << c.what;
        EXPECT_EQ(store.Get("GammaControl").GetInt(), 50) << c.what;
    }
    // The low word holds the major version in its high byte and the minor one in its low byte; the
    // result is major times ten plus minor. 0xFFFF0200 gives 2 * 10 + 0 = 20 and 0xFFFF0104 gives
    // 1 * 10 + 4 = 14. The high word does not count.
    EXPECT_EQ(CondensePixelShaderVersion(0xFFFF0200), 20);
    EXPECT_EQ(CondensePixelShaderVersion(0xFFFF0104), 14);
}

TEST(SettingsValues, LoadedValuesOfTheWrongKindFallBackWithALogLine)
{
    Node store;
    // The defaults come first, so the four lines below replace existing values and the rest of the
    // store stays valid.
    SetDefaultSettings(store, {});
    // Three ways to be unusable, a text, a number out of range and a float, followed by one good
    // value as a control.
    store.Get("GammaControl") = NodeValue("loud");
    store.Get("SoundsVolumePercentage") = NodeValue(1000);
    store.Get("UsePlaylist") = NodeValue(2.5f);
    store.Get("MusicVolumePercentage") = NodeValue(80);
    CLogCapture log;
    // The result counts the replaced values: the text, the 1000 and the 2.5. The good 80 is not
    // counted.
    EXPECT_EQ(CheckLoadedSettings(store, {}), 3);
    EXPECT_EQ(store.Get("GammaControl").GetInt(), 50);
    EXPECT_EQ(store.Get("SoundsVolumePercentage").GetInt(), 60);
    // 2.5 falls back to the default 0; it is not cut to 2.
    EXPECT_EQ(store.Get("UsePlaylist").GetInt(), 0);
    EXPECT_EQ(store.Get("MusicVolumePercentage").GetInt(), 80) << "a good value is kept";
    EXPECT_NE(log.Text().find("GammaControl is not an integer"), std::string::npos) << log.Text();
}

TEST(SettingsValues, RegistryTextsThatAreNoWholeNumberShowTheDefault)
{
    const char* const key = "Software\\Halcyra\\SettingsValuesTest";
    // Removes what an interrupted earlier run may have left. The result is ignored because the key
    // is normally absent.
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
    HKEY handle = nullptr;
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_CURRENT_USER, key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &handle, nullptr),
        ERROR_SUCCESS);
    struct Case
    {
        const char* name;
        DWORD type;
        // The raw bytes as stored. REG_SZ rows append their own terminating null, and a
        // std::string can carry that as well as binary data.
        std::string data;
        int shown;          // what the dialog shows afterwards
        const char* logged; // a part of the log line; empty when the value is good
    };
    const DWORD number = 1;
    // Texts carry the prefix "2: " before the number. What follows must be a number as a whole:
    // "1x", "nan" and nothing at all are refused, while "0x2" is read as hexadecimal 2. The binary
    // and DWORD rows would hold a 1, but their registry type alone rules them out, and the log
    // names it as 3 or 4.
    const Case cases[] = {
        {"GammaControl", REG_SZ, std::string("2: nan") + '\0', 50, "GammaControl holds \"2: nan\""},
        {"ShowFPS", REG_SZ, std::string("2: 1x") + '\0', 0, "ShowFPS holds \"2: 1x\""},
        {"WidescreenMode", REG_SZ, std::string("2: ") + '\0', 0, "WidescreenMode holds"},
        {"SoundsVolumePercentage", REG_SZ, "2: " + std::string(100, '9') + '\0', 60,
         "SoundsVolumePercentage is a text too long"},
        {"DisableSound", REG_BINARY, std::string("2: 1", 4), 0, "DisableSound has registry type 3"},
        {"DisableMusic", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4), 0,
         "DisableMusic has registry type 4"},
        {"MusicVolumePercentage", REG_SZ, std::string("2: 80") + '\0', 80, ""},
        {"MonitorAspectRatio", REG_SZ, std::string("2: 0x2") + '\0', 2, ""},
    };
    for (const Case& c : cases)
        RegSetValueExA(handle, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.data.data()),
                       static_cast<DWORD>(c.data.size()));
    Node store;
    // The defaults must be in place before loading, since a value that cannot be used has to show
    // its default afterwards.
    SetDefaultSettings(store, {});
    ASSERT_TRUE(store.LoadFromRegistry(HKEY_CURRENT_USER, key));
    CLogCapture log;
    // This call gets the open key besides the store, so it can report on the raw data and its
    // type. The check that follows works on the store alone.
    ReportUnusableRegistryValues(handle, store);
    CheckLoadedSettings(store, {});
    for (const Case& c : cases)
    {
        EXPECT_EQ(store.Get(c.name).GetInt(), c.shown) << c.name;
        // A good row has an empty `logged`, and searching for an empty text would always succeed.
        // The value's name is searched for instead and must not occur: for MusicVolumePercentage
        // no log line may mention it.
        const bool logged = log.Text().find(*c.logged ? c.logged : c.name) != std::string::npos;
        EXPECT_EQ(logged, *c.logged != '\0') << c.name << "\n" << log.Text();
    }
    // The handle is closed before the tree is deleted, so the key does not linger as marked for
    // deletion.
    RegCloseKey(handle);
    RegDeleteTreeA(HKEY_CURRENT_USER, key);
}

TEST(SettingsValues, LanguageNamesAndLabels)
{
    // The match is exact after the prefix "3: ". Capitals, a trailing blank or an empty text give
    // "en".
    EXPECT_EQ(InstallLanguageFromText("3: de"), "de");
    EXPECT_EQ(InstallLanguageFromText("3: fr"), "fr");
    EXPECT_EQ(InstallLanguageFromText("3: ru"), "ru");
    EXPECT_EQ(InstallLanguageFromText("3: DE"), "en");
    EXPECT_EQ(InstallLanguageFromText("3: de "), "en");
    EXPECT_EQ(InstallLanguageFromText(""), "en");
    // The first monitor uses the plain name; later ones append their index.
    EXPECT_EQ(PerMonitorName("ModeWidth", 0), "ModeWidth");
    EXPECT_EQ(PerMonitorName("ModeWidth", 1), "ModeWidth1");
    // The label shows 0.5 plus a hundredth of the slider's position: 50 gives 0.50 + 0.50 = 1.00,
    // and the ends 0 and 100 give 0.50 and 1.50.
    EXPECT_EQ(GammaLabel("Gamma control: %.2f", 50), "Gamma control: 1.00");
    EXPECT_EQ(GammaLabel("Gamma control: %.2f", 0), "Gamma control: 0.50");
    EXPECT_EQ(GammaLabel("Gamma control: %.2f", 100), "Gamma control: 1.50");
    EXPECT_EQ(VolumeLabel("Sounds volume: %.01i%%", 60), "Sounds volume: 60%");
    // A table text with other conversions is shown as it is, never formatted with them.
    EXPECT_EQ(VolumeLabel("%s%n %.01i", 7), "%s%n 7");
    // Each "%s" takes the next text in turn.
    EXPECT_EQ(FillTexts("%s %s Configuration", "Verdalmont 3D Screensaver", "1.1"),
              "Verdalmont 3D Screensaver 1.1 Configuration");
    // The inserted text is itself "%s" and must stay as it is: filled-in text is not searched for
    // places again.
    EXPECT_EQ(FillTexts("Multi-monitor: %s master", "%s"), "Multi-monitor: %s master");
}

TEST(SettingsValues, AspectRule)
{
    // Only aspect 4 depends on the screen here. 1589 / 1000 = 1.589 is allowed and 1590 / 1000 =
    // 1.59 is not, so the limit itself is refused; 1680 x 1050 is 1.6 and fails too. A height of 0
    // must be refused rather than divided by, and the unknown aspect 7 is refused.
    struct Case
    {
        int aspect;
        unsigned width, height;
        bool allowed;
    } cases[] = {
        {0, 1920, 1080, true},  {1, 1920, 1080, true}, {2, 1024, 768, false},  {3, 1024, 768, false},
        {4, 1024, 768, true},   {4, 1280, 1024, true}, {4, 1920, 1080, false}, {4, 1680, 1050, false},
        {4, 1590, 1000, false}, {4, 1589, 1000, true}, {4, 800, 0, false},     {7, 800, 600, false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsWidescreenEmulationAllowed(c.aspect, c.width, c.height), c.allowed)
            << c.aspect << " " << c.width << "x" << c.height;
}

// Builds a Direct3D mode record by hand, so the mode tests do not depend on the adapter of the
// machine they run on.
D3DDISPLAYMODE Mode(UINT width, UINT height, UINT refresh, D3DFORMAT format)
{
    D3DDISPLAYMODE mode = {};
    mode.Width = width;
    mode.Height = height;
    mode.RefreshRate = refresh;
    mode.Format = format;
    return mode;
}

TEST(DisplayModes, CollectionSortingAndRepeats)
{
    // Eight modes give five entries: 640 x 400 and 320 x 240 are dropped as too small, and 1024 x
    // 768 at 60 and 75 Hz becomes one, because the refresh rate does not make a mode distinct.
    const std::vector<D3DDISPLAYMODE> modes22 = {
        Mode(800, 600, 60, D3DFMT_X8R8G8B8),  Mode(640, 400, 60, D3DFMT_X8R8G8B8),
        Mode(1024, 768, 60, D3DFMT_X8R8G8B8), Mode(1024, 768, 75, D3DFMT_X8R8G8B8),
        Mode(1280, 720, 60, D3DFMT_X8R8G8B8), Mode(1280, 1024, 60, D3DFMT_X8R8G8B8),
        Mode(320, 240, 60, D3DFMT_X8R8G8B8),  Mode(640, 480, 60, D3DFMT_X8R8G8B8)};
    const std::vector<D3DDISPLAYMODE> modes23 = {Mode(1600, 1200, 60, D3DFMT_R5G6B5)};
    const std::vector<DisplayModeInfo> list = CollectAdapterModes(modes22, modes23);
    // Widest first, and among equal widths the taller first, so 1280 x 1024 stands before 1280 x
    // 720.
    const std::vector<std::pair<UINT, UINT>> expected = {
        {1280, 1024}, {1280, 720}, {1024, 768}, {800, 600}, {640, 480}};
    // Stops the test on a wrong size, since the loop uses the same index for both lists.
    ASSERT_EQ(list.size(), expected.size());
    for (std::size_t i = 0; i < list.size(); ++i)
    {
        EXPECT_EQ(list[i].width, expected[i].first) << i;
        EXPECT_EQ(list[i].height, expected[i].second) << i;
        EXPECT_EQ(list[i].format, 22) << "no 16-bit mode beside 32-bit ones";
    }
    // Only 16-bit modes: they are listed.
    const std::vector<DisplayModeInfo> only16 =
        CollectAdapterModes({Mode(320, 200, 60, D3DFMT_X8R8G8B8)}, modes23);
    // The 32-bit mode offered, 320 x 200, is too small to be listed, so it must not keep the
    // 16-bit modes out.
    ASSERT_EQ(only16.size(), 1u);
    EXPECT_EQ(only16[0].format, 23);

    // Index 2 in the sorted order above: 1280 x 1024, 1280 x 720, 1024 x 768.
    EXPECT_EQ(FindVideoMode(list, 1024, 768, 22), 2);
    EXPECT_EQ(FindVideoMode(list, 1024, 768, 23), 0) << "a mode not offered selects the first";
    // At equal size the 32-bit format 22 sorts before the 16-bit format 23.
    DisplayModeInfo a{800, 600, 23}, b{800, 600, 22};
    EXPECT_TRUE(CompareDisplayModes(b, a));
    EXPECT_EQ(BitsPerPixelOfFormat(21), 32);
    EXPECT_EQ(BitsPerPixelOfFormat(24), 16);
    // An unknown format gives 0 bits, not a guess.
    EXPECT_EQ(BitsPerPixelOfFormat(0), 0);
}

TEST(DisplayModes, AThousandModesAndTwentyMonitorsAreBounded)
{
    std::vector<D3DDISPLAYMODE> many;
    // The width grows with every step, so all thousand modes are distinct and none is dropped as a
    // repeat.
    for (UINT i = 0; i < 1000; ++i)
        many.push_back(Mode(640 + i, 480 + i % 7, 60 + i % 3, D3DFMT_X8R8G8B8));
    CLogCapture log;
    const std::vector<DisplayModeInfo> list = CollectAdapterModes(many, {});
    EXPECT_EQ(list.size(), kMaxCollectedModes);
    EXPECT_NE(log.Text().find("more than 100 distinct modes"), std::string::npos) << log.Text();
    // Collecting stops after 100 modes, the widths 640 to 739, and sorting then puts the widest in
    // front. Sorting before the cut would give 1639.
    EXPECT_EQ(list.front().width, 739u) << "the first collected, sorted";

    DisplayList display;
    int added = 0;
    for (UINT ordinal = 0; ordinal < 20; ++ordinal)
    {
        AdapterInfo adapter;
        adapter.ordinal = ordinal;
        // Two hundred modes for each adapter, more than a list may keep; Add has to cut them to
        // kMaxKeptModes.
        adapter.modes.assign(200, DisplayModeInfo{800, 600, 22});
        added += display.Add(adapter, MonitorInfo()) ? 1 : 0;
    }
    // Add returns false once nine monitors are listed, so 11 of the 20 are refused.
    EXPECT_EQ(added, 9);
    EXPECT_EQ(display.monitors.size(), 9u);
    EXPECT_EQ(display.adapters[8].ordinal, 8u);
    // The monitor passed in was a default record, so the 8 shows that Add copies the adapter's
    // ordinal into it. Adapters and monitors share one index.
    EXPECT_EQ(display.monitors[8].adapterOrdinal, 8u);
    EXPECT_EQ(display.adapters[0].modes.size(), kMaxKeptModes);
    // 9 is one past the last index and -1 is below the first; both give null instead of reading
    // outside the list.
    EXPECT_EQ(display.AdapterOfMonitor(9), nullptr);
    EXPECT_EQ(display.AdapterOfMonitor(-1), nullptr);
    EXPECT_NE(log.Text().find("is not listed"), std::string::npos);
}

TEST(DisplayModes, SecondPathToken)
{
    // Backslashes separate the tokens. Leading ones are skipped and a run of them counts as one,
    // so the third case has the tokens "a" and "b" and gives "b". Without a second token the
    // result is empty.
    EXPECT_EQ(GetSecondPathToken(L"MONITOR\\DEL4025\\{4d36e96e}\\0001"), L"DEL4025");
    EXPECT_EQ(GetSecondPathToken(L"DISPLAY\\DEL4025\\4&1&UID_0"), L"DEL4025");
    EXPECT_EQ(GetSecondPathToken(L"\\\\a\\\\b"), L"b");
    EXPECT_EQ(GetSecondPathToken(L"ONE"), L"");
    EXPECT_EQ(GetSecondPathToken(L""), L"");
}
// The monitor list as a machine with several monitors shows it, from monitor records
// (Wine and the virtual display offer one monitor).
DisplayList Monitors(std::initializer_list<std::pair<const char*, bool>> records)
{
    DisplayList display;
    UINT ordinal = 0;
    for (const auto& record : records)
    {
        AdapterInfo adapter;
        // The ordinal advances for records without modes too, so later monitors keep their
        // numbers.
        adapter.ordinal = ordinal++;
        // A false flag leaves the adapter without modes, which is how a test asks for a monitor
        // that must not be offered.
        if (record.second)
            adapter.modes.push_back(DisplayModeInfo{1024, 768, 22});
        MonitorInfo monitor;
        monitor.monitorName = record.first;
        monitor.adapterOrdinal = adapter.ordinal;
        display.Add(adapter, monitor);
    }
    return display;
}

// Flattens a list into one text for comparison: each entry as "text=data;", with a star before the
// selected one. When `selected` matches no index, no star appears.
std::string Entries(const MonitorList& list)
{
    std::string text;
    for (std::size_t i = 0; i < list.entries.size(); ++i)
        text += (static_cast<int>(i) == list.selected ? "*" : "") + list.entries[i].text + "=" +
                std::to_string(list.entries[i].data) + ";";
    return text;
}

TEST(DisplayModes, MonitorListEntries)
{
    const char* const kFormat = "Multi-monitor: %s master";
    // `group` and `multi` together decide the result. Multi-monitor entries appear only for a
    // group above 1, with 1000 plus the monitor's index as data. So the first row selects the
    // plain entry although `multi` is true. In the row with three monitors B is left out, yet C
    // keeps 2 and 1002. Blank screens are enabled only when the list is enabled and no
    // multi-monitor entry is chosen.
    struct Case
    {
        const char* name;
        DisplayList display;
        unsigned group;
        int current;
        bool multi;
        const char* entries;
        bool enabled;
        bool blankScreens;
    } cases[] = {
        {"one monitor", Monitors({{"A", true}}), 1, 0, true, "*A=0;", false, false},
        {"two, separate adapters", Monitors({{"A", true}, {"B", true}}), 1, 1, false, "A=0;*B=1;", true,
         true},
        {"two in one group, single chosen", Monitors({{"A", true}, {"B", true}}), 2, 1, false,
         "A=0;*B=1;Multi-monitor: A master=1000;Multi-monitor: B master=1001;", true, true},
        {"two in one group, multi chosen", Monitors({{"A", true}, {"B", true}}), 2, 1, true,
         "A=0;B=1;Multi-monitor: A master=1000;*Multi-monitor: B master=1001;", true, false},
        {"three, the middle without modes", Monitors({{"A", true}, {"B", false}, {"C", true}}), 3, 2, true,
         "A=0;C=2;Multi-monitor: A master=1000;*Multi-monitor: C master=1002;", true, false},
        {"current past the list", Monitors({{"A", true}, {"B", true}}), 1, 5, false, "A=0;B=1;", true, true},
        {"a name with a format", Monitors({{"%s %n", true}, {"B", true}}), 2, 0, true,
         "%s %n=0;B=1;*Multi-monitor: %s %n master=1000;Multi-monitor: B master=1001;", true, false},
    };
    for (const Case& test : cases)
    {
        const MonitorList list =
            BuildMonitorList(test.display, test.group, test.current, test.multi, kFormat);
        // The row with "%s %n" as a name shows that names are inserted as plain text and not read
        // as a format.
        EXPECT_EQ(Entries(list), test.entries) << test.name;
        EXPECT_EQ(list.enabled, test.enabled) << test.name;
        EXPECT_EQ(list.blankScreensEnabled, test.blankScreens) << test.name;
    }
    // What choosing an entry stores.
    EXPECT_FALSE(ChooseMonitor(2).multiMonitor);
    EXPECT_EQ(ChooseMonitor(2).monitor, 2);
    // From 1000 on the data means a multi-monitor entry, and the monitor is the remainder: 1001 -
    // 1000 = 1.
    EXPECT_TRUE(ChooseMonitor(1001).multiMonitor);
    EXPECT_EQ(ChooseMonitor(1001).monitor, 1);
    // Nine records at most, each a line in the list and one multi-monitor entry more.
    DisplayList nine;
    for (int i = 0; i < 20; ++i)
    {
        AdapterInfo adapter;
        adapter.ordinal = static_cast<UINT>(i);
        adapter.modes.push_back(DisplayModeInfo{800, 600, 22});
        nine.Add(adapter, MonitorInfo());
    }
    // The group of 20 is larger than the nine monitors kept, so the entries follow the kept ones:
    // 9 plain and 9 multi-monitor, 18 in all.
    EXPECT_EQ(BuildMonitorList(nine, 20, 0, false, kFormat).entries.size(), 18u);
}

TEST(SettingsValues, WebsiteAddressIsOneOfOurHostsOverHttps)
{
    // Only de, fr and ru have a host of their own. An empty or unknown language gets the same
    // address as en, so its text never becomes part of the host name.
    const std::pair<const char*, const char*> cases[] = {
        {"en", "https://www.halcyra.com/?source=verdalmont&url=settings_more"},
        {"de", "https://de.halcyra.com/?source=verdalmont&url=settings_more"},
        {"fr", "https://fr.halcyra.com/?source=verdalmont&url=settings_more"},
        {"ru", "https://ru.halcyra.com/?source=verdalmont&url=settings_more"},
        {"", "https://www.halcyra.com/?source=verdalmont&url=settings_more"},
        {"xx", "https://www.halcyra.com/?source=verdalmont&url=settings_more"},
    };
    for (const auto& test : cases)
        EXPECT_EQ(WebsiteAddress(test.first), test.second) << test.first;
}
// Derives a handle from the left edge, so a test can tell which rectangle the lookup was given:
// 1920 gives 0x1000 + 1920 = 6016. The offset keeps a left edge of 0 from giving a null handle.
HMONITOR FakeMonitorOf(const RECT& rect)
{
    return reinterpret_cast<HMONITOR>(static_cast<INT_PTR>(0x1000 + rect.left));
}

TEST(DisplayModes, MonitorRecordsFromDisplayDevices)
{
    std::vector<AdapterInfo> adapters(2);
    adapters[0].deviceName = "\\\\.\\DISPLAY1";
    adapters[1].deviceName = "\\\\.\\DISPLAY2";
    EXPECT_EQ(FindAdapterByDeviceName(adapters, "\\\\.\\DISPLAY2"), 1);
    // Device names are compared with their case, and an empty name finds nothing.
    EXPECT_EQ(FindAdapterByDeviceName(adapters, "\\\\.\\display2"), -1);
    EXPECT_EQ(FindAdapterByDeviceName(adapters, ""), -1);

    const DWORD attached = DISPLAY_DEVICE_ATTACHED_TO_DESKTOP;
    // The mirroring driver and the detached device must be dropped. The last device is attached
    // but matches no adapter and has no size; it stays in the list with adapter index -1.
    std::vector<DisplayDeviceRecord> devices = {
        {"\\\\.\\DISPLAY1", "Card", "Left", attached | DISPLAY_DEVICE_PRIMARY_DEVICE, {-1920, 5}, 1920, 1080},
        {"\\\\.\\DISPLAYV1", "Mirror", "None", attached | DISPLAY_DEVICE_MIRRORING_DRIVER, {0, 0}, 800, 600},
        {"\\\\.\\DISPLAY3", "Card", "Off", 0, {0, 0}, 1024, 768},
        {"\\\\.\\DISPLAY2", "Card", "Right", attached, {1920, 0}, 1280, 1024},
        {"\\\\.\\DISPLAY9", "Other", "Unknown", attached, {3200, 0}, 0, 0},
    };
    const std::vector<MonitorInfo> monitors = MonitorsFromDisplayDevices(devices, adapters, &FakeMonitorOf);
    ASSERT_EQ(monitors.size(), 3u);
    EXPECT_EQ(monitors[0].monitorName, "Left");
    EXPECT_EQ(monitors[0].adapterIndex, 0);
    // The record's position of -1920, 5 is ignored for the primary device, so its rectangle is
    // just its size.
    EXPECT_EQ(monitors[0].rect.left, 0) << "the primary device sits at the origin";
    EXPECT_EQ(monitors[0].rect.right, 1920);
    EXPECT_EQ(monitors[0].rect.bottom, 1080);
    EXPECT_EQ(monitors[1].monitorName, "Right");
    EXPECT_EQ(monitors[1].adapterIndex, 1);
    EXPECT_EQ(monitors[1].rect.left, 1920);
    // Right edge is position plus width: 1920 + 1280 = 3200.
    EXPECT_EQ(monitors[1].rect.right, 3200);
    // Equal handles show that the lookup received the finished rectangle.
    EXPECT_EQ(monitors[1].monitor, FakeMonitorOf(monitors[1].rect));
    EXPECT_EQ(monitors[2].adapterIndex, -1);

    // Twenty attached devices give nine records and a log line.
    CLogCapture log;
    // Also covers a null lookup function, which is accepted. Of the 20 copies nine are kept, and
    // the log counts the other 11.
    EXPECT_EQ(MonitorsFromDisplayDevices(std::vector<DisplayDeviceRecord>(20, devices[3]), adapters, nullptr)
                  .size(),
              kMaxMonitors);
    EXPECT_NE(log.Text().find("11 more display devices"), std::string::npos) << log.Text();

    // The system's own list: the virtual display is one primary monitor at the origin.
    const std::vector<MonitorInfo> system = EnumerateDisplayDevices(adapters);
    // Guards the reads of the first element below.
    ASSERT_FALSE(system.empty());
    EXPECT_EQ(system[0].rect.left, 0);
    // SM_CXSCREEN and SM_CYSCREEN give the primary monitor's size, which equals its right and
    // bottom edges because it starts at the origin.
    EXPECT_EQ(system[0].rect.right, GetSystemMetrics(SM_CXSCREEN));
    EXPECT_EQ(system[0].rect.bottom, GetSystemMetrics(SM_CYSCREEN));
    EXPECT_NE(system[0].monitor, nullptr);
}
} // namespace
