#include "Engine/Sound/Playlist.h"

#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFile.h"

#include <windows.h>

#include <fstream>

namespace
{
// Skipped entries named one by one in the log; a list of thousands of dead entries
// (another program's doing) gets a count for the rest instead of a line each.
constexpr unsigned kSkipsLogged = 20;
} // namespace

bool Playlist::Load(const std::string& listFilePath)
{
    const size_t slash = listFilePath.rfind('\\');
    const std::string folder = slash == std::string::npos ? std::string() : listFilePath.substr(0, slash + 1);
    std::string text;
    if (!IsRegularUserFile(listFilePath, "Playlist"))
        return Build(folder, text);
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
        // Only regular files: a folder is no music, and a device (COM1, CON, \\.\...)
        // would block the player that opens it.
        if (!folder.empty() && ClassifyUserFile(folder + piece) == UserFileKind::Regular)
        {
            m_Entries.push_back(folder + piece);
            continue;
        }
        const UserFileKind kind = ClassifyUserFile(piece);
        if (kind == UserFileKind::Regular)
            m_Entries.push_back(piece);
        else if (++skipped <= kSkipsLogged)
            LogPrint(&g_Log, "Playlist: %s, entry skipped (%u characters): %.200s\n", UserFileKindText(kind),
                     unsigned(piece.size()), piece.c_str());
    }
    if (skipped > kSkipsLogged)
        LogPrint(&g_Log, "Playlist: %u more entries name no regular file and were skipped\n",
                 skipped - kSkipsLogged);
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
