/*
 * Checks the net's links, position queries, path search, thinning and node collections on small
 * grids drawn as text. LayOut turns each picture into a linked and listed net with cell size 1, so
 * a node's x is its column and its y is its row. Most tests walk a table of cases, with a trace
 * naming the case that failed. Grid expectations are written as row then column, while positions
 * are x then y, so the two appear in opposite order.
 */
#include "Engine/Navigation/RegularNet.h"

#include "NavigationTestSupport.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

using NavigationTest::LayOut;

namespace
{

std::vector<std::pair<int, int>> Cells(const RegularNet& net, const std::vector<NetNode*>& path)
{
    std::vector<std::pair<int, int>> out;
    for (NetNode* n : path)
        out.push_back({static_cast<int>(n->GetPosition().y / net.GetCellY() + 0.5f),
                       static_cast<int>(n->GetPosition().x / net.GetCellX() + 0.5f)});
    return out;
}

} // namespace

TEST(NetLinks, CountsAndWeightsFollowTheNeighbours)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> rows;
        int row, col;
        int links;
        std::vector<float> weights;
    };
    // Weights are expected in link order. An empty weight list leaves the weights unchecked, since
    // the loop below runs over the list and not over the links. In the case with the hole, 8
    // neighbours less the hole and the 2 diagonals beside it leave 5.
    const Case cases[] = {
        {"2 x 2 full: two orthogonal and one diagonal", {"oo", "oo"}, 0, 0, 3, {6, 6, 6}},
        {"interior of 3 x 3", {"ooo", "ooo", "ooo"}, 1, 1, 8, {4, 4, 4, 4, 6, 6, 6, 6}},
        {"corner of 3 x 3: border targets cost more", {"ooo", "ooo", "ooo"}, 0, 0, 3, {4, 4, 1}},
        {"a hole above takes both upper diagonals", {"o.o", "ooo", "ooo"}, 1, 1, 5, {}},
        {"lone node", {"o.", ".."}, 0, 0, 0, {}},
        {"one row of a two-row grid", {"ooo", "..."}, 0, 1, 2, {8, 8}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RegularNet net;
        LayOut(net, c.rows);
        NetNode* node = net.GetNode(c.row, c.col);
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->GetLinkCount(), c.links);
        for (std::size_t i = 0; i < c.weights.size(); ++i)
            EXPECT_FLOAT_EQ(node->GetLink(static_cast<int>(i)).fWeight, c.weights[i]) << "link " << i;
        // Links are symmetric.
        for (int i = 0; i < node->GetLinkCount(); ++i)
        {
            NetNode* t = node->GetLink(i).pNode;
            bool back = false;
            for (int j = 0; j < t->GetLinkCount(); ++j)
                back |= t->GetLink(j).pNode == node;
            EXPECT_TRUE(back);
        }
        // Indices just outside both ends must yield an entry with a null node.
        EXPECT_EQ(node->GetLink(-1).pNode, nullptr);
        EXPECT_EQ(node->GetLink(node->GetLinkCount()).pNode, nullptr);
    }
}

TEST(NetLinks, MissingNodeRemovesDiagonalsBesideIt)
{
    RegularNet net;
    LayOut(net, {"o.", "oo"});
    // (0,0) links up to (1,0) only: the diagonal to (1,1) would pass beside the hole.
    NetNode* a = net.GetNode(0, 0);
    ASSERT_EQ(a->GetLinkCount(), 1);
    EXPECT_EQ(a->GetLink(0).pNode, net.GetNode(1, 0));
}

