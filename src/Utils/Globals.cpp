// Every process-wide object that has a constructor or a destructor is defined in this
// file, in the order in which it must be built.
//
// C++ builds the globals of one translation unit in the order they are written and
// destroys them in the reverse order after WinMain returns, but leaves the order
// between translation units to the linker. Keeping them together fixes the order,
// and the order decides what may still be used: an object defined above g_Log is built
// before the log exists and destroyed after it is gone, so neither its constructor nor
// its destructor may log. Add a new global at its place in this list, not at the end:
//
//   debug overlay instance, language table, crash report path, autostart value name,
//   screensaver settings text, on-screen message list, vertex-buffer manager,
//   index-buffer manager, square-root table, camera input and DirectInput wrappers,
//   tuning parser message, geometry map and holder, resource manager, material map,
//   depth-surface cache,
//   g_ExternLog, g_Log,
//   sound registry, random-blur offsets, effect manager, scene-file schema
//   registration, main storage, effect script host,
//   usage statistics' requests under way and their lock.
//
// Plain values with constant initialisers (null pointers, flags, zeroed buffers) need
// no place here: they are set before any code runs.

#include "Engine/Utils/Log.h"
#include "Engine/Utils/ProcessObjects.h"
#include "Engine/Utils/ProcessTexts.h"
#include "Engine/Utils/SqrtTable.h"

// The crash report's log path (and the sender name that goes with it).
std::string g_CrashReportLogPath;
std::string g_CrashReportSender;
// The screensaver application's full name.
std::string g_AppFullName;

namespace
{
// Fills the square-root table before anything can ask for a root.
struct SqrtTableInitialiser
{
    SqrtTableInitialiser() { InitSqrtMantissaTable(); }
} g_SqrtTableInitialiser;
} // namespace

// Only holds the address of g_Log, which is not used while building.
CExternLog g_ExternLog(&g_Log);
CLogFile g_Log;

// Filled when the random blur is set up; its user logs, so it comes after the log.
std::vector<std::pair<float, float>> g_OffsetTable;

// WinINet's callbacks and the time-out watch log under this lock, so the set and the
// lock are built after the log and destroyed before it.
std::mutex g_AnalyticsPendingLock;
std::set<InternetRequestContext*> g_AnalyticsPending;
