// The real screensaver file run under the harness: the settings dialog driven by
// messages, the preview in a parent window of ours, the start of the renderer, and what
// each writes to the registry.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <climits>
#include <map>
#include <set>
#include <string>

#include "Engine/Language/Language.h"
#include "Engine/Utils/UserFolder.h"
#include "PreviewWindow.h"
#include "ProgramRun.h"
#include "TestImages.h"
#include "TestSupport.h"
#include "WindowShot.h"

using namespace SettingsTest;

namespace
{
TEST(SettingsProgram, DialogDrivenByMessagesSavesExactlyItsValuesAndReloadsTheRenderer)
{
    CSettingsKey key;
    // What the user saved elsewhere in the key stays as it is.
    SetRaw("PlayList", REG_SZ, std::string("C:\\keep.ogg\n", 13));
    SetRaw("LastErrorReportTime", REG_SZ, std::string("3: 010126", 10));
    CFakeRenderer renderer;
    CScreensaverRun run("/c");
    ASSERT_TRUE(run.Started());
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(WideText(dialog), L"Verdalmont 3D Screensaver 1.1 Configuration");
    KeepShot(dialog, "settings-dialog.png");

    Click(dialog, 1030, false);
    Click(dialog, 1023, true);  // exit on mouse move
    Click(dialog, 1022, false); // sounds off
    Click(dialog, 1069, true);  // play my music
    Click(dialog, 1059, true);  // widescreen
    Click(dialog, 1065, false); // shaders
    Click(dialog, 1012, false); // use desktop settings off
    MoveTrackbar(dialog, 1047, 33);
    MoveTrackbar(dialog, 1044, 77);
    MoveTrackbar(dialog, 1043, 20);
    Choose(dialog, 1058, 2); // 16:9
    HWND modes = GetDlgItem(dialog, 1001);
    const int modeCount = static_cast<int>(SendMessageA(modes, CB_GETCOUNT, 0, 0));
    ASSERT_GT(modeCount, 0) << "the adapter lists its modes";
    Choose(dialog, 1001, modeCount - 1);
    EXPECT_EQ(ItemText(dialog, 1046), "Sounds volume: 33%");
    EXPECT_EQ(ItemText(dialog, 1045), "Music volume: 77%");
    EXPECT_EQ(ItemText(dialog, 1042), "Gamma control: 0.70");

    Press(dialog, IDOK);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(renderer.Reloads(), 1);

    const Values values = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    const std::map<std::string, std::string> expected = {
        {"EnableMultiMonitorMode", "2: 1"},
        {"ShowBlackScreens", "2: 1"},
        {"ShowFPS", "2: 0"},
        {"GammaControl", "2: 20"},
        {"DisableOnMouseActivate", "2: 0"},
        {"SoundsVolumePercentage", "2: 33"},
        {"MusicVolumePercentage", "2: 77"},
        {"DisableSound", "2: 1"},
        {"DisableMusic", "2: 0"},
        {"MonitorAspectRatio", "2: 2"},
        {"WidescreenMode", "2: 1"},
        {"HighQualityTextures", "2: 0"},
        {"EnableShaders", "2: 0"},
        {"UseDesktopRes", "2: 0"},
        {"UsePlaylist", "2: 1"},
        {"PlayList", "C:\\keep.ogg\n"},
        {"LastErrorReportTime", "3: 010126"},
    };
    for (const auto& value : expected)
        EXPECT_EQ(Text(values, value.first.c_str()), value.second) << value.first;
    // The last entry is the smallest mode the adapter lists, at least 640 x 480.
    unsigned width = 0, height = 0;
    EXPECT_EQ(std::sscanf(Text(values, "ModeWidth").c_str(), "2: %u", &width), 1);
    EXPECT_EQ(std::sscanf(Text(values, "ModeHeight").c_str(), "2: %u", &height), 1);
    EXPECT_GE(width, 640u);
    EXPECT_GE(height, 480u);
    EXPECT_NE(Text(values, "ModeFormat"), "<missing>");
    EXPECT_NE(Text(values, "GraphicsQuality"), "<missing>");
    const std::set<std::string> checkedAbove = {"ModeWidth", "ModeHeight", "ModeFormat", "GraphicsQuality"};
    for (const auto& value : values)
        EXPECT_TRUE(expected.count(value.first) || checkedAbove.count(value.first))
            << "unexpected value " << value.first;
}

TEST(SettingsProgram, CancelWritesNothingAndSendsNoReload)
{
    CSettingsKey key;
    SetRaw("GammaControl", REG_SZ, std::string("2: 61", 6));
    const Values before = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    CFakeRenderer renderer;
    CScreensaverRun run("/c:0");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ItemText(dialog, 1042), "Gamma control: 1.11");
    MoveTrackbar(dialog, 1047, 5);
    Click(dialog, 1022, false);
    Choose(dialog, 1058, 0);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    EXPECT_EQ(renderer.Reloads(), 0);
    EXPECT_EQ(ReadValues(HKEY_LOCAL_MACHINE, kKey), before);
}

