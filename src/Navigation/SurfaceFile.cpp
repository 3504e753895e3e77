// The surface file: identity of the geometry, reading (refusing short, foreign and
// malformed files) and writing.
#include "Engine/Navigation/Surface.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/UserFolder.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

namespace
{

// These are the first two fields of the file. SaveSurface writes them and ParseSurface refuses any
// other value, so a changed layout needs a new version number.
constexpr std::int32_t kFormat = 0;
constexpr std::int32_t kVersion = 1;
// Larger files are not surface files we wrote (2049 x 2049 records and a header).
constexpr std::uint32_t kMaxFileBytes =
    Surface::kHeaderBytes + Surface::kRecordBytes * (Surface::kMaxCells + 1u) * (Surface::kMaxCells + 1u);

// Three running hashes over the same bytes: 64-bit FNV-1a split over id0 and id1,
// and a 32-bit multiply-rotate hash in id2. Unlike XOR-folding positions, equal
// vertices do not cancel and the order and count of the vertices count.
struct Hasher
{
    std::uint64_t fnv = 0xCBF29CE484222325ull ^ SurfaceIdentity::kStart0;
    std::uint32_t mix = SurfaceIdentity::kStart2;

    // Feeds bytes into the running state, so two calls equal one call over the joined bytes.
    // Boundaries between blocks leave no trace unless the caller hashes a count as well.
    void Add(const void* data, std::size_t size)
    {
        const auto* p = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i)
        {
            fnv = (fnv ^ p[i]) * 0x100000001B3ull;
            mix = (mix ^ p[i]) * 0x01000193u;
            // Rotates left by 13 bits, since 13 + 19 = 32, so no bit is lost: 0x80000001 becomes
            // 0x00003000.
            mix = (mix << 13) | (mix >> 19);
        }
    }
    SurfaceIdentity Result() const
    {
        return SurfaceIdentity(static_cast<std::uint32_t>(fnv), static_cast<std::uint32_t>(fnv >> 32),
                               mix ^ SurfaceIdentity::kStart1);
    }
};

// Hashes the vertex count and then the positions. The count marks where each mesh ends, so meshes
// of 2 and 3 vertices differ from meshes of 3 and 2 with the same points. A null mesh counts as
// one with 0 vertices and so still holds its place. Indices are not part of the hash.
void HashMesh(Hasher& h, Mesh* mesh)
{
    std::uint32_t count = mesh ? mesh->GetVertexCount() : 0;
    h.Add(&count, sizeof count);
    if (count == 0)
        return;
    std::vector<D3DXVECTOR3> positions(count);
    mesh->CopyVertices(positions.data(), static_cast<unsigned>(count * sizeof(D3DXVECTOR3)), D3DFVF_XYZ);
    h.Add(positions.data(), positions.size() * sizeof(D3DXVECTOR3));
}

// Does no bounds check: the caller must know that offset plus the size of T lies within the bytes.
// Copying avoids reading through a misaligned pointer.
template <class T> T ReadValue(const std::vector<std::uint8_t>& bytes, std::size_t offset)
{
    T value;
    std::memcpy(&value, bytes.data() + offset, sizeof value);
    return value;
}

// Appends the value's raw bytes, so the type T decides the width of the field. That is why
// SaveSurface casts its counts and indices to a fixed 32-bit type.
template <class T> void PutValue(std::vector<std::uint8_t>& bytes, T value)
{
    const auto* p = reinterpret_cast<const std::uint8_t*>(&value);
    bytes.insert(bytes.end(), p, p + sizeof value);
}

} // namespace

// Hashes one mesh without a mesh count in front, so its input differs from that of ObjectIdentity
// even for an object with a single mesh. A missing object or mesh gives the default identity.
SurfaceIdentity MeshIdentity(GeomObject* object, int index)
{
    if (!object || index < 0 || index >= object->GetMeshCount() || !object->GetMesh(index))
        return SurfaceIdentity();
    Hasher h;
    HashMesh(h, object->GetMesh(index));
    return h.Result();
}

SurfaceIdentity ObjectIdentity(GeomObject* object)
{
    if (!object || object->GetMeshCount() == 0)
        return SurfaceIdentity();
    Hasher h;
    std::uint32_t meshes = static_cast<std::uint32_t>(object->GetMeshCount());
    // Hashing the number of meshes first makes an added mesh change the input from its very first
    // bytes.
    h.Add(&meshes, sizeof meshes);
    for (int i = 0; i < object->GetMeshCount(); ++i)
        HashMesh(h, object->GetMesh(i));
    return h.Result();
}

// Replaces each character outside the plain set by an underscore and drops dots at the front, so
// the result holds no folder separators. "../a b.bin" loses its two dots and becomes "_a_b.bin".
std::string Surface::SanitizeFileName(const std::string& text)
{
    std::string name;
    for (char c : text)
    {
        const bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                           c == '-' || c == '_' || c == '.';
        if (name.empty() && c == '.')
            continue;
        name += plain ? c : '_';
    }
    // Cuts from the front, so that the extension at the end survives.
    if (name.size() > 120)
        name.erase(0, name.size() - 120);
    return name;
}

