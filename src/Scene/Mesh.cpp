/*
 * Keeps a triangle mesh as byte copies in memory and as managed vertex and index buffers, draws it
 * pass by pass, and answers culling, copying and sorting requests. CreateBuffers fills the buffers
 * from m_Vertices and m_Indices; SelectVertexSet and BlendFrames later rewrite only the vertex
 * buffer, so it can differ from m_Vertices. Render brings the material up to date, picks the
 * vertex set, then binds streams, applies the material and draws once per pass. ComputeBox must
 * have filled m_BoxCorners before the frustum, plane and occlusion tests can give a meaningful
 * answer, since they transform those eight corners and not the vertices.
 */
#include "Engine/Scene/Mesh.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/DrawContext.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cstring>

bool Mesh::s_bOptimizeMeshes = true;

namespace
{

// Position types other than XYZ, and the UBYTE4 last-beta flag: vertices that carry
// blend weights and bone indices after the position.
constexpr DWORD kBlendWeightBits = 0x100C;
constexpr int kMaxVertices = 65535;

// Relies on the position being the first 12 bytes of a vertex. There is no bounds check, so i must
// be below the vertex count. The index is widened before the multiplication to keep large offsets
// from overflowing an int.
const D3DXVECTOR3& PositionAt(const std::uint8_t* vertices, int stride, int i)
{
    return *reinterpret_cast<const D3DXVECTOR3*>(vertices + static_cast<std::size_t>(i) * stride);
}

} // namespace

// Returns remap[old] = new, numbering vertices as the triangles first mention them. Indices 2,0,3,
// 2,3,1 with five vertices give 2->0, 0->1, 3->2, 1->3, and the unused vertex 4 gets the last
// number, 4. The result is a permutation, so no vertex is lost and no two share a place.
std::vector<std::uint32_t> ReorderVerticesByFirstUse(const WORD* indices, int triangleCount, int vertexCount)
{
    const std::uint32_t unset = 0xFFFFFFFFu;
    std::vector<std::uint32_t> remap(static_cast<std::size_t>(vertexCount), unset);
    std::uint32_t next = 0;
    for (int i = 0; i < triangleCount * 3; ++i)
        if (indices[i] < vertexCount && remap[indices[i]] == unset)
            remap[indices[i]] = next++;
    for (std::uint32_t& target : remap)
        if (target == unset)
            target = next++;
    return remap;
}

// --- SoftwareMesh ----------------------------------------------------------------

// --- Mesh: construction ----------------------------------------------------------

Mesh::~Mesh()
{
    ReleaseBoneVariable();
}

// The caller owns the returned mesh. It gets its own vertex bytes and vertex buffer, so writing to
// one mesh's vertices leaves the other's alone. An invalid mesh is copied without allocating a
// buffer.
Mesh* Mesh::Clone() const
{
    Mesh* copy = new Mesh(*this);
    copy->m_Vertices = std::make_shared<std::vector<std::uint8_t>>(*m_Vertices);
    if (!m_bValid)
        return copy;
    // An override from SetVertexBufferUsage wins. Otherwise a mesh with blend weights gets a
    // dynamic buffer and a plain one a static buffer, the same choice as in CreateBuffers.
    DWORD usage = m_bUsageOverride ? m_Usage : (m_BlendWeights.empty() ? 0 : D3DUSAGE_DYNAMIC);
    std::string name = OwnerName() + FormatString("_mesh%02u_clone", static_cast<unsigned>(m_MeshIndex));
    const UINT bytes = static_cast<UINT>(m_VertexCount) * static_cast<UINT>(m_Stride);
    copy->m_VertexBuffer = CVertexBufferManager::Instance()->Allocate(
        bytes, m_Format, usage | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name.c_str());
    if (void* data = copy->m_VertexBuffer->GetData(true))
    {
        // The buffer holds the mesh's own set, which for smoothed normals is not the
        // shared vertex bytes.
        const std::vector<std::uint8_t>& source =
            m_bSmoothedNormals && m_bSmoothedBuilt ? m_SmoothedVertices : *m_Vertices;
        std::memcpy(data, source.data(), std::min<std::size_t>(bytes, source.size()));
    }
    return copy;
}

std::string Mesh::OwnerName() const
{
    return m_pOwner ? m_pOwner->GetName() : std::string();
}

