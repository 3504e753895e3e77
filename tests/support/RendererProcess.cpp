/*
 * Starts a renderer process, drives it with window messages, and judges it by what can be seen
 * from outside: its windows, exit code, log file, registry values and pictures. A CRun owns the
 * process and main thread handles from CreateProcess to its destructor, and its methods find the
 * device window by process id and class name. The waits poll against a tick count. Log, settings
 * and pictures lie at fixed places shared by successive runs, so what an earlier run left must be
 * cleared before the next one starts. Pictures are decoded through the shared test device into
 * plain pixels, which the brightness helpers scan.
 */
#include "RendererProcess.h"

#include <d3dx9.h>
#include <gtest/gtest.h>
#include <shlobj.h>
#include <tlhelp32.h>

#include <algorithm>
#include <cstdio>
#include <cctype>
#include <cstring>
#include <fstream>
#include <iterator>

#include "Engine/Utils/UserFolder.h"
#include "EntryLimit.h"
#include "TestDevice.h"

namespace RendererProcess
{
const char* const kSettingsKey = "Software\\Halcyra\\Verdalmont 3D Screensaver";
const char* const kMakerKey = "Software\\Halcyra";

// The build names the renderer by its host path, which Wine shows on drive Z.
std::string RendererPath()
{
    std::string path = VERDALMONT_RENDERER;
    if (!path.empty() && path[0] == '/')
        path = "Z:" + path;
    // With the prefix, "/build/a.exe" ends as "Z:\build\a.exe"; a path that already has a drive
    // letter only gets its slashes turned.
    for (char& c : path)
        if (c == '/')
            c = '\\';
    return path;
}

namespace
{
const char* const kRendererFile = "Verdalmont 3D Screensaver.exe";
// How often a wait looks again at the windows or the log: often enough not to add to
// a case's time, seldom enough not to take the renderer's.
constexpr DWORD kPollMilliseconds = 50;
// A key pressed until the run ends is pressed again after this: a press the run took
// before it could act on it (while loading) is not lost.
constexpr DWORD kPressAgainMilliseconds = 500;
// The power setting of the monitor's state (GUID_MONITOR_POWER_ON).
const GUID kMonitorPowerSetting = {
    0x02731015, 0x4510, 0x4526, {0x99, 0xE6, 0xE5, 0xA1, 0x7E, 0xBD, 0x1A, 0xEA}};

// Question and answer in one record, because EnumWindows hands its callback a single LPARAM.
// `found` has to start as null: the callback writes it only on a match.
struct WindowSearch
{
    DWORD process;
    const char* className;
    bool visibleOnly;
    HWND found;
};

// Returning FALSE ends the enumeration, so the first match wins; TRUE moves on to the next window.
// A class name is cut to 63 characters by the buffer.
BOOL CALLBACK FindWindowOf(HWND window, LPARAM parameter)
{
    auto* search = reinterpret_cast<WindowSearch*>(parameter);
    DWORD owner = 0;
    GetWindowThreadProcessId(window, &owner);
    char name[64] = {};
    GetClassNameA(window, name, sizeof(name));
    if (owner == search->process && std::strcmp(name, search->className) == 0 &&
        (!search->visibleOnly || IsWindowVisible(window)))
    {
        search->found = window;
        return FALSE;
    }
    return TRUE;
}
} // namespace

// When the process cannot be started, m_Info stays all zero, and the null process handle is what
// Started, IsRunning, WaitExit and the destructor test for.
CRun::CRun(const std::string& arguments, const std::string& folder, bool loadingShots,
           const std::string& program)
{
    const std::string path = program.empty() ? RendererPath() : program;
    // The path is quoted because it may hold spaces, which would otherwise split it into several
    // arguments.
    std::string command = "\"" + path + "\" " + arguments;
    // A run without "/w" or "/W" anywhere in its arguments counts as a screensaver run; the
    // destructor needs this to know whether to give the system flag back.
    m_bScreensaver = arguments.find("/w") == std::string::npos && arguments.find("/W") == std::string::npos;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    // The child gets a copy of this process's environment, as CreateProcessA is given none of its
    // own, so the variables must be set before the call. A null value removes the variable.
    SetEnvironmentVariableA("VERDALMONT_LOADING_SHOTS", loadingShots ? "1" : nullptr);
    SetEnvironmentVariableA("VERDALMONT_HEADLESS", "1");
    if (!CreateProcessA(path.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr,
                        folder.empty() ? nullptr : folder.c_str(), &startup, &m_Info))
        m_Info = {};
    // Taken out again at once, so that a process started later by the test does not inherit it.
    SetEnvironmentVariableA("VERDALMONT_LOADING_SHOTS", nullptr);
    // The main thread is kept: it is the one that draws, and its work is a sign of
    // progress (WaitExitWhileDrawing).
}

bool RemoveDataResource(const std::string& program, const char* name, std::string* error)
{
    // The resource's name is renamed in place in the copy's resource directory (a
    // counted UTF-16 string): the program no longer finds it by that name. (Removing it
    // through UpdateResource leaves it findable in the copies Wine writes.) Only the
    // last character changes, to one that sorts after every letter, so the directory's
    // order, which lookups rely on, holds for the other names.
    std::string bytes;
    {
        // The inner block closes the input before the same file is opened again for writing, and
        // truncated, further down.
        std::ifstream in(program, std::ios::binary);
        if (!in)
        {
            *error = "cannot open " + program;
            return false;
        }
        bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The count in front of the name is 16 bits wide, which sets the upper bound.
    const std::size_t length = std::strlen(name);
    if (length == 0 || length > 0xFFFF)
    {
        *error = "no resource name";
        return false;
    }
    // Builds the name as the directory stores it: the count, low byte first, then upper-case
    // letters of two bytes each. "ab" becomes 02 00 41 00 42 00. The count in front keeps a longer
    // name with the same beginning from matching.
    std::string counted;
    counted.push_back(static_cast<char>(length & 0xFF));
    counted.push_back(static_cast<char>(length >> 8));
    for (std::size_t i = 0; i < length; ++i)
    {
        counted.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(name[i]))));
        counted.push_back('\0');
    }
    // The bytes must occur exactly once in the whole file. With a second match there would be no
    // telling which one is the directory's entry, so nothing is changed then.
    const std::size_t at = bytes.find(counted);
    if (at == std::string::npos || bytes.find(counted, at + 1) != std::string::npos)
    {
        *error = std::string(at == std::string::npos ? "no resource " : "more than one resource ") + name +
                 " in " + program;
        return false;
    }
    // The low byte of the last letter: for "ab" the six bytes put it at offset 4. Length and file
    // size stay the same, so no offset in the program moves.
    bytes[at + counted.size() - 2] = '~';
    std::ofstream out(program, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out)
    {
        *error = "cannot write " + program;
        return false;
    }
    return true;
}

