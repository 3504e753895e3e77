// The octree of static objects: collection, building, frustum culling, removal and
// the debug display.
#include "Engine/Scene/Octree.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cfloat>
#include <cstdio>

namespace
{

// The whole box has to fit, touching sides included. An object straddling a split plane fits
// neither half and stays with the parent node.
bool Contains(const D3DXVECTOR3& nodeMax, const D3DXVECTOR3& nodeMin, const OctreeStaticObject& o)
{
    return nodeMax.x >= o.boxMax.x && nodeMax.y >= o.boxMax.y && nodeMax.z >= o.boxMax.z &&
           o.boxMin.x >= nodeMin.x && o.boxMin.y >= nodeMin.y && o.boxMin.z >= nodeMin.z;
}

// The eight corners in the order min; max; (min x, min y, max z); (min x, max y, max z);
// (max x, min y, max z); (max x, min y, min z); (max x, max y, min z); (min x, max y, min z).
void SetCorners(D3DXVECTOR3 (&c)[8], const D3DXVECTOR3& mx, const D3DXVECTOR3& mn)
{
    c[0] = mn;
    c[1] = mx;
    c[2] = D3DXVECTOR3(mn.x, mn.y, mx.z);
    c[3] = D3DXVECTOR3(mn.x, mx.y, mx.z);
    c[4] = D3DXVECTOR3(mx.x, mn.y, mx.z);
    c[5] = D3DXVECTOR3(mx.x, mn.y, mn.z);
    c[6] = D3DXVECTOR3(mx.x, mx.y, mn.z);
    c[7] = D3DXVECTOR3(mn.x, mx.y, mn.z);
}

void DrawBox(const D3DXCOLOR& colour, const D3DXVECTOR3& mn, const D3DXVECTOR3& mx)
{
    D3DXVECTOR3 c[8];
    SetCorners(c, mx, mn);
    // Four edges of the lower z face, four of the upper one, then the four joining them, as
    // indices into the order of SetCorners.
    static const int kEdges[12][2] = {{0, 5}, {5, 6}, {6, 7}, {7, 0}, {2, 4}, {4, 1},
                                      {1, 3}, {3, 2}, {0, 2}, {5, 4}, {6, 1}, {7, 3}};
    CDebugInfo* debug = CDebugInfo::Instance();
    for (const auto& edge : kEdges)
        debug->AddLine(c[edge[0]], c[edge[1]], colour);
}

} // namespace

// ---- Records

void OctreeStaticObject::UpdateBounds()
{
    // A record without meshes is kept with an empty box at the origin.
    if (object->GetMeshCount() == 0)
    {
        LogPrint(
            &g_Log,
            "Error while updating bounding points for static object %s, object doesn't contain meshes.\n",
            object->GetName().c_str());
        boxMax = boxMin = D3DXVECTOR3(0, 0, 0);
        return;
    }
    object->GetBoundingBoxMax(&boxMax, false);
    object->GetBoundingBoxMin(&boxMin, false);
}

// ---- Nodes

COctreeNode::COctreeNode()
{
    SetCorners(m_Corners, m_BoxMax, m_BoxMin);
}

COctreeNode::~COctreeNode() = default;

// The corners must follow the box, because the frustum tests read the corners alone.
void COctreeNode::SetBox(const D3DXVECTOR3& boxMax, const D3DXVECTOR3& boxMin)
{
    m_BoxMax = boxMax;
    m_BoxMin = boxMin;
    SetCorners(m_Corners, m_BoxMax, m_BoxMin);
}

// An unknown kind gives 0, which leaves the node a leaf.
int COctreeNode::GetChildCount(int treeKind)
{
    return treeKind == kOctree ? 8 : treeKind == kQuadtree ? 4 : 0;
}

void COctreeNode::GetChildBox(int treeKind, int child, D3DXVECTOR3* boxMax, D3DXVECTOR3* boxMin) const
{
    // For a box from 0 to 8 on each axis, octree child 5 has bit 0 set, bit 1 clear and is not
    // below 4: upper x, upper y and lower z, so x and y from 4 to 8 and z from 0 to 4. A quadtree
    // child keeps the full height.
    const D3DXVECTOR3 c = (m_BoxMin + m_BoxMax) * 0.5f;
    // Children 0, 1 (and 4, 5) take the upper y half, odd children the upper x half;
    // octree children 0 to 3 take the upper z half.
    const bool upperX = (child & 1) != 0;
    const bool upperY = (child & 2) == 0;
    boxMin->x = upperX ? c.x : m_BoxMin.x;
    boxMax->x = upperX ? m_BoxMax.x : c.x;
    boxMin->y = upperY ? c.y : m_BoxMin.y;
    boxMax->y = upperY ? m_BoxMax.y : c.y;
    if (treeKind == kOctree)
    {
        const bool upperZ = child < 4;
        boxMin->z = upperZ ? c.z : m_BoxMin.z;
        boxMax->z = upperZ ? m_BoxMax.z : c.z;
    }
    else
    {
        boxMin->z = m_BoxMin.z;
        boxMax->z = m_BoxMax.z;
    }
}