std::string Mesh::BufferName() const
{
    return OwnerName() + FormatString("_mesh%02u", static_cast<unsigned>(m_MeshIndex));
}

// Allocates both buffers and fills them from the byte copies. With optimise set, vertices are
// renumbered by first use, and the byte copies are rewritten too, so that both sides keep the same
// numbering.
void Mesh::CreateBuffers(bool optimise)
{
    const std::string name = BufferName();
    // Three 16-bit indices per triangle: 10 triangles take 60 bytes.
    const UINT indexBytes = static_cast<UINT>(m_TriangleCount) * 3 * 2;
    m_IndexBuffer = CIndexBufferManager::Instance()->Allocate(indexBytes, D3DFMT_INDEX16, D3DUSAGE_WRITEONLY,
                                                              D3DPOOL_DEFAULT, false, name.c_str());
    auto* indexData = static_cast<WORD*>(m_IndexBuffer->GetData(true));
    if (indexData)
        std::memcpy(indexData, m_Indices->data(), indexBytes);

    DWORD usage = m_bUsageOverride ? m_Usage : (m_BlendWeights.empty() ? 0 : D3DUSAGE_DYNAMIC);
    const UINT vertexBytes = static_cast<UINT>(m_VertexCount) * static_cast<UINT>(m_Stride);
    m_VertexBuffer = CVertexBufferManager::Instance()->Allocate(
        vertexBytes, m_Format, usage | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, name.c_str());
    auto* vertexData = static_cast<std::uint8_t*>(m_VertexBuffer->GetData(true));
    if (!vertexData)
        return;
    // Renumbering rewrites the indices along with the vertices, so without writable index data or
    // triangles the vertices go in unchanged.
    if (!optimise || !indexData || m_TriangleCount == 0)
    {
        std::memcpy(vertexData, m_Vertices->data(), vertexBytes);
        return;
    }
    // Vertices in the order the triangles first use them; the face order is kept.
    std::vector<std::uint32_t> remap = ReorderVerticesByFirstUse(indexData, m_TriangleCount, m_VertexCount);
    // Reads from m_Vertices and writes to the buffer, because moving vertices within one array
    // would overwrite some before they were read.
    for (int i = 0; i < m_VertexCount; ++i)
        std::memcpy(vertexData + static_cast<std::size_t>(remap[i]) * m_Stride,
                    m_Vertices->data() + static_cast<std::size_t>(i) * m_Stride,
                    static_cast<std::size_t>(m_Stride));
    for (int i = 0; i < m_TriangleCount * 3; ++i)
        indexData[i] = static_cast<WORD>(remap[indexData[i]]);
    // Later readers such as BuildSmoothedNormals and CopyIndices use the byte copies, which must
    // therefore follow the new numbering.
    std::memcpy(m_Vertices->data(), vertexData, vertexBytes);
    std::memcpy(m_Indices->data(), indexData, indexBytes);
}

// The identity matrix gives the box in mesh space; the tests apply the world matrix later. Corners
// 0 and 1 are the minimum and the maximum. A mesh without vertices gets an inverted box, FLT_MAX
// to -FLT_MAX.
void Mesh::ComputeBox()
{
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    GetBoundingBoxMin(&m_BoxMin, &identity);
    GetBoundingBoxMax(&m_BoxMax, &identity);
    const D3DXVECTOR3& a = m_BoxMin;
    const D3DXVECTOR3& b = m_BoxMax;
    m_BoxCorners = {{a.x, a.y, a.z}, {b.x, b.y, b.z}, {a.x, a.y, b.z}, {a.x, b.y, b.z},
                    {b.x, a.y, b.z}, {b.x, a.y, a.z}, {b.x, b.y, a.z}, {a.x, b.y, a.z}};
}

// --- Vertex sets ------------------------------------------------------------------

void Mesh::SelectVertexSet(bool smoothed)
{
    if (smoothed == m_bVertexSet || !m_VertexBuffer)
        return;
    auto* data = static_cast<std::uint8_t*>(m_VertexBuffer->GetData(false));
    if (!data)
        return;
    if (m_bSmoothedNormals && !m_bSmoothedBuilt)
        BuildSmoothedNormals();
    const std::vector<std::uint8_t>& source = m_bSmoothedNormals ? m_SmoothedVertices : *m_Vertices;
    data = static_cast<std::uint8_t*>(m_VertexBuffer->GetData(true));
    std::memcpy(data, source.data(), std::min<std::size_t>(source.size(), m_VertexBuffer->GetDataSize()));
    m_bVertexSet = smoothed;
}

