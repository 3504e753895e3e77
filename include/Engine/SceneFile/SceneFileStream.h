// Reading a scene file (one ScenePack::Scene message) from an open storage file.
#pragma once

#include "Engine/Storage/Storage.h"

#include <google/protobuf/io/zero_copy_stream.h>

#include <cstdint>
#include <memory>

namespace ScenePack
{
class Scene;
}

// Feeds a storage file to the protocol-buffer parser in blocks of 10 MiB read into a
// buffer of its own. The file is not owned.
class StorageFileInputStream : public google::protobuf::io::ZeroCopyInputStream
{
public:
    static constexpr int kBufferSize = 10 * 1024 * 1024;

    explicit StorageFileInputStream(Storage::IStorageFile* file);
    ~StorageFileInputStream() override;

    bool Next(const void** data, int* size) override;
    // Steps back over the last `count` bytes handed out (never further than the last block).
    void BackUp(int count) override;
    bool Skip(int count) override;
    std::int64_t ByteCount() const override { return m_Position; }

private:
    struct CAlignedDelete
    {
        void operator()(unsigned char* buffer) const;
    };

    Storage::IStorageFile* m_pFile;
    std::unique_ptr<unsigned char, CAlignedDelete> m_pBuffer;
    int m_Position = 0;
    int m_Remaining;
    int m_LastBlock = 0;
};

// Largest scene file the parser accepts, in bytes (640 MiB).
constexpr int kSceneFileBytesLimit = 671088640;

// Parses the whole file into `scene` (cleared first). False on malformed data, on data
// beyond `totalBytesLimit`, when a required field is missing anywhere, or (with a log
// line) when the message ends before the file does (zero bytes to the end are padding);
// the message then holds what was read.
bool ParseSceneFile(Storage::IStorageFile* file, ScenePack::Scene& scene,
                    int totalBytesLimit = kSceneFileBytesLimit);
