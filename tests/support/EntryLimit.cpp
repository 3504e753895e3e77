#include "EntryLimit.h"

#include <cstdlib>

namespace
{
// What test.sh gives an entry that names no limit of its own.
constexpr unsigned kByHandSeconds = 600;
// Kept back from the limit: the failing case's report and its clean-up.
constexpr ULONGLONG kReportMilliseconds = 5000;
constexpr DWORD kLeastMilliseconds = 1000;

// Milliseconds since this process started.
ULONGLONG Elapsed()
{
    FILETIME created, exited, kernel, user;
    FILETIME now;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    GetSystemTimeAsFileTime(&now);
    const ULARGE_INTEGER from = {{created.dwLowDateTime, created.dwHighDateTime}};
    const ULARGE_INTEGER to = {{now.dwLowDateTime, now.dwHighDateTime}};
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
