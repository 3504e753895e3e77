/*
 * Finds an RCDATA resource in the running program, by number when it is non-zero, else by name,
 * and hands back a pointer into the loaded module, which the caller must not free.
 */
#include "Engine/Sound/SoundRead.h"

bool FindSoundResource(int resourceId, const char* name, const BYTE** data, DWORD* size, bool* unreadable)
{
    if (unreadable)
        *unreadable = false;
    HMODULE module = GetModuleHandleA(nullptr);
    LPCSTR key = resourceId != 0 ? MAKEINTRESOURCEA(resourceId) : name;
    if (resourceId == 0 && (!name || !*name))
        return false;
    HRSRC info = FindResourceA(module, key, reinterpret_cast<LPCSTR>(RT_RCDATA));
    if (!info)
        return false;
    HGLOBAL handle = LoadResource(module, info);
    const void* bytes = handle ? LockResource(handle) : nullptr;
    if (!bytes)
    {
        // Set only when the resource exists but its bytes can't be reached, so a caller can tell
        // that from "not found".
        if (unreadable)
            *unreadable = true;
        return false;
    }
    *data = static_cast<const BYTE*>(bytes);
    *size = SizeofResource(module, info);
    return true;
}
