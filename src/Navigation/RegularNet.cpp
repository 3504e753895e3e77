// The grid of the node net: building, linking, listing and the point queries.
#include "Engine/Navigation/RegularNet.h"

#include "Engine/Text/DebugInfo.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>

namespace
{

// Cell indices beyond this are treated as off the grid, so that truncating a far or
// non-finite coordinate never overflows an int.
constexpr float kMaxCellIndex = 1.0e9f;

float Distance(const D3DXVECTOR3& a, const D3DXVECTOR3& b)
{
    D3DXVECTOR3 d = a - b;
    return D3DXVec3Length(&d);
}

} // namespace

NetNode::NetNode(const D3DXVECTOR3& position) : m_vPosition(position), m_fMark(FLT_MAX)
{
    // Interior nodes get eight links: linking never reallocates.
    m_links.reserve(8);
}

// Links run one way and duplicates are not checked. The way back exists because LinkNeighbours
// visits the other node too.
void NetNode::AddLink(NetNode* node, float weight)
{
    m_links.push_back({weight, node});
}

// An index out of range yields a default link, so callers must not assume that pNode is set.
NodeLink NetNode::GetLink(int i) const
{
    if (i < 0 || i >= GetLinkCount())
        return NodeLink();
    return m_links[i];
}

void NetNode::SetLinkWeight(int i, float weight)
{
    if (i >= 0 && i < GetLinkCount())
        m_links[i].fWeight = weight;
}

// The limits start inverted, so the first node added sets both.
RegularNet::RegularNet() : m_fMinHeight(FLT_MAX), m_fMaxHeight(-FLT_MAX) {}

RegularNet::~RegularNet()
{
    Clear();
}

void RegularNet::Clear()
{
    // The grid rows own the nodes, while m_nodes holds plain pointers to them, so both have to be
    // emptied together.
    m_collections.clear();
    m_nodes.clear();
    m_rows.clear();
    m_current.clear();
    m_next.clear();
    m_bNodesListed = false;
    m_bGoalReached = false;
    m_fWidth = m_fHeight = m_fCellX = m_fCellY = m_fOriginX = m_fOriginY = 0.0f;
    m_iRowCells = m_iColCells = 0;
    m_fMinHeight = FLT_MAX;
    m_fMaxHeight = -FLT_MAX;
}

// cols and rows count nodes, and there is one cell fewer each way: a width of 100 with 11 columns
// gives cells of 10. With fewer than two either way the net stays without rows, and GetCell then
// refuses every point.
void RegularNet::Init(float originX, float originY, float width, float height, int cols, int rows)
{
    // Re-initialising a filled net would orphan its nodes: start from empty.
    Clear();
    m_fOriginX = originX;
    m_fOriginY = originY;
    m_fWidth = width;
    m_fHeight = height;
    m_iColCells = cols - 1;
    m_iRowCells = rows - 1;
    if (cols < 2 || rows < 2)
        return;
    m_fCellX = width / static_cast<float>(cols - 1);
    m_fCellY = height / static_cast<float>(rows - 1);
    m_rows.resize(static_cast<std::size_t>(rows));
    for (auto& row : m_rows)
        row.resize(static_cast<std::size_t>(cols));
}

// Adding to a taken place destroys the node there. Links and the node list hold plain pointers, so
// the grid must be filled before LinkNeighbours or ListNodes runs.
void RegularNet::AddNode(int row, int col, float z)
{
    if (row < 0 || col < 0 || row >= static_cast<int>(m_rows.size()) ||
        col >= static_cast<int>(m_rows[row].size()))
        return;
    D3DXVECTOR3 p(m_fOriginX + col * m_fCellX, m_fOriginY + row * m_fCellY, z);
    m_rows[row][col] = std::make_unique<NetNode>(p);
    m_fMaxHeight = std::max(m_fMaxHeight, z);
    m_fMinHeight = std::min(m_fMinHeight, z);
}

NetNode* RegularNet::GetNode(int row, int col) const
{
    if (row < 0 || col < 0 || row >= static_cast<int>(m_rows.size()) ||
        col >= static_cast<int>(m_rows[row].size()))
        return nullptr;
    return m_rows[row][col].get();
}

// Links and list entries that point to the node are not removed, so holes have to be made before
// linking and listing. The height limits keep the removed node's share.
void RegularNet::RemoveNode(int row, int col)
{
    if (GetNode(row, col))
        m_rows[row][col].reset();
}

NetNode* RegularNet::GetListedNode(int i) const
{
    if (i < 0 || i >= GetNodeCount())
        return nullptr;
    return m_nodes[i];
}

// Turns a position into cell indices by truncation: 25 from the origin with cells of 10 gives 2.
// The indices may lie outside the grid, so callers check the range themselves.
bool RegularNet::GetCell(float x, float y, int* row, int* col) const
{
    if (m_rows.empty() || !(m_fCellX > 0.0f) || !(m_fCellY > 0.0f))
        return false;
    float r = (y - m_fOriginY) / m_fCellY;
    float c = (x - m_fOriginX) / m_fCellX;
    // Written as negated comparisons so that NaN, which fails every comparison, is refused as
    // well.
    if (!(std::fabs(r) < kMaxCellIndex) || !(std::fabs(c) < kMaxCellIndex))
        return false;
    *row = static_cast<int>(r);
    *col = static_cast<int>(c);
    return true;
}

