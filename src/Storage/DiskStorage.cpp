/*
 * Serves files below one root folder through the storage interface. CDiskStorage turns a relative
 * name into a path by appending it to the root, so SetRootPath has to come before the lookups.
 * OpenFile and GetFileTime first pass the name through IsNameInsideRoot; FindFiles lists the root
 * folder itself and filters the names. An opened CDiskFile owns its stream and goes back through
 * CloseFile.
 */
#include "Engine/Storage/DiskStorage.h"

#include "NamePattern.h"

#include "Engine/Utils/UserFile.h"

#include <windows.h>

#include <sys/stat.h>

#include <cstring>

namespace Storage
{

CDiskFile::~CDiskFile()
{
    std::fclose(m_pStream);
}

// Measures by seeking to the end, then restores the position so that a read in progress carries on
// where it was. A failed ftell gives -1, reported as 0.
std::uint32_t CDiskFile::GetSize()
{
    const long position = std::ftell(m_pStream);
    std::fseek(m_pStream, 0, SEEK_END);
    const long size = std::ftell(m_pStream);
    std::fseek(m_pStream, position, SEEK_SET);
    return size > 0 ? static_cast<std::uint32_t>(size) : 0;
}

// A short read fills the rest of the destination with zeros but returns the true count: asking for
// 100 bytes with 30 left returns 30 and clears the other 70.
std::uint32_t CDiskFile::Read(void* destination, std::uint32_t size)
{
    const std::size_t copied = std::fread(destination, 1, size, m_pStream);
    if (copied < size)
        std::memset(static_cast<unsigned char*>(destination) + copied, 0, size - copied);
    return static_cast<std::uint32_t>(copied);
}

std::int32_t CDiskFile::Tell()
{
    return static_cast<std::int32_t>(std::ftell(m_pStream));
}

bool CDiskFile::Seek(std::int32_t position)
{
    if (position < 0)
        return false;
    return std::fseek(m_pStream, position, SEEK_SET) == 0;
}

// Reads from the current position, not the file's start, and then puts the position back. The file
// object owns the buffer: the pointer is valid until ReleaseData, the next GetData or the file's
// destruction.
const void* CDiskFile::GetData(std::uint32_t size)
{
    std::unique_ptr<unsigned char[]> buffer(new unsigned char[size ? size : 1]);
    m_pData = std::move(buffer);
    const std::int32_t position = Tell();
    Read(m_pData.get(), size);
    Seek(position);
    return m_pData.get();
}

void CDiskFile::ReleaseData()
{
    m_pData.reset();
}

// The root always ends in a backslash, because the other methods append names to it directly.
void CDiskStorage::SetRootPath(const std::string& path)
{
    m_RootPath = path;
    if (m_RootPath.empty() || m_RootPath.back() != '\\')
        m_RootPath += '\\';
}

namespace
{

bool IsSeparator(char c)
{
    return c == '\\' || c == '/';
}

} // namespace

bool CDiskStorage::IsNameInsideRoot(const std::string& name)
{
    if (name.empty() || IsSeparator(name.front()))
        return false;
    // A colon would bring in a drive letter or a named stream.
    if (name.find(':') != std::string::npos)
        return false;
    std::size_t start = 0;
    // Checks the name part by part. In "a/.. /b" the middle part trims to nothing and contains
    // "..", so the name is refused, while "a..b" keeps its letters and passes.
    while (start <= name.size())
    {
        std::size_t end = start;
        while (end < name.size() && !IsSeparator(name[end]))
            ++end;
        const std::string part = name.substr(start, end - start);
        // Windows drops trailing dots and blanks, so ".. " and "..." name the parent too.
        std::string trimmed = part;
        while (!trimmed.empty() && (trimmed.back() == '.' || trimmed.back() == ' '))
            trimmed.pop_back();
        if (trimmed.empty() && part.find("..") != std::string::npos)
            return false;
        // Windows maps names such as NUL to devices in whatever folder they appear, so each part
        // is checked.
        if (IsReservedDeviceName(part))
            return false;
        start = end + 1;
    }
    return true;
}

IStorageFile* CDiskStorage::OpenFile(const std::string& name)
{
    if (!IsNameInsideRoot(name))
        return nullptr;
    // Binary mode keeps line ends untranslated, so sizes and positions match the bytes on disk.
    std::FILE* stream = std::fopen((m_RootPath + name).c_str(), "rb");
    if (!stream)
        return nullptr;
    return new CDiskFile(stream);
}

void CDiskStorage::CloseFile(IStorageFile* file)
{
    delete file;
}

// True means the folder could be listed, even if nothing matched. Matches are appended to what
// names already holds; with a null names only the folder is tested.
bool CDiskStorage::FindFiles(const std::string& pattern, std::vector<std::string>* names)
{
    const std::regex expression = CompileNamePattern(pattern);
    WIN32_FIND_DATAA entry;
    HANDLE search = FindFirstFileA((m_RootPath + "*").c_str(), &entry);
    if (search == INVALID_HANDLE_VALUE)
        return false;
    if (names)
    {
        do
        {
            if (MatchesName(expression, entry.cFileName))
                names->push_back(entry.cFileName);
        } while (FindNextFileA(search, &entry));
    }
    FindClose(search);
    return true;
}

// Gives seconds since 1970; 0 stands for a refused name or a failed query.
std::int64_t CDiskStorage::GetFileTime(const std::string& name)
{
    if (!IsNameInsideRoot(name))
        return 0;
    struct _stat64 status;
    if (_stat64((m_RootPath + name).c_str(), &status) != 0)
        return 0;
    return static_cast<std::int64_t>(status.st_mtime);
}

} // namespace Storage
