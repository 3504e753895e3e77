// A storage file whose bytes already lie in memory: reads are copies, GetData is free.
#pragma once

#include "Engine/Storage/Storage.h"

namespace Storage
{

// Reads and seeks stay inside [0, size]: a read near the end copies what is left,
// a seek outside is refused, and GetData answers null for a range past the end.
class CMemoryFile : public IStorageFile
{
public:
    std::uint32_t GetSize() override { return m_Size; }
    std::uint32_t Read(void* destination, std::uint32_t size) override;
    std::int32_t Tell() override { return m_Position; }
    bool Seek(std::int32_t position) override;
    // Points into the file's own bytes (valid while the file lives); copies nothing.
    const void* GetData(std::uint32_t size) override;
    void ReleaseData() override {}

protected:
    CMemoryFile(const unsigned char* data, std::uint32_t size) : m_pData(data), m_Size(size) {}

    const unsigned char* m_pData;
    std::uint32_t m_Size;
    std::int32_t m_Position = 0;
};

} // namespace Storage
