// Files embedded in the program as RT_RCDATA resources.
#pragma once

#include "Engine/Storage/MemoryFile.h"

#include <windows.h>

namespace Storage
{

// A resource's bytes as the module maps them; nothing is copied.
class CResourceFile : public CMemoryFile
{
public:
    CResourceFile(HGLOBAL resource, const void* data, std::uint32_t size);
    ~CResourceFile() override;

private:
    HGLOBAL m_hResource;
};

// The RT_RCDATA resources of the program's own module. Resource names are stored in
// upper case and found without regard to case.
class CResourceStorage : public IStorage
{
public:
    IStorageFile* OpenFile(const std::string& name) override;
    void CloseFile(IStorageFile* file) override;
    // Lists every resource name of every type (integer identifiers as decimal text),
    // enumerated once on first use.
    bool FindFiles(const std::string& pattern, std::vector<std::string>* names) override;

private:
    std::vector<std::string> m_Names;
};

} // namespace Storage