// Gives vertices at the same position one common normal, even where they are separate vertices
// because their texture coordinates differ. Face normals are summed per position, normalised, and
// written to a copy of the vertices; m_Vertices itself is not changed.
void Mesh::BuildSmoothedNormals()
{
    m_SmoothedVertices = *m_Vertices;
    // Set before the format check, so a mesh without normals keeps a plain copy and isn't tried
    // again.
    m_bSmoothedBuilt = true;
    // Position takes bytes 0 to 11 and the normal bytes 12 to 23, hence a stride of at least 24.
    if (!(m_Format & D3DFVF_NORMAL) || m_Stride < 24)
        return;
    struct Key
    {
        std::int32_t x, y, z;
        bool operator<(const Key& o) const { return x != o.x ? x < o.x : (y != o.y ? y < o.y : z < o.z); }
    };
    const std::uint8_t* vertices = m_Vertices->data();
    std::vector<Key> keys(static_cast<std::size_t>(m_VertexCount));
    std::map<Key, D3DXVECTOR3> sums;
    for (int i = 0; i < m_VertexCount; ++i)
    {
        const D3DXVECTOR3& p = PositionAt(vertices, m_Stride, i);
        // Positions are compared as integers in steps of 1/10000, so small rounding differences
        // still meet: 1.00001 and 1.00004 both become 10000.
        keys[i] = Key{static_cast<std::int32_t>(p.x * 10000.0f), static_cast<std::int32_t>(p.y * 10000.0f),
                      static_cast<std::int32_t>(p.z * 10000.0f)};
        sums.emplace(keys[i], D3DXVECTOR3(0, 0, 0));
    }
    const std::vector<WORD>& indices = *m_Indices;
    for (int t = 0; t < m_TriangleCount; ++t)
    {
        const WORD a = indices[t * 3], b = indices[t * 3 + 1], c = indices[t * 3 + 2];
        if (a >= m_VertexCount || b >= m_VertexCount || c >= m_VertexCount)
            continue;
        D3DXVECTOR3 ca = PositionAt(vertices, m_Stride, c) - PositionAt(vertices, m_Stride, a);
        D3DXVECTOR3 ba = PositionAt(vertices, m_Stride, b) - PositionAt(vertices, m_Stride, a);
        D3DXVECTOR3 n;
        // The order of the operands sets the direction: a=(0,0,0), b=(0,1,0), c=(1,0,0) gives
        // (0,0,1). Each face normal is normalised before the sum, so a large triangle weighs no
        // more than a small one.
        D3DXVec3Cross(&n, &ca, &ba);
        D3DXVec3Normalize(&n, &n);
        sums[keys[a]] += n;
        sums[keys[b]] += n;
        sums[keys[c]] += n;
    }
    for (auto& entry : sums)
        D3DXVec3Normalize(&entry.second, &entry.second);
    for (int i = 0; i < m_VertexCount; ++i)
        std::memcpy(m_SmoothedVertices.data() + static_cast<std::size_t>(i) * m_Stride + 12, &sums[keys[i]],
                    12);
}

// Writes a mix of two animation frames into the vertex buffer: t = 0 gives a, t = 1 gives b, and t
// = 0.25 takes three quarters of a and one quarter of b. m_Vertices is not touched, so the
// bounding box doesn't follow the animation.
void Mesh::BlendFrames(float t, const SoftwareMesh* a, const SoftwareMesh* b)
{
    if (!m_VertexBuffer || !a || !b)
        return;
    auto* data = static_cast<std::uint8_t*>(m_VertexBuffer->GetData(true));
    if (!data)
        return;
    // Frames of another vertex count than the mesh blend only the vertices all three share.
    const SoftwareMesh::FramePoint* pa = a->GetData();
    const SoftwareMesh::FramePoint* pb = b->GetData();
    const float s = 1.0f - t;
    // Position and normal, or position alone for a format without normals. The rest of each
    // vertex, such as colour and texture coordinates, stays as it is in the buffer.
    const std::size_t bytes = (m_Format & D3DFVF_NORMAL) ? 24 : 12;
    // The frames keep the numbering of load time; after tangent generation vertex i
    // takes frame point remap[i].
    const bool renumbered = !m_VertexRemap.empty();
    const int points = std::min(a->GetVertexCount(), b->GetVertexCount());
    // With a remap several vertices may take the same frame point, so all of them are visited and
    // the check on k inside the loop does the limiting.
    const int count = renumbered ? m_VertexCount : std::min(m_VertexCount, points);
    for (int i = 0; i < count; ++i)
    {
        const int k = renumbered ? static_cast<int>(m_VertexRemap[i]) : i;
        if (k >= points)
            continue;
        SoftwareMesh::FramePoint point;
        point.position = s * pa[k].position + t * pb[k].position;
        point.normal = s * pa[k].normal + t * pb[k].normal;
        std::memcpy(data + static_cast<std::size_t>(i) * m_Stride, &point, bytes);
    }
}

