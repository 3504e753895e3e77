// Files in one folder on disk.
#pragma once

#include "Engine/Storage/Storage.h"

#include <cstdio>
#include <memory>

namespace Storage
{

// A file read through a C stream. GetData reads into a buffer the file owns.
class CDiskFile : public IStorageFile
{
public:
    explicit CDiskFile(std::FILE* stream) : m_pStream(stream) {}
    ~CDiskFile() override;
    CDiskFile(const CDiskFile&) = delete;
    CDiskFile& operator=(const CDiskFile&) = delete;

    std::uint32_t GetSize() override;
    std::uint32_t Read(void* destination, std::uint32_t size) override;
    std::int32_t Tell() override;
    // A position past the end is allowed (reads there give nothing); a negative one is not.
    bool Seek(std::int32_t position) override;
    // Valid until ReleaseData, the next GetData or the file's end. Bytes past the end
    // of the file are zero.
    const void* GetData(std::uint32_t size) override;
    void ReleaseData() override;

private:
    std::FILE* m_pStream;
    std::unique_ptr<unsigned char[]> m_pData;
};

// Serves the files under its root folder. Names that would reach outside the root
// (".." parts, drive letters or other colons, absolute and UNC paths, device names)
// are refused as missing files.
class CDiskStorage : public IStorage
{
public:
    // The root always ends with a backslash afterwards.
    void SetRootPath(const std::string& path);
    const std::string& GetRootPath() const { return m_RootPath; }

    IStorageFile* OpenFile(const std::string& name) override;
    void CloseFile(IStorageFile* file) override;
    // Every entry of the root folder, "." and ".." included, in the order the file
    // system gives them. Without a list: true when the folder can be listed at all.
    bool FindFiles(const std::string& pattern, std::vector<std::string>* names) override;
    std::int64_t GetFileTime(const std::string& name) override;

    // Whether `name` stays inside the root folder.
    static bool IsNameInsideRoot(const std::string& name);

private:
    std::string m_RootPath;
};

} // namespace Storage
