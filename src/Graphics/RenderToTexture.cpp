// Render targets and their shared depth surfaces.
#include "Engine/Graphics/RenderToTexture.h"

#include "DepthSurfaceCache.h"
#include "Engine/Graphics/ColorBytes.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/TextureRegistry.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

namespace
{

const char* const kSourceFile = "src\\Graphics\\RenderToTexture";

// Site numbers of the "Error in" lines, one per failing step.
enum ErrorSite : unsigned
{
    kSiteDepthBuffer = 333,
    kSiteBeginInvalid = 368,
    kSiteBeginViewport = 379,
    kSiteBeginRenderTarget = 386,
    kSiteBeginDepthSurface = 393,
    kSiteBeginSwitch = 414,
    kSiteBeginSetViewport = 427,
    kSiteEndSwitch = 454,
    kSiteEndViewport = 464,
    kSiteCreate = 559,
    kSiteCreateAdjusted = 583,
};

void LogErrorSite(unsigned line)
{
    LogPrint(&g_Log, "Error in %s, line %u\n", kSourceFile, line);
}

bool IsStencilFormat(D3DFORMAT format)
{
    return format == D3DFMT_D24S8 || format == D3DFMT_D24X4S4 || format == D3DFMT_D24FS8;
}

template <class T> void SafeRelease(T*& pointer)
{
    if (pointer)
    {
        pointer->Release();
        pointer = nullptr;
    }
}

} // namespace

CRenderToTexture::CRenderToTexture() = default;

CRenderToTexture::~CRenderToTexture()
{
    // The surfaces go before the device reference that Init took.
    ReleaseSurfaces();
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
    SafeRelease(m_pDevice);
}

std::size_t CRenderToTexture::GetDepthCacheSize()
{
    return DepthSurfaceCache::Size();
}

// Common exit for device failures. With m_bValid cleared, Begin, End and Clear refuse to work
// until Init succeeds again, and Init in turn requires the surfaces to be released first.
HRESULT CRenderToTexture::Fail(unsigned line, HRESULT hr)
{
    LogErrorSite(line);
    m_bValid = false;
    return hr;
}

