#include "Engine/Utils/Log.h"

#include "Engine/Utils/HeapCount.h"

#include "EntryLimit.h"
#include "LogTestSupport.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

using LogTest::MaskStamps;

namespace
{
const std::string kWarning = "WARNING! Maximum lines count was reached. Logging was suspended.\n";

// Reads a file back in text mode, as the log writes it.
std::string ReadTextFile(const std::string& path)
{
    std::ifstream file(path);
    std::stringstream content;
    content << file.rdbuf();
    return content.str();
}

std::string TempPath(const char* name)
{
    char folder[MAX_PATH];
    GetTempPathA(MAX_PATH, folder);
    return std::string(folder) + name;
}

std::string Messages(int first, int last)
{
    std::string text;
    for (int i = first; i <= last; ++i)
        text += "m" + std::to_string(i) + "\n";
    return text;
}
} // namespace

TEST(LogFileTest, WarningTextIs65Characters)
{
    EXPECT_EQ(kWarning.size(), 65u);
}

TEST(LogFileTest, LinesLimitSuspendsAndKeepsTheLastTenMessages)
{
    struct Case
    {
        int limit;
        int messages;
        std::string whileLimited;
        std::string afterLifting;
    };
    const Case cases[] = {
        {3, 18, Messages(0, 2) + kWarning, Messages(0, 2) + kWarning + Messages(8, 17)},
        {1, 1, Messages(0, 0) + kWarning, Messages(0, 0) + kWarning},
        {0, 4, "", Messages(0, 3)},
        {0, 10, "", Messages(0, 9)},
        {5, 3, Messages(0, 2), Messages(0, 2)},
        {-1, 12, Messages(0, 11), Messages(0, 11)},
    };
    for (const Case& c : cases)
    {
        std::string path = TempPath("verdalmont-lines-limit.log");
        CLogFile log;
        ASSERT_TRUE(log.Open(path));
        log.SetLinesLimit(c.limit);
        for (int i = 0; i < c.messages; ++i)
            log.Write("m" + std::to_string(i) + "\n");
        EXPECT_EQ(log.GetText(), c.whileLimited) << "limit " << c.limit << ", " << c.messages << " messages";
        EXPECT_EQ(ReadTextFile(path), c.whileLimited) << "limit " << c.limit;
        log.SetLinesLimit(-1);
        EXPECT_EQ(log.GetText(), c.afterLifting) << "limit " << c.limit << ", " << c.messages << " messages";
        EXPECT_EQ(ReadTextFile(path), c.afterLifting) << "limit " << c.limit;
        log.Close();
        DeleteFileA(path.c_str());
    }
}

