// The report mail: Base64, the message's lines, its transfer to a loopback server
// and the failures of that transfer.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstdlib>

#include "Engine/CrashReport/CrashReport.h"
#include "MailTestSupport.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"

namespace
{
std::string Encode(const std::string& bytes)
{
    return Base64Encode(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size());
}

std::vector<std::string> Lines(SmtpMail& mail)
{
    std::vector<std::string> lines;
    while (mail.HasMoreLines())
        lines.push_back(mail.NextLine());
    return lines;
}

SmtpServer Loopback(const SmtpTestServer& server, long timeoutSeconds = 20)
{
    SmtpServer target;
    target.url = "smtp://" + server.Address();
    target.envelopeFrom = "support@halcyra.com";
    target.envelopeTo = "support@halcyra.com";
    target.timeoutSeconds = timeoutSeconds;
    return target;
}
} // namespace

TEST(Base64, KnownVectors)
{
    const struct
    {
        std::string bytes, text;
    } cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\x00\xff\xfe", 3), "AP/+"},
        {"\xfb\xff", "+/8="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(Encode(c.bytes), c.text) << c.bytes;
}

TEST(SmtpMail, HeaderTextsLoseTheirLineBreaks)
{
    SmtpMail mail;
    mail.SetTo("a@b.c\r\nBcc: victim@example.org");
    mail.SetFrom("x@y.z\n", "Name\rBcc: other");
    mail.SetSubject("Crash\r\n\r\nbody");
    const std::vector<std::string> lines = Lines(mail);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "To: <a@b.cBcc: victim@example.org>\r\n");
    EXPECT_EQ(lines[1], "From: NameBcc: other <x@y.z>\r\n");
    EXPECT_EQ(lines[2], "Subject: Crashbody\r\n");
    EXPECT_EQ(mail.Recipient(), "a@b.cBcc: victim@example.org");
}

TEST(SmtpMail, MessageLayoutByNumberOfAttachments)
{
    CScratchFolder folder("smtp-layout");
    const std::string one = folder.Write("one.bin", std::string(54, 'A'));
    const std::string tiny = folder.Write("tiny.log", "z");

    {
        SmtpMail mail;
        mail.SetTo("s@h.c");
        mail.SetFrom("f@h.c", "F");
        mail.SetSubject("S");
        EXPECT_EQ(Lines(mail).size(), 3u) << "no attachment: the three header lines only";
    }
    {
        SmtpMail mail;
        mail.SetSubject("S");
        ASSERT_TRUE(mail.AddAttachment(one, ""));
        const std::vector<std::string> expected = {
            "Subject: S\r\n",
            "Content-Type: application/x-msdownload; name=\"one.bin\"\r\n",
            "Content-Transfer-Encoding: base64\r\n",
            "Content-Disposition: attachment; filename=\"one.bin\"\r\n",
            "\r\n",
            Encode(std::string(54, 'A')) + "\r\n",
            "\r\n",
            "\r\n",
        };
        EXPECT_EQ(Lines(mail), expected);
        EXPECT_EQ(expected[5].size(), 74u) << "54 bytes give one line of exactly 72 characters";
    }
    {
        SmtpMail mail;
        mail.SetSubject("S");
        ASSERT_TRUE(mail.AddAttachment(one, "first.bin"));
        ASSERT_TRUE(mail.AddAttachment(tiny, "tiny.txt"));
        const std::vector<std::string> lines = Lines(mail);
        const std::string boundary = SmtpMail::kBoundary;
        ASSERT_EQ(boundary.size(), 36u);
        ASSERT_EQ(lines.size(), 1u + 2u + 2u * 8u + 1u);
        EXPECT_EQ(lines[1], "Content-Type: multipart/mixed; boundary=\"" + boundary + "\"\r\n");
        EXPECT_EQ(lines[2], "\r\n");
        EXPECT_EQ(lines[3], "--" + boundary + "\r\n");
        EXPECT_EQ(lines[11], "--" + boundary + "\r\n");
        EXPECT_EQ(lines[12], "Content-Type: application/x-msdownload; name=\"tiny.txt\"\r\n");
        EXPECT_EQ(lines[16], "eg==\r\n") << "one byte gives four characters ending in ==";
        EXPECT_EQ(lines.back(), "--" + boundary + "--\r\n");
    }
}

