// The renderer's start against the floor: the time from CreateProcess to the first
// frame of an empty Direct3D 9 program (empty_start) presented, and to the renderer's
// first shore frame presented (its log's line for it, polled every 5 ms), taken in turns
// on the same machine so that both see the same load. Prints each pair, the medians and
// the spread; asserts nothing.
//   startup_bench [pairs] [renderer.exe ...]   (more renderers are taken in the same
//                                               turns, e.g. an older build beside this;
//                                               each turn starts with the next program,
//                                               the empty one included, and every other
//                                               round of turns runs backwards; take a
//                                               multiple of twice the programs' count)
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "RendererProcess.h"

namespace
{
constexpr DWORD kRendererLimit = 120000;
constexpr DWORD kPollMilliseconds = 5;
// Logged once the first shore frame was presented; the line before it is logged when
// that frame's drawing ends.
constexpr const char* kShownLine = "First frame shown";
constexpr const char* kDrawnLine = "Total video memory used";
// A build that draws its first frame but never says it was shown is given up on.
constexpr double kShownLineWait = 15000.0;

double Now()
{
    LARGE_INTEGER count, frequency;
    QueryPerformanceCounter(&count);
    QueryPerformanceFrequency(&frequency);
    return static_cast<double>(count.QuadPart) / static_cast<double>(frequency.QuadPart);
}

std::string OwnFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path);
    return folder.substr(0, folder.find_last_of('\\') + 1);
}

// Milliseconds to the empty program's first frame; negative when it failed.
double EmptyStart()
{
    const char* eventName = "VerdalmontStartupBenchFirstFrame";
    HANDLE shown = CreateEventA(nullptr, TRUE, FALSE, eventName);
    const std::string program = OwnFolder() + "empty_start.exe";
    std::string command = "\"" + program + "\" " + eventName;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    const double start = Now();
    if (!CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &info))
    {
        CloseHandle(shown);
        return -1.0;
    }
    HANDLE handles[] = {shown, info.hProcess};
    const DWORD which = WaitForMultipleObjects(2, handles, FALSE, 60000);
    const double elapsed = (Now() - start) * 1000.0;
    WaitForSingleObject(info.hProcess, 20000);
    CloseHandle(info.hThread);
    CloseHandle(info.hProcess);
    CloseHandle(shown);
    return which == WAIT_OBJECT_0 ? elapsed : -1.0;
}

// Milliseconds of the day of a log line ("HH:MM:SS:mmmm - text"), the first line when
// `text` is empty; negative when the log has no such line.
double LogLineTime(const std::string& log, const std::string& text)
{
    const std::size_t at = text.empty() ? 0 : log.find(text);
    if (at == std::string::npos)
        return -1.0;
    const std::size_t line = text.empty() ? 0 : log.rfind('\n', at) + 1;
    unsigned h = 0, m = 0, sec = 0, ms = 0;
    if (std::sscanf(log.c_str() + line, "%u:%u:%u:%u", &h, &m, &sec, &ms) != 4)
        return -1.0;
    return ((h * 60.0 + m) * 60.0 + sec) * 1000.0 + ms;
}

// The renderer's own split of its start, from its log: main to the device, and the
// device to the first frame shown.
struct Split
{
    double toDevice = -1.0;
    double toFrame = -1.0;
};

Split SplitOf(const std::string& log)
{
    const double start = LogLineTime(log, std::string());
    const double device = LogLineTime(log, "Using device:");
    const double frame = LogLineTime(log, kShownLine);
    Split split;
    if (start >= 0.0 && device >= start && frame >= device)
    {
        split.toDevice = device - start;
        split.toFrame = frame - device;
    }
    return split;
}

// Milliseconds to the renderer's first shore frame shown; negative when it failed.
double RendererStart(const std::string& program, Split* split)
{
    RendererProcess::DeleteLog();
    const double start = Now();
    RendererProcess::CRun run("/s", "", false, program);
    if (!run.Started())
        return -1.0;
    double elapsed = -1.0;
    double drawn = -1.0;
    while ((Now() - start) * 1000.0 < kRendererLimit && run.IsRunning())
    {
        const std::string log = RendererProcess::ReadLog();
        if (log.find(kShownLine) != std::string::npos)
        {
            elapsed = (Now() - start) * 1000.0;
            *split = SplitOf(log);
            break;
        }
        if (drawn < 0.0 && log.find(kDrawnLine) != std::string::npos)
            drawn = Now();
        if (drawn >= 0.0 && (Now() - drawn) * 1000.0 > kShownLineWait)
        {
            std::printf("(no \"%s\" line: a build that does not log it?) ", kShownLine);
            break;
        }
        Sleep(kPollMilliseconds);
    }
    // Closed as a user closes it, so that the next start finds no run to replace.
    run.Post(WM_CLOSE, 0, 0);
    run.WaitExit(20000);
    return elapsed;
}

