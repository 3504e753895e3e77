/*
 * Gives the vertices of a triangle mesh tangents and binormals, averaged over neighbouring
 * triangles and split where the directions disagree. PrepareTriangles computes a frame per
 * triangle and lists the triangles by corner position. For one position at a time, SplitBy grows
 * smoothing groups across shared edges, writes the averaged vector to the group's vertices and
 * copies a vertex that an earlier group has taken. The corners kept in m_Triangles are the working
 * index list, copied back to the caller's indices after the splits. Every appended vertex also
 * adds an entry to vertexRemap, so both arrays stay equally long. Orthonormalize finally squares
 * the frames against the normals.
 */
#include "Engine/Scene/MeshMender.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_set>

namespace
{

// Shorter vectors than this are left as they are rather than normalised.
constexpr float kTinyLength = 1.1920929e-7f;
// Below this length an orthonormalised frame vector is taken as lost.
constexpr float kLostLength = 0.001f;
// Frames this close to parallel get their binormal rebuilt from normal and tangent.
constexpr float kParallelCosine = 0.999f;

// A zero vector comes back as zero instead of being divided by its length.
D3DXVECTOR3 NormalizedIfLong(const D3DXVECTOR3& v)
{
    const float length = D3DXVec3Length(&v);
    return length > kTinyLength ? v / length : v;
}

// The threshold is a cosine, so 0 admits up to 90 degrees and 0.5 up to 60. The last test matters
// for thresholds above 0: two zero vectors have a dot product of 0 yet still smooth together,
// while a zero and a unit vector don't.
bool CanSmoothVectors(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float threshold)
{
    const D3DXVECTOR3 na = NormalizedIfLong(a);
    const D3DXVECTOR3 nb = NormalizedIfLong(b);
    if (D3DXVec3Dot(&na, &nb) >= threshold)
        return true;
    return a.x == 0 && a.y == 0 && a.z == 0 && b.x == 0 && b.y == 0 && b.z == 0;
}

bool IsFinite(const D3DXVECTOR3& v)
{
    return std::isfinite(v.x) && std::isfinite(v.y) && std::isfinite(v.z);
}

// Tangent and binormal of one triangle from its positions and texture coordinates, not
// normalised. Texture coordinates that span no area give no frame: the triangle then
// smooths with any neighbour and adds nothing to the sums.
void ComputeTriangleFrame(const MenderVertex& a, const MenderVertex& b, const MenderVertex& c,
                          D3DXVECTOR3* tangent, D3DXVECTOR3* binormal)
{
    // Twice the signed area in texture space, negative for mirrored coordinates. For (s, t) of
    // (0,0), (1,0) and (0,1) it is 1, and the tangent comes out as ab and the binormal as ac.
    const float den = (c.t - a.t) * (b.s - a.s) - (c.s - a.s) * (b.t - a.t);
    const D3DXVECTOR3 ab = b.position - a.position;
    const D3DXVECTOR3 ac = c.position - a.position;
    *tangent = (ab * (c.t - a.t) - ac * (b.t - a.t)) / den;
    *binormal = (ac * (b.s - a.s) - ab * (c.s - a.s)) / den;
    // The division above may already have produced infinities or NaN. They are replaced here
    // because one such value would spoil the sum of a whole smoothing group.
    if (den == 0.0f || !IsFinite(*tangent) || !IsFinite(*binormal))
        *tangent = *binormal = D3DXVECTOR3(0, 0, 0);
}

// Positions are compared by their exact bits, without a tolerance: two corners that differ in the
// last bit of one coordinate fall into different groups.
std::uint32_t Bits(float f)
{
    if (f == 0.0f)
        f = 0.0f; // -0 and +0 are the same position
    std::uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// An edge as the unordered pair of its two end positions.
struct EdgeKey
{
    // Three coordinates of the lower end, then three of the higher one. The order is set where the
    // key is made; the comparison itself doesn't sort.
    std::uint32_t bits[6];
    bool operator==(const EdgeKey& o) const { return std::memcmp(bits, o.bits, sizeof(bits)) == 0; }
};
struct EdgeKeyHash
{
    // Hashes the same six words that operator== compares, so equal keys get equal hashes.
    std::size_t operator()(const EdgeKey& k) const
    {
        std::size_t h = 0;
        for (std::uint32_t b : k.bits)
            h = h * 1000003u ^ b;
        return h;
    }
};

} // namespace

// Needs the face normals that SplitBy fills in for the group just before it grows normal groups;
// until then they are zero.
bool MeshMender::CanSmoothNormalsChecker::CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                                                    const float& threshold) const
{
    return CanSmoothVectors(a->faceNormal, b->faceNormal, threshold);
}

