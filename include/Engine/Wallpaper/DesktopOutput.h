// The wallpaper's frames on the desktop when its window cannot sit behind the icons:
// each rendered frame is read back from the back buffer into system memory (through
// the overlay shader's conversion when the overlay takes YUV) and handed to the
// presenter of the RenderToDesktop manager.
#pragma once

#include <d3d9.h>

#include <cstddef>
#include <memory>
#include <string>

#include "Engine/Wallpaper/RenderToDesktop.h"

class DesktopOutput
{
public:
    DesktopOutput();
    ~DesktopOutput();
    DesktopOutput(const DesktopOutput&) = delete;
    DesktopOutput& operator=(const DesktopOutput&) = delete;

    // Makes the read-back texture, records the user's desktop settings and sets up a
    // presenter: the overlay where the driver offers one, else the GDI presenter.
    // A failure is logged and returned; the caller ends the wallpaper mode.
    HRESULT Setup(IDirect3DDevice9* device, unsigned width, unsigned height);
    // Reads the frame just rendered and presents it. A failure is logged once a run.
    HRESULT PresentFrame(IDirect3DDevice9* device);
    // Frees the device objects (before the device goes).
    void ReleaseDeviceObjects();
    RenderToDesktop& Manager() { return m_Manager; }

private:
    HRESULT LoadOverlayShader(IDirect3DDevice9* device);
    HRESULT ConvertFrameWithShader(IDirect3DDevice9* device, IDirect3DSurface9* frame,
                                   IDirect3DSurface9** ppConverted);
    HRESULT Fail(HRESULT hr, const char* message);

    RenderToDesktop m_Manager;
    unsigned m_nWidth = 0;
    unsigned m_nHeight = 0;
    IDirect3DTexture9* m_pLockable = nullptr;
    IDirect3DTexture9* m_pFrameTexture = nullptr;
    IDirect3DTexture9* m_pConversionTexture = nullptr;
    IDirect3DPixelShader9* m_pShader = nullptr;
    bool m_bRenderError = false;
    bool m_bKeyApplied = false;
    bool m_bFirstKeyFrame = true;
};

// Reads the overlay shader: "Overlay.psh" beside the program (or in `folder`, given
// with its trailing backslash), else its resource. A loose file that is empty or
// longer than kLongestOverlayShader is passed over with a log line. Empty when
// neither gives a text.
constexpr std::size_t kLongestOverlayShader = 64 * 1024;
std::string ReadOverlayShaderText();
std::string ReadOverlayShaderText(const std::string& folder);
