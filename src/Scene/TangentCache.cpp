// The tangent cache: the renumbering and frames of a mesh from an earlier run, read
// from the folder "Tangents" of the program's folder, and the writer that makes them.
// Nothing in a cache file is trusted: lengths, vertex numbers and indices are checked
// against the mesh before anything of it is used.
#include "Engine/Scene/Mesh.h"
#include "Engine/Storage/DiskStorage.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Text/PackedFont.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

constexpr std::uint32_t kFrameBytes = 32;
constexpr std::uint32_t kMaxVertices = 65535; // what 16-bit indices address

// Its own storage rather than one in front of the main storage: a file in the cache
// folder can then never stand in for the scene or any other resource.
Storage::CDiskStorage& CacheStorage()
{
    static const std::unique_ptr<Storage::CDiskStorage> storage = [] {
        auto folder = std::make_unique<Storage::CDiskStorage>();
        folder->SetRootPath(InProgramFolder("Tangents"));
        return folder;
    }();
    return *storage;
}

// The whole file; false when it cannot be read in full.
bool ReadAll(Storage::IStorageFile* file, std::vector<std::uint8_t>& bytes)
{
    bytes.resize(file->GetSize());
    file->Seek(0);
    return bytes.empty() ||
           file->Read(bytes.data(), static_cast<std::uint32_t>(bytes.size())) == bytes.size();
}

// Reads u32 values front to back; remembers when the bytes ran out.
struct WordReader
{
    const std::vector<std::uint8_t>& bytes;
    std::size_t at = 0;
    bool short_ = false;

    std::uint32_t Next()
    {
        std::uint32_t value = 0;
        if (bytes.size() - at < 4)
        {
            short_ = true;
            return 0;
        }
        std::memcpy(&value, bytes.data() + at, 4);
        at += 4;
        return value;
    }
    // `count` values, or false (nothing read) when fewer remain.
    bool Take(std::uint32_t count, std::vector<std::uint32_t>& out)
    {
        if ((bytes.size() - at) / 4 < count)
        {
            short_ = true;
            return false;
        }
        out.resize(count);
        if (count)
            std::memcpy(out.data(), bytes.data() + at, static_cast<std::size_t>(count) * 4);
        at += static_cast<std::size_t>(count) * 4;
        return true;
    }
};

bool WriteAll(std::FILE* file, const void* data, std::size_t bytes)
{
    return bytes == 0 || std::fwrite(data, 1, bytes, file) == bytes;
}

} // namespace

std::string Mesh::GetTangentCacheName(bool smoothed, bool frames) const
{
    const char* extension = frames ? (smoothed ? ".tbns" : ".tbn") : (smoothed ? ".mends" : ".mend");
    return PlainFileName(OwnerName() + FormatString("%u", static_cast<unsigned>(m_MeshIndex)) + extension);
}

bool Mesh::ParseRemapFile(Storage::IStorageFile* file, const std::string& name,
                          std::vector<std::uint32_t>& remap, std::vector<std::uint32_t>& indices) const
{
    const std::string owner = OwnerName();
    auto refuse = [&](const char* why) {
        LogPrint(&g_Log, "Tangent cache: %s does not fit mesh %u of %s (%s); the frames are generated\n",
                 name.c_str(), static_cast<unsigned>(m_MeshIndex), owner.c_str(), why);
        return false;
    };
    // The longest file that can fit: every vertex split as far as 16-bit indices go.
    const std::uint64_t longest = 8 + 4 * (std::uint64_t(kMaxVertices) + std::uint64_t(m_TriangleCount) * 3);
    if (file->GetSize() > longest)
        return refuse("longer than any renumbering of it");
    std::vector<std::uint8_t> bytes;
    if (!ReadAll(file, bytes))
        return refuse("unreadable");
    WordReader reader{bytes};
    const std::uint32_t vertices = reader.Next();
    bool complete = !reader.short_ && reader.Take(vertices, remap);
    const std::uint32_t count = complete ? reader.Next() : 0;
    complete = complete && !reader.short_ && reader.Take(count, indices);
    if (!complete)
    {
        LogPrint(&g_Log, "Tangent cache: %s is cut short (%u bytes); the frames are generated\n",
                 name.c_str(), static_cast<unsigned>(bytes.size()));
        return false;
    }
    if (reader.at != bytes.size())
        return refuse("bytes after the indices");
    // Splitting only adds vertices, and each new one copies a vertex of the mesh.
    if (vertices < static_cast<std::uint32_t>(m_VertexCount) || vertices > kMaxVertices)
        return refuse("vertex count");
    for (std::uint32_t source : remap)
        if (source >= static_cast<std::uint32_t>(m_VertexCount))
            return refuse("a vertex the mesh does not have");
    // Triangles keep their order and corners: each corner is a copy of the one it was.
    if (count != static_cast<std::uint32_t>(m_TriangleCount) * 3)
        return refuse("index count");
    for (std::uint32_t k = 0; k < count; ++k)
        if (indices[k] >= vertices || remap[indices[k]] != (*m_Indices)[k])
            return refuse("a triangle the mesh does not have");
    return true;
}

