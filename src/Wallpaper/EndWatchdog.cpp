#include "Engine/Wallpaper/EndWatchdog.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/LogStamp.h"

namespace
{
struct Watch
{
    DWORD milliseconds;
    std::string logPath;
    std::string line;
    UINT exitCode;
};

// Appends to the file only while nobody writes it: the new run's log holds it shut to
// writers, and an earlier run's lines are never overwritten.
void AppendToFile(const std::string& path, const std::string& text)
{
    if (path.empty())
        return;
    HANDLE file = CreateFileA(path.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return;
    DWORD written = 0;
    WriteFile(file, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
    CloseHandle(file);
}

DWORD WINAPI WatchThread(void* parameter)
{
    const Watch* watch = static_cast<const Watch*>(parameter);
    Sleep(watch->milliseconds);
    // Still here: the process's end did not come.
    const bool fileOpen = g_Log.IsFileOpen();
    LogPrint(&g_Log, "%s\n", watch->line.c_str());
    if (!fileOpen)
    {
        SYSTEMTIME now = {};
        GetLocalTime(&now);
        AppendToFile(watch->logPath, LogStamp::Format(now.wHour, now.wMinute, now.wSecond, now.wMilliseconds) +
                                         watch->line + "\n");
    }
    TerminateProcess(GetCurrentProcess(), watch->exitCode);
    return 0;
}
} // namespace

namespace EndWatchdog
{
bool Arm(unsigned seconds, const std::string& logPath, const std::string& line, UINT exitCode)
{
    // Owned by the thread for the rest of the process's life: it ends with the process.
    Watch* watch = new Watch{seconds * 1000u, logPath, line, exitCode};
    HANDLE thread = CreateThread(nullptr, 0, &WatchThread, watch, 0, nullptr);
    if (!thread)
    {
        delete watch;
        return false;
    }
    CloseHandle(thread);
    return true;
}
} // namespace EndWatchdog
