// The one place that reads scene-file records: every ScenePack message of a scene file
// becomes engine values here (objects with their key frames, lights, cameras, meshes,
// geometry objects, material records), and Scene::Load's reading steps walk the file.
// Nothing else in the engine includes the generated schema header.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Scene/SceneImport.h"

#include "Engine/Effects/EffectManager.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/GeometryUtils.h"
#include "Engine/Scene/Light.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scene/SceneContext.h"
#include "Engine/Scene/SceneFileParse.h"
#include "Engine/SceneFile/SceneFileStream.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Utils/Log.h"
#include "KeyframeMatrices.h"

#include "Scene.pb.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <unordered_set>

namespace
{
// Position types other than XYZ, and the UBYTE4 last-beta flag: vertices that carry
// blend weights and bone indices after the position.
constexpr DWORD kBlendWeightBits = 0x100C;
// What 16-bit indices can address.
constexpr int kMaxVertices = 65535;

// D3DXMATRIX's default constructor leaves its elements unset; this gives callers a matrix that is
// defined from its first use.
D3DXMATRIX Identity()
{
    D3DXMATRIX m;
    D3DXMatrixIdentity(&m);
    return m;
}

D3DCOLORVALUE ToColorValue(const D3DXCOLOR& color)
{
    return D3DCOLORVALUE{color.r, color.g, color.b, color.a};
}

// False for infinities and NaN alike, so one test on a quotient also covers a division by zero.
bool IsUsable(float x)
{
    return std::isfinite(x);
}

unsigned ColorChannel(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<unsigned>(value * 255.0f + 0.5f);
}

// The result is fully opaque whatever alpha the record holds, since its a() is not read.
D3DCOLOR AmbientFromRecord(const ScenePack::Environment& environment)
{
    const ScenePack::Color& c = environment.ambient();
    return D3DCOLOR_ARGB(255, ColorChannel(c.r()), ColorChannel(c.g()), ColorChannel(c.b()));
}

// The total of progress steps for one file: LoadTextureImages, LoadMaterials and LoadObjects call
// Step() once for each record counted here. A new kind of record that steps the progress must be
// added to this sum, or the progress would no longer match the total.
int ItemCount(const ScenePack::Scene& message)
{
    return message.textureimage_size() + message.material_size() + message.geomobject_size() +
           message.camera_size() + message.light_size();
}
} // namespace

// ---- Shared record types ---------------------------------------------------------------

D3DXCOLOR ColorFromProto(const ScenePack::Color& color)
{
    return D3DXCOLOR(color.r(), color.g(), color.b(), color.a());
}

// Copies the 16 values in file order. On a wrong count it returns false before touching *out, and
// ReadMatrixFrames relies on that: its working matrix then still holds the identity or the
// previous pose.
bool MatrixFromProto(const ScenePack::Matrix& matrix, D3DXMATRIX* out)
{
    if (matrix.values_size() != 16)
        return false;
    float* m = static_cast<float*>(*out);
    for (int i = 0; i < 16; ++i)
        m[i] = matrix.values(i);
    return true;
}

// Turns a material record into plain values with no schema types in them, which LoadMaterials
// hands to the Material constructor. Maps and the textures within each map keep the file's order.
MaterialRecord ImportMaterial(const ScenePack::Material& record)
{
    MaterialRecord material;
    material.name = record.name();
    material.diffuse = ToColorValue(ColorFromProto(record.diffuse()));
    material.ambient = ToColorValue(ColorFromProto(record.ambient()));
    material.specular = ToColorValue(ColorFromProto(record.specular()));
    material.emissive = ToColorValue(ColorFromProto(record.emissive()));
    material.power = record.power();
    // Optional fields are tested for presence, so an absent alpha reference becomes 0 and an
    // absent two-sided flag becomes false, whatever default the schema gives.
    material.alphaRef = record.has_alpharef() ? record.alpharef() : 0;
    material.twoSided = record.has_twosided() && record.twosided();
    // Presence is kept apart from the text, so that metadata present but empty can be told from
    // none at all.
    material.hasMetadata = record.has_metadata();
    material.metadata = record.metadata();
    for (const ScenePack::TextureMap& entry : record.texturemap())
    {
        MaterialRecord::Map map;
        map.typeName = entry.typename_();
        map.addressModes = entry.addressmodes();
        map.texCoordChannel = entry.texcoordchannel();
        map.width = entry.width();
        map.height = entry.height();
        map.textures.assign(entry.texture().begin(), entry.texture().end());
        material.maps.push_back(map);
    }
    return material;
}

