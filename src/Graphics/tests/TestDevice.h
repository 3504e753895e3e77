// The real Direct3D 9 device the render-core tests draw on: one window covering the
// screen and a HAL device bound to the resource manager, shared by every test.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TestSupport.h"

namespace TestDevice
{

// The shared device (created on first use; the test fails when there is none).
IDirect3DDevice9* Get();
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

// The back buffer's pixels as 0xAARRGGBB, row by row.
struct Pixels
{
    UINT width = 0;
    UINT height = 0;
    std::vector<std::uint32_t> data;

    std::uint32_t At(UINT x, UINT y) const { return data[y * width + x]; }
};
Pixels ReadBackBuffer();

// A managed 1 × 1 ... n × n texture filled with one colour.
IDirect3DTexture9* CreateSolidTexture(UINT size, D3DCOLOR color);

// Colour channels of a pixel compared within a tolerance.
bool ColorNear(std::uint32_t actual, std::uint32_t expected, int tolerance);
std::string ColorText(std::uint32_t color);

using ::LogMark;
using ::LogSince;

} // namespace TestDevice
