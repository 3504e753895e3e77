// What the release tests do on the Windows side, with the programs a user unpacked:
//   release_probe settings SCR       opens the settings dialog (/c) and closes it with
//                                    Cancel; exit code 0 when the dialog came and the
//                                    program ended with 0
//   release_probe crash RENDERER     crashes the renderer (/CRASHTEST), reads the
//                                    minidump it wrote and prints where it crashed in
//                                    its own image: "offset 0x<hex>"
// The minidump is read from its file format here, not through DbgHelp: the same reading
// a developer does with a user's dump on a machine without Windows.
#include <windows.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Engine/Utils/UserFolder.h"
#include "RendererProcess.h"

namespace
{
// How often a wait for a window or a process's end looks again; each waits until the
// entry's limit, counted from the entry's start.
constexpr DWORD kLookMilliseconds = 100;

// The entry's limit and start that the waits follow, for the test to check against its
// own: "waits until the entry's limit: 300 s from 1765000000000".
void SayEntryLimit()
{
    std::printf("waits until the entry's limit: %u s from %llu\n", EntryLimit::Seconds(),
                static_cast<unsigned long long>(EntryLimit::StartedAt()));
    std::fflush(stdout);
}

bool Start(const std::string& program, const std::string& arguments, PROCESS_INFORMATION* process)
{
    std::string command = "\"" + program + "\" " + arguments;
    STARTUPINFOA startup = {};
    startup.cb = sizeof(startup);
    *process = {};
    if (CreateProcessA(program.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                       process))
        return true;
    std::printf("could not start %s (error %lu)\n", program.c_str(), GetLastError());
    return false;
}

// The exit code, or STILL_ACTIVE after the wait; the handles are closed.
DWORD Finish(PROCESS_INFORMATION& process, DWORD milliseconds)
{
    WaitForSingleObject(process.hProcess, milliseconds);
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    if (code == STILL_ACTIVE)
        TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    return code;
}

int Settings(const std::string& program)
{
    PROCESS_INFORMATION process;
    if (!Start(program, "/c", &process))
        return 1;
    HWND dialog = nullptr;
    const DWORD start = GetTickCount();
    const DWORD limit = EntryLimit::Remaining();
    while (!dialog && GetTickCount() - start < limit)
    {
        dialog = RendererProcess::TopWindowOf(process.dwProcessId, "#32770", true);
        if (!dialog && WaitForSingleObject(process.hProcess, kLookMilliseconds) != WAIT_TIMEOUT)
            break;
    }
    if (!dialog)
    {
        std::printf("the settings dialog did not appear (exit code %lu)\n", Finish(process, 0));
        return 1;
    }
    char caption[256] = {};
    GetWindowTextA(dialog, caption, sizeof(caption));
    std::printf("settings dialog: \"%s\"\n", caption);
    PostMessageA(dialog, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
    const DWORD code = Finish(process, EntryLimit::Remaining());
    std::printf("the settings program ended with exit code %lu\n", code);
    return code == 0 && std::strstr(caption, "Configuration") ? 0 : 1;
}

// The parts of the minidump format read here (minidumpapiset.h): the header, the stream
// directory, the exception stream and the module list, all little-endian at fixed
// offsets.
const std::uint32_t kMinidumpSignature = 0x504d444d; // "MDMP"
const std::uint32_t kModuleListStream = 4;
const std::uint32_t kExceptionStream = 6;
const std::size_t kHeaderSize = 32;
const std::size_t kDirectoryEntrySize = 12;
const std::size_t kModuleSize = 108;
const std::size_t kExceptionAddressOffset = 8 + 4 + 4 + 8; // thread, padding, code, flags, record

class CDump
{
public:
    explicit CDump(std::vector<unsigned char> bytes) : m_Bytes(std::move(bytes)) {}
    bool Has(std::size_t offset, std::size_t size) const
    {
        return offset <= m_Bytes.size() && size <= m_Bytes.size() - offset;
    }
    std::uint64_t Read(std::size_t offset, std::size_t size) const
    {
        std::uint64_t value = 0;
        for (std::size_t i = size; i-- > 0;)
            value = value << 8 | m_Bytes[offset + i];
        return value;
    }
    // The stream of `type`: its offset and size; false when the dump has none.
    bool Stream(std::uint32_t type, std::size_t* offset, std::size_t* size) const
    {
        if (!Has(0, kHeaderSize) || Read(0, 4) != kMinidumpSignature)
            return false;
        const std::size_t count = Read(8, 4);
        const std::size_t directory = Read(12, 4);
        for (std::size_t i = 0; i < count && Has(directory + i * kDirectoryEntrySize, kDirectoryEntrySize); ++i)
        {
            const std::size_t entry = directory + i * kDirectoryEntrySize;
            if (Read(entry, 4) != type)
                continue;
            *size = Read(entry + 4, 4);
            *offset = Read(entry + 8, 4);
            return Has(*offset, *size);
        }
        return false;
    }
    // A MINIDUMP_STRING (a byte length, then UTF-16) as ANSI text.
    std::string Text(std::size_t offset) const
    {
        if (!Has(offset, 4))
            return std::string();
        const std::size_t length = Read(offset, 4);
        if (!Has(offset + 4, length))
            return std::string();
        std::wstring wide(length / 2, L'\0');
        for (std::size_t i = 0; i < wide.size(); ++i)
            wide[i] = static_cast<wchar_t>(Read(offset + 4 + 2 * i, 2));
        char text[MAX_PATH * 2] = {};
        WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), text, sizeof(text) - 1, nullptr,
                            nullptr);
        return text;
    }

private:
    std::vector<unsigned char> m_Bytes;
};

