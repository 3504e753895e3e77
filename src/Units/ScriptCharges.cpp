/*
 * Asks the Lua state to pay, in instruction steps and engine memory, for work done in C on a
 * script's behalf, and logs a refusal under the caller's name. ChargeCopy adds up the cost of a
 * set of objects and passes both totals through the other two functions. Nothing is copied here,
 * so callers charge first and do the work only on true.
 */
#include "ScriptCharges.h"

#include "Engine/LuaSandbox/LuaSandbox.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Utils/Log.h"

namespace ScriptCharges
{

bool ChargeWork(lua_State* L, long long steps, const char* caller)
{
    if (LuaChargeWork(L, steps))
        return true;
    LogPrint(&g_Log, "Error: %s refused: the script's instruction budget is spent.\n", caller);
    return false;
}

bool ChargeMemory(lua_State* L, std::size_t bytes, const char* caller)
{
    if (LuaChargeEngineMemory(L, bytes))
        return true;
    LogPrint(&g_Log, "Error: %s refused: the script's engine memory (%zu bytes in all) is spent.\n", caller,
             static_cast<std::size_t>(kLuaEngineMemoryLimit));
    return false;
}

bool ChargeCopy(lua_State* L, const std::vector<Object*>& objects, bool copyMeshes, const char* caller)
{
    if (!L)
        return true;
    long long steps = 0;
    std::size_t bytes = 0;
    for (Object* object : objects)
    {
        steps += kStepsPerCopiedObject;
        bytes += kBytesPerCopiedObject;
        if (!copyMeshes || object->GetType() != ObjectKind::GeomObject)
            continue;
        const GeomObject* geom = static_cast<const GeomObject*>(object);
        for (int i = 0; i < geom->GetMeshCount(); ++i)
            if (const Mesh* mesh = geom->GetMesh(i))
            {
                // With 1000 vertices of 32 bytes and 3000 indices of 2 bytes, meshBytes is 32000 +
                // 6000 = 38000.
                const std::size_t meshBytes =
                    static_cast<std::size_t>(mesh->GetVertexCount()) * mesh->GetStride() +
                    static_cast<std::size_t>(mesh->GetIndexCount()) * mesh->GetIndexSize();
                bytes += meshBytes;
                steps += static_cast<long long>(meshBytes) / kLuaBytesPerStep;
            }
    }
    // Memory goes first; if it is refused, the && leaves the steps uncharged.
    return ChargeMemory(L, bytes, caller) && ChargeWork(L, steps, caller);
}

} // namespace ScriptCharges
