/*
 * Gives tests disk folders that clean up after themselves, slices of the engine's log and input
 * bytes made in memory. The log helpers share g_Log and remember only a length, so the text is cut
 * out of the whole log on each call. RemoveTree serves a scratch folder both before its creation
 * and at its destruction.
 */
#include "TestSupport.h"

#include <windows.h>

#include <cstdio>
#include <regex>
#include <stdexcept>

std::vector<std::string> CLogCapture::Lines() const
{
    // Matches three two-digit groups, a four-digit group and a dash, so "12:34:56:0789 - Ready"
    // becomes "Ready"; a line without the stamp passes unchanged.
    static const std::regex stamp("^\\d\\d:\\d\\d:\\d\\d:\\d\\d\\d\\d - ");
    std::vector<std::string> lines;
    const std::string text = Text();
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        // A last line without a newline still counts, while a newline at the very end adds no
        // empty entry.
        if (end == std::string::npos)
            end = text.size();
        lines.push_back(std::regex_replace(text.substr(start, end - start), stamp, ""));
        start = end + 1;
    }
    return lines;
}

std::size_t LogMark()
{
    return g_Log.GetText().size();
}

std::string LogSince(std::size_t mark)
{
    const std::string text = g_Log.GetText();
    // substr throws for a position past the end, so a mark beyond the text gives an empty string
    // instead.
    return mark < text.size() ? text.substr(mark) : std::string();
}

void RemoveTree(const std::string& path)
{
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((path + "*").c_str(), &entry);
    if (search != INVALID_HANDLE_VALUE)
    {
        do
        {
            const std::string name = entry.cFileName;
            // Following these two entries would recurse into the same folder or climb into its
            // parent.
            if (name == "." || name == "..")
                continue;
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                RemoveTree(path + name + "\\");
            else
                DeleteFileA((path + name).c_str());
        } while (FindNextFileA(search, &entry));
        // The search handle keeps the folder in use, so it must be closed before the folder itself
        // can be removed.
        FindClose(search);
    }
    RemoveDirectoryA(path.c_str());
}

CScratchFolder::CScratchFolder(const std::string& name)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps programs that run at the same time apart. Within one process, folders
    // alive together need different names, since the second would wipe the first.
    m_Path = std::string(temp) + "verdalmont-" + name + "-" + std::to_string(GetCurrentProcessId()) + "\\";
    RemoveTree(m_Path);
    if (!CreateDirectoryA(m_Path.c_str(), nullptr))
        throw std::runtime_error("cannot create " + m_Path);
}

CScratchFolder::~CScratchFolder()
{
    RemoveTree(m_Path);
}

std::string CScratchFolder::Write(const std::string& relativePath, const std::string& bytes) const
{
    const std::string path = m_Path + relativePath;
    const std::size_t slash = relativePath.find_last_of('\\');
    if (slash != std::string::npos)
        CreateDirectoryA((m_Path + relativePath.substr(0, slash)).c_str(), nullptr);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (!file)
        throw std::runtime_error("cannot write " + path);
    std::fwrite(bytes.data(), 1, bytes.size(), file);
    std::fclose(file);
    return path;
}

std::string ReadWholeFile(const std::string& path)
{
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file)
        return "<missing>";
    std::string bytes;
    char buffer[4096];
    std::size_t count;
    while ((count = std::fread(buffer, 1, sizeof(buffer), file)) > 0)
        bytes.append(buffer, count);
    std::fclose(file);
    return bytes;
}

std::string SeededNoise(std::size_t size, std::uint32_t seed)
{
    std::string noise(size, '\0');
    for (char& c : noise)
    {
        // Unsigned arithmetic wraps at 32 bits; the top byte is taken because the low bits of such
        // a generator repeat after short periods.
        seed = seed * 1664525u + 1013904223u;
        c = static_cast<char>(seed >> 24);
    }
    return noise;
}

std::string TinyJpeg(unsigned width, unsigned height)
{
    auto segment = [](unsigned char marker, const std::string& body) {
        // The length counts its own two bytes but not the marker: the 65-byte quantisation body
        // gives 67, stored high byte first as 00 43.
        const std::size_t length = body.size() + 2;
        return std::string{'\xFF', static_cast<char>(marker), static_cast<char>(length >> 8),
                           static_cast<char>(length & 0xFF)} +
               body;
    };
    // One quantisation table of ones; one component; Huffman tables whose only code,
    // a single 0 bit, means "no difference" (DC) and "end of block" (AC).
    const std::string quantisation = std::string(1, '\0') + std::string(64, '\1');
    const std::string frame = {'\x08',
                               static_cast<char>(height >> 8),
                               static_cast<char>(height & 0xFF),
                               static_cast<char>(width >> 8),
                               static_cast<char>(width & 0xFF),
                               '\x01',
                               '\x01',
                               '\x11',
                               '\x00'};
    std::string dc = std::string(1, '\x00') + '\x01' + std::string(15, '\0') + '\x00';
    std::string ac = std::string(1, '\x10') + '\x01' + std::string(15, '\0') + '\x00';
    const std::string scan = {'\x01', '\x01', '\x00', '\x00', '\x3F', '\x00'};
    // The scan data is the byte 3F, 00111111 in bits: the first 0 is the DC code, the second ends
    // the block and the ones pad the byte.
    return std::string("\xFF\xD8", 2) + segment(0xDB, quantisation) + segment(0xC0, frame) +
           segment(0xC4, dc) + segment(0xC4, ac) + segment(0xDA, scan) + std::string("\x3F\xFF\xD9", 3);
}
