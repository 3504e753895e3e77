// The usage-statistics client: each event is one POST with an empty body to the
// collect path, all data in the query (the GA4 Measurement Protocol as a web
// page's tag sends it). Nobody waits for or reads a response.
#pragma once

#include <map>
#include <memory>
#include <string>

#include "Engine/Analytics/InternetClient.h"

// Where the requests go. The maker's collection host over HTTPS by default; a test
// may point it at a loopback server (see AnalyticsEndpoint::Current).
struct AnalyticsEndpoint
{
    std::string host;
    INTERNET_PORT port = 443;
    bool secure = true;

    // The default, or VERDALMONT_TEST_ANALYTICS ("http://127.0.0.1:port"), which
    // is honoured for loopback hosts only.
    static AnalyticsEndpoint Current();
};

class GoogleAnalytics4
{
public:
    using Parameters = std::map<std::string, std::string>;

    GoogleAnalytics4(int sessionNumber, bool firstVisit, const std::string& clientId);
    // Sends the event "end".
    virtual ~GoogleAnalytics4();
    GoogleAnalytics4(const GoogleAnalytics4&) = delete;
    GoogleAnalytics4& operator=(const GoogleAnalytics4&) = delete;

    void SetAppName(const std::string& text);
    void SetAppVersion(const std::string& text);
    void SetScreenResolution(const std::string& text);
    void SetUserLanguage(const std::string& text);
    void SetUserProperty(const std::string& name, const std::string& text);

    void SendEvent(const std::string& name);
    void SendScreenView(const std::string& screenName);
    void SendTiming(unsigned milliseconds);
    void Send(const std::string& eventName, Parameters parameters);
    void Post(const std::string& path);

    void AppendPendingQuery(std::string& text);
    std::string GetUserAgent() const;
    void BuildHeaders();
    static std::string UrlEncode(const std::string& text);
    // Not empty and decimal digits only.
    static bool IsNumber(const std::string& text);

    // The path of the next request, as Send builds it; for Send and the tests.
    std::string BuildPath(const std::string& eventName, Parameters parameters);

    const std::string& BaseQuery() const { return m_BaseQuery; }
    InternetClient& Transport() { return *m_pTransport; }

private:
    std::unique_ptr<InternetClient> m_pTransport;
    std::string m_ClientId;
    std::string m_BaseQuery;
    std::string m_ScreenResolution;
    std::string m_UserLanguage;
    std::string m_AppVersion;
    std::string m_AppName = "undefined";
    std::string m_PendingQuery;
    std::string m_UserAgent;
    DWORD m_LastEventTime = 0;
    std::string m_PageLocation;
    int m_SessionNumber = 0;
    int m_SessionId = 0;
    int m_HitNumber = 0;
    bool m_bFirstVisit = false;
    // "DisableAnalytics" read at construction: a client of a machine that opted out
    // sends no request at all, whoever created it.
    bool m_bDisabled = false;
    std::map<std::string, std::string> m_UserProperties;
};
