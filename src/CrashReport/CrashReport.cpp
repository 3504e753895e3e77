// The report: the dialog, then the mail with the log and the dump.
#include "Engine/CrashReport/CrashReport.h"

#include "Engine/Utils/Log.h"

void (*g_pfnReportSentHook)() = nullptr;

namespace
{
const char* const kSubject = "Crash report data";
} // namespace

namespace CrashReport
{

std::string DisplayName(const std::string& path)
{
    const std::size_t slash = path.find_last_of('\\');
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    const std::size_t dot = name.find_last_of('.');
    if (dot != std::string::npos && name.compare(dot, std::string::npos, ".log") == 0)
        name.replace(dot, std::string::npos, ".txt");
    return name;
}

void ComposeReport(SmtpMail& mail, const std::vector<std::string>& files, const std::string& senderName)
{
    mail.SetTo(ReportServer().envelopeTo);
    mail.SetFrom(SenderAddress(senderName), senderName);
    mail.SetSubject(kSubject);
    for (const std::string& path : files)
        mail.AddAttachment(path, DisplayName(path));
}

bool Offer(const std::vector<std::string>& files, const std::string& senderName)
{
    if (ShowReportDialog() != 202)
    {
        LogPrint(&g_Log, "Crash report: not sent, the user declined\n");
        return false;
    }
    SmtpMail mail;
    ComposeReport(mail, files, senderName);
    // The day is recorded only after a successful send: a report that did not
    // arrive is offered again after the next crash.
    if (!mail.Send(ReportServer()))
        return false;
    if (g_pfnReportSentHook)
        g_pfnReportSentHook();
    return true;
}

void Send(const std::vector<std::string>& files, const std::string& senderName)
{
    Offer(files, senderName);
    g_Log.Close();
    ExitProcess(1);
}

} // namespace CrashReport
