// Invisible flat quads that hide what lies behind them. The scene hands each occluder
// object to its COccluderManager with the box of the object's first mesh; every frame
// the manager turns the occluders inside the view frustum into occlusion volumes (the
// quad's own plane and four planes through the eye and the quad's edges), and meshes
// test their bounding boxes against them before they draw. Each view's fill builds
// its own volumes (BuildVolumes); Update keeps the main view's for the callers that
// ask.
#pragma once

#include <d3dx9math.h>

#include <vector>

class Camera;
class GeomObject;
class Object;

struct OccluderVolume
{
    D3DXVECTOR3 corners[4];
    Object* object = nullptr;
    // A point p is in front of a plane when a·p.x + b·p.y + c·p.z + d > 0. The first
    // plane is the quad's own and always has the eye in front of it.
    D3DXPLANE planes[5];
};

class COccluderManager
{
public:
    COccluderManager() = default;
    COccluderManager(const COccluderManager&) = delete;
    COccluderManager& operator=(const COccluderManager&) = delete;

    // The quad is the box's face in the object's local X-Y plane at the box's maximum z
    // (with corner 0 at the minimum): an occluder mesh is flat in local Z. `boxMin` and
    // `boxMax` are the first mesh's bounds in its own coordinates. Enables the manager.
    void AddOccluder(Object* object, const D3DXVECTOR3& boxMin, const D3DXVECTOR3& boxMax);
    // The same with the box of the object's first mesh; an object without a mesh is
    // refused with a log line (false).
    bool AddOccluder(GeomObject* object);

    // Forgets the object as an occluder and as the camera of the last update.
    void RemoveObject(Object* object);

    // The volumes of the occluders that touch `frustum`, seen from `eye`, into `out`
    // (emptied first), whether or not the manager is enabled.
    void BuildVolumes(const D3DXVECTOR3& eye, const D3DXPLANE frustum[6],
                      std::vector<OccluderVolume>& out) const;

    // Rebuilds the active volumes for the camera seen through `frustum` (the planes of
    // the view being drawn); nothing happens while disabled or without a camera, and
    // the last volumes stay.
    void Update(Camera* camera, const D3DXPLANE frustum[6]);
    // The same through the frustum the camera computed last.
    void Update(Camera* camera);

    void Enable() { m_bEnabled = true; }
    void Disable() { m_bEnabled = false; }
    bool IsEnabled() const { return m_bEnabled; }
    bool IsActive() const { return m_bEnabled && m_pCamera != nullptr; }
    Camera* GetCamera() const { return m_pCamera; }
    const D3DXVECTOR3& GetEye() const { return m_Eye; }

    const std::vector<OccluderVolume>& GetOccluders() const { return m_Occluders; }
    const std::vector<OccluderVolume>& GetActiveVolumes() const { return m_ActiveVolumes; }

    // True when every corner lies on or behind all five planes of one active volume.
    bool IsBoxOccluded(const D3DXVECTOR3 corners[8]) const;
    // The same against the given volumes.
    static bool IsBoxOccluded(const std::vector<OccluderVolume>& volumes, const D3DXVECTOR3 corners[8]);

private:
    std::vector<OccluderVolume> m_Occluders;
    std::vector<OccluderVolume> m_ActiveVolumes;
    bool m_bEnabled = false;
    D3DXPLANE m_FrustumPlanes[6] = {};
    D3DXVECTOR3 m_Eye{0, 0, 0};
    Camera* m_pCamera = nullptr;
};
