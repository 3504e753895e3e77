/*
 * Serves the items packed in one container file as separate in-memory files. Open takes the
 * container from its source storage, and ReadDirectory turns the directory at its start into
 * m_Directory, which maps a key to an item's position. OpenFile then seeks the shared
 * m_pContainer, reads the item's length and copies its bytes into a CSSSFile, so an opened item no
 * longer depends on the container. The source must outlive this storage, since Release hands the
 * container back to it.
 */
#include "Engine/Storage/SSSFileStorage.h"

#include "Engine/Utils/Log.h"
#include "NamePattern.h"

namespace Storage
{

// The base is built before m_Buffer, so data.size() is read before the move empties data.
CSSSFile::CSSSFile(std::vector<unsigned char> data)
    : CMemoryFile(nullptr, static_cast<std::uint32_t>(data.size())), m_Buffer(std::move(data))
{
    // Set only now, because m_Buffer does not hold the bytes until the initializers have run.
    m_pData = m_Buffer.data();
}

namespace
{

// Reads little-endian fields from the directory bytes; every read is checked against
// the directory's end.
class CDirectoryReader
{
public:
    CDirectoryReader(const unsigned char* data, std::size_t size) : m_pData(data), m_Size(size) {}

    bool ReadU16(std::uint16_t& value)
    {
        // m_Offset never passes m_Size, so the subtraction cannot wrap and gives the bytes left.
        if (m_Size - m_Offset < 2)
            return false;
        value = static_cast<std::uint16_t>(m_pData[m_Offset] | (m_pData[m_Offset + 1] << 8));
        m_Offset += 2;
        return true;
    }

    bool ReadU64(std::uint64_t& value)
    {
        if (m_Size - m_Offset < 8)
            return false;
        value = 0;
        for (int i = 7; i >= 0; --i)
            value = (value << 8) | m_pData[m_Offset + i];
        m_Offset += 8;
        return true;
    }

