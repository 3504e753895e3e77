// The stopwatch, the system query and the text, trace and error-name helpers.
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/Stopwatch.h"
#include "Engine/Utils/WinText.h"

#include <d3d9.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

TEST(Stopwatch, RunsStopsAndNeverJumps)
{
    DXUtil::CStopwatch stopwatch;
    EXPECT_EQ(stopwatch.Command(7), -1.0f);
    EXPECT_EQ(stopwatch.Command(0), -1.0f);

    stopwatch.Command(DXUtil::StopwatchStart);
    const float started = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(started, 0.0f);
    Sleep(5); // some time passes on the stopwatch
    // A second start while running leaves the time where it was going.
    stopwatch.Command(DXUtil::StopwatchStart);
    const float afterRestart = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(afterRestart, started);

    stopwatch.Command(DXUtil::StopwatchStop);
    const float stopped = stopwatch.Command(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(stopped, afterRestart);
    Sleep(20); // time passes, and a stopped stopwatch does not count it
    EXPECT_EQ(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);
    stopwatch.Command(DXUtil::StopwatchStop);
    EXPECT_EQ(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);

    // Going on after a stop continues from the stopped time.
    stopwatch.Command(DXUtil::StopwatchStart);
    EXPECT_GE(stopwatch.Command(DXUtil::StopwatchGetAppTime), stopped);
}

TEST(Stopwatch, ProcessWideOneStartsAtZero)
{
    DXUtil::Stopwatch(DXUtil::StopwatchStart);
    const float time = DXUtil::Stopwatch(DXUtil::StopwatchGetAppTime);
    EXPECT_GE(time, 0.0f);
    EXPECT_LT(time, 60.0f);
}

TEST(SystemQueries, A64BitProcessIsNoWow64Process)
{
    EXPECT_FALSE(IsWow64());
}

TEST(Utilities, TextTraceAndErrorNames)
{
    wchar_t wide[8];
    DXUtil::AnsiToWide("Palm", wide, 8);
    EXPECT_STREQ(wide, L"Palm");
    DXUtil::AnsiToWide("Palm", wide, -1);
    EXPECT_STREQ(wide, L"Palm");
    char text[4];
    DXUtil::WideToAnsi(L"Ab", text, 4);
    EXPECT_STREQ(text, "Ab");
    DXUtil::WideToAnsi(L"Abcdef", text, 4);
    EXPECT_EQ(text[3], '\0');

    EXPECT_STREQ(DXGetErrorString(D3DERR_INVALIDCALL), "D3DERR_INVALIDCALL");
    EXPECT_STREQ(DXGetErrorString(E_FAIL), "E_FAIL");
    EXPECT_STREQ(DXGetErrorString(static_cast<HRESULT>(0x82000007)), "0x82000007");

    EXPECT_EQ(DXUtil::TraceHResult("file.cpp", 12, E_FAIL, "message"), E_FAIL);
    const std::uint64_t first = DXUtil::ReadTimeStampCounter();
    EXPECT_GE(DXUtil::ReadTimeStampCounter(), first);
}

// The bounded text copy: a count of -1 copies the whole text as far as the buffer goes,
// other counts copy at most that many characters and add no zero to a longer text.
TEST(Utilities, CopyAnsiCopiesWithinCountAndBuffer)
{
    struct Case
    {
        const char* text;
        int count;
        HRESULT result;
        const char* expected; // the buffer's bytes, '#' for untouched
    };
    const Case cases[] = {
        {"Palm", -1, S_OK, "Palm\0###"},
        {"Palms and sand", -1, S_FALSE, "Palms a\0"},
        {"", -1, S_OK, "\0#######"},
        {"Palm", 2, S_OK, "Pa######"},
        {"Palm", 4, S_OK, "Palm####"},
        {"Pa", 4, S_OK, "Pa\0#####"},
        {"Palms and sand", 20, S_OK, "Palms an"},
        {"Palm", 0, S_OK, "########"},
        {"Palm", -2, E_INVALIDARG, "########"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::string(c.text) + " / " + std::to_string(c.count));
        char buffer[8];
        std::memset(buffer, '#', sizeof(buffer));
        EXPECT_EQ(DXUtil::CopyAnsi(c.text, buffer, c.count), c.result);
        EXPECT_EQ(std::string(buffer, 8), std::string(c.expected, 8));
    }
    char buffer[4] = {'#', '#', '#', '#'};
    EXPECT_EQ(DXUtil::CopyAnsi(nullptr, buffer, -1), E_INVALIDARG);
    EXPECT_EQ(DXUtil::CopyAnsi("Palm", nullptr, -1, 4), E_INVALIDARG);
    EXPECT_EQ(DXUtil::CopyAnsi("Palm", buffer, -1, 0), E_INVALIDARG);
    EXPECT_EQ(std::string(buffer, 4), "####");
}