// ---- Objects, lights, cameras ----------------------------------------------------------

Object::Object(const ScenePack::ObjectProperties& record) : Object(record.name().c_str())
{
    m_FramePeriod = 1.0f / 30.0f;
    m_ParentName = record.parentname();
    m_bBillboardAboutZ = true;
    // The name alone chooses this kind of billboard: any name beginning with "bb3" gets both
    // flags. A name shorter than three characters simply compares unequal.
    if (m_Name.compare(0, 3, "bb3") == 0)
    {
        m_bBillboard = true;
        m_bBillboardRoll = true;
    }
    // Must be set before ReadMatrixFrames, which derives the slot duration from m_AnimationEnd.
    m_AnimationStart = record.animtimestart();
    m_AnimationEnd = record.animtimeend();
    ReadMatrixFrames(record);

    if (record.has_metadata())
    {
        // Bad metadata costs the object its metadata, not its place in the scene.
        try
        {
            // The third argument makes the parser throw on bad text, which the handler below
            // depends on; the last one makes comments in the JSON an error.
            m_Metadata = nlohmann::json::parse(record.metadata(), nullptr, true, false);
        }
        catch (const nlohmann::json::exception& e)
        {
            LogPrint(&g_Log, "Object \"%s\": metadata is not valid JSON, ignored (%s)\n", m_Name.c_str(),
                     e.what());
            m_Metadata = nullptr;
        }
    }
}

