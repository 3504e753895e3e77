// Breadth-first searches over the node net, path thinning and reachability.
#include "Engine/Navigation/RegularNet.h"

#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cfloat>

namespace
{

float Distance(const NetNode* a, const NetNode* b)
{
    D3DXVECTOR3 d = a->GetPosition() - b->GetPosition();
    return D3DXVec3Length(&d);
}

} // namespace

void RegularNet::ResetWaves()
{
    for (const auto& row : m_rows)
        for (const auto& node : row)
            if (node)
                node->SetWave(NetNode::kUnvisited);
}

// Takes the cheapest link to a node one wave lower, but a direct link to the start wins at once.
// Between wave-2 neighbours at weights 5 and 4, a wave-3 node picks the 4. Weights decide only
// this local choice; the wave numbers fix the path's length.
NetNode* RegularNet::GetPreviousNode(NetNode* node, NetNode* start) const
{
    NetNode* previous = nullptr;
    float best = FLT_MAX;
    for (int i = 0; i < node->GetLinkCount(); ++i)
    {
        NodeLink link = node->GetLink(i);
        if (link.pNode == start)
            return start;
        if (link.pNode->GetWave() == node->GetWave() - 1 && link.fWeight < best)
        {
            best = link.fWeight;
            previous = link.pNode;
        }
    }
    return previous;
}

// Appends the nodes from start to goal to path. The search spreads in waves, so the path found has
// the fewest links, not the lowest total weight.
bool RegularNet::FindPath(NetNode* start, NetNode* goal, std::vector<NetNode*>& path, bool thin)
{
    if (!start || !goal || start == goal)
        return false;
    m_bGoalReached = false;
    ResetWaves();
    m_current.clear();
    m_next.clear();
    m_current.push_back(start);
    start->SetWave(NetNode::kStart);
    for (int wave = 1; !m_current.empty() && !m_bGoalReached; ++wave)
    {
        for (std::size_t i = 0; i < m_current.size() && !m_bGoalReached; ++i)
        {
            NetNode* node = m_current[i];
            for (int l = 0; l < node->GetLinkCount(); ++l)
            {
                NetNode* target = node->GetLink(l).pNode;
                if (target->GetWave() != NetNode::kUnvisited)
                    continue;
                // Marking a node when it is discovered, not when it is expanded, keeps it from
                // being queued twice.
                target->SetWave(wave);
                m_next.push_back(target);
                if (target == goal)
                {
                    m_current.clear();
                    m_next.clear();
                    m_bGoalReached = true;
                    break;
                }
            }
        }
        // The next wave becomes the current one, and the swap lets both vectors keep their
        // storage.
        std::swap(m_current, m_next);
        m_next.clear();
    }
    if (!m_bGoalReached)
        return false;

    // Walk back along falling wave numbers. Links made by hand need not be symmetric,
    // so a dead end is possible: the walk is bounded and a failure leaves the path as
    // it was.
    const std::size_t before = path.size();
    NetNode* current = goal;
    const std::size_t limit = m_nodes.size() + m_rows.size() * (m_rows.empty() ? 0 : m_rows[0].size()) + 2;
    while (current != start)
    {
        path.push_back(current);
        current = GetPreviousNode(current, start);
        if (!current || path.size() - before > limit)
        {
            path.resize(before);
            return false;
        }
    }
    path.push_back(start);
    // The walk ran from goal to start, so only the part appended by this call is reversed.
    std::reverse(path.begin() + static_cast<std::ptrdiff_t>(before), path.end());
    if (thin)
        ThinPath(path);
    return true;
}

// Starts from the node GetNextNode picks for the position.
bool RegularNet::FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, std::vector<NetNode*>& path,
                                      bool thin)
{
    NetNode* next = GetNextNode(position, goal ? goal->GetPosition() : position);
    if (!next || !goal)
        return false;
    // FindPath refuses equal start and goal, so standing next to the goal is answered here with a
    // path of one node.
    if (next == goal)
    {
        path.push_back(goal);
        return true;
    }
    return FindPath(next, goal, path, thin);
}

// Drops a node when its neighbours lie closer together than the threshold; the first and last node
// stay. For nodes at 0, 1, 2, 3, 4 and threshold 2.5, node 1 goes since 0 and 2 are 2 apart, node
// 2 stays since 0 and 3 are 3 apart, then node 3 goes: 0, 2, 4 remain.
void RegularNet::ThinWithThreshold(std::vector<NetNode*>& path, float threshold) const
{
    std::size_t anchor = 0, j = 1;
    while (j + 1 < path.size())
    {
        if (Distance(path[anchor], path[j + 1]) < threshold)
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(j));
        else
        {
            anchor = j;
            ++j;
        }
    }
}

// Cells of 1 by 1 give a threshold of 3. Returns the number of nodes left.
int RegularNet::ThinPath(std::vector<NetNode*>& path) const
{
    ThinWithThreshold(path, 1.5f * (m_fCellX + m_fCellY));
    return static_cast<int>(path.size());
}

// Makes a single pass and tells whether it removed anything. After an erase the following node
// slides into place i and the loop steps past it, so two neighbouring nodes never go in the same
// pass.
bool RegularNet::ThinPathOnce(std::vector<NetNode*>& path, int n) const
{
    const float threshold = (m_fCellX + m_fCellY) * static_cast<float>(n) * 0.5f;
    bool erased = false;
    for (std::size_t i = 1; i + 1 < path.size(); ++i)
        if (Distance(path[i - 1], path[i + 1]) < threshold)
        {
            path.erase(path.begin() + static_cast<std::ptrdiff_t>(i));
            erased = true;
        }
    return erased;
}

// Tests routes from the first listed node to each other one, not between all pairs, and stops at
// the first failure. It runs a full search per node, so the cost rises steeply with the size of
// the net.
bool RegularNet::AllNodeReachable()
{
    if (m_nodes.empty())
    {
        LogPrint(&g_Log, "Error at RegularNet::AllNodeReachable nodes list is empty.\n");
        return false;
    }
    std::vector<NetNode*> scratch;
    for (std::size_t i = 1; i < m_nodes.size(); ++i)
    {
        scratch.clear();
        if (!FindPath(m_nodes[0], m_nodes[i], scratch, false))
        {
            LogPrint(&g_Log, "Warning not all nodes are reachable.\n");
            return false;
        }
    }
    return true;
}
