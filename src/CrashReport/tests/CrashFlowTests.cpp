// The crash path: the minidump filter, the report offer, and a forced crash of the
// real renderer whose report arrives at a loopback mail server.
#include <gtest/gtest.h>

#include <windows.h>

#include <dbghelp.h>

#include <cstdlib>

#include "Engine/CrashReport/CrashReport.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFolder.h"
#include "MailTestSupport.h"
#include "SmtpTestServer.h"
#include "TestSupport.h"

namespace
{
int g_HookCalls = 0;
void CountHook()
{
    ++g_HookCalls;
}

void ClearReportDate()
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CrashReport::kProductKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueA(key, "LastErrorReportTime");
        RegCloseKey(key);
    }
}

std::string StoredReportDate()
{
    std::string text = "<none>";
    Registry::ReadString(HKEY_LOCAL_MACHINE, CrashReport::kProductKey, "LastErrorReportTime", text, true);
    return text;
}

std::string Today()
{
    SYSTEMTIME now = {};
    GetLocalTime(&now);
    return CrashReport::FormatReportDate(now);
}

// The exception code and thread that a minidump file records, read back with DbgHelp.
bool ReadDumpException(const std::string& path, DWORD& code, DWORD& thread)
{
    HANDLE file = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return false;
    HANDLE mapping = CreateFileMappingA(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    void* view = mapping ? MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) : nullptr;
    bool found = false;
    if (view)
    {
        MINIDUMP_DIRECTORY* directory = nullptr;
        void* stream = nullptr;
        ULONG size = 0;
        if (MiniDumpReadDumpStream(view, ExceptionStream, &directory, &stream, &size) && stream)
        {
            const auto* exception = static_cast<const MINIDUMP_EXCEPTION_STREAM*>(stream);
            code = exception->ExceptionRecord.ExceptionCode;
            thread = exception->ThreadId;
            found = true;
        }
        UnmapViewOfFile(view);
    }
    if (mapping)
        CloseHandle(mapping);
    CloseHandle(file);
    return found;
}

std::string RendererPath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder = path;
    return folder.substr(0, folder.find_last_of('\\') + 1) + "Verdalmont 3D Screensaver.exe";
}

// Starts the renderer with the forced crash; returns its exit code.
DWORD CrashRenderer()
{
    const std::string renderer = RendererPath();
    std::string commandLine = "\"" + renderer + "\" /CRASHTEST";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(renderer.c_str(), &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &process))
        return 0xFFFFFFFF;
    WaitForSingleObject(process.hProcess, EntryLimit::Remaining());
    DWORD code = 0xFFFFFFFF;
    GetExitCodeProcess(process.hProcess, &code);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

// Waits until the report process wrote `text` to its log.
bool WaitForReportLog(const std::string& path, const std::string& text)
{
    constexpr DWORD kLookMilliseconds = 200; // how often the log is read
    return EntryLimit::WaitUntil([&] { return ReadWholeFile(path).find(text) != std::string::npos; },
                                 kLookMilliseconds);
}
} // namespace

TEST(MiniDumpFilter, WritesADumpThatDbgHelpReadsBack)
{
    CScratchFolder folder("minidump");
    CrashReport::SetDumpFolder(folder.Path());
    g_pfnCrashHook = &CountHook;
    g_HookCalls = 0;

    CONTEXT context = {};
    RtlCaptureContext(&context);
    EXCEPTION_RECORD record = {};
    record.ExceptionCode = EXCEPTION_ACCESS_VIOLATION;
    record.ExceptionAddress = reinterpret_cast<void*>(context.Rip);
    EXCEPTION_POINTERS pointers = {&record, &context};
    EXPECT_EQ(MiniDumpExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
    EXPECT_EQ(g_HookCalls, 1);

    DWORD code = 0, thread = 0;
    ASSERT_TRUE(ReadDumpException(folder.Path() + "minidump.dmp", code, thread));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
    EXPECT_EQ(thread, GetCurrentThreadId());

    // A second crash overwrites the first dump.
    record.ExceptionCode = EXCEPTION_INT_DIVIDE_BY_ZERO;
    EXPECT_EQ(MiniDumpExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
    ASSERT_TRUE(ReadDumpException(folder.Path() + "minidump.dmp", code, thread));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_INT_DIVIDE_BY_ZERO));

    // An unwritable dump path: no dump, the hook still runs, the result is 0.
    CrashReport::SetDumpFolder(folder.Path() + "no\\such\\folder\\");
    EXPECT_EQ(MiniDumpExceptionFilter(&pointers), EXCEPTION_CONTINUE_SEARCH);
    EXPECT_EQ(g_HookCalls, 3);
    g_pfnCrashHook = nullptr;

    CLogCapture log;
    g_pfnCrashHook = &CountHook;
    EXPECT_EQ(LogExceptionFilter(&pointers), EXCEPTION_EXECUTE_HANDLER);
    g_pfnCrashHook = nullptr;
    EXPECT_NE(log.Text().find("Exception Code: c0000094"), std::string::npos) << log.Text();
    EXPECT_NE(log.Text().find("Registers: "), std::string::npos);
}

