// A texture the renderer draws into: one render-target texture of one level and,
// when asked for, a depth-stencil surface of the same size. Depth surfaces are
// shared: every target that needs one of a given width, height and format takes the
// same surface from a process-wide cache.
//
// Targets are device objects: before a reset they drop their texture and depth
// surface; the next Begin (or GetTexture) makes them again at the stored size and
// format, and the owner draws the contents again. Main thread only.
//
// Every failure is logged. A failed Init, Create, Begin or End leaves the target
// invalid until Init succeeds again; an invalid target refuses Begin and End.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstddef>

#include "Engine/Graphics/DeviceObject.h"

class CRenderToTexture : public CDeviceObject
{
public:
    CRenderToTexture();
    ~CRenderToTexture() override;

    // Binds the target to the device (taking a reference on it) and creates it. A
    // width, height or format of 0 stands for that of the device's render target 0.
    // `externalDepth`, when its size matches, is used instead of a cached surface.
    // A target that still holds its texture or depth surface must be released (or
    // invalidated) first: a second Init is refused with a log line and changes nothing.
    // Sizes past the device's texture limits and formats the device cannot render
    // into are refused with a log line.
    HRESULT Init(IDirect3DDevice9* device, bool useDepth, UINT width = 0, UINT height = 0,
                 D3DFORMAT format = D3DFMT_UNKNOWN, IDirect3DSurface9* externalDepth = nullptr);
    // (Re)creates the texture at the stored size and format.
    HRESULT Create();
    // Takes a depth-stencil surface of that size and format from the cache, or
    // creates one and adds it; `out` receives a reference of the caller's.
    HRESULT CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format, IDirect3DSurface9** out);

    // Makes the texture render target 0 (saving target, depth surface and viewport);
    // with `clear`, clears it to the clear colour.
    HRESULT Begin(bool clear);
    // Puts back what Begin saved.
    HRESULT End();

    // The texture, created when there is none. No reference for the caller.
    IDirect3DTexture9* GetTexture();
    // The depth surface, created from the stored depth parameters when there is none.
    // No reference for the caller.
    IDirect3DSurface9* GetDepthSurface();
    // Clears the texture in place to transparent black (and its own depth to 1).
    HRESULT Clear();
    void SetClearColor(const D3DXCOLOR& color) { m_ClearColor = color; }
    const D3DXCOLOR& GetClearColor() const { return m_ClearColor; }

    // Releases the texture and the depth surface.
    void Release();
    bool IsValid() const { return m_bValid; }

    UINT GetWidth() const { return m_Width; }
    UINT GetHeight() const { return m_Height; }
    D3DFORMAT GetFormat() const { return m_Format; }
    bool HasStencil() const { return m_bDepthHasStencil; }
    const D3DVIEWPORT9& GetViewport() const { return m_TargetViewport; }

    void InvalidateDeviceObjects() override;

    // Surfaces in the depth-surface cache (diagnostics and tests).
    static std::size_t GetDepthCacheSize();

private:
    void ReleaseSurfaces();
    void ReleaseDepthSurface();
    void CreateOwnDepthBuffer();
    bool IsRenderTargetFormat(D3DFORMAT format);
    HRESULT CreateTextureOnce(IDirect3DTexture9** texture);
    HRESULT Fail(unsigned line, HRESULT hr);

    bool m_bValid = false;
    bool m_bUseDepth = false;
    bool m_bDepthHasStencil = false;
    bool m_bCapsRead = false;
    bool m_bPowerOfTwoRequired = false;
    UINT m_Width = 0;
    UINT m_Height = 0;
    D3DFORMAT m_Format = D3DFMT_UNKNOWN;
    D3DSURFACE_DESC m_RenderTargetDesc = {};
    bool m_bExternalDepth = false;
    IDirect3DTexture9* m_pTexture = nullptr;
    IDirect3DSurface9* m_pSavedRenderTarget = nullptr;
    IDirect3DSurface9* m_pSavedDepthSurface = nullptr;
    IDirect3DSurface9* m_pDepthSurface = nullptr;
    IDirect3DDevice9* m_pDevice = nullptr;
    UINT m_DepthWidth = 0;
    UINT m_DepthHeight = 0;
    D3DFORMAT m_DepthFormat = D3DFMT_UNKNOWN;
    D3DVIEWPORT9 m_SavedViewport = {};
    D3DVIEWPORT9 m_TargetViewport = {};
    D3DXCOLOR m_ClearColor = D3DXCOLOR(0.0f, 0.0f, 0.0f, 1.0f);
    UINT m_MaxTextureWidth = 0;
    UINT m_MaxTextureHeight = 0;
};
