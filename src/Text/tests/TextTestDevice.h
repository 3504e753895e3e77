// The text tests' view of the shared test device (640 x 480 on a hidden window, bound
// to the resource manager): the back buffer read back, lit pixels counted, and
// pictures kept.
#pragma once

#include <d3d9.h>

#include <cstdint>
#include <string>
#include <vector>

namespace TextTestDevice
{

constexpr unsigned kWidth = 640;
constexpr unsigned kHeight = 480;

// The shared device; the calling test fails when none can be had.
IDirect3DDevice9* Get();

struct Pixels
{
    unsigned width = 0;
    unsigned height = 0;
    std::vector<std::uint32_t> data; // 0xRRGGBB

    std::uint32_t At(unsigned x, unsigned y) const { return data[y * width + x]; }
    // How many pixels of the rectangle (right and bottom exclusive) have some channel
    // above `threshold`.
    unsigned CountLit(int left, int top, int right, int bottom, unsigned threshold = 96) const;
    // The same for pixels near `colour` within the tolerance per channel.
    unsigned CountNear(int left, int top, int right, int bottom, std::uint32_t colour, int tolerance) const;
};

// Reads the back buffer and keeps it as a PNG of that name in the test's folder.
Pixels ReadBack(const std::string& pngName);

} // namespace TextTestDevice
