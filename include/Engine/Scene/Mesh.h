// One indexed triangle list of a geometry object with its material, its vertices and
// indices in ranges of the shared buffer managers, drawn pass by pass; and the
// system-memory position/normal frames that animated meshes blend between.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/CollisionTree.h"
#include "Engine/Scene/SceneContext.h"
#include "Engine/Utils/RefCounter.h"

namespace ScenePack
{
class Mesh;
} // namespace ScenePack

namespace Storage
{
class IStorageFile;
} // namespace Storage

class COccluderManager;
struct DrawContext;
class EffectVariable;
class Material;
struct MenderVertex;
class Object;

struct BlendWeight
{
    float weight[3];
    std::uint8_t boneIndex[4];
};

struct MeshBone
{
    std::string name;
    std::uint8_t index = 0;
};

class SoftwareMesh : public RefCounter
{
public:
    struct FramePoint
    {
        D3DXVECTOR3 position;
        D3DXVECTOR3 normal;
    };

    explicit SoftwareMesh(const ScenePack::Mesh& record);
    ~SoftwareMesh() override = default;

    const FramePoint* GetData() const { return m_Points.data(); }
    int GetVertexCount() const { return static_cast<int>(m_Points.size()); }

private:
    std::vector<FramePoint> m_Points;
};

class Mesh : public RefCounter
{
public:
    Mesh(const ScenePack::Mesh& record, SceneContext* scene, Object* owner, int index, bool optimize);
    // Member by member: vertex and index data and every buffer shared, the rest copied.
    Mesh(const Mesh& other) = default;
    Mesh& operator=(const Mesh& other) = default;
    ~Mesh() override;

    // A copy with private vertex data and its own vertex buffer; indices stay shared.
    Mesh* Clone() const;

    // False when the record was refused at import (the mesh then holds nothing and
    // draws nothing).
    bool IsValid() const { return m_bValid; }

    // Draws every pass of `material` (none: one pass without a material) with the shader
    // values of `context`. A pass whose material fails to apply is drawn all the same;
    // the failure is logged once, and again only after the mesh's material applied in
    // between.
    void Render(IDirect3DDevice9* device, Material* material, const DrawContext& context);
    void SelectVertexSet(bool smoothed);
    void BuildSmoothedNormals();
    void BlendFrames(float t, const SoftwareMesh* a, const SoftwareMesh* b);

    // Without `update` the last result; otherwise the box against the current frustum
    // planes, placed by the owner's world matrix.
    bool IsVisible(bool update);
    bool TestVisibility() { return IsVisible(true); }
    // The box placed by `world` against the planes; the result is kept, and the test
    // is skipped while planes and world are unchanged.
    bool IsVisible(const D3DXPLANE planes[6], const D3DXMATRIX& world);
    bool IsInFrustum(const D3DXPLANE planes[6]) const;
    bool IsInFrustum(const D3DXPLANE planes[6], const D3DXMATRIX& world) const;
    // True when the bounding box placed by `world` lies wholly on the negative side.
    bool IsBehindPlane(const D3DXPLANE& plane, const D3DXMATRIX& world) const;
    // The box placed by `world` against the active occluder volumes; false when the
    // owner may not be occluded. The result is kept.
    bool TestOcclusion(const D3DXMATRIX& world, bool mayBeOccluded);
    bool IsOccluded() const { return m_bOccluded; }
    void SetOccluders(COccluderManager* occluders) { m_pOccluders = occluders; }
    const COccluderManager* GetOccluders() const { return m_pOccluders; }
    D3DXVECTOR3* GetBoundingBoxMin(D3DXVECTOR3* out, const D3DXMATRIX* m) const;
    D3DXVECTOR3* GetBoundingBoxMax(D3DXVECTOR3* out, const D3DXMATRIX* m) const;
    const std::vector<D3DXVECTOR3>& GetBoxCorners() const { return m_BoxCorners; }