bool Mesh::LoadTangentCache(bool smoothed)
{
    const int set = smoothed ? 1 : 0;
    if (!m_bValid || m_bTangentsRefused || m_TangentBuffers[set] || !m_Indices)
        return false;
    Storage::CDiskStorage& storage = CacheStorage();
    const std::string remapName = GetTangentCacheName(smoothed, false);
    const std::string framesName = GetTangentCacheName(smoothed, true);
    Storage::IStorageFile* file = storage.OpenFile(remapName);
    if (!file)
        return false;
    std::vector<std::uint32_t> remap, indices;
    const bool fits = ParseRemapFile(file, remapName, remap, indices);
    storage.CloseFile(file);
    if (!fits)
        return false;

    // The two files are one unit: a renumbering without its frames is not used.
    file = storage.OpenFile(framesName);
    if (!file)
    {
        LogPrint(&g_Log, "Tangent cache: %s has no %s; the frames are generated\n", remapName.c_str(),
                 framesName.c_str());
        return false;
    }
    const std::uint64_t expected = static_cast<std::uint64_t>(remap.size()) * kFrameBytes;
    const std::uint32_t size = file->GetSize();
    bool loaded = false;
    if (size < expected)
        LogPrint(&g_Log, "Tangent cache: %s is cut short (%u bytes); the frames are generated\n",
                 framesName.c_str(), static_cast<unsigned>(size));
    else if (size > expected)
        LogPrint(&g_Log, "Tangent cache: %s does not fit mesh %u of %s (%s); the frames are generated\n",
                 framesName.c_str(), static_cast<unsigned>(m_MeshIndex), OwnerName().c_str(), "frame count");
    else
    {
        std::shared_ptr<CManagedVertexBuffer> frames = AllocateTangentBuffer(remap.size());
        void* data = frames ? frames->GetData(true) : nullptr;
        file->Seek(0);
        if (data && frames->GetDataSize() >= expected &&
            file->Read(data, static_cast<std::uint32_t>(expected)) == expected)
        {
            m_TangentBuffers[set] = frames;
            m_VertexRemap = std::move(remap);
            m_MendedIndices = std::move(indices);
            loaded = true;
        }
        else
            LogPrint(&g_Log, "Tangent cache: %s is cut short (%u bytes); the frames are generated\n",
                     framesName.c_str(), static_cast<unsigned>(size));
    }
    storage.CloseFile(file);
    return loaded;
}

bool Mesh::ReadRemapFile(const char* path)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = path ? storage->OpenFile(path) : nullptr;
    if (!file)
        return false;
    std::vector<std::uint32_t> remap, indices;
    const bool fits = m_Indices && ParseRemapFile(file, path, remap, indices);
    storage->CloseFile(file);
    if (!fits)
        return false;
    m_VertexRemap = std::move(remap);
    m_MendedIndices = std::move(indices);
    return true;
}

bool Mesh::WriteRemapFile(const char* path) const
{
    std::FILE* file = path ? std::fopen(path, "wb") : nullptr;
    if (!file)
    {
        LogPrint(&g_Log, "Tangent cache: cannot write %s\n", path ? path : "(no name)");
        return false;
    }
    const auto vertices = static_cast<std::uint32_t>(m_VertexRemap.size());
    const auto count = static_cast<std::uint32_t>(m_MendedIndices.size());
    bool written = WriteAll(file, &vertices, 4) && WriteAll(file, m_VertexRemap.data(), vertices * 4u) &&
                   WriteAll(file, &count, 4) && WriteAll(file, m_MendedIndices.data(), count * 4u);
    written = std::fclose(file) == 0 && written;
    if (!written)
        LogPrint(&g_Log, "Tangent cache: cannot write %s\n", path);
    return written;
}

bool Mesh::SaveTangentCache(bool smoothed) const
{
    const std::shared_ptr<CManagedVertexBuffer>& frames = m_TangentBuffers[smoothed ? 1 : 0];
    if (m_VertexRemap.empty() || m_MendedIndices.empty() || !frames)
        return false;
    const std::string user = GetUserDataFolder();
    if (user.empty())
        return false;
    const std::string folder = user + "Tangents\\";
    CreateDirectoryA(folder.c_str(), nullptr); // an existing folder is fine
    if (!WriteRemapFile((folder + GetTangentCacheName(smoothed, false)).c_str()))
        return false;
    const std::string path = folder + GetTangentCacheName(smoothed, true);
    const std::size_t bytes = static_cast<std::size_t>(m_VertexCount) * kFrameBytes;
    const void* data = frames->GetData(false);
    std::FILE* file = std::fopen(path.c_str(), "wb");
    bool written = file && data && frames->GetDataSize() >= bytes && WriteAll(file, data, bytes);
    if (file)
        written = std::fclose(file) == 0 && written;
    if (!written)
        LogPrint(&g_Log, "Tangent cache: cannot write %s\n", path.c_str());
    return written;
}
