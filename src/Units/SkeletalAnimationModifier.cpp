/*
 * Skins the meshes of a geometry object on the CPU, moving vertices with SSE by a weighted blend
 * of bone matrices. SetUp bakes a world-space bind copy of the vertices, normals, texture
 * coordinates and tangent frames and stores the inverse bind matrix of the bones it finds. Apply
 * then runs per update: it sets up again when the mesh data no longer fits, builds the palette
 * from the bones' current world matrices, and has Skin write the posed vertices into the mesh
 * buffers. Bind data and palette share world space, so SetUp must read the object's world matrix
 * before Apply resets it to identity.
 */
#include "Engine/Units/SkeletalAnimationModifier.h"

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Utils/Log.h"

#include <xmmintrin.h>

#include <cstring>

namespace
{

// One switch for all modifiers; while it is false, Apply returns before it touches the object or
// its set-up state.
bool g_skinningEnabled = true;

// Position, normal and three texture sets: 48 bytes a vertex.
constexpr DWORD kSkeletalFormat = D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX3;
// 0x002 for the position, 0x010 for the normal and 0x300 for three texture sets; with two floats a
// set that is 12 + 12 + 3 * 8 = 48 bytes.
static_assert(kSkeletalFormat == 0x312, "the skinned output format");

// Below this time step nothing moved since the last blend.
constexpr double kMinStep = 1.1920928955078125e-7;

// Texture coordinate sets of an FVF code, each with its size in floats.
int TextureSetCount(DWORD fvf)
{
    return static_cast<int>((fvf & D3DFVF_TEXCOUNT_MASK) >> D3DFVF_TEXCOUNT_SHIFT);
}

int TextureSetFloats(DWORD fvf, int set)
{
    // Each set has a two-bit size code from bit 16 upwards, and the codes are not in size order: 0
    // means two floats, 1 three, 2 four and 3 one. Set 1, for example, is read from bits 18 and
    // 19.
    const DWORD format = (fvf >> (set * 2 + 16)) & 3;
    return format == 3 ? 1 : static_cast<int>(format) + 2;
}

// (x, y, z) of a 16-byte-aligned row times the rotation part of the blended matrix.
void Rotate(const float* vector, const __m128 rows[4], float* result)
{
    // The shuffles spread x, y and z over a whole register, so each scales one matrix row
    // (row-vector convention). The fourth row, the translation, is left out because directions
    // must not be moved. The aligned store writes four floats, so result needs 16-byte alignment
    // and room for all four even when the caller uses three.
    const __m128 n = _mm_load_ps(vector);
    const __m128 turned = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(n, n, 0x00), rows[0]),
                                                _mm_mul_ps(_mm_shuffle_ps(n, n, 0x55), rows[1])),
                                     _mm_mul_ps(_mm_shuffle_ps(n, n, 0xAA), rows[2]));
    _mm_store_ps(result, turned);
}

} // namespace

SkeletalAnimationModifierSSE::SkeletalAnimationModifierSSE(Scene* scene)
    : m_bones(kBoneSlots), m_palette(kBoneSlots), m_pScene(scene), m_timer(1.0f, 0.0, GetGlobalTimer())
{
    // With identity in the palette, a slot below the bone count that has had no bone yet leaves
    // its vertices in the bind pose.
    for (D3DXMATRIX& m : m_palette)
        D3DXMatrixIdentity(&m);
}

SkeletalAnimationModifierSSE::~SkeletalAnimationModifierSSE() = default;

void SkeletalAnimationModifierSSE::SetGlobalEnabled(bool enabled)
{
    g_skinningEnabled = enabled;
}

// Gives null both for an index out of range and for an empty slot.
Object* SkeletalAnimationModifierSSE::GetBone(int index) const
{
    return index >= 0 && index < kBoneSlots ? m_bones[index].bone : nullptr;
}

