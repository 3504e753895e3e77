// The unhandled-exception filters: a minidump, or the exception in the log.
#include "Engine/CrashReport/CrashReport.h"

#include <dbghelp.h>

#include <cstring>

#include "Engine/Utils/Log.h"

void (*g_pfnCrashHook)() = nullptr;

namespace
{
// Fixed before any crash: the filter must not depend on the heap or the shell.
char g_DumpPath[MAX_PATH] = "minidump.dmp";

using MiniDumpWriteDumpFn = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                          PMINIDUMP_EXCEPTION_INFORMATION, PMINIDUMP_USER_STREAM_INFORMATION,
                                          PMINIDUMP_CALLBACK_INFORMATION);

// DbgHelp only from the system folder: a DLL of that name beside the program or in
// the current folder is not loaded into a crashing process.
HMODULE LoadSystemDbgHelp()
{
    char path[MAX_PATH] = {};
    const UINT length = GetSystemDirectoryA(path, MAX_PATH);
    const char kName[] = "\\DBGHELP.DLL";
    if (length == 0 || length + sizeof(kName) > MAX_PATH)
        return nullptr;
    std::memcpy(path + length, kName, sizeof(kName));
    return LoadLibraryExA(path, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
}

void CallCrashHook()
{
    if (g_pfnCrashHook)
        g_pfnCrashHook();
}

// The dump is written by a thread of its own, and the crash goes on to its hook
// when that thread has not finished in time: a crash inside the heap leaves its
// lock held while DbgHelp allocates, the crashing thread may have no stack left,
// and under Wine each read of the process's own memory is a ptrace round trip of
// the server, so a large process under load may take a minute. A crashed process
// must end and report in any case.
const DWORD kDumpTimeoutMs = 20000;

struct DumpJob
{
    HMODULE dbgHelp;
    MiniDumpWriteDumpFn writeDump;
    HANDLE file;
    MINIDUMP_EXCEPTION_INFORMATION info;
};

DWORD WINAPI WriteDumpThread(void* parameter)
{
    const DumpJob& job = *static_cast<const DumpJob*>(parameter);
    // Registered with DbgHelp before the dump, without loading the modules: the dump
    // would otherwise register the process itself and load every module's symbols,
    // which the dump does not need (under Wine that walks all loaded libraries once
    // per module, each read a round trip through the server).
    using SymInitializeFn = BOOL(WINAPI*)(HANDLE, PCSTR, BOOL);
    auto symInitialize = reinterpret_cast<SymInitializeFn>(
        reinterpret_cast<void*>(GetProcAddress(job.dbgHelp, "SymInitialize")));
    if (symInitialize)
        symInitialize(GetCurrentProcess(), nullptr, FALSE);
    MINIDUMP_EXCEPTION_INFORMATION info = job.info;
    const BOOL written = job.writeDump(GetCurrentProcess(), GetCurrentProcessId(), job.file, MiniDumpNormal,
                                       &info, nullptr, nullptr);
    return written ? 1 : 0;
}

enum class DumpResult
{
    Written,
    Failed,
    TimedOut
};

// Outside the heap, whose lock the crash may hold; a job whose thread did not
// finish stays allocated, since that thread may still read it.
DumpResult WriteDump(HMODULE dbgHelp, MiniDumpWriteDumpFn writeDump, HANDLE file,
                     EXCEPTION_POINTERS* pointers)
{
    auto* job = static_cast<DumpJob*>(
        VirtualAlloc(nullptr, sizeof(DumpJob), MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE));
    if (!job)
        return DumpResult::Failed;
    job->dbgHelp = dbgHelp;
    job->writeDump = writeDump;
    job->file = file;
    job->info.ThreadId = GetCurrentThreadId();
    job->info.ExceptionPointers = pointers;
    job->info.ClientPointers = FALSE;
    DWORD written = 0;
    HANDLE thread = CreateThread(nullptr, 0, &WriteDumpThread, job, 0, nullptr);
    if (!thread)
        written = WriteDumpThread(job); // no thread to spare: the crashing one writes
    else
    {
        const DWORD wait = WaitForSingleObject(thread, kDumpTimeoutMs);
        if (wait != WAIT_OBJECT_0)
        {
            CloseHandle(thread);
            return DumpResult::TimedOut;
        }
        GetExitCodeThread(thread, &written);
        CloseHandle(thread);
    }
    VirtualFree(job, 0, MEM_RELEASE);
    return written == 1 ? DumpResult::Written : DumpResult::Failed;
}
} // namespace

