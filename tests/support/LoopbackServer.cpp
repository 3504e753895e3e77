/*
 * Accepts loopback connections on one thread and runs the test's handler for each on a worker
 * thread, through a connection object that buffers what it receives. Handlers pass findings to the
 * test through a record list, which shares one mutex with the list of open sockets. Destruction
 * stops the accepting thread first, then shuts down the open sockets and waits for the workers.
 */
#include "LoopbackServer.h"

#include <ws2tcpip.h>

#include <chrono>

namespace
{
struct WinsockStart
{
    WinsockStart()
    {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
};
} // namespace

// Adds one chunk of at most 4096 bytes to m_Buffer; a timeout, a closed peer and a socket error
// all give false.
bool CLoopbackConnection::Fill(int timeoutMs)
{
    fd_set readable;
    FD_ZERO(&readable);
    FD_SET(m_Socket, &readable);
    timeval wait = {timeoutMs / 1000, (timeoutMs % 1000) * 1000};
    if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
        return false;
    char chunk[4096];
    const int received = recv(m_Socket, chunk, sizeof(chunk), 0);
    if (received <= 0)
        return false;
    m_Buffer.append(chunk, static_cast<std::size_t>(received));
    return true;
}

// The timeout starts anew with each Fill, so a line arriving in pieces may take longer in total.
// On false, a partial line stays in m_Buffer.
bool CLoopbackConnection::ReadLine(std::string& line, int timeoutMs)
{
    for (;;)
    {
        const std::size_t end = m_Buffer.find("\r\n");
        if (end != std::string::npos)
        {
            line = m_Buffer.substr(0, end);
            m_Buffer.erase(0, end + 2);
            return true;
        }
        if (!Fill(timeoutMs))
            return false;
    }
}

std::string CLoopbackConnection::ReadRest(int timeoutMs)
{
    while (Fill(timeoutMs))
    {
    }
    std::string rest;
    rest.swap(m_Buffer);
    return rest;
}

void CLoopbackConnection::Write(const std::string& text)
{
    send(m_Socket, text.data(), static_cast<int>(text.size()), 0);
}

CLoopbackServer::CLoopbackServer(Handler handler) : m_Handler(std::move(handler))
{
    static WinsockStart start;
    m_Listener = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the system choose a free port; getsockname below finds out which.
    address.sin_port = 0;
    bind(m_Listener, reinterpret_cast<sockaddr*>(&address), sizeof(address));
    listen(m_Listener, 8);
    int length = sizeof(address);
    getsockname(m_Listener, reinterpret_cast<sockaddr*>(&address), &length);
    m_Port = ntohs(address.sin_port);
    m_Thread = std::thread([this] { Serve(); });
}

CLoopbackServer::~CLoopbackServer()
{
    m_bStop = true;
    // After this join nothing adds to m_Workers or m_Active, so both can be walked to the end.
    m_Thread.join();
    closesocket(m_Listener);
    {
        // The shutdown ends a recv that a worker is blocked in. The lock must be released before
        // the joins, as each worker takes it to finish.
        std::lock_guard<std::mutex> hold(m_Lock);
        for (SOCKET active : m_Active)
            if (active != INVALID_SOCKET)
                shutdown(active, SD_BOTH);
    }
    for (std::thread& worker : m_Workers)
        worker.join();
}

std::string CLoopbackServer::Address() const
{
    return "127.0.0.1:" + std::to_string(m_Port);
}

void CLoopbackServer::Record(const std::string& item)
{
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Records.push_back(item);
    }
    m_Changed.notify_all();
}

std::vector<std::string> CLoopbackServer::Records()
{
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Records;
}

// Records already present count, so a handler may record before the test starts to wait.
bool CLoopbackServer::WaitForRecords(std::size_t count, int timeoutMs)
{
    std::unique_lock<std::mutex> hold(m_Lock);
    return m_Changed.wait_for(hold, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_Records.size() >= count; });
}

void CLoopbackServer::Serve()
{
    while (!m_bStop)
    {
        fd_set readable;
        FD_ZERO(&readable);
        FD_SET(m_Listener, &readable);
        timeval wait = {0, 100000}; // how often the accepting thread looks whether it is to stop
        if (select(0, &readable, nullptr, nullptr, &wait) <= 0)
            continue;
        SOCKET client = accept(m_Listener, nullptr, nullptr);
        if (client == INVALID_SOCKET)
            continue;
        ++m_Connections;
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Active.push_back(client);
        }
        m_Workers.emplace_back([this, client] {
            CLoopbackConnection connection(client);
            m_Handler(connection);
            // Held until the socket is closed, so the destructor cannot shut down a handle that
            // was closed and perhaps given out again.
            std::lock_guard<std::mutex> hold(m_Lock);
            for (SOCKET& active : m_Active)
                if (active == client)
                    active = INVALID_SOCKET;
            shutdown(client, SD_BOTH);
            closesocket(client);
        });
    }
}
