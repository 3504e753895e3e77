// The WinINet transport of the usage statistics.
#include "Engine/Analytics/InternetClient.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>
#include <vector>

#include "Engine/Utils/Log.h"
#include "Engine/Utils/ProcessObjects.h"

// WinINet hands this back to the callback, which frees it when WinINet closes the
// request's handle.
struct InternetRequestContext
{
    HINTERNET request = nullptr;
    std::string body;
    bool hasBody = false;
    DWORD startTime = 0;
    bool closed = false; // the handle was closed (completed or given up)
};

namespace
{
const char* const kDefaultHeaders = "Accept-Encoding:gzip, deflate\nContent-Type: text/plain; charset=UTF-8";
const char* const kDefaultHost = "www.google-analytics.com";
const char* const kAcceptNone[] = {nullptr};
const DWORD kWatchPeriodMs = 1000;

std::atomic<long> g_Completed{0};
// Set by FinishRequests: late callbacks no longer write to the log or the console.
std::atomic<bool> g_Quiet{false};
// How long closed requests are given to be handed back by WinINet.
const DWORD kCloseWaitMs = 1000;

// WinINet's own time-outs do not end an asynchronous request whose server accepted
// the connection and then says nothing, so requests under way are watched here
// and closed once they are older than the time-out. The set of them and its lock are
// process-wide objects (g_AnalyticsPending).
HANDLE g_Watch = nullptr;

// Closing a handle makes WinINet call back (HANDLE_CLOSING, which frees the
// context), possibly on this very thread: so the claim to close is taken under
// the lock and the handle closed outside it, exactly once.
bool ClaimClose(InternetRequestContext* context)
{
    std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
    if (context->closed)
        return false;
    context->closed = true;
    return true;
}

void CloseRequestOnce(InternetRequestContext* context)
{
    if (ClaimClose(context))
        InternetCloseHandle(context->request);
}

void CALLBACK WatchPending(void*, BOOLEAN)
{
    std::vector<HINTERNET> overdue;
    {
        std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
        const DWORD now = GetTickCount();
        for (InternetRequestContext* context : g_AnalyticsPending)
            if (!context->closed && now - context->startTime > InternetClient::kTimeoutMs)
            {
                context->closed = true;
                overdue.push_back(context->request);
            }
        // Nothing under way: the watch ends (the next request starts it again), so
        // that an idle program is not woken every second. Deleting a timer from its
        // own callback must not wait for the callback.
        if (g_AnalyticsPending.empty() && g_Watch)
        {
            DeleteTimerQueueTimer(nullptr, g_Watch, nullptr);
            g_Watch = nullptr;
        }
    }
    for (HINTERNET request : overdue)
    {
        if (!g_Quiet)
            LogPrint(&g_Log, "Analytics: request failed (no answer within %lu ms)\n",
                     static_cast<unsigned long>(InternetClient::kTimeoutMs));
        InternetCloseHandle(request);
    }
}

// Closes every request still under way; WinINet then hands each one back.
void CloseAllPending()
{
    std::vector<HINTERNET> open;
    {
        std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
        for (InternetRequestContext* context : g_AnalyticsPending)
            if (!context->closed)
            {
                context->closed = true;
                open.push_back(context->request);
            }
    }
    for (HINTERNET request : open)
        InternetCloseHandle(request);
}

bool WaitForNoPending(DWORD waitMs)
{
    const DWORD start = GetTickCount();
    for (;;)
    {
        if (InternetClient::PendingRequests() == 0)
            return true;
        if (GetTickCount() - start >= waitMs)
            return false;
        Sleep(10);
    }
}

// Logs an answer that is no success: a status outside 2xx, or no HTTP at all. An
// answer without a status line passes as "HTTP/1.0 200" with no header fields (the
// old HTTP/0.9 form), which no HTTP server of today sends.
void CheckAnswer(HINTERNET request)
{
    DWORD code = 0;
    DWORD size = sizeof(code);
    if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE | HTTP_QUERY_FLAG_NUMBER, &code, &size, nullptr) ||
        code < 200 || code >= 300)
    {
        LogPrint(&g_Log, "Analytics: request failed (HTTP status %lu)\n", code);
        return;
    }
    char headers[4096] = {};
    DWORD headersSize = sizeof(headers) - 1;
    const bool hasHeaders =
        HttpQueryInfoA(request, HTTP_QUERY_RAW_HEADERS_CRLF, headers, &headersSize, nullptr);
    const char* firstLineEnd = hasHeaders ? std::strstr(headers, "\r\n") : nullptr;
    if (hasHeaders &&
        (!firstLineEnd || firstLineEnd[2] == '\0' || std::strncmp(firstLineEnd, "\r\n\r\n", 4) == 0))
        LogPrint(&g_Log, "Analytics: request failed (no HTTP answer)\n");
}