double Median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2.0;
}

// "lowest-highest" of the values.
std::string Spread(const std::vector<double>& values)
{
    if (values.empty())
        return "-";
    const auto range = std::minmax_element(values.begin(), values.end());
    char text[64];
    std::snprintf(text, sizeof(text), "%.0f-%.0f", *range.first, *range.second);
    return text;
}
} // namespace

int main(int argc, char** argv)
{
    const int pairs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    std::vector<std::string> renderers;
    for (int i = 2; i < argc; ++i)
        renderers.push_back(argv[i]);
    if (renderers.empty())
        renderers.push_back(RendererProcess::RendererPath());

    std::vector<double> empty;
    std::vector<std::vector<double>> shore(renderers.size());
    // Each pair's ratio, the renderer's start over the empty program's in the same turn.
    std::vector<std::vector<double>> ratios(renderers.size());
    std::vector<std::vector<double>> toDevice(renderers.size()), toFrame(renderers.size());
    // Program 0 is the empty one, 1 to N the renderers.
    const std::size_t programs = renderers.size() + 1;
    for (int turn = 0; turn < pairs; ++turn)
    {
        // The order turns with each turn, the empty program's place too, and runs backwards
        // every other round of turns: a start right after another renderer's end is
        // slower, and each renderer must follow each other one equally often.
        double floor = -1.0;
        std::vector<double> times(renderers.size(), -1.0);
        std::vector<Split> splits(renderers.size());
        std::printf("turn %d:", turn + 1);
        for (std::size_t k = 0; k < programs; ++k)
        {
            const std::size_t round = static_cast<std::size_t>(turn) / programs;
            const std::size_t place = round % 2 ? programs - 1 - k : k;
            const std::size_t p = (place + static_cast<std::size_t>(turn)) % programs;
            if (p == 0)
            {
                floor = EmptyStart();
                std::printf(" empty Direct3D 9 program %.0f ms;", floor);
                continue;
            }
            const std::size_t r = p - 1;
            times[r] = RendererStart(renderers[r], &splits[r]);
            std::printf(" renderer %zu %.0f ms (main to device %.0f, device to frame shown %.0f);", r + 1,
                        times[r], splits[r].toDevice, splits[r].toFrame);
        }
        if (floor > 0.0)
            empty.push_back(floor);
        for (std::size_t r = 0; r < renderers.size(); ++r)
        {
            if (times[r] > 0.0)
                shore[r].push_back(times[r]);
            if (times[r] > 0.0 && floor > 0.0)
                ratios[r].push_back(times[r] / floor);
            if (splits[r].toDevice >= 0.0)
            {
                toDevice[r].push_back(splits[r].toDevice);
                toFrame[r].push_back(splits[r].toFrame);
            }
        }
        std::printf("\n");
        std::fflush(stdout);
    }
    const double floor = Median(empty);
    std::printf("median of %zu: empty Direct3D 9 program %.0f ms (spread %s)\n", empty.size(), floor,
                Spread(empty).c_str());
    for (std::size_t r = 0; r < renderers.size(); ++r)
    {
        const double time = Median(shore[r]);
        std::printf("median of %zu: renderer %zu (%s) %.0f ms (spread %s), %.2f times the empty program's "
                    "median; median of the pairs' ratios %.2f (spread %.2f-%.2f); by its log: main to device "
                    "%.0f ms, device to first frame shown %.0f ms\n",
                    shore[r].size(), r + 1, renderers[r].c_str(), time, Spread(shore[r]).c_str(),
                    floor > 0.0 ? time / floor : 0.0, Median(ratios[r]),
                    ratios[r].empty() ? 0.0 : *std::min_element(ratios[r].begin(), ratios[r].end()),
                    ratios[r].empty() ? 0.0 : *std::max_element(ratios[r].begin(), ratios[r].end()),
                    Median(toDevice[r]), Median(toFrame[r]));
    }
    return 0;
}
