// Crash handling of the renderer: the exception filter that writes a minidump, the
// crash hook that restarts the renderer in report mode, and the report itself (a
// dialog, then a mail with the log and the dump).
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "Engine/CrashReport/SmtpMail.h"

// Called by the exception filters after their own work; the renderer sets it to
// CrashHook. Null: the filter's result decides.
extern void (*g_pfnCrashHook)();
// Called after a report was sent successfully; the renderer sets it to
// WriteLastErrorReportTime.
extern void (*g_pfnReportSentHook)();

// Writes the minidump to the dump path, then calls the crash hook. 1 when the dump
// was written, else 0.
LONG WINAPI MiniDumpExceptionFilter(EXCEPTION_POINTERS* pointers);
// Writes the exception, a stack excerpt and the registers to the log, calls the
// crash hook, returns 1.
LONG WINAPI LogExceptionFilter(EXCEPTION_POINTERS* pointers);

namespace CrashReport
{

// "minidump.dmp" in the per-user folder ("minidump.dmp" in the current folder when
// that folder is unavailable). Fixed by SetDumpFolder before any crash, so the
// filter itself needs neither the shell nor the heap to find it.
std::string GetDumpPath();
void SetDumpFolder(const std::string& folderWithBackslash);

// The product key whose "LastErrorReportTime" limits reports to one a day.
extern const char* const kProductKey;
// "ddMMyy" of a date.
std::string FormatReportDate(const SYSTEMTIME& date);
// Whether a report may be offered today, given the stored "LastErrorReportTime".
bool IsReportDue(const std::string& storedDate, const SYSTEMTIME& today);
// Writes today's "ddMMyy" to "LastErrorReportTime"; a failure is logged.
void WriteLastErrorReportTime();

// The attachment name of a report file: the name behind the last backslash, with a
// ".log" extension shown as ".txt".
std::string DisplayName(const std::string& path);
// The sender address: the name with '_' for each blank, '@' and the mail domain.
std::string SenderAddress(const std::string& senderName);
// The mail server of the report: the maker's mail exchanger on port 25; a test may
// point it at a loopback address with VERDALMONT_TEST_SMTP ("127.0.0.1:port"),
// which is honoured for loopback hosts only.
SmtpServer ReportServer();

// The report dialog: shown modally; without anyone to answer (VERDALMONT_HEADLESS)
// its texts go to the log and its default button (202, "Send Error Report") is
// the answer.
INT_PTR ShowReportDialog();
INT_PTR CALLBACK ErrorReportDlgProc(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);

// Composes the report mail of the given files. Missing files are left out.
void ComposeReport(SmtpMail& mail, const std::vector<std::string>& files, const std::string& senderName);
// Shows the dialog and, on consent, mails the files; true when a mail was sent.
bool Offer(const std::vector<std::string>& files, const std::string& senderName);
// Offer, then end the process with exit code 1.
[[noreturn]] void Send(const std::vector<std::string>& files, const std::string& senderName);

// The renderer's set-up: the error mode, MiniDumpExceptionFilter as the unhandled-
// exception filter, CrashHook as the crash hook and WriteLastErrorReportTime as the
// report-sent hook. `logPath` and `senderName` are kept for the report.
void Install(const std::string& logPath, const std::string& senderName);
// The crash hook: once a day at most, starts the renderer again with
// " /SHOWEXCEPTION" (or reports in this process when that start fails); ends the
// process with exit code 1.
void CrashHook();
// In report mode (the command line holds "/SHOWEXCEPTION") shows the report of the
// log and the dump and ends the process; otherwise returns.
void RunReportModeIfAsked(const char* commandLine, const std::string& logPath, const std::string& senderName);
// The tests' forced crash: an access violation when the command line holds
// "/CRASHTEST" and the run is headless (VERDALMONT_HEADLESS); otherwise returns.
void ForceCrashIfAsked(const char* commandLine);

} // namespace CrashReport