TEST(ReportOffer, SentHookRunsOnlyAfterTheMailArrived)
{
    CScratchFolder folder("offer");
    const std::string logPath = folder.Write("Verdalmont.log", "the log");
    g_pfnReportSentHook = &CountHook;
    for (SmtpBehaviour behaviour : {SmtpBehaviour::RefuseRecipient, SmtpBehaviour::Accept})
    {
        SmtpTestServer server(behaviour);
        CScopedEnvironment target("VERDALMONT_TEST_SMTP", server.Address());
        g_HookCalls = 0;
        CLogCapture log;
        const bool sent = CrashReport::Offer({logPath, folder.Path() + "minidump.dmp"}, "Verdalmont");
        EXPECT_EQ(sent, behaviour == SmtpBehaviour::Accept);
        EXPECT_EQ(g_HookCalls, sent ? 1 : 0);
        EXPECT_NE(log.Text().find("Dialog \"Error\" (answered 202)"), std::string::npos) << log.Text();
        if (sent)
        {
            ASSERT_EQ(server.Server().Records().size(), 1u);
            const ReceivedMail mail = ParseReceivedMail(server.Server().Records()[0]);
            EXPECT_EQ(mail.attachments.size(), 1u) << "the missing dump is left out";
            EXPECT_EQ(mail.attachments.at("Verdalmont.txt"), "the log");
        }
    }
    g_pfnReportSentHook = nullptr;
}

TEST(RendererCrash, DumpLogDialogAndMailThenOncePerDay)
{
    const std::string folder = GetUserDataFolder();
    ASSERT_FALSE(folder.empty());
    const std::string dumpPath = folder + "minidump.dmp";
    const std::string logPath = folder + "Verdalmont.log";
    const std::string reportLogPath = folder + "Verdalmont Report.log";
    ClearReportDate();

    // A refusing server: nothing is recorded as sent.
    {
        SmtpTestServer server(SmtpBehaviour::RefuseRecipient);
        CScopedEnvironment target("VERDALMONT_TEST_SMTP", server.Address());
        DeleteFileA(reportLogPath.c_str());
        EXPECT_EQ(CrashRenderer(), 1u);
        EXPECT_TRUE(WaitForReportLog(reportLogPath, "sending the mail failed"))
            << ReadWholeFile(reportLogPath);
        EXPECT_EQ(StoredReportDate(), "<none>");
    }

    // The next crash offers again, and this time the mail arrives.
    SmtpTestServer server(SmtpBehaviour::Accept);
    CScopedEnvironment target("VERDALMONT_TEST_SMTP", server.Address());
    DeleteFileA(reportLogPath.c_str());
    EXPECT_EQ(CrashRenderer(), 1u);
    ASSERT_TRUE(server.Server().WaitForRecords(1, EntryLimit::Remaining())) << ReadWholeFile(reportLogPath);
    ASSERT_TRUE(WaitForReportLog(reportLogPath, "mail sent"));
    // The report process stores the date after the send.
    constexpr DWORD kDateLookMilliseconds = 50;
    EntryLimit::WaitUntil([] { return StoredReportDate() == Today(); }, kDateLookMilliseconds);

    const std::string log = ReadWholeFile(logPath);
    EXPECT_NE(log.find("Forced crash for a test"), std::string::npos) << log;
    // The crashed screensaver had told the system it runs; left so, it would rest
    // every animated wallpaper started later.
    EXPECT_NE(log.find("PM: current idle timeout"), std::string::npos) << log;
    BOOL screensaverRunning = TRUE;
    ASSERT_TRUE(SystemParametersInfoA(SPI_GETSCREENSAVERRUNNING, 0, &screensaverRunning, 0));
    EXPECT_FALSE(screensaverRunning) << "the crash gives the screensaver flag back";
    EXPECT_NE(log.find("Crash: minidump written"), std::string::npos) << log;
    const std::string reportLog = ReadWholeFile(reportLogPath);
    EXPECT_NE(
        reportLog.find("Dialog \"Error\" (answered 202): This 3D screensaver has encountered a problem"),
        std::string::npos)
        << reportLog;

    DWORD code = 0, thread = 0;
    ASSERT_TRUE(ReadDumpException(dumpPath, code, thread));
    EXPECT_EQ(code, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

    const ReceivedMail mail = ParseReceivedMail(server.Server().Records()[0]);
    EXPECT_EQ(mail.headers.at("From"), "Verdalmont 3D Screensaver <Verdalmont_3D_Screensaver@halcyra.com>");
    EXPECT_EQ(mail.headers.at("Subject"), "Crash report data");
    EXPECT_NE(mail.body.find(std::string("--") + SmtpMail::kBoundary + "--"), std::string::npos);
    ASSERT_EQ(mail.attachments.size(), 2u);
    EXPECT_EQ(mail.attachments.at("Verdalmont.txt"), log);
    EXPECT_EQ(mail.attachments.at("minidump.dmp"), ReadWholeFile(dumpPath));
    EXPECT_EQ(StoredReportDate(), Today());

    // A second crash on the same day ends without a report.
    DeleteFileA(reportLogPath.c_str());
    EXPECT_EQ(CrashRenderer(), 1u);
    // No report comes: two seconds in which its mail would have reached the server.
    // Short by design; a slower machine can only make this check miss a mail, never
    // fail it. The renderer's own line, read below, says why none was sent.
    Sleep(2000);
    EXPECT_EQ(server.Server().Records().size(), 1u);
    EXPECT_NE(ReadWholeFile(logPath).find("a report was sent today already"), std::string::npos);
    ClearReportDate();
}
