/*
 * Carries rendered Direct3D frames to the desktop. Setup creates a texture in system memory and
 * picks a presenter, the overlay first and GDI if that fails; for the overlay it also tries to
 * prepare a shader that converts the colours. PresentFrame copies the render target into that
 * texture, by way of ConvertFrameWithShader when the shader is ready, then locks it and passes the
 * rows to the manager. Setup has to come first, as it creates the textures and the presenter that
 * PresentFrame uses.
 */
#include "Engine/Wallpaper/DesktopOutput.h"

#include <d3dx9.h>

#include <cstring>
#include <fstream>
#include <sstream>

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Graphics/ShaderText.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

namespace
{
template <class T> void SafeRelease(T*& pointer)
{
    if (pointer)
        pointer->Release();
    pointer = nullptr;
}

// Keeps the trailing backslash, so a file name can be appended directly: "C:\App\run.exe" becomes
// "C:\App\". A path that fills the whole buffer may be cut short and counts as unknown, giving an
// empty string.
std::string ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string folder(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = folder.rfind('\\');
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
    return folder;
}

// Desktop composition would hide the overlay and the GDI picture: it is switched off
// for the run where the system has it.
void TurnCompositionOff()
{
    // The flag limits the search to the system directory. A system without this library has no
    // composition to switch off.
    HMODULE dwm = LoadLibraryExA("dwmapi.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!dwm)
        return;
    using IsEnabledFn = HRESULT(WINAPI*)(BOOL*);
    using EnableFn = HRESULT(WINAPI*)(UINT);
    auto isEnabled = reinterpret_cast<IsEnabledFn>(
        reinterpret_cast<void*>(GetProcAddress(dwm, "DwmIsCompositionEnabled")));
    auto enable =
        reinterpret_cast<EnableFn>(reinterpret_cast<void*>(GetProcAddress(dwm, MAKEINTRESOURCEA(102))));
    BOOL on = FALSE;
    if (isEnabled && enable && SUCCEEDED(isEnabled(&on)) && on)
        enable(0);
    FreeLibrary(dwm);
}

// Render targets have to live in the default pool, so these textures do not survive a device reset
// and must be released before one.
HRESULT CreateTargetTexture(IDirect3DDevice9* device, unsigned width, unsigned height, IDirect3DTexture9** pp)
{
    return device->CreateTexture(width, height, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT,
                                 pp, nullptr);
}
} // namespace

std::string ReadOverlayShaderText()
{
    return ReadOverlayShaderText(ProgramFolder());
}

// Tries the file in the folder first, then the resource built into the program. An empty result
// means neither was found, and LoadOverlayShader treats it as a failure. The folder must end in a
// backslash, as the name is appended as is.
std::string ReadOverlayShaderText(const std::string& folder)
{
    // Data comes only from the program's own folder or its resources.
    const std::string path = folder + "Overlay.psh";
    std::ifstream file(path, std::ios::binary);
    if (file)
    {
        // Read one byte past the limit, so that a file of any size costs no more.
        std::string text(kLongestOverlayShader + 1, '\0');
        file.read(&text[0], static_cast<std::streamsize>(text.size()));
        // Cuts the buffer to the bytes really read. A file of exactly kLongestOverlayShader bytes
        // passes; a longer one also fills the extra byte and is refused.
        text.resize(static_cast<std::size_t>(file.gcount()));
        if (!text.empty() && text.size() <= kLongestOverlayShader)
            return text;
        LogPrint(&g_Log, "Overlay shader \"%s\" is %s; the built-in one is used\n", path.c_str(),
                 text.empty() ? "empty" : "longer than 64 KB");
    }
    HRSRC resource = FindResourceA(nullptr, "OVERLAY.PSH", MAKEINTRESOURCEA(10));
    HGLOBAL loaded = resource ? LoadResource(nullptr, resource) : nullptr;
    // Resource data has no terminating zero, so its length comes from SizeofResource.
    const char* data = loaded ? static_cast<const char*>(LockResource(loaded)) : nullptr;
    return data ? std::string(data, SizeofResource(nullptr, resource)) : std::string();
}

DesktopOutput::DesktopOutput() = default;

DesktopOutput::~DesktopOutput()
{
    ReleaseDeviceObjects();
    m_Manager.Release();
}

// SafeRelease nulls each pointer, so calling this twice does no harm.
void DesktopOutput::ReleaseDeviceObjects()
{
    SafeRelease(m_pShader);
    SafeRelease(m_pConversionTexture);
    SafeRelease(m_pFrameTexture);
    SafeRelease(m_pLockable);
}

HRESULT DesktopOutput::Setup(IDirect3DDevice9* device, unsigned width, unsigned height)
{
    m_nWidth = width;
    m_nHeight = height;
    // GetRenderTargetData needs a system memory surface with the same size and format as its
    // source, so the frame's render target must match this one.
    HRESULT hr =
        device->CreateTexture(width, height, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &m_pLockable, nullptr);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to create wallpaper lockable texture: %s\n", DXGetErrorString(hr));
        return hr;
    }
    TurnCompositionOff();