    // Copies the vertices into dst, converted to `format` when it differs (0: as they are).
    void CopyVertices(void* dst, unsigned dstBytes, DWORD format) const;
    // New vertex storage in `format` for the same vertices: both vertex sets converted as
    // CopyVertices does, and a new vertex buffer (`usage`, named `name`) holding the
    // mesh's set. Format, stride and vertex bytes follow.
    bool ConvertVertexStorage(DWORD format, DWORD usage, const std::string& name);
    void CopyIndices(void* dst, unsigned maxBytes) const;
    HRESULT CopyToVertexBuffer(IDirect3DVertexBuffer9* buffer) const;
    HRESULT CopyToIndexBuffer(IDirect3DIndexBuffer9* buffer) const;
    // Reorders the drawn triangles by their mean distance from `point` (mesh positions
    // transformed by m), farthest first or nearest first.
    void SortTriangles(const D3DXVECTOR3* point, const D3DXMATRIX* m, bool farthestFirst);
    unsigned TranslateIndex(unsigned i) const;
    // Where a world-space line meets the mesh placed by `world`: through the collision
    // tree when one was built (the first hit in near-to-far order of its cells, face
    // not written), else triangle by triangle (the nearest hit and its face).
    bool IntersectRay(D3DXVECTOR3* hit, int* face, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                      const D3DXMATRIX* world) const;
    struct RayQuery
    {
        D3DXVECTOR3* hit;
        int* face;
        const D3DXVECTOR3* origin;
        const D3DXVECTOR3* direction;
        const D3DXMATRIX* world;
    };
    bool IntersectRay(const RayQuery& query) const;
    // Sorts the mesh's triangles into an octree of its own coordinates for the ray test;
    // a later build replaces the earlier one.
    void BuildCollisionTree();
    const CollisionTree& GetCollisionTree() const { return m_CollisionTree; }
    // The cells of the collision tree that hold triangles, placed by m, as debug lines.
    void DrawCollisionTree(const D3DXMATRIX* m) const;

    // While on, every pass logs itself and dumps the device state and the material's
    // effect to a folder of the per-user folder named after object, mesh and pass.
    void SetRenderInfo(bool on) { m_bRenderInfo = on; }
    bool GetRenderInfo() const { return m_bRenderInfo; }
    // Writes "MeshInfo.txt" (effect, technique and pass counts) into `directory`,
    // created when missing; false when the file cannot be written.
    bool WriteRenderInfo(const std::string& directory) const;

    // Moves the blend weights and bone indices out of the vertices (a format that
    // carries them becomes plain XYZ); the mesh gets vertex bytes of its own and its
    // vertex buffer follows. False, with a log line, when the format has no such layout.
    bool SplitBlendWeights();
    // Orders two meshes by their device vertex buffers (both brought up to date first).
    static bool CompareVertexBuffers(Mesh* a, Mesh* b);

    void AddNamePrefix(const std::string& prefix);
    void RenameBone(const std::string& from, const std::string& to);
    bool AreBonesBound() const { return m_bBonesBound; }

    void SetVertexBufferUsage(DWORD usage);
    DWORD GetVertexBufferUsage() const;
    void SetMaterial(Material* material);
    void ReleaseBuffers();