namespace CrashReport
{
std::string GetDumpPath()
{
    return g_DumpPath;
}

void SetDumpFolder(const std::string& folderWithBackslash)
{
    const std::string path = folderWithBackslash + "minidump.dmp";
    if (folderWithBackslash.empty() || path.size() >= sizeof(g_DumpPath))
    {
        std::strcpy(g_DumpPath, ".\\minidump.dmp");
        return;
    }
    std::memcpy(g_DumpPath, path.c_str(), path.size() + 1);
}
} // namespace CrashReport

LONG WINAPI MiniDumpExceptionFilter(EXCEPTION_POINTERS* pointers)
{
    LONG result = EXCEPTION_CONTINUE_SEARCH;
    HMODULE dbgHelp = LoadSystemDbgHelp();
    auto writeDump = dbgHelp ? reinterpret_cast<MiniDumpWriteDumpFn>(
                                   reinterpret_cast<void*>(GetProcAddress(dbgHelp, "MiniDumpWriteDump")))
                             : nullptr;
    if (writeDump)
    {
        HANDLE file = CreateFileA(g_DumpPath, GENERIC_WRITE, FILE_SHARE_WRITE, nullptr, CREATE_ALWAYS,
                                  FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file != INVALID_HANDLE_VALUE)
        {
            const DumpResult dump = WriteDump(dbgHelp, writeDump, file, pointers);
            if (dump == DumpResult::TimedOut)
            {
                // The writing thread still holds the file; the process's end closes it.
                LogPrint(&g_Log, "Crash: the minidump was not finished within %lu s\n",
                         kDumpTimeoutMs / 1000);
                CallCrashHook();
                return result;
            }
            if (dump == DumpResult::Written)
                result = EXCEPTION_EXECUTE_HANDLER;
            CloseHandle(file);
        }
    }
    if (result == EXCEPTION_EXECUTE_HANDLER)
        LogPrint(&g_Log, "Crash: minidump written to \"%s\"\n", g_DumpPath);
    else
        LogPrint(&g_Log, "Crash: no minidump (DbgHelp %s, error %lu)\n", writeDump ? "found" : "missing",
                 GetLastError());
    CallCrashHook();
    return result;
}

LONG WINAPI LogExceptionFilter(EXCEPTION_POINTERS* pointers)
{
    g_Log.SetLinesLimit(-1);
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    const CONTEXT* context = pointers ? pointers->ContextRecord : nullptr;
    if (record)
    {
        LogPrint(&g_Log, "Exception Address: <0x%llx>\n",
                 static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(record->ExceptionAddress)));
        LogPrint(&g_Log, "Exception Code: %lx\n", record->ExceptionCode);
    }
    LogPrint(&g_Log, "Stack:\n");
#if defined(_M_X64) || defined(__x86_64__)
    if (context)
    {
        // The excerpt stops at the end of the stack's committed memory, which it
        // must not read past.
        MEMORY_BASIC_INFORMATION region = {};
        ULONG_PTR top = 0;
        if (VirtualQuery(reinterpret_cast<const void*>(context->Rsp), &region, sizeof(region)) ==
                sizeof(region) &&
            region.State == MEM_COMMIT)
            top = reinterpret_cast<ULONG_PTR>(region.BaseAddress) + region.RegionSize;
        const ULONG_PTR* word = reinterpret_cast<const ULONG_PTR*>(context->Rsp);
        for (int line = 0; line < 40 && reinterpret_cast<ULONG_PTR>(word) < top; ++line)
        {
            std::string text;
            for (int i = 0; i < 10 && reinterpret_cast<ULONG_PTR>(word) + sizeof(ULONG_PTR) <= top;
                 ++i, ++word)
                text += FormatString("0x%016llx ", static_cast<unsigned long long>(*word));
            LogPrint(&g_Log, "%s\n", text.c_str());
        }
        LogPrint(&g_Log, "\nRegisters: \n");
        LogPrint(&g_Log, "RAX: 0x%llx\tRBX: 0x%llx\tRCX: 0x%llx\tRDX: 0x%llx\n", context->Rax, context->Rbx,
                 context->Rcx, context->Rdx);
        LogPrint(&g_Log, "RDI: 0x%llx\tRSI: 0x%llx\tRBP: 0x%llx\tRIP: 0x%llx\tRSP: 0x%llx\n", context->Rdi,
                 context->Rsi, context->Rbp, context->Rip, context->Rsp);
        LogPrint(&g_Log, "SegCS: 0x%x\tSegDS: 0x%x\tFlags: 0x%lx\n", context->SegCs, context->SegDs,
                 context->EFlags);
    }
#endif
    CallCrashHook();
    return EXCEPTION_EXECUTE_HANDLER;
}
