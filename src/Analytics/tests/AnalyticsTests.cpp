// Usage statistics: the texts of a request, the identity kept in the registry,
// and the requests a loopback HTTP server receives.
#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <vector>

#include "Engine/Analytics/Analytics.h"
#include "Engine/Analytics/GoogleAnalytics4.h"
#include "Engine/Utils/Registry.h"
#include "HttpTestServer.h"
#include "TestSupport.h"

namespace
{
const char* const kMakerKey = "Software\\Halcyra";

// A missing key or value is no error here, so the fixture can call this for values a test never
// wrote.
void DeleteMakerValue(const char* name)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS)
    {
        RegDeleteValueA(key, name);
        RegCloseKey(key);
    }
}

void SetMakerValue(const char* name, DWORD type, const void* data, DWORD size)
{
    HKEY key = nullptr;
    // A fatal assertion in a helper leaves only the helper. The calling test is marked as failed
    // but runs on, without the value it wanted to set.
    ASSERT_EQ(
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr),
        ERROR_SUCCESS);
    RegSetValueExA(key, name, 0, type, static_cast<const BYTE*>(data), size);
    RegCloseKey(key);
}

// The size leaves out the terminating zero, so an empty text is stored as a value of zero bytes,
// which is still different from no value at all.
void SetMakerText(const char* name, const std::string& text)
{
    SetMakerValue(name, REG_SZ, text.data(), static_cast<DWORD>(text.size()));
}

// The stored text of a value.
std::string RawMakerValue(const char* name)
{
    wchar_t data[256] = {};
    DWORD size = sizeof(data);
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kMakerKey, 0, KEY_READ, &key) != ERROR_SUCCESS)
        return "<none>";
    const std::wstring wideName(name, name + std::strlen(name));
    const LONG read =
        RegQueryValueExW(key, wideName.c_str(), nullptr, nullptr, reinterpret_cast<BYTE*>(data), &size);
    RegCloseKey(key);
    if (read != ERROR_SUCCESS)
        return "<none>";
    std::string text;
    for (DWORD i = 0; i < size / sizeof(wchar_t); ++i)
        text += static_cast<char>(data[i]);
    // Wine's ANSI registry calls store a terminating zero even when none was given.
    while (!text.empty() && text.back() == '\0')
        text.pop_back();
    return text;
}

// The query of a collect path as ordered (name, value) pairs.
std::vector<std::pair<std::string, std::string>> QueryPairs(const std::string& path)
{
    std::vector<std::pair<std::string, std::string>> pairs;
    // Without a question mark, npos + 1 wraps to 0 and the whole text is read as a query. For
    // "/c?x=1&y=2" reading starts at "x", and the pairs are (x, 1) and (y, 2).
    std::size_t at = path.find('?') + 1;
    while (at < path.size())
    {
        std::size_t end = path.find('&', at);
        if (end == std::string::npos)
            end = path.size();
        const std::string item = path.substr(at, end - at);
        const std::size_t equals = item.find('=');
        // An item without "=" keeps its whole text as the name and gets an empty value. Values
        // stay percent-encoded, so the tests compare them as they were sent.
        pairs.emplace_back(item.substr(0, equals),
                           equals == std::string::npos ? "" : item.substr(equals + 1));
        at = end + 1;
    }
    return pairs;
}

std::map<std::string, std::string> QueryMap(const std::string& path)
{
    std::map<std::string, std::string> map;
    // Inserting does not overwrite: if a name occurs twice, the first value wins. The map also
    // loses the order of the fields, so tests of the order use Names instead.
    for (const auto& pair : QueryPairs(path))
        map.insert(pair);
    return map;
}

std::vector<std::string> Names(const std::string& path)
{
    std::vector<std::string> names;
    for (const auto& pair : QueryPairs(path))
        names.push_back(pair.first);
    return names;
}

// How often a wait for the requests looks again.
constexpr DWORD kLookMilliseconds = 100;

// The counter is shared by the whole process and never reset, so callers read it beforehand and
// pass that value plus the number they expect. It counts closed requests, failed ones included, so
// reaching it says nothing about success.
bool WaitForCompleted(long count)
{
    return EntryLimit::WaitUntil([&] { return InternetClient::CompletedRequests() >= count; },
                                 kLookMilliseconds);
}