// --- Drawing ----------------------------------------------------------------------

void Mesh::Render(IDirect3DDevice9* device, Material* material, const DrawContext& context)
{
    if (!m_bValid || !device || !m_VertexBuffer || !m_IndexBuffer)
        return;
    const bool withMaterial = material != nullptr;
    int passes = 1;
    if (withMaterial)
    {
        // A pending update can change the effect, and with it the pass count read next.
        if (material->IsDirty())
            material->Update();
        passes = material->HasPassCountOverride() ? material->GetPassCountOverride()
                                                  : material->GetPassCount(context);
        // Per-light passes add up: they draw the smoothed normals so the seams agree.
        m_bOmniPass = material->IsOmniPass();
    }
    if (passes < 0)
        return;
    SelectVertexSet(m_bSmoothedNormals && m_bOmniPass);
    CResourceManager* manager = CResourceManager::Instance();
    bool everyPassApplied = true;
    for (int pass = 0; pass < passes; ++pass)
    {
        manager->PushStates();
        // Returns the stream number that comes next. That stream then holds the bone data or is
        // cleared, so that nothing from an earlier mesh stays bound to it.
        const int stream = SetTangentStream(device, material);
        if (HasBoneStream())
            SetBoneStream(device, stream);
        else
            device->SetStreamSource(static_cast<UINT>(stream), nullptr, 0, 0);
        // Comes before the material is applied, so a material that brings its own vertex shader
        // can still replace the null one set here.
        if (m_bSetFormat)
        {
            device->SetFVF(m_Format);
            device->SetVertexShader(nullptr);
        }
        if (withMaterial)
        {
            const HRESULT applied = material->Apply(device, pass, context);
            if (FAILED(applied))
            {
                ReportApplyFailure(material, pass, applied);
                everyPassApplied = false;
            }
        }
        // Applied after the material so that the mesh's own cull mode wins; 0 leaves the
        // material's choice.
        if (m_CullMode != 0)
            manager->SetRenderState(D3DRS_CULLMODE, m_CullMode);
        if (m_bRenderInfo)
            DumpRenderInfo(pass);
        // Update comes before the placed buffer, offset and start index are read, because those
        // describe where the data ended up.
        m_IndexBuffer->Update();
        device->SetIndices(m_IndexBuffer->GetPlacedBuffer());
        m_VertexBuffer->Update();
        device->SetStreamSource(0, m_VertexBuffer->GetPlacedBuffer(), m_VertexBuffer->GetPlacedOffset(),
                                static_cast<UINT>(m_Stride));
        const UINT startIndex = m_IndexBuffer->GetStartIndex();
        // The states collected through the manager have to reach the device before the draw call.
        manager->FlushStates();
        if (manager->ApplyClipPlane())
        {
            manager->CountDeviceDraw();
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_VertexCount),
                                         startIndex, 1);
            manager->ApplyClipPlane();
        }
        if (m_TriangleCount > 0)
        {
            manager->CountDeviceDraw();
            device->DrawIndexedPrimitive(D3DPT_TRIANGLELIST, 0, 0, static_cast<UINT>(m_VertexCount),
                                         startIndex, static_cast<UINT>(m_TriangleCount));
        }
        manager->CountMeshDraw(1, m_TriangleCount);
        manager->PopStates();
    }
    // Every pass applied: the next failure is news again.
    if (withMaterial && everyPassApplied)
        m_bApplyFailed = false;
}