TEST(NetQueries, OnNetNearestAndNext)
{
    RegularNet net;
    // The hole at row 2, column 2 spoils the cell whose lower corner is (1, 1), which the checks
    // below rely on.
    LayOut(net, {"ooo", "ooo", "oo."});
    EXPECT_TRUE(net.IsOnNet({0.5f, 0.5f, 0}));
    EXPECT_FALSE(net.IsOnNet({1.5f, 1.5f, 0})) << "a cell with a missing corner";
    EXPECT_FALSE(net.IsOnNet({-1.5f, 0.5f, 0}));
    EXPECT_TRUE(net.IsSegmentOnNet({0.1f, 0.1f, 0}, {1.9f, 0.1f, 0}, 4));
    // The far end lies in the cell with the missing corner, while the segment above stays in the
    // bottom row of cells.
    EXPECT_FALSE(net.IsSegmentOnNet({0.1f, 0.1f, 0}, {1.9f, 1.9f, 0}, 4));
    // With a count of 0 the answer is true even for points far off the net.
    EXPECT_TRUE(net.IsSegmentOnNet({9, 9, 0}, {9, 9, 0}, 0));

    struct NearCase
    {
        const char* what;
        D3DXVECTOR3 at;
        int row, col;
    };
    // The ring cases pin a search order, not the smallest distance. From (2, 2) the node at row 1,
    // column 2 is 1 away, yet the one at (1, 1), about 1.41 away, is expected. The linear scan
    // does compare distances: from (100, 90) the squared distance to row 1, column 2 is 17525,
    // against 17545 to row 2, column 1.
    const NearCase nears[] = {
        {"on a node's cell", {1.2f, 0.3f, 0}, 0, 1},
        {"cell of a missing node: first ring", {2.0f, 2.0f, 0}, 1, 1},
        {"just outside: the rings in their order", {-1.4f, 0.2f, 0}, 1, 0},
        {"last row, which has no cells of its own", {1.0f, 2.0f, 0}, 2, 1},
        {"far outside: linear scan", {100, 90, 0}, 1, 2},
        {"far outside below", {-50, -60, 0}, 0, 0},
    };
    for (const NearCase& c : nears)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(net.FindNearestNode(c.at), net.GetNode(c.row, c.col));
    }

    struct NextCase
    {
        const char* what;
        D3DXVECTOR3 from, to;
        int row, col;
    };
    // In the equal-angle case, the nodes at columns 0 and 1 of row 1 lie symmetrically about the
    // direction of travel, so the tie rule alone decides. A start exactly on a node returns that
    // very node.
    const NextCase nexts[] = {
        {"along the diagonal picks C", {0.2f, 0.2f, 0}, {5, 5, 0}, 1, 1},
        {"exactly on a node", {1, 0, 0}, {0, 2, 0}, 0, 1},
        {"equal angles go to the later candidate", {0.5f, 0.5f, 0}, {0.5f, 5, 0}, 1, 0},
        {"straight along x", {0.2f, 0.0f, 0}, {9, 0, 0}, 0, 1},
    };
    for (const NextCase& c : nexts)
    {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(net.GetNextNode(c.from, c.to), net.GetNode(c.row, c.col));
    }
    // Equal points give no direction to follow, and null is the expected answer.
    EXPECT_EQ(net.GetNextNode({1, 1, 0}, {1, 1, 0}), nullptr);
}

