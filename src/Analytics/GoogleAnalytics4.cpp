// The usage-statistics client.
#include "Engine/Analytics/GoogleAnalytics4.h"

#include <mmsystem.h>
#include <urlmon.h>

#include <cstdlib>

#include "Engine/Analytics/Analytics.h"
#include "Engine/Utils/Log.h"

namespace
{
// Ends with the question mark, so BuildPath can append the base query directly; that query starts
// with "v=2" and no ampersand.
const char* const kCollectPath = "/g/collect?";
const char* const kOrigin = "https://www.halcyra.com";
const char* const kReferrer = "Application";
const int kSessionIdModulus = 1000000001;

bool IsLoopbackHost(const std::string& host)
{
    return host == "127.0.0.1" || host == "localhost";
}
} // namespace

// Starts from the public host and lets an environment variable redirect the hits to a test server
// on this machine. The fields are overwritten only after every check has passed, so a refused
// value leaves the default endpoint whole.
AnalyticsEndpoint AnalyticsEndpoint::Current()
{
    AnalyticsEndpoint endpoint;
    endpoint.host = "www.google-analytics.com";
    const char* test = std::getenv("VERDALMONT_TEST_ANALYTICS");
    if (!test || !*test)
        return endpoint;
    // "http://host:port" or "https://host:port".
    const std::string url = test;
    const std::size_t scheme = url.find("://");
    const std::size_t colon = url.rfind(':');
    if (scheme == std::string::npos || colon <= scheme)
    {
        LogPrint(&g_Log, "Analytics: the test endpoint is not of the form scheme://host:port; ignored\n");
        return endpoint;
    }
    const std::string host = url.substr(scheme + 3, colon - scheme - 3);
    // atoi gives 0 for text that does not start with a number, and the range check below refuses
    // that along with a missing port.
    const int port = std::atoi(url.c_str() + colon + 1);
    if (!IsLoopbackHost(host) || port <= 0 || port > 65535)
    {
        LogPrint(&g_Log, "Analytics: the test endpoint is not a loopback address; ignored\n");
        return endpoint;
    }
    endpoint.host = host;
    endpoint.port = static_cast<INTERNET_PORT>(port);
    // Only the exact lower-case "https" turns encryption on; any other scheme text means a plain
    // connection.
    endpoint.secure = url.compare(0, scheme, "https") == 0;
    return endpoint;
}

// Reads the opt-out switch, the endpoint and the measurement id once, so later changes to them do
// not reach this object. The request headers are not built here but in SetAppName and
// SetAppVersion.
GoogleAnalytics4::GoogleAnalytics4(int sessionNumber, bool firstVisit, const std::string& clientId)
{
    m_bDisabled = IsAnalyticsDisabled();
    m_UserAgent = GetUserAgent();
    m_pTransport.reset(new InternetClient(m_UserAgent));
    const AnalyticsEndpoint endpoint = AnalyticsEndpoint::Current();
    m_pTransport->SetHost(endpoint.host.c_str());
    m_pTransport->SetPort(endpoint.port);
    m_pTransport->SetSecure(endpoint.secure);
    m_ClientId = clientId;
    // Both come from the registry, where another program may have put any text: encoded,
    // they stay one query value each.
    m_BaseQuery =
        "v=2&tid=" + UrlEncode(Analytics::GetMeasurementId()) + "&cid=" + UrlEncode(m_ClientId) + "&seg=1";
    m_SessionNumber = sessionNumber;
    m_bFirstVisit = firstVisit;
    m_SessionId = std::rand() % kSessionIdModulus;
    // Zero means that no hit has been built yet; BuildPath uses it to mark the session's first
    // one.
    m_HitNumber = 0;
    m_LastEventTime = timeGetTime();
}

// The members are destroyed after this body, so the transport still exists for the last event.
GoogleAnalytics4::~GoogleAnalytics4()
{
    SendEvent("end");
}

// The name is kept twice: as a user property sent with each hit, and for the fallback user agent,
// which is why the headers are rebuilt.
void GoogleAnalytics4::SetAppName(const std::string& text)
{
    m_AppName = text;
    m_UserProperties["app_name"] = text;
    BuildHeaders();
}

void GoogleAnalytics4::SetAppVersion(const std::string& text)
{
    m_AppVersion = text;
    m_UserProperties["app_version"] = text;
    BuildHeaders();
}

// Extends the base query, so only paths built after this call carry the value.
void GoogleAnalytics4::SetScreenResolution(const std::string& text)
{
    m_ScreenResolution = text;
    m_BaseQuery += "&sr=" + text;
}

void GoogleAnalytics4::SetUserLanguage(const std::string& text)
{
    m_UserLanguage = text;
    m_BaseQuery += "&ul=" + text;
}

void GoogleAnalytics4::SetUserProperty(const std::string& name, const std::string& text)
{
    m_UserProperties[name] = text;
}

// "supportSession" goes out as a page_view without a location, so it repeats the location of the
// last screen view.
void GoogleAnalytics4::SendEvent(const std::string& name)
{
    Send(name == "supportSession" ? "page_view" : name, Parameters());
}

// The order matters: page_view stores the screen name in m_PageLocation, and ScreenView then
// carries it as dl and dt along with its own event parameters.
void GoogleAnalytics4::SendScreenView(const std::string& screenName)
{
    const Parameters parameters = {{"page_location", screenName}, {"page_title", screenName}};
    Send("page_view", parameters);
    Send("ScreenView", parameters);
}