// Clears the four registry values before and after each test, so that each starts without a client
// id, a session count or a switch, whatever an aborted run left behind.
class AnalyticsRegistry : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Requests of an earlier test (the "end" of a client it destroyed) must not
        // complete, and log, during this one.
        EntryLimit::WaitUntil([] { return InternetClient::PendingRequests() == 0; }, kLookMilliseconds);
        for (const char* name : {"DisableAnalytics", "ClientGuid", "SessionCount", "AnalyticsMeasurementId"})
            DeleteMakerValue(name);
    }
    void TearDown() override
    {
        for (const char* name : {"DisableAnalytics", "ClientGuid", "SessionCount", "AnalyticsMeasurementId"})
            DeleteMakerValue(name);
    }
};
} // namespace

TEST(AnalyticsTexts, UrlEncoding)
{
    // The unreserved marks "~-._" stay as they are, while the slash and the space are encoded.
    // Text outside ASCII is encoded byte by byte, so the two bytes of one UTF-8 letter give two
    // groups.
    const struct
    {
        const char* text;
        const char* encoded;
    } cases[] = {
        {"", ""},
        {"Verdalmont_3D/Screensaver", "Verdalmont_3D%2FScreensaver"},
        {"a b", "a%20b"},
        {"~-._", "~-._"},
        {"10.0.19045", "10.0.19045"},
        {"x=1&y=2", "x%3D1%26y%3D2"},
        {"\xc3\xa9", "%C3%A9"},
        {"\r\n%", "%0D%0A%25"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(GoogleAnalytics4::UrlEncode(c.text), c.encoded) << c.text;
}

TEST(AnalyticsTexts, GuidVersionAndNames)
{
    // The third field and the byte 0x01 check that leading zeros are kept. The first two bytes of
    // the last array form a group of their own, "0123", and the other six the final one.
    const GUID guid = {0x0123abcd, 0x4e5f, 0x00a6, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
    EXPECT_EQ(Analytics::FormatGuidText(guid), "0123ABCD-4E5F-00A6-0123-456789ABCDEF");
    const std::string created = Analytics::CreateGuidText();
    ASSERT_EQ(created.size(), 36u);
    EXPECT_EQ(created.find_first_not_of("0123456789ABCDEF-"), std::string::npos) << created;
    EXPECT_NE(created, Analytics::CreateGuidText());

    const struct
    {
        const char *version, *build, *text;
    } versions[] = {{"3.0", "build_14", "3.0.14"},
                    {"1.1", "nightly", "1.1.nightly"},
                    {"1.1", "a_b_7", "1.1.7"},
                    {"1.1", "", "1.1."}};
    for (const auto& v : versions)
        EXPECT_EQ(Analytics::VersionText(v.version, v.build), v.text);
    EXPECT_EQ(Analytics::Underscored("Verdalmont 3D Screensaver"), "Verdalmont_3D_Screensaver");

    // A valid count is plain digits that fit an int. One above 2147483647 gives -1, as does a
    // number too long for 64 bits, and "-3" is refused like any other text that is not digits.
    const struct
    {
        const char* text;
        int value;
    } counts[] = {{"41", 41},         {"0", 0},
                  {"", -1},           {"4a", -1},
                  {"-3", -1},         {"2147483647", 2147483647},
                  {"2147483648", -1}, {"99999999999999999999", -1}};
    for (const auto& c : counts)
        EXPECT_EQ(Analytics::ParseSessionCount(c.text), c.value) << c.text;
}

TEST_F(AnalyticsRegistry, WindowsVersionText)
{
    // A key of the test's own, so that each combination of values can be built up without touching
    // those of Windows. It is deleted first as well as last, since an aborted run may have left
    // it.
    const char* const key = "Software\\Halcyra\\VersionTest";
    const auto setDword = [&](const char* name, DWORD value) {
        HKEY handle = nullptr;
        RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &handle, nullptr);
        RegSetValueExA(handle, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof(value));
        RegCloseKey(handle);
    };
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key);
    EXPECT_EQ(Analytics::GetWindowsVersionText(key), "Unknown");
    Registry::WriteString(HKEY_LOCAL_MACHINE, key, "CurrentVersion", "6.3", true);
    EXPECT_EQ(Analytics::GetWindowsVersionText(key), "6.3");
    setDword("CurrentMajorVersionNumber", 10);
    EXPECT_EQ(Analytics::GetWindowsVersionText(key), "6.3") << "the major number alone is not enough";
    // Only with both numbers present do they take precedence over the "CurrentVersion" text. A
    // minor number of 0 must count as present, or this would still give "6.3".
    setDword("CurrentMinorVersionNumber", 0);
    EXPECT_EQ(Analytics::GetWindowsVersionText(key), "10.0");
    RegDeleteTreeA(HKEY_LOCAL_MACHINE, key);
    EXPECT_NE(Analytics::GetWindowsVersionText(), "");
}

TEST_F(AnalyticsRegistry, ClientIdAndSessionCount)
{
    const Analytics::ClientGuid first = Analytics::GetClientGuid();
    ASSERT_EQ(first.id.size(), 36u);
    EXPECT_TRUE(first.created);
    EXPECT_EQ(RawMakerValue("ClientGuid"), first.id);
    const Analytics::ClientGuid again = Analytics::GetClientGuid();
    EXPECT_EQ(again.id, first.id);
    EXPECT_FALSE(again.created);

    EXPECT_EQ(Analytics::IncrementSessionCount(), 1);
    EXPECT_EQ(RawMakerValue("SessionCount"), "1");
    EXPECT_EQ(Analytics::IncrementSessionCount(), 2);
    // Text that is no valid count, such as "4a" or "-5", starts again at 1. The largest int stays
    // where it is, because adding one would overflow.
    const struct
    {
        const char* stored;
        int session;
    } cases[] = {{"41", 42}, {"4a", 1}, {"", 1}, {"-5", 1}, {"0", 1}, {"2147483647", 2147483647}};
    for (const auto& c : cases)
    {
        SetMakerText("SessionCount", c.stored);
        EXPECT_EQ(Analytics::IncrementSessionCount(), c.session) << c.stored;
        EXPECT_EQ(RawMakerValue("SessionCount"), std::to_string(c.session));
    }

    // An id that is present but empty is kept and not replaced by a new one. StartSession then
    // returns before IncrementSessionCount, which is why the stored "7" survives below.
    SetMakerText("ClientGuid", "");
    EXPECT_EQ(Analytics::GetClientGuid().id, "") << "an empty stored id gives an empty id";
    SetMakerText("SessionCount", "7");
    Analytics::SessionFacts facts;
    facts.appName = "Verdalmont";
    EXPECT_EQ(Analytics::StartSession(facts).client, nullptr);
    EXPECT_EQ(RawMakerValue("SessionCount"), "7") << "no client: the count is not incremented";
}

TEST_F(AnalyticsRegistry, DisableSwitch)
{
    EXPECT_FALSE(IsAnalyticsDisabled());
    SetMakerText("DisableAnalytics", "");
    EXPECT_TRUE(IsAnalyticsDisabled()) << "an empty text still turns statistics off";
    const DWORD one = 1;
    // Replaces both type and data of the text value written above, so nothing has to be deleted in
    // between. The type alone decides: the number 1 does not turn statistics off.
    SetMakerValue("DisableAnalytics", REG_DWORD, &one, sizeof(one));
    EXPECT_FALSE(IsAnalyticsDisabled()) << "a DWORD does not";
}

TEST_F(AnalyticsRegistry, QueryOfEventsInOrder)
{
    GoogleAnalytics4 client(5, true, "CID");
    client.SetScreenResolution("800x600");
    client.SetUserLanguage("en");
    client.SetUserProperty("count", "3");
    client.SetUserProperty("os_version", "10.0.19045");
    EXPECT_EQ(client.BaseQuery(), "v=2&tid=G-V3RDALM0NT&cid=CID&seg=1&sr=800x600&ul=en");

    const std::string first = client.BuildPath("timing", {{"value", "1500"}});
    EXPECT_EQ(first.compare(0, 11, "/g/collect?"), 0);
    // After the base query the fields stand in byte order of their names. Numeric values get their
    // own prefix: "count" is 3 and becomes upn.count, while "10.0.19045" is no number and becomes
    // up.os_version.
    EXPECT_EQ(Names(first),
              (std::vector<std::string>{"v", "tid", "cid", "seg", "sr", "ul", "_et", "_fv", "_p", "_s", "_ss",
                                        "en", "epn.value", "sct", "sid", "up.os_version", "upn.count"}));
    auto query = QueryMap(first);
    EXPECT_EQ(query["_s"], "1");
    EXPECT_EQ(query["_ss"], "1");
    EXPECT_EQ(query["en"], "timing");
    EXPECT_EQ(query["epn.value"], "1500");
    EXPECT_EQ(query["sct"], "5");
    EXPECT_EQ(query["up.os_version"], "10.0.19045");

    // Each BuildPath call takes the next hit number, so the order of these calls matters. In a
    // page_view, page_location and page_title travel as dl and dt, and the fields of a session's
    // first hit are gone.
    const std::string view = client.BuildPath(
        "page_view", {{"page_location", "Verdalmont/Screensaver"}, {"page_title", "Verdalmont/Screensaver"}});
    query = QueryMap(view);
    EXPECT_EQ(query.count("_fv") + query.count("_ss") + query.count("_et") + query.count("sid"), 0u) << view;
    EXPECT_EQ(query["_s"], "2");
    EXPECT_EQ(query["dl"], "Verdalmont%2FScreensaver");
    EXPECT_EQ(query["dt"], "Verdalmont%2FScreensaver");

    // For other events page_location is an ordinary parameter with the ep. prefix, and dl keeps
    // the value of the last page_view. The presence of debug_mode is enough for _dbg=1, even with
    // the value "0".
    const std::string screen = client.BuildPath(
        "ScreenView", {{"page_location", "a b"}, {"page_title", "a b"}, {"debug_mode", "0"}});
    query = QueryMap(screen);
    EXPECT_EQ(query["ep.page_location"], "a%20b");
    EXPECT_EQ(query["_dbg"], "1");
    EXPECT_EQ(query["dl"], "Verdalmont%2FScreensaver") << "only a page_view moves the page location";
    EXPECT_EQ(query.count("_et") + query.count("sid"), 2u);
    EXPECT_EQ(query["_s"], "3");

    // The measurement id is a setting whose default is the built-in one.
    SetMakerText("AnalyticsMeasurementId", "G-TEST000001");
    GoogleAnalytics4 other(1, false, "CID");
    EXPECT_EQ(other.BaseQuery(), "v=2&tid=G-TEST000001&cid=CID&seg=1");

    // Odd texts in the maker key stay one query value each, never new fields or lines.
    SetMakerText("AnalyticsMeasurementId", "G-1&cid=other\r\nHost: elsewhere");
    // The separators inside the id are encoded, so "&_dbg=1" becomes "%26_dbg%3D1" and cannot be
    // read as a field. The line break in the measurement id likewise cannot end the request line.
    GoogleAnalytics4 odd(1, false, "id&_dbg=1 x");
    EXPECT_EQ(odd.BaseQuery(),
              "v=2&tid=G-1%26cid%3Dother%0D%0AHost%3A%20elsewhere&cid=id%26_dbg%3D1%20x&seg=1");
}

TEST_F(AnalyticsRegistry, SessionRequestsReachTheServer)
{
    HttpTestServer server(HttpBehaviour::Answer);
    // Must be set before StartSession, which creates the client and sends the first requests at
    // once.
    CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", server.Url());
    CLogCapture log;
    const long completedBefore = InternetClient::CompletedRequests();

    Analytics::SessionFacts facts;
    facts.appName = "Verdalmont 3D";
    facts.versionText = "1.1.14";
    facts.language = "de";
    facts.wallpaper = true;
    // Three positions with different origins: the second gives 3200 - 1920 = 1280 wide, and the
    // third, left of the main monitor, 0 - (-800) = 800.
    facts.monitors = {RECT{0, 0, 1920, 1080}, RECT{1920, 0, 3200, 1024}, RECT{-800, 0, 0, 600}};
    facts.backBufferWidth = 1920;
    facts.backBufferHeight = 1080;
    facts.secondsSinceStart = 2.5;
    Analytics::Session session = Analytics::StartSession(facts);
    ASSERT_NE(session.client, nullptr);
    EXPECT_EQ(session.screenName, "Verdalmont_3D/Wallpaper");
    const std::string userAgent = session.client->GetUserAgent();
    session.client.reset(); // sends "end"

    ASSERT_TRUE(server.Server().WaitForRecords(4, EntryLimit::Remaining()))
        << server.Server().Records().size();
    // A record at the server does not mean the client is done with the answer. A failure is logged
    // before the request's handle is closed and counted, so only after this wait is the log
    // complete enough to check for its absence.
    EXPECT_TRUE(WaitForCompleted(completedBefore + 4));
    EXPECT_EQ(log.Text().find("Analytics: request failed"), std::string::npos) << log.Text();
    // The requests run at once on several connections: put them in hit order.
    std::vector<std::string> requests = server.Server().Records();
    // "POST " is five characters long, so the search from 5 finds the space after the path and
    // cuts off the protocol and the headers. The hit numbers are compared as integers.
    std::sort(requests.begin(), requests.end(), [](const std::string& a, const std::string& b) {
        return std::stoi(QueryMap(a.substr(0, a.find(' ', 5)))["_s"]) <
               std::stoi(QueryMap(b.substr(0, b.find(' ', 5)))["_s"]);
    });
    const std::string clientId = RawMakerValue("ClientGuid");
    const char* const events[] = {"timing", "page_view", "ScreenView", "end"};
    for (std::size_t i = 0; i < 4; ++i)
    {
        const std::string& request = requests[i];
        const std::string line = request.substr(0, request.find('\n'));
        ASSERT_EQ(line.compare(0, 16, "POST /g/collect?"), 0) << line;
        const std::string path = line.substr(5, line.rfind(" HTTP/1.1") - 5);
        // The closing "&" makes the comparison cover the whole language value; without it "ul=de"
        // would also match a longer one.
        const std::string base =
            "/g/collect?v=2&tid=G-V3RDALM0NT&cid=" + clientId + "&seg=1&sr=1920x1080&ul=de&";
        EXPECT_EQ(path.compare(0, base.size(), base), 0) << path;
        auto query = QueryMap(path);
        EXPECT_EQ(query["en"], events[i]);
        EXPECT_EQ(query["sct"], "1");
        EXPECT_EQ(query["_s"], std::to_string(i + 1));
        // The registry was empty, so StartSession created the id and the first hit alone carries
        // _fv.
        EXPECT_EQ(query.count("_fv"), i == 0 ? 1u : 0u);
        EXPECT_EQ(query["up.app_name"], "Verdalmont_3D");
        EXPECT_EQ(query["up.app_version"], "1.1.14");
        EXPECT_EQ(query["up.language"], "de");
        EXPECT_EQ(query["up.is_wallpaper"], "True");
        EXPECT_EQ(query["upn.screen_count"], "3");
        EXPECT_EQ(query["up.screen_size"], "1920x1080");
        EXPECT_EQ(query["up.screen_size2"], "1280x1024");
        EXPECT_EQ(query["up.screen_size3"], "800x600");
        if (i == 0)
        {
            EXPECT_EQ(query["epn.value"], "2500");
        }
        else
        {
            EXPECT_EQ(query["dl"], "Verdalmont_3D%2FWallpaper");
        }
        std::vector<std::string> headers;
        // Starts at the end of the request line, so that line is not taken as a header. Each pass
        // takes the text up to the next line feed; at the last line end is npos, which is stored
        // in at and ends the loop.
        for (std::size_t at = request.find('\n'); at != std::string::npos;)
        {
            const std::size_t end = request.find('\n', at + 1);
            headers.push_back(
                request.substr(at + 1, end == std::string::npos ? std::string::npos : end - at - 1));
            at = end;
        }
        for (const std::string& header :
             {"User-Agent: " + userAgent, std::string("Content-Type: text/plain; charset=utf-8"),
              std::string("Origin: https://www.halcyra.com"), std::string("sec-fetch-site: cross-site"),
              std::string("sec-fetch-mode: no-cors"), std::string("sec-fetch-dest: empty"),
              std::string("Referer: Application")})
            EXPECT_NE(std::find(headers.begin(), headers.end(), header), headers.end()) << header << "\n"
                                                                                        << request;
    }

    // The identity survives: the next session has the same id and the next number.
    Analytics::Session next = Analytics::StartSession(facts);
    ASSERT_NE(next.client, nullptr);
    next.client.reset();
    ASSERT_TRUE(server.Server().WaitForRecords(8, EntryLimit::Remaining()));
    // The first four records had arrived before this session began, so index 5 lies in the second
    // one. Which of its events that is depends on the order of arrival, so only things common to
    // all four are checked.
    const std::string later = server.Server().Records()[5];
    EXPECT_NE(later.find("&cid=" + clientId + "&"), std::string::npos);
    EXPECT_NE(later.find("&sct=2&"), std::string::npos) << later;
    EXPECT_EQ(later.find("_fv="), std::string::npos);
}

TEST_F(AnalyticsRegistry, DisabledSendsNothing)
{
    HttpTestServer server(HttpBehaviour::Answer);
    CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", server.Url());
    SetMakerText("DisableAnalytics", "1");
    Analytics::SessionFacts facts;
    facts.appName = "Verdalmont";
    EXPECT_EQ(Analytics::StartSession(facts).client, nullptr);
    {
        // A client made anyway (the settings program's, say) sends nothing either.
        GoogleAnalytics4 client(1, false, "CID");
        client.SendScreenView("Verdalmont/Settings");
        client.SendEvent("supportSession");
    }
    // Nothing to wait for when nothing is sent: two seconds in which a request would
    // have reached the server. Short by design; a slower machine can only make this
    // check miss a request, never fail it.
    Sleep(2000);
    // Counts connections and not requests, so even one opened without sending anything would be
    // noticed.
    EXPECT_EQ(server.Server().Connections(), 0);
    // StartSession gave up before asking for the client id, so a user who turned statistics off
    // gets none stored.
    EXPECT_EQ(RawMakerValue("ClientGuid"), "<none>");
}

TEST_F(AnalyticsRegistry, BadServersEndWithALogLine)
{
    // The two fail in different ways. Garbage is reported when the request completes, by its error
    // or by CheckAnswer. Hang never completes and is closed by the timer once older than
    // kTimeoutMs. Both log lines begin with the text searched for below.
    const HttpBehaviour behaviours[] = {HttpBehaviour::Garbage, HttpBehaviour::Hang};
    for (HttpBehaviour behaviour : behaviours)
    {
        HttpTestServer server(behaviour);
        CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", server.Url());
        CLogCapture log;
        const long before = InternetClient::CompletedRequests();
        {
            GoogleAnalytics4 client(1, false, "CID");
            client.SendEvent("supportSession");
        }
        // Two requests (the event and "end"); a hanging server is given up after
        // the transport's time-out.
        EXPECT_TRUE(WaitForCompleted(before + 2)) << static_cast<int>(behaviour);
        EXPECT_NE(log.Text().find("Analytics: request failed"), std::string::npos) << log.Text();
    }

    // Nobody listens.
    int port = 0;
    {
        // A server is started just to learn a port number and is destroyed at the end of the
        // block, so the connections below go to a port that was free a moment ago.
        HttpTestServer gone(HttpBehaviour::Answer);
        port = gone.Server().Port();
    }
    CScopedEnvironment endpoint("VERDALMONT_TEST_ANALYTICS", "http://127.0.0.1:" + std::to_string(port));
    CLogCapture log;
    const long before = InternetClient::CompletedRequests();
    {
        GoogleAnalytics4 client(1, false, "CID");
        client.SendEvent("supportSession");
    }
    // Refused connections must be counted as well: their handles are closed through the same
    // callback, so a dead server leaves nothing pending for the next test.
    EXPECT_TRUE(WaitForCompleted(before + 2));
    EXPECT_NE(log.Text().find("Analytics: request failed"), std::string::npos) << log.Text();
}

TEST(AnalyticsEndpoint, TestEndpointOnlyOnLoopback)
{
    // Declared outside the blocks so that the result can be checked after the variable is gone
    // again.
    AnalyticsEndpoint endpoint;
    {
        CScopedEnvironment remote("VERDALMONT_TEST_ANALYTICS", "http://collector.example.org:8080");
        endpoint = AnalyticsEndpoint::Current();
    }
    // An address that is not loopback is ignored as a whole: host, port and security all stay at
    // the defaults, and neither the 8080 nor the plain http is taken over.
    EXPECT_EQ(endpoint.host, "www.google-analytics.com");
    EXPECT_TRUE(endpoint.secure);
    EXPECT_EQ(endpoint.port, 443);
    {
        CScopedEnvironment loopback("VERDALMONT_TEST_ANALYTICS", "http://127.0.0.1:8080");
        endpoint = AnalyticsEndpoint::Current();
    }
    EXPECT_EQ(endpoint.host, "127.0.0.1");
    EXPECT_FALSE(endpoint.secure);
    EXPECT_EQ(endpoint.port, 8080);

    // No port is set on either client, so Port() derives it from the security setting: 443 for a
    // new client, which is secure by default, and 80 after SetSecure(false).
    InternetClient secure("agent");
    EXPECT_EQ(secure.Port(), 443);
    EXPECT_EQ(secure.RequestFlags() & INTERNET_FLAG_SECURE, static_cast<DWORD>(INTERNET_FLAG_SECURE));
    // With this flag WinINet would accept a certificate issued for another host name, so it must
    // stay out of the request flags.
    EXPECT_EQ(secure.RequestFlags() & INTERNET_FLAG_IGNORE_CERT_CN_INVALID, 0u) << "certificates are checked";
    InternetClient plain("agent");
    plain.SetSecure(false);
    EXPECT_EQ(plain.Port(), 80);
    EXPECT_EQ(plain.RequestFlags() & INTERNET_FLAG_SECURE, 0u);
}
