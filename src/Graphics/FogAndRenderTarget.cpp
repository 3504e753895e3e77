// Fog set-ups and the render-target description.
#include "Engine/Graphics/DXUtil.h"

#include "Engine/Graphics/ResourceManager.h"

#include <cstring>

namespace
{

DWORD FloatBits(float value)
{
    DWORD bits;
    std::memcpy(&bits, &value, sizeof(bits));
    return bits;
}

} // namespace

namespace DXUtil
{

// Switches fog on whatever the mode. Linear fog is described by start and end, the exponential
// modes by density, so only the matching values are written.
void FogParams::ApplyTableFog() const
{
    CResourceManager* states = CResourceManager::Instance();
    states->SetRenderState(D3DRS_FOGENABLE, TRUE);
    states->SetRenderState(D3DRS_FOGCOLOR, color);
    states->SetRenderState(D3DRS_FOGTABLEMODE, mode);
    if (mode == D3DFOG_LINEAR)
    {
        states->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        states->SetRenderState(D3DRS_FOGEND, FloatBits(end));
    }
    else
    {
        states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
    }
}

void FogParams::ApplyVertexFog() const
{
    CResourceManager* states = CResourceManager::Instance();
    // Here a mode of none turns fog off, unlike in ApplyTableFog.
    states->SetRenderState(D3DRS_FOGENABLE, mode != D3DFOG_NONE ? TRUE : FALSE);
    states->SetRenderState(D3DRS_FOGCOLOR, color);
    states->SetRenderState(D3DRS_FOGVERTEXMODE, mode);
    if (mode == D3DFOG_LINEAR)
    {
        states->SetRenderState(D3DRS_FOGSTART, FloatBits(start));
        states->SetRenderState(D3DRS_FOGEND, FloatBits(end));
    }
    else
    {
        states->SetRenderState(D3DRS_FOGDENSITY, FloatBits(density));
    }
    // When rangeFog is false the state is left as it was.
    if (rangeFog)
        states->SetRenderState(D3DRS_RANGEFOGENABLE, TRUE);
}

// Returns false without a device, a place for the result or a render target 0.
bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* desc)
{
    if (!device || !desc)
        return false;
    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->GetRenderTarget(0, &surface)) || !surface)
        return false;
    const bool described = SUCCEEDED(surface->GetDesc(desc));
    // GetRenderTarget added a reference, released whether or not the description succeeded.
    surface->Release();
    return described;
}

} // namespace DXUtil