bool MeshMender::CanSmoothTangentsChecker::CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                                                     const float& threshold) const
{
    return CanSmoothVectors(a->tangent, b->tangent, threshold);
}

bool MeshMender::CanSmoothBinormalsChecker::CanSmooth(const MenderTriangle* a, const MenderTriangle* b,
                                                      const float& threshold) const
{
    return CanSmoothVectors(a->binormal, b->binormal, threshold);
}

MeshMender::MeshMender() = default;
MeshMender::~MeshMender() = default;

// Two corners belong to one position group when these keys are equal, even if they use different
// vertices.
MeshMender::PositionKey MeshMender::KeyOf(const D3DXVECTOR3& p)
{
    return PositionKey{{Bits(p.x), Bits(p.y), Bits(p.z)}};
}

// Returns false when an index is out of range, with all three arrays as they were. No normal split
// is run here: the vertices keep the normals they came with, and Orthonormalize builds on them.
bool MeshMender::Process(std::vector<MenderVertex>& vertices, std::vector<std::uint32_t>& indices,
                         std::vector<std::uint32_t>& vertexRemap)
{
    // Neighbours smooth together while their directions are at most 90 degrees apart.
    m_NormalThreshold = 0.0f;
    m_TangentThreshold = 0.0f;
    m_BinormalThreshold = 0.0f;
    m_AreaWeight = 1.0f;
    m_bRespectSplits = false;
    if (!PrepareTriangles(vertices, indices, vertexRemap))
        return false;
    // Splitting appends vertices but no positions, so the group count stays fixed during the loop.
    // The binormal split starts from the corners the tangent split left, and its copies carry the
    // tangents already set.
    for (int group = 0; group < GetPositionGroupCount(); ++group)
    {
        SplitByTangent(group, vertices, vertexRemap);
        SplitByBinormal(group, vertices, vertexRemap);
    }
    CopyTriangleIndices(indices);
    Orthonormalize(vertices);
    return true;
}

void MeshMender::SplitByNormal(int group, std::vector<MenderVertex>& vertices,
                               std::vector<std::uint32_t>& vertexRemap)
{
    SplitBy(FrameVector::Normal, group, vertices, vertexRemap);
}

void MeshMender::SplitByTangent(int group, std::vector<MenderVertex>& vertices,
                                std::vector<std::uint32_t>& vertexRemap)
{
    SplitBy(FrameVector::Tangent, group, vertices, vertexRemap);
}

void MeshMender::SplitByBinormal(int group, std::vector<MenderVertex>& vertices,
                                 std::vector<std::uint32_t>& vertexRemap)
{
    SplitBy(FrameVector::Binormal, group, vertices, vertexRemap);
}

