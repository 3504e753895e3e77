// Tangent frames of a mesh: generation through the mender, the renumbering it brings
// and the second vertex stream that holds the frames.
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/MeshMender.h"
#include "Engine/Scene/TexMap.h"
#include "Engine/Utils/Log.h"

#include <cstring>

// Off unless switched on (TangentCache.cpp reads and writes the cache).
bool Mesh::s_bTangentCache = false;

namespace
{

// 65535 vertices have the highest index 65534, so an accepted mesh also leaves the 16-bit value
// 0xFFFF unused.
constexpr int kMaxVertices = 65535; // what 16-bit indices address
// Two texture-coordinate sets of four floats each and no position: 2 x 16 bytes give the 32 of
// kTangentStride and of TangentFrame. The three must change together.
constexpr DWORD kTangentFormat = D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE4(0) | D3DFVF_TEXCOORDSIZE4(1);
constexpr UINT kTangentStride = 32;
// A normal no longer than this counts as missing in FillMenderVertices.
constexpr float kTinyLength = 1.1920929e-7f;

struct TangentFrame
{
    float tangent[4];  // x, y, z, 1
    float binormal[4]; // x, y, z, w (0 for a vertex no triangle uses)
};
static_assert(sizeof(TangentFrame) == kTangentStride, "one tangent record is 32 bytes");

// The texture-coordinate set the material's bump map reads.
int BumpTexCoordSet(Material* material)
{
    // Without a material or a bump map the answer is set 0, so the frames are still built on some
    // set.
    const Map* bump = material ? material->GetMap(MaterialMapBump) : nullptr;
    return bump ? static_cast<int>(bump->GetTexCoordIndex()) : 0;
}

// Byte offset of a texture set in a vertex of position (12 bytes) and normal (12 bytes): set 0
// starts at 24, and any other set number is read at 32, behind the 8 bytes of set 0.
int TexCoordOffset(int set)
{
    return set == 0 ? 24 : 32;
}

} // namespace

// An explicit override wins over the rule. Otherwise a mesh with split-off blend weights gets
// dynamic buffers and a plain one gets 0; the allocations here add D3DUSAGE_WRITEONLY on top.
DWORD Mesh::BufferUsage() const
{
    return m_bUsageOverride ? m_Usage : (m_BlendWeights.empty() ? 0 : D3DUSAGE_DYNAMIC);
}

void Mesh::EnsureTangents()
{
    // One buffer of either kind is enough to stop here. The set that the current normals need is
    // checked again by SetTangentStream.
    if (m_TangentBuffers[0] || m_TangentBuffers[1] || !m_pMaterial)
        return;
    if (m_pMaterial->IsDirty())
        m_pMaterial->Update();
    if (m_pMaterial->NeedsTangents())
        PrepareVertexData();
}

void Mesh::PrepareVertexData()
{
    bool loaded = false;
    // With the cache off, or when it fails to load, loaded stays false and BuildTangents runs the
    // mender instead.
    if (s_bTangentCache)
        loaded = LoadTangentCache(m_bSmoothedNormals);
    BuildTangents(m_bSmoothedNormals, loaded);
}

// Binds the frames of the current normals to stream 1 and returns the next free stream number: 2
// with frames bound, 1 without. SetBoneStream counts its streams in the same way.
int Mesh::SetTangentStream(IDirect3DDevice9* device, Material* material)
{
    const int set = m_bSmoothedNormals ? 1 : 0;
    if (material && material->NeedsTangents())
    {
        if (!m_TangentBuffers[set])
            PrepareVertexData();
        // Looked up again after PrepareVertexData, since generation may have refused the mesh and
        // left the slot empty.
        if (const std::shared_ptr<CManagedVertexBuffer>& frames = m_TangentBuffers[set])
        {
            frames->Update();
            device->SetStreamSource(1, frames->GetPlacedBuffer(), frames->GetPlacedOffset(), kTangentStride);
            return 2;
        }
    }
    // Stream 1 is cleared so that the frames of a mesh drawn earlier do not stay bound to this
    // one.
    device->SetStreamSource(1, nullptr, 0, 0);
    return 1;
}