void GoogleAnalytics4::SendTiming(unsigned milliseconds)
{
    Send("timing", {{"value", std::to_string(milliseconds)}});
}

// The path is built even when statistics are off, so the hit number, first-visit flag and event
// time advance either way; only Post checks the switch.
void GoogleAnalytics4::Send(const std::string& eventName, Parameters parameters)
{
    Post(BuildPath(eventName, std::move(parameters)));
}

std::string GoogleAnalytics4::BuildPath(const std::string& eventName, Parameters parameters)
{
    const DWORD now = timeGetTime();
    parameters["session_id"] = std::to_string(m_SessionId);
    // Unsigned subtraction survives the wrap of timeGetTime after about 49.7 days: from 0xFFFFFFF0
    // to 0x10 it still gives 32 ms.
    parameters["engagement_time_msec"] = std::to_string(static_cast<unsigned long>(now - m_LastEventTime));
    m_LastEventTime = now;

    std::map<std::string, std::string> query;
    // Cleared as soon as it is used, so only the first path built by this object reports a first
    // visit.
    if (m_bFirstVisit)
    {
        query["_fv"] = "1";
        m_bFirstVisit = false;
    }
    if (m_HitNumber == 0)
    {
        query["_ss"] = "1";
        m_HitNumber = 1;
    }
    else
        ++m_HitNumber;
    query["sct"] = std::to_string(m_SessionNumber);
    query["_s"] = std::to_string(m_HitNumber);
    query["_p"] = std::to_string(std::rand() % 0x7FFFFFFF);
    query["en"] = eventName;

    // A page_view contributes only its location; its other parameters do not enter the query. For
    // other events, each parameter becomes a query entry.
    if (eventName == "page_view")
    {
        const auto location = parameters.find("page_location");
        if (location != parameters.end())
            m_PageLocation = location->second;
    }
    else
    {
        for (const auto& parameter : parameters)
        {
            // Three names have short keys of their own, and debug_mode sends "1" whatever its
            // value. The rest are prefixed by kind: value "1500" becomes epn.value=1500,
            // page_title "Main" becomes ep.page_title=Main.
            if (parameter.first == "engagement_time_msec")
                query["_et"] = parameter.second;
            else if (parameter.first == "session_id")
                query["sid"] = parameter.second;
            else if (parameter.first == "debug_mode")
                query["_dbg"] = "1";
            else
                query[(IsNumber(parameter.second) ? "epn." : "ep.") + parameter.first] = parameter.second;
        }
    }
    // The location persists between events, so each hit after a screen view names that screen
    // until the next one.
    if (!m_PageLocation.empty())
        query["dl"] = query["dt"] = m_PageLocation;
    for (const auto& property : m_UserProperties)
        query[(IsNumber(property.second) ? "upn." : "up.") + property.first] = property.second;

    std::string text = m_BaseQuery;
    // Only the values are encoded; the keys go out as they stand, in the map's sorted order.
    for (const auto& entry : query)
        text += "&" + entry.first + "=" + UrlEncode(entry.second);
    AppendPendingQuery(text);
    return kCollectPath + text;
}

void GoogleAnalytics4::Post(const std::string& path)
{
    if (m_bDisabled)
        return;
    // The body is empty because all data travels in the query, which agrees with the
    // "Content-Length: 0" header.
    m_pTransport->SendRequest("POST", path, "", kReferrer);
}

// Added without a separator or encoding, then cleared, so the text goes out with one path only.
void GoogleAnalytics4::AppendPendingQuery(std::string& text)
{
    text += m_PendingQuery;
    m_PendingQuery.clear();
}

std::string GoogleAnalytics4::GetUserAgent() const
{
    char agent[1024] = {};
    // In and out: the call takes the buffer's capacity here. If it fails or yields nothing, the
    // name and version stand in.
    DWORD size = sizeof(agent);
    if (ObtainUserAgentString(0, agent, &size) == S_OK && agent[0] != '\0')
        return std::string(agent, strnlen(agent, sizeof(agent)));
    return m_AppName + "/" + m_AppVersion;
}

void GoogleAnalytics4::BuildHeaders()
{
    const std::string headers = "User-Agent: " + GetUserAgent() + "\n" +
                                "Content-Length: 0\n"
                                "Content-Type: text/plain; charset=utf-8\n"
                                "Origin: " +
                                kOrigin +
                                "\n"
                                "sec-fetch-site: cross-site\n"
                                "sec-fetch-mode: no-cors\n"
                                "sec-fetch-dest: empty\n"
                                "Connection: close";
    m_pTransport->SetHeaders(headers.c_str());
}

// Works on bytes, so a space becomes %20 and a UTF-8 "é" becomes %C3%A9. The unsigned loop
// variable keeps c >> 4 within 0 to 15 for bytes above 0x7F.
std::string GoogleAnalytics4::UrlEncode(const std::string& text)
{
    static const char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    encoded.reserve(text.size() * 3);
    for (unsigned char c : text)
    {
        const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '.' || c == '_' || c == '~';
        if (plain)
            encoded += static_cast<char>(c);
        else
        {
            encoded += '%';
            encoded += kHex[c >> 4];
            encoded += kHex[c & 15];
        }
    }
    return encoded;
}

// Digits only: "12" is a number, while "", "-5" and "1.5" are sent as text.
bool GoogleAnalytics4::IsNumber(const std::string& text)
{
    if (text.empty())
        return false;
    for (char c : text)
        if (c < '0' || c > '9')
            return false;
    return true;
}
