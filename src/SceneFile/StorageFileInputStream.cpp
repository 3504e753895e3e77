#include "Engine/SceneFile/SceneFileStream.h"

#include "Engine/Utils/Log.h"

#include "Scene.pb.h"

#include <google/protobuf/io/coded_stream.h>
#include <google/protobuf/stubs/logging.h>

#include <malloc.h>

#include <cstring>

StorageFileInputStream::StorageFileInputStream(Storage::IStorageFile* file)
    : m_pFile(file), m_pBuffer(static_cast<unsigned char*>(_aligned_malloc(kBufferSize, 32))),
      m_Remaining(static_cast<int>(file->GetSize()))
{
    if (m_pBuffer)
        std::memset(m_pBuffer.get(), 0, kBufferSize);
    else
        m_Remaining = 0;
}

StorageFileInputStream::~StorageFileInputStream() = default;

void StorageFileInputStream::CAlignedDelete::operator()(unsigned char* buffer) const
{
    _aligned_free(buffer);
}

bool StorageFileInputStream::Next(const void** data, int* size)
{
    if (m_Remaining <= 0)
        return false;
    const int wanted = m_Remaining < kBufferSize ? m_Remaining : kBufferSize;
    const int read = static_cast<int>(m_pFile->Read(m_pBuffer.get(), static_cast<std::uint32_t>(wanted)));
    if (read <= 0)
    {
        // The file ended before the size it reported.
        m_Remaining = 0;
        return false;
    }
    *data = m_pBuffer.get();
    *size = read;
    m_Position += read;
    m_Remaining -= read;
    m_LastBlock = read;
    return true;
}

void StorageFileInputStream::BackUp(int count)
{
    if (count <= 0)
        return;
    if (count > m_LastBlock)
        count = m_LastBlock;
    m_pFile->Seek(m_pFile->Tell() - count);
    m_Position -= count;
    m_Remaining += count;
    m_LastBlock -= count;
}

bool StorageFileInputStream::Skip(int count)
{
    if (count < 0)
        return false;
    // Skipping past the end stops at the end, as the parser expects of its streams.
    const bool inside = count <= m_Remaining;
    if (!inside)
        count = m_Remaining;
    if (!m_pFile->Seek(m_pFile->Tell() + count))
        return false;
    m_Position += count;
    m_Remaining -= count;
    m_LastBlock = 0;
    return inside;
}

namespace
{

// The parser's own messages (such as the names of missing required fields) go to the log.
void ForwardProtobufMessage(google::protobuf::LogLevel, const char*, int, const std::string& message)
{
    LogPrint(&g_Log, "Scene file parser: %s\n", message.c_str());
}

bool OnlyZerosFollow(google::protobuf::io::CodedInputStream& coded)
{
    const void* data = nullptr;
    int size = 0;
    while (coded.GetDirectBufferPointer(&data, &size))
    {
        const auto* bytes = static_cast<const unsigned char*>(data);
        for (int i = 0; i < size; ++i)
            if (bytes[i] != 0)
                return false;
        if (!coded.Skip(size))
            break;
    }
    return true;
}

} // namespace

bool ParseSceneFile(Storage::IStorageFile* file, ScenePack::Scene& scene, int totalBytesLimit)
{
    static const google::protobuf::LogHandler* s_pPrevious =
        google::protobuf::SetLogHandler(ForwardProtobufMessage);
    (void)s_pPrevious;
    StorageFileInputStream stream(file);
    google::protobuf::io::CodedInputStream coded(&stream);
    coded.SetTotalBytesLimit(totalBytesLimit);
    if (!scene.ParseFromCodedStream(&coded))
        return false;
    // The parser takes a zero tag or an end-of-group tag as the end of the message and
    // reports success; the bytes after it would be dropped without a word. Zero bytes to
    // the end are padding and hold nothing to drop.
    if (!coded.ConsumedEntireMessage() && !(coded.LastTagWas(0) && OnlyZerosFollow(coded)))
    {
        LogPrint(&g_Log, "Scene file parser: the data stops at byte %lld of %u; the rest is not scene data\n",
                 static_cast<long long>(coded.CurrentPosition()), file->GetSize());
        return false;
    }
    return true;
}
