/*
 * Finds boxes hidden behind flat quads. Each quad is stored in its object's local space; Update
 * takes the eye and frustum of a camera, and BuildVolumes turns the quads in view into world-space
 * volumes of five planes, which IsBoxOccluded tests boxes against. Its answers reflect the latest
 * rebuild, so an occluder that moves counts at its new place after the next Update. Objects are
 * held by plain pointer and read at each rebuild, so RemoveObject must come before their
 * destruction.
 */
#include "Engine/Scene/OccluderVolumes.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/Object.h"

#include <algorithm>

namespace
{
// The order of the points sets the facing: swapping two of them flips the normal.
D3DXPLANE PlaneThrough(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c)
{
    D3DXPLANE plane;
    D3DXPlaneFromPoints(&plane, &a, &b, &c);
    return plane;
}

// A point exactly on the plane is not in front, so a box touching a volume's side can still be
// hidden.
bool InFront(const D3DXPLANE& plane, const D3DXVECTOR3& p)
{
    return plane.a * p.x + plane.b * p.y + plane.c * p.z + plane.d > 0.0f;
}
} // namespace

void COccluderManager::AddOccluder(Object* object, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax)
{
    OccluderVolume volume;
    // The corners run round the quad, and BuildVolumes relies on this order to pair neighbours
    // into edges.
    volume.corners[0] = D3DXVECTOR3(boxMin.x, boxMin.y, boxMin.z);
    volume.corners[1] = D3DXVECTOR3(boxMin.x, boxMax.y, boxMax.z);
    volume.corners[2] = D3DXVECTOR3(boxMax.x, boxMax.y, boxMax.z);
    volume.corners[3] = D3DXVECTOR3(boxMax.x, boxMin.y, boxMax.z);
    volume.object = object;
    // The stored planes stay zero; BuildVolumes computes real ones in its own copies.
    for (D3DXPLANE& plane : volume.planes)
        plane = D3DXPLANE(0, 0, 0, 0);
    m_Occluders.push_back(volume);
    m_bEnabled = true;
}

void COccluderManager::RemoveObject(Object* object)
{
    auto sameObject = [object](const OccluderVolume& volume) { return volume.object == object; };
    m_Occluders.erase(std::remove_if(m_Occluders.begin(), m_Occluders.end(), sameObject), m_Occluders.end());
    m_ActiveVolumes.erase(std::remove_if(m_ActiveVolumes.begin(), m_ActiveVolumes.end(), sameObject),
                          m_ActiveVolumes.end());
    // If the camera itself goes away, the volumes built from its eye are dropped with it.
    if (m_pCamera && static_cast<Object*>(m_pCamera) == object)
    {
        m_pCamera = nullptr;
        m_ActiveVolumes.clear();
    }
}

void COccluderManager::Update(Camera* camera)
{
    if (camera)
        Update(camera, camera->GetFrustumPlanes());
}

void COccluderManager::Update(Camera* camera, const D3DXPLANE frustum[6])
{
    if (!m_bEnabled || !camera || !frustum)
        return;
    m_pCamera = camera;
    for (int i = 0; i < 6; ++i)
        m_FrustumPlanes[i] = frustum[i];
    const float* position = camera->Object::GetPosition();
    m_Eye = D3DXVECTOR3(position[0], position[1], position[2]);
    BuildVolumes(m_Eye, m_FrustumPlanes, m_ActiveVolumes);
}

void COccluderManager::BuildVolumes(const D3DXVECTOR3& eye, const D3DXPLANE frustum[6],
                                    std::vector<OccluderVolume>& out) const
{
    out.clear();
    for (const OccluderVolume& occluder : m_Occluders)
    {
        OccluderVolume volume;
        volume.object = occluder.object;
        const D3DXMATRIX& world = occluder.object->GetWorldMatrix();
        for (int i = 0; i < 4; ++i)
            D3DXVec3TransformCoord(&volume.corners[i], &occluder.corners[i], &world);
        const D3DXVECTOR3* w = volume.corners;

        bool outside = false;
        for (int p = 0; p < 6 && !outside; ++p)
        {
            // A quad is skipped when all four corners lie behind one and the same plane. One that
            // is out of view without meeting this test just costs an extra volume.
            outside = true;
            for (int i = 0; i < 4; ++i)
            {
                if (InFront(frustum[p], w[i]))
                {
                    outside = false;
                    break;
                }
            }
        }
        if (outside)
            continue;

        // The eye may be on either side of the quad. Each branch orders the points so that plane 0
        // faces the eye and the four side planes, through the eye and one edge each, face outward;
        // the hidden region is then behind all five.
        if (InFront(PlaneThrough(w[0], w[3], w[1]), eye))
        {
            volume.planes[0] = PlaneThrough(w[0], w[3], w[1]);
            volume.planes[1] = PlaneThrough(eye, w[1], w[0]);
            volume.planes[2] = PlaneThrough(eye, w[3], w[2]);
            volume.planes[3] = PlaneThrough(eye, w[2], w[1]);
            volume.planes[4] = PlaneThrough(eye, w[0], w[3]);
        }
        else
        {
            volume.planes[0] = PlaneThrough(w[0], w[1], w[3]);
            volume.planes[1] = PlaneThrough(eye, w[2], w[3]);
            volume.planes[2] = PlaneThrough(eye, w[0], w[1]);
            volume.planes[3] = PlaneThrough(eye, w[1], w[2]);
            volume.planes[4] = PlaneThrough(eye, w[3], w[0]);
        }
        out.push_back(volume);
    }
}

bool COccluderManager::IsBoxOccluded(const D3DXVECTOR3 corners[8]) const
{
    return IsBoxOccluded(m_ActiveVolumes, corners);
}

bool COccluderManager::IsBoxOccluded(const std::vector<OccluderVolume>& volumes, const D3DXVECTOR3 corners[8])
{
    for (const OccluderVolume& volume : volumes)
    {
        // All eight corners must be behind every plane of a single volume. Two occluders that each
        // cover half of a box do not add up.
        bool hidden = true;
        for (int p = 0; p < 5 && hidden; ++p)
        {
            for (int i = 0; i < 8; ++i)
            {
                if (InFront(volume.planes[p], corners[i]))
                {
                    hidden = false;
                    break;
                }
            }
        }
        if (hidden)
            return true;
    }
    return false;
}
