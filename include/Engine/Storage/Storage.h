// The engine's virtual file system: every file the renderer reads (scene, textures,
// effects, scripts, text lists) is opened by name through a storage. Storages report
// failures by their results alone (null, false, 0) and log nothing.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace Storage
{

// An open file: a byte stream with a position and an optional zero-copy view.
// Positions and sizes are byte counts; a position is never negative.
class IStorageFile
{
public:
    virtual ~IStorageFile() = default;

    virtual std::uint32_t GetSize() = 0;
    // Copies up to `size` bytes from the position and advances it by the bytes copied.
    // Bytes asked for beyond the end of the file are set to zero in `destination`.
    // Returns the number of bytes copied from the file.
    virtual std::uint32_t Read(void* destination, std::uint32_t size) = 0;
    virtual std::int32_t Tell() = 0;
    // Sets the position from the start; false (position unchanged) when refused.
    virtual bool Seek(std::int32_t position) = 0;
    // Read-only view of `size` bytes from the position; the position does not move.
    // Null when the file cannot provide that many bytes there.
    virtual const void* GetData(std::uint32_t size) = 0;
    virtual void ReleaseData() = 0;
};

// A provider of named files.
class IStorage
{
public:
    virtual ~IStorage() = default;

    // A new file at position 0, or null when this storage has no such file.
    virtual IStorageFile* OpenFile(const std::string& name) = 0;
    // Gives back a file this storage opened; null is ignored.
    virtual void CloseFile(IStorageFile* file) = 0;
    // `pattern` is an ECMAScript expression matched case-insensitively against whole
    // names; matches are appended to `names` when given (it is never cleared). True when
    // at least one name matched. An invalid pattern throws std::regex_error.
    virtual bool FindFiles(const std::string& pattern, std::vector<std::string>* names) = 0;
    // Seconds since 1970-01-01 UTC of the last change, 0 when unknown.
    virtual std::int64_t GetFileTime(const std::string& name);
};

// An ordered list of storages searched front to back. It remembers which child
// opened each file so that every file is closed by the storage that made it.
// Children are not owned.
class CMetaStorage : public IStorage
{
public:
    CMetaStorage() = default;
    CMetaStorage(const CMetaStorage&) = delete;
    CMetaStorage& operator=(const CMetaStorage&) = delete;
    ~CMetaStorage() override = default;

    IStorageFile* OpenFile(const std::string& name) override;
    // Files this meta storage did not hand out are left alone.
    void CloseFile(IStorageFile* file) override;
    // Asks every child (no early stop) and ORs the results.
    bool FindFiles(const std::string& pattern, std::vector<std::string>* names) override;
    // The first non-zero time a child reports.
    std::int64_t GetFileTime(const std::string& name) override;

    // At the front the storage overrides all others; at the back it only supplies
    // names the others lack.
    void AddStorage(IStorage* storage, bool atFront);
    // Closes, through `storage`, every file still open from it, then drops the first
    // occurrence of `storage` from the list. The storage itself is not destroyed.
    void RemoveStorage(IStorage* storage);

    std::size_t GetStorageCount() const { return m_Children.size(); }

private:
    std::vector<IStorage*> m_Children;
    std::map<IStorageFile*, IStorage*> m_Owners;
};

} // namespace Storage
