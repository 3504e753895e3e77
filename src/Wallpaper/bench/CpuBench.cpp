// Starts the renderer as the wallpaper and measures the processor time it takes over a
// minute in three states: running, paused by a screensaver, and with the monitor off
// (delivered as the system does: a PBT_POWERSETTINGCHANGE whose setting record lies in
// the renderer's memory).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace
{
const GUID kMonitorPowerOn = {0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};
constexpr DWORD kMeasureMilliseconds = 60000;

std::string RendererPath()
{
    std::string path = VERDALMONT_RENDERER;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    std::replace(path.begin(), path.end(), '/', '\\');
    return path;
}

// Wine reports no processor times of another process, so the renderer's are read from
// the host's process table (drive Z: is the host's root), found by its command line.
int FindHostProcess()
{
    WIN32_FIND_DATAA entry = {};
    HANDLE find = FindFirstFileA("Z:\\proc\\*", &entry);
    int found = 0;
    for (BOOL more = find != INVALID_HANDLE_VALUE; more && !found; more = FindNextFileA(find, &entry))
    {
        const int pid = std::atoi(entry.cFileName);
        if (pid <= 0)
            continue;
        std::ifstream file(std::string("Z:\\proc\\") + entry.cFileName + "\\cmdline", std::ios::binary);
        std::string line((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        if (line.find("Verdalmont 3D Screensaver.exe") != std::string::npos &&
            line.find("/w") != std::string::npos)
            found = pid;
    }
    if (find != INVALID_HANDLE_VALUE)
        FindClose(find);
    return found;
}

double ProcessSeconds(int hostPid)
{
    std::ifstream file("Z:\\proc\\" + std::to_string(hostPid) + "\\stat");
    std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    // Fields 14 and 15 (user and system time in clock ticks) follow the name in parentheses.
    const std::size_t close = stat.rfind(')');
    if (close == std::string::npos)
        return 0.0;
    std::istringstream fields(stat.substr(close + 2));
    std::string field;
    double ticks = 0.0;
    for (int index = 3; index <= 15 && fields >> field; ++index)
        if (index >= 14)
            ticks += std::atof(field.c_str());
    return ticks / 100.0;
}

// The share of one core the process used over the measuring time.
double MeasureShare(int hostPid)
{
    const double before = ProcessSeconds(hostPid);
    const DWORD start = GetTickCount();
    Sleep(kMeasureMilliseconds);
    const double wall = (GetTickCount() - start) / 1000.0;
    return (ProcessSeconds(hostPid) - before) / wall;
}

struct Search
{
    DWORD process;
    HWND found;
};

BOOL CALLBACK FindDeviceWindow(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<Search*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (owner == search->process && std::strcmp(name, "Direct3D Window") == 0)
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}

void SendMonitorPower(HANDLE process, HWND window, DWORD state)
{
    BYTE record[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(record);
    setting->PowerSetting = kMonitorPowerOn;
    setting->DataLength = sizeof(DWORD);
    std::memcpy(setting->Data, &state, sizeof(state));
    void* remote = VirtualAllocEx(process, nullptr, sizeof(record), MEM_COMMIT, PAGE_READWRITE);
    if (!remote || !WriteProcessMemory(process, remote, record, sizeof(record), nullptr))
    {
        std::printf("cannot place the power setting record in the renderer\n");
        return;
    }
    DWORD_PTR result = 0;
    SendMessageTimeoutA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE, reinterpret_cast<LPARAM>(remote),
                        SMTO_NORMAL, 5000, &result);
    VirtualFreeEx(process, remote, 0, MEM_RELEASE);
}
} // namespace

int main()
{
    const std::string path = RendererPath();
    std::string command = "\"" + path + "\" /w";
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    SetEnvironmentVariableA("VERDALMONT_HEADLESS", "1");
    if (!CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
    {
        std::printf("cannot start %s\n", path.c_str());
        return 1;
    }
    Search search = {info.dwProcessId, nullptr};
    for (int i = 0; i < 600 && !search.found; ++i)
    {
        Sleep(100);
        EnumWindows(FindDeviceWindow, reinterpret_cast<LPARAM>(&search));
    }
    Sleep(8000);
    const int hostPid = FindHostProcess();
    std::printf("renderer: host process %d\n", hostPid);
    std::printf("running:           %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    std::fflush(stdout);

    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    if (pause)
        SetEvent(pause);
    Sleep(3000);
    std::printf("paused:            %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    std::fflush(stdout);
    CloseHandle(screensaver);
    Sleep(3000);

    SendMonitorPower(info.hProcess, search.found, 0);
    Sleep(2000);
    std::printf("monitor off:       %5.1f %% of one core\n", 100.0 * MeasureShare(hostPid));
    SendMonitorPower(info.hProcess, search.found, 1);

    PostMessageA(search.found, WM_COMMAND, 1001, 0);
    WaitForSingleObject(info.hProcess, 20000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (pause)
        CloseHandle(pause);
    return 0;
}