// Closing a handle does not end a process, so a run still going is terminated first. The thread
// handle is closed before the early return, the process handle last because the steps between need
// it.
CRun::~CRun()
{
    if (m_Info.hThread)
        CloseHandle(m_Info.hThread);
    if (!m_Info.hProcess)
        return;
    if (IsRunning())
    {
        TerminateProcess(m_Info.hProcess, 99);
        // TerminateProcess may return before the process is gone; the wait lets it end before the
        // screensaver flag is reset.
        WaitForSingleObject(m_Info.hProcess, EntryLimit::Remaining());
        if (m_bScreensaver)
            SystemParametersInfoA(SPI_SETSCREENSAVERRUNNING, FALSE, nullptr, 0);
    }
    CloseHandle(m_Info.hProcess);
}

// A process handle is signalled once the process has ended, so a wait of zero that times out means
// it still runs. The exit code would be ambiguous, since a program can itself return the value of
// STILL_ACTIVE.
bool CRun::IsRunning() const
{
    return m_Info.hProcess && WaitForSingleObject(m_Info.hProcess, 0) == WAIT_TIMEOUT;
}

// A run that never started also gives STILL_ACTIVE, so Started tells the two cases apart. With 0
// milliseconds this just reads the code without waiting.
DWORD CRun::WaitExit(DWORD milliseconds) const
{
    if (!m_Info.hProcess)
        return STILL_ACTIVE;
    WaitForSingleObject(m_Info.hProcess, milliseconds);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(m_Info.hProcess, &code);
    return code;
}

// Hidden windows count too, so the device window is found before it is shown.
HWND CRun::Window(DWORD milliseconds) const
{
    return WindowOfClass("Direct3D Window", false, milliseconds);
}

