// The desktop output of the wallpaper: owns the presenter and the user's desktop
// settings (wallpaper path, wallpaper style, background colour) that the output
// replaces while it runs, and puts them back.
//
// The user's settings are recorded under HKEY_CURRENT_USER before anything is changed
// and the record is erased only when they are back, so a run that was killed outright
// leaves the record for the next start to restore from; a crash restores them in the
// process's exception filter before the crash report takes over.
#pragma once

#include <windows.h>

#include <memory>
#include <string>

#include "Engine/Wallpaper/DesktopRenderer.h"

// What the output changes and gives back.
struct DesktopSettings
{
    std::string wallpaper;
    std::string style;
    bool styleExists = false;
    COLORREF background = 0;
};

namespace SavedDesktop
{
// The record's key under HKEY_CURRENT_USER.
extern const char* const kKey;
bool Write(const DesktopSettings& settings);
// False when there is no complete record.
bool Read(DesktopSettings* pSettings);
void Erase();
// Erases the record only when this process wrote it.
void EraseOwn();
// The settings as the desktop has them now.
DesktopSettings ReadCurrent();
// `seen` unless it is the key colour, which is never the user's: seen as the desktop
// colour (left by a killed run, or in a view of the colours that this process took
// before another run gave them back), the user's stored colour stands in for it.
COLORREF UserBackground(COLORREF seen);
// Puts `saved` back where the desktop still shows what the output set (the own
// wallpaper `ownWallpaper` and the key colour); a change the user made meanwhile stays.
void Restore(const DesktopSettings& saved, const std::string& ownWallpaper, bool recolour);
// Restores and erases a record that an earlier run left behind; true when there was one.
bool RestoreLeftOver(const std::string& ownWallpaper);
} // namespace SavedDesktop

class RenderToDesktop
{
public:
    RenderToDesktop();
    ~RenderToDesktop();
    RenderToDesktop(const RenderToDesktop&) = delete;
    RenderToDesktop& operator=(const RenderToDesktop&) = delete;

    // Restores what an earlier run left, records the user's settings and arms the
    // crash restore. Always S_OK; a record that cannot be written is logged.
    HRESULT SaveWallpaper();
    // A start after a stop: what the user chose for the desktop meanwhile (another
    // wallpaper, say, which stopped the wallpaper in the first place) becomes what the
    // next stop and the end give back.
    void KeepUserChanges();
    // Shows the own "Background.bmp" stretched (style "2").
    HRESULT ApplyWallpaper();
    HRESULT RestoreWallpaper();
    // The key colour on the presenter and, with recolouring, as the desktop background.
    HRESULT SetColorKey();
    HRESULT Present(const BYTE* bits);
    bool WallpaperStyleDiffers() const;
    // The desktop shows another wallpaper than the own "Background.bmp".
    bool WallpaperChanged() const;
    // The desktop background is another colour than the key in use.
    bool BackgroundColorChanged() const;
    // Makes an overlay presenter of `width` × `height` the current one when it can be
    // initialised (the manager is then initialised); its error otherwise, the earlier
    // presenter kept and the manager not initialised. Either way the background may be
    // recoloured from now on.
    HRESULT CreateOverlayRenderer(unsigned width, unsigned height);
    // The end of the run: the settings are back, the record is erased, the presenter freed.
    void Release();

    // Takes the presenter over; the manager is then initialised.
    void SetPresenter(std::unique_ptr<DesktopRenderer> presenter);
    DesktopRenderer* Presenter() const { return m_pPresenter.get(); }
    void EnableShaderConversion();
    bool IsInitialized() const { return m_bInitialized; }
    void SetRecolourBackground(bool recolour) { m_bRecolourBackground = recolour; }
    const std::string& OwnWallpaperPath() const { return m_strOwnWallpaper; }

    // The crash path: puts the settings back without touching the presenter.
    void RestoreAfterCrash();

private:
    bool m_bInitialized = false;
    std::unique_ptr<DesktopRenderer> m_pPresenter;
    bool m_bSaved = false;
    DesktopSettings m_Saved;
    std::string m_strOwnWallpaper;
    DWORD m_KeyInUse = 0;
    bool m_bRecolourBackground = false;
};
