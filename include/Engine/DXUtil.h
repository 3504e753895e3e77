// Direct3D helpers shared by the application frame and the overlays: screen-space
// quads with fixed blend set-ups, a full-screen rectangle from the shared buffers,
// the display gamma ramp, projection of a world point to pixels, the application
// stopwatch, and a few registry, text and fog utilities. Every state change goes
// through the resource manager's cache. Main thread only.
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

// --- Application stopwatch --------------------------------------------------------

enum StopwatchCommand : DWORD
{
    StopwatchStart = 1,
    StopwatchStop = 2,
    StopwatchGetAppTime = 5,
};

// A stopwatch on the performance counter (the millisecond clock where there is none).
class CStopwatch
{
public:
    // Start: the first start sets the time to 0; a start after a stop goes on from
    // the stopped time; a start while running changes nothing. Stop: the time stands
    // still. GetAppTime: seconds. Any other command: -1.
    float Command(DWORD command);

private:
    std::int64_t Now() const;

    bool m_bInitialised = false;
    std::int64_t m_Frequency = 1000;
    bool m_bCounter = false;
    bool m_bStarted = false;
    bool m_bStopped = false;
    std::int64_t m_BaseTime = 0;
    std::int64_t m_StopTime = 0;
    std::int64_t m_LastTime = 0;
};

// The one process-wide stopwatch of the message loop.
float Stopwatch(DWORD command);

// --- Fog, render target, text and trace utilities -------------------------------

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

// ANSI code page conversions; the output always ends in a zero within `count`
// characters. `count` -1 sizes the wide output by the text (length plus one).
void AnsiToWide(const char* text, wchar_t* wide, int count);
int WideToAnsi(const wchar_t* wide, char* text, int count);

// "file(line): message(hr=xxxxxxxx)" to the debugger output; returns `hr`.
HRESULT TraceHResult(const char* file, DWORD line, HRESULT hr, const char* message);

// The processor's time-stamp counter. (winnt.h defines a macro of this name, which
// would turn the function into a call of itself.)
#ifdef ReadTimeStampCounter
#undef ReadTimeStampCounter
#endif
std::uint64_t ReadTimeStampCounter();

// --- Registry values of an open key -------------------------------------------------

// These read into a caller's buffer of `size` bytes; on any failure the default is
// stored (cut to the buffer). They always return S_OK.
HRESULT RegReadString(HKEY key, const char* name, char* buffer, DWORD size, const char* defaultText);
HRESULT RegReadInt(HKEY key, const char* name, DWORD* value, DWORD defaultValue);
HRESULT RegReadBool(HKEY key, const char* name, BOOL* value, BOOL defaultValue);
HRESULT RegReadGuid(HKEY key, const char* name, GUID* value, const GUID& defaultValue);
// E_FAIL when the write fails.
HRESULT RegWriteString(HKEY key, const char* name, const char* text);
HRESULT RegWriteInt(HKEY key, const char* name, DWORD value);
HRESULT RegWriteBool(HKEY key, const char* name, BOOL value);
HRESULT RegWriteGuid(HKEY key, const char* name, const GUID& value);

} // namespace DXUtil

// True only for a 32-bit process on 64-bit Windows.
bool IsWow64();