HWND TopWindowOf(DWORD process, const char* className, bool visibleOnly)
{
    WindowSearch search = {process, className, visibleOnly, nullptr};
    // The return value is not used: EnumWindows also returns FALSE when the callback stopped it on
    // a match. `found` alone tells the outcome.
    EnumWindows(FindWindowOf, reinterpret_cast<LPARAM>(&search));
    return search.found;
}

std::string CRun::DescribeWindow(HWND window) const
{
    char name[64] = "";
    GetClassNameA(window, name, sizeof(name));
    // Stays 0 when the handle no longer names a window, and the text then ends in "gone".
    DWORD process = 0;
    const DWORD thread = GetWindowThreadProcessId(window, &process);
    char text[200];
    std::snprintf(text, sizeof(text), "the window %p of class \"%s\" (process %lu, thread %lu%s)",
                  static_cast<void*>(window), name, static_cast<unsigned long>(process),
                  static_cast<unsigned long>(thread), IsWindow(window) ? "" : ", gone");
    return text;
}

std::string CRun::DescribeMissingWindow() const
{
    std::string text = "the run (process " + std::to_string(m_Info.dwProcessId) + ", " +
                       (IsRunning() ? "running" : "ended") + ") has no top-level \"Direct3D Window\"; its windows:";
    // A lambda without captures is needed to convert to the callback type EnumWindows takes, so
    // the process id and the collected names travel through the LPARAM.
    struct Listing
    {
        DWORD process;
        std::string names;
    } listing = {m_Info.dwProcessId, ""};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            Listing& listing = *reinterpret_cast<Listing*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != listing.process)
                return TRUE;
            char name[64] = "";
            GetClassNameA(window, name, sizeof(name));
            listing.names += std::string(" \"") + name + "\"";
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&listing));
    return text + (listing.names.empty() ? " none" : listing.names);
}

// Looks at least once, even with 0 milliseconds, and gives up early when the process ends. The
// unsigned difference of tick counts stays right when the counter wraps around to zero.
HWND CRun::WindowOfClass(const char* className, bool visibleOnly, DWORD milliseconds) const
{
    const DWORD start = GetTickCount();
    do
    {
        if (HWND found = TopWindowOf(m_Info.dwProcessId, className, visibleOnly))
            return found;
        Sleep(kPollMilliseconds);
    } while (GetTickCount() - start < milliseconds && IsRunning());
    return nullptr;
}

// Success means the message was queued, not that the renderer has acted on it. Window() may first
// wait for the device window for as long as the entry has time left and the run lasts.
testing::AssertionResult CRun::Post(UINT message, WPARAM wParam, LPARAM lParam) const
{
    const HWND window = Window();
    if (!window)
        return testing::AssertionFailure() << "nothing posted: " << DescribeMissingWindow();
    if (!PostMessageA(window, message, wParam, lParam))
        return testing::AssertionFailure() << "PostMessage to " << DescribeWindow(window) << " failed (error "
                                           << GetLastError() << ")";
    return testing::AssertionSuccess();
}

void CRun::PressKey(WPARAM key) const
{
    // Only the key-down is posted, with a repeat count of 1. The result is dropped, so a window
    // that closes in the meantime fails no test here.
    Post(WM_KEYDOWN, key, 1);
}

DWORD CRun::PressUntilExit(WPARAM key, DWORD milliseconds) const
{
    const DWORD start = GetTickCount();
    while (IsRunning() && GetTickCount() - start < milliseconds)
    {
        PressKey(key);
        // Waiting on the process instead of sleeping notices its end at once, and no further key
        // is pressed.
        WaitForSingleObject(m_Info.hProcess, kPressAgainMilliseconds);
    }
    return WaitExit(0);
}