// Makes the texture and, if asked, finds or makes a depth surface. A width or height of 0 and
// D3DFMT_UNKNOWN take the value of the device's current render target. Once past the two refusals,
// m_bValid stays false until the end, so an early return leaves the target unusable. The external
// depth surface is used only if its size equals the final texture size.
HRESULT CRenderToTexture::Init(IDirect3DDevice9* device, bool useDepth, UINT width, UINT height,
                               D3DFORMAT format, IDirect3DSurface9* externalDepth)
{
    // Taking new surfaces over the old ones would leak them (and their memory).
    if (m_pTexture || m_pDepthSurface)
    {
        LogPrint(&g_Log, " RenderToTexture: Init refused: the target still holds its texture or depth "
                         "buffer and must be released first\n");
        return E_FAIL;
    }
    if (!device)
    {
        LogPrint(&g_Log, " RenderToTexture: Init without a device\n");
        return D3DERR_INVALIDCALL;
    }

    // The object can be initialised again after Release, so nothing learned from an earlier device
    // may remain.
    m_bValid = false;
    m_bCapsRead = false;
    m_bPowerOfTwoRequired = false;
    m_bExternalDepth = false;
    m_bDepthHasStencil = false;
    m_MaxTextureWidth = 0;
    m_MaxTextureHeight = 0;

    D3DCAPS9 caps;
    if (SUCCEEDED(device->GetDeviceCaps(&caps)))
    {
        m_bCapsRead = true;
        m_bPowerOfTwoRequired = (caps.TextureCaps & D3DPTEXTURECAPS_POW2) != 0;
        m_MaxTextureWidth = caps.MaxTextureWidth;
        m_MaxTextureHeight = caps.MaxTextureHeight;
    }

    m_bUseDepth = useDepth;
    // Added before the old one is released: if both are the same device, its count cannot drop to
    // zero in between.
    device->AddRef();
    SafeRelease(m_pDevice);
    m_pDevice = device;

    // Begin reads the viewport again; here a failure only stops the setup early.
    HRESULT hr = device->GetViewport(&m_SavedViewport);
    if (FAILED(hr))
        return hr;
    IDirect3DSurface9* renderTarget = nullptr;
    hr = device->GetRenderTarget(0, &renderTarget);
    if (FAILED(hr))
        return hr;
    hr = renderTarget->GetDesc(&m_RenderTargetDesc);
    renderTarget->Release();
    if (FAILED(hr))
        return hr;
    m_Format = format != D3DFMT_UNKNOWN ? format : m_RenderTargetDesc.Format;

    // The device's depth surface only gives the depth format: a target without depth
    // works on a device that has none.
    IDirect3DSurface9* deviceDepth = nullptr;
    D3DSURFACE_DESC deviceDepthDesc = {};
    if (useDepth)
    {
        hr = device->GetDepthStencilSurface(&deviceDepth);
        if (FAILED(hr))
        {
            LogPrint(&g_Log,
                     " RenderToTexture: the device has no depth buffer to take the format from (%s)\n",
                     DXGetErrorString(hr));
            return hr;
        }
        deviceDepth->GetDesc(&deviceDepthDesc);
    }

    m_Width = width != 0 ? width : m_RenderTargetDesc.Width;
    m_Height = height != 0 ? height : m_RenderTargetDesc.Height;
    // Create may change m_Width and m_Height to the real texture size, so the depth surface and
    // viewport must be set up after it.
    hr = Create();
    if (FAILED(hr))
    {
        SafeRelease(deviceDepth);
        return hr;
    }

    if (useDepth)
    {
        D3DSURFACE_DESC externalDesc;
        if (externalDepth)
        {
            hr = externalDepth->GetDesc(&externalDesc);
            if (FAILED(hr))
            {
                SafeRelease(deviceDepth);
                return hr;
            }
        }
        if (externalDepth && externalDesc.Width == m_Width && externalDesc.Height == m_Height)
        {
            // With a reference of its own, an external surface can be released in the same way as
            // a created one.
            externalDepth->AddRef();
            m_pDepthSurface = externalDepth;
            m_bExternalDepth = true;
            LogPrint(&g_Log, " RenderToTexture: using external depth buffer  %u x %u x %s\n", m_Width,
                     m_Height, GetFormatName(deviceDepthDesc.Format));
        }
        else
        {
            // Tries the format of the device's depth buffer first, then D16. CreateDepthBuffer
            // records what it was asked for, so a later rebuild starts with the format that worked
            // here.
            hr = CreateDepthBuffer(m_Width, m_Height, deviceDepthDesc.Format, &m_pDepthSurface);
            if (FAILED(hr))
                hr = CreateDepthBuffer(m_Width, m_Height, D3DFMT_D16, &m_pDepthSurface);
            if (FAILED(hr))
            {
                LogErrorSite(kSiteDepthBuffer);
                SafeRelease(deviceDepth);
                // With the texture gone, a later Init is not refused for still holding it.
                SafeRelease(m_pTexture);
                return hr;
            }
        }
        // Asks the chosen surface itself, because the D16 fallback or an external surface may
        // differ from the device's format.
        D3DSURFACE_DESC depthDesc;
        if (SUCCEEDED(m_pDepthSurface->GetDesc(&depthDesc)))
            m_bDepthHasStencil = IsStencilFormat(depthDesc.Format);
    }

    SafeRelease(deviceDepth);
    m_TargetViewport.X = 0;
    m_TargetViewport.Y = 0;
    m_TargetViewport.Width = m_Width;
    m_TargetViewport.Height = m_Height;
    m_TargetViewport.MinZ = 0.0f;
    m_TargetViewport.MaxZ = 1.0f;
    m_bValid = true;
    return S_OK;
}

// Direct3D judges a texture format together with the adapter's display format, so that is looked
// up first. If a query fails the answer is true, which leaves the decision to the creation call.
bool CRenderToTexture::IsRenderTargetFormat(D3DFORMAT format)
{
    IDirect3D9* d3d = nullptr;
    if (FAILED(m_pDevice->GetDirect3D(&d3d)))
        return true; // nothing to ask: let the creation decide
    D3DDEVICE_CREATION_PARAMETERS creation;
    D3DDISPLAYMODE mode;
    bool supported = true;
    if (SUCCEEDED(m_pDevice->GetCreationParameters(&creation)) &&
        SUCCEEDED(d3d->GetAdapterDisplayMode(creation.AdapterOrdinal, &mode)))
    {
        supported =
            SUCCEEDED(d3d->CheckDeviceFormat(creation.AdapterOrdinal, creation.DeviceType, mode.Format,
                                             D3DUSAGE_RENDERTARGET, D3DRTYPE_TEXTURE, format));
    }
    // GetDirect3D added a reference.
    d3d->Release();
    return supported;
}

