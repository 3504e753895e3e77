// The renderer's command line in its log: what it was started with, and each word on
// it that it does not understand.
#include <gtest/gtest.h>

#include "Engine/Screensaver/CommandLine.h"
#include "TestDevice.h"

#include <string>
#include <vector>

// The first word is the program, quoted or not, and is not reported. Case counts: /w is known, /W
// is not. Quotes keep "/w /a" one word, which matches no switch although both halves would.
TEST(CommandLine, WordsThatAreNoSwitchOfTheRendererAreUnknown)
{
    using Words = std::vector<std::string>;
    const struct
    {
        const char* line;
        Words unknown;
    } cases[] = {
        {"\"C:\\Program Files\\V\\Verdalmont 3D Screensaver.exe\"", {}},
        {"\"C:\\V V\\renderer.exe\" /w /a", {}},
        {"renderer.exe /TESTINGMODE=3,10,5 /SHOWNORES /CRASHTEST /SHOWEXCEPTION /TESTINGMODE", {}},
        {"renderer.exe --help", {"--help"}},
        {"renderer.exe /s /W /x /wallpaper", {"/s", "/W", "/x", "/wallpaper"}},
        {"renderer.exe \"/w /a\"  \t hello", {"/w /a", "hello"}},
        {"renderer.exe /TESTINGMODE3", {"/TESTINGMODE3"}},
        {"", {}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(UnknownSwitches(c.line), c.unknown) << c.line;
}

TEST(CommandLine, TheLogShowsTheLineAndTheUnknownSwitchesWithinBounds)
{
    // The mark limits each search to what the call below logs, leaving out earlier output.
    std::size_t mark = TestDevice::LogMark();
    LogCommandLine("renderer.exe /w --help");
    EXPECT_NE(TestDevice::LogSince(mark).find("Command line: renderer.exe /w --help\n"), std::string::npos)
        << TestDevice::LogSince(mark);
    EXPECT_NE(TestDevice::LogSince(mark).find("Unknown switch ignored: --help\n"), std::string::npos);
    // The echoed command line holds /w too, so the search needs the message's prefix.
    EXPECT_EQ(TestDevice::LogSince(mark).find("Unknown switch ignored: /w"), std::string::npos);

    // A line near the longest Windows passes: its start, and the first unknown words.
    std::string line = "renderer.exe";
    // Stops at the first length of 30000 or more: 4443 distinct words, /x0 to /x4442, 30003
    // characters in all.
    for (int i = 0; line.size() < 30000; ++i)
        line += " /x" + std::to_string(i);
    mark = TestDevice::LogMark();
    LogCommandLine(line);
    const std::string log = TestDevice::LogSince(mark);
    EXPECT_NE(log.find("Command line (the first 1000 of " + std::to_string(line.size()) + " characters): "),
              std::string::npos);
    // Counting starts at /x0, so /x19 is the twentieth and last word named; the other 4423 are
    // only counted.
    EXPECT_NE(log.find("Unknown switch ignored: /x19\n"), std::string::npos);
    EXPECT_EQ(log.find("Unknown switch ignored: /x20\n"), std::string::npos);
    EXPECT_NE(log.find("... and " + std::to_string(UnknownSwitches(line).size() - 20) + " more unknown switches"),
              std::string::npos);
    // One log line for each of the 4443 words would far exceed this.
    EXPECT_LT(log.size(), 6000u);
}