// Fills the tangent buffer of one normal set, either from cached data or through the mender, and
// renumbers the mesh to match. A vertex can be split when its triangles need different frames, so
// vertices, indices, blend weights and frames all have to move to the same numbering. False means
// that nothing was renumbered.
bool Mesh::BuildTangents(bool smoothed, bool fromCache)
{
    const int set = smoothed ? 1 : 0;
    if (!m_bValid || m_bTangentsRefused)
        return false;
    if (fromCache)
    {
        // LoadTangentCache checked the renumbering against this mesh and filled the frames.
        if (m_VertexRemap.empty() || !m_TangentBuffers[set])
            return false;
        if (smoothed && !m_bSmoothedBuilt)
            BuildSmoothedNormals();
        Renumber(m_VertexRemap.size(), smoothed);
        return true;
    }
    if (m_TangentBuffers[set])
        return false;
    const std::string owner = OwnerName();
    const int texSet = BumpTexCoordSet(m_pMaterial);
    // Both coordinates must lie inside the vertex: set 0 needs a stride of at least 24 + 8 = 32
    // bytes, a further set 32 + 8 = 40.
    if (TexCoordOffset(texSet) + 8 > m_Stride)
    {
        LogPrint(&g_Log,
                 "ERROR: Object %s[%u]: vertices of %d bytes hold no texture set %d, drawn without tangent "
                 "frames\n",
                 owner.c_str(), static_cast<unsigned>(m_MeshIndex), m_Stride, texSet);
        // The refusal is remembered, so later calls return at the top and the error is logged once
        // rather than at each draw.
        m_bTangentsRefused = true;
        return false;
    }
    if (smoothed && !m_bSmoothedBuilt)
        BuildSmoothedNormals();

    // Generation starts from the load-time numbering, whatever a remap file left.
    m_VertexRemap.clear();
    m_MendedIndices.clear();
    // Widened to 32 bits, because the mender may number more vertices than a WORD can hold; the
    // count is checked only afterwards.
    std::vector<std::uint32_t> indices(m_Indices->begin(), m_Indices->begin() + m_TriangleCount * 3);
    MenderVertex blank;
    blank.position = blank.normal = blank.tangent = D3DXVECTOR3(0, 0, 0);
    blank.s = blank.t = 0.0f;
    blank.binormal = D3DXVECTOR4(0, 0, 0, 0);
    std::vector<MenderVertex> vertices(static_cast<std::size_t>(m_VertexCount), blank);
    FillMenderVertices(smoothed, vertices);
    std::vector<std::uint32_t> remap;
    MeshMender mender;
    if (!mender.Process(vertices, indices, remap))
        return false;
    if (vertices.size() > static_cast<std::size_t>(kMaxVertices))
    {
        // 16-bit indices cannot address the split vertices.
        LogPrint(
            &g_Log,
            "ERROR: Object %s[%u]: tangent frames need %u vertices, more than 65535; drawn without them\n",
            owner.c_str(), static_cast<unsigned>(m_MeshIndex), static_cast<unsigned>(vertices.size()));
        m_bTangentsRefused = true;
        return false;
    }
    // The members are set before Renumber, which takes both the remap and the mended indices from
    // them.
    m_VertexRemap = std::move(remap);
    m_MendedIndices = std::move(indices);
    Renumber(vertices.size(), smoothed);
    CreateTangentBuffer(smoothed, vertices);
    return true;
}

// The order matters. Both buffers are filled first, while m_Vertices still has the old numbering
// that m_VertexRemap points into; RemapVertexBytes replaces those bytes last. Run earlier, it
// would have the remap applied twice. The count must equal the size of m_VertexRemap.
void Mesh::Renumber(std::size_t count, bool smoothed)
{
    RebuildVertexBuffer(count, smoothed);
    RebuildIndexBuffer();
    m_VertexCount = static_cast<int>(count);
    m_TriangleCount = static_cast<int>(m_MendedIndices.size() / 3);
    RemapVertexBytes();
}

void Mesh::FillMenderVertices(bool smoothed, std::vector<MenderVertex>& vertices) const
{
    const int texSet = BumpTexCoordSet(m_pMaterial);
    const std::vector<std::uint8_t>& source = smoothed ? m_SmoothedVertices : *m_Vertices;
    const bool hasNormal = (m_Format & D3DFVF_NORMAL) != 0;
    for (std::size_t j = 0; j < vertices.size(); ++j)
    {
        // An empty remap means that the numbering is unchanged, and vertex j is read from place j.
        const std::size_t from = m_VertexRemap.empty() ? j : m_VertexRemap[j];
        const std::uint8_t* v = source.data() + from * m_Stride;
        MenderVertex& out = vertices[j];
        std::memcpy(&out.position, v, 12);
        D3DXVECTOR3 normal(0, 0, 0);
        if (hasNormal)
            std::memcpy(&normal, v + 12, 12);
        // A missing or zero normal becomes +Z, so the mender gets a direction of usable length for
        // each vertex.
        out.normal = D3DXVec3Length(&normal) > kTinyLength ? normal : D3DXVECTOR3(0, 0, 1);
        std::memcpy(&out.s, v + TexCoordOffset(texSet), 4);
        std::memcpy(&out.t, v + TexCoordOffset(texSet) + 4, 4);
    }
}

