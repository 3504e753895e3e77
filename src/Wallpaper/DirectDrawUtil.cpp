/*
 * Wraps the DirectDraw 7 calls an overlay needs, plus a colour control step and a bitmap writer.
 * Driver capabilities are read into a raw DDCAPS, reduced to a record and then judged by one test.
 * Surfaces come from one function that turns a set of flags into a surface description, and the
 * overlay creator calls it once per candidate format until one is accepted. Apart from the log, no
 * state is kept between calls, and the interfaces returned belong to the caller.
 */
#include "Engine/Wallpaper/DirectDrawUtil.h"

#include <cstdio>
#include <vector>

#include "Engine/Utils/Log.h"

namespace
{
// The order is the order of preference. CreateYuvOverlaySurface returns an index into this table,
// so moving an entry changes what its result means.
const DWORD kOverlayFourCCs[2] = {MAKEFOURCC('U', 'Y', 'V', 'Y'), MAKEFOURCC('Y', 'U', 'Y', '2')};

// Splits a channel mask into shift, largest value and bits lost against 8. Mask 0xF800 has five
// bits from bit 11 up: position 11, maximum 31, loss 3. An empty mask gives 0, 0 and 8.
ChannelFormat ChannelOf(DWORD mask)
{
    ChannelFormat channel;
    const DWORD bits = CountSetBits(mask);
    channel.position = LowestSetBit(mask);
    // The one is 64 bits wide because a mask of 32 set bits would otherwise shift a 32-bit value
    // by its full width, which is undefined.
    channel.maximum = static_cast<DWORD>((1ull << bits) - 1);
    channel.loss = 8 - static_cast<int>(bits);
    return channel;
}

// The mip levels of a chain from the larger side down to 2 pixels; at least one.
DWORD MipLevelsDownToTwo(DWORD width, DWORD height)
{
    DWORD levels = 0;
    // A side of 800 counts 800, 400, 200, 100, 50, 25, 12, 6 and 3, so nine levels; the next half
    // is 1 and ends the loop.
    for (DWORD size = width > height ? width : height; size >= 2; size /= 2)
        ++levels;
    return levels ? levels : 1;
}

// Stores the low bytes of the value, lowest first: 54 in four bytes becomes 36 00 00 00 in hex.
// The buffer must already reach past the last byte, since nothing is grown here, and size must not
// exceed 4.
void PutLittleEndian(std::vector<BYTE>& bytes, std::size_t at, DWORD value, int size)
{
    for (int i = 0; i < size; ++i)
        bytes[at + i] = static_cast<BYTE>(value >> (8 * i));
}
} // namespace

bool HasFlags(DWORD value, DWORD flags)
{
    // All the asked bits must be set, not just one of them; asking for no bits gives true.
    return (value & flags) == flags;
}

DWORD LowestSetBit(DWORD mask)
{
    // Without this test the loop below would never end, as an empty mask has no bit to shift down.
    // The result is the same 0 as for a mask that starts at bit 0.
    if (!mask)
        return 0;
    DWORD position = 0;
    while (!(mask & 1))
    {
        mask >>= 1;
        ++position;
    }
    return position;
}

DWORD CountSetBits(DWORD mask)
{
    DWORD count = 0;
    // Each turn clears the lowest set bit, so the loop runs once per set bit and not once per
    // position.
    for (; mask; mask &= mask - 1)
        ++count;
    return count;
}

long ClampToRange(long value, long maximum)
{
    if (value < 0)
        return 0;
    return value > maximum ? maximum : value;
}

HRESULT GetDirectDrawCaps(IDirectDraw7* directDraw, DDCAPS* caps)
{
    if (!directDraw || !caps)
        return E_POINTER;
    *caps = DDCAPS();
    // GetCaps checks the size to know which structure it was given, so it is set after the zeroing
    // and before the call.
    caps->dwSize = sizeof(*caps);
    // The second argument would receive the software emulation's abilities; only those of the
    // hardware are asked for.
    return directDraw->GetCaps(caps, nullptr);
}

