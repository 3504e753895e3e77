// Fire-and-forget HTTP requests to one host through WinINet in asynchronous mode:
// a request is handed over and the call returns; WinINet's callback thread later
// closes the request's handle and frees its copy of the body.
#pragma once

#include <windows.h>

#include <wininet.h>

#include <string>

class InternetClient
{
public:
    // WinINet gives up on a server that does not answer after this long, so that a
    // request never stays under way for ever.
    static const DWORD kTimeoutMs = 10000;

    explicit InternetClient(const std::string& userAgent);
    // Closes nothing: requests under way finish on their own.
    ~InternetClient() = default;
    InternetClient(const InternetClient&) = delete;
    InternetClient& operator=(const InternetClient&) = delete;

    void SetHeaders(const char* text);
    void SetHost(const char* text);
    // HTTPS on port 443 when secure, else HTTP on port 80, unless a port is set.
    void SetSecure(bool secure) { m_bSecure = secure; }
    void SetPort(INTERNET_PORT port) { m_Port = port; }

    bool Open(const std::string& userAgent);
    bool Connect();
    // True only when WinINet finished the request at once; a request under way
    // (ERROR_IO_PENDING) gives false, as does a failure (the error is recorded).
    bool SendRequest(const char* verb, const std::string& object, const char* body, const char* referrer);
    bool Get(const std::string& object, const char* referrer);
    bool Head(const std::string& object, const char* referrer);
    bool Post(const std::string& object);

    void CloseRequest();
    void CloseConnection();
    void Close();
    bool CheckResult(bool ok);

    DWORD LastError() const { return m_LastError; }
    const std::string& Headers() const { return m_Headers; }
    const std::string& Host() const { return m_Host; }
    // The flags a request of this client is opened with.
    DWORD RequestFlags() const;
    INTERNET_PORT Port() const;
    // Requests completed by WinINet's callback since the start of the process.
    static long CompletedRequests();
    // Requests of the process still under way.
    static long PendingRequests();
    // Brings the process's requests to an end before the program ends: waits up to
    // `waitMs` for those under way, closes the rest and waits briefly for WinINet to
    // hand them back, and stops the watch. From then on the callback writes nothing:
    // once the program returns from its entry point the log and the standard streams
    // are torn down while WinINet's threads may still report. True when no request
    // was left under way.
    static bool FinishRequests(DWORD waitMs);

    static void CALLBACK OnStatus(HINTERNET handle, DWORD_PTR context, DWORD status, void* information,
                                  DWORD length);

private:
    HINTERNET m_hSession = nullptr;
    HINTERNET m_hConnection = nullptr;
    HINTERNET m_hRequest = nullptr;
    DWORD m_LastError = 0;
    bool m_bSecure = true;
    INTERNET_PORT m_Port = 0;
    bool m_bHasHost = false;
    std::string m_Host;
    std::string m_Headers;
    std::string m_UserAgent;
};