// Every check box and label shows its whole text in the dialog's font (a check box's
// text begins after its box), and no empty band lies below the last control.
void ExpectTextsFit(HWND dialog, const char* tag)
{
    struct Search
    {
        HWND dialog;
        const char* tag;
        LONG lowest;
        LONG highest;
    } search = {dialog, tag, 0, LONG_MAX};
    EnumChildWindows(
        dialog,
        [](HWND control, LPARAM parameter) -> BOOL {
            Search& found = *reinterpret_cast<Search*>(parameter);
            RECT rect = {};
            GetWindowRect(control, &rect);
            MapWindowPoints(nullptr, found.dialog, reinterpret_cast<POINT*>(&rect), 2);
            found.lowest = std::max(found.lowest, rect.bottom);
            found.highest = std::min(found.highest, rect.top);
            char className[32] = {};
            GetClassNameA(control, className, sizeof className);
            const LONG style = GetWindowLongA(control, GWL_STYLE);
            const bool checkBox = lstrcmpiA(className, "Button") == 0 && (style & 0x0F) == BS_AUTOCHECKBOX;
            const bool label = lstrcmpiA(className, "Static") == 0 && (style & 0x1F) == SS_LEFT;
            if (!checkBox && !label)
                return TRUE;
            const std::wstring text = WideText(control);
            HDC dc = GetDC(control);
            HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0)));
            SIZE size = {};
            GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
            SelectObject(dc, old);
            ReleaseDC(control, dc);
            const LONG needed = size.cx + (checkBox ? GetSystemMetrics(SM_CXMENUCHECK) + 4 : 0);
            std::string narrow(text.size(), '?');
            for (std::size_t i = 0; i < text.size(); ++i)
                narrow[i] = text[i] < 128 ? static_cast<char>(text[i]) : '?';
            EXPECT_LE(needed, rect.right - rect.left)
                << found.tag << ": \"" << narrow << "\" needs " << needed << " pixels, has "
                << rect.right - rect.left;
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    RECT client = {};
    GetClientRect(dialog, &client);
    // The band below the last control is no wider than twice the margin above the first.
    EXPECT_LE(client.bottom - search.lowest, 2 * search.highest)
        << tag << ": an empty band below the controls (client " << client.bottom << ", lowest " << search.lowest
        << ", highest " << search.highest << ")";
}

TEST(SettingsProgram, EachLanguageShowsItsCaptions)
{
    CLanguage table;
    ASSERT_TRUE(table.LoadFromText(LanguageTable()));
    ASSERT_TRUE(table.SetTextBlock("Screensaver Settings Dialog"));
    struct Control
    {
        int id;
        const char* key;
    } controls[] = {{1014, "Video mode selection"},
                    {1022, "Enable sounds"},
                    {1032, "Enable music"},
                    {1057, "Run at Windows startup"},
                    {2, "Cancel"},
                    {4, "Edit Playlist..."},
                    {1027, "Please take a look at our web site for more great 3D screensavers"}};
    for (const char* tag : {"en", "de", "fr", "ru"})
    {
        CSettingsKey key;
        SetRaw("Language", REG_SZ, std::string("3: ") + tag);
        ASSERT_TRUE(table.SetLanguage(tag));
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr) << tag;
        for (const Control& control : controls)
            EXPECT_EQ(WideText(GetDlgItem(dialog, control.id)), table.GetWideString(control.key))
                << tag << " " << control.key;
        std::wstring caption = table.GetWideString("%s %s Configuration");
        caption.replace(caption.find(L"%s"), 2, L"Verdalmont 3D Screensaver");
        caption.replace(caption.find(L"%s"), 2, L"1.1");
        EXPECT_EQ(WideText(dialog), caption) << tag;
        ExpectTextsFit(dialog, tag);
        KeepShot(dialog, std::string("settings-dialog-") + tag + ".png");
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0) << tag;
        // The language value is the installer's: the dialog leaves it as it was.
        EXPECT_EQ(Text(ReadValues(HKEY_LOCAL_MACHINE, kKey), "Language"), std::string("3: ") + tag);
    }
}