// Called with the pending lock held, as a request joins the pending set: the watch
// then cannot end between the two.
void StartWatchLocked()
{
    if (!g_Watch)
        CreateTimerQueueTimer(&g_Watch, nullptr, &WatchPending, nullptr, kWatchPeriodMs, kWatchPeriodMs,
                              WT_EXECUTEDEFAULT);
}

void SetTimeouts(HINTERNET session)
{
    DWORD timeout = InternetClient::kTimeoutMs;
    InternetSetOptionA(session, INTERNET_OPTION_CONNECT_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionA(session, INTERNET_OPTION_SEND_TIMEOUT, &timeout, sizeof(timeout));
    InternetSetOptionA(session, INTERNET_OPTION_RECEIVE_TIMEOUT, &timeout, sizeof(timeout));
}
} // namespace

InternetClient::InternetClient(const std::string& userAgent)
    : m_bHasHost(true), m_Host(kDefaultHost), m_Headers(kDefaultHeaders), m_UserAgent(userAgent)
{
}

void InternetClient::SetHeaders(const char* text)
{
    m_Headers = text ? text : "";
}

void InternetClient::SetHost(const char* text)
{
    m_bHasHost = text != nullptr;
    m_Host = text ? text : "";
}

DWORD InternetClient::RequestFlags() const
{
    // Certificates are checked in full: a name that does not match the host fails.
    DWORD flags = INTERNET_FLAG_RELOAD | INTERNET_FLAG_KEEP_CONNECTION | INTERNET_FLAG_NO_COOKIES;
    if (m_bSecure)
        flags |= INTERNET_FLAG_SECURE;
    return flags;
}

INTERNET_PORT InternetClient::Port() const
{
    if (m_Port != 0)
        return m_Port;
    return m_bSecure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT;
}

long InternetClient::CompletedRequests()
{
    return g_Completed.load();
}

long InternetClient::PendingRequests()
{
    std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
    return static_cast<long>(g_AnalyticsPending.size());
}

bool InternetClient::FinishRequests(DWORD waitMs)
{
    bool finished = WaitForNoPending(waitMs);
    if (!finished)
    {
        LogPrint(&g_Log, "Analytics: %ld requests still under way at the end are closed\n",
                 PendingRequests());
        CloseAllPending();
        finished = WaitForNoPending(kCloseWaitMs);
    }
    HANDLE watch = nullptr;
    {
        std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
        watch = g_Watch;
        g_Watch = nullptr;
    }
    // Waits for a running watch call to return.
    if (watch)
        DeleteTimerQueueTimer(nullptr, watch, INVALID_HANDLE_VALUE);
    g_Quiet = true;
    return finished;
}

bool InternetClient::CheckResult(bool ok)
{
    if (!ok)
        m_LastError = GetLastError();
    return ok;
}

bool InternetClient::Open(const std::string& userAgent)
{
    if (!m_hSession)
    {
        m_hSession = InternetOpenA(userAgent.c_str(), INTERNET_OPEN_TYPE_PRECONFIG, nullptr, nullptr,
                                   INTERNET_FLAG_ASYNC);
        if (m_hSession)
            SetTimeouts(m_hSession);
    }
    if (m_hSession)
        InternetSetStatusCallbackA(m_hSession, &InternetClient::OnStatus);
    return CheckResult(m_hSession != nullptr);
}

bool InternetClient::Connect()
{
    if (!Open(m_UserAgent))
        return false;
    if (!m_hConnection)
    {
        // No context: the connection outlives the client, and the callback must
        // never be handed a client that is gone.
        const std::string host = m_bHasHost && !m_Host.empty() ? m_Host : "localhost";
        m_hConnection =
            InternetConnectA(m_hSession, host.c_str(), Port(), nullptr, nullptr, INTERNET_SERVICE_HTTP, 0, 0);
    }
    return CheckResult(m_hConnection != nullptr);
}

