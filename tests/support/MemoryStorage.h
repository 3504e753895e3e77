// Files held in memory and served through the main storage in front of the program's
// resources, for tests that hand the real loaders made-up or damaged files.
#pragma once

#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/MemoryFile.h"

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace TestStorage
{

struct BytesFile : Storage::CMemoryFile
{
    explicit BytesFile(const std::string& bytes)
        : CMemoryFile(reinterpret_cast<const unsigned char*>(bytes.data()),
                      static_cast<std::uint32_t>(bytes.size()))
    {
    }
};

class MemoryFiles : public Storage::IStorage
{
public:
    MemoryFiles() { Storage::CMainStorage::Instance()->AddStorage(this, true); }
    ~MemoryFiles() override { Storage::CMainStorage::Instance()->RemoveStorage(this); }
    MemoryFiles(const MemoryFiles&) = delete;
    MemoryFiles& operator=(const MemoryFiles&) = delete;

    std::map<std::string, std::string> files;

    Storage::IStorageFile* OpenFile(const std::string& name) override
    {
        auto it = files.find(name);
        return it == files.end() ? nullptr : new BytesFile(it->second);
    }
    void CloseFile(Storage::IStorageFile* file) override { delete file; }
    bool FindFiles(const std::string&, std::vector<std::string>*) override { return false; }
};

} // namespace TestStorage