TEST(SettingsProgram, BadRegistryValuesAreShownAsDefaultsAndNothingElseIsLost)
{
    CSettingsKey key;
    const DWORD number = 7;
    SetRaw("GammaControl", REG_DWORD, std::string(reinterpret_cast<const char*>(&number), 4));
    SetRaw("SoundsVolumePercentage", REG_SZ, "2: " + std::string(200000, '9'));
    SetRaw("MusicVolumePercentage", REG_SZ, "2: 400");
    SetRaw("CurMonitor", REG_SZ, "2: 7");
    SetRaw("Language", REG_SZ, std::string(100000, 'x'));
    SetRaw("PlayList", REG_BINARY, std::string("\x01\x02", 2));
    CScreensaverRun run("/c");
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(ItemText(dialog, 1046), "Sounds volume: 60%");
    EXPECT_EQ(ItemText(dialog, 1045), "Music volume: 50%");
    Press(dialog, IDOK);
    EXPECT_EQ(run.WaitForExit(), 0);
    const Values values = ReadValues(HKEY_LOCAL_MACHINE, kKey);
    EXPECT_EQ(Text(values, "SoundsVolumePercentage"), "2: 60");
    EXPECT_EQ(Text(values, "MusicVolumePercentage"), "2: 50");
    EXPECT_EQ(Text(values, "GammaControl"), "2: 50");
    EXPECT_EQ(Text(values, "CurMonitor"), "2: 0");
    EXPECT_EQ(Text(values, "Language"), std::string(100000, 'x'));
    EXPECT_EQ(values.at("PlayList").first, static_cast<DWORD>(REG_BINARY));
    const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
    EXPECT_NE(log.find("MusicVolumePercentage is not an integer"), std::string::npos) << log;
    EXPECT_NE(log.find("GammaControl has registry type 4"), std::string::npos) << log;
    EXPECT_NE(log.find("values over 65536 bytes are skipped"), std::string::npos) << log;
}

TEST(SettingsProgram, AnOwnerNumberThatNamesNoWindowStillOpensTheDialog)
{
    CSettingsKey key;
    // Window numbers are even and counted up from small ones; this one names nothing.
    const int bogus = 0x7FFF0001;
    ASSERT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<INT_PTR>(bogus))));
    CScreensaverRun run("/c:" + std::to_string(bogus));
    HWND dialog = run.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr) << "the dialog opens without an owner";
    EXPECT_EQ(GetWindow(dialog, GW_OWNER), nullptr);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
    EXPECT_NE(log.find("The owner window " + std::to_string(bogus) + " on the command line does not exist"),
              std::string::npos)
        << log;
}

TEST(SettingsProgram, RunAtStartupWritesTheRunValueAndEmptiesIt)
{
    CSettingsKey key;
    SetRaw("AppPath", REG_SZ, "C:\\Verdalmont Test");
    HKEY run = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &run) == ERROR_SUCCESS)
    {
        RegDeleteValueA(run, kRunValue);
        RegCloseKey(run);
    }
    CScreensaverRun program("/c");
    HWND dialog = program.WaitForDialog("Configuration");
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1057), BM_GETCHECK, 0, 0), BST_UNCHECKED);
    Click(dialog, 1057, true);
    EXPECT_EQ(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue),
              "\"C:\\Verdalmont Test\\Verdalmont 3D Screensaver.exe\" /w");
    Click(dialog, 1057, false);
    EXPECT_EQ(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue), "") << "the entry stays, empty";
    Click(dialog, 1057, true);
    Press(dialog, IDCANCEL);
    EXPECT_EQ(program.WaitForExit(), 0);
    EXPECT_NE(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue), "<missing>")
        << "written at once, whatever the dialog's end";
}

