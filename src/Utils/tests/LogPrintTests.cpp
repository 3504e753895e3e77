/*
 * Checks the time stamps that a log puts at line starts, first on plain text, then through whole
 * logs. A print formats its message, cuts it at 14997 characters and stamps each line it begins;
 * the log remembers whether the last print ended its line, which decides if the next one starts
 * with a stamp. Where the time itself does not matter, MaskStamps leaves <S> in place of each
 * stamp. The logs built here are not opened on a file and are read from memory.
 */
#include "Engine/Utils/Log.h"

#include "Engine/Utils/LogStamp.h"
#include "LogTestSupport.h"

#include <gtest/gtest.h>

#include <map>
#include <thread>

using LogTest::MaskStamps;

TEST(LogStampTest, FormatsHoursMinutesSecondsAndFourDigitMilliseconds)
{
    // Milliseconds take four digits, so 42 becomes 0042. A stamp is 13 characters of time and 3 of
    // separator, 16 in all.
    EXPECT_EQ(LogStamp::Format(9, 5, 7, 42), "09:05:07:0042 - ");
    EXPECT_EQ(LogStamp::Format(23, 59, 59, 999), "23:59:59:0999 - ");
    EXPECT_EQ(LogStamp::Format(0, 0, 0, 0).size(), LogStamp::kLength);
}

TEST(LogStampTest, StampsLineStartsOnly)
{
    struct Case
    {
        const char* message;
        bool lineStart;
        const char* expected;
    };
    // A newline at the end earns no stamp yet; that waits for the next text. In "\n\n" from
    // mid-line, the first newline ends the running line and the second is an empty line of its
    // own, so only that one is stamped.
    const Case cases[] = {
        {"abc", true, "<S>abc"},
        {"abc", false, "abc"},
        {"one\ntwo\n", true, "<S>one\n<S>two\n"},
        {"one\ntwo", false, "one\n<S>two"},
        {"\n", true, "<S>\n"},
        {"\n\n", false, "\n<S>\n"},
        {"", true, "<S>"},
        {"", false, ""},
    };
    for (const Case& c : cases)
    {
        std::string message = c.message;
        EXPECT_EQ(LogStamp::Apply(message.data(), message.size(), "<S>", c.lineStart), c.expected)
            << "message \"" << c.message << "\" lineStart " << c.lineStart;
    }
}

namespace
{
// Print goes through LogPrint, which stamps; DirectWrite goes to CLogFile::Write, which adds the
// text as it is.
struct Step
{
    enum Kind
    {
        Print,
        DirectWrite
    } kind;
    const char* text;
};

struct SequenceCase
{
    const char* name;
    std::vector<Step> steps;
    const char* expected;
    bool lineStartAfter;
};
} // namespace

TEST(LogPrintTest, StampsEveryLineThatACallBegins)
{
    // Only prints move the line-start state. After "abc" a direct "raw\n" ends the line in the
    // text, yet "def" gets no stamp; after "a\n" a direct "raw" leaves the state at a line start,
    // so the stamp of "b" lands behind it.
    const SequenceCase cases[] = {
        {"message continued mid-line", {{Step::Print, "abc"}, {Step::Print, "def\n"}}, "<S>abcdef\n", true},
        {"two lines in one call", {{Step::Print, "one\ntwo\n"}}, "<S>one\n<S>two\n", true},
        {"line break inside a message", {{Step::Print, "a\nb"}, {Step::Print, "c\n"}}, "<S>a\n<S>bc\n", true},
        {"empty message at a line start", {{Step::Print, ""}, {Step::Print, "next\n"}}, "<S>next\n", true},
        {"only a newline", {{Step::Print, "\n"}}, "<S>\n", true},
        {"direct write mid-line",
         {{Step::Print, "abc"}, {Step::DirectWrite, "raw\n"}, {Step::Print, "def\n"}},
         "<S>abcraw\ndef\n",
         true},
        {"direct write at a line start",
         {{Step::Print, "a\n"}, {Step::DirectWrite, "raw"}, {Step::Print, "b\n"}},
         "<S>a\nraw<S>b\n",
         true},
        {"ends without a newline", {{Step::Print, "x\n"}, {Step::Print, "y"}}, "<S>x\n<S>y", false},
    };
    for (const SequenceCase& c : cases)
    {
        CLogFile log;
        for (const Step& step : c.steps)
        {
            if (step.kind == Step::Print)
                LogPrint(&log, "%s", step.text);
            else
                log.Write(step.text);
        }
        EXPECT_EQ(MaskStamps(log.GetText()), c.expected) << c.name;
        EXPECT_EQ(log.IsLineStart(), c.lineStartAfter) << c.name;
    }
}

TEST(LogPrintTest, AllStampsOfOneMessageCarryTheSameTime)
{
    CLogFile log;
    std::string message;
    for (int i = 0; i < 200; ++i)
        message += "line\n";
    // The time has to be taken once per message: read anew for each line, it could move on within
    // the 200 lines.
    LogPrint(&log, "%s", message.c_str());
    std::vector<std::string> lines = LogTest::SplitLines(log.GetText());
    ASSERT_EQ(lines.size(), 200u);
    for (const std::string& line : lines)
        EXPECT_EQ(line.substr(0, LogStamp::kLength), lines[0].substr(0, LogStamp::kLength));
}

