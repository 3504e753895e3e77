// The real Direct3D 9 device the drawing tests draw on, and the read-back of what they
// drew. One shared HAL device a test program, bound to the resource manager; tests that
// need a fresh one make an extra device of their own.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace TestDevice
{

// The window and back buffer of a device. A width of 0 covers the screen with a visible
// window, so that the front buffer a screenshot reads is exactly what the device drew.
struct Shape
{
    UINT width = 0;
    UINT height = 0;
    bool visible = true;
};
// A small hidden window, for programs that check what reaches the device rather than
// what reaches the screen.
constexpr Shape kSmallHidden = {128, 128, false};

// The shared device, created on first use in `shape` (the first call's shape holds for
// the whole program) and bound to the resource manager. Null, with a failure of the
// calling test, when no device can be had.
IDirect3DDevice9* Get(const Shape& shape = Shape());
// The device the resource manager is bound to: code under test draws with that one,
// whichever test bound it. The shared device (made in `shape`) when none is bound.
IDirect3DDevice9* Bound(const Shape& shape = Shape());
HWND GetWindow();
D3DPRESENT_PARAMETERS& GetPresentParameters();
UINT Width();
UINT Height();

// Resets the shared device through the resource manager, so that device and cache
// hold the defaults again; false when the reset failed.
bool ResetToDefaults();

// A second device on a window of its own, for tests that need a fresh one.
IDirect3DDevice9* CreateExtraDevice(bool depthBuffer, HWND* window);
void DestroyExtraDevice(IDirect3DDevice9* device, HWND window);
// Hands a device of the program's own over, to be drained and released with the shared
// one after the last test: a device still at work when the process exits can hang it.
void EndAfterTheLastTest(IDirect3DDevice9* device, HWND window);

// A surface's pixels as 0xAARRGGBB (alpha forced to 0xFF), row by row; an R16F surface
// (a depth image) as its red channel, 0..1 as 0..255. Empty when the surface cannot
// be read.
struct Pixels
{
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> data;

    std::uint32_t At(UINT x, UINT y) const { return data[y * width + x]; }
};
Pixels ReadSurface(IDirect3DDevice9* device, IDirect3DSurface9* surface);
// Render target 0 of `device`.
Pixels ReadRenderTarget(IDirect3DDevice9* device);
// The back buffer of the device's first swap chain, whatever render target is set.
Pixels ReadBackBuffer(IDirect3DDevice9* device);
// Render target 0 of the shared device.
Pixels ReadBackBuffer();

// An image file (PNG, JPEG, BMP...) scaled to width × height, as 0xAARRGGBB row by
// row; empty when it cannot be read.
std::vector<std::uint32_t> LoadImageFile(IDirect3DDevice9* device, const std::string& path, UINT width,
                                         UINT height);
// Mean absolute difference of two pictures of one size per colour channel, 0..255;
// 255 when the sizes differ or both are empty.
double MeanDifference(const std::vector<std::uint32_t>& a, const std::vector<std::uint32_t>& b);

// A managed 1 × 1 ... n × n texture filled with one colour.
IDirect3DTexture9* CreateSolidTexture(UINT size, D3DCOLOR color);

// Colour channels of a pixel compared within a tolerance.
bool ColorNear(std::uint32_t actual, std::uint32_t expected, int tolerance);
std::string ColorText(std::uint32_t color);

using ::LogMark;
using ::LogSince;

} // namespace TestDevice