// Must succeed before any split, as it fills the triangles and position groups they work on.
// Indices past the last full triple are range-checked but form no triangle: 7 indices give 2
// triangles.
bool MeshMender::PrepareTriangles(const std::vector<MenderVertex>& vertices,
                                  const std::vector<std::uint32_t>& indices,
                                  std::vector<std::uint32_t>& vertexRemap)
{
    m_Triangles.clear();
    m_PositionGroups.clear();
    m_GroupIndex.clear();
    for (std::uint32_t index : indices)
        if (index >= vertices.size())
            return false;
    // Starts as the identity; entries added later name the source vertex a copy came from.
    vertexRemap.resize(vertices.size());
    for (std::size_t i = 0; i < vertices.size(); ++i)
        vertexRemap[i] = static_cast<std::uint32_t>(i);
    m_SourceVertexCount = static_cast<std::uint32_t>(vertices.size());
    const std::size_t count = indices.size() / 3;
    m_Triangles.resize(count);
    for (std::size_t i = 0; i < count; ++i)
    {
        MenderTriangle& t = m_Triangles[i];
        for (int c = 0; c < 3; ++c)
            t.corner[c] = indices[i * 3 + c];
        t.faceNormal = D3DXVECTOR3(0, 0, 0);
        ComputeTriangleFrame(vertices[t.corner[0]], vertices[t.corner[1]], vertices[t.corner[2]], &t.tangent,
                             &t.binormal);
        t.handled = false;
        t.group = -1;
        t.ownIndex = static_cast<int>(i);
        for (int c = 0; c < 3; ++c)
        {
            const PositionKey key = KeyOf(vertices[t.corner[c]].position);
            // The next free group number is offered with the key. If the position is new it is
            // taken and the matching group is pushed; otherwise emplace keeps the earlier number.
            auto found = m_GroupIndex.emplace(key, static_cast<int>(m_PositionGroups.size()));
            if (found.second)
                m_PositionGroups.push_back(PositionGroup{key, {}});
            // A triangle with two corners at one position is listed twice in that group. The
            // neighbour search and the group growth both allow for it.
            m_PositionGroups[found.first->second].triangles.push_back(static_cast<int>(i));
        }
    }
    return true;
}

// For every triangle listed in the group, the first two other listed triangles (in list
// order) that share an edge with it, found through an edge table so that a position many
// triangles meet at costs no more than its triangle count.
void MeshMender::FindEdgeNeighbours(const PositionGroup& group, const std::vector<MenderVertex>& vertices,
                                    std::vector<int>& first, std::vector<int>& second) const
{
    struct Listed
    {
        int triangle;
        int firstListing;
    };
    // Edge e runs from corner e to the next one. Neighbouring triangles often run along a shared
    // edge in opposite directions, so the ends are sorted to give both the same key.
    auto edgeKey = [&](int t, int e) {
        const PositionKey a = KeyOf(vertices[m_Triangles[t].corner[e]].position);
        const PositionKey b = KeyOf(vertices[m_Triangles[t].corner[(e + 1) % 3]].position);
        const bool ordered = std::lexicographical_compare(a.bits, a.bits + 3, b.bits, b.bits + 3);
        const PositionKey& lo = ordered ? a : b;
        const PositionKey& hi = ordered ? b : a;
        return EdgeKey{{lo.bits[0], lo.bits[1], lo.bits[2], hi.bits[0], hi.bits[1], hi.bits[2]}};
    };
    // Each edge keeps at most three distinct triangles: with one of them excluded, two remain.
    std::unordered_map<EdgeKey, std::vector<Listed>, EdgeKeyHash> edges;
    for (int listing = 0; listing < static_cast<int>(group.triangles.size()); ++listing)
    {
        const int t = group.triangles[listing];
        for (int e = 0; e < 3; ++e)
        {
            std::vector<Listed>& list = edges[edgeKey(t, e)];
            // Without this test a triangle listed twice, or one with two equal edges, would use up
            // several of the three places.
            const bool known =
                std::any_of(list.begin(), list.end(), [t](const Listed& l) { return l.triangle == t; });
            if (!known && list.size() < 3)
                list.push_back(Listed{t, listing});
        }
    }
    for (int t : group.triangles)
    {
        // Kept sorted by first listing, with -1 for an empty place. Candidates listed at 4, 2 and
        // 3 leave 4, then 2 and 4, then 2 and 3.
        Listed best[2] = {{-1, 0}, {-1, 0}};
        for (int e = 0; e < 3; ++e)
            for (const Listed& candidate : edges[edgeKey(t, e)])
            {
                if (candidate.triangle == t || candidate.triangle == best[0].triangle ||
                    candidate.triangle == best[1].triangle)
                    continue;
                if (best[0].triangle < 0 || candidate.firstListing < best[0].firstListing)
                {
                    best[1] = best[0];
                    best[0] = candidate;
                }
                else if (best[1].triangle < 0 || candidate.firstListing < best[1].firstListing)
                    best[1] = candidate;
            }
        first[t] = best[0].triangle;
        second[t] = best[1].triangle;
    }
}