OverlayCaps OverlayCapsFrom(const DDCAPS& caps)
{
    OverlayCaps record;
    record.overlay = HasFlags(caps.dwCaps, DDCAPS_OVERLAY);
    record.stretch = HasFlags(caps.dwCaps, DDCAPS_OVERLAYSTRETCH);
    // Colour key abilities have a field of their own, apart from the general flags in dwCaps.
    record.sourceKey = HasFlags(caps.dwCKeyCaps, DDCKEYCAPS_SRCOVERLAY);
    record.destinationKey = HasFlags(caps.dwCKeyCaps, DDCKEYCAPS_DESTOVERLAY);
    record.colorControlOverlay = HasFlags(caps.dwCaps2, DDCAPS2_COLORCONTROLOVERLAY);
    record.copyFourCC = HasFlags(caps.dwCaps2, DDCAPS2_COPYFOURCC);
    // The driver gives stretch factors in thousandths: 1000 becomes 1.0, and 500 becomes 0.5.
    record.minimumStretch = static_cast<float>(caps.dwMinOverlayStretch) * 0.001f;
    record.maximumStretch = static_cast<float>(caps.dwMaxOverlayStretch) * 0.001f;
    record.alignBoundaryDestination = HasFlags(caps.dwCaps, DDCAPS_ALIGNBOUNDARYDEST);
    record.alignSizeDestination = HasFlags(caps.dwCaps, DDCAPS_ALIGNSIZEDEST);
    record.alignBoundarySource = HasFlags(caps.dwCaps, DDCAPS_ALIGNBOUNDARYSRC);
    record.alignSizeSource = HasFlags(caps.dwCaps, DDCAPS_ALIGNSIZESRC);
    record.alignSizeDest = caps.dwAlignSizeDest;
    return record;
}

HRESULT GetOverlayCaps(IDirectDraw7* directDraw, OverlayCaps* out)
{
    if (!out)
        return E_POINTER;
    DDCAPS caps;
    const HRESULT hr = GetDirectDrawCaps(directDraw, &caps);
    // The caller's record is written only on success, so a failure leaves its earlier content.
    if (SUCCEEDED(hr))
        *out = OverlayCapsFrom(caps);
    return hr;
}

bool OverlayCapsSufficient(const OverlayCaps& caps)
{
    // Stretching and a destination key are required because the overlay is scaled and shown only
    // where the primary surface holds the key colour. The other abilities are recorded but not
    // demanded.
    return caps.overlay && caps.stretch && caps.destinationKey;
}

PixelFormatRecord DescribePixelFormat(const DDPIXELFORMAT& format)
{
    PixelFormatRecord record;
    record.format = format;
    record.red = ChannelOf(format.dwRBitMask);
    record.green = ChannelOf(format.dwGBitMask);
    record.blue = ChannelOf(format.dwBBitMask);
    record.alpha = ChannelOf(format.dwRGBAlphaBitMask);
    // Whole bytes only: 32 bits give 4, and a format below 8 bits gives 0.
    record.bytesPerPixel = format.dwRGBBitCount / 8;
    return record;
}

HRESULT AnalysePixelFormat(IDirectDrawSurface7* surface, PixelFormatRecord* record)
{
    if (!surface || !record)
        return E_POINTER;
    DDPIXELFORMAT format = {};
    format.dwSize = sizeof(format);
    const HRESULT hr = surface->GetPixelFormat(&format);
    if (SUCCEEDED(hr))
        *record = DescribePixelFormat(format);
    return hr;
}

HRESULT ClearSurface(IDirectDrawSurface7* surface)
{
    if (!surface)
        return E_POINTER;
    DDBLTFX fill = {};
    fill.dwSize = sizeof(fill);
    fill.dwFillColor = 0;
    // Null rectangles mean the whole surface. DDBLT_WAIT keeps trying while the blitter is busy
    // instead of returning an error.
    return surface->Blt(nullptr, nullptr, nullptr, DDBLT_COLORFILL | DDBLT_WAIT, &fill);
}

