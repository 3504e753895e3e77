/* A program for the wine-run test: what it is asked to do, as a test program would.
 *   wine_run_probe exit CODE          ends with CODE
 *   wine_run_probe args ARGS...       prints each argument in brackets, ends with 0
 *   wine_run_probe sleep MS CODE      sleeps MS milliseconds, ends with CODE
 *   wine_run_probe leave MARK         starts "sleep 120000 0 MARK" and ends at once (the
 *                                     test ends what it left long before that sleep)
 *   wine_run_probe await FILE MARK    ends with 0 once FILE (a Windows path) exists, with
 *                                     4 when it has not come by VERDALMONT_ENTRY_LIMIT
 *                                     seconds (five minutes without it)
 *   wine_run_probe save NAME          writes NAME into the user's Pictures, Documents and
 *                                     Desktop folders, prints each path, ends with 0
 *   wine_run_probe desktop            prints the process id of the desktop window's owner
 *                                     (Wine's desktop process), ends with 0
 *   wine_run_probe env NAME           prints the environment value NAME as the program
 *                                     sees it, ends with 0 (with 5 when it is unset)
 *   wine_run_probe start PROGRAM      writes "before\r\n", runs PROGRAM (a Windows path)
 *                                     to its end, then writes "after\nno end" on its error
 *                                     stream as these bytes, ends with 0
 */
#include <windows.h>
#include <shlobj.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

int main(int argc, char** argv)
{
    if (argc >= 3 && strcmp(argv[1], "exit") == 0)
        return (int)strtoul(argv[2], NULL, 10);
    if (argc >= 2 && strcmp(argv[1], "args") == 0)
    {
        for (int i = 2; i < argc; ++i)
            printf("[%s]\n", argv[i]);
        return 0;
    }
    if (argc >= 4 && strcmp(argv[1], "sleep") == 0)
    {
        Sleep((DWORD)strtoul(argv[2], NULL, 10));
        return (int)strtoul(argv[3], NULL, 10);
    }
    if (argc >= 3 && strcmp(argv[1], "leave") == 0)
    {
        char self[MAX_PATH];
        GetModuleFileNameA(NULL, self, MAX_PATH);
        char command[2 * MAX_PATH];
        snprintf(command, sizeof(command), "\"%s\" sleep 120000 0 %s", self, argv[2]);
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof(startup));
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info;
        if (!CreateProcessA(self, command, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
            return 2;
        printf("left process %lu running\n", (unsigned long)info.dwProcessId);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "await") == 0)
    {
        /* Until the entry's limit, which the test hands over as the time it has left. */
        const char* limit = getenv("VERDALMONT_ENTRY_LIMIT");
        const DWORD seconds = limit ? (DWORD)strtoul(limit, NULL, 10) : 300;
        const DWORD start = GetTickCount();
        while (GetTickCount() - start < seconds * 1000)
        {
            if (GetFileAttributesA(argv[2]) != INVALID_FILE_ATTRIBUTES)
                return 0;
            Sleep(100); /* how often it looks */
        }
        return 4;
    }
    if (argc >= 3 && strcmp(argv[1], "save") == 0)
    {
        const int folders[] = {CSIDL_MYPICTURES, CSIDL_PERSONAL, CSIDL_DESKTOPDIRECTORY};
        for (size_t i = 0; i < sizeof(folders) / sizeof(folders[0]); ++i)
        {
            char path[MAX_PATH];
            if (FAILED(SHGetFolderPathA(NULL, folders[i] | CSIDL_FLAG_CREATE, NULL, 0, path)))
                return 5;
            strncat(path, "\\", sizeof(path) - strlen(path) - 1);
            strncat(path, argv[2], sizeof(path) - strlen(path) - 1);
            HANDLE file = CreateFileA(path, GENERIC_WRITE, 0, NULL, CREATE_ALWAYS, 0, NULL);
            if (file == INVALID_HANDLE_VALUE)
                return 6;
            CloseHandle(file);
            printf("%s\n", path);
        }
        return 0;
    }
    if (argc >= 2 && strcmp(argv[1], "desktop") == 0)
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(GetDesktopWindow(), &owner);
        printf("%lu\n", (unsigned long)owner);
        return owner ? 0 : 8;
    }
    if (argc >= 3 && strcmp(argv[1], "env") == 0)
    {
        char value[1024] = "";
        const DWORD length = GetEnvironmentVariableA(argv[2], value, sizeof(value));
        if (length == 0 || length >= sizeof(value))
            return 5;
        printf("%s\n", value);
        return 0;
    }
    if (argc >= 3 && strcmp(argv[1], "start") == 0)
    {
        /* Straight to the handle: the C library would make each "\n" a "\r\n". */
        const HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
        DWORD written = 0;
        WriteFile(error, "before\r\n", 8, &written, NULL);
        STARTUPINFOA startup;
        ZeroMemory(&startup, sizeof(startup));
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info;
        if (CreateProcessA(argv[2], NULL, NULL, NULL, FALSE, 0, NULL, NULL, &startup, &info))
        {
            WaitForSingleObject(info.hProcess, INFINITE);
            CloseHandle(info.hThread);
            CloseHandle(info.hProcess);
        }
        WriteFile(error, "after\nno end", 12, &written, NULL);
        return 0;
    }
    fprintf(stderr, "wine_run_probe: unknown request\n");
    return 3;
}