// Grows smoothing groups from every listed triangle not yet handled: a triangle joins
// the groups of its edge neighbours it can smooth with, or starts its own. Depth first
// over the first neighbour, then on along the second, with a stack of our own so that
// a long strip of triangles cannot exhaust the call stack.
void MeshMender::GrowSmoothingGroups(const PositionGroup& group, const std::vector<MenderVertex>& vertices,
                                     const CanSmoothChecker& checker, float threshold,
                                     std::vector<std::vector<int>>& groups)
{
    for (int t : group.triangles)
    {
        // Marks from an earlier split must go: a group number indexes the groups list of one call,
        // and a handled triangle would be passed over.
        m_Triangles[t].handled = false;
        m_Triangles[t].group = -1;
    }
    // Indexed by triangle number and not cleared between groups. Old entries do no harm: every
    // listed triangle is rewritten, and neighbours come from the same list.
    m_First.resize(m_Triangles.size());
    m_Second.resize(m_Triangles.size());
    FindEdgeNeighbours(group, vertices, m_First, m_Second);
    std::vector<int> pending;
    for (int start : group.triangles)
    {
        pending.push_back(start);
        while (!pending.empty())
        {
            const int t = pending.back();
            pending.pop_back();
            // Drops the -1 of a missing neighbour as well as triangles reached a second time.
            if (t < 0 || m_Triangles[t].handled)
                continue;
            MenderTriangle& tri = m_Triangles[t];
            for (int neighbour : {m_First[t], m_Second[t]})
            {
                // A neighbour without a group hasn't been visited yet. It is skipped now and makes
                // the same comparison from its own side when its turn comes.
                if (neighbour < 0 || m_Triangles[neighbour].group < 0 ||
                    !checker.CanSmooth(&tri, &m_Triangles[neighbour], threshold))
                    continue;
                // When the two neighbours are in different groups, the triangle is listed in both
                // and adds its vector to both sums; its own number ends as the second neighbour's.
                tri.group = m_Triangles[neighbour].group;
                groups[tri.group].push_back(tri.ownIndex);
            }
            if (tri.group < 0)
            {
                tri.group = static_cast<int>(groups.size());
                groups.push_back({tri.ownIndex});
            }
            tri.handled = true;
            // The first neighbour is pushed last so that it is popped first.
            pending.push_back(m_Second[t]);
            pending.push_back(m_First[t]);
        }
    }
}