// Copied by hand into a folder, as the README says, the programs have no installation
// recorded: the entry names the renderer beside the screensaver file, and the dialog
// opened again shows it ticked. With no renderer anywhere the box cannot be ticked.
TEST(SettingsProgram, RunAtStartupFindsTheRendererBesideAHandCopiedScreensaverFile)
{
    CSettingsKey key;
    auto deleteRunValue = [] {
        HKEY run = nullptr;
        if (RegOpenKeyExA(HKEY_CURRENT_USER, kRunKey, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &run) == ERROR_SUCCESS)
        {
            RegDeleteValueA(run, kRunValue);
            RegCloseKey(run);
        }
    };
    deleteRunValue();
    CScratchFolder folder("settings-autostart");
    const std::string saver = folder.Path() + "saver.scr";
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_SCR).c_str(), saver.c_str(), FALSE));
    {
        CScreensaverRun program("/c", saver);
        HWND dialog = program.WaitForDialog("Configuration");
        ASSERT_NE(dialog, nullptr);
        EXPECT_FALSE(IsWindowEnabled(GetDlgItem(dialog, 1057))) << "no renderer to start";
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1057), BM_GETCHECK, 0, 0), BST_UNCHECKED);
        Press(dialog, IDCANCEL);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    EXPECT_EQ(Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue), "<missing>");

    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "Verdalmont 3D Screensaver.exe").c_str(), FALSE));
    {
        CScreensaverRun program("/c", saver);
        HWND dialog = program.WaitForDialog("Configuration");
        ASSERT_NE(dialog, nullptr);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, 1057)));
        Click(dialog, 1057, true);
        std::string expected = "\"" + folder.Path() + "Verdalmont 3D Screensaver.exe\" /w";
        std::string written = Text(ReadValues(HKEY_CURRENT_USER, kRunKey), kRunValue);
        CharLowerA(&expected[0]);
        CharLowerA(&written[0]);
        EXPECT_EQ(written, expected);
        Press(dialog, IDOK);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    {
        CScreensaverRun program("/c", saver);
        HWND dialog = program.WaitForDialog("Configuration");
        ASSERT_NE(dialog, nullptr);
        EXPECT_EQ(SendMessageA(GetDlgItem(dialog, 1057), BM_GETCHECK, 0, 0), BST_CHECKED)
            << "the dialog opened again shows the entry it wrote";
        Press(dialog, IDCANCEL);
        EXPECT_EQ(program.WaitForExit(), 0);
    }
    deleteRunValue();
}