    WORD GetVertexCount() const { return static_cast<WORD>(m_VertexCount); }
    int GetIndexCount() const { return m_TriangleCount * 3; }
    WORD GetIndex(int i) const { return (*m_Indices)[i]; }
    int GetIndexSize() const { return 2; }
    DWORD GetFVF() const { return m_Format; }
    int GetStride() const { return m_Stride; }
    int GetTriangleCount() const { return m_TriangleCount; }
    IDirect3DVertexBuffer9* GetVertexBuffer();
    const std::shared_ptr<CManagedVertexBuffer>& GetManagedVertexBuffer() const { return m_VertexBuffer; }
    const std::shared_ptr<CManagedIndexBuffer>& GetManagedIndexBuffer() const { return m_IndexBuffer; }
    Material* GetMaterial() const { return m_pMaterial; }
    int GetBoneCount() const { return static_cast<int>(m_Bones.size()); }
    const MeshBone& GetBone(int i) const { return m_Bones[i]; }
    // The bone's slot in the bone table; -1 for a number past the mesh's bones.
    int GetBoneIndex(int i) const { return i >= 0 && i < GetBoneCount() ? m_Bones[i].index : -1; }
    const std::vector<BlendWeight>& GetBlendWeights() const { return m_BlendWeights; }
    void SetCullMode(DWORD mode) { m_CullMode = mode; }
    DWORD GetCullMode() const { return m_CullMode; }
    void SetTransparent(bool transparent) { m_bTransparent = transparent; }
    bool IsTransparent() const { return m_bTransparent; }
    void SetFrustumTest(bool test) { m_bFrustumTest = test; }
    bool GetFrustumTest() const { return m_bFrustumTest; }
    void SetUseOwnFormat(bool own) { m_bSetFormat = !own; }
    void SetUseMaterial(bool use) { m_bUseMaterial = use; }
    bool IsUsingMaterial() const { return m_bUseMaterial; }
    void SetOwner(Object* owner, int index)
    {
        m_pOwner = owner;
        m_MeshIndex = index;
    }
    // The geometry object that holds the mesh: its name names the buffers and log lines.
    Object* GetOwner() const { return m_pOwner; }
    int GetMeshIndex() const { return m_MeshIndex; }
    const std::shared_ptr<std::vector<std::uint8_t>>& GetVertexData() const { return m_Vertices; }
    const std::vector<std::uint8_t>& GetSmoothedVertexData() const { return m_SmoothedVertices; }

    // Wireframe of the mesh and a line along each vertex normal (length factor
    // SetDebugVectorsLength, 0.01 at first) to the debug overlay.
    void DrawDebugVectors();
    static void SetDebugVectorsLength(float length) { s_DebugVectorsLength = length; }

    // Tangent frames (second vertex stream, 32 bytes a vertex: tangent, 1, binormal, w).
    // Building them renumbers the mesh once: vertices are split where the frame would
    // otherwise jump, and indices, blend weights, both vertex sets and the morph frames
    // given to BlendFrames follow the new numbering. A mesh that would need more than
    // 65535 vertices keeps its numbering, draws without frames, and says so once in the log.
    //
    // With the tangent cache on, the renumbering and the frames are first looked for in
    // the folder "Tangents" of the program's folder: "<object><mesh>.mend" (".mends" for
    // the smoothed set) holds u32 N, N source vertices, u32 M, M indices; "<object><mesh>
    // .tbn" (".tbns") N frames of 32 bytes. A pair that is missing gives false; one that
    // is cut short or does not fit the mesh is refused with a log line. Either way the
    // frames are then generated. The shore keeps the cache off.
    void PrepareVertexData();
    void EnsureTangents();
    // `fromCache`: renumber with what LoadTangentCache read instead of generating.
    bool BuildTangents(bool smoothed, bool fromCache = false);
    bool LoadTangentCache(bool smoothed);
    // Writes the set's renumbering and frames into "Tangents" of the per-user folder (the
    // program never writes into its own folder); a maker ships them by copying that
    // folder beside the program. False when there is nothing to write or a file failed.
    bool SaveTangentCache(bool smoothed) const;
    // The remap-file layout of the current renumbering, to `path`; false (logged) when
    // the file cannot be written.
    bool WriteRemapFile(const char* path) const;
    // Reads a remap file through the main storage into the renumbering, refused (logged)
    // when cut short or not fitting the mesh. The vertex count changes only when the mesh
    // is renumbered with it (BuildTangents from the cache).
    bool ReadRemapFile(const char* path);
    // "Palm0.mends", "Palm0.tbns" ...: the cache names of the set, made a plain file name.
    std::string GetTangentCacheName(bool smoothed, bool frames) const;
    static void DisableTangentCache() { s_bTangentCache = false; }
    static void EnableTangentCache() { s_bTangentCache = true; }
    static bool IsTangentCacheEnabled() { return s_bTangentCache; }
    const std::shared_ptr<CManagedVertexBuffer>& GetTangentBuffer(bool smoothed) const
    {
        return m_TangentBuffers[smoothed ? 1 : 0];
    }
    // Entry i: the vertex, numbered as at load, that vertex i copies (empty before).
    const std::vector<std::uint32_t>& GetVertexRemap() const { return m_VertexRemap; }
    const std::vector<std::uint32_t>& GetMendedIndices() const { return m_MendedIndices; }