std::string FileName(const std::string& path)
{
    const std::size_t slash = path.find_last_of("\\/");
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

int Crash(const std::string& program)
{
    const std::string dumpPath = GetUserDataFolder() + "minidump.dmp";
    DeleteFileA(dumpPath.c_str());
    PROCESS_INFORMATION process;
    if (!Start(program, "/CRASHTEST", &process))
        return 1;
    const DWORD code = Finish(process, EntryLimit::Remaining());
    // The crash hands the report to a new run of the renderer; its mail goes nowhere
    // under the harness, and it ends after that.
    std::vector<DWORD> running;
    EntryLimit::WaitUntil(
        [&] {
            return !RendererProcess::ProcessesNamed("Verdalmont 3D Screensaver.exe", &running) ||
                   running.empty();
        },
        kLookMilliseconds);
    std::printf("the renderer ended with exit code %lu\n", code);
    if (code != 1)
        return 1;

    std::ifstream file(dumpPath, std::ios::binary);
    CDump dump(std::vector<unsigned char>(std::istreambuf_iterator<char>(file), {}));
    std::size_t exception = 0, exceptionSize = 0, modules = 0, modulesSize = 0;
    if (!dump.Stream(kExceptionStream, &exception, &exceptionSize) ||
        exceptionSize < kExceptionAddressOffset + 8 || !dump.Stream(kModuleListStream, &modules, &modulesSize) ||
        modulesSize < 4)
    {
        std::printf("%s holds no exception and module list\n", dumpPath.c_str());
        return 1;
    }
    const std::uint64_t address = dump.Read(exception + kExceptionAddressOffset, 8);
    std::printf("exception %08llx at 0x%llx\n", static_cast<unsigned long long>(dump.Read(exception + 8, 4)),
                static_cast<unsigned long long>(address));

    // The program is the only module of its file name in its own dump.
    const std::string image = FileName(program);
    const std::size_t count = dump.Read(modules, 4);
    for (std::size_t i = 0; i < count && 4 + (i + 1) * kModuleSize <= modulesSize; ++i)
    {
        const std::size_t module = modules + 4 + i * kModuleSize;
        const std::uint64_t base = dump.Read(module, 8);
        const std::uint64_t size = dump.Read(module + 8, 4);
        const std::string name = dump.Text(dump.Read(module + 20, 4));
        if (lstrcmpiA(FileName(name).c_str(), image.c_str()) != 0)
            continue;
        std::printf("module %s at 0x%llx, 0x%llx bytes\n", name.c_str(), static_cast<unsigned long long>(base),
                    static_cast<unsigned long long>(size));
        if (address < base || address - base >= size)
        {
            std::printf("the crash lies outside the renderer's image\n");
            return 1;
        }
        std::printf("offset 0x%llx\n", static_cast<unsigned long long>(address - base));
        return 0;
    }
    std::printf("the dump's module list lacks %s\n", image.c_str());
    return 1;
}
} // namespace

int main(int argc, char** argv)
{
    const std::string what = argc == 3 ? argv[1] : "";
    if (what == "settings" || what == "crash")
        SayEntryLimit();
    if (what == "settings")
        return Settings(argv[2]);
    if (what == "crash")
        return Crash(argv[2]);
    std::printf("usage: release_probe settings SCR | crash RENDERER\n");
    return 2;
}