// Binds a bone to a palette slot. Its world matrix at this moment becomes the bind pose, so the
// bone must stand where the mesh was modelled around it when this is called. A slot already taken
// keeps its first bone.
void SkeletalAnimationModifierSSE::AddBone(Object* bone, int index)
{
    // Only the low byte counts: -1 turns into 255 and is refused below, while 256 turns into 0.
    index &= 0xFF;
    // 255 marks "no bone" in vertex data: the palette has no such slot.
    if (!bone || index >= kBoneSlots)
    {
        LogPrint(&g_Log, "Error: bone %s with index %i is refused (no such slot)!\n",
                 bone ? bone->GetName().c_str() : "(none)", index);
        return;
    }
    if (m_bones[index].bone)
    {
        LogPrint(&g_Log, "Error: bone %s with index %i is already present!\n", bone->GetName().c_str(),
                 index);
        return;
    }
    D3DXMatrixInverse(&m_bones[index].inverseBind, nullptr, &bone->GetWorldMatrix());
    m_bones[index].bone = bone;
    // The count is the highest used index plus one, not the number of bones: bones at 0 and 5 give
    // 6, with empty slots in between.
    if (index + 1 > m_iBoneCount)
        m_iBoneCount = index + 1;
}

void SkeletalAnimationModifierSSE::RemoveBone(int index)
{
    // The count stays as it was, and Apply skips the empty slot, so vertices tied to it keep using
    // the last matrix in the palette.
    if (index >= 0 && index < kBoneSlots)
        m_bones[index].bone = nullptr;
}