// Does nothing for a group number out of range. Otherwise it changes vertices, vertexRemap and the
// triangle corners together, so the caller's indices are out of date until CopyTriangleIndices
// runs.
void MeshMender::SplitBy(FrameVector kind, int groupIndex, std::vector<MenderVertex>& vertices,
                         std::vector<std::uint32_t>& vertexRemap)
{
    if (groupIndex < 0 || groupIndex >= GetPositionGroupCount())
        return;
    const PositionGroup& group = m_PositionGroups[static_cast<std::size_t>(groupIndex)];
    std::vector<std::vector<int>> groups;
    switch (kind)
    {
    case FrameVector::Normal:
        // Area-weighted: the cross product's length is twice the triangle's area.
        for (int t : group.triangles)
        {
            const std::uint32_t* c = m_Triangles[t].corner;
            const D3DXVECTOR3 ab = vertices[c[1]].position - vertices[c[0]].position;
            const D3DXVECTOR3 ac = vertices[c[2]].position - vertices[c[0]].position;
            D3DXVec3Cross(&m_Triangles[t].faceNormal, &ab, &ac);
            if (!IsFinite(m_Triangles[t].faceNormal))
                m_Triangles[t].faceNormal = D3DXVECTOR3(0, 0, 0);
        }
        GrowSmoothingGroups(group, vertices, CanSmoothNormalsChecker(), m_NormalThreshold, groups);
        break;
    case FrameVector::Tangent:
        GrowSmoothingGroups(group, vertices, CanSmoothTangentsChecker(), m_TangentThreshold, groups);
        break;
    case FrameVector::Binormal:
        GrowSmoothingGroups(group, vertices, CanSmoothBinormalsChecker(), m_BinormalThreshold, groups);
        break;
    }

    // Holds the vertices used by earlier smoothing groups. Say groups A and B both use vertex 5 of
    // 10: A writes its vector into 5 and claims it, then B appends a copy as vertex 10 and points
    // its corners there, leaving A's vector alone.
    std::unordered_set<std::uint32_t> claimed;
    for (const std::vector<int>& members : groups)
    {
        // The vectors are summed at their full length, so longer ones weigh more. If they cancel
        // out, the tangent or binormal is left near zero for Orthonormalize to deal with.
        D3DXVECTOR3 sum(0, 0, 0);
        for (int t : members)
            sum += kind == FrameVector::Normal    ? m_Triangles[t].faceNormal
                   : kind == FrameVector::Tangent ? m_Triangles[t].tangent
                                                  : m_Triangles[t].binormal;
        const D3DXVECTOR3 frame = NormalizedIfLong(sum);
        auto setFrame = [&](MenderVertex& v) {
            switch (kind)
            {
            case FrameVector::Normal:
                // Degenerate triangles have no normal to give: the vertex keeps its own.
                if (D3DXVec3Length(&sum) > kTinyLength)
                    v.normal = frame;
                break;
            case FrameVector::Tangent:
                v.tangent = frame;
                break;
            case FrameVector::Binormal:
                v.binormal = D3DXVECTOR4(frame.x, frame.y, frame.z, 1.0f);
                break;
            }
        };
        // Collected apart from claimed and merged after the last member. Claiming at once would
        // make the group's own second corner on a vertex look taken and copy it needlessly.
        std::unordered_set<std::uint32_t> own;
        // A claimed vertex is copied once for this group; its later corners take the copy.
        std::unordered_map<std::uint32_t, std::uint32_t> copies;
        for (int t : members)
            for (std::uint32_t& corner : m_Triangles[t].corner)
            {
                const std::uint32_t v = corner;
                // The triangle's other corners are handled with the groups of their own positions.
                if (!(KeyOf(vertices[v].position) == group.position))
                    continue;
                auto copied = copies.find(v);
                if (copied != copies.end())
                    corner = copied->second;
                else if (claimed.count(v) == 0)
                    setFrame(vertices[v]);
                else
                {
                    // The copy keeps the other attributes of v, including vectors from earlier
                    // splits, and takes this group's vector.
                    MenderVertex copy = vertices[v];
                    setFrame(copy);
                    const auto w = static_cast<std::uint32_t>(vertices.size());
                    vertices.push_back(copy);
                    AppendSourceIndex(v, vertexRemap);
                    copies.emplace(v, w);
                    corner = w;
                }
                own.insert(corner);
            }
        claimed.insert(own.begin(), own.end());
    }
}

// Undoes the jump where a texture wraps round within a triangle. With s of 0.9, 0.1 and 0.95, the
// first edge spans 0.8 and raises 0.1 to 1.1; the second edge is then out of range and the third
// spans 0.05. It needs the triangles of PrepareTriangles and must come before the tangent and
// binormal splits, which read the frames it updates.
void MeshMender::WrapTextureSeams(std::vector<MenderVertex>& vertices,
                                  std::vector<std::uint32_t>& vertexRemap)
{
    constexpr float kSeamGap = 0.5f;
    for (MenderTriangle& triangle : m_Triangles)
    {
        bool copied[3] = {false, false, false};
        bool changed = false;
        for (float MenderVertex::*coordinate : {&MenderVertex::s, &MenderVertex::t})
            for (int edge = 0; edge < 3; ++edge)
            {
                const int a = edge, b = (edge + 1) % 3;
                const float va = vertices[triangle.corner[a]].*coordinate;
                const float vb = vertices[triangle.corner[b]].*coordinate;
                // Coordinates outside 0 to 1 are taken as they are, so a texture meant to repeat
                // across a triangle isn't shifted.
                const bool inRange = va >= 0.0f && va <= 1.0f && vb >= 0.0f && vb <= 1.0f;
                if (!inRange || std::fabs(va - vb) <= kSeamGap)
                    continue;
                const int low = va < vb ? a : b;
                // The vertex may serve triangles on the other side of the seam, so the shift goes
                // to a copy. One copy per corner is enough: a shift in t reuses the one made for
                // s.
                if (!copied[low])
                {
                    const std::uint32_t v = triangle.corner[low];
                    const MenderVertex copy = vertices[v];
                    triangle.corner[low] = static_cast<std::uint32_t>(vertices.size());
                    vertices.push_back(copy);
                    AppendSourceIndex(v, vertexRemap);
                    copied[low] = true;
                }
                vertices[triangle.corner[low]].*coordinate += 1.0f;
                changed = true;
            }
        // The stored frame came from the unshifted coordinates, where the wrapped edge ran
        // backwards across the texture.
        if (changed)
            ComputeTriangleFrame(vertices[triangle.corner[0]], vertices[triangle.corner[1]],
                                 vertices[triangle.corner[2]], &triangle.tangent, &triangle.binormal);
    }
}

