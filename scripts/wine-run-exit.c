/*
 * Runs one Windows program for wine-run.sh and hands back the program's own exit code.
 *
 *   wine-run-exit.exe PROGRAM [ARGS...]
 *   VERDALMONT_RUN_EXIT_FILE  the Unix path of the file that receives the exit code
 *
 * Wine's server ends a process by SIGKILL when its Unix side is still running down
 * half a second after its last thread ended; on a busy machine the libraries' exit
 * handlers take that long, and the loader then reports "Killed" (137) for a program
 * that had ended with code 0. The code written here is read from the program's
 * process object, and the file is written before this launcher ends itself, so how
 * this launcher's own Unix side ends changes nothing.
 *
 * The program and everything it starts run in a job that ends with this launcher:
 * what the program left running when it ended, and the program itself when the
 * launcher is killed (a time-out, Ctrl+C), is ended with it, and nothing else is.
 *
 * Built by wine-run.sh with mingw-w64 into the cache; a Windows-subsystem program, so
 * that Wine gives it no console of its own.
 */
#include <windows.h>

#include <stdio.h>
#include <stdlib.h>

typedef WCHAR*(CDECL* ToDosPath)(const char*);

/* The end of the argument starting at `p`, by the rules Windows programs split their
 * command line with (and Wine's loader quotes by). */
static const WCHAR* SkipArgument(const WCHAR* p, WCHAR* value, size_t capacity)
{
    size_t length = 0;
    int quoted = 0;
    while (*p == L' ' || *p == L'\t')
        ++p;
    while (*p && (quoted || (*p != L' ' && *p != L'\t')))
    {
        if (*p == L'\\')
        {
            size_t slashes = 0;
            while (p[slashes] == L'\\')
                ++slashes;
            const size_t kept = p[slashes] == L'"' ? slashes / 2 : slashes;
            for (size_t i = 0; i < kept; ++i)
                if (length + 1 < capacity)
                    value[length++] = L'\\';
            p += slashes;
            if (p[0] == L'"' && slashes % 2 == 1)
            {
                if (length + 1 < capacity)
                    value[length++] = L'"';
                ++p;
            }
            continue;
        }
        if (*p == L'"')
            quoted = !quoted;
        else if (length + 1 < capacity)
            value[length++] = *p;
        ++p;
    }
    if (capacity)
        value[length] = 0;
    return p;
}

static WCHAR* DosPath(const char* unixPath)
{
    const ToDosPath toDos =
        (ToDosPath)(void*)GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_dos_file_name");
    return toDos ? toDos(unixPath) : NULL;
}

static void Fail(const char* what)
{
    char text[512];
    snprintf(text, sizeof(text), "wine-run: %s (error %lu)\n", what, (unsigned long)GetLastError());
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
    TerminateProcess(GetCurrentProcess(), 125);
}

