// Generation of the walkable surface and its ground queries and paths.
#include "Engine/Navigation/Surface.h"

#include "Engine/Navigation/Spline.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Utils/Log.h"

#include <cmath>

Surface::~Surface()
{
    // Just the pointers are dropped; the excluded objects belong to someone else.
    m_Excluded.clear();
    m_Net.Clear();
}

// Samples the object's height by casting a ray straight down at each grid corner; a corner without
// a hit stays a hole. The checks come before any member changes, so a refused call leaves an
// earlier surface as it was. A surface without nodes still counts as valid here, with a warning.
bool Surface::GenerateSurface(GeomObject* object, int widthCells, int heightCells)
{
    if (!object)
    {
        LogPrint(&g_Log, "Error while generating surface. Object to generate surface does not exist.\n");
        return false;
    }
    if (widthCells < 1 || heightCells < 1 || widthCells > kMaxCells || heightCells > kMaxCells)
    {
        LogPrint(&g_Log,
                 "Error while generating surface of \"%s\". Cell counts %d x %d are outside 1 ... %d.\n",
                 object->GetName().c_str(), widthCells, heightCells, kMaxCells);
        return false;
    }
    D3DXVECTOR3 min, max;
    object->GetBoundingBoxMax(&max, false);
    object->GetBoundingBoxMin(&min, false);
    // The grid lies in the x-y plane, so height is the extent in y; z is up.
    const float width = max.x - min.x, height = max.y - min.y;
    // Without extent the cells have no size and no point has a cell.
    if (!(width > 0.0f) || !(height > 0.0f) || !std::isfinite(width) || !std::isfinite(height) ||
        !std::isfinite(max.z))
    {
        LogPrint(&g_Log, "Error while generating surface. Object \"%s\" has no extent to walk on.\n",
                 object->GetName().c_str());
        return false;
    }
    m_pSource = object;
    // Corners outnumber cells by one in each direction: 5 cells over a width of 10 need 6 columns,
    // at offsets 0, 2, 4 up to 10.
    m_Net.Init(min.x, min.y, width, height, widthCells + 1, heightCells + 1);
    const D3DXVECTOR3 down(0, 0, -1);
    for (int row = 0; row <= heightCells; ++row)
        for (int col = 0; col <= widthCells; ++col)
        {
            // Starting 1 above the bounding box puts the origin over the highest geometry.
            D3DXVECTOR3 origin(min.x + col * m_Net.GetCellX(), min.y + row * m_Net.GetCellY(), max.z + 1.0f),
                hit;
            if (IntersectObjectRay(object, origin, down, &hit))
                m_Net.AddNode(row, col, hit.z);
        }
    // Removal has to precede linking, so that links are made among the remaining nodes, and the
    // node list is built last for the same reason.
    RemoveNodesUnderExcludedObjects();
    m_Net.LinkNeighbours();
    m_Net.ListNodes();
    if (m_Net.GetNodeCount() == 0)
        LogPrint(&g_Log, "Warning: the surface of \"%s\" has no walkable point.\n",
                 object->GetName().c_str());
    m_bValid = true;
    return true;
}

// The pointer is kept and read in GenerateSurface, so the object must live until then and be added
// before that call. Surfaces loaded from a file do not consult this list.
void Surface::AddExcludedObject(GeomObject* object)
{
    if (object)
        m_Excluded.push_back(object);
}

// Drops each node whose vertical line hits an excluded object. The node's own height is not
// compared, so an object lying below the node removes it too.
void Surface::RemoveNodesUnderExcludedObjects()
{
    const D3DXVECTOR3 down(0, 0, -1);
    for (GeomObject* e : m_Excluded)
    {
        D3DXVECTOR3 top;
        e->GetBoundingBoxMax(&top, false);
        for (int row = 0; row <= m_Net.GetRowCells(); ++row)
            for (int col = 0; col <= m_Net.GetColCells(); ++col)
            {
                NetNode* node = m_Net.GetNode(row, col);
                if (!node)
                    continue;
                D3DXVECTOR3 origin(node->GetPosition().x, node->GetPosition().y, top.z + 1.0f), hit;
                if (IntersectObjectRay(e, origin, down, &hit))
                    m_Net.RemoveNode(row, col);
            }
    }
}