    // Skinning: the blend weights go to the GPU as the "BoneInfo" stream (16 bytes a
    // vertex: three weights, four bone slots) and each bone slot gets three constant rows
    // (the first three columns of bone offset × bone world). The bones are scene objects
    // found by name. Weights naming a slot past the bone table, and bones whose slot lies
    // past it, are dropped with a log line.
    void SetSkinning(bool on);
    bool IsSkinningEnabled() const { return m_bSkinning; }
    // Static vertices never change after the load; a mesh deformed on the CPU every
    // frame (skinned by its object's modifier) is not static.
    void SetStatic(bool on) { m_bStatic = on; }
    bool IsStatic() const { return m_bStatic; }
    // Whether the mesh draws with its extra "BoneInfo" vertex stream.
    bool HasBoneStream() const { return m_bSkinning && m_BoneInfoBuffer; }
    void CreateBoneInfoBuffer();
    void BindBones();
    // Binds the bones when needed, brings the bone constants up to date and sets the
    // "BoneInfo" stream as `stream`; returns the next free stream.
    int SetBoneStream(IDirect3DDevice9* device, int stream);
    const std::shared_ptr<CManagedVertexBuffer>& GetBoneInfoBuffer() const { return m_BoneInfoBuffer; }
    const std::vector<D3DXVECTOR4>& GetBoneConstants() const { return m_BoneConstants; }
    Object* GetBoneObject(int slot) const { return m_BoneObjects[slot]; }
    // A white box round every bound bone (reaching to the bone's children) to the debug
    // overlay.
    void DrawBoneBoxes();

    static void SetOptimizeMeshes(bool optimize) { s_bOptimizeMeshes = optimize; }

private:
    bool Import(const ScenePack::Mesh& record, SceneContext* scene, bool optimize);
    void CreateBuffers(bool optimise);
    std::string BufferName() const;
    std::string OwnerName() const;
    void ComputeBox();
    // Binds the tangent frames of the mesh's set as stream 1 (building them on first
    // need) when `material` asks for them, otherwise clears stream 1; returns the next
    // free stream.
    int SetTangentStream(IDirect3DDevice9* device, Material* material);
    void UpdateBoneConstants();
    void ReleaseBoneVariable();
    // Logs a failed material apply unless the failure is already logged.
    void ReportApplyFailure(const Material* material, int pass, HRESULT result);
    // The log line, device-state dump and MeshInfo.txt of one pass while render info is on.
    void DumpRenderInfo(int pass) const;
    void FillMenderVertices(bool smoothed, std::vector<MenderVertex>& vertices) const;
    // Vertex and index buffers, counts and vertex bytes in the numbering of the remap.
    void Renumber(std::size_t count, bool smoothed);
    void RebuildVertexBuffer(std::size_t count, bool smoothed);
    // Reads and checks a remap file against the mesh; `name` serves the log.
    bool ParseRemapFile(Storage::IStorageFile* file, const std::string& name,
                        std::vector<std::uint32_t>& remap, std::vector<std::uint32_t>& indices) const;
    void RebuildIndexBuffer();
    void RemapVertexBytes();
    // 32 bytes a vertex, with the usage, pool and name of the mesh's vertex buffer.
    std::shared_ptr<CManagedVertexBuffer> AllocateTangentBuffer(std::size_t count) const;
    void CreateTangentBuffer(bool smoothed, const std::vector<MenderVertex>& vertices);
    DWORD BufferUsage() const;

