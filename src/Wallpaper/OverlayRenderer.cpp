// The DirectDraw overlay presenter. DirectDraw is not linked: "DDRAW.DLL" comes from
// the system folder and only its documented DirectDraw 7 interfaces are used.
#include <cstring>

#include "Engine/Utils/Log.h"
#include "Engine/Wallpaper/DesktopRenderer.h"
#include "Engine/Wallpaper/YuvPacking.h"

namespace
{
// IID_IDirectDraw7, given here so that no import library of DirectDraw is needed.
const GUID kDirectDraw7 = {0x15e65ec0, 0x3b9c, 0x11d2, {0xb9, 0x2f, 0x00, 0x60, 0x97, 0x97, 0xea, 0x5b}};

template <class T> void SafeRelease(T*& pointer)
{
    // The pointer is nulled afterwards, so releasing twice does nothing the second time.
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

const char* TrueFalse(bool value)
{
    return value ? "true" : "false";
}
} // namespace

OverlayRenderer::~OverlayRenderer()
{
    Release();
}

void OverlayRenderer::Release()
{
    // The back buffer goes first because GetAttachedSurface gave it a reference of its own. The
    // DirectDraw object goes last, after the surfaces it made.
    SafeRelease(m_pBackBuffer);
    SafeRelease(m_pOverlay);
    SafeRelease(m_pPrimary);
    SafeRelease(m_pDirectDraw);
    m_bInitialized = false;
}

// The flag turns true only after both stages succeed, and the present calls refuse to run without
// it. A failed stage leaves the interfaces made so far in the members, where Release or the
// destructor frees them.
HRESULT OverlayRenderer::Initialize(unsigned width, unsigned height)
{
    LogPrint(&g_Log, "Initializing overlay desktop renderer.\n");
    m_nWidth = width;
    m_nHeight = height;
    m_bInitialized = false;
    HRESULT hr = InitDirectDraw();
    if (FAILED(hr))
        return hr;
    hr = CreateOverlay();
    if (FAILED(hr))
        return hr;
    LogPrint(&g_Log, "Overlay initialized correctly.\n");
    m_bInitialized = true;
    return S_OK;
}

HRESULT OverlayRenderer::InitDirectDraw()
{
    // Kept loaded for the life of the process: the interfaces live in it.
    HMODULE library = LoadLibraryExA("DDRAW.DLL", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!library)
    {
        LogPrint(&g_Log, "Error at COverlay::InitDirectDraw failed to load DDRAW.DLL\n");
        return E_FAIL;
    }
    using CreateFn = HRESULT(WINAPI*)(GUID*, void**, REFIID, IUnknown*);
    auto create =
        reinterpret_cast<CreateFn>(reinterpret_cast<void*>(GetProcAddress(library, "DirectDrawCreateEx")));
    if (!create)
    {
        LogPrint(&g_Log, "Error failed to load function DirectDrawCreateEx from dll.\n");
        return E_FAIL;
    }
    HRESULT hr = create(nullptr, reinterpret_cast<void**>(&m_pDirectDraw), kDirectDraw7, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Error failed to creat IID_IDirectDraw7.\n");
        return hr;
    }
    // DirectDraw creates no surfaces until a cooperative level is set. The normal level leaves the
    // display mode and the other windows alone.
    hr = m_pDirectDraw->SetCooperativeLevel(GetDesktopWindow(), DDSCL_NORMAL);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Error failed to set cooperative level to DDSCL_NORMAL.\n");
        return hr;
    }
    DDSURFACEDESC2 description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS;
    description.ddsCaps.dwCaps = DDSCAPS_PRIMARYSURFACE;
    hr = m_pDirectDraw->CreateSurface(&description, &m_pPrimary, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to creat surface.\n");
        return hr;
    }
    // Records the layout of the primary surface. CreateOverlay later replaces only the format part
    // of this record.
    hr = AnalysePixelFormat(m_pPrimary, &m_PixelFormat);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to get pixel format from surface.\n");
        return hr;
    }
    LogPrint(&g_Log, "Direct draw initialized correctly.\n");
    return S_OK;
}

HRESULT OverlayRenderer::CreateOverlay()
{
    HRESULT hr = GetOverlayCaps(m_pDirectDraw, &m_Caps);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to get overlay caps.\n");
        return hr;
    }
    if (!OverlayCapsSufficient(m_Caps))
    {
        LogPrint(&g_Log, "Bad overlay caps.\n");
        // These three are exactly the abilities OverlayCapsSufficient tests, so the log shows
        // which one was missing.
        LogPrint(&g_Log, "Overlay.Enabled (%s).\n", TrueFalse(m_Caps.overlay));
        LogPrint(&g_Log, "Overlay.Stretch(%s).\n", TrueFalse(m_Caps.stretch));
        LogPrint(&g_Log, "Overlay.DestCKey(%s).\n", TrueFalse(m_Caps.destinationKey));
        return E_FAIL;
    }
    DDPIXELFORMAT format = {};
    m_nFormat = CreateYuvOverlaySurface(m_pDirectDraw, m_nWidth, m_nHeight, &format, &m_pOverlay);
    if (m_nFormat < 0)
    {
        LogPrint(&g_Log, "Failed to create overaly.\n");
        return E_FAIL;
    }
    // Only the format is replaced; the channel data and bytes per pixel still describe the primary
    // surface.
    m_PixelFormat.format = format;
    DDSCAPS2 backCaps = {};
    // The back buffer was made together with the overlay as one flip chain, so it is fetched here
    // and not created. The result of the fetch decides the result of Initialize.
    backCaps.dwCaps = DDSCAPS_BACKBUFFER;
    return m_pOverlay->GetAttachedSurface(&backCaps, &m_pBackBuffer);
}

