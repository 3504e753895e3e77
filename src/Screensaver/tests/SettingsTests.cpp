// The settings tree: defaults, values from the registry, and registry values that are
// broken in every way a hand edit or another tool could break them.
#include <gtest/gtest.h>

#include "Engine/Screensaver/ScreensaverApp.h"
#include "Engine/Screensaver/SettingsTable.h"
#include "Engine/Utils/Registry.h"
#include "TestSupport.h"

namespace
{
const char* const kTestKey = "Software\\Halcyra\\SettingsTest 3D Screensaver";

// The least application that can read settings: the scene methods do nothing, so no test needs a
// device or a scene. The full name is also the last part of kTestKey, so the two have to change
// together.
class CTestApp : public CScreensaverApp
{
public:
    CTestApp() : CScreensaverApp("")
    {
        m_strAppName = "SettingsTest";
        m_strFullName = "SettingsTest 3D Screensaver";
    }
    HRESULT FrameMove() override { return S_OK; }
    HRESULT LoadScene() override { return S_OK; }
    void DeleteSceneObjects() override {}
    void ApplySceneStates() override {}
};

void ClearKey()
{
    // The result is ignored because the key is often not there yet. The call does not delete a key
    // that has subkeys, so a test that makes one must remove it first.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kTestKey, KEY_WOW64_64KEY, 0);
}

// Stores exactly the bytes and type given, with no check that they fit together, so that a test
// can plant a malformed value. A failed ASSERT here leaves only this helper; the calling test goes
// on.
void WriteRaw(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                              nullptr, &key, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

void WriteText(const char* name, const std::string& text)
{
    // The size counts the closing null, as REG_SZ expects: "2: 0" is stored as 5 bytes.
    WriteRaw(name, REG_SZ, text.c_str(), static_cast<DWORD>(text.size() + 1));
}

// The size of a value as it stands in the test key; -1 when it is not there.
long StoredSize(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kTestKey, 0, KEY_READ | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return -1;
    DWORD size = 0;
    // With no data buffer the query succeeds and reports just the size, so a value of any length
    // can be measured.
    const LONG status = RegQueryValueExA(key, name, nullptr, nullptr, nullptr, &size);
    RegCloseKey(key);
    return status == ERROR_SUCCESS ? static_cast<long>(size) : -1;
}

int DefaultOf(const std::string& name)
{
    for (const SettingDefault& setting : GetSettingDefaults())
        if (name == setting.name)
            return setting.value;
    // Marks a name the table lacks, so a misspelt case does not pass for a setting whose default
    // is 0.
    return -12345;
}
} // namespace

TEST(Settings, AnEmptyRegistryGivesTheDefaults)
{
    ClearKey();
    CTestApp app;
    // The capture has to exist before ReadSettings runs, or the expected warning would not be in
    // its text.
    CLogCapture log;
    app.ReadSettings();
    EXPECT_NE(log.Text().find("Warning: Can't load m_Settings!"), std::string::npos);
    // Walks the table itself, so a setting added there is covered without a change here.
    for (const SettingDefault& setting : GetSettingDefaults())
        EXPECT_EQ(app.GetSettingInt(setting.name), setting.value) << setting.name;
    EXPECT_EQ(app.GetSettingInt("CurMonitor"), 0);
    EXPECT_EQ(app.GetSettingInt("DisableOnMouseActivate"), 1);
}

TEST(Settings, ValuesFromTheRegistryReplaceTheDefaultsAndARemovedOneReturnsToItsDefault)
{
    ClearKey();
    // The stored text is a type number, a colon and the value; the integers these tests accept are
    // written with "2: ".
    WriteText("DisableOnMouseActivate", "2: 0");
    WriteText("GammaControl", "2: 70");
    WriteText("CurMonitor", "2: 1");
    CTestApp app;
    app.ReadSettings();
    EXPECT_EQ(app.GetSettingInt("DisableOnMouseActivate"), 0);
    EXPECT_EQ(app.GetSettingInt("GammaControl"), 70);
    EXPECT_EQ(app.GetSettingInt("CurMonitor"), 1);

    Registry::DeleteValue(kTestKey, "GammaControl");
    // The same application reads again, so this also shows that the 70 from the first read does
    // not linger once its value is gone.
    app.ReadSettings();
    EXPECT_EQ(app.GetSettingInt("GammaControl"), 50);
    ClearKey();
}

TEST(Settings, BrokenValuesGiveTheDefaultsWithALogLineAndStayInTheRegistry)
{
    struct Case
    {
        const char* name;
        DWORD type;
        std::string data;
        const char* logged; // a part of the expected log line
    };
    const DWORD dword = 7;
    // 3 characters of prefix, 102400 nines and the closing null make the 102404 bytes named in the
    // expected log line.
    const std::string huge = "2: " + std::string(100 * 1024, '9');
    // WriteRaw adds no terminator, so each text case carries its own null. The cases cover a wrong
    // registry type, a wrong type number, text that is no number, numbers out of range and an
    // oversized text. The twenty nines must be reported as out of range, not wrap round to some
    // valid value.
    const Case cases[] = {
        {"ShowFPS", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4), "registry type 4"},
        {"GammaControl", REG_SZ, std::string("3: bright") + '\0', "not an integer"},
        {"MonitorAspectRatio", REG_SZ, std::string("1: 2.5") + '\0', "not an integer"},
        {"SoundsVolumePercentage", REG_SZ, std::string("2: 250") + '\0', "outside"},
        {"MusicVolumePercentage", REG_SZ, std::string("2: -5") + '\0', "outside"},
        {"GammaControl", REG_SZ, std::string("2: 99999999999999999999") + '\0', "outside"},
        {"DisableOnMouseActivate", REG_SZ, std::string("2: 7") + '\0', "outside"},
        {"HighQualityTextures", REG_SZ, std::string("garbage") + '\0', "not an integer"},
        {"MonitorAspectRatio", REG_SZ, std::string("2: nan") + '\0', "holds \"2: nan\", not an integer"},
        {"GammaControl", REG_SZ, std::string("2: 12 dots") + '\0', "holds \"2: 12 dots\", not an integer"},
        {"ShowFPS", REG_SZ, std::string("2: ") + '\0', "holds \"2: \", not an integer"},
        {"WidescreenMode", REG_SZ, huge + '\0', "a text of 102404 bytes"},
        {"EnableMultiMonitorMode", REG_BINARY, std::string("\x01\x02\x03", 3), "registry type 3"},
    };
    for (const Case& c : cases)
    {
        // Starts every case from an empty key, so the broken value of the case before cannot
        // affect the result or add its own log line.
        ClearKey();
        WriteText("ShowBlackScreens", "2: 0"); // a sound value the user saved beside it
        WriteRaw(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        CTestApp app;
        CLogCapture log;
        app.ReadSettings();
        // Cutting the data to 20 characters keeps a failure message readable for the 100 KB case.
        EXPECT_EQ(app.GetSettingInt(c.name), DefaultOf(c.name)) << c.name << " " << c.data.substr(0, 20);
        EXPECT_EQ(app.GetSettingInt("ShowBlackScreens"), 0) << "the saved value beside " << c.name;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << ":\n" << log.Text();
        // The value stays as it was: nothing the user (or a tool) wrote is thrown away.
        EXPECT_EQ(StoredSize(c.name), static_cast<long>(c.data.size())) << c.name;
    }
    ClearKey();
}

TEST(Settings, BrokenValuesWithoutAFixedDefaultFallBackToWhatTheHardwareChoseOrToNothing)
{
    // The hardware's choices, as the shore application makes them before the registry.
    class CHardwareApp : public CTestApp
    {
    public:
        void ApplySettings() override
        {
            // The base goes first, so that the hardware's values are the ones left standing. A
            // good registry value still replaces them, as the last part of this test shows with
            // GraphicsQuality.
            CTestApp::ApplySettings();
            m_Settings.Get("GraphicsQuality") = NodeValue(3);
            m_Settings.Get("ModeWidth") = NodeValue(1024);
            m_Settings.Get("ModeFormat") = NodeValue(22);
            m_Settings.Get("EnableShaders") = NodeValue(1);
        }
    };
    struct Case
    {
        const char* name;
        DWORD type;
        std::string data;
        // Needed beside value, because GetSettingInt gives 0 for a setting that is absent as well
        // as for a stored 0.
        bool kept;          // whether an integer stands afterwards (the hardware's)
        int value;          // what the application reads
        const char* logged; // a part of the expected log line
    };
    const DWORD dword = 1;
    const std::string dwordBytes(reinterpret_cast<const char*>(&dword), 4);
    // Settings that CHardwareApp fills must keep its number, such as 1024 for ModeWidth after -800
    // is refused. The others have nothing to fall back on, so no integer may be left in the tree
    // and the application reads 0.
    const Case cases[] = {
        {"CurMonitor", REG_SZ, std::string("2: -1") + '\0', false, 0, "CurMonitor = -1 lies outside 0..9"},
        {"CurMonitor", REG_SZ, std::string("2: 99") + '\0', false, 0, "lies outside"},
        {"CurMonitor", REG_DWORD, dwordBytes, false, 0, "CurMonitor has registry type 4"},
        {"GraphicsQuality", REG_SZ, std::string("2: 9") + '\0', true, 3, "GraphicsQuality = 9 lies outside"},
        {"GraphicsQuality", REG_SZ, std::string("3: best") + '\0', true, 3, "not an integer"},
        {"ModeWidth", REG_SZ, std::string("2: -800") + '\0', true, 1024, "ModeWidth = -800 lies outside"},
        {"ModeHeight1", REG_SZ, std::string("2: 0") + '\0', false, 0, "ModeHeight1 = 0 lies outside"},
        {"ModeFormat", REG_BINARY, std::string("\x16\0", 2), true, 22, "ModeFormat has registry type 3"},
        {"UseDesktopRes3", REG_SZ, std::string("1: 1.0") + '\0', false, 0, "not an integer"},
        {"AntialiasingQualityLevel", REG_SZ, std::string("2: -2") + '\0', false, 0, "lies outside"},
        {"SoundsInWallpaper", REG_SZ, std::string("2: 99999999999") + '\0', false, 0, "lies outside"},
        {"UsePlaylist", REG_SZ, std::string(5000, 'u') + '\0', false, 0, "a text of 5001 bytes"},
        {"DisableMonitorSleep", REG_SZ, std::string("2: 0x10") + '\0', false, 0, "lies outside"},
    };
    for (const Case& c : cases)
    {
        ClearKey();
        WriteText("ShowBlackScreens", "2: 0");
        WriteRaw(c.name, c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        CHardwareApp app;
        CLogCapture log;
        app.ReadSettings();
        // Asks for the integer type explicitly: a node left behind with some other type does not
        // count as kept.
        EXPECT_EQ(app.GetSettings().Contains(c.name, NodeValue::kInt), c.kept) << c.name << " " << c.data;
        EXPECT_EQ(app.GetSettingInt(c.name), c.value) << c.name << " " << c.data;
        EXPECT_EQ(app.GetSettingInt("ShowBlackScreens"), 0) << "the saved value beside " << c.name;
        EXPECT_NE(log.Text().find(c.logged), std::string::npos) << c.name << ":\n" << log.Text();
        EXPECT_EQ(StoredSize(c.name), static_cast<long>(c.data.size())) << c.name;
    }

    // A key where a value belongs is no value: the hardware's choice stands.
    ClearKey();
    HKEY subKey = nullptr;
    // Creating the subkey also creates kTestKey above it, which ClearKey has just removed.
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTestKey) + "\\EnableShaders").c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &subKey, nullptr),
              ERROR_SUCCESS);
    RegCloseKey(subKey);
    CHardwareApp app;
    CLogCapture log;
    app.ReadSettings();
    EXPECT_EQ(app.GetSettingInt("EnableShaders"), 1);
    EXPECT_NE(log.Text().find("EnableShaders is not an integer"), std::string::npos) << log.Text();
    // The subkey has to go before its parent, since the ClearKey that follows cannot delete a key
    // that still has one.
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, (std::string(kTestKey) + "\\EnableShaders").c_str(), KEY_WOW64_64KEY,
                    0);

    // Good values are read as they are.
    ClearKey();
    WriteText("CurMonitor", "2: 1");
    WriteText("GraphicsQuality", "2: 0");
    WriteText("ModeWidth2", "2: 1920");
    CHardwareApp good;
    good.ReadSettings();
    EXPECT_EQ(good.GetSettingInt("CurMonitor"), 1);
    EXPECT_EQ(good.GetSettingInt("GraphicsQuality"), 0);
    EXPECT_EQ(good.GetSettingInt("ModeWidth2"), 1920);
    ClearKey();
}