// Entries lead straight to a source vertex, even for a copy of a copy. With 10 source vertices, if
// 12 was copied from 3, a copy of 12 records 3 as well. Call it once for each vertex pushed, or
// the later entries no longer line up.
void MeshMender::AppendSourceIndex(std::uint32_t v, std::vector<std::uint32_t>& vertexRemap) const
{
    vertexRemap.push_back(v < m_SourceVertexCount ? v : vertexRemap[v]);
}

// The triangle count and order are unchanged since PrepareTriangles, so the index array needs no
// resizing.
void MeshMender::CopyTriangleIndices(std::vector<std::uint32_t>& indices) const
{
    for (std::size_t i = 0; i < m_Triangles.size(); ++i)
        for (int c = 0; c < 3; ++c)
            indices[i * 3 + c] = m_Triangles[i].corner[c];
}

// Removes from the tangent its part along the normal, then from the binormal its parts along both.
// The projections don't divide by the normal's length, so they are exact for unit normals.
void MeshMender::Orthonormalize(std::vector<MenderVertex>& vertices)
{
    for (MenderVertex& v : vertices)
    {
        const D3DXVECTOR3& n = v.normal;
        D3DXVECTOR3 b(v.binormal.x, v.binormal.y, v.binormal.z);
        const D3DXVECTOR3 t1 = v.tangent - D3DXVec3Dot(&v.tangent, &n) * n;
        // The binormal loses its part along the unit tangent: projecting on a shorter or
        // longer tangent would leave the two vectors skewed.
        const D3DXVECTOR3 unitT1 = NormalizedIfLong(t1);
        const D3DXVECTOR3 b1 = b - D3DXVec3Dot(&b, &n) * n - D3DXVec3Dot(&b, &unitT1) * unitT1;
        // A vector with nothing left after projection keeps its old value instead of being
        // normalised from noise; a zero one stays zero and is rebuilt below.
        if (D3DXVec3Length(&t1) > kTinyLength)
            D3DXVec3Normalize(&v.tangent, &t1);
        if (D3DXVec3Length(&b1) > kTinyLength)
            D3DXVec3Normalize(&b, &b1);
        // A reference, so the cross products below write the vertex's tangent directly. The
        // binormal is worked on in b and copied back at the end.
        D3DXVECTOR3& t = v.tangent;
        const float lenT = D3DXVec3Length(&t);
        const float lenB = D3DXVec3Length(&b);
        // With both vectors present, the binormal is replaced if it nearly coincides with the
        // tangent. With one lost, it is rebuilt from the other and the normal: normal (0,0,1) and
        // tangent (1,0,0) give binormal (0,1,0), and that binormal gives the same tangent back.
        if (lenT > kLostLength && lenB > kLostLength)
        {
            if (D3DXVec3Dot(&t, &b) > kParallelCosine)
                D3DXVec3Cross(&b, &n, &t);
        }
        else if (lenT > 0.5f)
            D3DXVec3Cross(&b, &n, &t);
        else if (lenB > 0.5f)
            D3DXVec3Cross(&t, &b, &n);
        else
        {
            const D3DXVECTOR3 axis = n.y > n.x ? D3DXVECTOR3(1, 0, 0) : D3DXVECTOR3(0, 1, 0);
            D3DXVec3Cross(&t, &n, &axis);
            D3DXVec3Cross(&b, &n, &t);
        }
        // Written by component so that w keeps the value the split gave it.
        v.binormal.x = b.x;
        v.binormal.y = b.y;
        v.binormal.z = b.z;
    }
}