// Goes through the resource manager if it works with the same device, and otherwise straight to
// D3DX on this object's device.
HRESULT CRenderToTexture::CreateTextureOnce(IDirect3DTexture9** texture)
{
    CResourceManager* manager = CResourceManager::Instance();
    if (manager->GetDevice() == m_pDevice)
        return manager->CreateTextureD3DX(m_Width, m_Height, 1, D3DUSAGE_RENDERTARGET, m_Format,
                                          D3DPOOL_DEFAULT, texture);
    return D3DXCreateTexture(m_pDevice, m_Width, m_Height, 1, D3DUSAGE_RENDERTARGET, m_Format,
                             D3DPOOL_DEFAULT, texture);
}

// Serves Init, and also Begin and GetTexture when the texture has been released; it relies on the
// device, size and format that Init left behind. On success m_Width and m_Height hold the real
// size.
HRESULT CRenderToTexture::Create()
{
    if (!m_pDevice)
        return E_FAIL;
    SafeRelease(m_pTexture);

    const UINT nearestWidth = NearestPowerOfTwo(m_Width);
    const UINT nearestHeight = NearestPowerOfTwo(m_Height);
    // Done before the limit check, so that the check sees the size that will really be requested.
    if (m_bCapsRead && m_bPowerOfTwoRequired && (!IsPowerOfTwo(m_Width) || !IsPowerOfTwo(m_Height)))
    {
        m_Width = nearestWidth;
        m_Height = nearestHeight;
    }

    // D3DX would quietly shrink an oversized texture and swap a format the device
    // cannot render into for another: the caller asked for something else, so refuse.
    if (m_Width == 0 || m_Height == 0 ||
        (m_MaxTextureWidth != 0 && (m_Width > m_MaxTextureWidth || m_Height > m_MaxTextureHeight)))
    {
        // A maximum width of 0 means the device caps were not read; then only an empty size is
        // refused.
        LogPrint(&g_Log, " RenderToTexture: size %u x %u is outside the device's texture limits (%u x %u)\n",
                 m_Width, m_Height, m_MaxTextureWidth, m_MaxTextureHeight);
        m_bValid = false;
        return D3DERR_INVALIDCALL;
    }
    if (!IsRenderTargetFormat(m_Format))
    {
        LogPrint(&g_Log, " RenderToTexture: the device cannot render into %s textures\n",
                 GetFormatName(m_Format));
        m_bValid = false;
        return D3DERR_NOTAVAILABLE;
    }

    LogPrint(&g_Log, " RenderToTexture: Creating render target %u x %u x %s... ", m_Width, m_Height,
             GetFormatName(m_Format));
    HRESULT hr = CreateTextureOnce(&m_pTexture);
    if (FAILED(hr))
    {
        m_pTexture = nullptr;
        m_bValid = false;
        LogPrint(&g_Log, "error %x - %s\n", static_cast<unsigned>(hr), DXGetErrorString(hr));
        LogErrorSite(kSiteCreate);
        return hr;
    }
    D3DSURFACE_DESC desc;
    m_pTexture->GetLevelDesc(0, &desc);
    LogPrint(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);

    // Each side may match either the requested size or its nearest power of two. Anything else
    // leads to one more attempt with the nearest powers, and whatever size that gives is accepted.
    if ((desc.Width != m_Width && desc.Width != nearestWidth) ||
        (desc.Height != m_Height && desc.Height != nearestHeight))
    {
        m_Width = nearestWidth;
        m_Height = nearestHeight;
        SafeRelease(m_pTexture);
        LogPrint(&g_Log, " RenderToTexture:  adjusting params to %u x %u x %s... ", m_Width, m_Height,
                 GetFormatName(m_Format));
        hr = CreateTextureOnce(&m_pTexture);
        if (FAILED(hr))
        {
            m_pTexture = nullptr;
            m_bValid = false;
            LogPrint(&g_Log, "error %x\n", static_cast<unsigned>(hr));
            LogErrorSite(kSiteCreateAdjusted);
            return hr;
        }
        m_pTexture->GetLevelDesc(0, &desc);
        LogPrint(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
    }

    // Later steps must use the size of the real texture, not the one asked for.
    m_Width = desc.Width;
    m_Height = desc.Height;
    CResourceManager::AddTexture(m_pTexture);
    return S_OK;
}

// On success the caller owns one reference in out, whether the surface came from the cache or was
// just created. On failure out is left untouched.
HRESULT CRenderToTexture::CreateDepthBuffer(UINT width, UINT height, D3DFORMAT format,
                                            IDirect3DSurface9** out)
{
    LogPrint(&g_Log, " RenderToTexture:  creating depth buffer %u x %u x %s... ", width, height,
             GetFormatName(format));
    // Kept even if the creation fails; CreateOwnDepthBuffer repeats the last request from these
    // values.
    m_DepthWidth = width;
    m_DepthHeight = height;
    m_DepthFormat = format;

    // Targets of the same size and format can share one surface, so depth left by one pass may be
    // overwritten by another target's pass.
    if (IDirect3DSurface9* cached = DepthSurfaceCache::Use(width, height, format))
    {
        LogPrint(&g_Log, "found in cache\n");
        cached->AddRef();
        *out = cached;
        return S_OK;
    }

    IDirect3DSurface9* surface = nullptr;
    // Stays E_FAIL if no branch below applies, that is without a device of its own. Both creation
    // calls pass TRUE for discard, so depth contents need not survive a switch to another depth
    // surface.
    HRESULT hr = E_FAIL;
    CResourceManager* manager = CResourceManager::Instance();
    if (width == 0 || height == 0)
        hr = D3DERR_INVALIDCALL;
    else if (manager->GetDevice() == m_pDevice)
        hr = manager->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE, &surface,
                                                nullptr);
    else if (m_pDevice)
        hr = m_pDevice->CreateDepthStencilSurface(width, height, format, D3DMULTISAMPLE_NONE, 0, TRUE,
                                                  &surface, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "error %x\n", static_cast<unsigned>(hr));
        return hr;
    }
    D3DSURFACE_DESC desc;
    surface->GetDesc(&desc);
    LogPrint(&g_Log, "real params %u x %u\n", desc.Width, desc.Height);
    DepthSurfaceCache::Add(surface);
    *out = surface;
    return S_OK;
}

