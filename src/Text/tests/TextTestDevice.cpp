/*
 * Reads the device's render target into memory, saves it as a PNG, and counts pixels by brightness
 * or colour, so a test can check a picture region by region. ReadBack gets the device from Get and
 * fills a Pixels; the counters then work on that copy alone.
 */
#include "TextTestDevice.h"

#include "TestDevice.h"

#include <d3dx9.h>

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace TextTestDevice
{

IDirect3DDevice9* Get()
{
    return TestDevice::Get({kWidth, kHeight, false});
}

// The loops clip the rectangle to the picture, so an empty Pixels counts 0. The comparison is
// strict: a channel of exactly 96 is not lit at threshold 96.
unsigned Pixels::CountLit(int left, int top, int right, int bottom, unsigned threshold) const
{
    unsigned count = 0;
    for (int y = std::max(0, top); y < bottom && y < static_cast<int>(height); ++y)
    {
        for (int x = std::max(0, left); x < right && x < static_cast<int>(width); ++x)
        {
            const std::uint32_t c = At(static_cast<unsigned>(x), static_cast<unsigned>(y));
            if (((c >> 16) & 0xFF) > threshold || ((c >> 8) & 0xFF) > threshold || (c & 0xFF) > threshold)
                ++count;
        }
    }
    return count;
}

unsigned Pixels::CountNear(int left, int top, int right, int bottom, std::uint32_t colour,
                           int tolerance) const
{
    unsigned count = 0;
    for (int y = std::max(0, top); y < bottom && y < static_cast<int>(height); ++y)
    {
        for (int x = std::max(0, left); x < right && x < static_cast<int>(width); ++x)
        {
            const std::uint32_t c = At(static_cast<unsigned>(x), static_cast<unsigned>(y));
            // One channel out of tolerance rejects the pixel: 0x608064 against 0x608060 differs by
            // 4 in blue, too far for a tolerance of 2.
            bool close = true;
            for (int shift : {0, 8, 16})
                close = close && std::abs(static_cast<int>((c >> shift) & 0xFF) -
                                          static_cast<int>((colour >> shift) & 0xFF)) <= tolerance;
            count += close ? 1 : 0;
        }
    }
    return count;
}

Pixels ReadBack(const std::string& pngName)
{
    Pixels pixels;
    IDirect3DDevice9* device = Get();
    IDirect3DSurface9* backBuffer = nullptr;
    if (!device || FAILED(device->GetRenderTarget(0, &backBuffer)))
        return pixels;
    D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, backBuffer, nullptr, nullptr);
    TestDevice::Pixels read = TestDevice::ReadSurface(device, backBuffer);
    // GetRenderTarget added a reference; it is dropped once the save and the read are done with
    // the surface.
    backBuffer->Release();
    pixels.width = read.width;
    pixels.height = read.height;
    pixels.data = std::move(read.data);
    // Clears the top byte, leaving plain 0xRRGGBB.
    for (std::uint32_t& pixel : pixels.data)
        pixel &= 0xFFFFFFu;
    return pixels;
}

} // namespace TextTestDevice
