/*
 * Takes over the desktop by setting its own wallpaper and a key colour, passes frames to a
 * presenter that draws over that colour, and later gives the user's settings back. SaveWallpaper
 * has to run before ApplyWallpaper and SetColorKey, because restoring relies on what it recorded.
 * A presenter must be set before the key or a frame can be passed on. A process-wide pointer lets
 * the unhandled exception filter reach the manager, so the desktop is also restored when the
 * program crashes.
 */
#include "Engine/Wallpaper/RenderToDesktop.h"

#include <string>

#include "Engine/Utils/Log.h"

namespace
{
// The manager whose settings a crash puts back, and the filter that ran before ours.
RenderToDesktop* g_pCrashRestore = nullptr;
LPTOP_LEVEL_EXCEPTION_FILTER g_pfnPreviousFilter = nullptr;
// The filter may be installed only once: a second time, the previous filter would be this one, and
// it would call itself without end.
bool g_bFilterInstalled = false;

LONG WINAPI RestoreThenReport(EXCEPTION_POINTERS* pException)
{
    if (g_pCrashRestore)
    {
        RenderToDesktop* pManager = g_pCrashRestore;
        // Cleared before the restoration, so a fault inside it cannot start the restoration again.
        g_pCrashRestore = nullptr;
        pManager->RestoreAfterCrash();
    }
    return g_pfnPreviousFilter ? g_pfnPreviousFilter(pException) : EXCEPTION_CONTINUE_SEARCH;
}

std::string GetOwnWallpaperPath()
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A length of MAX_PATH means the path was cut off. It is then dropped, and the result is the
    // bare file name.
    std::string folder(path, length < MAX_PATH ? length : 0);
    const std::size_t slash = folder.rfind('\\');
    folder.erase(slash == std::string::npos ? 0 : slash + 1);
    return folder + "Background.bmp";
}
} // namespace

RenderToDesktop::RenderToDesktop() : m_strOwnWallpaper(GetOwnWallpaperPath()) {}

RenderToDesktop::~RenderToDesktop()
{
    Release();
}

HRESULT RenderToDesktop::SaveWallpaper()
{
    // Comes first because the desktop may still show what an earlier run set, and ReadCurrent
    // would take that for the user's choice.
    SavedDesktop::RestoreLeftOver(m_strOwnWallpaper);
    m_bSaved = false;
    // The background colour is captured before anything recolours it.
    m_Saved = SavedDesktop::ReadCurrent();
    m_Saved.background = SavedDesktop::UserBackground(m_Saved.background);
    if (!SavedDesktop::Write(m_Saved))
        LogPrint(&g_Log, "Failed to record the desktop settings; a killed run cannot restore them\n");
    m_bSaved = true;
    // Set only once the settings are complete, so the crash filter never works from a half-filled
    // record.
    g_pCrashRestore = this;
    if (!g_bFilterInstalled)
    {
        // The crash report's filter (installed at start-up) runs after ours.
        g_pfnPreviousFilter = SetUnhandledExceptionFilter(&RestoreThenReport);
        g_bFilterInstalled = true;
    }
    return S_OK;
}

void RenderToDesktop::KeepUserChanges()
{
    if (!m_bSaved)
        return;
    DesktopSettings current = SavedDesktop::ReadCurrent();
    // Still showing ours (a stop that could not give the desktop back): nothing new.
    if (current.wallpaper == m_strOwnWallpaper)
        return;
    // The key colour is ours and not a choice of the user, so the colour saved earlier stands in
    // for it.
    if (current.background == kWallpaperKeyColor)
        current.background = m_Saved.background;
    if (current.wallpaper == m_Saved.wallpaper && current.style == m_Saved.style &&
        current.styleExists == m_Saved.styleExists && current.background == m_Saved.background)
        return;
    m_Saved = current;
    if (!SavedDesktop::Write(m_Saved))
        LogPrint(&g_Log, "Failed to record the desktop settings; a killed run cannot restore them\n");
    LogPrint(&g_Log, "Desktop settings the user chose while stopped are kept\n");
}