// Builds the key-frame matrices, their times and the slot table that maps a frame step to the key
// frame in force. Bad input never stops the load: it falls back to the first pose, or to the
// previous pose for a single bad matrix.
void Object::ReadMatrixFrames(const ScenePack::ObjectProperties& record)
{
    const int n = record.matrixframe_size();
    // One slot pointing at key frame 0 is the state the early returns below leave behind, so the
    // table is never empty.
    m_SlotTable.assign(1, 0);
    if (n == 0)
    {
        LogPrint(&g_Log, "Object \"%s\": no matrix frames, identity used\n", m_Name.c_str());
        return;
    }

    // Carries the last good pose through the whole method. It starts as the identity, which
    // therefore stands in for a bad frame 0.
    D3DXMATRIX working = Identity();
    if (!MatrixFromProto(record.matrixframe(0).matrix(), &working))
    {
        LogPrint(&g_Log, "Object \"%s\": matrix frame 0 holds %d values instead of 16, identity used\n",
                 m_Name.c_str(), record.matrixframe(0).matrix().values_size());
    }
    m_Local = working;

    // The frames' times must rise; otherwise only the first pose is kept. Gaps are taken
    // in 64 bits: two 32-bit times may lie up to 2^32 ms apart.
    auto gapBefore = [&record](int j) {
        return static_cast<std::int64_t>(record.matrixframe(j).time()) - record.matrixframe(j - 1).time();
    };
    // Smallest distance between neighbouring frames. The first gap always replaces the starting 0;
    // with a single frame the loop does not run and it stays 0.
    std::int64_t smallestGap = 0;
    for (int j = 1; j < n; ++j)
    {
        const std::int64_t gap = gapBefore(j);
        if (j == 1 || gap < smallestGap)
            smallestGap = gap;
    }
    // Zero means two frames share a time, negative means the times step back. Either would give a
    // gap no slots, and the step below would be zero or negative.
    if (n > 1 && smallestGap <= 0)
    {
        LogPrint(&g_Log, "Object \"%s\": matrix frame times do not increase, animation ignored\n",
                 m_Name.c_str());
        m_KeyframeMatrices->assign(1, working);
        m_KeyframeTimes->assign(1, 0.0f);
        return;
    }

    // One slot per frame step of about 33 ms (or of the smallest gap), so that
    // playback finds its key frame by index.
    const float step = std::fabs(static_cast<float>(smallestGap) - 33.0f) <= 1.0f
                           ? 33.333332f
                           : static_cast<float>(smallestGap);
    // The slot table is sized from the file's times: its length is checked against the
    // bound before anything is allocated. 2^22 slots of 33 ms play for 38 hours.
    const std::int64_t kMaxSlots = 1 << 22;
    // Pass one: round each gap to whole steps and add them up, starting from 1 for frame 0's own
    // slot. Frames at 0, 33 and 133 ms have gaps of 33 and 100, which at 33.333332 ms give 1 and 3
    // slots, so slotCount is 5. As the step is at most about one millisecond off the smallest gap,
    // each gap gets at least one slot.
    std::vector<int> slotsPerGap(n, 0);
    std::int64_t slotCount = 1;
    for (int j = 1; j < n && slotCount <= kMaxSlots; ++j)
    {
        const double slots = std::round(static_cast<double>(gapBefore(j)) / step);
        // One oversized gap sets the count just past the bound, which ends the loop; the sum
        // therefore stays far from overflowing.
        slotCount = slots > static_cast<double>(kMaxSlots) ? kMaxSlots + 1
                                                           : slotCount + static_cast<std::int64_t>(slots);
        // Clamped before the cast, because a gap of up to 2^32 ms at a 1 ms step would not fit an
        // int.
        slotsPerGap[j] = static_cast<int>(std::min<double>(slots, static_cast<double>(kMaxSlots)));
    }
    // The loop stops early when the bound is passed, so slotsPerGap may be incomplete here and
    // must not be used. The single-slot table from the start of the method stays in place.
    if (slotCount > kMaxSlots)
    {
        LogPrint(&g_Log,
                 "Object \"%s\": animation of more than %lld frame steps is too long, animation ignored\n",
                 m_Name.c_str(), static_cast<long long>(kMaxSlots));
        m_KeyframeMatrices->assign(1, working);
        m_KeyframeTimes->assign(1, 0.0f);
        return;
    }
    // All n entries start as the first pose at time 0, so entry 0 is already final and the loop
    // below starts at 1.
    m_KeyframeMatrices->assign(n, working);
    m_KeyframeTimes->assign(n, 0.0f);
    m_SlotTable.assign(static_cast<std::size_t>(slotCount), 0);

    // A single frame needs no playback timing. With one frame the step above is 0, but nothing has
    // divided by it since the gap loop did not run.
    if (n == 1)
        return;
    const unsigned end = static_cast<unsigned>(m_AnimationEnd);
    // At a smallest gap of 33 the nominal 33.333332 ms is used, so rounded file times do not
    // drift. Otherwise the animation's end time is spread over the steps: an end of 200 with 5
    // slots gives 200 / 4 = 50 per slot.
    if (smallestGap == 33)
        m_SlotDuration = step;
    else
        m_SlotDuration = slotCount > 1 ? static_cast<float>(end) / static_cast<float>(slotCount - 1) : 0.0f;

    // Pass two fills the table from slot 1, as slot 0 already names key frame 0. The accumulated
    // time belongs to slot w and must advance once for each slot written.
    std::size_t w = 1;
    float accumulated = m_SlotDuration;
    for (int j = 1; j < n; ++j)
    {
        // The slots before a key frame still belong to the one before it, and the gap's last slot
        // belongs to the new one. Gaps of 1 and 3 slots give the table 0, 1, 1, 1, 2.
        for (int k = 0; k < slotsPerGap[j] - 1 && w < m_SlotTable.size(); ++k)
        {
            m_SlotTable[w++] = j - 1;
            accumulated += m_SlotDuration;
        }
        if (w < m_SlotTable.size())
            m_SlotTable[w++] = j;
        // Key times come from the slot count, not from the file, so that they agree with the
        // table. In the example above, frame 2 falls on slot 4: 4 * 33.33 = 133.33, rounded to 133
        // and stored as 0.133 s.
        if (!MatrixFromProto(record.matrixframe(j).matrix(), &working))
        {
            LogPrint(&g_Log,
                     "Object \"%s\": matrix frame %d holds %d values instead of 16, previous pose kept\n",
                     m_Name.c_str(), j, record.matrixframe(j).matrix().values_size());
        }
        (*m_KeyframeMatrices)[j] = working;
        (*m_KeyframeTimes)[j] = std::round(accumulated) * 0.001f;
        accumulated += m_SlotDuration;
    }
}