// Logs only the first failure. The flag stays set through further passes and frames until Render
// completes with each pass applied, after which a new failure is logged again.
void Mesh::ReportApplyFailure(const Material* material, int pass, HRESULT result)
{
    // A material that cannot apply fails at every frame: one line until it applies again.
    if (m_bApplyFailed)
        return;
    m_bApplyFailed = true;
    LogPrint(&g_Log,
             "ERROR: Object %s[%u]: material %s failed to apply pass %d (%s); the pass is drawn without it\n",
             OwnerName().c_str(), static_cast<unsigned>(m_MeshIndex), material->GetName().c_str(), pass,
             DXGetErrorString(result));
}

IDirect3DVertexBuffer9* Mesh::GetVertexBuffer()
{
    return m_VertexBuffer ? m_VertexBuffer->GetBuffer() : nullptr;
}

// --- Geometry -----------------------------------------------------------------------

D3DXVECTOR3* Mesh::GetBoundingBoxMin(D3DXVECTOR3* out, const D3DXMATRIX* m) const
{
    *out = D3DXVECTOR3(FLT_MAX, FLT_MAX, FLT_MAX);
    for (int i = 0; i < m_VertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &PositionAt(m_Vertices->data(), m_Stride, i), m);
        D3DXVec3Minimize(out, out, &p);
    }
    return out;
}

D3DXVECTOR3* Mesh::GetBoundingBoxMax(D3DXVECTOR3* out, const D3DXMATRIX* m) const
{
    *out = D3DXVECTOR3(-FLT_MAX, -FLT_MAX, -FLT_MAX);
    for (int i = 0; i < m_VertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &PositionAt(m_Vertices->data(), m_Stride, i), m);
        D3DXVec3Maximize(out, out, &p);
    }
    return out;
}

// Repeats the frustum test only when the planes or the world matrix changed since the last call.
// Null planes return the last answer. The comparison is bytewise, so 0.0 against -0.0 counts as a
// change, which costs one more test and nothing else.
bool Mesh::IsVisible(const D3DXPLANE planes[6], const D3DXMATRIX& world)
{
    if (!planes)
        return m_bVisible;
    if (std::memcmp(planes, m_CachedPlanes, sizeof(m_CachedPlanes)) == 0 &&
        std::memcmp(&world, &m_CachedWorld, sizeof(D3DXMATRIX)) == 0)
        return m_bVisible;
    std::memcpy(m_CachedPlanes, planes, sizeof(m_CachedPlanes));
    m_CachedWorld = world;
    m_bVisible = IsInFrustum(m_CachedPlanes, world);
    return m_bVisible;
}