TEST(LogFileTest, LimitCountsMessagesNotLineBreaks)
{
    CLogFile log;
    log.SetLinesLimit(2);
    LogPrint(&log, "a\nb\nc\n");
    LogPrint(&log, "d\n");
    LogPrint(&log, "kept\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "<S>a\n<S>b\n<S>c\n<S>d\n" + kWarning);
    log.SetLinesLimit(-1);
    EXPECT_EQ(MaskStamps(log.GetText()), "<S>a\n<S>b\n<S>c\n<S>d\n" + kWarning + "<S>kept\n");
}

TEST(LogFileTest, OpenStoresTheAbsolutePathOfARelativeName)
{
    CLogFile log;
    EXPECT_EQ(log.GetFileName(), "");
    ASSERT_TRUE(log.Open("relative-name.log"));
    char folder[MAX_PATH];
    GetCurrentDirectoryA(MAX_PATH, folder);
    std::string expected = std::string(folder);
    if (expected.back() != '\\')
        expected += '\\';
    expected += "relative-name.log";
    EXPECT_EQ(log.GetFileName(), expected);
    EXPECT_TRUE(log.IsFileOpen());
    log.Close();
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_EQ(log.GetFileName(), expected);
    DeleteFileA("relative-name.log");
}

TEST(LogFileTest, FailedOpenKeepsLoggingInMemory)
{
    CLogFile log;
    EXPECT_FALSE(log.Open(TempPath("no-such-folder-verdalmont\\x.log")));
    EXPECT_FALSE(log.IsFileOpen());
    EXPECT_EQ(log.GetFileName(), "");
    LogPrint(&log, "still here\n");
    EXPECT_EQ(MaskStamps(log.GetText()), "<S>still here\n");
    EXPECT_TRUE(log.Close());
}

TEST(LogFileTest, FileHoldsTheMemoryTextAfterEveryMessage)
{
    std::string path = TempPath("verdalmont-file-content.log");
    CLogFile log;
    LogPrint(&log, "before open\n");
    ASSERT_TRUE(log.Open(path));
    EXPECT_EQ(ReadTextFile(path), "");

    std::size_t before = log.GetText().size();
    LogPrint(&log, "first %d\nsecond", 1);
    log.Write(" direct");
    LogPrint(&log, " end\n");
    // Read while the file is still open: each message is flushed at once.
    EXPECT_EQ(ReadTextFile(path), log.GetText().substr(before));
    EXPECT_EQ(MaskStamps(ReadTextFile(path)), "<S>first 1\n<S>second direct end\n");

    log.Close();
    std::string closedFile = ReadTextFile(path);
    LogPrint(&log, "after close\n");
    EXPECT_EQ(MaskStamps(log.GetText()),
              "<S>before open\n<S>first 1\n<S>second direct end\n<S>after close\n");
    EXPECT_EQ(ReadTextFile(path), closedFile);
    DeleteFileA(path.c_str());
}

TEST(LogFileTest, SecondOpenMovesToTheNewFile)
{
    std::string first = TempPath("verdalmont-first.log");
    std::string second = TempPath("verdalmont-second.log");
    CLogFile log;
    ASSERT_TRUE(log.Open(first));
    log.Write("one\n");
    ASSERT_TRUE(log.Open(second));
    log.Write("two\n");
    log.Close();
    EXPECT_EQ(ReadTextFile(first), "one\n");
    EXPECT_EQ(ReadTextFile(second), "two\n");
    DeleteFileA(first.c_str());
    DeleteFileA(second.c_str());
}

TEST(LogFileTest, MemoryTextKeepsTheMostRecentWholeLines)
{
    std::string path = TempPath("verdalmont-memory-cap.log");
    CLogFile log;
    ASSERT_TRUE(log.Open(path));
    log.SetMemoryLimit(4096);
    for (int i = 0; i < 1000; ++i)
        LogPrint(&log, "line %04d of the memory cap test\n", i);

    std::string text = log.GetText();
    EXPECT_LE(text.size(), 4096u);
    EXPECT_GE(text.size(), 3072u - 60u);
    std::vector<std::string> lines = LogTest::SplitLines(MaskStamps(text));
    ASSERT_FALSE(lines.empty());
    int first = 1000 - static_cast<int>(lines.size());
    for (std::size_t i = 0; i < lines.size(); ++i)
    {
        char expected[64];
        std::snprintf(expected, sizeof(expected), "<S>line %04d of the memory cap test",
                      first + static_cast<int>(i));
        ASSERT_EQ(lines[i], expected);
    }
    // The file is not trimmed.
    log.Close();
    EXPECT_EQ(LogTest::SplitLines(ReadTextFile(path)).size(), 1000u);
    DeleteFileA(path.c_str());
}

TEST(LogFileTest, DefaultMemoryLimitKeepsBetweenThreeAndFourMebibytes)
{
    CLogFile log;
    const std::string line = std::string(1023, 'x') + "\n";
    for (int i = 0; i < 5 * 1024; ++i)
        log.Write(line);
    std::size_t size = log.GetText().size();
    EXPECT_LE(size, CLogFile::kDefaultMemoryLimit);
    EXPECT_GE(size, CLogFile::kDefaultMemoryLimit / 4 * 3 - line.size());
    EXPECT_EQ(size % line.size(), 0u);
}

// A long run's log holds the same heap from its first line on, before and after the
// memory copy reaches its limit and drops old lines, whatever the limit: it never grows
// the copy in steps, and so neither moves it at some later frame.
TEST(LogFileTest, MemoryTextHoldsTheSameHeapFromTheFirstLine)
{
    const std::size_t limits[] = {1024, 4096, CLogFile::kDefaultMemoryLimit};
    const std::string line = std::string(99, 'x') + "\n";
    const std::string longest(CLogFile::kMessageHeadroom, 'y');
    for (std::size_t limit : limits)
    {
        SCOPED_TRACE(limit);
        CLogFile log;
        log.SetMemoryLimit(limit);
        log.Write(line);
        const HeapCount::Figures first = HeapCount::Live();
        for (std::size_t written = 0; written < 2 * limit; written += line.size())
            log.Write(line);
        log.Write(longest);
        log.Write(line);
        const HeapCount::Figures later = HeapCount::Live();
        EXPECT_EQ(later.bytes, first.bytes);
        EXPECT_EQ(later.blocks, first.blocks);
    }
}

// Another run's handle on the file, as the C runtime opens a log for writing.
HANDLE HoldForWriting(const std::string& path)
{
    return CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                       0, nullptr);
}