// The message carries an address that the receiving process reads in its own memory, so the record
// is built here, copied into the run and sent with the address valid there.
testing::AssertionResult CRun::SendMonitorPower(bool on) const
{
    const HWND window = Window();
    if (!window)
        return testing::AssertionFailure() << "no monitor message sent: " << DescribeMissingWindow();
    // The structure declares its data as a single byte; the extra DWORD makes room for the
    // four-byte state behind the header.
    BYTE record[sizeof(POWERBROADCAST_SETTING) + sizeof(DWORD)] = {};
    auto* setting = reinterpret_cast<POWERBROADCAST_SETTING*>(record);
    setting->PowerSetting = kMonitorPowerSetting;
    setting->DataLength = sizeof(DWORD);
    const DWORD state = on ? 1 : 0;
    std::memcpy(setting->Data, &state, sizeof(state));
    void* remote = VirtualAllocEx(m_Info.hProcess, nullptr, sizeof(record), MEM_COMMIT, PAGE_READWRITE);
    if (!remote)
        return testing::AssertionFailure() << "no room for the setting record in the run's memory (error "
                                           << GetLastError() << ")";
    // The message is sent, not posted, so an answer means the window has already handled the
    // record before it is freed below. A posted message could be read after the memory was gone.
    testing::AssertionResult result = testing::AssertionSuccess();
    DWORD_PTR answer = 0;
    const DWORD start = GetTickCount();
    if (!WriteProcessMemory(m_Info.hProcess, remote, record, sizeof(record), nullptr))
        result = testing::AssertionFailure() << "the setting record could not be written into the run's memory "
                                             << "(error " << GetLastError() << ")";
    else if (!SendMessageTimeoutA(window, WM_POWERBROADCAST, PBT_POWERSETTINGCHANGE,
                                  reinterpret_cast<LPARAM>(remote), SMTO_NORMAL, EntryLimit::Remaining(), &answer))
        result = testing::AssertionFailure() << DescribeWindow(window) << " did not answer the monitor message (error "
                                             << GetLastError() << " after " << GetTickCount() - start << " ms)";
    // Reached after a failed write or send as well, so the block does not stay behind in the run.
    // MEM_RELEASE requires a size of 0.
    VirtualFreeEx(m_Info.hProcess, remote, 0, MEM_RELEASE);
    return result;
}

// The log line stands for the first frame. The same line left by an earlier run would satisfy the
// wait at once, so the log has to be deleted before the run starts.
bool CRun::WaitFirstFrame(DWORD milliseconds) const
{
    const DWORD start = GetTickCount();
    while (GetTickCount() - start < milliseconds && IsRunning())
    {
        if (ReadLog().find("Total video memory used") != std::string::npos)
            return true;
        Sleep(kPollMilliseconds);
    }
    return false;
}

namespace
{
// How long a run that still draws may go without any sign of it. A sign is a picture,
// a log line or kWorkMilliseconds of its drawing thread's processor time; that thread
// works at every frame, and even on a machine loaded three busy processes a core
// (scripts/busy.sh -n 24) it got more than that in every ten seconds of a renderer
// run. A run that stopped drawing (waiting for a lock, a message or a device) does
// next to nothing in its drawing thread, and the wait says so after this long
// instead of at the entry's limit, many minutes later.
constexpr DWORD kStallSeconds = 90;
constexpr ULONGLONG kWorkMilliseconds = 1000;
// A short poll: a file's attributes and a thread's times cost next to nothing.
constexpr DWORD kProgressPollMilliseconds = 500;

// Kernel and user time together, which Windows counts in units of 100 nanoseconds: 5,000,000 +
// 15,000,000 units give 2000 ms. A null handle or a failed query gives 0.
ULONGLONG ThreadWorkMilliseconds(HANDLE thread)
{
    FILETIME created, exited, kernel, user;
    if (!thread || !GetThreadTimes(thread, &created, &exited, &kernel, &user))
        return 0;
    const ULARGE_INTEGER k = {{kernel.dwLowDateTime, kernel.dwHighDateTime}};
    const ULARGE_INTEGER u = {{user.dwLowDateTime, user.dwHighDateTime}};
    return (k.QuadPart + u.QuadPart) / 10000;
}

// The log's size; -1 when there is none.
long long LogSize()
{
    WIN32_FILE_ATTRIBUTE_DATA data;
    // Asks for the attributes without opening the log for reading, so the poll stays cheap however
    // long the log grows. The -1 differs from an empty log's 0, so the log's first appearance
    // counts as a change.
    if (!GetFileAttributesExA(LogPath().c_str(), GetFileExInfoStandard, &data))
        return -1;
    return static_cast<long long>(data.nFileSizeHigh) << 32 | data.nFileSizeLow;
}
} // namespace