HRESULT RenderToDesktop::ApplyWallpaper()
{
    HKEY key = nullptr;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, "Control Panel\\Desktop", 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE, nullptr, &key, nullptr) == ERROR_SUCCESS)
    {
        // The style is written before the wallpaper is set, because the shell reads it at that
        // moment. The length of 1 leaves out the terminating zero, as WriteStyle does.
        if (RegSetValueExA(key, "WallpaperStyle", 0, REG_SZ, reinterpret_cast<const BYTE*>("2"), 1) ==
            ERROR_SUCCESS)
            RegFlushKey(key);
        RegCloseKey(key);
    }
    SystemParametersInfoA(SPI_SETDESKWALLPAPER, 0, const_cast<char*>(m_strOwnWallpaper.c_str()),
                          SPIF_SENDCHANGE);
    InvalidateRect(nullptr, nullptr, TRUE);
    return S_OK;
}

// Leaves m_bSaved set, so the desktop can be taken over and restored again with the same record;
// Release is what ends its use.
HRESULT RenderToDesktop::RestoreWallpaper()
{
    if (!m_bSaved)
        return E_FAIL;
    SavedDesktop::Restore(m_Saved, m_strOwnWallpaper, m_bRecolourBackground);
    InvalidateRect(nullptr, nullptr, TRUE);
    return S_OK;
}

void RenderToDesktop::RestoreAfterCrash()
{
    if (!m_bSaved)
        return;
    SavedDesktop::Restore(m_Saved, m_strOwnWallpaper, m_bRecolourBackground);
    SavedDesktop::EraseOwn();
    LogPrint(&g_Log, "Desktop settings restored after the crash\n");
}

bool RenderToDesktop::WallpaperStyleDiffers() const
{
    const DesktopSettings current = SavedDesktop::ReadCurrent();
    // A missing style counts as different, even though there is no text to compare.
    return !(current.styleExists && current.style == "2");
}

bool RenderToDesktop::WallpaperChanged() const
{
    return SavedDesktop::ReadCurrent().wallpaper != m_strOwnWallpaper;
}

bool RenderToDesktop::BackgroundColorChanged() const
{
    return GetSysColor(COLOR_BACKGROUND) != m_KeyInUse;
}

HRESULT RenderToDesktop::CreateOverlayRenderer(unsigned width, unsigned height)
{
    m_bInitialized = false;
    auto overlay = std::make_unique<OverlayRenderer>();
    const HRESULT hr = overlay->Initialize(width, height);
    // On failure the new overlay is freed when this function returns. An earlier presenter stays
    // in place, but Present refuses it because the initialized flag was cleared above.
    if (SUCCEEDED(hr))
        SetPresenter(std::move(overlay));
    m_bRecolourBackground = true;
    return hr;
}

HRESULT RenderToDesktop::SetColorKey()
{
    // Set before the presenter is tested, so BackgroundColorChanged has the key to compare with
    // even when this call fails.
    m_KeyInUse = kWallpaperKeyColor;
    if (!m_pPresenter)
        return E_FAIL;
    const HRESULT hr = m_pPresenter->SetColorKey(m_KeyInUse);
    // The desktop is recoloured only after the overlay has accepted the key; otherwise the user
    // would see the bare key colour.
    if (hr == S_OK && m_bRecolourBackground)
    {
        const INT element = COLOR_BACKGROUND;
        if (!SetSysColors(1, &element, &m_KeyInUse))
            return E_FAIL;
    }
    return hr;
}

HRESULT RenderToDesktop::Present(const BYTE* bits)
{
    if (!m_pPresenter || !m_bInitialized)
        return E_FAIL;
    return m_pPresenter->Present(bits);
}

void RenderToDesktop::SetPresenter(std::unique_ptr<DesktopRenderer> presenter)
{
    m_pPresenter = std::move(presenter);
    m_bInitialized = m_pPresenter != nullptr;
}

void RenderToDesktop::EnableShaderConversion()
{
    if (m_pPresenter)
        m_pPresenter->SetShaderConversion(true);
}

void RenderToDesktop::Release()
{
    // The flag is cleared after restoring, so a second Release, such as the destructor's, does not
    // touch the desktop again.
    if (m_bSaved)
    {
        RestoreWallpaper();
        SavedDesktop::EraseOwn();
        m_bSaved = false;
    }
    // Dropped only after the restoration, so a crash during it still reaches RestoreAfterCrash. It
    // must not outlive this object, as the filter would then use a dead pointer.
    if (g_pCrashRestore == this)
        g_pCrashRestore = nullptr;
    if (m_pPresenter)
        m_pPresenter->Release();
    m_pPresenter.reset();
    m_bInitialized = false;
}
