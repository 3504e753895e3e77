/*
 * Answers two questions about one view, whether an object lies outside its frustum and whether a
 * mesh is hidden behind occluders, and does the costly work once per octree or occluder manager.
 * The first question about a manager computes its answer and stores it in a list; later ones
 * search that list. UseAnswer puts in a result worked out elsewhere, which the queries then take
 * instead of computing their own.
 */
#include "Engine/Scene/ViewCulling.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SceneView.h"

ViewCulling::ViewCulling(const SceneView& view)
    : m_bHasFrustum(view.hasFrustum), m_bHasEye(view.camera != nullptr && view.hasFrustum), m_Eye(view.eye)
{
    for (int i = 0; i < 6; ++i)
        m_Frustum[i] = view.frustum[i];
}

bool ViewCulling::IsCulled(const GeomObject& object)
{
    const COctreeManager* octree = object.GetOctree();
    // Without an octree or a frustum there is nothing to test against, so the object counts as
    // visible.
    if (!octree || !m_bHasFrustum)
        return false;
    for (const OctreeAnswer& answer : m_Octrees)
        if (answer.octree == octree)
            return answer.culled.count(&object) != 0;
    // The entry is stored before it is filled, so an octree that culls nothing is also remembered
    // and not walked again.
    m_Octrees.push_back(OctreeAnswer{octree, {}});
    octree->CullInto(m_Frustum, m_Octrees.back().culled);
    return m_Octrees.back().culled.count(&object) != 0;
}

void ViewCulling::UseAnswer(const COctreeManager* octree, const OctreeCulledSet& culled)
{
    for (OctreeAnswer& answer : m_Octrees)
        if (answer.octree == octree)
        {
            answer.culled = culled;
            return;
        }
    m_Octrees.push_back(OctreeAnswer{octree, culled});
}

void ViewCulling::UseAnswer(const COccluderManager* occluders, const std::vector<OccluderVolume>& volumes)
{
    for (OccluderAnswer& answer : m_Occluders)
        if (answer.occluders == occluders)
        {
            answer.volumes = volumes;
            return;
        }
    m_Occluders.push_back(OccluderAnswer{occluders, volumes});
}

bool ViewCulling::IsOccluded(const Mesh& mesh, const D3DXMATRIX& world)
{
    const COccluderManager* occluders = mesh.GetOccluders();
    // The loop below reads eight corners, so a mesh with fewer is reported as not occluded.
    if (!occluders || !m_bHasEye || mesh.GetBoxCorners().size() < 8)
        return false;
    const std::vector<OccluderVolume>* volumes = nullptr;
    for (const OccluderAnswer& answer : m_Occluders)
        if (answer.occluders == occluders)
            volumes = &answer.volumes;
    if (!volumes)
    {
        // A disabled manager keeps this empty list, which the check below reads as nothing hidden.
        m_Occluders.push_back(OccluderAnswer{occluders, {}});
        if (occluders->IsEnabled())
            occluders->BuildVolumes(m_Eye, m_Frustum, m_Occluders.back().volumes);
        volumes = &m_Occluders.back().volumes;
    }
    if (volumes->empty())
        return false;
    D3DXVECTOR3 corners[8];
    for (int i = 0; i < 8; ++i)
        D3DXVec3TransformCoord(&corners[i], &mesh.GetBoxCorners()[static_cast<std::size_t>(i)], &world);
    return COccluderManager::IsBoxOccluded(*volumes, corners);
}