// Saves the device's viewport, colour and depth surface, then points it at this target. End must
// follow to put them back. A failure in saving or switching goes through Fail and makes the target
// invalid.
HRESULT CRenderToTexture::Begin(bool clear)
{
    if (!m_bValid)
    {
        LogErrorSite(kSiteBeginInvalid);
        return E_FAIL;
    }
    // Release and InvalidateDeviceObjects drop the texture but leave m_bValid set, so it is
    // rebuilt here on demand.
    if (!m_pTexture)
    {
        const HRESULT hr = Create();
        if (FAILED(hr))
            return hr;
    }

    // A Begin without its End: give back what the first one saved before saving anew.
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);

    HRESULT hr = m_pDevice->GetViewport(&m_SavedViewport);
    if (FAILED(hr))
        return Fail(kSiteBeginViewport, hr);
    hr = m_pDevice->GetRenderTarget(0, &m_pSavedRenderTarget);
    if (FAILED(hr))
        return Fail(kSiteBeginRenderTarget, hr);
    hr = m_pDevice->GetDepthStencilSurface(&m_pSavedDepthSurface);
    if (FAILED(hr))
    {
        m_pSavedDepthSurface = nullptr;
        SafeRelease(m_pSavedRenderTarget);
        return Fail(kSiteBeginDepthSurface, hr);
    }

    IDirect3DSurface9* level = nullptr;
    hr = m_pTexture->GetSurfaceLevel(0, &level);
    if (FAILED(hr))
        return Fail(kSiteBeginSwitch, hr);
    // Comes before the switch so that the rebuilt surface can be set along with the colour target.
    if (m_bUseDepth && !m_pDepthSurface)
        CreateOwnDepthBuffer();
    hr = m_pDevice->SetRenderTarget(0, level);
    // A target without depth unsets the device's depth surface, which might be smaller than the
    // texture and so not allowed with it.
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_bUseDepth ? m_pDepthSurface : nullptr);
    level->Release();
    if (FAILED(hr))
        return Fail(kSiteBeginSwitch, hr);

    // SetRenderTarget has already reset the viewport to the whole surface, so this has to come
    // after it.
    hr = m_pDevice->SetViewport(&m_TargetViewport);
    if (FAILED(hr))
    {
        // Fail clears m_bValid, and End then returns before restoring anything, so the device is
        // put back here.
        m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
        m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
        m_pDevice->SetViewport(&m_SavedViewport);
        return Fail(kSiteBeginSetViewport, hr);
    }

    if (clear)
    {
        DWORD flags = D3DCLEAR_TARGET;
        // An external depth buffer keeps its depth values, so the pass can test against what was
        // drawn into it elsewhere.
        if (m_bUseDepth && m_pDepthSurface && !m_bExternalDepth)
            flags |= D3DCLEAR_ZBUFFER;
        // Direct3D fails a clear that asks for stencil on a surface without stencil bits.
        if (m_bUseDepth && m_pDepthSurface && m_bDepthHasStencil)
            flags |= D3DCLEAR_STENCIL;
        CResourceManager::Instance()->FlushStatesForClear();
        m_pDevice->Clear(0, nullptr, flags,
                         D3DColorFromFloats(m_ClearColor.r, m_ClearColor.g, m_ClearColor.b, m_ClearColor.a),
                         1.0f, 0);
    }
    return hr;
}

