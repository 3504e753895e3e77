// The watch over a restarted run's end: a run still there when its time is up says so
// in its log file (let go for the next run, unless the next run writes it now) and
// ends with the watchdog's exit code; the tray's Restart arms that watch. The stuck run
// is a small program of its own (end_watchdog_probe), since the watchdog ends the
// process it watches and Restart starts the program it runs in again.
#include <gtest/gtest.h>

#include <windows.h>

#include <share.h>

#include <cstdio>
#include <string>

#include "Engine/Wallpaper/EndWatchdog.h"
#include "EntryLimit.h"
#include "TestSupport.h"

namespace
{
std::string ProbePath()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, sizeof(path));
    std::string folder(path);
    return folder.substr(0, folder.find_last_of("\\/") + 1) + "end_watchdog_probe.exe";
}

// Runs the probe with `arguments` and returns its exit code: STILL_ACTIVE (259) when it
// was still running at the entry's limit, and was ended then.
DWORD RunProbe(const std::string& arguments)
{
    const std::string program = ProbePath();
    std::string command = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
    {
        ADD_FAILURE() << program << " (" << GetLastError() << ")";
        return ~0u;
    }
    CloseHandle(info.hThread);
    WaitForSingleObject(info.hProcess, EntryLimit::Remaining());
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(info.hProcess, &code);
    if (code == STILL_ACTIVE)
        TerminateProcess(info.hProcess, 1);
    CloseHandle(info.hProcess);
    return code;
}
} // namespace

TEST(EndWatchdog, AStuckRunSaysSoInItsLogUnlessTheNextRunWritesItAndEnds)
{
    const std::string earlier = "10:00:00:0000 - Restarting \"renderer\" /w ... succeeded\n";
    const std::string line = "Restart: stuck in the close";
    const struct
    {
        const char* name;
        bool nextRunWrites; // the file held open for writing, as a new run's log holds it
    } cases[] = {{"nobody writes the log", false}, {"the next run writes the log", true}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        CScratchFolder folder("end-watchdog");
        const std::string path = folder.Write("Verdalmont.log", earlier);
        std::FILE* nextRun = c.nextRunWrites ? _fsopen(path.c_str(), "a", _SH_DENYWR) : nullptr;
        ASSERT_EQ(c.nextRunWrites, nextRun != nullptr);

        const DWORD code = RunProbe("1 \"" + path + "\" \"" + line + "\"");
        if (nextRun)
            std::fclose(nextRun);

        EXPECT_EQ(EndWatchdog::kStuckExitCode, code) << "0: the stuck run went on; 259: it still ran";
        const std::string log = ReadWholeFile(path);
        EXPECT_EQ(0u, log.find(earlier)) << "the earlier lines stay first: " << log;
        if (c.nextRunWrites)
            EXPECT_EQ(earlier, log) << "the next run's file is left alone";
        else
            EXPECT_NE(std::string::npos, log.find(" - " + line + "\n", earlier.size())) << log;
    }
}

// The tray's Restart itself, in a run whose close then never ends: the watch it arms
// before it hands over ends the run, and the log it let go says why.
TEST(EndWatchdog, ARestartedRunThatNeverEndsIsEndedByTheWatchRestartArmed)
{
    CScratchFolder folder("end-watchdog-restart");
    const std::string path = folder.Path() + "Verdalmont.log";
    const DWORD code = RunProbe("restart \"" + path + "\"");
    const std::string log = ReadWholeFile(path);
    EXPECT_EQ(EndWatchdog::kStuckExitCode, code) << "259: nothing ended the run\n" << log;
    const std::size_t handOver = log.find("end_watchdog_probe.exe\" /w ... succeeded");
    ASSERT_NE(std::string::npos, handOver) << "the new run was started: " << log;
    const std::string why =
        " - Restart: this run did not end within 30 s of handing over; ending it (exit code 3)";
    EXPECT_NE(std::string::npos, log.find(why, handOver)) << log;
}