// The extension is added before sanitizing so that it counts towards the length limit.
std::string Surface::GetSurfaceFileName(const std::string& objectName)
{
    return SanitizeFileName(objectName + ".bin");
}

// Looks in the main storage first and in the per-user folder when the storage has no such file. A
// storage file that is too large or comes up short is a failure and does not fall back to the
// folder.
bool Surface::ReadSurfaceBytes(const std::string& name, std::vector<std::uint8_t>& bytes) const
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    if (Storage::IStorageFile* file = storage->OpenFile(name))
    {
        const std::uint32_t size = file->GetSize();
        // Checked before the resize, so that a huge size cannot cause a huge allocation.
        bool ok = size <= kMaxFileBytes;
        if (ok)
        {
            bytes.resize(size);
            ok = size == 0 || file->Read(bytes.data(), size) == size;
        }
        // Closed ahead of the result test, so a failed read releases the file as well.
        storage->CloseFile(file);
        if (!ok)
            LogPrint(&g_Log, "Error while loading surface \"%s\": the file cannot be read whole.\n",
                     name.c_str());
        return ok;
    }
    // Files saved by SaveSurfaceForObject live in the per-user folder.
    const std::string folder = GetUserDataFolder();
    if (folder.empty())
        return false;
    std::FILE* f = std::fopen((folder + SanitizeFileName(name)).c_str(), "rb");
    if (!f)
        return false;
    bytes.clear();
    std::uint8_t chunk[4096];
    std::size_t got;
    bool ok = true;
    while ((got = std::fread(chunk, 1, sizeof chunk, f)) > 0)
    {
        bytes.insert(bytes.end(), chunk, chunk + got);
        // Tested after each chunk, so the buffer exceeds the limit by at most one chunk of 4096
        // bytes before reading stops.
        if (bytes.size() > kMaxFileBytes)
        {
            ok = false;
            break;
        }
    }
    std::fclose(f);
    if (!ok)
        LogPrint(&g_Log, "Error while loading surface \"%s\": the file is too large.\n", name.c_str());
    return ok;
}

bool Surface::LoadSurfaceForObject(const std::string& name, GeomObject* object, int widthCells,
                                   int heightCells)
{
    std::vector<std::uint8_t> bytes;
    if (!ReadSurfaceBytes(name, bytes))
        return false;
    return ParseSurface(bytes, object, widthCells, heightCells);
}

// Checks the header against the object and the wanted grid before it touches the net, so a file
// refused for its header leaves the current surface alone. Cell counts of 0 accept any grid: for a
// file of 10 x 20 cells, (0, 20) passes and (8, 0) is refused.
bool Surface::ParseSurface(const std::vector<std::uint8_t>& bytes, GeomObject* object, int widthCells,
                           int heightCells)
{
    const SurfaceIdentity identity = ObjectIdentity(object);
    if (bytes.size() < static_cast<std::size_t>(kHeaderBytes))
    {
        LogPrint(&g_Log, "Error while loading surface, the file is shorter than its header (%u bytes).\n",
                 static_cast<unsigned>(bytes.size()));
        return false;
    }
    if (ReadValue<std::int32_t>(bytes, 0) != kFormat)
    {
        LogPrint(&g_Log, "Error while loading surface, bad surface format. \n");
        return false;
    }
    if (ReadValue<std::int32_t>(bytes, 4) != kVersion)
    {
        LogPrint(&g_Log, "Error while loading surface, bad surface file header version. \n");
        return false;
    }
    const SurfaceIdentity stored(ReadValue<std::uint32_t>(bytes, 8), ReadValue<std::uint32_t>(bytes, 12),
                                 ReadValue<std::uint32_t>(bytes, 16));
    // Offsets follow the order in which SaveSurface writes. The cell sizes at 28 and 32 are
    // skipped, as the net is set up from the extent and the counts.
    const float width = ReadValue<float>(bytes, 20), height = ReadValue<float>(bytes, 24);
    const float originX = ReadValue<float>(bytes, 36), originY = ReadValue<float>(bytes, 40);
    const std::int32_t colCells = ReadValue<std::int32_t>(bytes, 44),
                       rowCells = ReadValue<std::int32_t>(bytes, 48);
    if (stored != identity || (widthCells != 0 && widthCells != colCells) ||
        (heightCells != 0 && heightCells != rowCells))
    {
        LogPrint(&g_Log,
                 "Warning trying to load surface, while object (to generate surface from) is different from "
                 "hashed. \n");
        return false;
    }
    // The negated comparisons also refuse NaN. The counts must be bounded before Init receives
    // them as the size of the grid.
    if (colCells < 1 || rowCells < 1 || colCells > kMaxCells || rowCells > kMaxCells || !(width > 0.0f) ||
        !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height) || !std::isfinite(originX) ||
        !std::isfinite(originY))
    {
        LogPrint(&g_Log,
                 "Error while loading surface, the grid of %d x %d cells over %g x %g is not usable.\n",
                 colCells, rowCells, static_cast<double>(width), static_cast<double>(height));
        return false;
    }
    m_Net.Init(originX, originY, width, height, colCells + 1, rowCells + 1);
    // A trailing piece shorter than a record is ignored: with 20-byte records, 48 bytes after the
    // header give 2 nodes and leave 8 bytes unread.
    for (std::size_t at = kHeaderBytes; at + kRecordBytes <= bytes.size(); at += kRecordBytes)
    {
        const float z = ReadValue<float>(bytes, at + 16);
        // The x and y stored at offsets 8 and 12 of a record are not read; row and column place
        // the node.
        if (std::isfinite(z))
            m_Net.AddNode(ReadValue<std::int32_t>(bytes, at), ReadValue<std::int32_t>(bytes, at + 4), z);
    }
    m_Net.LinkNeighbours();
    m_Net.ListNodes();
    // A surface without a node answers no height and no path: whoever asked for it
    // makes its own instead.
    if (m_Net.GetNodeCount() == 0)
    {
        LogPrint(&g_Log,
                 "Error while loading surface, the file holds no node on its grid of %d x %d cells (%u "
                 "records).\n",
                 colCells, rowCells, static_cast<unsigned>((bytes.size() - kHeaderBytes) / kRecordBytes));
        // Init has already replaced the earlier surface, so there is nothing to go back to and the
        // surface becomes invalid.
        m_Net.Clear();
        m_bValid = false;
        return false;
    }
    m_bValid = true;
    m_pSource = object;
    return true;
}