// Each poll looks for an ended process first, then for signs of progress, then at the two limits.
// Pictures must not exist beforehand, since a file left by an earlier run would be counted as
// saved.
DWORD CRun::WaitExitWhileDrawing(const std::string& folder, const std::vector<std::string>& pictures,
                                 std::string* pWhy) const
{
    if (!m_Info.hProcess)
    {
        *pWhy = "the run did not start";
        return STILL_ACTIVE;
    }
    const DWORD limit = EntryLimit::Remaining();
    const DWORD start = GetTickCount();
    std::size_t saved = 0;
    long long logSize = LogSize();
    ULONGLONG work = ThreadWorkMilliseconds(m_Info.hThread);
    DWORD lastSign = start;
    // Reads `saved` when called, so the message names the picture due at that moment: with 3 of 5
    // saved it is pictures[3], followed by "(3 of 5 saved)".
    auto waitedFor = [&]() {
        char count[64];
        std::snprintf(count, sizeof count, " (%zu of %zu saved)", saved, pictures.size());
        return saved < pictures.size() ? "the picture " + folder + pictures[saved] + count
                                       : std::string("the run to end after its last picture") + count;
    };
    for (;;)
    {
        // This wait is also the pause between polls; the end of the run cuts it short.
        if (WaitForSingleObject(m_Info.hProcess, kProgressPollMilliseconds) != WAIT_TIMEOUT)
            return WaitExit(0);
        const DWORD now = GetTickCount();
        bool sign = false;
        // Goes strictly in list order and takes several at once if they appeared since the last
        // poll. A later picture does not count until the ones before it exist.
        while (saved < pictures.size() &&
               GetFileAttributesA((folder + pictures[saved]).c_str()) != INVALID_FILE_ATTRIBUTES)
        {
            ++saved;
            sign = true;
        }
        const long long size = LogSize();
        // Any difference is a sign, also a log that shrank because it was started again.
        if (size != logSize)
        {
            logSize = size;
            sign = true;
        }
        // Compared with the work at the last sign, not at the last poll, so slow progress adds up:
        // a thread getting 300 ms per poll passes the 1000 ms at the fourth.
        const ULONGLONG worked = ThreadWorkMilliseconds(m_Info.hThread);
        if (worked >= work + kWorkMilliseconds)
            sign = true;
        if (sign)
        {
            // Every kind of sign restarts both measures, the quiet time and the thread's work, so
            // the stall message reports only what happened since the last sign.
            work = worked;
            lastSign = now;
        }
        else if (now - lastSign >= kStallSeconds * 1000)
        {
            char figures[256];
            std::snprintf(figures, sizeof figures,
                          "the run showed no progress for %lu s: no picture, no log line, and its drawing "
                          "thread worked %.1f s (%.1f s counts as drawing); waited for ",
                          static_cast<unsigned long>(kStallSeconds), (worked - work) / 1000.0,
                          kWorkMilliseconds / 1000.0);
            *pWhy = figures + waitedFor();
            return STILL_ACTIVE;
        }
        // Tested even in a poll that saw a sign, so steady progress cannot carry the wait past the
        // entry's time.
        if (now - start >= limit)
        {
            *pWhy = "the entry's limit came while the run still showed progress; waited for " + waitedFor();
            return STILL_ACTIVE;
        }
    }
}

// The file name is appended directly, so the folder must end with a separator.
std::string LogPath()
{
    return GetUserDataFolder() + "Verdalmont.log";
}

// Sharing read, write and delete lets the log be opened while a renderer holds it and does not
// hinder that renderer. A log that cannot be opened reads as empty text.
std::string ReadLog()
{
    HANDLE file =
        CreateFileA(LogPath().c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[65536];
    DWORD read = 0;
    while (ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read > 0)
        text.append(buffer, read);
    CloseHandle(file);
    return text;
}

void DeleteLog()
{
    DeleteFileA(LogPath().c_str());
}

// Knows nothing of any process, so it waits the full time even if the run that should write the
// text has ended.
bool WaitForLog(const std::string& text, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do
    {
        if (ReadLog().find(text) != std::string::npos)
            return true;
        Sleep(kPollMilliseconds);
    } while (GetTickCount() - start < milliseconds);
    return false;
}

// Counts occurrences that do not overlap: "aa" is found twice in "aaaa". `text` must not be empty,
// because the search advances by its length.
int CountInLog(const std::string& text)
{
    const std::string log = ReadLog();
    int count = 0;
    for (std::size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + text.size()))
        ++count;
    return count;
}

bool WaitForLogCount(const std::string& text, int count, DWORD milliseconds)
{
    const DWORD start = GetTickCount();
    do
    {
        if (CountInLog(text) >= count)
            return true;
        Sleep(kPollMilliseconds);
    } while (GetTickCount() - start < milliseconds);
    return false;
}