    // Saved before a presenter is created and before recolouring is turned on, so the saved state
    // precedes both.
    m_Manager.SaveWallpaper();
    hr = m_Manager.CreateOverlayRenderer(width, height);
    if (FAILED(hr))
    {
        auto gdi = std::make_unique<BitBltRenderer>();
        hr = gdi->Initialize(width, height);
        if (FAILED(hr))
        {
            m_Manager.SetRecolourBackground(true);
            LogPrint(&g_Log, "Failed to initialize RenderToDesktop object: %s\n", DXGetErrorString(hr));
            return hr;
        }
        m_Manager.SetPresenter(std::move(gdi));
    }
    m_Manager.SetRecolourBackground(true);

    // Only the overlay takes YUV; the shader moves the conversion to the graphics card.
    if (dynamic_cast<OverlayRenderer*>(m_Manager.Presenter()) && SUCCEEDED(LoadOverlayShader(device)) &&
        SUCCEEDED(CreateTargetTexture(device, width, height, &m_pFrameTexture)) &&
        SUCCEEDED(CreateTargetTexture(device, width, height, &m_pConversionTexture)))
        m_Manager.EnableShaderConversion();
    // The shader path is optional: if a step of it fails, setup still succeeds.
    return S_OK;
}

// The assembled code is needed only until CreatePixelShader returns, so the buffer is released on
// success and failure alike.
HRESULT DesktopOutput::LoadOverlayShader(IDirect3DDevice9* device)
{
    const std::string text = ReadOverlayShaderText();
    ID3DXBuffer* code = nullptr;
    std::string errors;
    HRESULT hr = text.empty() ? E_FAIL : AssembleShaderText(text.data(), text.size(), nullptr, &code, &errors);
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "Failed to assemble overlay shader.\n");
        if (!errors.empty())
            LogPrint(&g_Log, "%s\n", errors.c_str());
    }
    else if (FAILED(hr = device->CreatePixelShader(static_cast<const DWORD*>(code->GetBufferPointer()),
                                                   &m_pShader)))
    {
        LogPrint(&g_Log, "Failed to create pixel shader.\n");
    }
    SafeRelease(code);
    return hr;
}

// Returns the code it was given, so callers can log and leave in one statement. One flag serves
// all messages: once it is set, a failure repeated on each frame no longer fills the log, and a
// different one stays silent too.
HRESULT DesktopOutput::Fail(HRESULT hr, const char* message)
{
    if (!m_bRenderError)
    {
        LogPrint(&g_Log, "%s", message);
        m_bRenderError = true;
    }
    return hr;
}

// The surface left in ppConverted carries a reference that the caller releases. It can be set even
// when the call fails, so PresentFrame releases it in both cases.
HRESULT DesktopOutput::ConvertFrameWithShader(IDirect3DDevice9* device, IDirect3DSurface9* frame,
                                              IDirect3DSurface9** ppConverted)
{
    IDirect3DSurface9* frameLevel = nullptr;
    HRESULT hr = m_pFrameTexture->GetSurfaceLevel(0, &frameLevel);
    // A plain render target surface cannot be sampled, so the frame is first copied into a texture
    // the shader can read.
    if (SUCCEEDED(hr))
        hr = device->StretchRect(frame, nullptr, frameLevel, nullptr, D3DTEXF_NONE);
    SafeRelease(frameLevel);
    if (FAILED(hr) || FAILED(hr = m_pConversionTexture->GetSurfaceLevel(0, ppConverted)))
        return Fail(hr, "Wallpaper render error: filed to get overlay render target surface.\n");
    IDirect3DSurface9* previous = nullptr;
    // GetRenderTarget adds a reference, which is dropped once the old target is back in place.
    device->GetRenderTarget(0, &previous);
    if (FAILED(hr = device->SetRenderTarget(0, *ppConverted)))
    {
        SafeRelease(previous);
        return Fail(hr,
                    "Wallpaper render error: failed to set render target or set depth stencil surface.\n");
    }
    CResourceManager* pManager = CResourceManager::Instance();
    pManager->PushStates();
    if (SUCCEEDED(device->BeginScene()))
    {
        device->SetPixelShader(m_pShader);
        DXUtil::DrawRect(device, static_cast<int>(m_nWidth), static_cast<int>(m_nHeight), m_pFrameTexture);
        device->SetPixelShader(nullptr);
        device->EndScene();
    }
    pManager->PopStates();
    if (previous)
    {
        device->SetRenderTarget(0, previous);
        previous->Release();
    }
    return S_OK;
}

