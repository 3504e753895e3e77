// A loopback mail server for the crash report tests: it speaks enough SMTP for
// libcurl and records each accepted mail as "FROM\nRCPT\nDATA".
#pragma once

#include <memory>
#include <string>

#include "LoopbackServer.h"

enum class SmtpBehaviour
{
    Accept,
    RefuseRecipient, // answers RCPT TO with 550
    Garbage,         // greets with bytes that are no SMTP
    Hang,            // accepts the connection and never answers
};

class SmtpTestServer
{
public:
    explicit SmtpTestServer(SmtpBehaviour behaviour) : m_Behaviour(behaviour)
    {
        m_Server.reset(new CLoopbackServer([this](CLoopbackConnection& c) { Serve(c); }));
    }
    CLoopbackServer& Server() { return *m_Server; }
    std::string Address() const { return m_Server->Address(); }

private:
    void Serve(CLoopbackConnection& connection)
    {
        if (m_Behaviour == SmtpBehaviour::Hang)
        {
            connection.ReadRest(static_cast<int>(EntryLimit::Remaining())); // until the client gives up
            return;
        }
        if (m_Behaviour == SmtpBehaviour::Garbage)
        {
            connection.Write(std::string("\x01\x02garbage\xff\r\n?? what\r\n", 20));
            connection.ReadRest(static_cast<int>(EntryLimit::Remaining())); // until the client gives up
            return;
        }
        connection.Write("220 loopback ESMTP\r\n");
        std::string from, rcpt, line;
        while (connection.ReadLine(line))
        {
            const std::string verb = line.substr(0, 4);
            if (verb == "EHLO" || verb == "HELO")
                connection.Write("250-loopback\r\n250 SIZE 100000000\r\n");
            else if (verb == "MAIL")
                from = line, connection.Write("250 OK\r\n");
            else if (verb == "RCPT")
            {
                rcpt = line;
                connection.Write(m_Behaviour == SmtpBehaviour::RefuseRecipient ? "550 No such user\r\n"
                                                                               : "250 OK\r\n");
            }
            else if (verb == "DATA")
            {
                connection.Write("354 End data with <CR><LF>.<CR><LF>\r\n");
                std::string data;
                while (connection.ReadLine(line) && line != ".")
                    data += (line.compare(0, 2, "..") == 0 ? line.substr(1) : line) + "\r\n";
                connection.Write("250 Queued\r\n");
                m_Server->Record(from + "\n" + rcpt + "\n" + data);
            }
            else if (verb == "QUIT")
            {
                connection.Write("221 Bye\r\n");
                return;
            }
            else
                connection.Write("250 OK\r\n");
        }
    }

    SmtpBehaviour m_Behaviour;
    std::unique_ptr<CLoopbackServer> m_Server;
};
