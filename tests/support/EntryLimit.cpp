#include "EntryLimit.h"

#include <cstdlib>

namespace
{
// What test.sh gives an entry that names no limit of its own.
constexpr unsigned kByHandSeconds = 600;
// Kept back from the limit: the failing case's report and its clean-up, which for a
// renderer run includes ending the run (up to 10 s).
constexpr ULONGLONG kReportMilliseconds = 15000;
constexpr DWORD kLeastMilliseconds = 1000;

// Unix milliseconds now; Wine's system time is the host's.
ULONGLONG UnixNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    const ULARGE_INTEGER time = {{now.dwLowDateTime, now.dwHighDateTime}};
    constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL; // 1970-01-01 in 100 ns steps since 1601
    return time.QuadPart > kUnixEpoch ? (time.QuadPart - kUnixEpoch) / 10000 : 0;
}

// Milliseconds since the entry started: since wine-run started it
// (VERDALMONT_ENTRY_STARTED, Unix milliseconds), else since this process started.
ULONGLONG Elapsed()
{
    const ULONGLONG now = UnixNow();
    if (const char* text = std::getenv("VERDALMONT_ENTRY_STARTED"))
    {
        char* end = nullptr;
        const unsigned long long started = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0' && started <= now)
            return now - started;
    }
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    const ULARGE_INTEGER from = {{created.dwLowDateTime, created.dwHighDateTime}};
    FILETIME nowFile;
    GetSystemTimeAsFileTime(&nowFile);
    const ULARGE_INTEGER to = {{nowFile.dwLowDateTime, nowFile.dwHighDateTime}};
    return to.QuadPart > from.QuadPart ? (to.QuadPart - from.QuadPart) / 10000 : 0;
}
} // namespace

namespace EntryLimit
{
unsigned Seconds()
{
    const char* text = std::getenv("VERDALMONT_ENTRY_LIMIT");
    if (text == nullptr)
        return kByHandSeconds;
    char* end = nullptr;
    const unsigned long seconds = std::strtoul(text, &end, 10);
    return (end != text && *end == '\0' && seconds > 0 && seconds < 86400) ? static_cast<unsigned>(seconds)
                                                                           : kByHandSeconds;
}

DWORD Remaining()
{
    const ULONGLONG limit = static_cast<ULONGLONG>(Seconds()) * 1000;
    const ULONGLONG used = Elapsed() + kReportMilliseconds;
    if (used + kLeastMilliseconds >= limit)
        return kLeastMilliseconds;
    return static_cast<DWORD>(limit - used);
}
} // namespace EntryLimit
