/*
 * Tells whether this process runs under WOW64, looking the kernel32 functions up at run time so
 * that a system lacking them yields false.
 */
#include "Engine/Utils/Registry.h"

namespace
{

template <class Function> Function Lookup(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

} // namespace

bool IsWow64()
{
    HMODULE kernel = GetModuleHandleA("kernel32");
    if (!kernel)
        return false;
    auto getNativeSystemInfo = Lookup<void(WINAPI*)(LPSYSTEM_INFO)>(kernel, "GetNativeSystemInfo");
    if (!getNativeSystemInfo)
        return false;
    SYSTEM_INFO info;
    getNativeSystemInfo(&info);
    auto isWow64Process = Lookup<BOOL(WINAPI*)(HANDLE, PBOOL)>(kernel, "IsWow64Process");
    BOOL wow64 = FALSE;
    // The flag counts only when the function exists and its call succeeded.
    return isWow64Process && isWow64Process(GetCurrentProcess(), &wow64) && wow64;
}
