// An octree (or quadtree) of the scene's static geometry objects, so that a view can
// find the objects outside its frustum with a few box tests.
//
// Each node lists every static object whose world box lies wholly inside its own box
// (so a node's list repeats its children's); culling stops at the first node that is
// wholly inside or wholly outside the frustum and settles its whole list at once.
// The answer for a view goes into a set the caller holds (CullInto), so several views
// of one frame never see each other's; Cull keeps one such answer, the last main
// view's, for the callers that ask (IsCulled, GetCulledCount).
// Objects leave the tree through RemoveObject; the manager owns its records and
// nodes, never the objects.
#pragma once

#include <d3dx9math.h>

#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

class GeomObject;
class Object;
class Scene;

struct OctreeStaticObject
{
    GeomObject* object = nullptr;
    D3DXVECTOR3 boxMax{0, 0, 0};
    D3DXVECTOR3 boxMin{0, 0, 0};

    void UpdateBounds();
};

// The static objects a view does not see.
using OctreeCulledSet = std::unordered_set<const GeomObject*>;

class COctreeNode
{
public:
    enum TreeKind
    {
        kOctree = 1,
        kQuadtree = 2,
    };

    COctreeNode();
    ~COctreeNode();
    COctreeNode(const COctreeNode&) = delete;
    COctreeNode& operator=(const COctreeNode&) = delete;

    // `depth` levels below this node; the caller bounds it (COctreeManager does).
    void Build(const std::vector<OctreeStaticObject*>& source, int treeKind, COctreeNode* parent, int depth);
    static int GetChildCount(int treeKind);
    void GetChildBox(int treeKind, int child, D3DXVECTOR3* boxMax, D3DXVECTOR3* boxMin) const;
    // Against six planes (a point in front when a·x + b·y + c·z + d > 0); the result
    // stays for IsVisible and IsFullyInside.
    void TestFrustum(const D3DXPLANE planes[6]);
    // Settles the objects of the first node down each branch that lies wholly outside
    // (into `culled`) or wholly inside (out of it again), in walking order. Changes no
    // node: the tree is shared by every view.
    void Cull(const D3DXPLANE planes[6], OctreeCulledSet& culled) const;
    bool IsVisible() const { return m_bVisible; }
    bool IsFullyInside() const { return m_bFullyInside; }
    void RemoveObject(GeomObject* object);
    void DrawDebug();

    const std::vector<std::unique_ptr<COctreeNode>>& GetChildren() const { return m_Children; }
    const std::vector<OctreeStaticObject*>& GetStaticObjects() const { return m_StaticObjects; }
    const D3DXVECTOR3& GetBoxMax() const { return m_BoxMax; }
    const D3DXVECTOR3& GetBoxMin() const { return m_BoxMin; }

    void SetBox(const D3DXVECTOR3& boxMax, const D3DXVECTOR3& boxMin);

private:
    std::vector<std::unique_ptr<COctreeNode>> m_Children;
    std::vector<OctreeStaticObject*> m_StaticObjects;
    D3DXVECTOR3 m_Corners[8];
    D3DXVECTOR3 m_BoxMax{0, 0, 0};
    D3DXVECTOR3 m_BoxMin{0, 0, 0};
    bool m_bVisible = true;
    bool m_bFullyInside = false;
};

class COctreeManager
{
public:
    // Every node is subdivided to the full depth: deeper trees than these cost more
    // nodes than a scene has objects to sort (8^5 and 4^8 leaves).
    static constexpr int kMaxOctreeDepth = 5;
    static constexpr int kMaxQuadtreeDepth = 8;

    explicit COctreeManager(Scene* scene);
    ~COctreeManager();
    COctreeManager(const COctreeManager&) = delete;
    COctreeManager& operator=(const COctreeManager&) = delete;

    // Collects the static objects and builds the tree; a depth past the kind's limit
    // is lowered to it with a log line.
    void Build(int treeKind, int depth);
    void Rebuild(int treeKind, int depth);
    void CollectStaticObjects();
    void RemoveObject(GeomObject* object);
    void RemoveObject(Object* object);
    void AddExcludedStaticObject(GeomObject* object);
    void AddExcludedStaticObject(const std::string& name);

    // The static objects outside the frustum, for one view: `culled` is emptied, then
    // filled. Nothing is culled before a tree was built or while disabled.
    void CullInto(const D3DXPLANE planes[6], OctreeCulledSet& culled) const;
    // Keeps the answer for the main view's frustum (the current camera's, or the given
    // planes) for IsCulled and GetCulledCount; the same conditions as CullInto, except
    // that a call that culls nothing keeps the last answer. No view's fill reads it.
    void Cull();
    void Cull(const D3DXPLANE planes[6]);
    bool IsCulled(const GeomObject* object) const { return m_Culled.count(object) != 0; }
    // The last Cull's answer, for the fill of the view it was made for.
    const OctreeCulledSet& GetCulled() const { return m_Culled; }
    void SetEnabled(bool on);
    bool IsEnabled() const { return m_bEnabled; }
    void ClearCulledFlags();
    int GetCulledCount() const;
    void SetMeshFrustumTests(bool on);
    void DrawDebug();
    void DrawStatistics();
    void PrintStaticObjects();

    const std::vector<std::unique_ptr<OctreeStaticObject>>& GetStaticObjects() const
    {
        return m_StaticObjects;
    }
    const COctreeNode& GetRoot() const { return *m_pRoot; }

private:
    void MakeDynamic(Object* object);
    std::vector<OctreeStaticObject*> Records() const;

    Scene* m_pScene;
    std::vector<std::unique_ptr<OctreeStaticObject>> m_StaticObjects;
    std::vector<GeomObject*> m_ExcludedStaticObjects;
    std::unique_ptr<COctreeNode> m_pRoot;
    bool m_bEnabled = true;
    // The last Cull's answer.
    OctreeCulledSet m_Culled;
};
