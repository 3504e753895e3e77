// A loopback HTTP server for the analytics tests: it records each request as its
// request line followed by its header lines.
#pragma once

#include <memory>
#include <string>

#include "LoopbackServer.h"

enum class HttpBehaviour
{
    Answer,  // 204 No Content
    Garbage, // bytes that are no HTTP, then close
    Hang,    // reads the request and never answers
};

class HttpTestServer
{
public:
    explicit HttpTestServer(HttpBehaviour behaviour) : m_Behaviour(behaviour)
    {
        m_Server.reset(new CLoopbackServer([this](CLoopbackConnection& c) { Serve(c); }));
    }
    CLoopbackServer& Server() { return *m_Server; }
    std::string Url() const { return "http://" + m_Server->Address(); }

private:
    void Serve(CLoopbackConnection& connection)
    {
        std::string line;
        if (connection.ReadLine(line))
        {
            std::string request = line;
            while (connection.ReadLine(line) && !line.empty())
                request += "\n" + line;
            m_Server->Record(request);
            if (m_Behaviour == HttpBehaviour::Hang)
            {
                connection.ReadRest(static_cast<int>(EntryLimit::Remaining())); // until the client gives up
                return;
            }
            if (m_Behaviour == HttpBehaviour::Garbage)
            {
                connection.Write("\x01\x02 not http at all\r\n\r\n");
                return;
            }
            connection.Write("HTTP/1.1 204 No Content\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
        }
    }

    HttpBehaviour m_Behaviour;
    std::unique_ptr<CLoopbackServer> m_Server;
};
