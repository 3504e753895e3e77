/*
 * Projects a world-space point to pixels of the device's current viewport, using the resource
 * manager's view and projection transforms.
 */
#include "Engine/Graphics/DXUtil.h"

#include "Engine/Graphics/ResourceManager.h"

namespace DXUtil
{

D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& point)
{
    CResourceManager* manager = CResourceManager::Instance();
    D3DVIEWPORT9 viewport = {};
    if (IDirect3DDevice9* device = manager->GetDevice())
        device->GetViewport(&viewport);
    D3DXMATRIX viewProjection;
    D3DXMatrixMultiply(&viewProjection, manager->GetTransform(D3DTS_VIEW),
                       manager->GetTransform(D3DTS_PROJECTION));
    D3DXVECTOR4 clip;
    D3DXVec3Transform(&clip, &point, &viewProjection);
    // x / w of 0 in a viewport 800 wide gives 400. The y line subtracts instead, because pixel
    // rows grow downward.
    const float x = (clip.x / clip.w * 0.5f + 0.5f) * static_cast<float>(viewport.Width);
    const float y = (0.5f - clip.y / clip.w * 0.5f) * static_cast<float>(viewport.Height);
    return D3DXVECTOR3(x, y, clip.z);
}

} // namespace DXUtil