// Restores what Begin saved and drops those references, even if the switch fails. Without a Begin
// the saved target is null, which Direct3D refuses for target 0, and the object then becomes
// invalid.
HRESULT CRenderToTexture::End()
{
    if (!m_bValid)
        return E_FAIL;
    HRESULT hr = m_pDevice->SetRenderTarget(0, m_pSavedRenderTarget);
    if (SUCCEEDED(hr))
        hr = m_pDevice->SetDepthStencilSurface(m_pSavedDepthSurface);
    SafeRelease(m_pSavedRenderTarget);
    SafeRelease(m_pSavedDepthSurface);
    if (FAILED(hr))
        return Fail(kSiteEndSwitch, hr);
    // Last, because setting the render target has reset the viewport.
    hr = m_pDevice->SetViewport(&m_SavedViewport);
    if (FAILED(hr))
        return Fail(kSiteEndViewport, hr);
    return hr;
}

// Rebuilds a released texture on demand and returns null if that fails. No reference is added for
// the caller.
IDirect3DTexture9* CRenderToTexture::GetTexture()
{
    if (!m_pTexture && m_pDevice)
        Create();
    return m_pTexture;
}

// Also makes a depth surface for a target initialised without one, provided a size and format have
// been recorded; otherwise the result is null.
IDirect3DSurface9* CRenderToTexture::GetDepthSurface()
{
    if (!m_pDepthSurface && m_pDevice)
        CreateOwnDepthBuffer();
    return m_pDepthSurface;
}

HRESULT CRenderToTexture::Clear()
{
    if (!m_bValid)
        return E_FAIL;
    // Outside Begin / End the device draws elsewhere: bracket the clear so that it
    // never reaches another surface.
    const bool begun = m_pSavedRenderTarget != nullptr;
    // The saved render target is set only between Begin and End, so it tells whether the target is
    // active. Begin gets false because the clear follows here.
    if (!begun)
    {
        const HRESULT hr = Begin(false);
        if (FAILED(hr))
            return hr;
    }
    DWORD flags = D3DCLEAR_TARGET;
    if (m_bUseDepth && m_pDepthSurface && !m_bExternalDepth)
        flags |= D3DCLEAR_ZBUFFER;
    CResourceManager::Instance()->FlushStatesForClear();
    // Clears to zero in all four channels, unlike Begin, which uses m_ClearColor.
    const HRESULT hr = m_pDevice->Clear(0, nullptr, flags, 0, 1.0f, 0);
    if (!begun)
        End();
    return hr;
}

// Repeats the last size and format given to CreateDepthBuffer.
void CRenderToTexture::CreateOwnDepthBuffer()
{
    // Failures are logged there; the pass then runs without depth.
    if (SUCCEEDED(CreateDepthBuffer(m_DepthWidth, m_DepthHeight, m_DepthFormat, &m_pDepthSurface)))
        m_bExternalDepth = false;
    else
        m_pDepthSurface = nullptr;
}

void CRenderToTexture::ReleaseDepthSurface()
{
    if (!m_pDepthSurface)
        return;
    // The cache entry goes while this object's reference still keeps the surface alive. An
    // external surface did not come from the cache.
    if (!m_bExternalDepth)
        DepthSurfaceCache::Drop(m_pDepthSurface);
    SafeRelease(m_pDepthSurface);
}

// Size, format and device stay, which is what lets Create rebuild the texture later.
void CRenderToTexture::ReleaseSurfaces()
{
    SafeRelease(m_pTexture);
    ReleaseDepthSurface();
}

// m_bValid is left as it is, so the next Begin can restore the target without another Init.
void CRenderToTexture::Release()
{
    ReleaseSurfaces();
}

void CRenderToTexture::InvalidateDeviceObjects()
{
    ReleaseSurfaces();
    // Depth surfaces live in the default pool and would block a device reset while the cache held
    // them. The cache is shared, so this empties it for other targets too; those still have to let
    // go of their own references.
    DepthSurfaceCache::Clear();
}
