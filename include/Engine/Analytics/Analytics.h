// Usage-statistics identity and sessions: the client id and session count kept
// under the maker's key, the switch that turns statistics off, and the session
// start that creates the client and sends the first events.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

class GoogleAnalytics4;

namespace Analytics
{

// The maker's key under HKEY_LOCAL_MACHINE.
extern const char* const kMakerKey;

struct ClientGuid
{
    std::string id;
    bool created = false; // made by this call: the first run on the machine
};

ClientGuid GetClientGuid();
int IncrementSessionCount();
// The value of a stored session count: its number when it is decimal digits that
// fit an int, else -1 (invalid).
int ParseSessionCount(const std::string& text);
std::string FormatGuidText(const GUID& guid);
std::string CreateGuidText();
std::string GetWindowsVersionText();
// The same from another key under HKEY_LOCAL_MACHINE.
std::string GetWindowsVersionText(const char* key);
// The measurement id of the analytics property: the value "AnalyticsMeasurementId"
// under the maker's key, else the built-in one. Never logged.
std::string GetMeasurementId();

// "app_version": the version, '.', and the build text behind its last '_'.
std::string VersionText(const std::string& version, const std::string& build);
std::string Underscored(std::string text);

// What the session start needs to know of the running program.
struct SessionFacts
{
    std::string appName;
    std::string versionText; // "app_version"
    std::string language;
    // The renderer reports its run mode and the time its start took; the settings
    // program reports neither.
    bool settingsProgram = false;
    bool wallpaper = false;
    std::vector<RECT> monitors;
    unsigned backBufferWidth = 0;
    unsigned backBufferHeight = 0;
    double secondsSinceStart = 0.0;
};

struct Session
{
    std::shared_ptr<GoogleAnalytics4> client; // null when no id could be had
    std::string screenName;
};

// Creates the client, fills its parameters and sends the first events (the
// renderer: the timing and the screen view "<name>/Wallpaper" or
// "<name>/Screensaver"; the settings program: the screen view "<name>/Settings").
// No client when statistics are off or the client id is empty.
Session StartSession(const SessionFacts& facts);

// How long the end of a session waits for its requests under way.
constexpr DWORD kEndSessionWaitMs = 3000;

// Ends the session before the program ends: lets go of the client (its last holder
// sends the event "end") and brings every request of the process to an end
// (InternetClient::FinishRequests), so that no WinINet thread reports into a
// program that is already being torn down. True when nothing was left under way.
bool EndSession(std::shared_ptr<GoogleAnalytics4> client, DWORD waitMs = kEndSessionWaitMs);

} // namespace Analytics

// True when "DisableAnalytics" is readable as REG_SZ under the maker's key.
bool IsAnalyticsDisabled();