bool InternetClient::SendRequest(const char* verb, const std::string& object, const char* body,
                                 const char* referrer)
{
    if (!Connect())
    {
        LogPrint(&g_Log, "Analytics: no connection (error %lu)\n", m_LastError);
        return false;
    }
    InternetRequestContext* context = new InternetRequestContext;
    context->startTime = GetTickCount();
    context->hasBody = body != nullptr;
    context->body = body ? body : "";
    m_hRequest = HttpOpenRequestA(m_hConnection, verb, object.c_str(), nullptr, referrer,
                                  const_cast<const char**>(kAcceptNone), RequestFlags(),
                                  reinterpret_cast<DWORD_PTR>(context));
    context->request = m_hRequest;
    if (m_hRequest)
        SetTimeouts(m_hRequest);
    if (!m_hRequest)
    {
        delete context;
        CheckResult(false);
        LogPrint(&g_Log, "Analytics: the request cannot be opened (error %lu)\n", m_LastError);
        return false;
    }
    {
        std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
        g_AnalyticsPending.insert(context);
        StartWatchLocked();
    }
    void* optional = context->hasBody ? const_cast<char*>(context->body.data()) : nullptr;
    const DWORD optionalLength = static_cast<DWORD>(context->body.size());
    if (!HttpSendRequestA(m_hRequest, m_Headers.c_str(), static_cast<DWORD>(-1), optional, optionalLength))
    {
        m_LastError = GetLastError();
        if (m_LastError == ERROR_IO_PENDING)
            return false;
        // Failed at once: WinINet will not complete it; closing the handle releases
        // the context through the callback.
        LogPrint(&g_Log, "Analytics: the request failed (error %lu)\n", m_LastError);
        CloseRequestOnce(context);
        m_hRequest = nullptr;
        return false;
    }
    return CheckResult(m_hRequest != nullptr);
}

bool InternetClient::Get(const std::string& object, const char* referrer)
{
    return SendRequest("GET", object, nullptr, referrer);
}

bool InternetClient::Head(const std::string& object, const char* referrer)
{
    return SendRequest("HEAD", object, nullptr, referrer);
}

bool InternetClient::Post(const std::string& object)
{
    return SendRequest("POST", object, "", "Application");
}

void InternetClient::CloseRequest()
{
    if (m_hRequest)
        InternetCloseHandle(m_hRequest);
    m_hRequest = nullptr;
}

void InternetClient::CloseConnection()
{
    CloseRequest();
    if (m_hConnection)
        InternetCloseHandle(m_hConnection);
    m_hConnection = nullptr;
}

void InternetClient::Close()
{
    CloseConnection();
    if (m_hSession)
        InternetCloseHandle(m_hSession);
    m_hSession = nullptr;
}

void CALLBACK InternetClient::OnStatus(HINTERNET, DWORD_PTR context, DWORD status, void* information,
                                       DWORD length)
{
    if (status == INTERNET_STATUS_REQUEST_COMPLETE && context != 0)
    {
        InternetRequestContext* request = reinterpret_cast<InternetRequestContext*>(context);
        const INTERNET_ASYNC_RESULT* result = static_cast<const INTERNET_ASYNC_RESULT*>(information);
        if (!g_Quiet)
        {
            if (result && length >= sizeof(*result) && result->dwResult == 0)
                LogPrint(&g_Log, "Analytics: request failed (error %lu)\n", result->dwError);
            else
                CheckAnswer(request->request);
            std::printf("Status: Request complete: %s\n", request->body.c_str());
        }
        CloseRequestOnce(request);
    }
    else if (status == INTERNET_STATUS_HANDLE_CLOSING && context != 0)
    {
        // The last call for a request: its context is released here, whether the
        // request completed, failed at once or was given up.
        InternetRequestContext* request = reinterpret_cast<InternetRequestContext*>(context);
        {
            std::lock_guard<std::mutex> hold(g_AnalyticsPendingLock);
            g_AnalyticsPending.erase(request);
        }
        delete request;
        ++g_Completed;
    }
    else if (status == INTERNET_STATUS_COOKIE_HISTORY && information && !g_Quiet &&
             length >= sizeof(InternetCookieHistory))
    {
        const InternetCookieHistory* history = static_cast<const InternetCookieHistory*>(information);
        const BOOL flags[] = {history->fAccepted, history->fLeashed, history->fDowngraded,
                              history->fRejected};
        static const char* const kTexts[] = {"Cookie Accepted\n", "Cookie Leashed\n", "Cookie Downgraded\n",
                                             "Cookie Rejected\n"};
        for (int i = 0; i < 4; ++i)
            if (flags[i])
                std::fputs(kTexts[i], stdout);
    }
}