// Rebuilds all bind data from the object's present state: first the vertex records of each usable
// mesh, then the bones. Meshes without bones, weights or readable vertices are left out of
// m_meshes, and Skin does not touch them.
void SkeletalAnimationModifierSSE::SetUp(GeomObject* object)
{
    for (BoneEntry& entry : m_bones)
        entry.bone = nullptr;
    m_iBoneCount = 0;
    m_bSetUp = true;
    m_meshes.clear();
    // Taken as a copy and baked into the records, which puts the bind vertices in the same space
    // as the bones' world matrices.
    const D3DXMATRIX world = object->GetWorldMatrix();
    D3DXMATRIX inverse, normalMatrix;
    D3DXMatrixInverse(&inverse, nullptr, &world);
    // Normals need the inverse transpose to stay perpendicular under uneven scale: a scale of 2
    // along x becomes 0.5 for the normal's x.
    D3DXMatrixTranspose(&normalMatrix, &inverse);
    for (int i = 0; i < object->GetMeshCount(); ++i)
    {
        Mesh* mesh = object->GetMesh(i);
        if (!mesh)
            continue;
        // Building frames renumbers the vertices, so it comes before they are read.
        mesh->EnsureTangents();
        if (mesh->GetBoneCount() == 0)
        {
            LogPrint(&g_Log, "Error: mesh %u of object %s doesn't contain bones!\n", static_cast<unsigned>(i),
                     object->GetName().c_str());
            continue;
        }
        const std::vector<BlendWeight>& weights = mesh->GetBlendWeights();
        const int count = mesh->GetVertexCount();
        if (weights.size() < static_cast<std::size_t>(count) || count == 0)
        {
            LogPrint(&g_Log, "Error: mesh %u of object %s doesn't contain bone weights!\n",
                     static_cast<unsigned>(i), object->GetName().c_str());
            continue;
        }
        // Two texture sets: 48-byte vertices that hold the skinned output with its sets.
        const DWORD loaded = mesh->GetFVF();
        // The conversion changes the vertex layout, so the buffer, stride and FVF are fetched only
        // after it. Two sets of two floats take 40 bytes a vertex, and the third set brings them
        // to 48.
        if (TextureSetCount(loaded) == 2 && TextureSetFloats(loaded, 0) == 2 &&
            TextureSetFloats(loaded, 1) == 2)
            mesh->ConvertVertexStorage(kSkeletalFormat, D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC,
                                       object->GetName() + FormatString("mesh%02u_skeletal", unsigned(i)));
        const auto& buffer = mesh->GetManagedVertexBuffer();
        const int stride = mesh->GetStride();
        const auto* source = buffer ? static_cast<const std::uint8_t*>(buffer->GetData(false)) : nullptr;
        const DWORD fvf = mesh->GetFVF();
        const bool hasNormal = (fvf & D3DFVF_NORMAL) != 0;
        const int sets = TextureSetCount(fvf);
        // A vertex must at least hold its 12-byte position, and the buffer must cover all
        // vertices, since the loop below reads by raw offset.
        if (!source || stride < 12 || buffer->GetDataSize() < static_cast<UINT>(count * stride))
            continue;
        MeshSkinData data;
        data.meshIndex = i;
        data.stride = stride;
        data.extraSets = sets >= 2;
        data.records.resize(count);
        // Texture coordinates follow the position (12 bytes) and, if present, the normal (12
        // more).
        const int uvOffset = hasNormal ? 24 : 12;
        for (int v = 0; v < count; ++v)
        {
            SkinRecord& r = data.records[v];
            std::memset(&r, 0, sizeof(r));
            const std::uint8_t* vertex = source + static_cast<std::size_t>(v) * stride;
            D3DXVECTOR3 p, n(0, 0, 1), out;
            std::memcpy(&p, vertex, 12);
            D3DXVec3TransformCoord(&out, &p, &world);
            r.position[0] = out.x, r.position[1] = out.y, r.position[2] = out.z, r.position[3] = 1.0f;
            if (hasNormal)
                std::memcpy(&n, vertex + 12, 12);
            D3DXVec3TransformNormal(&out, &n, &normalMatrix);
            r.normal[0] = out.x, r.normal[1] = out.y, r.normal[2] = out.z;
            const BlendWeight& w = weights[v];
            r.weights[0] = w.weight[0], r.weights[1] = w.weight[1], r.weights[2] = w.weight[2];
            // The mesh stores three weights and the fourth is what remains up to 1: 0.5, 0.3 and
            // 0.1 leave 0.1.
            r.weights[3] = 1.0f - (w.weight[0] + w.weight[1] + w.weight[2]);
            const float sum = r.weights[0] + r.weights[1] + r.weights[2] + r.weights[3];
            // Reciprocal estimate refined by one Newton step.
            float reciprocal = _mm_cvtss_f32(_mm_rcp_ss(_mm_set_ss(sum)));
            // The step roughly squares the relative error: for a sum of 1, an estimate of 0.9997
            // becomes 0.9997 * 1.0003, about 0.9999999.
            reciprocal = reciprocal * (2.0f - sum * reciprocal);
            for (float& x : r.weights)
                x *= reciprocal;
            for (int k = 0; k < 4; ++k)
            {
                r.bones[k] = w.boneIndex[k];
                if (w.boneIndex[k] != kNoBone)
                    ++r.influences;
            }
            const int uvFloats = sets > 0 ? TextureSetFloats(fvf, 0) : 0;
            if (uvFloats >= 2 && uvOffset + 8 <= stride)
                std::memcpy(r.uv0, vertex + uvOffset, 8);
            // Sixteen bytes hold two more sets of two floats. The stride test matters because two
            // sets are enough for extraSets: a 40-byte vertex with a normal fails it, as 24 + 24
            // is 48.
            if (data.extraSets && uvOffset + 24 <= stride)
                std::memcpy(r.uv12, vertex + uvOffset + 8, 16);
        }
        CopyBindTangents(mesh, normalMatrix, data);
        m_meshes.push_back(std::move(data));
    }
    if (object->GetMeshCount() == 0 || !object->GetMesh(0))
        return;
    Mesh* first = object->GetMesh(0);
    // The bone list comes from the first mesh alone, and its slots serve the vertex indices of all
    // the meshes.
    for (int b = 0; b < first->GetBoneCount(); ++b)
    {
        const MeshBone& bone = first->GetBone(b);
        Object* found = m_pScene ? m_pScene->FindObject(bone.name, ObjectKind::Any) : nullptr;
        if (!found)
        {
            LogPrint(&g_Log, "Error: can't find bone object %s\n", bone.name.c_str());
            continue;
        }
        // A bone is moved by its animation, never skinned itself.
        if (found->GetType() == ObjectKind::GeomObject)
            found->SetSkinned(false);
        AddBone(found, bone.index);
    }
}