// In the log "A B A", the lines B, A are found in order, while B, B fail with the second B in
// `pMissing`. `pMissing` may be null and is left alone on success.
bool LogHasInOrder(const std::string& log, const std::vector<std::string>& lines, std::string* pMissing)
{
    std::size_t at = 0;
    for (const std::string& line : lines)
    {
        const std::size_t found = log.find(line, at);
        if (found == std::string::npos)
        {
            if (pMissing)
                *pMissing = line;
            return false;
        }
        // Moving past the match makes a line listed twice need two occurrences.
        at = found + line.size();
    }
    return true;
}

// -1 means the process list could not be read, which a test can tell from 0 renderers.
int CountRenderers()
{
    std::vector<DWORD> ids;
    return ProcessesNamed(kRendererFile, &ids) ? static_cast<int>(ids.size()) : -1;
}

bool ProcessesNamed(const char* file, std::vector<DWORD>* ids)
{
    // Emptied first, so a failed snapshot does not leave ids from an earlier call.
    ids->clear();
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    PROCESSENTRY32 entry = {};
    // Process32First fails unless the size is filled in.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32First(snapshot, &entry); more; more = Process32Next(snapshot, &entry))
        if (lstrcmpiA(entry.szExeFile, file) == 0)
            ids->push_back(entry.th32ProcessID);
    CloseHandle(snapshot);
    return true;
}

// The renderer's own key goes as a whole, but of the maker's key only the named values are
// removed. Failures are ignored, since a key or value that is not there is already the state
// wanted. KEY_WOW64_64KEY picks the 64-bit registry view whatever the bitness of the test program.
void ClearSettings()
{
    RegDeleteKeyExA(HKEY_LOCAL_MACHINE, kSettingsKey, KEY_WOW64_64KEY, 0);
    for (const char* name : {"EnableShowFPS", "EnableVSync", "CustomFPSLimit", "EnableVideoRecording"})
        DeleteSetting(kMakerKey, name);
    WriteSavedValues(std::string());
}

// The ASSERT macros return from the function on failure, which is why it returns void; a caller
// goes on unless it checks for the fatal failure.
void WriteSavedValues(const std::string& text)
{
    const std::string path = GetUserDataFolder() + "values.txt";
    DeleteFileA(path.c_str());
    if (text.empty())
        return;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr) << path;
    std::fwrite(text.data(), 1, text.size(), file);
    // Buffered text may reach the disk only on closing, so a write error can first show here.
    ASSERT_EQ(std::fclose(file), 0) << path;
}

void WriteSetting(const char* key, const char* name, const std::string& text)
{
    HKEY handle = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr,
                        &handle, nullptr) != ERROR_SUCCESS)
        return;
    // The size of a REG_SZ value includes the terminating zero: "60" is stored as 3 bytes.
    RegSetValueExA(handle, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
    RegCloseKey(handle);
}

std::string ReadSetting(const char* key, const char* name)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_QUERY_VALUE | KEY_WOW64_64KEY, &handle) !=
        ERROR_SUCCESS)
        return "<missing>";
    // Zeroed, and offered one byte short of its size, so the text is terminated even when the
    // stored value has no zero at its end. A value over 511 bytes makes the query fail and reads
    // as "<missing>".
    char text[512] = {};
    DWORD size = sizeof(text) - 1;
    const LSTATUS status =
        RegQueryValueExA(handle, name, nullptr, nullptr, reinterpret_cast<BYTE*>(text), &size);
    RegCloseKey(handle);
    return status == ERROR_SUCCESS ? std::string(text) : std::string("<missing>");
}

void DeleteSetting(const char* key, const char* name)
{
    HKEY handle = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_SET_VALUE | KEY_WOW64_64KEY, &handle) != ERROR_SUCCESS)
        return;
    RegDeleteValueA(handle, name);
    RegCloseKey(handle);
}

// Creates the folder if needed and falls back to the root of drive C. Both results end in a
// backslash, so a file name can be appended directly.
std::string PicturesFolder()
{
    char path[MAX_PATH] = {};
    if (FAILED(SHGetFolderPathA(nullptr, CSIDL_MYPICTURES | CSIDL_FLAG_CREATE, nullptr, SHGFP_TYPE_CURRENT,
                                path)))
        return "C:\\";
    return std::string(path) + "\\";
}