TEST(LogPrintTest, CutsLongMessagesAt14997Characters)
{
    CLogFile log;
    std::string message(20000, 'x');
    for (std::size_t i = 0; i < message.size(); ++i)
        message[i] = static_cast<char>('a' + i % 26);
    LogPrint(&log, "%s", message.c_str());
    std::string text = log.GetText();
    ASSERT_EQ(text.size(), LogStamp::kLength + 14997);
    EXPECT_EQ(text.substr(LogStamp::kLength), message.substr(0, 14997));
    EXPECT_FALSE(log.IsLineStart());
}

TEST(LogPrintTest, StampedTextLongerThanTheMessageBufferArrivesWhole)
{
    // 7498 lines in 14996 characters: the stamps add almost 120000 characters.
    CLogFile log;
    std::string message;
    for (int i = 0; i < 7498; ++i)
        message += "a\n";
    // 14996 characters stay just within the 14997 a message may have, so no line is cut off before
    // stamping.
    LogPrint(&log, "%s", message.c_str());
    std::vector<std::string> lines = LogTest::SplitLines(MaskStamps(log.GetText()));
    ASSERT_EQ(lines.size(), 7498u);
    for (const std::string& line : lines)
        ASSERT_EQ(line, "<S>a");
}

TEST(LogPrintTest, FormatsArguments)
{
    CLogFile log;
    LogPrint(&log, "%s=%d (%.2f) %u%%\n", "value", -12, 0.5, 7u);
    EXPECT_EQ(MaskStamps(log.GetText()), "<S>value=-12 (0.50) 7%\n");
}

TEST(LogPrintTest, IgnoresAMissingLogOrFormat)
{
    LogPrint(nullptr, "nothing\n");
    CLogFile log;
    const char* noFormat = nullptr;
    LogPrint(&log, noFormat);
    EXPECT_EQ(log.GetText(), "");
}

TEST(LogPrintTest, ConcurrentCallersLeaveWholeStampedLines)
{
    constexpr int kThreads = 8;
    constexpr int kMessages = 400;
    CLogFile log;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        // The log is shared by reference, so the threads are joined before it is read; t is
        // copied, as the loop changes it.
        threads.emplace_back([&log, t] {
            for (int m = 0; m < kMessages; ++m)
                LogPrint(&log, "thread %02d message %04d %s\n", t, m, "abcdefghijklmnopqrstuvwxyz0123456789");
        });
    }
    for (std::thread& thread : threads)
        thread.join();

    std::vector<std::string> lines = LogTest::SplitLines(log.GetText());
    ASSERT_EQ(lines.size(), static_cast<std::size_t>(kThreads * kMessages));
    const std::regex linePattern(
        "[0-2][0-9]:[0-5][0-9]:[0-5][0-9]:0[0-9]{3} - thread ([0-9]{2}) message ([0-9]{4}) "
        "abcdefghijklmnopqrstuvwxyz0123456789");
    // Threads may interleave, but each one's messages must keep their order. A new entry starts at
    // 0, the first number expected. With message 5 lost, 6 is reported once and 7 is expected
    // next.
    std::map<int, int> nextMessage;
    for (const std::string& line : lines)
    {
        std::smatch match;
        ASSERT_TRUE(std::regex_match(line, match, linePattern)) << line;
        int thread = std::stoi(match[1]);
        int message = std::stoi(match[2]);
        EXPECT_EQ(message, nextMessage[thread]) << "thread " << thread << " out of order";
        nextMessage[thread] = message + 1;
    }
    for (int t = 0; t < kThreads; ++t)
        EXPECT_EQ(nextMessage[t], kMessages);
}

TEST(ExternLogTest, ForwardsTextVerbatimToItsTarget)
{
    CLogFile target;
    CExternLog externLog(&target);
    // Percent signs must reach the target as text: taken as a format, %s and %n would use
    // arguments that were not passed. A null text adds nothing, not even a stamp.
    externLog.Forward(1, 2, 3, "100% done %s %n %d\n");
    externLog.Forward(0, 0, 0, nullptr);
    EXPECT_EQ(MaskStamps(target.GetText()), "<S>100% done %s %n %d\n");
    EXPECT_EQ(externLog.GetText(), "");

    CExternLog detached(nullptr);
    detached.Forward(0, 0, 0, "dropped\n");
}

TEST(GlobalLogTest, ExternLogPointsAtTheGlobalLog)
{
    // g_Log lasts for the whole process and may hold earlier text, so only what follows its old
    // size is compared. The expected stamp needs the print before it to have ended its line.
    std::size_t before = g_Log.GetText().size();
    g_ExternLog.Forward(0, 0, 0, "through the extern log\n");
    std::string text = g_Log.GetText();
    ASSERT_GT(text.size(), before);
    EXPECT_EQ(MaskStamps(text.substr(before)), "<S>through the extern log\n");
}