// The root sizes itself to its records, while a child receives its box from the parent beforehand
// and keeps the records that fit. A record is thus listed in every node on its way down. Splitting
// goes on to the full depth even through empty nodes: an octree of depth 3 has 1 + 8 + 64 + 512 =
// 585.
void COctreeNode::Build(const std::vector<OctreeStaticObject*>& source, int treeKind, COctreeNode* parent,
                        int depth)
{
    m_StaticObjects.clear();
    m_Children.clear();
    if (parent)
    {
        for (OctreeStaticObject* record : source)
            if (Contains(m_BoxMax, m_BoxMin, *record))
                m_StaticObjects.push_back(record);
    }
    else
    {
        m_StaticObjects = source;
        // Starting from reversed extremes lets the first record set both corners. With no records
        // the box stays reversed, and Cull leaves at the empty list before testing it.
        D3DXVECTOR3 mx(-FLT_MAX, -FLT_MAX, -FLT_MAX), mn(FLT_MAX, FLT_MAX, FLT_MAX);
        for (const OctreeStaticObject* record : source)
        {
            D3DXVec3Maximize(&mx, &mx, &record->boxMax);
            D3DXVec3Minimize(&mn, &mn, &record->boxMin);
        }
        m_BoxMax = mx;
        m_BoxMin = mn;
    }
    // Needed for children as well: the parent writes their boxes straight into the fields, without
    // SetBox.
    SetCorners(m_Corners, m_BoxMax, m_BoxMin);
    if (depth <= 0)
        return;
    const int count = GetChildCount(treeKind);
    for (int i = 0; i < count; ++i)
    {
        auto child = std::make_unique<COctreeNode>();
        GetChildBox(treeKind, i, &child->m_BoxMax, &child->m_BoxMin);
        child->Build(m_StaticObjects, treeKind, this, depth - 1);
        m_Children.push_back(std::move(child));
    }
}

namespace
{
struct FrustumTest
{
    bool visible = true;
    bool fullyInside = false;
};

FrustumTest TestCorners(const D3DXVECTOR3 (&corners)[8], const D3DXPLANE planes[6])
{
    FrustumTest result;
    int inFront = 0;
    for (int p = 0; p < 6; ++p)
    {
        int here = 0;
        for (const D3DXVECTOR3& corner : corners)
        {
            const D3DXPLANE& q = planes[p];
            here += q.a * corner.x + q.b * corner.y + q.c * corner.z + q.d > 0.0f ? 1 : 0;
        }
        // One plane with all corners behind it settles the matter. A box beyond a frustum edge may
        // fail this for each single plane and count as visible, which errs toward drawing.
        if (here == 0)
        {
            result.visible = false;
            return result;
        }
        inFront += here;
    }
    // Six planes times eight corners make 48, so each corner is strictly in front of each plane.
    result.fullyInside = inFront == 48;
    return result;
}
} // namespace

// These stored flags are separate from Cull, which tests afresh and changes nothing in the node.
void COctreeNode::TestFrustum(const D3DXPLANE planes[6])
{
    const FrustumTest result = TestCorners(m_Corners, planes);
    m_bVisible = result.visible;
    m_bFullyInside = result.fullyInside;
}

// Works downward until a node is wholly in or out of view, then decides for all its records at
// once. The caller passes in an emptied set, so whatever is not inserted counts as visible.
void COctreeNode::Cull(const D3DXPLANE planes[6], OctreeCulledSet& culled) const
{
    if (m_StaticObjects.empty())
        return;
    const FrustumTest result = TestCorners(m_Corners, planes);
    if (result.fullyInside || !result.visible)
    {
        // An object lying on a split plane sits in two children: the later one's
        // answer stands.
        for (const OctreeStaticObject* record : m_StaticObjects)
            if (result.visible)
                culled.erase(record->object);
            else
                culled.insert(record->object);
        return;
    }
    // A node partly in view decides nothing itself. Objects that fit none of its children, and
    // those in a leaf partly in view, stay out of the set and are drawn.
    for (const auto& child : m_Children)
        child->Cull(planes, culled);
}

