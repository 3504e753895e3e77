// The navigation graph of units: a regular grid of nodes over the horizontal plane
// (x and y; z is height), each node at the walkable ground height of its grid point
// and linked to its grid neighbours. The walkable surface fills it; it never builds
// itself from geometry.
//
// Ownership: the net owns its nodes and collections. Node pointers handed out (paths,
// collections) stay valid until the net is cleared or destroyed.
#pragma once

#include <d3dx9math.h>

#include <climits>
#include <cstddef>
#include <memory>
#include <string>
#include <vector>

class CDebugInfo;
class GeomObject;
class NetNode;
class RegularNet;

struct NodeLink
{
    float fWeight = 0.0f;
    NetNode* pNode = nullptr;
};

class NetNode
{
public:
    // Wave number of a node the last search did not reach.
    static constexpr int kUnvisited = INT_MAX;
    // Wave number of the start node of a search.
    static constexpr int kStart = -1;

    explicit NetNode(const D3DXVECTOR3& position);

    const D3DXVECTOR3& GetPosition() const { return m_vPosition; }
    void AddLink(NetNode* node, float weight);
    int GetLinkCount() const { return static_cast<int>(m_links.size()); }
    // (0, null) out of range.
    NodeLink GetLink(int i) const;
    void SetLinkWeight(int i, float weight);
    int GetWave() const { return m_iWave; }
    void SetWave(int wave) { m_iWave = wave; }
    float GetMark() const { return m_fMark; }
    void ResetMark() { m_fMark = 0.0f; }

private:
    D3DXVECTOR3 m_vPosition;
    int m_iWave = 0;
    std::vector<NodeLink> m_links;
    float m_fMark;
};

// A named list of nodes (spawn or target areas of scripts); duplicates allowed.
class NodeCollection
{
public:
    NodeCollection(RegularNet* owner, const std::string& name) : m_pOwner(owner), m_Name(name) {}

    void AddNode(NetNode* node) { m_Nodes.push_back(node); }
    // Every node of the owner's node list within `radius` (3D) of `position`.
    void AddNodesInRadius(float radius, const D3DXVECTOR3& position);
    // Not supported: logs so and adds nothing.
    void AddNodes(GeomObject* areaBoundingBox);
    // Null when empty.
    NetNode* GetRandomNode() const;
    const std::string& GetName() const { return m_Name; }
    int GetNodeCount() const { return static_cast<int>(m_Nodes.size()); }
    NetNode* GetNode(int i) const { return m_Nodes[i]; }

private:
    RegularNet* m_pOwner;
    std::string m_Name;
    std::vector<NetNode*> m_Nodes;
};

class RegularNet
{
public:
    RegularNet();
    ~RegularNet();
    RegularNet(const RegularNet&) = delete;
    RegularNet& operator=(const RegularNet&) = delete;

    // ---- Building (the walkable surface calls these)
    // Clears the net, then lays out `cols` x `rows` empty grid points from the origin
    // over the extent. Fewer than 2 columns or rows make no grid points.
    void Init(float originX, float originY, float width, float height, int cols, int rows);
    // A node at grid point (row, col) at height z; nothing outside the grid.
    void AddNode(int row, int col, float z);
    void RemoveNode(int row, int col);
    // Links every node to its grid neighbours (diagonals only beside two existing
    // orthogonal neighbours), weights 9 minus the target's link count.
    void LinkNeighbours();
    // Completes the node list (row-major) and resets every node's mark to 0.
    void ListNodes();
    // Deletes collections and nodes; the net is empty again.
    void Clear();

    // ---- Grid
    NetNode* GetNode(int row, int col) const;
    float GetOriginX() const { return m_fOriginX; }
    float GetOriginY() const { return m_fOriginY; }
    float GetCellX() const { return m_fCellX; }
    float GetCellY() const { return m_fCellY; }
    int GetRowCells() const { return m_iRowCells; }
    int GetColCells() const { return m_iColCells; }
    float GetWidth() const { return m_fWidth; }
    float GetHeight() const { return m_fHeight; }
    float GetMinHeight() const { return m_fMinHeight; }
    float GetMaxHeight() const { return m_fMaxHeight; }
    float GetMaxX() const { return m_fOriginX + m_fWidth; }
    float GetMaxY() const { return m_fOriginY + m_fHeight; }
    int GetNodeCount() const { return static_cast<int>(m_nodes.size()); }
    NetNode* GetListedNode(int i) const;
    // The cell (row, col) of a point, truncated toward zero; false when the grid has
    // no cells or the point is too far away to have a cell index.
    bool GetCell(float x, float y, int* row, int* col) const;

    // ---- Queries
    bool IsOnNet(const D3DXVECTOR3& point) const;
    bool IsSegmentOnNet(const D3DXVECTOR3& from, const D3DXVECTOR3& to, int n) const;
    static bool IsCloser(const D3DXVECTOR3& a, const D3DXVECTOR3& b, float threshold);
    NetNode* FindNearestNode(const D3DXVECTOR3& position) const;
    NetNode* GetNextNode(const D3DXVECTOR3& position, const D3DXVECTOR3& target) const;
    // Lists the nodes when needed; null when there are none.
    NetNode* GetRandomNode();
    NetNode* GetRandomNodeInRange(const D3DXVECTOR3& position, float d1, float d2) const;

    // ---- Searches: breadth-first waves over the links. `path` is appended to
    // (callers pass it empty) and runs start ... goal.
    bool FindPath(NetNode* start, NetNode* goal, std::vector<NetNode*>& path, bool thin);
    bool FindPathFromPosition(const D3DXVECTOR3& position, NetNode* goal, std::vector<NetNode*>& path,
                              bool thin);
    bool AllNodeReachable();
    void ResetWaves();
    NetNode* GetPreviousNode(NetNode* node, NetNode* start) const;
    int ThinPath(std::vector<NetNode*>& path) const;
    bool ThinPathOnce(std::vector<NetNode*>& path, int n) const;

    void DrawDebug(CDebugInfo* debug) const;

    // ---- Collections
    NodeCollection* CreateNodeCollection(const std::string& name);
    NodeCollection* FindNodeCollection(const std::string& name) const;
    void AddNodeToCollection(const std::string& name, NetNode* node);
    void AddNodesInRadiusToCollection(const std::string& name, float radius, const D3DXVECTOR3& position);
    void AddAreaToCollection(const std::string& name, GeomObject* area);
    NetNode* GetRandomNodeOfCollection(const std::string& name) const;
    void ClearNodeCollections();

private:
    NodeCollection* FindOrCreateCollection(const std::string& name);
    void ThinWithThreshold(std::vector<NetNode*>& path, float threshold) const;

    std::vector<std::vector<std::unique_ptr<NetNode>>> m_rows;
    bool m_bNodesListed = false;
    std::vector<NetNode*> m_nodes;
    float m_fWidth = 0.0f, m_fHeight = 0.0f;
    float m_fCellY = 0.0f, m_fCellX = 0.0f;
    float m_fOriginX = 0.0f, m_fOriginY = 0.0f;
    int m_iRowCells = 0, m_iColCells = 0;
    float m_fMinHeight, m_fMaxHeight;
    std::vector<NetNode*> m_current, m_next;
    bool m_bGoalReached = false;
    std::vector<std::unique_ptr<NodeCollection>> m_collections;
};