// Stores the bind-pose tangent frames in world space, for up to two tangent buffers. A set whose
// buffer is absent or too small stays empty, which Skin takes as a sign to leave that set alone.
void SkeletalAnimationModifierSSE::CopyBindTangents(Mesh* mesh, const D3DXMATRIX& normalMatrix,
                                                    MeshSkinData& data)
{
    const std::size_t count = data.records.size();
    for (int set = 0; set < 2; ++set)
    {
        const auto& buffer = mesh->GetTangentBuffer(set == 1);
        const auto* source = buffer ? static_cast<const TangentRecord*>(buffer->GetData(false)) : nullptr;
        if (!source || buffer->GetDataSize() < count * sizeof(TangentRecord))
            continue;
        std::vector<TangentRecord>& tangents = data.tangents[set];
        tangents.resize(count);
        for (std::size_t v = 0; v < count; ++v)
        {
            TangentRecord& r = tangents[v];
            // The whole record is copied first so that the fourth components survive; only the
            // three direction floats are overwritten afterwards.
            r = source[v];
            D3DXVECTOR3 in, out;
            std::memcpy(&in, source[v].tangent, 12);
            D3DXVec3TransformNormal(&out, &in, &normalMatrix);
            std::memcpy(r.tangent, &out, 12);
            std::memcpy(&in, source[v].binormal, 12);
            D3DXVec3TransformNormal(&out, &in, &normalMatrix);
            std::memcpy(r.binormal, &out, 12);
        }
    }
}

// Set-up is due when it has not run yet, or when a recorded mesh has gone or changed its vertex
// count. Meshes that SetUp skipped are not looked at, so they do not cause a new set-up on each
// Apply.
bool SkeletalAnimationModifierSSE::NeedsSetUp(GeomObject* object) const
{
    if (!m_bSetUp)
        return true;
    for (const MeshSkinData& data : m_meshes)
    {
        Mesh* mesh = data.meshIndex < object->GetMeshCount() ? object->GetMesh(data.meshIndex) : nullptr;
        if (!mesh || static_cast<int>(data.records.size()) != mesh->GetVertexCount())
            return true;
    }
    return false;
}

void SkeletalAnimationModifierSSE::Apply(Object* object)
{
    if (!g_skinningEnabled || !object || object->GetType() != ObjectKind::GeomObject)
        return;
    GeomObject* geom = static_cast<GeomObject*>(object);
    // This comes before the m_bEnabled test, so the bind pose is captured even while this modifier
    // is switched off.
    if (NeedsSetUp(geom))
        SetUp(geom);
    if (!m_bEnabled)
        return;
    // Skinned vertices come out in world space already; any other matrix here would apply the
    // object's transform a second time.
    D3DXMatrixIdentity(&object->WorldMatrix());
    if (object->IsStatic())
        object->MakeDynamic();
    const double now = m_timer.GetTime();
    // A negative m_lastTime bypasses the step test, so the blend then runs whatever the time.
    if (m_lastTime >= 0.0 && now - m_lastTime < kMinStep)
        return;
    m_lastTime = now;
    // Inverse bind first, then the current world matrix: a vertex goes into the bone's bind space
    // and out again at its new place. For a bone bound at x = 5 and now at x = 7, a vertex at x =
    // 6 becomes 1 and then 8.
    for (int i = 0; i < m_iBoneCount; ++i)
        if (m_bones[i].bone)
            D3DXMatrixMultiply(&m_palette[i], &m_bones[i].inverseBind, &m_bones[i].bone->GetWorldMatrix());
    Skin(geom);
}

