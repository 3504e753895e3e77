/*
 * Builds one line of text that names the thread which was activated and the window now in the
 * foreground, each with the program behind it. Both paths end in a process id that is turned into
 * a file name. A lookup that fails yields a shorter text instead of an error, so the caller always
 * gets something to log.
 */
#include "ActivationTaker.h"

#include "Engine/Utils/Log.h"

#include <cstring>

namespace
{
// The program file name of process `processId` ("explorer.exe"), or "process N" when
// it cannot be read.
std::string ProgramName(DWORD processId)
{
    if (processId == GetCurrentProcessId())
        return "this program";
    std::string name = FormatString("process %lu", static_cast<unsigned long>(processId));
    HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, processId);
    if (!process)
        return name;
    // The size goes in as the buffer's capacity and comes back as the length written. Only the
    // part after the last backslash is kept, so C:\Windows\notepad.exe becomes notepad.exe.
    char path[MAX_PATH] = {};
    DWORD size = MAX_PATH;
    if (QueryFullProcessImageNameA(process, 0, path, &size))
    {
        const char* slash = strrchr(path, '\\');
        name = FormatString("\"%s\" (process %lu)", slash ? slash + 1 : path, static_cast<unsigned long>(processId));
    }
    CloseHandle(process);
    return name;
}

std::string ThreadOwner(DWORD threadId)
{
    if (threadId == 0)
        return "no thread";
    HANDLE thread = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, threadId);
    if (!thread)
        return FormatString("thread %lu (gone)", static_cast<unsigned long>(threadId));
    // The process id is fetched while the thread handle is open; the handle is not needed after
    // that.
    const DWORD processId = GetProcessIdOfThread(thread);
    CloseHandle(thread);
    return FormatString("thread %lu of %s", static_cast<unsigned long>(threadId), ProgramName(processId).c_str());
}

std::string WindowOwner(HWND window)
{
    if (!window)
        return "none";
    char className[256] = {};
    GetClassNameA(window, className, sizeof(className));
    DWORD processId = 0;
    GetWindowThreadProcessId(window, &processId);
    const char* which = window == GetDesktopWindow() ? " (the desktop window)" : "";
    return FormatString("class \"%s\"%s of %s", className, which, ProgramName(processId).c_str());
}
} // namespace

std::string DescribeActivationTaker(DWORD activatedThread)
{
    return ThreadOwner(activatedThread) + "; the foreground window: " + WindowOwner(GetForegroundWindow());
}
