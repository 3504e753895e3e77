// Small system helpers of the programs: processor clock, starting our own programs,
// file and locale queries, and loading system libraries by name.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

// Measures the processor clock once on construction (about 50 ms).
class CpuSpeed
{
public:
    CpuSpeed();
    // MHz, or -1 when it could not be measured.
    int GetMHz() const { return m_nMHz; }

private:
    int m_nMHz = -1;
};

// Measures again on every call.
int GetCpuSpeedMHz();

// Starts a program: through the shell when `useShell`, else CreateProcessA with the
// application as lpApplicationName and a writable copy of the command line (either
// may be empty). True when the process was started.
bool StartProcess(const std::string& application, const std::string& commandLine, bool useShell);

// Size of the file in bytes (0 when it cannot be opened; `pExists` tells which).
std::uint32_t GetFileSizeByName(const char* path, bool* pExists = nullptr);
bool FileExists(const char* path);

bool Is24HourClock();
bool IsUserAdmin();
// False only for the two geographic locations that are listed (24 and 244).
bool IsUnlistedGeoLocation();

// Loads a library by name from the system folder only, never from the program's or
// the current folder. Null when it is not there.
HMODULE LoadSystemLibrary(const char* name);

// An export of a loaded library as a typed function pointer (null when missing).
template <class Function> Function GetProcedure(HMODULE module, const char* name)
{
    return reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}