// Call it outside BeginScene and EndScene: the conversion opens a scene of its own, and Direct3D 9
// scenes do not nest. Each early return releases the surfaces taken up to that point.
HRESULT DesktopOutput::PresentFrame(IDirect3DDevice9* device)
{
    HRESULT hr = device->TestCooperativeLevel();
    if (FAILED(hr))
        return Fail(hr, "Wallpaper render error: failed to test cooperative level.\n");
    if (!m_Manager.IsInitialized())
        return Fail(E_FAIL, "Wallpaper render error: render to desktop is not initialized.\n");
    IDirect3DSurface9* lockable = nullptr;
    if (FAILED(hr = m_pLockable->GetSurfaceLevel(0, &lockable)))
        return Fail(hr, "Wallpaper render error: failed to lock wallpaper lockable texture.\n");
    IDirect3DSurface9* frame = nullptr;
    if (FAILED(hr = device->GetRenderTarget(0, &frame)))
    {
        SafeRelease(lockable);
        return Fail(hr, "Wallpaper render error: failed to get render target.\n");
    }
    IDirect3DSurface9* source = frame;
    IDirect3DSurface9* converted = nullptr;
    // Setup creates the conversion texture last, so its presence means the frame texture exists as
    // well.
    if (m_pShader && m_pConversionTexture && SUCCEEDED(ConvertFrameWithShader(device, frame, &converted)))
        source = converted;
    hr = device->GetRenderTargetData(source, lockable);
    SafeRelease(converted);
    SafeRelease(frame);
    if (FAILED(hr))
    {
        SafeRelease(lockable);
        return Fail(hr, "Wallpaper render error: failed to get render target data.\n");
    }
    D3DLOCKED_RECT locked = {};
    if (FAILED(hr = lockable->LockRect(&locked, nullptr, D3DLOCK_READONLY)))
    {
        SafeRelease(lockable);
        return Fail(hr, "Wallpaper render error: failed to lock rect.\n");
    }
    // The presenters take rows 4 × width apart; the lock may pad them.
    const BYTE* bits = static_cast<const BYTE*>(locked.pBits);
    std::string packed;
    // For a width of 1366 a row holds 5464 bytes; with a pitch of 5504 the 40 bytes of padding are
    // dropped row by row.
    if (locked.Pitch != static_cast<INT>(m_nWidth * 4))
    {
        packed.resize(static_cast<size_t>(m_nWidth) * m_nHeight * 4);
        for (unsigned row = 0; row < m_nHeight; ++row)
            std::memcpy(&packed[static_cast<size_t>(row) * m_nWidth * 4],
                        bits + static_cast<size_t>(row) * locked.Pitch, static_cast<size_t>(m_nWidth) * 4);
        bits = reinterpret_cast<const BYTE*>(packed.data());
    }
    hr = m_Manager.Present(bits);
    // Without repacking, bits points into the locked memory, so the unlock waits until Present has
    // returned.
    lockable->UnlockRect();
    SafeRelease(lockable);
    if (FAILED(hr))
        Fail(hr, "Wallpaper render error: failed to present the frame.\n");

    // The key goes on one frame after the first, once the presenter has shown a picture.
    if (!m_bKeyApplied)
    {
        // If the flag starts out set, the first call only clears it, the second applies the key,
        // and later calls skip this block.
        if (m_bFirstKeyFrame)
        {
            m_bFirstKeyFrame = false;
        }
        else
        {
            m_Manager.SetColorKey();
            m_bKeyApplied = true;
        }
    }
    return hr;
}
