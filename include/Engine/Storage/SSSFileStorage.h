// A packed container file read through another storage: a directory of named, typed
// items followed by their data. Each item is opened as a memory copy.
#pragma once

#include "Engine/Storage/MemoryFile.h"

#include <map>
#include <vector>

namespace Storage
{

class CSSSFile : public CMemoryFile
{
public:
    explicit CSSSFile(std::vector<unsigned char> data);

private:
    std::vector<unsigned char> m_Buffer;
};

// Layout (little-endian): u32 directory length D, then D bytes of directory: u16 entry
// count, per entry u16 name length + name, u16 type length + type, u64 item position
// (low 32 bits used). At each item position: u32 data length S, then S bytes.
// Items are keyed "name+object", "name+camera", "name+light", "name+material",
// "name+environment" for the types "GO", "C", "L", "M", "Env", else by the bare name.
class CSSSFileStorage : public IStorage
{
public:
    struct CEntry
    {
        std::string name;
        std::string type;
        std::uint64_t position = 0;
    };

    CSSSFileStorage() = default;
    CSSSFileStorage(const CSSSFileStorage&) = delete;
    CSSSFileStorage& operator=(const CSSSFileStorage&) = delete;
    // Gives the container file back to the storage it came from.
    ~CSSSFileStorage() override;

    // Opens the container through `source` and reads its directory. False when the
    // source lacks it, or (with a log line) when the container is truncated or its
    // directory inconsistent; the storage is then empty.
    bool Open(IStorage* source, const std::string& containerName);

    // Keys are matched exactly. An item whose data runs past the end of the container
    // is refused with a log line.
    IStorageFile* OpenFile(const std::string& key) override;
    void CloseFile(IStorageFile* file) override;
    // Keys in ascending byte order.
    bool FindFiles(const std::string& pattern, std::vector<std::string>* names) override;

    // The key an item of that name and type is listed under.
    static std::string MakeKey(const std::string& name, const std::string& type);

private:
    bool ReadDirectory(std::string& problem);
    void Release();

    IStorageFile* m_pContainer = nullptr;
    IStorage* m_pSource = nullptr;
    std::string m_ContainerName;
    std::uint32_t m_ContainerSize = 0;
    std::map<std::string, CEntry> m_Directory;
};

} // namespace Storage