bool Surface::GetHeightAt(float x, float y, D3DXVECTOR3* out) const
{
    if (!m_bValid)
        return true;
    int row, col;
    if (!m_Net.GetCell(x, y, &row, &col))
        return false;
    NetNode *a = m_Net.GetNode(row, col), *b = m_Net.GetNode(row, col + 1),
            *c = m_Net.GetNode(row + 1, col + 1), *d = m_Net.GetNode(row + 1, col);
    // All four corners are required, although the height comes from a triangle of three.
    if (!a || !b || !c || !d)
        return false;
    const D3DXVECTOR3 &A = a->GetPosition(), &B = b->GetPosition(), &C = c->GetPosition(),
                      &D = d->GetPosition();
    const float dx = std::fabs(A.x - x), dy = std::fabs(A.y - y);
    D3DXVECTOR3 n, p;
    // The cell is split along the diagonal from A to C. Scaling dy by the cell's aspect compares
    // both offsets in the same unit: in a cell of 2 x 1, the offset (0.5, 0.5) gives 1 > 0.5 and
    // picks the triangle with D. Points on the diagonal go with B.
    if (dy * (m_Net.GetCellX() / m_Net.GetCellY()) > dx)
    {
        D3DXVECTOR3 e1 = A - D, e2 = C - D;
        D3DXVec3Cross(&n, &e1, &e2);
        p = D;
    }
    else
    {
        D3DXVECTOR3 e1 = A - B, e2 = C - B;
        D3DXVec3Cross(&n, &e1, &e2);
        p = B;
    }
    D3DXVec3Normalize(&n, &n);
    // A vertical plane has no single height at x, y, and the division below would be by 0.
    if (n.z == 0.0f)
        return false;
    *out = D3DXVECTOR3(x, y, p.z - (n.x * (x - p.x) + n.y * (y - p.y)) / n.z);
    return true;
}

// Accepts a position on the net, or one within a cell width plus a cell height of the nearest
// node. The point is input as well as output: GetHeightAt leaves it unwritten when it fails, and
// the distance is then measured from the caller's values, z included. Without a valid surface,
// everywhere counts as walkable.
bool Surface::IsWalkable(float x, float y, D3DXVECTOR3* point) const
{
    if (!m_bValid || GetHeightAt(x, y, point))
        return true;
    // A net without nodes has no nearest node: nothing there is walkable.
    NetNode* nearest = m_Net.FindNearestNode(*point);
    if (!nearest)
        return false;
    D3DXVECTOR3 d = nearest->GetPosition() - *point;
    return D3DXVec3Length(&d) <= m_Net.GetCellX() + m_Net.GetCellY();
}

NetNode* Surface::GetNodeAt(int row, int col) const
{
    return m_bValid ? m_Net.GetNode(row, col) : nullptr;
}

NetNode* Surface::FindNodeNear(float x, float y) const
{
    int row, col;
    if (!m_bValid || !m_Net.GetCell(x, y, &row, &col))
        return nullptr;
    // Offsets are row, then column: the cell's own corner first, then the ring around it. The
    // first node present wins; distances are not compared.
    static const int kOrder[9][2] = {{0, 0},  {1, 0},   {1, 1},  {0, 1}, {-1, 1},
                                     {-1, 0}, {-1, -1}, {0, -1}, {1, -1}};
    for (const auto& o : kOrder)
        if (NetNode* n = m_Net.GetNode(row + o[0], col + o[1]))
            return n;
    return nullptr;
}

NetNode* Surface::GetRandomNode()
{
    return m_bValid ? m_Net.GetRandomNode() : nullptr;
}

NetNode* Surface::GetRandomNodeInRange(const D3DXVECTOR3& position, float d1, float d2) const
{
    return m_bValid ? m_Net.GetRandomNodeInRange(position, d1, d2) : nullptr;
}

bool Surface::FindPath(NetNode* startNode, NetNode* goalNode, std::vector<NetNode*>& path, bool thin)
{
    // These refusals come before the clear, so the caller's path keeps its old content.
    if (!m_bValid || !startNode || !goalNode || startNode == goalNode)
        return false;
    path.clear();
    return m_Net.FindPath(startNode, goalNode, path, thin);
}

bool Surface::FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goalNode,
                                   std::vector<NetNode*>& path, bool thin)
{
    if (!m_bValid)
        return false;
    path.clear();
    return m_Net.FindPathFromPosition(position, goalNode, path, thin);
}

bool Surface::FindPathToSpline(NetNode* startNode, NetNode* goalNode, CSpline* spline, bool thin)
{
    std::vector<NetNode*> nodes;
    if (!spline || !FindPath(startNode, goalNode, nodes, thin))
        return false;
    // Cleared after the search has succeeded, so a failed search leaves the spline untouched. The
    // segments are built later, on the first query.
    spline->Clear();
    for (NetNode* n : nodes)
        spline->AddPoint(n->GetPosition());
    return true;
}

void Surface::DrawDebug(CDebugInfo* debug) const
{
    if (m_bValid)
        m_Net.DrawDebug(debug);
}
