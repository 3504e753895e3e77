// What one view's fill finds hidden: the static objects an octree puts outside the
// view's frustum and the occluder volumes seen from the view's eye. A fill holds its
// own, worked out the first time an object asks, so that no view reads what another
// view found; the trees and occluder managers are only read.
#pragma once

#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Scene/Octree.h"

#include <d3dx9math.h>

#include <vector>

class GeomObject;
class Mesh;
struct SceneView;

class ViewCulling
{
public:
    // Copies what it needs of the view.
    explicit ViewCulling(const SceneView& view);
    ViewCulling(const ViewCulling&) = delete;
    ViewCulling& operator=(const ViewCulling&) = delete;

    // The object is static in an octree that puts it outside this view's frustum.
    // A view without a frustum culls nothing.
    bool IsCulled(const GeomObject& object);
    // The tree's answer for this view, worked out already by its owner (the scene culls
    // its main view once and fills with the same answer).
    void UseAnswer(const COctreeManager* octree, const OctreeCulledSet& culled);
    // The same for the occluder volumes seen from this view's eye.
    void UseAnswer(const COccluderManager* occluders, const std::vector<OccluderVolume>& volumes);
    // The mesh's box placed by `world` lies in the shadow of one of its occluder
    // manager's volumes, as seen from this view's eye. A view without a camera, or a
    // disabled manager, hides nothing.
    bool IsOccluded(const Mesh& mesh, const D3DXMATRIX& world);

private:
    struct OctreeAnswer
    {
        const COctreeManager* octree;
        OctreeCulledSet culled;
    };
    struct OccluderAnswer
    {
        const COccluderManager* occluders;
        std::vector<OccluderVolume> volumes;
    };

    bool m_bHasFrustum;
    bool m_bHasEye;
    D3DXPLANE m_Frustum[6];
    D3DXVECTOR3 m_Eye;
    // One entry per tree or manager met; a scene has one of each.
    std::vector<OctreeAnswer> m_Octrees;
    std::vector<OccluderAnswer> m_Occluders;
};