TEST(SettingsProgram, PreviewPaintsThePictureIntoTheParentWindow)
{
    WNDCLASSA windowClass = {};
    windowClass.lpfnWndProc = DefWindowProcA;
    windowClass.hInstance = GetModuleHandleA(nullptr);
    windowClass.hbrBackground = CreateSolidBrush(RGB(255, 0, 255));
    windowClass.lpszClassName = "PreviewParent";
    RegisterClassA(&windowClass);
    HWND parent =
        CreateWindowExA(WS_EX_TOPMOST, "PreviewParent", "preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                        40, 40, 304, 224, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr);
    Pump();
    CScreensaverRun run("/p:" + std::to_string(reinterpret_cast<INT_PTR>(parent)));
    HWND child = nullptr;
    constexpr DWORD kLookMilliseconds = 50;
    EntryLimit::WaitUntil(
        [&] {
            Pump();
            child = GetWindow(parent, GW_CHILD);
            return child != nullptr;
        },
        kLookMilliseconds);
    ASSERT_NE(child, nullptr) << "the preview window is a child of ours";
    RECT client = {};
    GetClientRect(child, &client);
    EXPECT_EQ(client.right, 304);
    EXPECT_EQ(client.bottom, 224);
    // A second of the preview running inside ours before its parent goes: a scene, not
    // a wait for anything.
    for (int tries = 0; tries < 20; ++tries)
    {
        Pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    DestroyWindow(parent);
    EXPECT_EQ(run.WaitForExit(), 0) << "the program ends with its window";
}

// Wine does not show a window of another process inside ours on the screen, so the
// picture itself is checked with the same window made in this process.
TEST(SettingsProgram, PreviewWindowPaintsThePictureStretchedOverItsParent)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    HWND parent =
        CreateWindowExA(WS_EX_TOPMOST, "PreviewParent", "preview", WS_POPUP | WS_VISIBLE | WS_CLIPCHILDREN,
                        40, 40, 304, 224, nullptr, nullptr, GetModuleHandleA(nullptr), nullptr);
    ASSERT_NE(parent, nullptr) << "the class is registered by the test before";
    {
        CPreviewWnd preview;
        ASSERT_TRUE(preview.Create(parent));
        // Half a second of messages for the window made in this process to paint; the
        // picture read then is checked (a wait on Wine's painting, short by design).
        for (int tries = 0; tries < 10; ++tries)
        {
            Pump();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        RECT rect = {};
        GetWindowRect(parent, &rect);
        const ScreenPixels pixels = ReadScreen(rect);
        WritePng("preview.png", pixels);
        std::size_t background = 0;
        std::map<std::uint32_t, int> colours;
        for (std::uint32_t pixel : pixels.data)
        {
            background += pixel == 0xFF00FFu ? 1 : 0;
            ++colours[pixel & 0xF0F0F0u];
        }
        EXPECT_LT(background, pixels.data.size() / 100) << "the picture covers the whole area";
        EXPECT_GT(colours.size(), 20u) << "a picture, not a flat colour";
        DestroyWindow(parent);
        Pump();
    }
    CoUninitialize();
}

// The preview picture is decoded by the system's picture reader, which allocates what a
// header claims (a JPEG of 16,384 to 65,500 pixels a side ran on for minutes): the claim
// is checked first, and a sound picture still loads after a refused one.
TEST(SettingsProgram, PreviewRefusesPicturesClaimingHugeSizes)
{
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    struct Case
    {
        const char* what;
        std::string bytes;
        const char* refusal; // empty: loads
    };
    const Case cases[] = {
        {"JPEG 16384 a side", TinyJpeg(16384, 16384), "claims a JPEG picture of 16384 x 16384 pixels"},
        {"JPEG 65500 a side", TinyJpeg(65500, 65500), "claims a JPEG picture of 65500 x 65500 pixels"},
        {"run-length BMP 60000 a side", RunLengthBmp(60000, 60000), "claims a BMP picture of 60000 x 60000"},
        {"JPEG 8 a side", TinyJpeg(8, 8), ""},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        CPreviewWnd preview;
        CLogCapture log;
        EXPECT_EQ(preview.SetPicture(c.bytes.data(), c.bytes.size()), *c.refusal == '\0') << log.Text();
        if (*c.refusal)
        {
            EXPECT_NE(log.Text().find(std::string("Preview: \"preview picture\" ") + c.refusal), std::string::npos)
                << log.Text();
        }
    }
    CoUninitialize();
}

TEST(SettingsProgram, PreviewWithoutAParentEnds)
{
    CScreensaverRun run("/p");
    EXPECT_EQ(run.WaitForExit(), 0);
    CScreensaverRun bad("/p:99999999999999");
    EXPECT_EQ(bad.WaitForExit(), 0);
    CScreensaverRun exit("/t");
    EXPECT_EQ(exit.WaitForExit(), 0);
}

// An unknown switch, help asked for by hand included, runs the show as /s does: the
// renderer beside the screensaver file, started by its quoted path alone and waited for.
TEST(SettingsProgram, AnUnknownSwitchStartsTheRendererAsSDoes)
{
    CSettingsKey key;
    CScratchFolder folder("settings-unknown");
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_SCR).c_str(), (folder.Path() + "saver.scr").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "Verdalmont 3D Screensaver.exe").c_str(), FALSE));
    const std::string renderer = folder.Path() + "Verdalmont 3D Screensaver.exe";
    std::string workingFolder = folder.Path();
    workingFolder.pop_back();
    for (const char* line : {"/x", "--help", "/?"})
    {
        DeleteFileA((folder.Path() + "ran.txt").c_str());
        CScreensaverRun run(line, folder.Path() + "saver.scr");
        EXPECT_EQ(run.WaitForExit(), 0) << line;
        const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
        EXPECT_NE(log.find("Mode: run, window 0"), std::string::npos) << line << "\n" << log;
        EXPECT_EQ(ReadWholeFile(folder.Path() + "ran.txt"),
                  "\"" + renderer + "\"\n" + workingFolder + "\ndone\n")
            << line << ": the renderer was not started as /s starts it";
    }
}

TEST(SettingsProgram, RunStartsTheRendererBesideItAndWaitsForIt)
{
    CSettingsKey key;
    CScratchFolder folder("settings-run");
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_SCR).c_str(), (folder.Path() + "saver.scr").c_str(), FALSE));
    {
        // Without a renderer beside it (and none installed) the program says so and ends.
        CScreensaverRun run("/s", folder.Path() + "saver.scr");
        EXPECT_EQ(run.WaitForExit(), 0);
        const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
        EXPECT_NE(log.find("Can't find the main file"), std::string::npos) << log;
    }
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "Verdalmont 3D Screensaver.exe").c_str(), FALSE));
    CScreensaverRun run("/S", folder.Path() + "saver.scr");
    EXPECT_EQ(run.WaitForExit(), 0);
    const std::string report = ReadWholeFile(folder.Path() + "ran.txt");
    const std::string renderer = folder.Path() + "Verdalmont 3D Screensaver.exe";
    std::string workingFolder = folder.Path();
    workingFolder.pop_back();
    EXPECT_EQ(report, "\"" + renderer + "\"\n" + workingFolder + "\ndone\n")
        << "quoted path alone, started in its own folder, waited for to the end";
}
} // namespace
