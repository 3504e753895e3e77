// Process-wide containers of the upper layers. They are defined with the other
// process-wide objects (Globals.cpp), so that their construction and destruction keep
// one order; all are empty before WinMain and are filled by their owners.
#pragma once

#include <mutex>
#include <set>
#include <utility>
#include <vector>

// The random blur's normally distributed offsets (x, y), drawn when the blur is set up.
extern std::vector<std::pair<float, float>> g_OffsetTable;

// A request of the usage statistics' transport that WinINet is still working on; the
// transport defines it.
struct InternetRequestContext;
// The transport's requests under way, and the lock that guards the set and each
// request's claim to close its handle (WinINet's callbacks and the time-out watch run
// on other threads).
extern std::mutex g_AnalyticsPendingLock;
extern std::set<InternetRequestContext*> g_AnalyticsPending;