// Sets m_bOccluded at each call and returns the same value. Without occluders, without active
// volumes or with mayBeOccluded false, the mesh counts as not occluded.
bool Mesh::TestOcclusion(const D3DXMATRIX& world, bool mayBeOccluded)
{
    m_bOccluded = false;
    if (!m_pOccluders || !mayBeOccluded || m_pOccluders->GetActiveVolumes().empty())
        return false;
    D3DXVECTOR3 corners[8] = {};
    for (std::size_t i = 0; i < 8 && i < m_BoxCorners.size(); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
    m_bOccluded = m_pOccluders->IsBoxOccluded(corners);
    return m_bOccluded;
}

bool Mesh::IsInFrustum(const D3DXPLANE planes[6]) const
{
    D3DXMATRIX world;
    if (m_pOwner)
        world = m_pOwner->GetWorldMatrix();
    else
        D3DXMatrixIdentity(&world);
    return IsInFrustum(planes, world);
}

// True only if all eight corners lie strictly on the negative side; a corner exactly on the plane
// makes it false. A box that hasn't been computed is never behind.
bool Mesh::IsBehindPlane(const D3DXPLANE& plane, const D3DXMATRIX& world) const
{
    if (m_BoxCorners.size() < 8)
        return false;
    for (const D3DXVECTOR3& corner : m_BoxCorners)
    {
        D3DXVECTOR3 placed;
        D3DXVec3TransformCoord(&placed, &corner, &world);
        if (plane.a * placed.x + plane.b * placed.y + plane.c * placed.z + plane.d >= 0.0f)
            return false;
    }
    return true;
}

// Rejects the box when one plane has no corner strictly in front of it; a corner on the plane
// doesn't count as in front. The test errs towards visible: a box near a frustum edge can be
// outside and still have a corner in front of each plane.
bool Mesh::IsInFrustum(const D3DXPLANE planes[6], const D3DXMATRIX& world) const
{
    D3DXVECTOR3 corners[8] = {};
    for (int i = 0; i < 8 && i < static_cast<int>(m_BoxCorners.size()); ++i)
        D3DXVec3TransformCoord(&corners[i], &m_BoxCorners[i], &world);
    for (int p = 0; p < 6; ++p)
    {
        bool anyInFront = false;
        for (const D3DXVECTOR3& c : corners)
            if (planes[p].a * c.x + planes[p].b * c.y + planes[p].c * c.z + planes[p].d > 0.0f)
            {
                anyInFront = true;
                break;
            }
        if (!anyInFront)
            return false;
    }
    return true;
}

// Moves the vertex data, and the tangent buffer of the current normal mode, to buffers with the
// new usage. The usage is also remembered, so later calls of CreateBuffers and Clone follow it.
void Mesh::SetVertexBufferUsage(DWORD usage)
{
    if (m_VertexBuffer)
    {
        std::shared_ptr<CVertexBufferManager::TBufferInfo> entry = m_VertexBuffer->GetEntry();
        const DWORD current = entry ? entry->usage : 0;
        // Allocations here add D3DUSAGE_WRITEONLY themselves, so a difference in that flag alone
        // must not cause a new buffer.
        if ((current | D3DUSAGE_WRITEONLY) != (usage | D3DUSAGE_WRITEONLY))
        {
            const UINT bytes = m_VertexBuffer->GetDataSize();
            std::shared_ptr<CManagedVertexBuffer> fresh = CVertexBufferManager::Instance()->Allocate(
                bytes, m_Format, usage | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, BufferName().c_str());
            const void* old = m_VertexBuffer->GetData(false);
            void* target = fresh->GetData(true);
            if (old && target)
                std::memcpy(target, old, bytes);
            m_VertexBuffer = fresh;
        }
    }
    // A reference to the member, so that assigning the fresh buffer below replaces the one the
    // mesh holds.
    if (std::shared_ptr<CManagedVertexBuffer>& frames = m_TangentBuffers[m_bSmoothedNormals ? 1 : 0])
    {
        std::shared_ptr<CVertexBufferManager::TBufferInfo> entry = frames->GetEntry();
        if (entry && (entry->usage | D3DUSAGE_WRITEONLY) != (usage | D3DUSAGE_WRITEONLY))
        {
            std::shared_ptr<CManagedVertexBuffer> fresh = CVertexBufferManager::Instance()->Allocate(
                frames->GetDataSize(), entry->format, usage | D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false,
                BufferName().c_str());
            const void* old = frames->GetData(false);
            void* target = fresh->GetData(true);
            if (old && target)
                std::memcpy(target, old, frames->GetDataSize());
            frames = fresh;
        }
    }
    m_bUsageOverride = true;
    m_Usage = usage;
}

// Zero can mean a missing buffer or entry as well as a buffer without usage flags.
DWORD Mesh::GetVertexBufferUsage() const
{
    if (!m_VertexBuffer)
        return 0;
    std::shared_ptr<CVertexBufferManager::TBufferInfo> entry = m_VertexBuffer->GetEntry();
    return entry ? entry->usage : 0;
}

// Transparency is read from the material at this moment, so maps enabled afterwards don't show
// until the material is set again. A null material leaves the former flag.
void Mesh::SetMaterial(Material* material)
{
    m_pMaterial = material;
    if (material)
        m_bTransparent =
            material->IsMapEnabled(MaterialMapAlpha) || material->IsMapEnabled(MaterialMapDiffuseAlpha);
}

// The byte copies stay, so CreateBuffers can fill new buffers from them. Until then Render returns
// without drawing.
void Mesh::ReleaseBuffers()
{
    m_VertexBuffer.reset();
    m_IndexBuffer.reset();
}

// --- Copies and sorting ---------------------------------------------------------------

namespace
{

// `count` vertices of `from` (stride `fromStride`) into dst in `format`: position, normal,
// diffuse colour and up to three two-float texture sets carried over, the rest zero.
void ConvertVertices(const std::uint8_t* from, DWORD fromFormat, int fromStride, int count, void* dst,
                     std::size_t dstBytes, DWORD format)
{
    // Clearing first is what leaves zeros in parts the source doesn't have.
    std::memset(dst, 0, dstBytes);
    const VertexLayout in = VertexLayout::FromFvf(fromFormat);
    const VertexLayout to = VertexLayout::FromFvf(format);
    const std::size_t dstStride = D3DXGetFVFVertexSize(format);
    // Only sets present on both sides are copied: two in the source and four in the target give
    // two copied and two zero.
    const int sets = std::min<int>({in.texCoordCount, to.texCoordCount, 3});
    auto* out = static_cast<std::uint8_t*>(dst);
    for (int i = 0; i < count; ++i)
    {
        // Whole vertices only: a short destination ends the copy.
        if ((static_cast<std::size_t>(i) + 1) * dstStride > dstBytes)
            break;
        const std::uint8_t* v = from + static_cast<std::size_t>(i) * fromStride;
        std::uint8_t* d = out + static_cast<std::size_t>(i) * dstStride;
        std::memcpy(d, v, 12);
        if (in.hasNormal && to.hasNormal)
            std::memcpy(d + to.normalOffset, v + in.normalOffset, 12);
        if (in.hasDiffuse && to.hasDiffuse)
            std::memcpy(d + to.diffuseOffset, v + in.diffuseOffset, 4);
        // Each set is two floats, 8 bytes, so set 1 starts 8 bytes after set 0 on both sides.
        for (int t = 0; t < sets; ++t)
            std::memcpy(d + to.texCoordOffset + t * 8, v + in.texCoordOffset + t * 8, 8);
    }
}

} // namespace

// A format of 0 means the mesh's own. Equal formats are a plain byte copy cut off at dstBytes,
// which may end inside a vertex; a conversion stops at the last whole vertex that fits.
void Mesh::CopyVertices(void* dst, unsigned dstBytes, DWORD format) const
{
    const std::size_t bytes = m_Vertices->size();
    if (format == 0 || format == m_Format)
    {
        std::memcpy(dst, m_Vertices->data(), std::min<std::size_t>(dstBytes, bytes));
        return;
    }
    ConvertVertices(m_Vertices->data(), m_Format, m_Stride, m_VertexCount, dst, dstBytes, format);
}

// Changes the mesh to another vertex format and gives it a new buffer. Returns false with nothing
// changed for an invalid or empty mesh, or a format too small for a 12-byte position.
bool Mesh::ConvertVertexStorage(DWORD format, DWORD usage, const std::string& name)
{
    const int stride = static_cast<int>(D3DXGetFVFVertexSize(format));
    if (!m_bValid || stride < 12 || m_VertexCount <= 0)
        return false;
    const std::size_t bytes = static_cast<std::size_t>(m_VertexCount) * stride;
    // The result goes into a new array, since other holders of the old shared bytes still expect
    // the old format.
    auto converted = std::make_shared<std::vector<std::uint8_t>>(bytes);
    ConvertVertices(m_Vertices->data(), m_Format, m_Stride, m_VertexCount, converted->data(), bytes, format);
    if (!m_SmoothedVertices.empty())
    {
        std::vector<std::uint8_t> smoothed(bytes);
        ConvertVertices(m_SmoothedVertices.data(), m_Format, m_Stride, m_VertexCount, smoothed.data(), bytes,
                        format);
        m_SmoothedVertices = std::move(smoothed);
    }
    // Format and stride change only after both conversions, which need the old values to read
    // their source.
    m_Vertices = converted;
    m_Format = format;
    m_Stride = stride;
    m_VertexBuffer = CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(bytes), format, usage,
                                                                D3DPOOL_DEFAULT, false, name.c_str());
    // The buffer holds the mesh's own set, as at load.
    const std::vector<std::uint8_t>& source =
        m_bSmoothedNormals && m_bSmoothedBuilt ? m_SmoothedVertices : *m_Vertices;
    if (void* data = m_VertexBuffer->GetData(true))
        std::memcpy(data, source.data(), std::min<std::size_t>(bytes, m_VertexBuffer->GetDataSize()));
    return true;
}