// Poses the vertices from the bind records, not from the previous output, so rounding errors do
// not build up over frames. It relies on the check in Apply that the recorded meshes exist and
// still have the recorded vertex counts.
void SkeletalAnimationModifierSSE::Skin(GeomObject* object)
{
    ++m_skinCount;
    for (MeshSkinData& data : m_meshes)
    {
        Mesh* mesh = object->GetMesh(data.meshIndex);
        const auto& buffer = mesh->GetManagedVertexBuffer();
        auto* out = buffer ? static_cast<std::uint8_t*>(buffer->GetData(true)) : nullptr;
        if (!out)
            continue;
        TangentRecord* frames[2] = {nullptr, nullptr};
        for (int set = 0; set < 2; ++set)
        {
            const auto& tangentBuffer = mesh->GetTangentBuffer(set == 1);
            if (!data.tangents[set].empty() && tangentBuffer &&
                tangentBuffer->GetDataSize() >= data.tangents[set].size() * sizeof(TangentRecord))
                frames[set] = static_cast<TangentRecord*>(tangentBuffer->GetData(true));
        }
        const bool hasNormal = (mesh->GetFVF() & D3DFVF_NORMAL) != 0;
        const int uvOffset = hasNormal ? 24 : 12;
        // The output pointer advances in the loop header so that the early continue for unweighted
        // vertices moves it too.
        for (std::size_t v = 0; v < data.records.size(); ++v, out += data.stride)
        {
            const SkinRecord& r = data.records[v];
            // Blended rows of the palette matrices of the vertex's bones; slots that
            // name no bone (255) or lie past the used slots take no part.
            __m128 rows[4] = {_mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps(), _mm_setzero_ps()};
            float total = 0.0f;
            for (int k = 0; k < 4; ++k)
            {
                const int bone = r.bones[k];
                if (bone >= m_iBoneCount || r.weights[k] == 0.0f)
                    continue;
                const __m128 w = _mm_set1_ps(r.weights[k]);
                const float* m = &m_palette[bone]._11;
                // Unaligned loads are used because the palette's matrices need not lie on 16-byte
                // boundaries, unlike the vectors read with _mm_load_ps.
                for (int row = 0; row < 4; ++row)
                    rows[row] = _mm_add_ps(rows[row], _mm_mul_ps(w, _mm_loadu_ps(m + row * 4)));
                total += r.weights[k];
            }
            // No bone took part, so the blended matrix is all zero and would collapse the vertex
            // to the origin; the bind pose is written instead.
            if (total == 0.0f)
            {
                std::memcpy(out, r.position, 12);
                if (hasNormal)
                    std::memcpy(out + 12, r.normal, 12);
                for (int set = 0; set < 2; ++set)
                    if (frames[set])
                        frames[set][v] = data.tangents[set][v];
                continue;
            }
            const __m128 p = _mm_load_ps(r.position);
            __m128 pos = _mm_add_ps(_mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(p, p, 0x00), rows[0]),
                                               _mm_mul_ps(_mm_shuffle_ps(p, p, 0x55), rows[1])),
                                    _mm_add_ps(_mm_mul_ps(_mm_shuffle_ps(p, p, 0xAA), rows[2]), rows[3]));
            alignas(16) float result[4];
            _mm_store_ps(result, pos);
            // With ordinary bone matrices the fourth component equals the total weight used, so
            // the division makes up for skipped slots. If a slot of weight 0.25 was left out, the
            // sums are divided by 0.75. A zero is replaced by 1 to avoid dividing by it.
            const float w = result[3] != 0.0f ? result[3] : 1.0f;
            const float position[3] = {result[0] / w, result[1] / w, result[2] / w};
            std::memcpy(out, position, 12);
            if (hasNormal)
            {
                Rotate(r.normal, rows, result);
                // Only 12 of the 16 bytes are copied, as the fourth float would overwrite the
                // texture coordinates that follow.
                std::memcpy(out + 12, result, 12);
            }
            if (uvOffset + 8 <= data.stride)
                std::memcpy(out + uvOffset, r.uv0, 8);
            if (data.extraSets && uvOffset + 24 <= data.stride)
                std::memcpy(out + uvOffset + 8, r.uv12, 16);
            // Tangent frames turn like the normal; the fourth components (1, handedness) stay.
            for (int set = 0; set < 2; ++set)
            {
                if (!frames[set])
                    continue;
                const TangentRecord& bind = data.tangents[set][v];
                TangentRecord& posed = frames[set][v];
                Rotate(bind.tangent, rows, result);
                std::memcpy(posed.tangent, result, 12);
                posed.tangent[3] = bind.tangent[3];
                Rotate(bind.binormal, rows, result);
                std::memcpy(posed.binormal, result, 12);
                posed.binormal[3] = bind.binormal[3];
            }
        }
    }
}
