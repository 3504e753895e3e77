#include "Engine/Sound/Playlist.h"

#include "Engine/Utils/Log.h"

#include <windows.h>

#include <fstream>

namespace
{
// A file, not a folder: a folder's name in the list is no music.
bool Exists(const std::string& path)
{
    const DWORD attributes = GetFileAttributesA(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Skipped entries named one by one in the log; a list of thousands of dead entries
// (another program's doing) gets a count for the rest instead of a line each.
constexpr unsigned kSkipsLogged = 20;
} // namespace

bool Playlist::Load(const std::string& listFilePath)
{
    const size_t slash = listFilePath.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string() : listFilePath.substr(0, slash + 1);
    std::string text;
    std::ifstream in(listFilePath);
    std::string line;
    while (std::getline(in, line))
    {
        text += line;
        text += '\n';
    }
    return Build(folder, text);
}

bool Playlist::Build(const std::string& folder, const std::string& text)
{
    size_t start = 0;
    unsigned skipped = 0;
    while (start < text.size())
    {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        const std::string piece = text.substr(start, end - start);
        start = end + 1;
        if (piece.empty() || piece[0] == '#')
            continue;
        if (!folder.empty() && Exists(folder + piece))
            m_Entries.push_back(folder + piece);
        else if (Exists(piece))
            m_Entries.push_back(piece);
        else if (++skipped <= kSkipsLogged)
            LogPrint(&g_Log, "Playlist: no such file, entry skipped (%u characters): %.200s\n",
                     unsigned(piece.size()), piece.c_str());
    }
    if (skipped > kSkipsLogged)
        LogPrint(&g_Log, "Playlist: %u more entries name no file and were skipped\n", skipped - kSkipsLogged);
    return !m_Entries.empty();
}

void Playlist::JoinEntries(std::string& out) const
{
    for (const std::string& entry : m_Entries)
    {
        out += entry;
        out += '\n';
    }
}

void Playlist::Save(const std::string& listFilePath) const
{
    std::ofstream out(listFilePath);
    for (const std::string& entry : m_Entries)
    {
        out << entry << '\n';
        out.flush();
    }
}

void Playlist::Remove(int index)
{
    if (index >= 0 && index < GetCount())
        m_Entries.erase(m_Entries.begin() + index);
}

std::string Playlist::GetEntry(int index) const
{
    return index >= 0 && index < GetCount() ? m_Entries[index] : std::string();
}