void DeleteScreenshots()
{
    // Covers the two-digit names from 01 to 20; a screenshot with a higher number stays.
    for (int i = 1; i <= 20; ++i)
    {
        char name[64];
        std::snprintf(name, sizeof(name), "Verdalmont Screenshot %02d.jpg", i);
        DeleteFileA((PicturesFolder() + name).c_str());
    }
}

// On failure the image comes back with width and height 0 and no pixels, so a caller checks the
// size before using At.
Image LoadImage(const std::string& path, const std::string& keepAs)
{
    Image image;
    IDirect3DDevice9* device = TestDevice::Get(TestDevice::kSmallHidden);
    D3DXIMAGE_INFO info = {};
    if (!device || FAILED(D3DXGetImageInfoFromFileA(path.c_str(), &info)))
        return image;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(info.Width, info.Height, D3DFMT_X8R8G8B8, D3DPOOL_SCRATCH,
                                                   &surface, nullptr)))
        return image;
    // The surface has the picture's own size and no filter is used, so pixels are not scaled. The
    // load converts them to the surface's 32-bit format.
    if (SUCCEEDED(D3DXLoadSurfaceFromFileA(surface, nullptr, nullptr, path.c_str(), nullptr, D3DX_FILTER_NONE,
                                           0, nullptr)))
    {
        D3DLOCKED_RECT locked = {};
        if (SUCCEEDED(surface->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
        {
            image.width = info.Width;
            image.height = info.Height;
            image.data.resize(static_cast<std::size_t>(info.Width) * info.Height);
            // Rows are stepped by the surface's pitch, which may be larger than width times 4; the
            // copy in `data` has no such padding.
            for (UINT y = 0; y < info.Height; ++y)
            {
                const auto* row = reinterpret_cast<const std::uint32_t*>(
                    static_cast<const char*>(locked.pBits) + y * locked.Pitch);
                // The top byte of X8R8G8B8 has no defined content; setting it to 0xFF lets whole
                // pixels be compared.
                for (UINT x = 0; x < info.Width; ++x)
                    image.data[y * info.Width + x] = row[x] | 0xFF000000u;
            }
            surface->UnlockRect();
        }
        // Comes after the unlock, since the surface cannot be saved while it is locked.
        if (!keepAs.empty())
            D3DXSaveSurfaceToFileA(keepAs.c_str(), D3DXIFF_PNG, surface, nullptr, nullptr);
    }
    surface->Release();
    return image;
}

namespace
{
// Runs from 0 to 765 and ignores the top byte: 0xFF102030 gives 16 + 32 + 48 = 96. Thresholds are
// on this scale.
int ChannelSum(std::uint32_t pixel)
{
    return static_cast<int>(((pixel >> 16) & 255) + ((pixel >> 8) & 255) + (pixel & 255));
}
} // namespace

// `right` and `bottom` are exclusive, and the rectangle is clipped to the image, so one reaching
// outside is allowed and an empty image counts 0. A pixel equal to the threshold does not count.
int CountBright(const Image& image, int left, int top, int right, int bottom, int threshold)
{
    int count = 0;
    for (int y = std::max(top, 0); y < bottom && y < static_cast<int>(image.height); ++y)
        for (int x = std::max(left, 0); x < right && x < static_cast<int>(image.width); ++x)
            if (ChannelSum(image.At(static_cast<UINT>(x), static_cast<UINT>(y))) > threshold)
                ++count;
    return count;
}

bool BrightExtent(const Image& image, int left, int top, int right, int bottom, int threshold, int* pFirst,
                  int* pLast)
{
    *pFirst = -1;
    *pLast = -1;
    // Goes by columns from left to right, so the first hit sets `*pFirst` and each later one moves
    // `*pLast`. Bright columns 12 and 15 give 12 and 15, whatever lies between; with none, both
    // stay -1 and the result is false.
    for (int x = std::max(left, 0); x < right && x < static_cast<int>(image.width); ++x)
        for (int y = std::max(top, 0); y < bottom && y < static_cast<int>(image.height); ++y)
            if (ChannelSum(image.At(static_cast<UINT>(x), static_cast<UINT>(y))) > threshold)
            {
                if (*pFirst < 0)
                    *pFirst = x;
                *pLast = x;
                // One bright pixel settles the column, so the rest of it need not be read.
                break;
            }
    return *pFirst >= 0;
}
} // namespace RendererProcess