void COctreeNode::RemoveObject(GeomObject* object)
{
    const auto found = std::find_if(m_StaticObjects.begin(), m_StaticObjects.end(),
                                    [&](const OctreeStaticObject* r) { return r->object == object; });
    if (found != m_StaticObjects.end())
        m_StaticObjects.erase(found);
    // Children are searched in any case, because each node keeps its own list of pointers to the
    // record.
    for (auto& child : m_Children)
        child->RemoveObject(object);
}

void COctreeNode::DrawDebug()
{
    if (m_Children.empty() && m_StaticObjects.empty())
        DrawBox(D3DXCOLOR(1, 0, 0, 1), m_BoxMin, m_BoxMax);
    for (auto& child : m_Children)
        child->DrawDebug();
}

// ---- Manager

COctreeManager::COctreeManager(Scene* scene) : m_pScene(scene), m_pRoot(std::make_unique<COctreeNode>()) {}

COctreeManager::~COctreeManager()
{
    // Its objects leave it when they are destroyed, so every record names a live one.
    for (const auto& record : m_StaticObjects)
        if (record->object->GetOctree() == this)
            record->object->SetOctree(nullptr);
}

// The pointers stay valid while the owning vector grows, since each record has its own allocation;
// erasing a record ends that.
std::vector<OctreeStaticObject*> COctreeManager::Records() const
{
    std::vector<OctreeStaticObject*> records;
    for (const auto& record : m_StaticObjects)
        records.push_back(record.get());
    return records;
}

// Rebuild alone refreshes the tree for the records already held; collecting is what walks the
// scene.
void COctreeManager::Build(int treeKind, int depth)
{
    CollectStaticObjects();
    Rebuild(treeKind, depth);
}

void COctreeManager::Rebuild(int treeKind, int depth)
{
    const int limit = treeKind == COctreeNode::kQuadtree ? kMaxQuadtreeDepth : kMaxOctreeDepth;
    // A negative depth becomes 0, a single root node. Each further octree level multiplies the
    // nodes by eight, hence the limit.
    if (depth < 0 || depth > limit)
    {
        LogPrint(&g_Log, "Octree: depth %d lowered to %d\n", depth, depth < 0 ? 0 : limit);
        depth = depth < 0 ? 0 : limit;
    }
    // Bounds come first, because the root's box and the sorting into children are both worked out
    // from them.
    for (auto& record : m_StaticObjects)
        record->UpdateBounds();
    m_pRoot->Build(Records(), treeKind, nullptr, depth);
}

void COctreeManager::MakeDynamic(Object* object)
{
    object->MakeDynamic();
    // The object and its descendants leave the tree (the object's own MakeDynamic
    // knows nothing of the manager).
    RemoveObject(object);
    object->ForEachDescendant([this](Object* d) { RemoveObject(d); });
}

void COctreeManager::CollectStaticObjects()
{
    if (!m_pScene)
        return;
    // Objects named by bones are gathered during the walk and dealt with after it: a bone's object
    // may be visited before or after the mesh that uses it, and may already have been recorded as
    // static.
    std::vector<GeomObject*> boneObjects;
    m_pScene->ForEachObject(".*", [&](Object* object) {
        if (object->GetType() != ObjectKind::GeomObject)
            return;
        auto* geometry = static_cast<GeomObject*>(object);
        if (geometry->GetMeshCount() == 0 || geometry->IsBillboard())
            return;
        bool hasBones = false;
        for (int m = 0; m < geometry->GetMeshCount(); ++m)
        {
            const Mesh* mesh = geometry->GetMesh(m);
            for (int b = 0; b < mesh->GetBoneCount(); ++b)
            {
                hasBones = true;
                GeomObject* bone = m_pScene->GetObjectByName(mesh->GetBone(b).name);
                if (bone && std::find(boneObjects.begin(), boneObjects.end(), bone) == boneObjects.end())
                    boneObjects.push_back(bone);
            }
        }
        // Skinned objects and those on the exclusion list are passed over. An exclusion has to be
        // added before collecting, as it does not remove a record already made.
        if (hasBones || std::find(m_ExcludedStaticObjects.begin(), m_ExcludedStaticObjects.end(), geometry) !=
                            m_ExcludedStaticObjects.end())
            return;
        geometry->SetStatic(true);
        geometry->SetOctree(this);
        auto record = std::make_unique<OctreeStaticObject>();
        record->object = geometry;
        m_StaticObjects.push_back(std::move(record));
    });
    for (GeomObject* bone : boneObjects)
        MakeDynamic(bone);
    // A top-level object that is not static takes its whole subtree out of the tree, including
    // descendants recorded as static above.
    for (Object* child : m_pScene->GetRoot()->GetChildren())
        if (!child->IsStatic())
            MakeDynamic(child);
}