TEST(Settings, AnUnreadablePlayListGivesAnEmptyPlaylistWithALogLine)
{
    struct Case
    {
        const char* what;
        DWORD type; // 0: no value at all
        std::string data;
        const char* expected; // the playlist text the music gets
        bool logged;
    };
    const DWORD dword = 5;
    // The binary case holds a well-formed list of 9 bytes, so its type alone is the reason to
    // refuse it. The two-mebibyte case is the reverse: the right type, but too long to be taken.
    const Case cases[] = {
        {"a text", REG_SZ, std::string("C:\\a.ogg\nC:\\b.mp3\n") + '\0', "C:\\a.ogg\nC:\\b.mp3\n", false},
        {"binary", REG_BINARY, std::string("C:\\a.ogg\n", 9), "", true},
        {"a number", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4), "", true},
        {"missing", 0, "", "", true},
        {"two mebibytes", REG_SZ, std::string(2 * 1024 * 1024, 'x') + '\0', "", true},
    };
    for (const Case& c : cases)
    {
        ClearKey();
        WriteText("UsePlaylist", "2: 1");
        // Type 0 serves as a marker here and is not written, which leaves the value missing.
        if (c.type != 0)
            WriteRaw("PlayList", c.type, c.data.data(), static_cast<DWORD>(c.data.size()));
        CTestApp app;
        app.ReadSettings();
        // Created after ReadSettings, so it holds only what ReadSoundSettings logs.
        CLogCapture log;
        const SoundSettings settings = app.ReadSoundSettings();
        EXPECT_EQ(settings.usePlaylist, 1) << c.what;
        EXPECT_EQ(settings.playList, c.expected) << c.what;
        // Compares presence with expectation, so the good list also fails the test if the line is
        // logged for it.
        EXPECT_EQ(log.Text().find("Music: the PlayList value is missing or not a text") != std::string::npos,
                  c.logged)
            << c.what << ": " << log.Text();
    }
    ClearKey();
}