void Mesh::CopyIndices(void* dst, unsigned maxBytes) const
{
    std::memcpy(dst, m_Indices->data(), std::min<std::size_t>(maxBytes, m_Indices->size() * 2));
}

// The buffer must not be null. Its own description supplies size and format; one created without
// an FVF reports 0, and CopyVertices then copies the mesh's bytes unconverted.
HRESULT Mesh::CopyToVertexBuffer(IDirect3DVertexBuffer9* buffer) const
{
    D3DVERTEXBUFFER_DESC desc;
    HRESULT hr = buffer->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    void* data = nullptr;
    hr = buffer->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    CopyVertices(data, desc.Size, desc.FVF);
    return buffer->Unlock();
}

// Copies 16-bit indices as they are, so the target must hold 16-bit indices too. A smaller buffer
// receives only the part that fits.
HRESULT Mesh::CopyToIndexBuffer(IDirect3DIndexBuffer9* buffer) const
{
    D3DINDEXBUFFER_DESC desc;
    HRESULT hr = buffer->GetDesc(&desc);
    if (FAILED(hr))
        return hr;
    void* data = nullptr;
    hr = buffer->Lock(0, 0, &data, 0);
    if (FAILED(hr))
        return hr;
    CopyIndices(data, desc.Size);
    return buffer->Unlock();
}