// Kinds are tested in order: primary wins over overlay, and overlay over texture or plain. Width
// and height do not describe a primary surface, which takes the size of the display mode. On
// failure the output pointer is null.
HRESULT CreateDirectDrawSurface(IDirectDraw7* directDraw, DWORD width, DWORD height, DWORD flags,
                                DWORD backBuffers, const DDPIXELFORMAT* format, IDirectDrawSurface7** out)
{
    if (!directDraw || !out)
        return E_POINTER;
    *out = nullptr;
    DDSURFACEDESC2 description = {};
    description.dwSize = sizeof(description);
    description.dwFlags = DDSD_CAPS;
    DWORD& caps = description.ddsCaps.dwCaps;
    if (flags & kSurfacePrimary)
    {
        caps = DDSCAPS_PRIMARYSURFACE;
        if (flags & kSurfaceFlipChain)
        {
            caps |= DDSCAPS_FLIP | DDSCAPS_COMPLEX;
            description.dwFlags |= DDSD_BACKBUFFERCOUNT;
            description.dwBackBufferCount = backBuffers;
        }
    }
    else
    {
        description.dwFlags |= DDSD_WIDTH | DDSD_HEIGHT;
        description.dwWidth = width;
        description.dwHeight = height;
        if (flags & kSurfaceOverlay)
        {
            // An overlay is always a flip chain in video memory. With one back buffer the chain
            // holds two surfaces, one shown and one to draw on.
            caps = DDSCAPS_OVERLAY | DDSCAPS_FLIP | DDSCAPS_COMPLEX | DDSCAPS_VIDEOMEMORY;
            description.dwFlags |= DDSD_BACKBUFFERCOUNT;
            description.dwBackBufferCount = backBuffers;
        }
        else if (!(flags & kSurfaceTexture))
            caps = DDSCAPS_OFFSCREENPLAIN;
    }
    // A format given by the caller takes precedence over kSurfaceRgb32; with neither, DirectDraw
    // chooses the format. The size field is filled in here, so the caller's copy need not have it.
    if (format)
    {
        description.dwFlags |= DDSD_PIXELFORMAT;
        description.ddpfPixelFormat = *format;
        description.ddpfPixelFormat.dwSize = sizeof(DDPIXELFORMAT);
    }
    else if (flags & kSurfaceRgb32)
    {
        description.dwFlags |= DDSD_PIXELFORMAT;
        DDPIXELFORMAT& rgb = description.ddpfPixelFormat;
        rgb.dwSize = sizeof(rgb);
        rgb.dwFlags = DDPF_RGB;
        rgb.dwRGBBitCount = 32;
        rgb.dwRBitMask = 0xFF0000;
        rgb.dwGBitMask = 0xFF00;
        rgb.dwBBitMask = 0xFF;
    }
    // These additions come after the branches above because those assign the caps outright and
    // would wipe any bits set earlier.
    if (flags & kSurfaceTexture)
    {
        caps |= DDSCAPS_TEXTURE;
        if (flags & kSurfaceMipChain)
        {
            caps |= DDSCAPS_MIPMAP | DDSCAPS_COMPLEX;
            description.dwFlags |= DDSD_MIPMAPCOUNT;
            description.dwMipMapCount = MipLevelsDownToTwo(width, height);
        }
    }
    if (flags & kSurface3DDevice)
        caps |= DDSCAPS_3DDEVICE;
    if (flags & kSurfaceSystemMemory)
        caps |= DDSCAPS_SYSTEMMEMORY;

    const HRESULT hr = directDraw->CreateSurface(&description, out, nullptr);
    if (FAILED(hr))
    {
        *out = nullptr;
        return hr;
    }
    // The surface is made either way; a fill that fails leaves its first content.
    if ((flags & kSurfaceClear) && FAILED(ClearSurface(*out)))
        LogPrint(&g_Log, "A new DirectDraw surface could not be cleared.\n");
    return hr;
}

int CreateYuvOverlaySurface(IDirectDraw7* directDraw, DWORD width, DWORD height, DDPIXELFORMAT* format,
                            IDirectDrawSurface7** out)
{
    if (out)
        *out = nullptr;
    // Null arguments are tested in the loop condition, so they reach the same log line and -1 as a
    // driver that refuses both formats. Creating the surface is itself the test for support.
    for (int index = 0; directDraw && out && index < 2; ++index)
    {
        DDPIXELFORMAT yuv = {};
        yuv.dwSize = sizeof(yuv);
        yuv.dwFlags = DDPF_FOURCC;
        yuv.dwFourCC = kOverlayFourCCs[index];
        if (SUCCEEDED(CreateDirectDrawSurface(directDraw, width, height, kSurfaceOverlay | kSurfaceClear, 1,
                                              &yuv, out)))
        {
            if (format)
                *format = yuv;
            return index;
        }
    }
    LogPrint(&g_Log, "Error while creating overlay no overlay formats support.\n");
    return -1;
}