TEST(Settings, WidthClassTextScale)
{
    // Each width class includes its upper bound: 640 still gets 1.5 and 641 drops to 1.35. The
    // pairs around 640, 1024 and 1280 catch a comparison that is off by one.
    const struct
    {
        unsigned width;
        float scale;
    } cases[] = {{320, 1.5f},  {640, 1.5f},  {641, 1.35f}, {800, 1.35f}, {1024, 1.2f},
                 {1025, 1.1f}, {1280, 1.1f}, {1281, 1.0f}, {3840, 1.0f}};
    for (const auto& c : cases)
        EXPECT_FLOAT_EQ(TextScaleForWidth(c.width), c.scale) << c.width;
}

TEST(Settings, LoadingPercentage)
{
    // The share is step * 100 / total, so 1 of 20 gives 5. A step past the total gives -1 instead
    // of a number above 100.
    EXPECT_EQ(LoadingPercent(0, 20), 0);
    EXPECT_EQ(LoadingPercent(1, 20), 5);
    EXPECT_EQ(LoadingPercent(10, 20), 50);
    EXPECT_EQ(LoadingPercent(20, 20), 100);
    EXPECT_EQ(LoadingPercent(21, 20), -1);
    // A total of 0: every step lies past it, so nothing is drawn while loading.
    EXPECT_EQ(LoadingPercent(1, 0), -1);
}