TEST(NetSearch, BreadthFirstPaths)
{
    struct Case
    {
        const char* what;
        std::vector<std::string> rows;
        std::pair<int, int> start, goal;
        bool thin;
        bool found;
        std::vector<std::pair<int, int>> path;
    };
    // Paths include both start and goal. Around the wall, the step from (0, 0) to (1, 1) is not
    // available because that diagonal passes beside the hole at (1, 0), so the route takes four
    // straight steps.
    const Case cases[] = {
        {"neighbours", {"ooo", "ooo"}, {0, 0}, {0, 1}, false, true, {{0, 0}, {0, 1}}},
        {"straight line",
         {"ooooo", "....."},
         {0, 0},
         {0, 4},
         false,
         true,
         {{0, 0}, {0, 1}, {0, 2}, {0, 3}, {0, 4}}},
        {"straight line thinned", {"ooooo", "....."}, {0, 0}, {0, 4}, true, true, {{0, 0}, {0, 2}, {0, 4}}},
        {"around a wall",
         {"ooo", ".o.", "ooo"},
         {0, 0},
         {2, 0},
         false,
         true,
         {{0, 0}, {0, 1}, {1, 1}, {2, 1}, {2, 0}}},
        {"disconnected parts", {"o.o", "..."}, {0, 0}, {0, 2}, false, false, {}},
        {"start is goal", {"oo", "oo"}, {0, 0}, {0, 0}, false, false, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RegularNet net;
        LayOut(net, c.rows);
        std::vector<NetNode*> path;
        bool found = net.FindPath(net.GetNode(c.start.first, c.start.second),
                                  net.GetNode(c.goal.first, c.goal.second), path, c.thin);
        EXPECT_EQ(found, c.found);
        // Compared for failed searches too, where the path must still be empty.
        EXPECT_EQ(Cells(net, path), c.path);
    }
    RegularNet net;
    LayOut(net, {"oo", "oo"});
    std::vector<NetNode*> path;
    EXPECT_FALSE(net.FindPath(nullptr, net.GetNode(0, 0), path, false));
    EXPECT_FALSE(net.FindPath(net.GetNode(0, 0), nullptr, path, false));
}

TEST(NetSearch, ThinningTables)
{
    RegularNet net;
    // The empty second row gives the grid a height; with a single row, LayOut would pass an extent
    // of 0. Nodes lie 1 apart, so distances along the path are differences of columns.
    LayOut(net, {"oooooooo", "........"});
    struct Case
    {
        const char* what;
        std::vector<int> cols;
        int n;
        bool erased;
        std::vector<int> after;
    };
    const Case cases[] = {
        {"threshold 1 erases nothing at spacing 1", {0, 1, 2, 3}, 1, false, {0, 1, 2, 3}},
        {"threshold 2.5 skips every other", {0, 1, 2, 3, 4}, 5, true, {0, 2, 4}},
        {"two nodes stay", {0, 7}, 9, false, {0, 7}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<NetNode*> path;
        for (int col : c.cols)
            path.push_back(net.GetNode(0, col));
        // The return value tells whether this pass erased anything, and the path is changed in
        // place.
        EXPECT_EQ(net.ThinPathOnce(path, c.n), c.erased);
        std::vector<int> after;
        for (NetNode* n : path)
            after.push_back(static_cast<int>(n->GetPosition().x + 0.5f));
        EXPECT_EQ(after, c.after);
    }
    std::vector<NetNode*> full;
    for (int col = 0; col < 8; ++col)
        full.push_back(net.GetNode(0, col));
    // Of the nodes 0 to 7, five remain: 0, 2, 4, 6 and 7. The last one stays although it is just 1
    // away from its predecessor, because both ends of a path must survive.
    EXPECT_EQ(net.ThinPath(full), 5) << "threshold 3 keeps 0, 2, 4, 6 and the last";
    EXPECT_EQ(full.front(), net.GetNode(0, 0));
    EXPECT_EQ(full.back(), net.GetNode(0, 7));
}

TEST(NetSearch, FromPositionAndReachability)
{
    RegularNet net;
    LayOut(net, {"oooo", "oooo"});
    std::vector<NetNode*> path;
    ASSERT_TRUE(net.FindPathFromPosition({0.1f, 0.1f, 0}, net.GetNode(0, 3), path, false));
    EXPECT_EQ(path.back(), net.GetNode(0, 3));
    // Emptied so that the second search is judged by its own result.
    path.clear();
    ASSERT_TRUE(net.FindPathFromPosition({2.9f, 0.0f, 0}, net.GetNode(0, 3), path, false));
    EXPECT_EQ(path, std::vector<NetNode*>{net.GetNode(0, 3)}) << "the next node is the goal";
    EXPECT_TRUE(net.AllNodeReachable());

    RegularNet islands;
    // Column 2 has no node in either row, so the pairs on its two sides have no link between them.
    LayOut(islands, {"oo.oo", "....."});
    CLogCapture log;
    EXPECT_FALSE(islands.AllNodeReachable());
    EXPECT_NE(log.Text().find("Warning not all nodes are reachable.\n"), std::string::npos);
}

// Queries on a net without nodes must answer null or false. Three kinds are covered: a net that
// was never set up, a grid too narrow to have cells, and a full grid made of holes.
TEST(NetBroken, AnEmptyNetAnswersNullAndLogs)
{
    RegularNet empty;
    CLogCapture log;
    EXPECT_FALSE(empty.AllNodeReachable());
    EXPECT_NE(log.Text().find("Error at RegularNet::AllNodeReachable nodes list is empty.\n"),
              std::string::npos);
    EXPECT_EQ(empty.FindNearestNode({0, 0, 0}), nullptr);
    EXPECT_EQ(empty.GetNextNode({0, 0, 0}, {1, 1, 0}), nullptr);
    EXPECT_EQ(empty.GetRandomNode(), nullptr);
    EXPECT_EQ(empty.GetRandomNodeInRange({0, 0, 0}, 0, 10), nullptr);
    EXPECT_FALSE(empty.IsOnNet({0, 0, 0}));

    // A grid of one column has no cells; a net of holes has no nodes.
    RegularNet line;
    // One column and an extent of 0 in x: the node added next is not stored, as the null lookup
    // shows.
    line.Init(0, 0, 0, 5, 1, 6);
    line.AddNode(0, 0, 1);
    EXPECT_EQ(line.GetNode(0, 0), nullptr);
    EXPECT_EQ(line.FindNearestNode({0, 0, 0}), nullptr);
    RegularNet holes;
    LayOut(holes, {"...", "..."});
    EXPECT_EQ(holes.FindNearestNode({1, 1, 0}), nullptr);
    // A cell index computed from 1e30 would not fit an int, so this covers coordinates that no
    // cell number can express.
    EXPECT_EQ(holes.FindNearestNode({1e30f, -1e30f, 0}), nullptr);
    EXPECT_FALSE(holes.AllNodeReachable());
}

TEST(NetCollections, NamesAndRadius)
{
    RegularNet net;
    LayOut(net, {"ooo", "ooo", "ooo"});
    // Each collection holds a single node, which makes the random pick predictable.
    net.AddNodeToCollection("Spawn", net.GetNode(0, 0));
    net.AddNodeToCollection("spawn", net.GetNode(2, 2));
    ASSERT_NE(net.FindNodeCollection("Spawn"), net.FindNodeCollection("spawn")) << "names are case-sensitive";
    EXPECT_EQ(net.GetRandomNodeOfCollection("Spawn"), net.GetNode(0, 0));
    EXPECT_EQ(net.GetRandomNodeOfCollection("spawn"), net.GetNode(2, 2));
    EXPECT_EQ(net.GetRandomNodeOfCollection("none"), nullptr);
    // The radius is inclusive: the centre and its four straight neighbours at distance 1 make 5,
    // while the diagonals at about 1.41 stay out.
    net.AddNodesInRadiusToCollection("Centre", 1.0f, {1, 1, 0});
    EXPECT_EQ(net.FindNodeCollection("Centre")->GetNodeCount(), 5);
    CLogCapture log;
    net.AddAreaToCollection("Area", nullptr);
    EXPECT_NE(log.Text().find("NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n"),
              std::string::npos);
    // The collection must offer no node after the call above, which logs its message and adds
    // nothing.
    EXPECT_EQ(net.GetRandomNodeOfCollection("Area"), nullptr);
    net.ClearNodeCollections();
    EXPECT_EQ(net.FindNodeCollection("Spawn"), nullptr);
}

TEST(NetQueries, RandomNodeInRangeKeepsToTheRing)
{
    RegularNet net;
    LayOut(net, {"ooooooo", "ooooooo", "ooooooo", "ooooooo", "ooooooo", "ooooooo", "ooooooo"});
    // The pick is random, so it is repeated. Around (3, 3), 12 nodes qualify: 4 at distance 2 and
    // 8 at about 2.24; the next ones, at about 2.83, are too far.
    for (int i = 0; i < 50; ++i)
    {
        NetNode* n = net.GetRandomNodeInRange({3, 3, 0}, 2.0f, 2.5f);
        ASSERT_NE(n, nullptr);
        D3DXVECTOR3 d = n->GetPosition() - D3DXVECTOR3(3, 3, 0);
        float distance = D3DXVec3Length(&d);
        EXPECT_GE(distance, 2.0f);
        EXPECT_LE(distance, 2.5f);
    }
    // The farthest corner is about 4.24 away, so no node lies in this ring.
    EXPECT_EQ(net.GetRandomNodeInRange({3, 3, 0}, 10.0f, 11.0f), nullptr);
    EXPECT_FLOAT_EQ(net.GetListedNode(0)->GetMark(), 0.0f);
}
