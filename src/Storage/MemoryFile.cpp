/*
 * Serves reads from a block of bytes in memory through a position that Read and Seek keep at or
 * below m_Size.
 */
#include "Engine/Storage/MemoryFile.h"

#include <cstring>

namespace Storage
{

std::uint32_t CMemoryFile::Read(void* destination, std::uint32_t size)
{
    const std::uint32_t position = static_cast<std::uint32_t>(m_Position);
    const std::uint32_t available = position < m_Size ? m_Size - position : 0;
    const std::uint32_t copied = size < available ? size : available;
    if (copied)
        std::memcpy(destination, m_pData + position, copied);
    // A short read zero-fills the rest: 8 bytes asked at position 10 of 14 give 4 bytes and 4
    // zeros.
    if (copied < size)
        std::memset(static_cast<unsigned char*>(destination) + copied, 0, size - copied);
    m_Position += static_cast<std::int32_t>(copied);
    return copied;
}

bool CMemoryFile::Seek(std::int32_t position)
{
    // The end itself is a valid position; a refused seek leaves the old one.
    if (position < 0 || static_cast<std::uint32_t>(position) > m_Size)
        return false;
    m_Position = position;
    return true;
}

const void* CMemoryFile::GetData(std::uint32_t size)
{
    const std::uint32_t position = static_cast<std::uint32_t>(m_Position);
    if (size > m_Size - position)
        return nullptr;
    return m_pData + position;
}

} // namespace Storage