TEST(Settings, LoadingFramesPauseForWhatTheyCost)
{
    // The expected pause is three times the cost of the last frame, held between 0.05 and 0.5 s:
    // 0.001 s gives 0.05, 0.06 s gives 0.18 and 2 s gives 0.5 instead of 6. A changed percentage
    // is needed as well, and 100 skips the pause. The first frame uses 255 as its last percentage,
    // which no real one equals.
    const struct
    {
        const char* what;
        float sinceLast, lastCost;
        int percent, lastPercent;
        bool due;
    } cases[] = {
        {"the 100 % frame comes at once", 0.0f, 1.0f, 100, 99, true},
        {"the same percentage is not drawn again", 10.0f, 0.0f, 40, 40, false},
        {"a cheap frame: 0.05 s apart", 0.06f, 0.001f, 41, 40, true},
        {"a cheap frame: not sooner", 0.04f, 0.001f, 41, 40, false},
        {"a 60 ms frame: not within 0.18 s", 0.17f, 0.06f, 41, 40, false},
        {"a 60 ms frame: after 0.18 s", 0.19f, 0.06f, 41, 40, true},
        {"a 2 s frame: at most 0.5 s apart", 0.51f, 2.0f, 41, 40, true},
        {"a 2 s frame: not before 0.5 s", 0.49f, 2.0f, 41, 40, false},
        {"the first frame, after the start's pause", 1.0f, 0.0f, 0, 255, true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsLoadingFrameDue(c.sinceLast, c.lastCost, c.percent, c.lastPercent), c.due) << c.what;
}

TEST(Settings, RunKindsUseTheirOwnNamedObjects)
{
    // The two kinds of run must not share a name, or one would find the other's mutex or answer
    // its quit event.
    EXPECT_STREQ(GetInstanceObjectNames(false).mutex, "Halcyra Screensaver mutex");
    EXPECT_STREQ(GetInstanceObjectNames(false).quitEvent, "Halcyra Screensaver event");
    EXPECT_STREQ(GetInstanceObjectNames(true).mutex, "Halcyra Animated Wallpaper mutex");
    EXPECT_STREQ(GetInstanceObjectNames(true).quitEvent, "Halcyra Animated Wallpaper event");
}

TEST(Startup, OnlyAStartByTheFirstExplorerCountsAsStartedByExplorer)
{
    // Each record is a process id, its parent's id and its name, and process 20 is the one asked
    // about. Only the first explorer in the list counts, so a parent with id 12 behind explorer 10
    // gives false. Names match regardless of case, and the process may be listed before its
    // parent.
    const struct
    {
        const char* what;
        std::vector<ProcessRecord> processes;
        bool expected;
    } cases[] = {
        {"parent is explorer", {{4, 0, "System"}, {10, 4, "Explorer.EXE"}, {20, 10, "renderer.exe"}}, true},
        {"self listed first", {{20, 10, "renderer.exe"}, {10, 4, "explorer.exe"}}, true},
        {"another parent", {{10, 4, "explorer.exe"}, {11, 4, "cmd.exe"}, {20, 11, "renderer.exe"}}, false},
        {"a second explorer",
         {{10, 4, "explorer.exe"}, {12, 4, "explorer.exe"}, {20, 12, "renderer.exe"}},
         false},
        {"no explorer", {{11, 4, "cmd.exe"}, {20, 11, "renderer.exe"}}, false},
        {"self missing", {{10, 4, "explorer.exe"}}, false},
        {"empty", {}, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(IsParentExplorer(20, c.processes), c.expected) << c.what;
    // A test program is started by the test runner.
    EXPECT_FALSE(IsStartedByExplorer());
}
