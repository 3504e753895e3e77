// Starts the renderer as the wallpaper and measures the processor time it takes over a
// minute in three states: running, paused by a screensaver, and with the monitor off
// (delivered as the system does: a PBT_POWERSETTINGCHANGE whose setting record lies in
// the renderer's memory).
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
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

double ProcessSeconds(HANDLE process)
{
    FILETIME created, exited, kernel, user;
    GetProcessTimes(process, &created, &exited, &kernel, &user);
    auto seconds = [](const FILETIME& t) {
        return ((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) / 1e7;
    };
    return seconds(kernel) + seconds(user);
}

// The share of one core the process used over the measuring time.
double MeasureShare(HANDLE process)
{
    const double before = ProcessSeconds(process);
    const DWORD start = GetTickCount();
    Sleep(kMeasureMilliseconds);
    const double wall = (GetTickCount() - start) / 1000.0;
    return (ProcessSeconds(process) - before) / wall;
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
    std::printf("running:           %5.1f %% of one core\n", 100.0 * MeasureShare(info.hProcess));
    std::fflush(stdout);

    HANDLE screensaver = CreateMutexA(nullptr, TRUE, "Halcyra Screensaver mutex");
    HANDLE pause = OpenEventA(EVENT_MODIFY_STATE, FALSE, "Halcyra Animated Wallpaper pause event");
    if (pause)
        SetEvent(pause);
    Sleep(3000);
    std::printf("paused:            %5.1f %% of one core\n", 100.0 * MeasureShare(info.hProcess));
    std::fflush(stdout);
    CloseHandle(screensaver);
    Sleep(3000);

    SendMonitorPower(info.hProcess, search.found, 0);
    Sleep(2000);
    std::printf("monitor off:       %5.1f %% of one core\n", 100.0 * MeasureShare(info.hProcess));
    SendMonitorPower(info.hProcess, search.found, 1);

    PostMessageA(search.found, WM_COMMAND, 1001, 0);
    WaitForSingleObject(info.hProcess, 20000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    if (pause)
        CloseHandle(pause);
    return 0;
}
