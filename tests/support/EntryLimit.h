// How long the running ctest entry may still take: the one bound for a wait inside a
// test. A fixed number of its own would be too short on a slower or busier machine
// than the one it was measured on, and fail a run that was merely slow; the entry's
// limit (VERDALMONT_ENTRY_LIMIT, set by the build for each entry) is already scaled
// for that. A long real run waits for progress instead (RendererProcess), failing
// when the progress stops.
#pragma once

#include <windows.h>

namespace EntryLimit
{
// The entry's limit in seconds; that of a whole test run (600 s) when the program was
// started by hand.
unsigned Seconds();
// When the entry started, in Unix milliseconds: when wine-run started it (it notes that
// in VERDALMONT_ENTRY_STARTED), else when this process started. The limit counts from
// here, once: a caller hands on the entry's own limit, not what is left of it.
ULONGLONG StartedAt();
// Milliseconds from now until shortly before the entry's limit, counted from the
// entry's start (scripts/wine-run.sh notes it): the longest a wait may take and still
// leave the case the time to say what it waited for before ctest ends it. Never less
// than one second.
DWORD Remaining();

// Looks at `done` every `lookMilliseconds` until it holds (true) or the entry's time is
// up (false, after a last look).
template <typename Done> bool WaitUntil(Done done, DWORD lookMilliseconds)
{
    const DWORD start = GetTickCount();
    const DWORD limit = Remaining();
    while (!done())
    {
        if (GetTickCount() - start >= limit)
            return done();
        Sleep(lookMilliseconds);
    }
    return true;
}
} // namespace EntryLimit
