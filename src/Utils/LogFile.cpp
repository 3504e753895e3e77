#include "Engine/Utils/Log.h"

#include <windows.h>

#include <cerrno>
#include <share.h>

#include <vector>

CLogFile::~CLogFile()
{
    Close();
}

namespace
{
// Others may read the file while this process writes it, never write it.
std::FILE* OpenForThisProcessOnly(const std::string& path, bool* pHeldByOther)
{
    std::FILE* file = _fsopen(path.c_str(), "w+", _SH_DENYWR);
    *pHeldByOther = false;
    if (!file && errno == EACCES)
    {
        const DWORD attributes = GetFileAttributesA(path.c_str());
        *pHeldByOther = attributes != INVALID_FILE_ATTRIBUTES &&
                        !(attributes & (FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_DIRECTORY));
    }
    return file;
}

// "folder\name.log" -> "folder\name<suffix>.log".
std::string SuffixedPath(const std::string& path, const std::string& suffix)
{
    const std::size_t slash = path.find_last_of("\\/");
    const std::size_t dot = path.rfind('.');
    const std::size_t at = dot != std::string::npos && (slash == std::string::npos || dot > slash) ? dot
                                                                                                  : path.size();
    return path.substr(0, at) + suffix + path.substr(at);
}

// The run this one replaces may still be writing its last lines: wait for it to let the
// file go, then keep its lines as "name (previous).log".
void KeepPreviousLog(const std::string& path, unsigned long waitMilliseconds)
{
    const std::string previous = SuffixedPath(path, " (previous)");
    const DWORD start = GetTickCount();
    while (!MoveFileExA(path.c_str(), previous.c_str(), MOVEFILE_REPLACE_EXISTING))
    {
        const DWORD error = GetLastError();
        if (error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ||
            GetTickCount() - start >= waitMilliseconds)
            return;
        Sleep(50);
    }
}
} // namespace

bool CLogFile::Open(const std::string& path, unsigned long handOverWait)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    // A second Open replaces the file instead of leaking the first stream.
    if (m_bFileOpen)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        m_bFileOpen = false;
    }
    if (handOverWait > 0)
        KeepPreviousLog(path, handOverWait);
    bool heldByOther = false;
    std::FILE* pFile = OpenForThisProcessOnly(path, &heldByOther);
    std::string opened = path;
    for (int n = 2; !pFile && heldByOther && n <= kMaxSideFiles + 1; ++n)
    {
        opened = SuffixedPath(path, " (" + std::to_string(n) + ")");
        pFile = OpenForThisProcessOnly(opened, &heldByOther);
    }
    if (!pFile)
        return false;
    m_pFile = pFile;
    m_bFileOpen = true;

    std::vector<char> fullPath(65536);
    DWORD length =
        GetFullPathNameA(opened.c_str(), static_cast<DWORD>(fullPath.size()), fullPath.data(), nullptr);
    if (length > 0 && length < fullPath.size())
        m_FileName.assign(fullPath.data(), length);
    else
        m_FileName = opened;
    return true;
}

bool CLogFile::Write(const std::string& text)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_LinesLimit != 0)
    {
        WriteThrough(text);
        if (m_LinesLimit > 0 && --m_LinesLimit == 0)
            WriteThrough("WARNING! Maximum lines count was reached. Logging was suspended.\n");
    }
    else
    {
        if (m_KeptCapacity <= 0)
            return true;
        while (m_Kept.size() >= static_cast<std::size_t>(m_KeptCapacity))
            m_Kept.pop_front();
        m_Kept.push_back(text);
    }
    return true;
}

bool CLogFile::Close()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_bFileOpen)
    {
        std::fclose(m_pFile);
        m_pFile = nullptr;
        m_bFileOpen = false;
    }
    return true;
}

std::string CLogFile::GetText()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Text;
}

std::string CLogFile::GetFileName()
{
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_FileName;
}

void CLogFile::SetLinesLimit(std::int32_t limit)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_LinesLimit = limit;
    if (limit != -1)
        return;
    while (!m_Kept.empty())
    {
        WriteThrough(m_Kept.front());
        m_Kept.pop_front();
    }
}

void CLogFile::SetMemoryLimit(std::size_t maxBytes)
{
    std::lock_guard<std::mutex> lock(m_Lock);
    m_MemoryLimit = maxBytes < 1024 ? 1024 : maxBytes;
    TrimMemoryText();
}

void CLogFile::WriteThrough(const std::string& text)
{
    // The copy takes the most it may hold once, before its first line: grown by doubling
    // it would move up to megabytes at some frame of a long run, and step the heap at
    // every power of two. Pages not yet written cost no resident memory.
    if (m_Text.capacity() < m_MemoryLimit + kMessageHeadroom)
        m_Text.reserve(m_MemoryLimit + kMessageHeadroom);
    m_Text += text;
    TrimMemoryText();
    if (m_bFileOpen)
    {
        // Flushed per message so that the file is complete when the process dies.
        std::fwrite(text.data(), 1, text.size(), m_pFile);
        std::fflush(m_pFile);
    }
}

void CLogFile::TrimMemoryText()
{
    if (m_Text.size() <= m_MemoryLimit)
        return;
    // Cut down to three quarters so that trimming (a move of the whole text) stays rare,
    // and at a line boundary so that the kept text starts with a whole line.
    std::size_t cut = m_Text.size() - m_MemoryLimit / 4 * 3;
    std::size_t newline = m_Text.find('\n', cut - 1);
    if (newline != std::string::npos && newline + 1 < m_Text.size())
        cut = newline + 1;
    m_Text.erase(0, cut);
}

void CExternLog::Forward(int, int, int, const char* text)
{
    if (!m_pTarget || !text)
        return;
    LogPrint(m_pTarget, "%s", text);
}
