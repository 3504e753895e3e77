#include "SinkRecording.h"

#include "EntryLimit.h"

#include <windows.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

namespace SinkRecording
{
namespace
{
constexpr double kRate = 44100.0;

// The Unix path Wine maps a Windows path to; empty outside Wine.
std::string UnixPath(const std::string& windowsPath)
{
    using ToUnix = char*(CDECL*)(const WCHAR*);
    const auto toUnix = reinterpret_cast<ToUnix>(
        reinterpret_cast<void*>(GetProcAddress(GetModuleHandleA("kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix)
        return std::string();
    std::wstring wide(windowsPath.begin(), windowsPath.end());
    char* unix = toUnix(wide.c_str());
    if (!unix)
        return std::string();
    std::string result(unix);
    HeapFree(GetProcessHeap(), 0, unix);
    return result;
}

bool Exists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadText(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}
} // namespace

Stereo RecordStereo(const std::string& file, double seconds, std::string* pError)
{
    const std::string error = file + ".error";
    DeleteFileA(file.c_str());
    DeleteFileA(error.c_str());
    const std::string target = UnixPath(file);
    if (target.empty())
    {
        *pError = "no Unix path for " + file + " (not running under Wine?)";
        return {};
    }
    if (!GetEnvironmentVariableA("PULSE_SERVER", nullptr, 0))
    {
        *pError = "no sound server (PULSE_SERVER unset)";
        return {};
    }
    // A host program started from here has no Windows process to wait for: the
    // recorder names the file only when the recording is whole. It waits for the sound
    // server no longer than this entry may.
    // It gives up a little before this wait, for its own reason to reach the test.
    constexpr DWORD kRecorderAheadMilliseconds = 3000;
    const DWORD limit = EntryLimit::Remaining();
    const DWORD recorderSeconds =
        limit > 2 * kRecorderAheadMilliseconds ? (limit - kRecorderAheadMilliseconds) / 1000 : 1;
    char command[2048];
    std::snprintf(command, sizeof(command), "Z:\\usr\\bin\\bash \"%s\" \"%s\" %.2f %lu",
                  VERDALMONT_SINK_RECORDER, target.c_str(), seconds,
                  static_cast<unsigned long>(recorderSeconds));
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessA(nullptr, command, nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info))
    {
        *pError = "the sink recorder could not be started: error " + std::to_string(GetLastError());
        return {};
    }
    if (info.hThread)
        CloseHandle(info.hThread);
    if (info.hProcess)
        CloseHandle(info.hProcess);
    constexpr DWORD kLookMilliseconds = 50; // how often the recording's file is looked for
    const DWORD start = GetTickCount();
    while (!Exists(file) && !Exists(error))
    {
        if (GetTickCount() - start > limit)
        {
            *pError = "no recording of " + std::to_string(seconds) + " s of the sink in " + file + " after " +
                      std::to_string(limit / 1000) + " s";
            return {};
        }
        Sleep(kLookMilliseconds);
    }
    if (Exists(error))
    {
        *pError = "the sink recorder: " + ReadText(error);
        return {};
    }

    std::ifstream in(file, std::ios::binary);
    if (!in)
    {
        *pError = "parec left no recording";
        return {};
    }
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Stereo stereo;
    stereo.left.resize(bytes.size() / 4);
    stereo.right.resize(bytes.size() / 4);
    for (size_t i = 0; i < stereo.left.size(); ++i)
    {
        const auto left = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[4 * i]) |
                                                    (static_cast<std::uint8_t>(bytes[4 * i + 1]) << 8));
        const auto right = static_cast<std::int16_t>(static_cast<std::uint8_t>(bytes[4 * i + 2]) |
                                                     (static_cast<std::uint8_t>(bytes[4 * i + 3]) << 8));
        stereo.left[i] = left / 32768.0;
        stereo.right[i] = right / 32768.0;
    }
    // A sink that nothing plays into falls idle and its monitor delivers little or
    // nothing: a short recording is silence, not a fault.
    return stereo;
}

std::vector<double> Record(const std::string& file, double seconds, std::string* pError)
{
    const Stereo stereo = RecordStereo(file, seconds, pError);
    std::vector<double> mono(stereo.left.size());
    for (size_t i = 0; i < mono.size(); ++i)
        mono[i] = (stereo.left[i] + stereo.right[i]) / 2.0;
    return mono;
}

double Rms(const std::vector<double>& mono, double skipSeconds)
{
    const size_t first = static_cast<size_t>(skipSeconds * kRate);
    if (mono.size() <= first)
        return 0.0;
    double sum = 0.0;
    for (size_t i = first; i < mono.size(); ++i)
        sum += mono[i] * mono[i];
    return std::sqrt(sum / static_cast<double>(mono.size() - first));
}
} // namespace SinkRecording