int WINAPI WinMain(HINSTANCE instance, HINSTANCE previous, LPSTR commandLine, int show)
{
    (void)instance;
    (void)previous;
    (void)commandLine;
    (void)show;

    char exitFile[4096];
    const DWORD exitFileLength =
        GetEnvironmentVariableA("VERDALMONT_RUN_EXIT_FILE", exitFile, sizeof(exitFile));
    if (exitFileLength == 0 || exitFileLength >= sizeof(exitFile))
        Fail("VERDALMONT_RUN_EXIT_FILE is not set");
    SetEnvironmentVariableA("VERDALMONT_RUN_EXIT_FILE", NULL);
    WCHAR* exitPath = DosPath(exitFile);
    if (!exitPath)
        Fail("no Windows path for the exit code file");

    /* Our own name, then the program as the caller named it (a Unix path). */
    static WCHAR program[32768];
    const WCHAR* rest = SkipArgument(GetCommandLineW(), program, 32768);
    rest = SkipArgument(rest, program, 32768);
    char programUnix[32768];
    if (!program[0] ||
        !WideCharToMultiByte(CP_UTF8, 0, program, -1, programUnix, sizeof(programUnix), NULL, NULL))
        Fail("no program named");
    WCHAR* programPath = DosPath(programUnix);
    if (!programPath)
        Fail("no Windows path for the program");

    /* The command line Wine's loader gives a program started from Unix: its Windows
     * path in quotes, then the arguments exactly as they came. */
    const size_t size = wcslen(programPath) + wcslen(rest) + 3;
    WCHAR* line = (WCHAR*)HeapAlloc(GetProcessHeap(), 0, size * sizeof(WCHAR));
    if (!line)
        Fail("out of memory");
    _snwprintf(line, size, L"\"%s\"%s", programPath, rest);
    line[size - 1] = 0;

    HANDLE job = CreateJobObjectA(NULL, NULL);
    JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits;
    ZeroMemory(&limits, sizeof(limits));
    limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
    if (!job || !SetInformationJobObject(job, JobObjectExtendedLimitInformation, &limits, sizeof(limits)))
        Fail("cannot create the job for the program");

    /* The program writes where our caller reads (files wine-run.sh follows). */
    STARTUPINFOW startup;
    ZeroMemory(&startup, sizeof(startup));
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    HANDLE handles[3] = {startup.hStdInput, startup.hStdOutput, startup.hStdError};
    for (int i = 0; i < 3; ++i)
        if (handles[i] && handles[i] != INVALID_HANDLE_VALUE)
            SetHandleInformation(handles[i], HANDLE_FLAG_INHERIT, HANDLE_FLAG_INHERIT);

    /* Suspended until it is in the job, so that nothing it starts escapes it. A console
     * program gets a console without a window, as Wine gives one started from Unix. */
    PROCESS_INFORMATION info;
    ZeroMemory(&info, sizeof(info));
    /* On a busy machine Wine now and then fails to bring a new process up at all
     * (ERROR_INTERNAL_ERROR, nothing of the program ran): that start is tried again, a
     * few times and said so. Any other refusal is the program's or its path's, and final.
     * VERDALMONT_RUN_EXIT_REFUSE_STARTS=N makes the first N starts fail so, for the
     * launcher's test. */
    char refuse[16];
    int refused = GetEnvironmentVariableA("VERDALMONT_RUN_EXIT_REFUSE_STARTS", refuse, sizeof(refuse))
                      ? atoi(refuse)
                      : 0;
    SetEnvironmentVariableA("VERDALMONT_RUN_EXIT_REFUSE_STARTS", NULL);
    for (int attempt = 1;; ++attempt)
    {
        BOOL started = FALSE;
        if (refused > 0)
        {
            --refused;
            SetLastError(ERROR_INTERNAL_ERROR);
        }
        else
            started = CreateProcessW(programPath, line, NULL, NULL, TRUE, CREATE_SUSPENDED | CREATE_NO_WINDOW,
                                     NULL, NULL, &startup, &info);
        if (started)
            break;
        const DWORD error = GetLastError();
        if (error != ERROR_INTERNAL_ERROR || attempt == 5)
            Fail("cannot start the program");
        char text[128];
        snprintf(text, sizeof(text), "wine-run: the program did not start (error %lu), starting it again\n",
                 (unsigned long)error);
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, (DWORD)strlen(text), &written, NULL);
        Sleep(500);
    }
    if (!AssignProcessToJobObject(job, info.hProcess))
    {
        TerminateProcess(info.hProcess, 125);
        Fail("cannot put the program into its job");
    }
    ResumeThread(info.hThread);
    CloseHandle(info.hThread);

    WaitForSingleObject(info.hProcess, INFINITE);
    DWORD code = 1;
    GetExitCodeProcess(info.hProcess, &code);

    HANDLE file = CreateFileW(exitPath, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, NULL);
    if (file != INVALID_HANDLE_VALUE)
    {
        char text[32];
        const int length = snprintf(text, sizeof(text), "%lu\n", (unsigned long)code);
        DWORD written = 0;
        WriteFile(file, text, (DWORD)length, &written, NULL);
        FlushFileBuffers(file);
        CloseHandle(file);
    }
    /* Ends without the exit path (see above); the job goes with us. */
    TerminateProcess(GetCurrentProcess(), code);
    return (int)code;
}
