// Direct3D helpers shared by the application frame and the overlays: screen-space
// quads with fixed blend set-ups, a full-screen rectangle from the shared buffers,
// the display gamma ramp, projection of a world point to pixels, textures loaded from
// the main storage, fog set-ups and the render target's description. Every state
// change goes through the resource manager's cache. Main thread only. (The stopwatch,
// registry values and text helpers of the same group are no drawing: they live in the
// Utils library.)
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>

namespace DXUtil
{

// --- Drawing ----------------------------------------------------------------------

// Draws `texture` over `rect` (pixels; right and bottom exclusive) as two transformed
// triangles from user memory, inside a pushed state level. The pair DESTCOLOR /
// SRCCOLOR is a multiply-by-two blend in which the texture fades towards neutral
// grey as `alpha` falls; any other pair draws the texture with its alpha times `alpha`.
HRESULT DrawQuad(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture, BYTE alpha,
                 DWORD srcBlend, DWORD destBlend, bool alphaBlend, D3DCOLOR color);
// DrawQuad with SRCALPHA and ONE (additive) or INVSRCALPHA as blend.
HRESULT DrawQuadBlended(IDirect3DDevice9* device, const RECT& rect, IDirect3DBaseTexture9* texture,
                        BYTE alpha, bool additive, bool alphaBlend, D3DCOLOR color);
// Draws `texture` alpha-blended over (0, 0)-(width, height) from one shared vertex and
// index range. The states it sets stay set.
HRESULT DrawRect(IDirect3DDevice9* device, int width, int height, IDirect3DBaseTexture9* texture);

// --- Gamma ramp -------------------------------------------------------------------

using GammaFunction = WORD (*)(WORD entry, double parameter);

// entry × parameter (for parameters up to 1) and 65535 × (entry / 65535)^(1 / parameter)
// (above 1), truncated and kept within 0 to 65535.
WORD GammaScale(WORD entry, double parameter);
WORD GammaPower(WORD entry, double parameter);

// The ramp `function` makes of `saved`: entries 0 and 1 of each channel are kept.
void BuildGammaRamp(const D3DGAMMARAMP& saved, GammaFunction function, double parameter, D3DGAMMARAMP* ramp);

// Sets the ramp `function` makes of the ramp the device had at the first call (saved
// then as it was), so that changing the parameter never compounds.
void ApplyGammaRamp(IDirect3DDevice9* device, GammaFunction function, double parameter);
// Gives the device back the ramp saved by the first ApplyGammaRamp (nothing before one).
void RestoreGammaRamp(IDirect3DDevice9* device);
// The saved ramp; false before the first ApplyGammaRamp.
bool GetSavedGammaRamp(D3DGAMMARAMP* ramp);

// --- Geometry ---------------------------------------------------------------------

// Pixel position (x, y) of a world point with the cached view and projection and the
// device's viewport; z is the clip-space z, not divided.
D3DXVECTOR3 ProjectToScreen(const D3DXVECTOR3& point);

// True when one of the cube's eight corners lies inside all six frustum planes.
// `CameraType` provides `UpdateFrustumPlanes()` returning six (a, b, c, d) planes.
inline bool PointInsidePlanes(const D3DXPLANE* planes, const D3DXVECTOR3& point)
{
    for (int i = 0; i < 6; ++i)
    {
        const D3DXPLANE& p = planes[i];
        if (p.a * point.x + p.b * point.y + p.c * point.z + p.d < 0.0f)
            return false;
    }
    return true;
}

template <class CameraType>
bool IsCubeVisible(CameraType* camera, const D3DXVECTOR3& centre, const D3DXVECTOR3& halfSize)
{
    const D3DXPLANE* planes = camera->UpdateFrustumPlanes();
    for (int sx = -1; sx <= 1; sx += 2)
    {
        for (int sy = -1; sy <= 1; sy += 2)
        {
            for (int sz = -1; sz <= 1; sz += 2)
            {
                const D3DXVECTOR3 corner(centre.x + sx * halfSize.x, centre.y + sy * halfSize.y,
                                         centre.z + sz * halfSize.z);
                if (PointInsidePlanes(planes, corner))
                    return true;
            }
        }
    }
    return false;
}

// --- Textures from files -------------------------------------------------------------

// A texture made by D3DX from a file of the main storage, read whole into memory; its
// bytes join the resource manager's loaded-texture totals. Null with a log line naming
// the file when it is missing, empty or unreadable, or when D3DX refuses it. The caller
// owns the reference.
IDirect3DTexture9* LoadTexture(const char* name);
// The same at 512 x 256 texels with one level in the managed pool; `info` (may be null)
// receives the file's own image description.
IDirect3DTexture9* LoadTextureSized(const char* name, D3DXIMAGE_INFO* info);
// The cube texture "Environment.dds" of the main storage, loaded the same way.
IDirect3DCubeTexture9* LoadEnvironmentCube();

// --- Fog and render target ----------------------------------------------------------

struct FogParams
{
    D3DCOLOR color = 0;
    DWORD mode = D3DFOG_NONE;
    bool rangeFog = false;
    float density = 0.0f;
    float start = 0.0f;
    float end = 1.0f;

    void ApplyTableFog() const;
    void ApplyVertexFog() const;
};

// Render target 0's description; false when the device cannot give the surface.
bool GetRenderTargetDesc(IDirect3DDevice9* device, D3DSURFACE_DESC* desc);

} // namespace DXUtil
