// Where crash reports go.
#include "Engine/CrashReport/CrashReport.h"

#include <cstdlib>

#include "Engine/Utils/Log.h"

namespace
{
const char* const kSupportAddress = "support@halcyra.com";
const char* const kMailDomain = "halcyra.com";
const char* const kMailExchanger = "mail.halcyra.com";

// Only a loopback server may stand in for the maker's: the switch exists for tests
// and must not let the environment send a user's crash data elsewhere.
bool IsLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost";
}
} // namespace

namespace CrashReport
{

std::string SenderAddress(const std::string& senderName)
{
    std::string address = StripLineBreaks(senderName);
    for (char& c : address)
        if (c == ' ')
            c = '_';
    return address + "@" + kMailDomain;
}

SmtpServer ReportServer()
{
    SmtpServer server;
    server.url = std::string("smtp://") + kMailExchanger + ":25";
    server.envelopeFrom = kSupportAddress;
    server.envelopeTo = kSupportAddress;
    if (const char* test = std::getenv("VERDALMONT_TEST_SMTP"))
    {
        const std::string hostPort = test;
        const std::size_t colon = hostPort.rfind(':');
        const std::string host = hostPort.substr(0, colon);
        if (colon != std::string::npos && IsLoopbackHost(host))
            server.url = "smtp://" + hostPort;
        else
            LogPrint(&g_Log, "Crash report: the test mail server is not a loopback address; ignored\n");
    }
    return server;
}

} // namespace CrashReport
