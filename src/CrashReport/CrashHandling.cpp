// The renderer's crash hook, report mode and the one-report-a-day rule.
#include "Engine/CrashReport/CrashReport.h"

#include <cstdio>
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/MessageBox.h"
#include "Engine/Utils/ProcessTexts.h"
#include "Engine/Utils/Registry.h"
#include "Engine/Utils/UserFolder.h"

namespace
{
// Links the exception filter to a second run of the program that sends the report. Install sets
// the filter and the hooks; after a crash CrashHook starts the same executable with the report
// switch and ends the crashed process, and RunReportModeIfAsked mails the log and the dump from
// the new one. The date stored after a successful send keeps a later crash on the same day from
// starting another report.
const char* const kReportTimeValue = "LastErrorReportTime";
const char* const kReportSwitch = "/SHOWEXCEPTION";

SYSTEMTIME Today()
{
    SYSTEMTIME today = {};
    GetLocalTime(&today);
    return today;
}

std::string StoredReportDate()
{
    std::string stored;
    Registry::ReadString(HKEY_LOCAL_MACHINE, CrashReport::kProductKey, kReportTimeValue, stored, true);
    return stored;
}
} // namespace

namespace CrashReport
{

const char* const kProductKey = "Software\\Halcyra\\Verdalmont 3D Screensaver";

// Day, month and two-digit year: 5 March 2024 becomes "050324". The remainders hold each field to
// two digits, so the text always fits the buffer.
std::string FormatReportDate(const SYSTEMTIME& date)
{
    char text[16] = {};
    std::snprintf(text, sizeof(text), "%02u%02u%02u", static_cast<unsigned>(date.wDay) % 100u,
                  static_cast<unsigned>(date.wMonth) % 100u, static_cast<unsigned>(date.wYear) % 100u);
    return text;
}

// Only equality counts: an empty stored text or any other date, even a later one, makes a report
// due.
bool IsReportDue(const std::string& storedDate, const SYSTEMTIME& today)
{
    return storedDate != FormatReportDate(today);
}

void WriteLastErrorReportTime()
{
    if (FAILED(Registry::WriteString(HKEY_LOCAL_MACHINE, kProductKey, kReportTimeValue,
                                     FormatReportDate(Today()), true)))
        LogPrint(&g_Log, "Crash report: cannot store \"%s\"\n", kReportTimeValue);
}

void Install(const std::string& logPath, const std::string& senderName)
{
    // The hook takes no arguments, so what its fallback Send needs is kept in globals.
    g_CrashReportLogPath = logPath;
    g_CrashReportSender = senderName;
    SetDumpFolder(GetUserDataFolder());
    SetErrorMode(SEM_NOGPFAULTERRORBOX);
    SetUnhandledExceptionFilter(&MiniDumpExceptionFilter);
    g_pfnCrashHook = &CrashHook;
    g_pfnReportSentHook = &WriteLastErrorReportTime;
}

void CrashHook()
{
    if (!IsReportDue(StoredReportDate(), Today()))
    {
        LogPrint(&g_Log, "Crash: a report was sent today already\n");
        g_Log.Close();
        TerminateProcess(GetCurrentProcess(), 1);
    }
    char path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A result of MAX_PATH means that the path was cut off and cannot be started.
    if (length == 0 || length >= MAX_PATH)
        TerminateProcess(GetCurrentProcess(), 1);

    // The report process reads the whole log, so the file is closed first.
    LogPrint(&g_Log, "Crash: starting the report\n");
    g_Log.Close();
    std::string commandLine = std::string("\"") + path + "\" " + kReportSwitch;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process = {};
    if (CreateProcessA(path, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       &process))
    {
        CloseHandle(process.hThread);
        CloseHandle(process.hProcess);
        TerminateProcess(GetCurrentProcess(), 1);
    }
    LogPrint(&g_Log, "Crash: the report process could not be started (error %lu)\n", GetLastError());
    // Without a second process the crashed one sends the report itself; Send ends it.
    Send({g_CrashReportLogPath, GetDumpPath()}, g_CrashReportSender);
}

void RunReportModeIfAsked(const char* commandLine, const std::string& logPath, const std::string& senderName)
{
    if (!commandLine || !std::strstr(commandLine, kReportSwitch))
        return;
    // The crashed run's log is an attachment: the report keeps a log of its own.
    std::string reportLog = logPath;
    // "Saver.log" becomes "Saver Report.log". A path without ".log" stays unchanged, and then no
    // log is opened here, which spares the attachment.
    const std::size_t dot = reportLog.rfind(".log");
    if (dot != std::string::npos)
        reportLog.replace(dot, 4, " Report.log");
    if (!reportLog.empty() && reportLog != logPath)
        g_Log.Open(reportLog);
    LogPrint(&g_Log, "Crash report mode\n");
    g_pfnReportSentHook = &WriteLastErrorReportTime;
    // The same folder as in Install, so that GetDumpPath names the file the crashed run wrote.
    SetDumpFolder(GetUserDataFolder());
    Send({logPath, GetDumpPath()}, senderName);
}

} // namespace CrashReport

namespace CrashReport
{
void ForceCrashIfAsked(const char* commandLine)
{
    if (!commandLine || !std::strstr(commandLine, "/CRASHTEST") || !IsHeadlessRun())
        return;
    LogPrint(&g_Log, "Forced crash for a test\n");
    // The volatile qualifiers keep the compiler from dropping the write through the null pointer.
    volatile int* volatile nowhere = nullptr;
    *nowhere = 1;
}
} // namespace CrashReport
