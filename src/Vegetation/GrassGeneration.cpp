// Generation of a grass area: checks, walkable surface, random placement over the
// height map, the sub-area grid and the baked copies in one vertex and one index
// range.
#include "Engine/Vegetation/Grass.h"

#include "Engine/Scene/Material.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace
{

constexpr float kTwoPi = 6.28318530718f;

// The divisor is RAND_MAX of the Microsoft runtime, where the result runs from 0 to 1 with both
// ends possible.
float Random01()
{
    return static_cast<float>(std::rand()) / 32767.0f;
}

float Fold(float t)
{
    return GrassArea::FoldCoordinate(t);
}

D3DXVECTOR3 PositionOf(GeomObject* o)
{
    const float* p = o->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// Half the sample's larger horizontal extent and its height.
void SampleExtent(GeomObject* sample, float* half, float* height)
{
    D3DXVECTOR3 min, max;
    sample->GetBoundingBoxMin(&min, false);
    sample->GetBoundingBoxMax(&max, false);
    *half = std::max(max.x - min.x, max.y - min.y) * 0.5f;
    *height = max.z - min.z;
}

} // namespace

// Mirrors a coordinate back at 0 and at 1: -0.2 gives 0.2 and 1.3 gives 0.7. It folds once, so
// inputs beyond -2 to 2 still end up outside the range: 2.5 gives -0.5, which SampleHeightMap then
// puts on texel 0.
float GrassArea::FoldCoordinate(float t)
{
    if (t < 0.0f)
        t = -t;
    if (t > 1.0f)
        t = 2.0f - t;
    return t;
}

// Replaces the contents of out with the four bottom corners in ring order and then the four top
// ones in the same order, so corner i + 4 lies straight above corner i.
void BoxCorners(const D3DXVECTOR3& min, const D3DXVECTOR3& max, std::vector<D3DXVECTOR3>& out)
{
    out = {{min.x, min.y, min.z}, {max.x, min.y, min.z}, {max.x, max.y, min.z}, {min.x, max.y, min.z},
           {min.x, min.y, max.z}, {max.x, min.y, max.z}, {max.x, max.y, max.z}, {min.x, max.y, max.z}};
}

// The eight corners hold nothing useful until ComputeCorners has run.
GrassSubArea::GrassSubArea(GrassArea* area, Scene* scene, float xMin, float yMin, float xMax, float yMax)
    : m_pScene(scene), m_pArea(area), m_XMin(xMin), m_YMin(yMin), m_XMax(xMax), m_YMax(yMax), m_Corners(8)
{
}

// The z range covers the ground points of the instances. The height of the grass is added later,
// in ComputeCorners.
void GrassSubArea::AddInstance(const GrassInstance& instance)
{
    m_Instances.push_back(instance);
    ++m_Count;
    m_ZMin = std::min(m_ZMin, instance.z);
    m_ZMax = std::max(m_ZMax, instance.z);
}

// All four edges belong to the cell, so a point on a shared edge lies in both neighbours.
// PlaceInstances takes the first match, which keeps such a point from being added twice.
bool GrassSubArea::Contains(float x, float y) const
{
    return m_XMin <= x && x <= m_XMax && m_YMin <= y && y <= m_YMax;
}

// Call this after the last AddInstance, as the box depends on the final z range. Grass rooted at
// an edge sticks out of the cell, so the box grows by half the sample's width: x from 10 to 20
// with a half width of 0.5 becomes 9.5 to 20.5. The extent is that of the unscaled sample.
void GrassSubArea::ComputeCorners(GeomObject* sample)
{
    float h, height;
    SampleExtent(sample, &h, &height);
    BoxCorners({m_XMin - h, m_YMin - h, m_ZMin}, {m_XMax + h, m_YMax + h, height + m_ZMax}, m_Corners);
}

// The pointer leads into the list itself and can go stale as soon as another instance is added.
const GrassInstance* GrassSubArea::GetInstance(int index) const
{
    if (index < 0 || index >= static_cast<int>(m_Instances.size()))
        return nullptr;
    return &m_Instances[index];
}

// m_pDevice is fetched through m_pResourceManager, so the class must keep declaring the manager
// before the device; members are initialised in order of declaration.
GrassArea::GrassArea(GrassController* controller, Scene* scene, const D3DCAPS9* caps)
    : m_pController(controller), m_pResourceManager(CResourceManager::Instance()),
      m_pDevice(m_pResourceManager->GetDevice()), m_pCaps(caps), m_pScene(scene),
      m_Timer(1.0f, 0.0, GetGlobalTimer())
{
    D3DXMatrixIdentity(&m_ProjectionMatrix);
}

GrassArea::~GrassArea()
{
    ReleaseGeometry();
}

void GrassArea::ReleaseGeometry()
{
    m_VertexRange.reset();
    m_IndexRange.reset();
    m_SubAreas.clear();
    m_SampleVertices.clear();
    m_AllVertices.clear();
    m_SampleIndices.clear();
    m_AllIndices.clear();
}

// Reads the name through the surface object, which must therefore outlive the area. Before
// Generate has copied a surface in, the result is empty.
std::string GrassArea::GetSurfaceObjectName() const
{
    return m_Params.surfaceObject ? m_Params.surfaceObject->GetName() : std::string();
}

int GrassArea::GetInstanceCount() const
{
    int n = 0;
    for (const auto& s : m_SubAreas)
        n += s->GetInstanceCount();
    return n;
}

// Works on its own copy of the parameters. The steps depend on each other: Prepare sets the
// surface and the sample's counts, PlaceInstances fills the memory copies from them, and
// CreateBuffers uploads those.
bool GrassArea::Generate(const GrassAreaParams& params)
{
    m_Params.CopyFrom(params);
    if (!Prepare())
        return false;
    const bool placed = PlaceInstances();
    const bool buffers = placed && CreateBuffers();
    // Runs after a failure as well, so neither the memory copies nor the height map outlast the
    // attempt.
    ReleaseTemporaries();
    m_bGenerated = placed && buffers;
    return m_bGenerated;
}

// Puts the area back to its starting state, with a freshly fetched device, and generates again.
// Positions, scales and rotations come from rand, so the new layout differs from the old one
// unless the generator is seeded alike. The area's own parameters may be passed, since CopyFrom
// ignores a copy onto itself.
bool GrassArea::Recreate(const GrassAreaParams& params)
{
    ReleaseGeometry();
    m_pResourceManager = CResourceManager::Instance();
    m_pDevice = m_pResourceManager->GetDevice();
    m_VerticesPerSample = m_TotalVertices = m_TrianglesPerSample = m_TotalTriangles = 0;
    m_IndicesPerSample = 0;
    m_TotalVertexBytes = m_TotalIndexBytes = 0;
    m_SampleFVF = 0;
    m_IndexFormat = D3DFMT_INDEX16;
    m_IndexSize = 2;
    m_pSampleMaterial = m_pSurfaceMaterial = nullptr;
    m_bGenerated = false;
    m_SurfacePosition = D3DXVECTOR3(0, 0, 0);
    m_Distance = 0.0f;
    m_bShown = false;
    m_bChanged = true;
    LogPrint(&g_Log, "Recreating grass.\n");
    return Generate(params);
}

bool GrassArea::Prepare()
{
    // This check also loads the height map if none is held yet.
    if (!m_Params.IsValid(m_pDevice))
    {
        LogPrint(&g_Log, "Error while generating grass. Bad parameters passed.\n");
        return false;
    }
    // A surface given by the caller takes precedence. Otherwise the controller supplies one from
    // its cache and remains its owner.
    m_pSurface = m_Params.walkableSurface;
    if (!m_pSurface)
    {
        m_pSurface =
            m_pController->GetSurface(m_Params.surfaceObject, m_Params.widthCells, m_Params.heightCells);
        if (!m_pSurface)
        {
            LogPrint(&g_Log, "Error while generating grass. Unable to generate surface.\n");
            return false;
        }
        ComputeBounds();
    }
    GeomObject* sample = m_Params.sample;
    // PlaceInstances copies mesh 0 and nothing else, so a sample with several meshes would lose
    // parts.
    if (sample->GetMeshCount() != 1 || !sample->GetMesh(0))
    {
        LogPrint(&g_Log,
                 "Error while generating grass. Grass sample(\"%s\") has wrong number of meshes. One mesh "
                 "required.\n",
                 sample->GetName().c_str());
        return false;
    }
    Mesh* mesh = sample->GetMesh(0);
    m_pSampleMaterial = mesh->GetMaterial();
    // The texture checks here and below merely warn; generation goes on without the maps.
    if (!MapTexture(m_pSampleMaterial, MaterialMapDiffuseAlpha))
        LogPrint(&g_Log,
                 "Warning. Diffuse and alpha textures must be in one map in grass instance material.\n");
    GeomObject* surface = m_Params.surfaceObject;
    m_pSurfaceMaterial =
        surface->GetMeshCount() > 0 && surface->GetMesh(0) ? surface->GetMesh(0)->GetMaterial() : nullptr;
    const bool lightMap = MapTexture(m_pSurfaceMaterial, MaterialMapLight) != nullptr;
    if (!lightMap)
        LogPrint(&g_Log, "Warning. Grass surface must have a lightmap.\n");
    m_VerticesPerSample = mesh->GetVertexCount();
    m_SampleFVF = mesh->GetFVF();
    m_TrianglesPerSample = mesh->GetTriangleCount();
    m_IndicesPerSample = 3 * m_TrianglesPerSample;
    // A starting value. PlaceInstances switches to 32-bit indices when the vertices need it.
    m_IndexFormat = D3DFMT_INDEX16;
    m_IndexSize = 2;
    if (!lightMap)
        LogPrint(&g_Log, "Warning. No lightmap on grass surface. \"%s\"\n", surface->GetName().c_str());
    if (surface->GetMeshCount() != 1)
        LogPrint(&g_Log, "Warning. Grass surface must contain one mesh. \"%s\"\n",
                 surface->GetName().c_str());
    // A sample without vertices or triangles cannot be copied.
    if (m_VerticesPerSample == 0 || m_TrianglesPerSample == 0)
    {
        LogPrint(&g_Log, "Error while generating grass. Grass sample(\"%s\") has no triangles.\n",
                 sample->GetName().c_str());
        return false;
    }
    return true;
}

// Scatters random points over the surface, keeps those the height map allows, sorts them into grid
// cells and then bakes one transformed copy of the sample per point. Returns false when no point
// was kept.
bool GrassArea::PlaceInstances()
{
    Mesh* mesh = m_Params.sample->GetMesh(0);
    // The vertices are requested in the kVertexFVF layout rather than the sample's own, because
    // AppendInstance writes to fixed float positions within each vertex.
    m_SampleVertices.assign(static_cast<std::size_t>(kVertexSize) * m_VerticesPerSample, 0);
    mesh->CopyVertices(m_SampleVertices.data(), static_cast<unsigned>(m_SampleVertices.size()), kVertexFVF);
    // Two bytes per index: the sample's indices are 16-bit even when the baked ones are not.
    m_SampleIndices.assign(static_cast<std::size_t>(m_IndicesPerSample) * 2, 0);
    mesh->CopyIndices(m_SampleIndices.data(), static_cast<unsigned>(m_SampleIndices.size()));
    m_AllVertices.clear();
    m_AllIndices.clear();

    // Worked out in double so that large counts do not overflow an int: 100 by 100 cells with 2.5
    // per cell give 25000. The next line caps the value, since converting a double that is too
    // large to unsigned is undefined.
    const double wanted =
        static_cast<double>(m_Params.widthCells) * m_Params.grassPerCell * m_Params.heightCells;
    unsigned target = wanted >= 4294967295.0 ? 4294967295u : static_cast<unsigned>(wanted);
    const unsigned maxIndex = m_pCaps->MaxVertexIndex;
    const unsigned perSample = static_cast<unsigned>(m_VerticesPerSample);
    // The number of copies that 16-bit indices can address. With 20 vertices per sample it is
    // 65535 / 20 = 3276, so a target of 25000 needs 32-bit indices, or is cut to 3276 on a device
    // that cannot go higher. Prepare has refused a sample without vertices, so the divisor is not
    // zero.
    const unsigned limit16 = std::min(maxIndex, 65535u) / perSample;
    if (target > limit16)
    {
        if (maxIndex <= 65535u)
            target = limit16;
        else
        {
            m_IndexSize = 4;
            m_IndexFormat = D3DFMT_INDEX32;
            target = std::min(target, maxIndex / perSample);
        }
    }
    // Multiplied in 64 bits because the product can exceed 32. If the device draws at most 65535
    // primitives, a sample of 8 triangles is limited to 8191 copies.
    const unsigned long long triangles = static_cast<unsigned long long>(m_TrianglesPerSample) * target;
    if (m_pCaps->MaxPrimitiveCount < triangles)
        target = m_pCaps->MaxPrimitiveCount / static_cast<unsigned>(m_TrianglesPerSample);

    const float originX = m_pSurface->GetOriginX(), originY = m_pSurface->GetOriginY();
    const float extentX = m_pSurface->GetMaxX() - originX, extentY = m_pSurface->GetMaxY() - originY;
    const float dx = extentX / static_cast<float>(m_Params.widthSubAreas);
    const float dy = extentY / static_cast<float>(m_Params.heightSubAreas);
    m_SubAreas.clear();
    // Neighbouring cells compute their shared edge with the same expression, so no gap opens
    // between them. An extent of 100 from origin 0 in 4 columns gives cells 25 wide, and i = 2
    // covers 50 to 75.
    for (int i = 0; i < m_Params.widthSubAreas; ++i)
        for (int j = 0; j < m_Params.heightSubAreas; ++j)
            m_SubAreas.push_back(std::make_unique<GrassSubArea>(this, m_pScene, originX + i * dx,
                                                                originY + j * dy, originX + (i + 1) * dx,
                                                                originY + (j + 1) * dy));

    m_Params.LockHeightMap(m_pDevice);
    unsigned placed = 0;
    // Ends the loop when the map is mostly black or the surface has holes. A target of 25000 gets
    // at most 250000 tries, and fewer copies than wanted may result.
    const unsigned long long maxTries = 10ull * target;
    for (unsigned long long tries = 0; placed != target && tries < maxTries;)
    {
        ++tries;
        const float x = Random01() * extentX + originX;
        const float y = Random01() * extentY + originY;
        // From here on the point is read from g, which GetHeightAt is given to write to, and not
        // from x and y.
        D3DXVECTOR3 g(x, y, 0.0f);
        if (!m_pSurface->GetHeightAt(x, y, &g))
            continue;
        const float u = extentX > 0.0f ? Fold((g.x - originX) / extentX) : 0.0f;
        // Image rows run downwards while y runs upwards, hence the 1 minus: a point a quarter of
        // the way up reads at v = 0.75. A surface without extent uses 0 to avoid dividing by zero.
        const float v = extentY > 0.0f ? Fold(1.0f - (g.y - originY) / extentY) : 0.0f;
        const float h = m_Params.SampleHeightMap(u, v);
        // Pure black is refused even when minHeight is 0. With minHeight 128, values below about
        // 0.502 are refused as well.
        if (h == 0.0f || h < static_cast<float>(m_Params.minHeight) / 255.0f)
            continue;
        GrassSubArea* cell = nullptr;
        for (auto& s : m_SubAreas)
            if (s->Contains(g.x, g.y))
            {
                cell = s.get();
                break;
            }
        // Rounding at the outer edge can leave a point outside the whole grid. It is skipped and
        // costs one try.
        if (!cell)
            continue;
        // Brighter texels give larger grass, reduced by a random share. With h 0.8, maxScaleDelta
        // 0.5 and totalScale 2 the scale lies between 0.8 and 1.6.
        const float scale = (h - Random01() * m_Params.maxScaleDelta * h) * m_Params.totalScale;
        cell->AddInstance({g.x, g.y, g.z, scale});
        ++placed;
    }
    // Sized by the copies really placed, not by the target, so AppendInstance finds the room
    // ready.
    m_AllVertices.resize(static_cast<std::size_t>(kVertexSize) * m_VerticesPerSample * placed);
    m_AllIndices.resize(static_cast<std::size_t>(m_IndicesPerSample) * m_IndexSize * placed);
    m_Params.UnlockHeightMap();
    RemoveEmptySubAreas();

    int n = 0;
    // Copies are numbered cell by cell, so the grass of one cell forms an unbroken run in both
    // buffers. Reordering the cells after this loop would break the match between cells and runs.
    for (auto& s : m_SubAreas)
        for (const GrassInstance& instance : s->GetInstances())
            AppendInstance(instance.scale, D3DXVECTOR3(instance.x, instance.y, instance.z), n++);
    if (n == 0)
    {
        LogPrint(&g_Log, "Error while generating grass. No grass were added to surface \"%s\". \n",
                 GetSurfaceObjectName().c_str());
        return false;
    }
    // CreateBuffers allocates and copies exactly these byte counts. Starting from size_t keeps the
    // products from overflowing an int.
    m_TotalIndexBytes = static_cast<std::size_t>(n) * m_IndicesPerSample * m_IndexSize;
    m_TotalVertexBytes = static_cast<std::size_t>(m_VerticesPerSample) * kVertexSize * n;
    m_TotalTriangles = n * m_TrianglesPerSample;
    m_TotalVertices = n * m_VerticesPerSample;
    return true;
}

// An empty cell has no ground heights to build a box from, so it is removed before the corners are
// computed. The remaining cells keep their order.
void GrassArea::RemoveEmptySubAreas()
{
    m_SubAreas.erase(
        std::remove_if(m_SubAreas.begin(), m_SubAreas.end(),
                       [](const std::unique_ptr<GrassSubArea>& s) { return s->GetInstanceCount() == 0; }),
        m_SubAreas.end());
    for (auto& s : m_SubAreas)
        s->ComputeCorners(m_Params.sample);
}

// Bakes one scaled and rotated copy of the sample into slot number copy of the vertex and index
// data. PlaceInstances must have loaded the sample and settled m_IndexSize beforehand.
void GrassArea::AppendInstance(float scale, const D3DXVECTOR3& ground, int copy)
{
    // Vertices are stored relative to the surface object's position: ground (110, 40, 5) on an
    // object at (100, 0, 5) gives the offset (10, 40, 0).
    const D3DXVECTOR3 offset = ground - PositionOf(m_Params.surfaceObject);
    D3DXMATRIX rotation, scaling, m;
    // Roll turns about the z axis, which is up here, by an angle between minus pi and pi.
    D3DXMatrixRotationYawPitchRoll(&rotation, 0.0f, 0.0f, Random01() * kTwoPi - kTwoPi / 2);
    D3DXMatrixScaling(&scaling, scale, scale, scale);
    D3DXMatrixMultiply(&m, &scaling, &rotation);

    const std::size_t copyBytes = static_cast<std::size_t>(kVertexSize) * m_VerticesPerSample;
    const std::size_t at = copyBytes * copy;
    if (m_AllVertices.size() < at + copyBytes)
        m_AllVertices.resize(at + copyBytes);
    std::memcpy(m_AllVertices.data() + at, m_SampleVertices.data(), copyBytes);
    for (int i = 0; i < m_VerticesPerSample; ++i)
    {
        float* v =
            reinterpret_cast<float*>(m_AllVertices.data() + at + static_cast<std::size_t>(i) * kVertexSize);
        // The sixth float of each vertex carries the copy's scale and replaces what the sample had
        // there.
        v[5] = scale;
        D3DXVECTOR3 p(v[0], v[1], v[2]);
        D3DXVec3TransformCoord(&p, &p, &m);
        // The offset is added after the rotation, so the copy turns about the sample's own origin
        // and not about the surface object.
        v[0] = p.x + offset.x;
        v[1] = p.y + offset.y;
        v[2] = p.z + offset.z;
    }

    const std::size_t indexBytes = static_cast<std::size_t>(m_IndicesPerSample) * m_IndexSize;
    if (m_AllIndices.size() < indexBytes * (copy + 1))
        m_AllIndices.resize(indexBytes * (copy + 1));
    const auto* sample = reinterpret_cast<const std::uint16_t*>(m_SampleIndices.data());
    // Shifts the sample's indices to this copy's vertices: copy 3 of a sample with 20 vertices
    // starts at 60.
    const unsigned base = static_cast<unsigned>(copy) * static_cast<unsigned>(m_VerticesPerSample);
    if (m_IndexSize == 2)
    {
        auto* out = reinterpret_cast<std::uint16_t*>(m_AllIndices.data() + indexBytes * copy);
        // The sum fits in 16 bits because PlaceInstances kept the copies within limit16; 3276
        // copies of 20 vertices end at index 65519.
        for (int i = 0; i < m_IndicesPerSample; ++i)
            out[i] = static_cast<std::uint16_t>(sample[i] + base);
    }
    else
    {
        auto* out = reinterpret_cast<std::uint32_t*>(m_AllIndices.data() + indexBytes * copy);
        for (int i = 0; i < m_IndicesPerSample; ++i)
            out[i] = static_cast<std::uint32_t>(sample[i]) + base;
    }
}

// Uploads the baked data in two block copies. If one of the ranges is refused, the other stays in
// its member until ReleaseGeometry gives it back.
bool GrassArea::CreateBuffers()
{
    m_VertexRange =
        CVertexBufferManager::Instance()->Allocate(static_cast<UINT>(m_TotalVertexBytes), kVertexFVF,
                                                   D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "GrassArea");
    m_IndexRange =
        CIndexBufferManager::Instance()->Allocate(static_cast<UINT>(m_TotalIndexBytes), m_IndexFormat,
                                                  D3DUSAGE_WRITEONLY, D3DPOOL_DEFAULT, false, "GrassArea");
    if (!m_VertexRange || !m_IndexRange)
    {
        LogPrint(&g_Log, "Error while generating grass. No buffer range for \"%s\".\n",
                 GetSurfaceObjectName().c_str());
        return false;
    }
    std::memcpy(m_VertexRange->GetData(true), m_AllVertices.data(), m_TotalVertexBytes);
    std::memcpy(m_IndexRange->GetData(true), m_AllIndices.data(), m_TotalIndexBytes);
    return true;
}

// The grid cells stay, but their instance lists are cleared. With the height map released, a later
// LockHeightMap has to load it again by name.
void GrassArea::ReleaseTemporaries()
{
    m_SampleVertices.clear();
    m_AllVertices.clear();
    m_SampleIndices.clear();
    m_AllIndices.clear();
    for (auto& s : m_SubAreas)
        s->Clear();
    m_Params.ReleaseHeightMap();
}

// Encloses the whole area as ComputeCorners does one cell, with room for grass at the edges.
// m_pSurface must be set; if it is not valid, both ground heights count as 0.
void GrassArea::ComputeBounds()
{
    float h, height;
    SampleExtent(m_Params.sample, &h, &height);
    const float zMin = m_pSurface && m_pSurface->IsValid() ? m_pSurface->GetMinHeight() : 0.0f;
    const float zMax = m_pSurface && m_pSurface->IsValid() ? m_pSurface->GetMaxHeight() : 0.0f;
    BoxCorners({m_pSurface->GetOriginX() - h, m_pSurface->GetOriginY() - h, zMin},
               {m_pSurface->GetMaxX() + h, m_pSurface->GetMaxY() + h, zMax + height}, m_Corners);
}

// Applies the same mapping and threshold as PlaceInstances, so a change to one belongs in the
// other. Without a surface or a locked height map the value is 1.0, which passes for every
// minHeight up to 255. The value is handed out even when the answer is no.
bool GrassArea::IsGrassAllowedAt(const D3DXVECTOR3& point, float* value) const
{
    float h = 1.0f;
    if (m_pSurface)
    {
        const float originX = m_pSurface->GetOriginX(), originY = m_pSurface->GetOriginY();
        const float extentX = m_pSurface->GetMaxX() - originX, extentY = m_pSurface->GetMaxY() - originY;
        const float u = extentX > 0.0f ? Fold((point.x - originX) / extentX) : 0.0f;
        const float v = extentY > 0.0f ? Fold(1.0f - (point.y - originY) / extentY) : 0.0f;
        h = m_Params.SampleHeightMap(u, v);
    }
    if (value)
        *value = h;
    return h != 0.0f && !(h < static_cast<float>(m_Params.minHeight) / 255.0f);
}
