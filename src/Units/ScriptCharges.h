// What the engine charges a script for work it does in C on the script's behalf: the
// per-call amounts and the cost of copying scene objects. A charge the script's budget
// cannot pay refuses the work with a log line; the run then ends when the method
// returns (see LuaClass).
#pragma once

#include <cstddef>
#include <vector>

struct lua_State;
class Object;

namespace ScriptCharges
{

// A copied object costs about as much as this many instructions, its geometry more.
constexpr long long kStepsPerCopiedObject = 20000;
// A unit made for a script: its Lua object, coroutine and place in the update order.
constexpr long long kStepsPerUnit = 20000;
// Each name a scene name list tests against its pattern.
constexpr long long kStepsPerListedName = 200;
// Each point a custom path is built from (a search of the net costs more).
constexpr long long kStepsPerPathPoint = 100;
// Each node of the net a path search may visit.
constexpr long long kStepsPerNetNode = 10;
// Each line a script has the log written.
constexpr long long kStepsPerLogLine = 1000;
// Each message delivered to a listener.
constexpr long long kStepsPerMessage = 100;
// What an animation entry keeps besides its name.
constexpr std::size_t kBytesPerAnimation = 256;
// What a copied object keeps outside the state besides its meshes.
constexpr std::size_t kBytesPerCopiedObject = 2048;
// The most units one manager holds: the update, the pair search (quadratic) and each
// name lookup walk them all every frame.
constexpr std::size_t kMaxUnits = 1000;
// The longest message a script may send through the proxy.
constexpr std::size_t kMaxMessageBytes = 64 * 1024;

// Charges copying `objects` (meshes too when `copyMeshes`) to the script running in
// `L`: true when its instruction budget and its allowance of engine memory pay for
// it, else false with a log line naming `caller`. A null state pays nothing.
bool ChargeCopy(lua_State* L, const std::vector<Object*>& objects, bool copyMeshes, const char* caller);

// Charges `steps` of work to the script, logging a refusal under `caller`.
bool ChargeWork(lua_State* L, long long steps, const char* caller);
// Charges `bytes` of lasting engine memory to the script, logging a refusal.
bool ChargeMemory(lua_State* L, std::size_t bytes, const char* caller);

} // namespace ScriptCharges
