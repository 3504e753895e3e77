// A TCP server on 127.0.0.1 for tests that check what the programs send over the
// network (mail, HTTP): each connection is served on a thread of its own by the
// handler the test gives, as clients may open several at once.
#pragma once

#include <winsock2.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "EntryLimit.h"

class CLoopbackConnection
{
public:
    explicit CLoopbackConnection(SOCKET socket) : m_Socket(socket) {}
    // One line without its "\r\n"; false when the peer closed or went quiet past
    // the timeout (by default the time the test's entry has left).
    bool ReadLine(std::string& line, int timeoutMs = static_cast<int>(EntryLimit::Remaining()));
    // Everything until the peer closes or goes quiet.
    std::string ReadRest(int timeoutMs);
    void Write(const std::string& text);

private:
    bool Fill(int timeoutMs);

    SOCKET m_Socket;
    std::string m_Buffer;
};

class CLoopbackServer
{
public:
    using Handler = std::function<void(CLoopbackConnection&)>;

    explicit CLoopbackServer(Handler handler);
    ~CLoopbackServer();
    CLoopbackServer(const CLoopbackServer&) = delete;
    CLoopbackServer& operator=(const CLoopbackServer&) = delete;

    int Port() const { return m_Port; }
    // "127.0.0.1:port".
    std::string Address() const;
    int Connections() const { return m_Connections.load(); }

    // What a handler records for the test, and the wait for it.
    void Record(const std::string& item);
    std::vector<std::string> Records();
    bool WaitForRecords(std::size_t count, int timeoutMs);

private:
    void Serve();

    Handler m_Handler;
    SOCKET m_Listener = INVALID_SOCKET;
    std::vector<SOCKET> m_Active;
    int m_Port = 0;
    std::atomic<bool> m_bStop{false};
    std::atomic<int> m_Connections{0};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::string> m_Records;
    std::thread m_Thread;
    std::vector<std::thread> m_Workers;
};

// Sets an environment variable for a scope and puts back what was there: the test
// scripts point the programs' network traffic at a loopback port by default, and a
// test that names its own server must not leave the variable empty.
class CScopedEnvironment
{
public:
    CScopedEnvironment(const char* name, const std::string& value) : m_Name(name)
    {
        const char* old = std::getenv(name);
        m_OldValue = old ? old : "";
        _putenv_s(name, value.c_str());
    }
    ~CScopedEnvironment() { _putenv_s(m_Name.c_str(), m_OldValue.c_str()); }
    CScopedEnvironment(const CScopedEnvironment&) = delete;
    CScopedEnvironment& operator=(const CScopedEnvironment&) = delete;

private:
    std::string m_Name;
    std::string m_OldValue;
};