// While another run writes the log, a start writes beside it and leaves its lines
// whole; the next start after that run has ended writes the log itself again.
TEST(LogFileTest, ALogAnotherRunWritesIsNeverEmptiedAndThisRunWritesBesideIt)
{
    const std::string path = TempPath("verdalmont-shared.log");
    const std::string beside = TempPath("verdalmont-shared (2).log");
    DeleteFileA(beside.c_str());
    {
        std::ofstream other(path, std::ios::binary);
        other << "the other run's lines\n";
    }
    HANDLE other = HoldForWriting(path);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    CLogFile log;
    ASSERT_TRUE(log.Open(path));
    log.Write("this run\n");
    EXPECT_EQ(log.GetFileName(), beside);
    EXPECT_EQ(ReadTextFile(path), "the other run's lines\n");
    EXPECT_EQ(ReadTextFile(beside), "this run\n");
    // While this run writes, nobody else opens the file for writing.
    EXPECT_EQ(HoldForWriting(beside), INVALID_HANDLE_VALUE);
    CloseHandle(other);

    ASSERT_TRUE(log.Open(path));
    log.Write("the next run\n");
    log.Close();
    EXPECT_EQ(ReadTextFile(path), "the next run\n");
    DeleteFileA(path.c_str());
    DeleteFileA(beside.c_str());
}

// A run that replaces another waits for it to write its last lines and let the file
// go, keeps them as "(previous)", and then logs under the usual name.
TEST(LogFileTest, ARunThatReplacesAnotherKeepsItsLastLines)
{
    const std::string path = TempPath("verdalmont-handover.log");
    const std::string previous = TempPath("verdalmont-handover (previous).log");
    DeleteFileA(previous.c_str());
    HANDLE other = CreateFileA(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(other, INVALID_HANDLE_VALUE);
    // The other run ends a moment after the hand-over, writing its last line.
    std::thread ending([other] {
        Sleep(300); // the moment: the new log waits for it, however long it is
        DWORD written = 0;
        WriteFile(other, "first run\nExit code: 0\n", 23, &written, nullptr);
        CloseHandle(other);
    });
    CLogFile log;
    ASSERT_TRUE(log.Open(path, EntryLimit::Remaining()));
    ending.join();
    log.Write("second run\n");
    log.Close();
    EXPECT_EQ(ReadTextFile(previous), "first run\nExit code: 0\n");
    EXPECT_EQ(ReadTextFile(path), "second run\n");

    // With no log left by the run it replaces there is nothing to keep.
    DeleteFileA(path.c_str());
    DeleteFileA(previous.c_str());
    ASSERT_TRUE(log.Open(path, EntryLimit::Remaining()));
    log.Close();
    EXPECT_EQ(GetFileAttributesA(previous.c_str()), INVALID_FILE_ATTRIBUTES);
    DeleteFileA(path.c_str());
}
