/*
 * Tears down the process-wide objects in a fixed order: storage first, then effects, index and
 * vertex buffers, screen messages and debug info. The storage is set to null only when an instance
 * exists.
 */
#include "Engine/Screensaver/ProcessObjects.h"

#include "Engine/Effects/EffectManager.h"
#include "Engine/Graphics/BufferManager.h"
#include "Engine/Screensaver/ScreenMessages.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

void DestroyProcessObjects()
{
    LogPrint(&g_Log, "Destroying process objects\n");
    if (Storage::CMainStorage::ExistingInstance())
        Storage::CMainStorage::SetInstance(nullptr);
    EffectManager::DestroyInstance();
    CIndexBufferManager::DestroyInstance();
    CVertexBufferManager::DestroyInstance();
    ScreenMessages::DestroyInstance();
    CDebugInfo::DestroyInstance();
}