// Reorders triangles in place by their mean corner distance to point. Vertices go through m first,
// so point must be given in the space m leads to. Distances are computed once per vertex because
// the sort asks for each triangle's key many times.
void SortTrianglesByDistance(const D3DXVECTOR3* point, const D3DXMATRIX* m, bool farthestFirst,
                             const void* vertices, int vertexCount, int stride, WORD* triangles,
                             int triangleCount)
{
    if (!vertices || !triangles || triangleCount <= 0)
        return;
    std::vector<float> distance(static_cast<std::size_t>(vertexCount));
    for (int i = 0; i < vertexCount; ++i)
    {
        D3DXVECTOR3 p;
        D3DXVec3TransformCoord(&p, &PositionAt(static_cast<const std::uint8_t*>(vertices), stride, i), m);
        const D3DXVECTOR3 d = p - *point;
        distance[i] = D3DXVec3Length(&d);
    }
    // Three WORDs sorted as one unit, so each triangle keeps its corner order and therefore its
    // winding.
    struct Triangle
    {
        WORD index[3];
    };
    auto* list = reinterpret_cast<Triangle*>(triangles);
    // Corner distances 3, 6 and 9 give a key of about 6. An index outside the vertex range adds 0.
    auto key = [&](const Triangle& t) {
        float sum = 0.0f;
        for (WORD i : t.index)
            sum += i < vertexCount ? distance[i] : 0.0f;
        return sum * 0.33333334f;
    };
    // std::sort is not stable, so triangles at equal distance may swap places between calls.
    std::sort(list, list + triangleCount, [&](const Triangle& a, const Triangle& b) {
        return farthestFirst ? key(a) > key(b) : key(a) < key(b);
    });
}

// Sorts inside the index buffer and takes positions from the vertex buffer, so a blended animation
// frame is sorted as it is drawn. m_Indices keeps its own order.
void Mesh::SortTriangles(const D3DXVECTOR3* point, const D3DXMATRIX* m, bool farthestFirst)
{
    if (!m_IndexBuffer || !m_VertexBuffer)
        return;
    auto* indices = static_cast<WORD*>(m_IndexBuffer->GetData(true));
    SortTrianglesByDistance(point, m, farthestFirst, m_VertexBuffer->GetData(false), m_VertexCount, m_Stride,
                            indices, m_TriangleCount);
}

// An index without an entry in the table was not moved and is returned as it is.
unsigned Mesh::TranslateIndex(unsigned i) const
{
    auto found = m_IndexTranslation.find(i);
    return found == m_IndexTranslation.end() ? i : found->second;
}

// Each call adds the prefix again, so calling it twice doubles it. Bindings made under the old
// names no longer hold, hence the cleared flag.
void Mesh::AddNamePrefix(const std::string& prefix)
{
    for (MeshBone& bone : m_Bones)
        bone.name = prefix + bone.name;
    m_bBonesBound = false;
}

// Renames only the first bone that matches. The binding flag is cleared even if no bone has that
// name.
void Mesh::RenameBone(const std::string& from, const std::string& to)
{
    for (MeshBone& bone : m_Bones)
        if (bone.name == from)
        {
            bone.name = to;
            break;
        }
    m_bBonesBound = false;
}
