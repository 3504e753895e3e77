/*
 * Small Windows helpers that measure the processor clock, start programs, query files and user
 * settings, and load system libraries. The functions keep no state between calls and turn a failed
 * system call into a plain return value instead of throwing. The clock speed takes two timed runs:
 * GetCpuSpeedMHz builds a CpuSpeed, whose constructor subtracts the cost of a run without waiting
 * from that of a 50 ms run. The other functions do not depend on one another.
 */
#include "Engine/D3DApplication/SystemUtils.h"

#include <shellapi.h>
#include <x86intrin.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

namespace
{
// Time-stamp counts around a wait on the performance counter. With `spin` the wait
// lasts 50 ms; without, it ends at once and only the fixed cost is measured. The real
// counter is used on purpose: the testing mode's deterministic clock never advances
// inside a wait.
long long MeasureTimeStampCounts(bool spin)
{
    LARGE_INTEGER frequency = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
        return 0;
    // Whole ticks per millisecond times 50: a 10,000,000 Hz counter gives 10,000 * 50 = 500,000
    // ticks.
    const long long target = frequency.QuadPart / 1000 * 50;
    LARGE_INTEGER start, now;
    QueryPerformanceCounter(&start);
    const unsigned long long before = __rdtsc();
    if (spin)
    {
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart - start.QuadPart < target);
    }
    else
    {
        // Repeats only if the elapsed ticks equal target exactly, so normally one pass. It makes
        // the same counter call and subtraction as the spinning loop, so its cost can be
        // subtracted from that run.
        do
            QueryPerformanceCounter(&now);
        while (now.QuadPart - start.QuadPart == target);
    }
    return static_cast<long long>(__rdtsc() - before);
}
} // namespace

CpuSpeed::CpuSpeed()
{
    LARGE_INTEGER frequency = {};
    if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart == 0)
        return;
    const long long busy = MeasureTimeStampCounts(true);
    const long long fixed = MeasureTimeStampCounts(false);
    // The wait lasts 50,000 microseconds, and counts per microsecond are MHz: a difference of
    // 150,000,000 gives 3000.
    m_nMHz = static_cast<int>((busy - fixed) / 50000);
}

// Measures anew on each call and so blocks for about 50 ms; keep the result rather than calling
// this in a loop.
int GetCpuSpeedMHz()
{
    return CpuSpeed().GetMHz();
}

bool StartProcess(const std::string& application, const std::string& commandLine, bool useShell)
{
    if (useShell)
    {
        const HINSTANCE result =
            ShellExecuteA(nullptr, nullptr, application.c_str(),
                          commandLine.empty() ? nullptr : commandLine.c_str(), nullptr, SW_SHOWNORMAL);
        // ShellExecuteA returns a status dressed as a handle: values above 32 mean success, and
        // there is nothing to close.
        return reinterpret_cast<INT_PTR>(result) > 32;
    }

    // Nothing to start; CreateProcessA would dereference the missing name.
    if (application.empty() && commandLine.empty())
        return false;
    // CreateProcessA takes a non-const command line, so it gets a writable, terminated copy. With
    // no application name, the first token of this line names the program.
    std::vector<char> line(commandLine.begin(), commandLine.end());
    line.push_back('\0');
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_SHOWNORMAL;
    PROCESS_INFORMATION process = {};
    if (!CreateProcessA(application.empty() ? nullptr : application.c_str(),
                        commandLine.empty() ? nullptr : line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        nullptr, &startup, &process))
        return false;
    // Closing the handles does not end the new process; it only drops our references, which would
    // otherwise leak.
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return true;
}

// A missing file and an empty one both return 0; only pExists tells them apart, and it may be
// null. A failed ftell gives -1, which also becomes 0 while the file still counts as existing.
std::uint32_t GetFileSizeByName(const char* path, bool* pExists)
{
    std::FILE* file = path ? std::fopen(path, "rb") : nullptr;
    if (!file)
    {
        if (pExists)
            *pExists = false;
        return 0;
    }
    const long position = std::ftell(file);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, position, SEEK_SET);
    std::fclose(file);
    if (pExists)
        *pExists = true;
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

bool FileExists(const char* path)
{
    return GetFileAttributesA(path) != INVALID_FILE_ATTRIBUTES;
}

bool Is24HourClock()
{
    // Room for one digit and its terminator. "1" means the 24-hour clock; a failed query reports
    // false.
    char value[2] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_ITIME, value, sizeof(value)) == 0)
        return false;
    return value[0] == '1' && value[1] == '\0';
}

bool IsUserAdmin()
{
    SID_IDENTIFIER_AUTHORITY ntAuthority = SECURITY_NT_AUTHORITY;
    PSID administrators = nullptr;
    if (!AllocateAndInitializeSid(&ntAuthority, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0,
                                  0, 0, 0, 0, &administrators))
        return false;
    BOOL member = FALSE;
    // The null token means the caller's own. Only an enabled group counts, so an administrator
    // running without elevation under UAC gets false.
    if (!CheckTokenMembership(nullptr, administrators, &member))
        member = FALSE;
    FreeSid(administrators);
    return member != FALSE;
}

// Errs towards true: a failed query returns it directly, and text without a number parses as 0,
// which matches neither id.
bool IsUnlistedGeoLocation()
{
    char value[16] = {};
    if (GetLocaleInfoA(LOCALE_USER_DEFAULT, LOCALE_IGEOID, value, sizeof(value)) == 0)
        return true;
    const long id = std::strtol(value, nullptr, 10);
    return id != 24 && id != 244;
}

HMODULE LoadSystemLibrary(const char* name)
{
    HMODULE module = LoadLibraryExA(name, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    // Only ERROR_INVALID_PARAMETER, the sign of an unknown flag, leads to the fallback; a library
    // that is simply absent returns null here.
    if (module || GetLastError() != ERROR_INVALID_PARAMETER)
        return module;
    // Systems without the search flag: the full path in the system folder.
    char folder[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(folder, MAX_PATH);
    // When the buffer is too small the call returns the size it needs, so a length of MAX_PATH or
    // more means folder holds no usable path.
    if (length == 0 || length >= MAX_PATH)
        return nullptr;
    std::string path(folder);
    path += '\\';
    path += name;
    return LoadLibraryExA(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}