TEST(SmtpMail, LongBase64IsSplitIntoLinesOf72)
{
    CScratchFolder folder("smtp-long");
    std::string bytes(1000, '\0');
    for (std::size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<char>(i * 7);
    SmtpMail mail;
    ASSERT_TRUE(mail.AddAttachment(folder.Write("data.bin", bytes), "data.bin"));
    std::string joined;
    for (const std::string& line : Lines(mail))
        if (line.size() > 2 && line.find(':') == std::string::npos)
        {
            EXPECT_LE(line.size(), 74u);
            joined += line.substr(0, line.size() - 2);
        }
    EXPECT_EQ(Base64Decode(joined), bytes);
}

TEST(SmtpMail, MissingAndHugeFilesAreLeftOutWithALogLine)
{
    CScratchFolder folder("smtp-bad");
    CLogCapture log;
    SmtpMail mail;
    EXPECT_FALSE(mail.AddAttachment(folder.Path() + "no-such.dmp", "no-such.dmp"));
    // One byte over the limit: written sparse-free but quickly, as one block.
    const std::string huge = folder.Write("huge.log", std::string(SmtpMail::kMaxAttachmentBytes + 1, 'x'));
    EXPECT_FALSE(mail.AddAttachment(huge, "huge.txt"));
    EXPECT_NE(log.Text().find("cannot open"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("larger than"), std::string::npos) << log.Text();
    EXPECT_EQ(mail.Text(), "");
}

TEST(CrashReportRules, DisplayNamesAndSenderAddress)
{
    const struct
    {
        const char* path;
        const char* name;
    } cases[] = {
        {"C:\\Users\\u\\Verdalmont.log", "Verdalmont.txt"},
        {"C:\\temp\\minidump.dmp", "minidump.dmp"},
        {"plain.log", "plain.txt"},
        {"C:\\a.log\\README", "README"},
        {"C:\\x\\archive.log.gz", "archive.log.gz"},
        {"C:\\x\\weird.LOG", "weird.LOG"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashReport::DisplayName(c.path), c.name) << c.path;
    EXPECT_EQ(CrashReport::SenderAddress("Verdalmont 3D Screensaver"),
              "Verdalmont_3D_Screensaver@halcyra.com");
}

TEST(CrashReportRules, OneReportADay)
{
    SYSTEMTIME day = {};
    day.wYear = 2026;
    day.wMonth = 3;
    day.wDay = 7;
    EXPECT_EQ(CrashReport::FormatReportDate(day), "070326");
    const struct
    {
        const char* stored;
        bool due;
    } cases[] = {
        {"070326", false}, {"060326", true}, {"070325", true}, {"", true}, {"07032", true}, {"0703260", true},
    };
    for (const auto& c : cases)
        EXPECT_EQ(CrashReport::IsReportDue(c.stored, day), c.due) << c.stored;
}

TEST(SmtpTransfer, MailArrivesWithSenderSubjectAndBothAttachments)
{
    CScratchFolder folder("smtp-send");
    const std::string logBytes = "line one\r\n.starts with a dot\r\nlast";
    std::string dumpBytes(5000, '\0');
    for (std::size_t i = 0; i < dumpBytes.size(); ++i)
        dumpBytes[i] = static_cast<char>(i * 31 + 5);
    const std::string logPath = folder.Write("Verdalmont.log", logBytes);
    const std::string dumpPath = folder.Write("minidump.dmp", dumpBytes);

    SmtpTestServer server(SmtpBehaviour::Accept);
    SmtpMail mail;
    CrashReport::ComposeReport(mail, {logPath, dumpPath}, "Verdalmont 3D Screensaver");
    ASSERT_TRUE(mail.Send(Loopback(server)));
    ASSERT_TRUE(server.Server().WaitForRecords(1, EntryLimit::Remaining()));

    const ReceivedMail received = ParseReceivedMail(server.Server().Records()[0]);
    EXPECT_EQ(received.envelopeFrom, "MAIL FROM:<support@halcyra.com>");
    EXPECT_EQ(received.envelopeTo, "RCPT TO:<support@halcyra.com>");
    EXPECT_EQ(received.headers.at("To"), "<support@halcyra.com>");
    EXPECT_EQ(received.headers.at("From"),
              "Verdalmont 3D Screensaver <Verdalmont_3D_Screensaver@halcyra.com>");
    EXPECT_EQ(received.headers.at("Subject"), "Crash report data");
    ASSERT_EQ(received.attachments.size(), 2u);
    EXPECT_EQ(received.attachments.at("Verdalmont.txt"), logBytes);
    EXPECT_EQ(received.attachments.at("minidump.dmp"), dumpBytes);
}

TEST(SmtpTransfer, FailuresAreReportedAndLoggedInBoundedTime)
{
    const struct
    {
        SmtpBehaviour behaviour;
        const char* name;
    } cases[] = {
        {SmtpBehaviour::RefuseRecipient, "refusing"},
        {SmtpBehaviour::Garbage, "garbage"},
        {SmtpBehaviour::Hang, "hanging"},
    };
    for (const auto& c : cases)
    {
        SmtpTestServer server(c.behaviour);
        CLogCapture log;
        SmtpMail mail;
        mail.SetTo("support@halcyra.com");
        mail.SetSubject("S");
        EXPECT_FALSE(mail.Send(Loopback(server, 3))) << c.name;
        EXPECT_NE(log.Text().find("sending the mail failed"), std::string::npos) << c.name << log.Text();
        EXPECT_TRUE(server.Server().Records().empty()) << c.name;
    }

    // Nobody listens: a port that was just released.
    int port = 0;
    {
        SmtpTestServer gone(SmtpBehaviour::Accept);
        port = gone.Server().Port();
    }
    SmtpServer nowhere;
    nowhere.url = "smtp://127.0.0.1:" + std::to_string(port);
    nowhere.envelopeFrom = nowhere.envelopeTo = "support@halcyra.com";
    nowhere.timeoutSeconds = 3;
    SmtpMail mail;
    mail.SetSubject("S");
    EXPECT_FALSE(mail.Send(nowhere));
}

TEST(SmtpTransfer, TestServerOnlyOnLoopback)
{
    {
        CScopedEnvironment remote("VERDALMONT_TEST_SMTP", "mail.example.org:2525");
        EXPECT_EQ(CrashReport::ReportServer().url, "smtp://mail.halcyra.com:25");
    }
    CScopedEnvironment loopback("VERDALMONT_TEST_SMTP", "127.0.0.1:2525");
    EXPECT_EQ(CrashReport::ReportServer().url, "smtp://127.0.0.1:2525");
}