Light::Light(const ScenePack::Light& record)
    : Object(record.object()), m_pResourceManager(CResourceManager::Instance())
{
    // Clears the fields that the light's type does not set. Position and Direction are not read
    // from the record here, so they leave this constructor as zero.
    std::memset(&m_DeviceLight, 0, sizeof(m_DeviceLight));
    m_DeviceLight.Ambient = ToColorValue(ColorFromProto(record.ambient()));
    m_DeviceLight.Diffuse = ToColorValue(ColorFromProto(record.diffuse()));
    m_DeviceLight.Specular = ToColorValue(ColorFromProto(record.specular()));

    // Attenuation and range apply to point and spot lights; the cone fields apply to spots alone.
    // A directional light keeps zeros in all of them and leaves m_ShaderRange as it was.
    switch (record.type())
    {
    case ScenePack::Light::POINT:
    case ScenePack::Light::SPOT:
        m_DeviceLight.Attenuation0 = record.attenconst();
        m_DeviceLight.Attenuation1 = record.attenlinear();
        m_DeviceLight.Attenuation2 = record.attenquad();
        m_DeviceLight.Range = record.range();
        m_ShaderRange = record.range();
        if (record.type() == ScenePack::Light::POINT)
        {
            m_DeviceLight.Type = D3DLIGHT_POINT;
        }
        else
        {
            m_DeviceLight.Type = D3DLIGHT_SPOT;
            m_DeviceLight.Falloff = record.falloff();
            m_DeviceLight.Theta = record.theta();
            m_DeviceLight.Phi = record.phi();
        }
        break;
    case ScenePack::Light::DIRECTIONAL:
        m_DeviceLight.Type = D3DLIGHT_DIRECTIONAL;
        break;
    }

    // Names only. LoadObjects may not have created the objects yet, so
    // SceneLinks::LinkExcludedLights turns the names into links later.
    m_ExcludedObjects.assign(record.excludedobject().begin(), record.excludedobject().end());
}

Camera::Camera(const ScenePack::Camera& record)
    : Object(record.object()), m_FovTimer(-1.0f, 0.0, GetGlobalTimer())
{
    // Comes first because both early returns below leave the camera with the projection set up
    // before them.
    InitMatrices();

    D3DXMATRIX p;
    if (!MatrixFromProto(record.projectionmatrix(), &p))
    {
        LogPrint(&g_Log,
                 "Camera %s: projection matrix has %d values instead of 16, default projection kept\n",
                 m_Name.c_str(), record.projectionmatrix().values_size());
        return;
    }

    // Element _44 is 1 in an orthographic matrix and 0 in a perspective one.
    const bool orthographic = p._44 > 0.0f;
    // The horizontal scale is the vertical one divided by the aspect ratio, so their quotient
    // gives the ratio back.
    float aspect = p._22 / p._11;
    float nearPlane, farPlane;
    if (orthographic)
    {
        // Inverts a left-handed orthographic matrix, where _33 = 1 / (far - near) and _43 = -near
        // / (far - near). With near 1 and far 101 these are 0.01 and -0.01, which give 1 and then
        // 100 + 1 = 101.
        nearPlane = -p._43 / p._33;
        farPlane = 1.0f / p._33 + nearPlane;
    }
    else
    {
        // Inverts a left-handed perspective matrix, where _33 = far / (far - near) and _43 = -near
        // * _33. With near 1 and far 101 these are 1.01 and -1.01: -1.01 / -0.01 = 101, then (1 -
        // 1 / 1.01) * 101 = 1. The far plane must be found first, as the near plane is scaled from
        // it.
        farPlane = p._43 / (1.0f - p._33);
        nearPlane = (1.0f - 1.0f / p._33) * farPlane;
    }
    // Vertical field of view in radians: a _22 of 1 gives 2 * atan(1), or 90 degrees. It is worked
    // out for orthographic cameras too and must be finite there as well.
    const float fov = 2.0f * std::atan(1.0f / p._22);
    // A matrix that no projection could have produced (zero scales, P._33 of 0 or 1)
    // gives infinities here; such a camera keeps the default projection.
    if (!IsUsable(aspect) || aspect <= 0.0f || !IsUsable(nearPlane) || !IsUsable(farPlane) ||
        !IsUsable(fov) || nearPlane == farPlane || (orthographic && (p._11 == 0.0f || p._22 == 0.0f)))
    {
        LogPrint(&g_Log, "Camera %s: projection matrix is no projection, default projection kept\n",
                 m_Name.c_str());
        return;
    }
    // Members change only after all derived values have passed the test, so a rejected matrix
    // leaves no half-set camera. UpdateProjection comes last so that it sees the new values.
    m_AspectRatio = aspect;
    m_bOrthographic = orthographic;
    if (orthographic)
    {
        m_OrthoWidth = 2.0f / p._11;
        m_OrthoHeight = 2.0f / p._22;
    }
    m_NearPlane = nearPlane;
    m_FarPlane = farPlane;
    m_Fov = fov;
    UpdateProjection();
}