void RegularNet::LinkNeighbours()
{
    const int rows = static_cast<int>(m_rows.size());
    for (int r = 0; r < rows; ++r)
    {
        const int cols = static_cast<int>(m_rows[r].size());
        for (int c = 0; c < cols; ++c)
        {
            NetNode* node = GetNode(r, c);
            if (!node)
                continue;
            // GetNode returns null beyond the border as well as at holes, so neither needs a
            // special case here.
            NetNode* up = GetNode(r - 1, c);
            NetNode* right = GetNode(r, c + 1);
            NetNode* down = GetNode(r + 1, c);
            NetNode* left = GetNode(r, c - 1);
            std::vector<NetNode*> targets = {up, right, down, left};
            // A diagonal needs both orthogonal neighbours beside it: paths never cut
            // a corner of a hole.
            if (up)
            {
                targets.push_back(left ? GetNode(r - 1, c - 1) : nullptr);
                targets.push_back(right ? GetNode(r - 1, c + 1) : nullptr);
            }
            if (down)
            {
                targets.push_back(left ? GetNode(r + 1, c - 1) : nullptr);
                targets.push_back(right ? GetNode(r + 1, c + 1) : nullptr);
            }
            for (NetNode* t : targets)
                if (t)
                    node->AddLink(t, Distance(node->GetPosition(), t->GetPosition()));
        }
    }
    // Border nodes have fewer links and cost more, so searches keep off the edges.
    for (auto& row : m_rows)
        for (auto& node : row)
            if (node)
                for (int i = 0; i < node->GetLinkCount(); ++i)
                    node->SetLinkWeight(i, 9.0f - static_cast<float>(node->GetLink(i).pNode->GetLinkCount()));
}

NetNode* RegularNet::GetRandomNode()
{
    // The list is built on first use and then kept until Clear, so nodes added later do not appear
    // in it.
    if (!m_bNodesListed)
    {
        for (auto& row : m_rows)
            for (auto& node : row)
                if (node)
                    m_nodes.push_back(node.get());
        m_bNodesListed = true;
    }
    if (m_nodes.empty())
        return nullptr;
    return m_nodes[static_cast<std::size_t>(std::rand()) % m_nodes.size()];
}

void RegularNet::ListNodes()
{
    // Called only for its side effect of filling m_nodes; the random node is dropped. The marks
    // are then reset on all listed nodes.
    GetRandomNode();
    for (NetNode* node : m_nodes)
        node->ResetMark();
}

// A point counts as on the net only if all four corner nodes of its cell exist, so a single hole
// rules out each cell touching it.
bool RegularNet::IsOnNet(const D3DXVECTOR3& point) const
{
    int row, col;
    if (!GetCell(point.x, point.y, &row, &col))
        return false;
    if (row < 0 || col < 0 || row >= m_iRowCells || col >= m_iColCells)
        return false;
    return GetNode(row, col) && GetNode(row, col + 1) && GetNode(row + 1, col + 1) && GetNode(row + 1, col);
}

// Tests n even steps and leaves out the start: n = 4 checks a quarter, half, three quarters and
// the end. A gap narrower than a step can be missed, and n below 1 gives true.
bool RegularNet::IsSegmentOnNet(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int n) const
{
    for (int k = 1; k <= n; ++k)
    {
        D3DXVECTOR3 p = from + (to - from) * (static_cast<float>(k) / static_cast<float>(n));
        if (!IsOnNet(p))
            return false;
    }
    return true;
}

bool RegularNet::IsCloser(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float threshold)
{
    return threshold > Distance(a, b);
}

// Takes the node at the position's own cell if there is one, and otherwise searches in growing
// square rings. Positions far outside the grid go through the node list instead.
NetNode* RegularNet::FindNearestNode(const D3DXVECTOR3& position) const
{
    int row, col;
    const bool hasCell = GetCell(position.x, position.y, &row, &col);
    bool outside = !hasCell || row < 0 || row >= m_iRowCells || col < 0 || col >= m_iColCells;
    if (outside)
    {
        long long m = LLONG_MAX;
        if (hasCell)
        {
            // Cells beyond the border, per axis: row -3 gives 3, while an index within range gives
            // zero or less. The larger of the two axes decides.
            long long dr = row < 0 ? -static_cast<long long>(row) : static_cast<long long>(row) - m_iRowCells;
            long long dc = col < 0 ? -static_cast<long long>(col) : static_cast<long long>(col) - m_iColCells;
            m = std::max(dr, dc);
        }
        // Far outside, a scan of all nodes is cheaper than the rings.
        if (!hasCell || m >= 46341 || m * m >= static_cast<long long>(m_nodes.size()))
        {
            NetNode* best = nullptr;
            float bestDistance = FLT_MAX;
            for (NetNode* node : m_nodes)
            {
                float d = Distance(node->GetPosition(), position);
                if (d < bestDistance)
                {
                    bestDistance = d;
                    best = node;
                }
            }
            return best;
        }
    }
    // The last row and column have nodes but no cells of their own.
    if (NetNode* node = GetNode(row, col))
        return node;

    // The first ring is the 3 by 3 square around the cell. Each further ring moves its corner out
    // by one and grows its side by two.
    int top = row - 1, left = col - 1, k = 3;
    // From a cell inside the grid, this many rings reach every node.
    const int rings = std::max(m_iRowCells, m_iColCells) + 1;
    for (int ring = 0; ring < rings; ++ring)
    {
        // This covers the full top and bottom rows of the ring; the loop after it takes the sides
        // without the corners. The first node met is returned, so within a ring the order decides
        // and not the exact distance.
        for (int m = 0; m < k; ++m)
        {
            if (NetNode* n = GetNode(top, left + m))
                return n;
            if (NetNode* n = GetNode(top + k - 1, left + m))
                return n;
        }
        for (int m = 1; m < k - 1; ++m)
        {
            if (NetNode* n = GetNode(top + m, left))
                return n;
            if (NetNode* n = GetNode(top + m, left + k - 1))
                return n;
        }
        k += 2;
        --top;
        --left;
    }
    return nullptr;
}