void COctreeManager::RemoveObject(GeomObject* object)
{
    const auto found =
        std::find_if(m_StaticObjects.begin(), m_StaticObjects.end(),
                     [&](const std::unique_ptr<OctreeStaticObject>& r) { return r->object == object; });
    if (found == m_StaticObjects.end())
        return;
    // The nodes hold plain pointers to the record, so they must let go before the next line
    // destroys it. The culled set is cleared of the object too, or it would stay marked with
    // nothing left to update it.
    m_pRoot->RemoveObject(object);
    m_StaticObjects.erase(found);
    m_Culled.erase(object);
    // The link goes with the record: an object taken out of the scene may outlive it.
    if (object->GetOctree() == this)
        object->SetOctree(nullptr);
}

void COctreeManager::RemoveObject(Object* object)
{
    // The type test is what makes the downcast valid; null and other kinds of object are ignored.
    if (object && object->GetType() == ObjectKind::GeomObject)
        RemoveObject(static_cast<GeomObject*>(object));
}

void COctreeManager::AddExcludedStaticObject(GeomObject* object)
{
    m_ExcludedStaticObjects.push_back(object);
}

void COctreeManager::AddExcludedStaticObject(const std::string& name)
{
    GeomObject* object = m_pScene ? m_pScene->GetObjectByName(name) : nullptr;
    if (object)
        m_ExcludedStaticObjects.push_back(object);
    else
        LogPrint(&g_Log, "Error at function COctreeManager::AddExcludedStaticObject no object with name %s\n",
                 name.c_str());
}

void COctreeManager::CullInto(const D3DXPLANE planes[6], OctreeCulledSet& culled) const
{
    // Emptied before the early return, so a disabled or empty tree reports nothing as culled. As
    // the set is the caller's, several views can be tested against one tree.
    culled.clear();
    if (m_StaticObjects.empty() || !m_bEnabled)
        return;
    m_pRoot->Cull(planes, culled);
}

void COctreeManager::Cull(const D3DXPLANE planes[6])
{
    if (m_StaticObjects.empty() || !m_bEnabled)
        return;
    CullInto(planes, m_Culled);
}

void COctreeManager::SetEnabled(bool on)
{
    // Cull does nothing while disabled, so objects culled by the last view would otherwise remain
    // in the set.
    if (m_bEnabled && !on)
        ClearCulledFlags();
    m_bEnabled = on;
}

void COctreeManager::ClearCulledFlags()
{
    m_Culled.clear();
}

int COctreeManager::GetCulledCount() const
{
    return static_cast<int>(m_Culled.size());
}

void COctreeManager::SetMeshFrustumTests(bool on)
{
    for (auto& record : m_StaticObjects)
        for (int m = 0; m < record->object->GetMeshCount(); ++m)
            record->object->GetMesh(m)->SetFrustumTest(on);
}

void COctreeManager::DrawStatistics()
{
    CDebugInfo* debug = CDebugInfo::Instance();
    char text[64];
    std::snprintf(text, sizeof text, "Total object count: %zu", m_StaticObjects.size());
    debug->AddText(200, 100, text, D3DXCOLOR(1, 1, 1, 1));
    std::snprintf(text, sizeof text, "Cctree occluded count: %d", GetCulledCount());
    debug->AddText(200, 120, text, D3DXCOLOR(1, 1, 1, 1));
}

void COctreeManager::DrawDebug()
{
    DrawStatistics();
    m_pRoot->DrawDebug();
    // The white boxes show the bounds taken at the last rebuild, not where an object may have
    // moved since.
    for (auto& record : m_StaticObjects)
        DrawBox(D3DXCOLOR(1, 1, 1, 1), record->boxMin, record->boxMax);
}

void COctreeManager::PrintStaticObjects()
{
    const std::string line(50, '=');
    LogPrint(&g_Log, "%s\n", line.c_str());
    LogPrint(&g_Log, "= Scene static objects (%d)\n", static_cast<int>(m_StaticObjects.size()));
    int number = 1;
    for (auto& record : m_StaticObjects)
        LogPrint(&g_Log, "(% 4i) Static object: \"%s\"\n", number++, record->object->GetName().c_str());
    LogPrint(&g_Log, "%s\n", line.c_str());
}
