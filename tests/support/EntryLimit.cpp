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

constexpr ULONGLONG kUnixEpoch = 116444736000000000ULL; // 1970-01-01 in 100 ns steps since 1601

// A system time in Unix milliseconds; Wine's system time is the host's.
ULONGLONG UnixMilliseconds(const FILETIME& time)
{
    const ULARGE_INTEGER value = {{time.dwLowDateTime, time.dwHighDateTime}};
    return value.QuadPart > kUnixEpoch ? (value.QuadPart - kUnixEpoch) / 10000 : 0;
}

ULONGLONG UnixNow()
{
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    return UnixMilliseconds(now);
}

// Milliseconds since the entry started.
ULONGLONG Elapsed()
{
    const ULONGLONG now = UnixNow();
    const ULONGLONG started = EntryLimit::StartedAt();
    return now > started ? now - started : 0;
}
} // namespace

namespace EntryLimit
{
ULONGLONG StartedAt()
{
    if (const char* text = std::getenv("VERDALMONT_ENTRY_STARTED"))
    {
        char* end = nullptr;
        const unsigned long long started = std::strtoull(text, &end, 10);
        if (end != text && *end == '\0' && started <= UnixNow())
            return started;
    }
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return UnixNow();
    return UnixMilliseconds(created);
}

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
