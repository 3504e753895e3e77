// The session start of the usage statistics: the client, its user properties and
// the first events.
#include "Engine/Analytics/Analytics.h"

#include <cstdio>
#include <vector>

#include "Engine/Analytics/GoogleAnalytics4.h"
#include "Engine/Utils/Log.h"

namespace
{
using RtlGetVersionFn = LONG(WINAPI*)(OSVERSIONINFOW*);

// ntdll from the system folder, never from the program's or the current folder.
HMODULE LoadSystemLibrary(const char* name)
{
    char path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    // On success the returned length leaves out the terminating zero. A value of MAX_PATH or more
    // is the size that would have been needed, and path then holds no usable folder.
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    const std::string full = std::string(path, length) + "\\" + name;
    return LoadLibraryExA(full.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

// RtlGetVersion is looked up at run time and gives a text such as "10.0.19045". Each failure on
// the way gives an empty text, and StartSession then leaves the property out.
std::string OsVersion()
{
    HMODULE ntdll = LoadSystemLibrary("ntdll.dll");
    if (!ntdll)
        return std::string();
    auto getVersion =
        reinterpret_cast<RtlGetVersionFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlGetVersion")));
    std::string text;
    if (getVersion)
    {
        OSVERSIONINFOW info = {};
        info.dwOSVersionInfoSize = sizeof(info);
        if (getVersion(&info) == 0)
            text = std::to_string(info.dwMajorVersion) + "." + std::to_string(info.dwMinorVersion) + "." +
                   std::to_string(info.dwBuildNumber);
    }
    FreeLibrary(ntdll);
    return text;
}

// Asks twice, for the size and then into a buffer of that size; the answer has
// a terminating zero that is not part of the text.
std::string Country()
{
    const GEOID nation = GetUserGeoID(GEOCLASS_NATION);
    if (nation == GEOID_NOT_AVAILABLE)
        return std::string();
    const int size = GetGeoInfoA(nation, GEO_ISO2, nullptr, 0, 0);
    // The size counts the terminating zero, so a two-letter code gives 3. A result of 1 or less is
    // a failure or an empty text, and the upper limit bounds the buffer allocated below.
    if (size <= 1 || size > 64)
        return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    if (GetGeoInfoA(nation, GEO_ISO2, buffer.data(), size, 0) <= 1)
        return std::string();
    return std::string(buffer.data());
}

std::string OsLanguage()
{
    const LANGID language = GetUserDefaultUILanguage();
    if (language == 0 || language == 0x1400)
        return std::string();
    const LCID locale = MAKELCID(language, SORT_DEFAULT);
    const int size = GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, nullptr, 0);
    if (size <= 1 || size > 64)
        return std::string();
    std::vector<char> buffer(static_cast<std::size_t>(size), '\0');
    if (GetLocaleInfoA(locale, LOCALE_SISO639LANGNAME, buffer.data(), size) <= 1)
        return std::string();
    return std::string(buffer.data());
}

// Uses differences only, so a monitor's place on the desktop does not matter: left -800 and right
// 0 give a width of 800.
std::string SizeText(const RECT& rect)
{
    return std::to_string(rect.right - rect.left) + "x" + std::to_string(rect.bottom - rect.top);
}
} // namespace

namespace Analytics
{

std::string Underscored(std::string text)
{
    for (char& c : text)
        if (c == ' ')
            c = '_';
    return text;
}

// Keeps what follows the last underscore of the build: "3.0" and "build_14" give "3.0.14". A build
// without an underscore is appended whole, and an empty one leaves the trailing dot, "1.1.".
std::string VersionText(const std::string& version, const std::string& build)
{
    const std::size_t underscore = build.find_last_of('_');
    return version + "." + (underscore == std::string::npos ? build : build.substr(underscore + 1));
}

// Returns a session whose client is null when statistics are disabled or there is no client id, so
// callers must test it. The disabled check comes first, before GetClientGuid can store a new id in
// the registry.
Session StartSession(const SessionFacts& facts)
{
    Session session;
    if (IsAnalyticsDisabled())
        return session;
    const std::string name = Underscored(facts.appName);
    const ClientGuid guid = GetClientGuid();
    if (guid.id.empty())
    {
        LogPrint(&g_Log, "Analytics: no client id; usage statistics are off for this run\n");
        return session;
    }
    // The session count is incremented only here, after both early returns, so a run without a
    // client does not use up a number.
    session.client = std::make_shared<GoogleAnalytics4>(IncrementSessionCount(), guid.created, guid.id);
    GoogleAnalytics4& client = *session.client;
    client.SetAppName(name);
    client.SetAppVersion(facts.versionText);
    client.SetScreenResolution(std::to_string(facts.backBufferWidth) + "x" +
                               std::to_string(facts.backBufferHeight));
    client.SetUserLanguage(facts.language);
    client.SetUserProperty("language", facts.language);
    const std::string osVersion = OsVersion();
    if (!osVersion.empty())
        client.SetUserProperty("os_version", osVersion);
    if (!facts.settingsProgram)
        client.SetUserProperty("is_wallpaper", facts.wallpaper ? "True" : "False");
    client.SetUserProperty("screen_count", std::to_string(facts.monitors.size()));
    // The first monitor has the plain name and later ones count from 2: screen_size, screen_size2,
    // screen_size3.
    for (std::size_t i = 0; i < facts.monitors.size(); ++i)
        client.SetUserProperty(i == 0 ? "screen_size" : "screen_size" + std::to_string(i + 1),
                               SizeText(facts.monitors[i]));
    const std::string country = Country();
    if (!country.empty())
        client.SetUserProperty("country", country);
    const std::string osLanguage = OsLanguage();
    if (!osLanguage.empty())
        client.SetUserProperty("os_language", osLanguage);

    session.screenName = name + "/" +
                         (facts.settingsProgram ? "Settings"
                          : facts.wallpaper     ? "Wallpaper"
                                                : "Screensaver");
    // Seconds become whole milliseconds, 2.5 giving 2500. This goes out before the screen view, so
    // it is the first hit of a screensaver or wallpaper session. All user properties must be set
    // by now, or the early hits would lack them.
    if (!facts.settingsProgram)
        client.SendTiming(static_cast<unsigned>(facts.secondsSinceStart * 1000.0));
    client.SendScreenView(session.screenName);
    return session;
}

bool EndSession(std::shared_ptr<GoogleAnalytics4> client, DWORD waitMs)
{
    // Destroying the client sends the "end" event, so this must come before the wait. It works
    // only if the caller passed its last reference: with a copy kept elsewhere, "end" would be
    // sent after FinishRequests has already stopped waiting and silenced the callbacks.
    client.reset();
    return InternetClient::FinishRequests(waitMs);
}

} // namespace Analytics