    bool ReadText(std::string& text)
    {
        std::uint16_t length = 0;
        if (!ReadU16(length) || m_Size - m_Offset < length)
            return false;
        text.assign(reinterpret_cast<const char*>(m_pData + m_Offset), length);
        m_Offset += length;
        return true;
    }

private:
    const unsigned char* m_pData;
    std::size_t m_Size;
    std::size_t m_Offset = 0;
};

bool ReadU32(IStorageFile* file, std::uint32_t& value)
{
    unsigned char bytes[4];
    if (file->Read(bytes, 4) != 4)
        return false;
    // The top byte is widened to unsigned first, since shifting it as an int could reach the sign
    // bit.
    value = bytes[0] | (bytes[1] << 8) | (bytes[2] << 16) | (static_cast<std::uint32_t>(bytes[3]) << 24);
    return true;
}

} // namespace

CSSSFileStorage::~CSSSFileStorage()
{
    Release();
}

void CSSSFileStorage::Release()
{
    // Clearing the pointer below makes a second call close nothing, as when a refused Open is
    // followed by the destructor.
    if (m_pContainer && m_pSource)
        m_pSource->CloseFile(m_pContainer);
    m_pContainer = nullptr;
    m_Directory.clear();
}

std::string CSSSFileStorage::MakeKey(const std::string& name, const std::string& type)
{
    // Types match exactly, case included; an unknown one adds no suffix, so two such items with
    // one name share a key.
    if (type == "GO")
        return name + "+object";
    if (type == "C")
        return name + "+camera";
    if (type == "L")
        return name + "+light";
    if (type == "M")
        return name + "+material";
    if (type == "Env")
        return name + "+environment";
    return name;
}

bool CSSSFileStorage::Open(IStorage* source, const std::string& containerName)
{
    // Gives back a container from an earlier Open while m_pSource still names where it came from.
    Release();
    m_pSource = source;
    m_ContainerName = containerName;
    m_pContainer = source ? source->OpenFile(containerName) : nullptr;
    if (!m_pContainer)
        return false;

    std::string problem;
    if (!ReadDirectory(problem))
    {
        LogPrint(&g_Log, "Error: Container \"%s\" refused: %s.\n", containerName.c_str(), problem.c_str());
        Release();
        return false;
    }
    return true;
}

bool CSSSFileStorage::ReadDirectory(std::string& problem)
{
    m_ContainerSize = m_pContainer->GetSize();
    std::uint32_t directorySize = 0;
    if (!ReadU32(m_pContainer, directorySize))
    {
        problem = "shorter than its directory length";
        return false;
    }
    const std::uint32_t directoryEnd = static_cast<std::uint32_t>(m_pContainer->Tell());
    // Checked before the buffer is allocated, so a wrong length cannot ask for up to 4 GB. In a
    // 71-byte file the 4 bytes already read leave 67 as the largest directory.
    if (directorySize > m_ContainerSize - directoryEnd)
    {
        problem = FormatString("directory of %u bytes runs past the end of the %u-byte file", directorySize,
                               m_ContainerSize);
        return false;
    }
    std::vector<unsigned char> directory(directorySize);
    if (m_pContainer->Read(directory.data(), directorySize) != directorySize)
    {
        problem = "directory could not be read whole";
        return false;
    }

    CDirectoryReader reader(directory.data(), directory.size());
    std::uint16_t count = 0;
    if (!reader.ReadU16(count))
    {
        problem = "directory too short for its entry count";
        return false;
    }
    for (std::uint16_t index = 0; index < count; ++index)
    {
        CEntry entry;
        if (!reader.ReadText(entry.name) || !reader.ReadText(entry.type) || !reader.ReadU64(entry.position))
        {
            problem = FormatString("entry %u of %u runs past the end of the directory", index + 1u, count);
            return false;
        }
        // Room for the item's own length field at least.
        const std::uint32_t position = static_cast<std::uint32_t>(entry.position);
        // The size test comes first, or the subtraction would wrap for a file under 4 bytes.
        if (m_ContainerSize < 4 || position > m_ContainerSize - 4)
        {
            problem = FormatString("item \"%s\" lies past the end of the file", entry.name.c_str());
            return false;
        }
        // A repeated key replaces the earlier entry, so the last one in the directory wins.
        m_Directory[MakeKey(entry.name, entry.type)] = std::move(entry);
    }
    return true;
}

IStorageFile* CSSSFileStorage::OpenFile(const std::string& key)
{
    auto found = m_Directory.find(key);
    if (found == m_Directory.end() || !m_pContainer)
        return nullptr;

    const std::uint32_t position = static_cast<std::uint32_t>(found->second.position);
    std::uint32_t size = 0;
    // All items share the container's one position, so each open seeks first. ReadDirectory only
    // made sure that the length field fits; the data's length is checked here, before its buffer
    // is allocated.
    if (!m_pContainer->Seek(static_cast<std::int32_t>(position)) || !ReadU32(m_pContainer, size) ||
        size > m_ContainerSize - position - 4)
    {
        LogPrint(&g_Log, "Error: Container \"%s\": item \"%s\" runs past the end of the file.\n",
                 m_ContainerName.c_str(), key.c_str());
        return nullptr;
    }
    std::vector<unsigned char> data(size);
    if (m_pContainer->Read(data.data(), size) != size)
    {
        LogPrint(&g_Log, "Error: Container \"%s\": item \"%s\" could not be read whole.\n",
                 m_ContainerName.c_str(), key.c_str());
        return nullptr;
    }
    return new CSSSFile(std::move(data));
}

void CSSSFileStorage::CloseFile(IStorageFile* file)
{
    delete file;
}

bool CSSSFileStorage::FindFiles(const std::string& pattern, std::vector<std::string>* names)
{
    const std::regex expression = CompileNamePattern(pattern);
    bool found = false;
    for (const auto& item : m_Directory)
    {
        if (!MatchesName(expression, item.first))
            continue;
        found = true;
        // Without a list one match settles the answer.
        if (!names)
            break;
        names->push_back(item.first);
    }
    return found;
}

} // namespace Storage