// Moves one control by a number of steps and returns the flags read from the driver, or 0 when
// nothing was asked or read. The return value does not tell whether the write succeeded.
DWORD AdjustColorControl(IDirectDrawColorControl* colorControl, DWORD control, int steps)
{
    if (!colorControl || !control || !steps)
        return 0;
    DDCOLORCONTROL values = {};
    values.dwSize = sizeof(values);
    if (FAILED(colorControl->GetColorControls(&values)))
        return 0;
    const DWORD read = values.dwFlags;
    switch (control)
    {
    case DDCOLOR_BRIGHTNESS:
        // A step is a hundredth of the range. From 750, ten steps down give -250, which is clamped
        // to 0.
        values.lBrightness = ClampToRange(values.lBrightness + 100L * steps, 10000);
        break;
    case DDCOLOR_CONTRAST:
        values.lContrast = ClampToRange(values.lContrast + 200L * steps, 20000);
        break;
    case DDCOLOR_HUE:
        // The fraction is cut off: one step adds 1 and five steps add 9, so five single steps move
        // less than one call with five.
        values.lHue += static_cast<LONG>(1.8 * steps);
        break;
    case DDCOLOR_SATURATION:
        values.lSaturation = ClampToRange(values.lSaturation + 200L * steps, 20000);
        break;
    case DDCOLOR_SHARPNESS:
        // Integer division: fewer than ten steps change nothing, and 25 steps add 2.
        values.lSharpness = ClampToRange(values.lSharpness + steps / 10, 10);
        break;
    case DDCOLOR_GAMMA:
        values.lGamma = ClampToRange(values.lGamma + 5L * steps, 500);
        break;
    default:
        return read;
    }
    // The flags name the fields the driver should take, so the other controls stay as they are.
    // The flags read were put aside before this.
    values.dwFlags = control;
    colorControl->SetColorControls(&values);
    return read;
}

// Returns the surface memory for writing; it must not be read. After a non-null result the caller
// must unlock the surface. The pitch is the byte distance between rows and can exceed the width in
// bytes.
void* LockSurface(IDirectDrawSurface7* surface, LONG* pitch)
{
    if (!surface)
        return nullptr;
    DDSURFACEDESC2 locked = {};
    locked.dwSize = sizeof(locked);
    if (FAILED(surface->Lock(nullptr, &locked, DDLOCK_WRITEONLY | DDLOCK_NOSYSLOCK, nullptr)) ||
        !locked.lpSurface)
        return nullptr;
    if (pitch)
        *pitch = locked.lPitch;
    return locked.lpSurface;
}

bool SaveBitmapFile(HDC deviceContext, const char* fileName, HBITMAP bitmap, int width, int height)
{
    if (!fileName || width <= 0 || height <= 0)
        return false;
    // GetDIBits pads every row to four bytes: the buffer and the sizes in the headers
    // count the padding, so any width fits.
    const DWORD rowBytes = (static_cast<DWORD>(width) * 3 + 3) & ~3u;
    // Computed in 64 bits so that a large bitmap cannot wrap before the limit is tested. A width
    // of 5 takes 16 bytes a row, so 5 by 3 takes 48.
    const unsigned long long imageBytes =
        static_cast<unsigned long long>(rowBytes) * static_cast<DWORD>(height);
    if (imageBytes > 0x7FFFFFFFull - 54)
        return false;
    BITMAPINFO info = {};
    info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
    info.bmiHeader.biWidth = width;
    info.bmiHeader.biHeight = height;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 24;
    info.bmiHeader.biCompression = BI_RGB;
    info.bmiHeader.biSizeImage = static_cast<DWORD>(imageBytes);
    std::vector<BYTE> file(54 + static_cast<std::size_t>(imageBytes));
    // Anything but the full number of rows is a failure. The target file is opened only later, so
    // a failed copy leaves an existing file untouched.
    if (GetDIBits(deviceContext, bitmap, 0, static_cast<UINT>(height), file.data() + 54, &info,
                  DIB_RGB_COLORS) != height)
        return false;
    file[0] = 'B';
    file[1] = 'M';
    // The header fields are placed byte by byte at their offsets, which avoids structure padding.
    // Fields not written stay zero from the vector's construction. A positive height marks the
    // rows as stored bottom up.
    PutLittleEndian(file, 2, static_cast<DWORD>(file.size()), 4);
    PutLittleEndian(file, 10, 54, 4);
    PutLittleEndian(file, 14, 40, 4);
    PutLittleEndian(file, 18, static_cast<DWORD>(width), 4);
    PutLittleEndian(file, 22, static_cast<DWORD>(height), 4);
    PutLittleEndian(file, 26, 1, 2);
    PutLittleEndian(file, 28, 24, 2);
    PutLittleEndian(file, 30, BI_RGB, 4);
    PutLittleEndian(file, 34, static_cast<DWORD>(imageBytes), 4);
    std::FILE* stream = std::fopen(fileName, "wb");
    if (!stream)
        return false;
    bool written = std::fwrite(file.data(), 1, file.size(), stream) == file.size();
    // Closing flushes buffered data, so a full disk may show up only here.
    if (std::fclose(stream) != 0)
        written = false;
    return written;
}