    std::shared_ptr<std::vector<std::uint8_t>> m_Vertices;
    std::vector<std::uint8_t> m_SmoothedVertices;
    bool m_bSmoothedBuilt = false;
    int m_VertexCount = 0;
    std::shared_ptr<std::vector<WORD>> m_Indices;
    int m_TriangleCount = 0;
    Material* m_pMaterial = nullptr;
    std::shared_ptr<Material> m_OwnMaterial; // the default material made for an unknown name
    const void* m_pTechniqueSeen = nullptr;
    bool m_bOmniPass = false;
    bool m_bApplyFailed = false; // an apply failed, was logged, and no draw applied every pass since
    DWORD m_Format = 0;
    std::vector<BlendWeight> m_BlendWeights;
    bool m_bTransparent = false;
    std::shared_ptr<CManagedVertexBuffer> m_VertexBuffer;
    int m_Stride = 0;
    std::shared_ptr<CManagedIndexBuffer> m_IndexBuffer;
    DWORD m_CullMode = 0;
    D3DXVECTOR3 m_BoxMin = {0, 0, 0};
    D3DXVECTOR3 m_BoxMax = {0, 0, 0};
    std::vector<D3DXVECTOR3> m_BoxCorners;
    bool m_bVisible = true;
    bool m_bFrustumTest = true;
    bool m_bSetFormat = true;
    bool m_bUseMaterial = true;
    std::vector<MeshBone> m_Bones;
    Object* m_pOwner = nullptr;
    int m_MeshIndex = 0;
    bool m_bVertexSet = false;
    bool m_bUsageOverride = false;
    DWORD m_Usage = 0;
    bool m_bSmoothedNormals = false;
    bool m_bValid = false;
    bool m_bBonesBound = false;
    std::map<unsigned, unsigned> m_IndexTranslation; // nothing fills it yet
    D3DXPLANE m_CachedPlanes[6] = {};
    D3DXMATRIX m_CachedWorld = {};
    COccluderManager* m_pOccluders = nullptr;
    bool m_bOccluded = false;
    std::shared_ptr<CManagedVertexBuffer> m_TangentBuffers[2]; // plain set, smoothed set
    std::vector<std::uint32_t> m_VertexRemap;
    std::vector<std::uint32_t> m_MendedIndices;
    bool m_bTangentsRefused = false;
    SceneContext* m_pScene = nullptr;
    std::shared_ptr<CManagedVertexBuffer> m_BoneInfoBuffer;
    std::vector<D3DXMATRIX> m_BoneOffsets;
    std::vector<Object*> m_BoneObjects;
    std::vector<D3DXVECTOR4> m_BoneConstants;
    bool m_bSkinning = false;
    bool m_bStatic = true;
    Material* m_pBoneMaterial = nullptr;
    const void* m_pBoneTechnique = nullptr;
    std::weak_ptr<EffectVariable> m_BoneVariable;
    CollisionTree m_CollisionTree;
    bool m_bRenderInfo = false;

    static inline float s_DebugVectorsLength = 0.01f;
    static bool s_bOptimizeMeshes;
    static bool s_bTangentCache;
};

// Sorts triangles (three 16-bit indices each) by the mean distance of their corners
// from `point`, positions transformed by m; equal keys come in any order.
void SortTrianglesByDistance(const D3DXVECTOR3* point, const D3DXMATRIX* m, bool farthestFirst,
                             const void* vertices, int vertexCount, int stride, WORD* triangles,
                             int triangleCount);

// Orders vertices by their first use in the triangle list, for the post-transform cache
// and for locality; remap[old] = new. Vertices no triangle uses keep their relative
// order after the used ones.
std::vector<std::uint32_t> ReorderVerticesByFirstUse(const WORD* indices, int triangleCount, int vertexCount);