void Mesh::RebuildVertexBuffer(std::size_t count, bool smoothed)
{
    if (!m_BlendWeights.empty())
    {
        // The copy is needed because the remap refers to old places: with 2 weights and a remap of
        // 0, 1, 0, the new third entry repeats old entry 0.
        const std::vector<BlendWeight> old = m_BlendWeights;
        m_BlendWeights.resize(count);
        for (std::size_t i = 0; i < count; ++i)
            m_BlendWeights[i] = old[m_VertexRemap[i]];
        CreateBoneInfoBuffer();
        // Makes the next SetBoneStream bind the bones again for the new stream.
        m_bBonesBound = false;
    }
    m_VertexBuffer = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(count * m_Stride), m_Format,
                                                                BufferUsage() | D3DUSAGE_WRITEONLY,
                                                                D3DPOOL_DEFAULT, false, BufferName().c_str());
    auto* data = static_cast<std::uint8_t*>(m_VertexBuffer->GetData(true));
    if (!data)
        return;
    const std::vector<std::uint8_t>& source = smoothed ? m_SmoothedVertices : *m_Vertices;
    for (std::size_t i = 0; i < count; ++i)
        std::memcpy(data + i * m_Stride,
                    source.data() + static_cast<std::size_t>(m_VertexRemap[i]) * m_Stride,
                    static_cast<std::size_t>(m_Stride));
}

void Mesh::RebuildIndexBuffer()
{
    m_IndexBuffer = CIndexBufferManager::Instance()->Allocate(static_cast<UINT>(m_MendedIndices.size() * 2),
                                                              D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                              D3DPOOL_DEFAULT, false, BufferName().c_str());
    auto* data = static_cast<WORD*>(m_IndexBuffer->GetData(true));
    if (!data)
        return;
    // Each index shrinks to two bytes. For generated frames the 65535-vertex limit in
    // BuildTangents keeps the cast from losing bits.
    for (std::size_t i = 0; i < m_MendedIndices.size(); ++i)
        data[i] = static_cast<WORD>(m_MendedIndices[i]);
}

// The renumbered bytes and indices become the mesh's own: copies that shared the old
// ones keep them, consistent with the buffers they still hold.
void Mesh::RemapVertexBytes()
{
    // Entry i of the result is the old vertex m_VertexRemap[i], so a split vertex appears once for
    // each of its new numbers.
    auto remapped = [this](const std::vector<std::uint8_t>& old) {
        std::vector<std::uint8_t> bytes(m_VertexRemap.size() * m_Stride);
        for (std::size_t i = 0; i < m_VertexRemap.size(); ++i)
            std::memcpy(bytes.data() + i * m_Stride,
                        old.data() + static_cast<std::size_t>(m_VertexRemap[i]) * m_Stride,
                        static_cast<std::size_t>(m_Stride));
        return bytes;
    };
    m_Vertices = std::make_shared<std::vector<std::uint8_t>>(remapped(*m_Vertices));
    // An empty array means that no smoothed vertices were built; remapping it would read past its
    // end.
    if (!m_SmoothedVertices.empty())
        m_SmoothedVertices = remapped(m_SmoothedVertices);
    m_Indices = std::make_shared<std::vector<WORD>>(m_MendedIndices.begin(), m_MendedIndices.end());
}

std::shared_ptr<CManagedVertexBuffer> Mesh::AllocateTangentBuffer(std::size_t count) const
{
    return CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(count * kTangentStride),
                                                      kTangentFormat, BufferUsage() | D3DUSAGE_WRITEONLY,
                                                      D3DPOOL_DEFAULT, false, BufferName().c_str());
}

void Mesh::CreateTangentBuffer(bool smoothed, const std::vector<MenderVertex>& vertices)
{
    std::shared_ptr<CManagedVertexBuffer> buffer = AllocateTangentBuffer(vertices.size());
    if (auto* frames = static_cast<TangentFrame*>(buffer->GetData(true)))
        for (std::size_t i = 0; i < vertices.size(); ++i)
        {
            const MenderVertex& v = vertices[i];
            // The frames follow the mender's vertex order, the same order in which Renumber laid
            // out stream 0, so one index fetches matching records from both streams.
            frames[i] = TangentFrame{{v.tangent.x, v.tangent.y, v.tangent.z, 1.0f},
                                     {v.binormal.x, v.binormal.y, v.binormal.z, v.binormal.w}};
        }
    m_TangentBuffers[smoothed ? 1 : 0] = buffer;
}