// ---- Meshes and geometry objects ------------------------------------------------------

SoftwareMesh::SoftwareMesh(const ScenePack::Mesh& record)
{
    // The size of a whole vertex in the file's format; just the leading FramePoint of each is
    // copied below.
    const int stride = static_cast<int>(D3DXGetFVFVertexSize(static_cast<DWORD>(record.vertexformat())));
    const std::string& bytes = record.vertices();
    // Only whole vertices that exist are read; a short array gives fewer frame points.
    int count = record.numvertices() > 0 ? record.numvertices() : 0;
    // This test also catches a stride of 0, which the division in the next branch could not take.
    // For the clamp: 100 vertices of 32 bytes claimed in a 1600-byte array give 1600 / 32 = 50
    // points.
    if (stride < static_cast<int>(sizeof(FramePoint)))
        count = 0;
    else if (static_cast<std::size_t>(count) * stride > bytes.size())
        count = static_cast<int>(bytes.size() / stride);
    m_Points.resize(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        std::memcpy(&m_Points[i], bytes.data() + static_cast<std::size_t>(i) * stride, sizeof(FramePoint));
}

// Builds the mesh through Import and records the outcome in m_bValid instead of throwing. The
// caller must check IsValid(), as GeomObject's constructor does, and drop a refused mesh.
Mesh::Mesh(const ScenePack::Mesh& record, SceneContext* scene, Object* owner, int index, bool optimize)
    : m_Vertices(std::make_shared<std::vector<std::uint8_t>>()),
      m_Indices(std::make_shared<std::vector<WORD>>()), m_pOwner(owner), m_MeshIndex(index)
{
    m_pScene = scene;
    // Has to be decided before Import, which passes the flag to SelectVertexSet.
    if (scene && owner)
        m_bSmoothedNormals = scene->IsSmoothedNormalsObject(owner->GetName());
    // ComputeBox runs even for a refused mesh, so Import must leave a vertex count and vertex data
    // that agree whichever way it returns.
    m_bValid = Import(record, scene, optimize);
    ComputeBox();
}

// Checks the record's counts, arrays and indices before storing vertices or indices, then splits
// off blend weights, creates the buffers and attaches a material and bones. Returns false, with
// the cause logged for the count, array and index checks, when the mesh must not be used.
bool Mesh::Import(const ScenePack::Mesh& record, SceneContext* scene, bool optimize)
{
    const std::string owner = OwnerName();
    m_Format = static_cast<DWORD>(record.vertexformat());
    if (m_Format & D3DFVF_DIFFUSE)
        LogPrint(&g_Log, "Object %s[%u] have vertex color.\n", owner.c_str(),
                 static_cast<unsigned>(m_MeshIndex));
    m_Stride = static_cast<int>(D3DXGetFVFVertexSize(m_Format));

    // A mesh that 16-bit indices cannot address, or whose arrays do not match its
    // counts, is refused: drawing it would read past the vertex data.
    const int numVertices = record.numvertices();
    if (numVertices > kMaxVertices)
    {
        LogPrint(&g_Log, "ERROR: Object %s contain more than 65535 vertices\n", owner.c_str());
        return false;
    }
    // Twelve bytes are the three floats of a position, the least a vertex can hold. The vertex
    // array must match the count exactly, with no surplus bytes.
    if (numVertices < 0 || m_Stride < 12 ||
        record.vertices().size() !=
            static_cast<std::size_t>(numVertices) * static_cast<std::size_t>(m_Stride))
    {
        LogPrint(&g_Log,
                 "ERROR: Object %s[%u]: vertex array of %u bytes does not hold %d vertices of %d bytes\n",
                 owner.c_str(), static_cast<unsigned>(m_MeshIndex),
                 static_cast<unsigned>(record.vertices().size()), numVertices, m_Stride);
        return false;
    }
    const std::string& indexBytes = record.indices();
    const int numIndices = record.numindices();
    // Unlike the vertices, the index array may be longer than its count says. Each index takes 2
    // bytes.
    if (numIndices < 0 || static_cast<std::size_t>(numIndices) * 2 > indexBytes.size())
    {
        LogPrint(&g_Log, "ERROR: Object %s[%u]: index array of %u bytes does not hold %d indices\n",
                 owner.c_str(), static_cast<unsigned>(m_MeshIndex), static_cast<unsigned>(indexBytes.size()),
                 numIndices);
        return false;
    }
    std::vector<WORD> indices(indexBytes.size() / 2);
    std::memcpy(indices.data(), indexBytes.data(), indices.size() * 2);
    // All indices in the array are tested, including those beyond numIndices, because the whole
    // array is kept. Valid values run from 0 to numVertices - 1, so a mesh without vertices can
    // have no indices either.
    for (std::size_t i = 0; i < indices.size(); ++i)
        if (indices[i] >= numVertices)
        {
            LogPrint(&g_Log, "ERROR: Object %s[%u]: index %u (%u) is past the %d vertices\n", owner.c_str(),
                     static_cast<unsigned>(m_MeshIndex), static_cast<unsigned>(i), indices[i], numVertices);
            return false;
        }

    m_VertexCount = numVertices;
    m_Vertices->assign(record.vertices().begin(), record.vertices().end());

    // Needs m_Vertices and m_VertexCount already filled. On failure both are emptied together,
    // since ComputeBox still runs afterwards.
    if ((m_Format & kBlendWeightBits) && !SplitBlendWeights())
    {
        m_VertexCount = 0;
        m_Vertices->clear();
        return false;
    }

    // Integer division drops an incomplete last triangle: 7 indices make 2.
    m_TriangleCount = numIndices / 3;
    *m_Indices = std::move(indices);

    // Comes after SplitBlendWeights, whose result decides the flag: a mesh with blend weights is
    // not optimized, nor is one whose caller forbids it.
    CreateBuffers(m_BlendWeights.empty() && optimize && s_bOptimizeMeshes);
    SelectVertexSet(m_bSmoothedNormals);

    const std::string& materialName = record.materialname();
    // Looks among materials already in the scene, so LoadMaterials must run before LoadObjects.
    Material* material = scene ? scene->FindMaterial(materialName) : nullptr;
    if (!material)
    {
        if (scene)
            LogPrint(&g_Log, "Object %s[%u]: material \"%s\" is not in the scene, a plain one is used\n",
                     owner.c_str(), static_cast<unsigned>(m_MeshIndex), materialName.c_str());
        // The plain material keeps the missing name, and m_OwnMaterial holds the reference that
        // keeps it alive while the mesh uses the raw pointer.
        m_OwnMaterial = std::make_shared<Material>();
        m_OwnMaterial->SetName(materialName);
        material = m_OwnMaterial.get();
    }
    SetMaterial(material);

    if (!m_BlendWeights.empty())
        for (const ScenePack::Bone& bone : record.bone())
        {
            MeshBone entry;
            entry.name = bone.name();
            // Bone indices are stored in one byte, so higher bits are cut off: 257 would become 1.
            entry.index = static_cast<std::uint8_t>(bone.index() & 0xFF);
            m_Bones.push_back(entry);
        }
    return true;
}

// Frame 0 supplies the real meshes. With two or more frames, each one, frame 0 included, is also
// stored as SoftwareMesh points for morphing. With one frame no morph data is made, and with none
// the object has no meshes.
GeomObject::GeomObject(const ScenePack::GeomObject& record, SceneContext* scene) : Object(record.object())
{
    const int frames = record.meshframe_size();
    // Sized up front because the loop writes entry b and reads entry b - 1.
    if (frames >= 2)
        m_MorphFrames.resize(static_cast<std::size_t>(frames));
    bool framesUsable = true;
    for (int b = 0; b < frames; ++b)
    {
        const ScenePack::MeshFrame& frame = record.meshframe(b);
        const float time = static_cast<float>(frame.time()) * 0.001f;
        if (b == 0)
            for (int i = 0; i < frame.mesh_size(); ++i)
            {
                // Optimizing is allowed only for a single frame: morph points are stored in file
                // order and have to match the mesh's vertices. The index i stays the position in
                // the file even if an earlier mesh was refused.
                CountedPtr<Mesh> mesh(new Mesh(frame.mesh(i), scene, this, i, frames == 1));
                // A refused mesh has logged why; the object goes on without it.
                if (mesh->IsValid())
                    m_Meshes.push_back(mesh);
                else
                    framesUsable = false;
            }
        if (frames < 2)
            continue;
        // Times are in seconds here, 1500 ms being 1.5. An equal time is refused as well as an
        // earlier one.
        if (b > 0 && time <= m_MorphFrames[b - 1].time)
        {
            LogPrint(&g_Log, "Object \"%s\": mesh frame %d at %d ms does not follow the one before\n",
                     GetName().c_str(), b, frame.time());
            framesUsable = false;
        }
        if (frame.mesh_size() != record.meshframe(0).mesh_size())
        {
            LogPrint(&g_Log, "Object \"%s\": mesh frame %d holds %d meshes instead of %d\n",
                     GetName().c_str(), b, frame.mesh_size(), record.meshframe(0).mesh_size());
            framesUsable = false;
        }
        m_MeshAnimation.AddFrameTime(time);
        m_MorphFrames[b].time = time;
        for (int i = 0; i < frame.mesh_size(); ++i)
            m_MorphFrames[b].meshes.emplace_back(new SoftwareMesh(frame.mesh(i)));
    }
    // One bad frame drops the whole animation, and so does a mesh refused in frame 0, since the
    // later frames would no longer line up with m_Meshes. The meshes that were accepted stay, and
    // the object is shown unanimated.
    if (frames >= 2 && !framesUsable)
    {
        // Frames that do not match the meshes would blend the wrong vertices.
        LogPrint(&g_Log, "Object \"%s\": mesh animation dropped\n", GetName().c_str());
        m_MorphFrames.clear();
        m_MeshAnimation = AnimationState();
    }
    // Taken last, once the meshes are in place and any unusable animation is gone.
    GetLocalBoundingBoxMin(&m_LocalBoxMin);
    GetLocalBoundingBoxMax(&m_LocalBoxMax);
}

// ---- The scene file ---------------------------------------------------------------------

void Scene::ParsedSceneDeleter::operator()(ScenePack::Scene* message) const
{
    // Defined where the generated message type is complete, as deleting it through an incomplete
    // type would not run its destructor.
    delete message;
}

// Reads and parses one file and keeps the message in m_ParsedFiles until TakeParsedFile collects
// it. Returns the number of items; 0 can mean a failure or a file without items, which is why
// TakeParsedFile checks the map and not the count.
int Scene::ParseFile(const std::string& fileName)
{
    m_ItemCount = 0;
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    Storage::IStorageFile* file = storage->OpenFile(fileName);
    if (!file)
        return 0;
    ParsedScene message(new ScenePack::Scene());
    bool parsed = false;
    // The exception is caught here so that the file is closed on this path too.
    try
    {
        parsed = ParseSceneFile(file, *message);
    }
    catch (const std::exception& e)
    {
        LogPrint(&g_Log, "Scene file %s: %s\n", fileName.c_str(), e.what());
    }
    storage->CloseFile(file);
    if (!parsed)
    {
        // A half-read file would build a half scene; Load refuses it instead.
        LogPrint(&g_Log, "FAILED to parse scene file: %s\n", fileName.c_str());
        // Removes an earlier parse of the same name, so that TakeParsedFile cannot hand out old
        // content after this failure.
        m_ParsedFiles.erase(fileName);
        return 0;
    }
    m_ItemCount = ItemCount(*message);
    m_ParsedFiles[fileName] = std::move(message);
    return m_ItemCount;
}

// Accepts a message parsed elsewhere and takes it over. If the parse has none to give, the file is
// read here in the ordinary way.
int Scene::ParseFile(SceneFileParse& parse)
{
    ParsedScene message = parse.Take();
    if (!message)
        return ParseFile(parse.GetFileName());
    // Counted before the move, which leaves message empty.
    m_ItemCount = ItemCount(*message);
    m_ParsedFiles[parse.GetFileName()] = std::move(message);
    return m_ItemCount;
}

// Hands the parsed message over to the caller and removes it from the map, parsing the file first
// if that has not been done. A second call for the same name therefore reads the file again.
// Returns null on failure.
Scene::ParsedScene Scene::TakeParsedFile(const std::string& fileName)
{
    if (m_ParsedFiles.find(fileName) == m_ParsedFiles.end())
        ParseFile(fileName);
    auto parsed = m_ParsedFiles.find(fileName);
    if (parsed == m_ParsedFiles.end() || !parsed->second)
    {
        LogPrint(&g_Log, "FAILED to load scene file: %s\n", fileName.c_str());
        return nullptr;
    }
    ParsedScene message = std::move(parsed->second);
    m_ParsedFiles.erase(parsed);
    // Counted again because another file may have been parsed since and have overwritten
    // m_ItemCount.
    m_ItemCount = ItemCount(*message);
    return message;
}

SceneImageMap Scene::LoadTextureImages(const ScenePack::Scene& message, LoadProgress& progress)
{
    SceneImageMap images;
    for (const ScenePack::TextureImage& image : message.textureimage())
    {
        // The entry is given a pointer into the message's own bytes, so keep the message alive and
        // unchanged while the map is in use. With a repeated name the later image replaces the
        // earlier one.
        images[image.name()] = SceneImageBytes{image.data().data(), image.data().size()};
        progress.Step();
    }
    return images;
}

// Builds the materials and registers them by name. It needs the finished image map and must run
// before LoadObjects, whose meshes look their materials up by name.
void Scene::LoadMaterials(const ScenePack::Scene& message, const SceneImageMap& images,
                          LoadProgress& progress)
{
    Storage::CMainStorage* storage = Storage::CMainStorage::Instance();
    for (const ScenePack::Material& record : message.material())
    {
        NotifyNamedCallbacks(record.name(), true);
        for (const ScenePack::TextureMap& map : record.texturemap())
            for (const std::string& texture : map.texture())
            {
                // Images in the scene file need no look-up. For the others the file is opened and
                // closed again merely to log a missing image; the material is created either way.
                if (images.count(texture))
                    continue;
                Storage::IStorageFile* file = storage->OpenFile(texture);
                if (file)
                    storage->CloseFile(file);
                else
                    LogPrint(&g_Log,
                             "Material \"%s\": image \"%s\" is neither in the scene file nor stored\n",
                             record.name().c_str(), texture.c_str());
            }
        // The scene passes itself as the texture cache for the new material.
        SetMaterial(record.name(),
                    new Material(ImportMaterial(record), images, static_cast<ITextureCache*>(this)));
        NotifyNamedCallbacks(record.name(), false);
        progress.Step();
    }
}

// Creates lights, then geometry objects, then cameras, and adds each to `created` under its name,
// repeated names included. Parents and excluded lights are not linked here, as duplicates have yet
// to be refused.
void Scene::LoadObjects(const ScenePack::Scene& message, LoadProgress& progress, CreatedObjects& created,
                        std::vector<Object*>& newLights)
{
    const bool hasEnvironment = message.has_environment();
    D3DCOLOR ambient = 0;
    if (hasEnvironment)
    {
        ambient = AmbientFromRecord(message.environment());
        m_AmbientColor = ambient;
    }
    // Without an environment record, protobuf returns a default instance, so this list is then
    // empty and needs no test.
    const auto& excludedNames = message.environment().ambientexcludedobject();
    const std::unordered_set<std::string> ambientExcluded(excludedNames.begin(), excludedNames.end());

    for (const ScenePack::Light& record : message.light())
    {
        NotifyNamedCallbacks(record.object().name(), true);
        Light* light = new Light(record);
        created.emplace(light->GetName(), light);
        // Kept separately because `created` sorts by name, while LinkExcludedLights needs the
        // lights in file order.
        newLights.push_back(light);
        NotifyNamedCallbacks(light->GetName(), false);
        progress.Step();
    }

    // Excluded lights are linked by name once the duplicates are refused.
    for (const ScenePack::GeomObject& record : message.geomobject())
    {
        NotifyNamedCallbacks(record.object().name(), true);
        GeomObject* object = new GeomObject(record, this);
        created.emplace(object->GetName(), object);
        NotifyNamedCallbacks(object->GetName(), false);
        if (hasEnvironment)
        {
            // The exclusion list counts only if the environment really has an ambient colour. An
            // excluded object keeps the ambient colour it was constructed with.
            bool isExcluded =
                message.environment().has_ambient() && ambientExcluded.count(object->GetName()) != 0;
            if (!isExcluded)
                object->SetAmbientColor(ambient);
        }
        progress.Step();
    }

    for (const ScenePack::Camera& record : message.camera())
    {
        NotifyNamedCallbacks(record.object().name(), true);
        Camera* camera = new Camera(record);
        created.emplace(camera->GetName(), camera);
        NotifyNamedCallbacks(camera->GetName(), false);
        progress.Step();
        // The first camera in the file becomes current, unless the scene already had one.
        if (!m_pCurrentCamera)
            m_pCurrentCamera = camera;
    }
}
