// The tangent-space generator: per-vertex tangent frames for an indexed triangle list,
// splitting vertices where the triangles around one position disagree about their
// tangent or binormal direction, so that each side of a texture seam keeps its own frame.
#pragma once

#include <d3dx9.h>

#include <cstdint>
#include <unordered_map>
#include <vector>

// 60 bytes: the generator's vertex.
struct MenderVertex
{
    D3DXVECTOR3 position;
    D3DXVECTOR3 normal;
    float s, t;
    D3DXVECTOR3 tangent;
    D3DXVECTOR4 binormal; // w: 1 for every vertex a triangle uses, 0 otherwise
};

struct MenderTriangle
{
    std::uint32_t corner[3];
    D3DXVECTOR3 faceNormal; // set by the normal pass for its group; the tangent build runs none
    D3DXVECTOR3 tangent;
    D3DXVECTOR3 binormal;
    bool handled;
    int group; // -1: none
    int ownIndex;
};

class MeshMender
{
public:
    class CanSmoothChecker
    {
    public:
        virtual ~CanSmoothChecker() = default;
        virtual bool CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                               const float& threshold) const = 0;
    };
    class CanSmoothNormalsChecker : public CanSmoothChecker
    {
    public:
        bool CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                       const float& threshold) const override;
    };
    class CanSmoothTangentsChecker : public CanSmoothChecker
    {
    public:
        bool CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                       const float& threshold) const override;
    };
    class CanSmoothBinormalsChecker : public CanSmoothChecker
    {
    public:
        bool CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                       const float& threshold) const override;
    };

    MeshMender();
    ~MeshMender();

    // In: vertices with position, normal, s and t (the rest zero); three indices a
    // triangle; an empty remap. Out: the input vertices in their order followed by the
    // copies, each with its frame; the indices in the new numbering (same count and
    // triangle order); remap[i] = the input vertex that output vertex i copies.
    // Indices past the vertex list are refused (false, nothing changed).
    bool Process(std::vector<MenderVertex>& vertices, std::vector<std::uint32_t>& indices,
                 std::vector<std::uint32_t>& vertexRemap);

    // The steps of Process, for callers that run other passes between them. Every step
    // works on the vertex list given to PrepareTriangles (appending copies to it and to
    // the remap); CopyTriangleIndices writes the new numbering back at the end.
    // Prepares the triangles and position groups; false, with nothing prepared, for an
    // index past the vertex list.
    bool PrepareTriangles(const std::vector<MenderVertex>& vertices,
                          const std::vector<std::uint32_t>& indices, std::vector<std::uint32_t>& vertexRemap);
    int GetPositionGroupCount() const { return static_cast<int>(m_PositionGroups.size()); }
    // One position group: smoothing groups by face normal (normal threshold), each of
    // which gives its vertices there the sum of its face normals, normalised. A group of
    // degenerate triangles only (no face normal) leaves the vertex normals as they were.
    void SplitByNormal(int group, std::vector<MenderVertex>& vertices,
                       std::vector<std::uint32_t>& vertexRemap);
    void SplitByTangent(int group, std::vector<MenderVertex>& vertices,
                        std::vector<std::uint32_t>& vertexRemap);
    // Writes binormal w = 1.
    void SplitByBinormal(int group, std::vector<MenderVertex>& vertices,
                         std::vector<std::uint32_t>& vertexRemap);
    // Texture coordinates that wrap around: on every triangle edge whose two s values
    // (then t values) both lie in [0, 1] and are more than 0.5 apart, the corner with
    // the smaller value gets its own copy of its vertex with that value plus 1, so that
    // the triangle spans the seam the short way. One copy per triangle corner; the
    // values compared are the current ones, so a wrapped corner is not wrapped again.
    // The frames of the triangles changed are computed again.
    void WrapTextureSeams(std::vector<MenderVertex>& vertices, std::vector<std::uint32_t>& vertexRemap);
    void CopyTriangleIndices(std::vector<std::uint32_t>& indices) const;

private:
    // A position compared by its bit pattern (with -0 as +0), so that every float,
    // not-a-number included, is equal to itself and hashes consistently.
    struct PositionKey
    {
        std::uint32_t bits[3];
        bool operator==(const PositionKey& o) const
        {
            return bits[0] == o.bits[0] && bits[1] == o.bits[1] && bits[2] == o.bits[2];
        }
    };
    struct PositionKeyHash
    {
        std::size_t operator()(const PositionKey& k) const { return k.bits[0] ^ k.bits[1] ^ k.bits[2]; }
    };
    struct PositionGroup
    {
        PositionKey position;
        std::vector<int> triangles; // a triangle with two corners here is listed twice
    };
    enum class FrameVector
    {
        Normal,
        Tangent,
        Binormal
    };

    static PositionKey KeyOf(const D3DXVECTOR3& p);
    void FindEdgeNeighbours(const PositionGroup& group, const std::vector<MenderVertex>& vertices,
                            std::vector<int>& first, std::vector<int>& second) const;
    void GrowSmoothingGroups(const PositionGroup& group, const std::vector<MenderVertex>& vertices,
                             const CanSmoothChecker& checker, float threshold,
                             std::vector<std::vector<int>>& groups);
    void SplitBy(FrameVector kind, int group, std::vector<MenderVertex>& vertices,
                 std::vector<std::uint32_t>& vertexRemap);
    void AppendSourceIndex(std::uint32_t v, std::vector<std::uint32_t>& vertexRemap) const;
    static void Orthonormalize(std::vector<MenderVertex>& vertices);

    float m_NormalThreshold = 0.3f;
    float m_TangentThreshold = 0.0f;
    float m_BinormalThreshold = 0.0f;
    float m_AreaWeight = 0.0f;
    bool m_bRespectSplits = false;
    std::vector<MenderTriangle> m_Triangles;
    std::vector<PositionGroup> m_PositionGroups; // in order of first use
    std::unordered_map<PositionKey, int, PositionKeyHash> m_GroupIndex;
    std::uint32_t m_SourceVertexCount = 0;
    std::vector<int> m_First, m_Second; // edge neighbours inside the group being split
};