// Picks the corner of the current cell that lies best in the direction of the target, and returns
// null when the position is already there.
NetNode* RegularNet::GetNextNode(const D3DXVECTOR3& position, const D3DXVECTOR3& target) const
{
    D3DXVECTOR3 d = target - position;
    if (d.x == 0.0f && d.y == 0.0f && d.z == 0.0f)
        return nullptr;
    int row, col;
    if (GetCell(position.x, position.y, &row, &col))
    {
        NetNode* candidates[4] = {GetNode(row, col), GetNode(row, col + 1), GetNode(row + 1, col + 1),
                                  GetNode(row + 1, col)};
        const float dLength = D3DXVec3Length(&d);
        // Starting at zero rejects corners behind the direction of travel. If none is left, the
        // nearest node is used instead.
        float best = 0.0f;
        NetNode* chosen = nullptr;
        for (NetNode* c : candidates)
        {
            if (!c)
                continue;
            D3DXVECTOR3 toC = c->GetPosition() - position;
            // A corner exactly at the position has no direction, and its zero length would spoil
            // the division below.
            if (toC.x == 0.0f && toC.y == 0.0f && toC.z == 0.0f)
                return c;
            float cosine = D3DXVec3Dot(&d, &toC) / (dLength * D3DXVec3Length(&toC));
            if (cosine >= best)
            {
                best = cosine;
                chosen = c;
            }
        }
        if (chosen)
            return chosen;
    }
    return FindNearestNode(position);
}

NetNode* RegularNet::GetRandomNodeInRange(const D3DXVECTOR3& position, float d1, float d2) const
{
    int r, c;
    if (!GetCell(position.x, position.y, &r, &c))
        return nullptr;
    const float rx = d1 / m_fCellX, ry = d1 / m_fCellY;
    // The reach in cells is bounded before the casts below, for the same reason as in GetCell.
    if (!(std::fabs(rx) < kMaxCellIndex) || !(std::fabs(ry) < kMaxCellIndex))
        return nullptr;
    // Cuts the index range to the grid: centre 2, reach 3.5 and 10 cells give 0 to 5. A range
    // wholly outside ends with hi below lo, so the loops do not run.
    auto bounds = [](int centre, float reach, int cells, int* lo, int* hi) {
        *lo = std::max(0, static_cast<int>(centre - reach));
        *hi = static_cast<int>(centre + reach);
        if (*hi >= cells)
            *hi = cells - 1;
    };
    int c0, c1, r0, r1;
    bounds(c, rx, m_iColCells, &c0, &c1);
    bounds(r, ry, m_iRowCells, &r0, &r1);
    std::vector<NetNode*> candidates;
    for (int col = c0; col <= c1; ++col)
        for (int row = r0; row <= r1; ++row)
        {
            NetNode* node = GetNode(row, col);
            if (!node)
                continue;
            // Distances are measured between grid indices, so the position counts as if it stood
            // on the node of its cell, and heights play no part.
            float a = static_cast<float>(r - row) * m_fCellY, b = static_cast<float>(c - col) * m_fCellX;
            float dist = std::sqrt(a * a + b * b);
            if (dist >= d1 && dist <= d2)
                candidates.push_back(node);
        }
    // This check also keeps the modulo below from dividing by zero.
    if (candidates.empty())
        return nullptr;
    return candidates[static_cast<std::size_t>(std::rand()) % candidates.size()];
}

void RegularNet::DrawDebug(CDebugInfo* debug) const
{
    if (!debug)
        return;
    const D3DXCOLOR white(255, 255, 255, 255);
    // Links are drawn from each node that holds them, so a connection stored at both ends is drawn
    // twice.
    for (const auto& row : m_rows)
        for (const auto& node : row)
            if (node)
                for (int i = 0; i < node->GetLinkCount(); ++i)
                    debug->AddLine(node->GetPosition(), node->GetLink(i).pNode->GetPosition(), white);
}