// Besides setting the key, this is the call that makes the overlay visible, so nothing shows until
// it has run. The low and high values are equal, which makes the key one exact colour and not a
// range.
HRESULT OverlayRenderer::SetColorKey(DWORD color)
{
    if (!m_pOverlay || !m_pPrimary)
        return E_FAIL;
    RECT source = {0, 0, static_cast<LONG>(m_nWidth), static_cast<LONG>(m_nHeight)};
    DDOVERLAYFX effects = {};
    effects.dwSize = sizeof(effects);
    effects.dckDestColorkey.dwColorSpaceLowValue = color;
    effects.dckDestColorkey.dwColorSpaceHighValue = color;
    const HRESULT hr = m_pOverlay->UpdateOverlay(&source, m_pPrimary, nullptr,
                                                 DDOVER_SHOW | DDOVER_KEYDESTOVERRIDE, &effects);
    // Kept even when the update failed, so that RestoreLostSurfaces can apply it again.
    m_ColorKey = color;
    return hr;
}

// Surfaces lose their memory on events such as a display mode change. The loop uses the three
// pointers without a test, so it may run only after a successful Initialize.
HRESULT OverlayRenderer::RestoreLostSurfaces()
{
    bool restored = false;
    for (IDirectDrawSurface7* surface : {m_pPrimary, m_pOverlay, m_pBackBuffer})
    {
        if (surface->IsLost() == DDERR_SURFACELOST)
        {
            if (FAILED(surface->Restore()))
                return E_FAIL;
            restored = true;
        }
    }
    // A restored overlay has to be shown and keyed again. Its old picture is gone, but the frame
    // being presented replaces it.
    if (restored)
        SetColorKey(m_ColorKey);
    return S_OK;
}

HRESULT OverlayRenderer::Present(const BYTE* bits)
{
    return PresentPacked(bits, m_bShaderConversion);
}

HRESULT OverlayRenderer::PresentPacked(const BYTE* bits, bool converted)
{
    // The order matters: the initialized flag is tested first, and only then are the surfaces
    // touched.
    if (!m_bInitialized || !bits || FAILED(RestoreLostSurfaces()))
        return E_FAIL;
    DDSURFACEDESC2 locked = {};
    locked.dwSize = sizeof(locked);
    if (FAILED(m_pBackBuffer->Lock(nullptr, &locked, DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK, nullptr)) ||
        !locked.lpSurface)
        return E_FAIL;
    // The overlay has the frame's size; a driver that made it smaller gets no more rows.
    const unsigned rows = locked.dwHeight < m_nHeight ? locked.dwHeight : m_nHeight;
    // A narrower surface shortens only the part that is packed. Source rows still advance by the
    // full frame width: at 1920 pixels, row 2 starts at byte 15360.
    const unsigned width = locked.dwWidth < m_nWidth ? locked.dwWidth : m_nWidth;
    for (unsigned row = 0; row < rows; ++row)
    {
        const BYTE* source = bits + static_cast<size_t>(row) * m_nWidth * 4;
        BYTE* destination = static_cast<BYTE*>(locked.lpSurface) + static_cast<size_t>(row) * locked.lPitch;
        if (converted)
            PackConvertedRow(source, width, destination);
        else
            PackRgbRow(source, width, destination);
    }
    // The unlock has to come before the flip, since a locked surface cannot be flipped. After the
    // flip the same back buffer pointer refers to the memory now hidden, so the next frame can use
    // it unchanged.
    m_pBackBuffer->Unlock(nullptr);
    m_pOverlay->Flip(nullptr, DDFLIP_WAIT);
    return S_OK;
}

// Writes straight into the visible overlay with no flip, so a frame can be seen while it is being
// filled. Lost surfaces are not restored here; the lock then fails and the call returns E_FAIL.
HRESULT OverlayRenderer::PresentRgbFloat(const BYTE* bits)
{
    if (!m_bInitialized || !bits)
        return E_FAIL;
    LONG pitch = 0;
    BYTE* memory = static_cast<BYTE*>(LockSurface(m_pOverlay, &pitch));
    if (!memory)
        return E_FAIL;
    // The picture is turned upside down on the way: with 1080 rows, source row 0 lands in row
    // 1079.
    for (unsigned row = 0; row < m_nHeight; ++row)
        PackRgbRowFloat(bits + static_cast<size_t>(row) * m_nWidth * 4, m_nWidth,
                        memory + static_cast<size_t>(m_nHeight - 1 - row) * pitch);
    m_pOverlay->Unlock(nullptr);
    return S_OK;
}
