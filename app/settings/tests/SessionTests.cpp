// The usage session of the real screensaver file: its end while requests are under way,
// and the "Visit..." button with its click event.
#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "Engine/Utils/UserFolder.h"
#include "HttpTestServer.h"
#include "ProgramRun.h"
#include "TestSupport.h"

using namespace SettingsTest;

namespace
{
// How often a wait for a file the fake renderer writes looks again.
constexpr DWORD kLookMilliseconds = 50;
// The usage session's requests are still under way when the dialog closes: a refused
// connection reports its failure late, a silent server never answers. The program
// finishes or ends them before it ends, and no thread of it may run into what the
// end of the process has already torn down.
TEST(SettingsProgram, EndsWithoutAFaultWhileUsageRequestsAreUnderWay)
{
    CSettingsKey key;
    HttpTestServer answering(HttpBehaviour::Answer);
    HttpTestServer silent(HttpBehaviour::Hang);
    struct Case
    {
        const char* name;
        std::string endpoint;
        int runs;
    } cases[] = {
        {"refused", "http://127.0.0.1:9", 3}, {"answered", answering.Url(), 1}, {"silent", silent.Url(), 1}};
    for (const Case& test : cases)
    {
        CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", test.endpoint);
        for (int run = 0; run < test.runs; ++run)
        {
            CScreensaverRun program("/c", WindowsPath(VERDALMONT_SCR), true);
            HWND dialog = program.WaitForDialog("Configuration");
            ASSERT_NE(dialog, nullptr) << test.name;
            Press(dialog, run % 2 == 0 ? IDCANCEL : IDOK);
            EXPECT_EQ(program.WaitForExit(), 0) << test.name;
            EXPECT_EQ(program.Faults(), "") << test.name << " run " << run;
        }
    }
    // The silent server's requests, the last run's, were closed at the end.
    const std::string log = ReadWholeFile(GetUserDataFolder() + "Verdalmont Settings.log");
    EXPECT_NE(log.find("still under way at the end are closed"), std::string::npos) << log;
    // The session's last event reached the server before the program ended.
    std::size_t ends = 0;
    for (const std::string& request : answering.Server().Records())
        ends += request.find("en=end") != std::string::npos ? 1 : 0;
    EXPECT_EQ(ends, 1u);
}
// "Visit..." hands the maker's page in the installed language to the shell's handler of
// https addresses, which the test replaces for the time being with a program of its own
// that writes down what it was given.
TEST(SettingsProgram, VisitOpensOurPageThroughTheShellAndReportsTheClick)
{
    CSettingsKey key;
    SetRaw("Language", REG_SZ, "3: de");
    CScratchFolder folder("settings-visit");
    ASSERT_TRUE(CopyFileA(WindowsPath(VERDALMONT_FAKE_RENDERER).c_str(),
                          (folder.Path() + "browser.exe").c_str(), FALSE));
    const char* const kHandlerKey = "Software\\Classes\\https\\shell\\open\\command";
    const Values savedHandler = ReadValues(HKEY_LOCAL_MACHINE, kHandlerKey);
    // Put back whatever happens below.
    std::shared_ptr<void> restore(nullptr,
                                  [&](void*) { WriteValues(HKEY_LOCAL_MACHINE, kHandlerKey, savedHandler); });
    WriteValues(HKEY_LOCAL_MACHINE, kHandlerKey,
                {{"", {REG_SZ, "\"" + folder.Path() + "browser.exe\" \"%1\""}}});
    HttpTestServer server(HttpBehaviour::Answer);
    CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", server.Url());
    {
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 6);
        std::string opened;
        EntryLimit::WaitUntil(
            [&] {
                opened = ReadWholeFile(folder.Path() + "ran.txt");
                return opened.find("done") != std::string::npos;
            },
            kLookMilliseconds);
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0);
        const std::string address = "https://de.halcyra.com/?source=verdalmont&url=settings_more";
        EXPECT_EQ(opened.substr(0, opened.find('\n')),
                  "\"" + folder.Path() + "browser.exe\" \"" + address + "\"")
            << opened;
    }
    std::size_t clicks = 0;
    for (const std::string& request : server.Server().Records())
        clicks += request.find("en=VisitWebsiteClicked") != std::string::npos ? 1 : 0;
    EXPECT_EQ(clicks, 1u);

    // A machine that turned usage statistics off: the page opens, nothing is sent.
    const std::size_t sent = server.Server().Records().size();
    HKEY maker = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, "Software\\Halcyra", 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &maker, nullptr),
              ERROR_SUCCESS);
    const bool wasOff =
        RegQueryValueExA(maker, "DisableAnalytics", nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    RegSetValueExA(maker, "DisableAnalytics", 0, REG_SZ, reinterpret_cast<const BYTE*>(""), 1);
    DeleteFileA((folder.Path() + "ran.txt").c_str());
    {
        CScreensaverRun run("/c");
        HWND dialog = run.WaitForDialog();
        ASSERT_NE(dialog, nullptr);
        Press(dialog, 6);
        EntryLimit::WaitUntil(
            [&] { return ReadWholeFile(folder.Path() + "ran.txt").find("done") != std::string::npos; },
            kLookMilliseconds);
        Press(dialog, IDCANCEL);
        EXPECT_EQ(run.WaitForExit(), 0);
    }
    if (!wasOff)
        RegDeleteValueA(maker, "DisableAnalytics");
    RegCloseKey(maker);
    EXPECT_NE(ReadWholeFile(folder.Path() + "ran.txt").find("de.halcyra.com"), std::string::npos);
    EXPECT_EQ(server.Server().Records().size(), sent) << "no page view, no click event";
}
} // namespace
