// Helpers over DirectDraw 7 for the overlay output: capabilities, pixel formats,
// surfaces, the overlay's colour controls, and a GDI bitmap written as a BMP file.
// DirectDraw is not linked; the callers hand in the interfaces they created.
#pragma once

#include <ddraw.h>
#include <windows.h>

// True when every bit of `flags` is set in `value`.
bool HasFlags(DWORD value, DWORD flags);

// Position 0 to 31 of the lowest set bit of `mask`; 0 when no bit is set.
DWORD LowestSetBit(DWORD mask);
DWORD CountSetBits(DWORD mask);

// A negative value becomes 0, one above `maximum` becomes `maximum`.
long ClampToRange(long value, long maximum);

// The driver's capabilities, read into a cleared record of its own size. E_POINTER
// without an interface or a record.
HRESULT GetDirectDrawCaps(IDirectDraw7* directDraw, DDCAPS* caps);

// What the overlay output asks of the driver, as read from its capabilities.
struct OverlayCaps
{
    bool overlay = false;             // DDCAPS_OVERLAY
    bool stretch = false;             // DDCAPS_OVERLAYSTRETCH
    bool sourceKey = false;           // DDCKEYCAPS_SRCOVERLAY
    bool destinationKey = false;      // DDCKEYCAPS_DESTOVERLAY
    bool colorControlOverlay = false; // DDCAPS2_COLORCONTROLOVERLAY (bit 6)
    bool copyFourCC = false;          // DDCAPS2_COPYFOURCC (bit 15)
    float minimumStretch = 0.0f;      // the driver's factors are thousandths
    float maximumStretch = 0.0f;
    bool alignBoundaryDestination = false; // DDCAPS bits 1 to 4
    bool alignSizeDestination = false;
    bool alignBoundarySource = false;
    bool alignSizeSource = false;
    DWORD alignSizeDest = 0; // dwAlignSizeDest
};
// The record of `caps`, and the same read from the driver.
OverlayCaps OverlayCapsFrom(const DDCAPS& caps);
HRESULT GetOverlayCaps(IDirectDraw7* directDraw, OverlayCaps* out);
// True when the overlay, its stretching and the destination key are all there.
bool OverlayCapsSufficient(const OverlayCaps& caps);

// One channel of a pixel format: where its mask starts, its largest value and the
// bits it lacks of eight (negative for a deeper channel).
struct ChannelFormat
{
    DWORD position = 0;
    DWORD maximum = 0;
    int loss = 0;
};

// A pixel format with its channels taken apart.
struct PixelFormatRecord
{
    DDPIXELFORMAT format = {};
    ChannelFormat red, green, blue, alpha;
    DWORD bytesPerPixel = 0;
};
PixelFormatRecord DescribePixelFormat(const DDPIXELFORMAT& format);
// The format of `surface`, described. E_POINTER without a surface or a record.
HRESULT AnalysePixelFormat(IDirectDrawSurface7* surface, PixelFormatRecord* record);

// Fills the whole surface with 0.
HRESULT ClearSurface(IDirectDrawSurface7* surface);

// What CreateDirectDrawSurface makes.
enum DirectDrawSurfaceFlags : DWORD
{
    kSurfaceTexture = 0x1,  // a texture; with kSurfaceMipChain its mips down to 2 pixels
    kSurface3DDevice = 0x2, // a target of a 3D device
    kSurfaceRgb32 = 0x4,    // 32-bit RGB when no format is given
    kSurfaceSystemMemory = 0x8,
    kSurfacePrimary = 0x10,   // the primary (the size is the screen's)
    kSurfaceOverlay = 0x20,   // an overlay flip chain in video memory
    kSurfaceFlipChain = 0x40, // the primary with back buffers
    kSurfaceClear = 0x80,     // filled with 0 once made
    kSurfaceMipChain = 0x200,
};
// A surface as `flags` say, of `width` × `height` (not for the primary) in `format`
// (or 32-bit RGB with kSurfaceRgb32, or the display's) with `backBuffers` for a flip
// chain. DirectDraw's error when it refuses; E_POINTER without an interface or out. A
// clear that fails is logged and the surface kept.
HRESULT CreateDirectDrawSurface(IDirectDraw7* directDraw, DWORD width, DWORD height, DWORD flags,
                                DWORD backBuffers, const DDPIXELFORMAT* format, IDirectDrawSurface7** out);

// An overlay flip chain of one back buffer in video memory in "UYVY", else "YUY2",
// filled with 0: the index of the format made (0, 1) with the format in `format`, or
// -1 with a log line when the driver makes neither.
int CreateYuvOverlaySurface(IDirectDraw7* directDraw, DWORD width, DWORD height, DDPIXELFORMAT* format,
                            IDirectDrawSurface7** out);

// Steps one of the overlay's colour controls (a DDCOLOR_ flag) and writes it back
// clamped to DirectDraw's range: brightness 100 a step (0 to 10000), contrast and
// saturation 200 (0 to 20000), hue 1.8 degrees truncated (not clamped), sharpness a
// tenth (0 to 10), gamma 5 (0 to 500). The flags the controls were read with; 0 and
// nothing changed for no control, no step or no interface, or when they cannot be read.
DWORD AdjustColorControl(IDirectDrawColorControl* colorControl, DWORD control, int steps);

// Locks the whole surface for writing without waiting for the blitter: its memory and
// `*pitch`, or null when DirectDraw refuses.
void* LockSurface(IDirectDrawSurface7* surface, LONG* pitch);

// Writes `bitmap` (`width` × `height`, read through `deviceContext`) as a 24-bit BMP.
// The file is made only when the pixels could be read; false then, or when it cannot
// be written.
bool SaveBitmapFile(HDC deviceContext, const char* fileName, HBITMAP bitmap, int width, int height);