// Builds the whole file in memory and writes it in one go. The identity is computed anew from the
// source object, which must therefore still exist and have the geometry that the surface was made
// from.
bool Surface::SaveSurface(const std::string& path)
{
    if (!m_bValid)
    {
        LogPrint(&g_Log, "Error while saving surface. Trying to save uninitialized surface.\n");
        return false;
    }
    const SurfaceIdentity identity = ObjectIdentity(m_pSource);
    std::vector<std::uint8_t> bytes;
    PutValue(bytes, kFormat);
    PutValue(bytes, kVersion);
    PutValue(bytes, identity.id0);
    PutValue(bytes, identity.id1);
    PutValue(bytes, identity.id2);
    // This order fixes the offsets that ParseSurface reads: five 4-byte fields come before, so the
    // width lands at 20, the origin at 36 and 40, and the counts at 44 and 48.
    for (float f : {m_Net.GetWidth(), m_Net.GetHeight(), m_Net.GetCellX(), m_Net.GetCellY(),
                    m_Net.GetOriginX(), m_Net.GetOriginY()})
        PutValue(bytes, f);
    PutValue(bytes, static_cast<std::int32_t>(m_Net.GetColCells()));
    PutValue(bytes, static_cast<std::int32_t>(m_Net.GetRowCells()));
    // Holes get no record. Each record carries its own row and column, so loading does not depend
    // on this order.
    for (int col = 0; col <= m_Net.GetColCells(); ++col)
        for (int row = 0; row <= m_Net.GetRowCells(); ++row)
            if (NetNode* n = m_Net.GetNode(row, col))
            {
                PutValue(bytes, static_cast<std::int32_t>(row));
                PutValue(bytes, static_cast<std::int32_t>(col));
                PutValue(bytes, n->GetPosition().x);
                PutValue(bytes, n->GetPosition().y);
                PutValue(bytes, n->GetPosition().z);
            }
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
    {
        LogPrint(&g_Log, "Error while saving surface. Cannot open \"%s\" for writing.\n", path.c_str());
        return false;
    }
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    // Buffered data may reach the disk only on closing, so the result of the close counts as part
    // of the write. It runs even after a failed write.
    const bool closed = std::fclose(f) == 0;
    if (!written || !closed)
        LogPrint(&g_Log, "Error while saving surface. Writing \"%s\" failed.\n", path.c_str());
    return written && closed;
}

bool Surface::SaveSurfaceForObject(std::string* writtenPath)
{
    const std::string folder = GetUserDataFolder();
    if (folder.empty() || !m_pSource)
    {
        LogPrint(&g_Log, "Error while saving surface. No per-user folder or no source object.\n");
        return false;
    }
    // No separator is inserted, so the folder has to end with one; ReadSurfaceBytes joins its path
    // the same way.
    const std::string path = folder + GetSurfaceFileName(m_pSource->GetName());
    // Set before writing, so the caller learns the path even if the save fails.
    if (writtenPath)
        *writtenPath = path;
    return SaveSurface(path);
}
