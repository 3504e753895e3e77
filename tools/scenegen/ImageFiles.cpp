/*
 * Encodes images as DDS and BMP files in byte strings and decodes such files back to 8-bit RGBA.
 * On the way out, EncodeDds and EncodeDdsCube write one 128-byte header and then the levels of
 * each mip chain, largest first. On the way back, ReadDdsLayout turns the header into a DdsLayout
 * and compares the sizes with the string's length before DecodeDdsLevel reads pixels.
 * DecodeImageFile returns the top level only, with a cube's faces side by side, while
 * DecodeMipLevels returns every level of a flat image. The DXT work is left to CompressDxt and
 * DecompressDxt.
 */
#include "ImageFiles.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

#include "Dxt.h"

namespace scenegen
{
namespace
{

// Writes the low byte first whatever the machine's own byte order, as both file formats require.
void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        s.push_back(char((v >> (8 * i)) & 0xFF));
}
void Put16(std::string& s, uint16_t v)
{
    s.push_back(char(v & 0xFF));
    s.push_back(char(v >> 8));
}
// The caller must know that the string reaches to at + 4. The cast to uint8_t keeps a byte of 0x80
// or more from being sign-extended into the higher bits.
uint32_t Get32(const std::string& s, size_t at)
{
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i)
        v |= uint32_t(uint8_t(s[at + i])) << (8 * i);
    return v;
}

constexpr uint32_t kDdsCaps = 0x1, kDdsHeight = 0x2, kDdsWidth = 0x4, kDdsPitch = 0x8,
                   kDdsPixelFormat = 0x1000, kDdsMipCount = 0x20000, kDdsLinearSize = 0x80000;
constexpr uint32_t kPfAlpha = 0x1, kPfFourCC = 0x4, kPfRgb = 0x40, kPfLuminance = 0x20000;
constexpr uint32_t kFourCCDxt1 = 0x31545844, kFourCCDxt5 = 0x35545844; // "DXT1", "DXT5"
constexpr uint32_t kCapsComplex = 0x8, kCapsTexture = 0x1000, kCapsMipmap = 0x400000;
constexpr uint32_t kCaps2Cube = 0x200, kCaps2AllFaces = 0xFC00;

int BytesPerPixel(PixelFormat f)
{
    return f == PixelFormat::L8 ? 1 : 4;
}

bool IsDxt(PixelFormat f)
{
    return f == PixelFormat::Dxt1 || f == PixelFormat::Dxt5;
}

// Writes 4 bytes of magic and 31 values of 4 bytes, 128 in all. ReadDdsLayout reads fields at
// fixed offsets (height at 12, width at 16, mip count at 28), so a value added or dropped here
// shifts those after it.
void PutDdsHeader(std::string& s, int w, int h, int mips, PixelFormat f, bool cube)
{
    const bool dxt = IsDxt(f);
    s += "DDS ";
    Put32(s, 124);
    Put32(s, kDdsCaps | kDdsHeight | kDdsWidth | (dxt ? kDdsLinearSize : kDdsPitch) | kDdsPixelFormat |
                 kDdsMipCount);
    Put32(s, uint32_t(h));
    Put32(s, uint32_t(w));
    // Describes the top level alone: its whole size when compressed, 131072 bytes for 512x512
    // DXT1, or one row otherwise, 2048 bytes for 512 texels of 4 bytes.
    Put32(s, dxt ? uint32_t(DxtLevelBytes(w, h, f == PixelFormat::Dxt5)) : uint32_t(w * BytesPerPixel(f)));
    Put32(s, 0);
    Put32(s, uint32_t(mips));
    for (int i = 0; i < 11; ++i)
        Put32(s, 0);
    // Pixel format.
    Put32(s, 32);
    if (dxt)
    {
        Put32(s, kPfFourCC);
        Put32(s, f == PixelFormat::Dxt5 ? kFourCCDxt5 : kFourCCDxt1);
        for (int i = 0; i < 5; ++i)
            Put32(s, 0);
    }
    else if (f == PixelFormat::L8)
    {
        Put32(s, kPfLuminance);
        Put32(s, 0);
        Put32(s, 8);
        Put32(s, 0xFF);
        Put32(s, 0);
        Put32(s, 0);
        Put32(s, 0);
    }
    else
    {
        Put32(s, f == PixelFormat::Argb8 ? (kPfRgb | kPfAlpha) : kPfRgb);
        Put32(s, 0);
        Put32(s, 32);
        // These masks put blue in the lowest byte, so PutPixels writes blue, green, red, alpha.
        Put32(s, 0x00FF0000);
        Put32(s, 0x0000FF00);
        Put32(s, 0x000000FF);
        Put32(s, f == PixelFormat::Argb8 ? 0xFF000000u : 0u);
    }
    Put32(s, kCapsTexture | kCapsMipmap | kCapsComplex);
    Put32(s, cube ? (kCaps2Cube | kCaps2AllFaces) : 0);
    Put32(s, 0);
    Put32(s, 0);
    Put32(s, 0);
}

void PutPixels(std::string& s, const Image& img, PixelFormat f)
{
    if (IsDxt(f))
    {
        s += CompressDxt(img, f == PixelFormat::Dxt5);
        return;
    }
    for (int y = 0; y < img.Height(); ++y)
        for (int x = 0; x < img.Width(); ++x)
        {
            const Rgba& p = img.At(x, y);
            // L8 keeps the red channel alone, so a grey image must carry its value there.
            if (f == PixelFormat::L8)
                s.push_back(char(ToByte(p.r)));
            else
            {
                s.push_back(char(ToByte(p.b)));
                s.push_back(char(ToByte(p.g)));
                s.push_back(char(ToByte(p.r)));
                s.push_back(char(f == PixelFormat::Argb8 ? ToByte(p.a) : 255));
            }
        }
}

} // namespace

namespace
{
// Gives every smaller level the top level's distribution of alpha: the texel of a level
// that ranks at a given share of its texels by alpha takes the top level's alpha at
// that share. So each level lets the same share of texels through an alpha test at any
// reference, and those texels stay as opaque as the top level's. (Scaling alpha alone
// keeps the share at one reference, but the passing texels of the small levels then sit
// just above it; drawn blended, or modulated by a colour's alpha, the leaves fade to
// nothing in the distance.)
void KeepAlphaDistribution(std::vector<Image>& chain)
{
    std::vector<float> top;
    for (int y = 0; y < chain[0].Height(); ++y)
        for (int x = 0; x < chain[0].Width(); ++x)
            top.push_back(chain[0].At(x, y).a);
    std::sort(top.begin(), top.end());
    for (size_t i = 1; i < chain.size(); ++i)
    {
        Image& level = chain[i];
        const size_t count = size_t(level.Width()) * size_t(level.Height());
        // Sorts texel indices rather than texels: the colours stay in place and only alpha is
        // rewritten, once the sort no longer reads it.
        std::vector<size_t> order(count);
        for (size_t k = 0; k < count; ++k)
            order[k] = k;
        // Equal alphas keep their place in the level, so the result does not depend on
        // the sort's whims.
        std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) {
            return level.At(int(a % size_t(level.Width())), int(a / size_t(level.Width()))).a <
                   level.At(int(b % size_t(level.Width())), int(b / size_t(level.Width()))).a;
        });
        for (size_t rank = 0; rank < count; ++rank)
        {
            const size_t k = order[rank];
            // The half puts each rank at the middle of its share. With 65536 top texels and a
            // level of 4, ranks 0 to 3 take entries 8192, 24576, 40960 and 57344; the 1x1 level
            // takes entry 32768, the median.
            const size_t at = std::min(top.size() - 1, size_t((double(rank) + 0.5) / double(count) * double(top.size())));
            level.At(int(k % size_t(level.Width())), int(k / size_t(level.Width()))).a = top[at];
        }
    }
}
} // namespace

std::string EncodeDds(const Image& image, PixelFormat format, bool alphaTested)
{
    std::vector<Image> chain = image.MipChain();
    if (alphaTested)
        KeepAlphaDistribution(chain);
    std::string s;
    PutDdsHeader(s, image.Width(), image.Height(), int(chain.size()), format, false);
    for (const Image& level : chain)
        PutPixels(s, level, format);
    return s;
}

std::string EncodeDdsCube(const std::array<Image, 6>& faces, PixelFormat format)
{
    std::string s;
    std::vector<Image> first = faces[0].MipChain();
    // One header serves all six faces, sized from the first, so the others must have the same
    // size. Each face is followed by its own smaller levels before the next begins, which is the
    // order DecodeImageFile steps through.
    PutDdsHeader(s, faces[0].Width(), faces[0].Height(), int(first.size()), format, true);
    for (const Image& face : faces)
        for (const Image& level : face.MipChain())
            PutPixels(s, level, format);
    return s;
}

std::string EncodeBmp(const Image& image)
{
    int w = image.Width(), h = image.Height();
    // Rows are padded to a multiple of 4 bytes: 5 texels take 15 bytes and round up to 16, (15 +
    // 3) & ~3.
    int row = (w * 3 + 3) & ~3;
    std::string s;
    s += "BM";
    Put32(s, uint32_t(54 + row * h));
    Put32(s, 0);
    Put32(s, 54);
    Put32(s, 40);
    Put32(s, uint32_t(w));
    Put32(s, uint32_t(h));
    Put16(s, 1);
    Put16(s, 24);
    Put32(s, 0);
    Put32(s, uint32_t(row * h));
    Put32(s, 2835);
    Put32(s, 2835);
    Put32(s, 0);
    Put32(s, 0);
    // A positive height in a BMP means that the bottom row comes first. Alpha is not written.
    for (int y = h - 1; y >= 0; --y)
    {
        for (int x = 0; x < w; ++x)
        {
            const Rgba& p = image.At(x, y);
            s.push_back(char(ToByte(p.b)));
            s.push_back(char(ToByte(p.g)));
            s.push_back(char(ToByte(p.r)));
        }
        for (int i = w * 3; i < row; ++i)
            s.push_back(0);
    }
    return s;
}

namespace
{
// What the DDS header says, in the form the decoders need. `faceBytes` covers one face with all
// its mip levels, so face f starts at 128 + faceBytes * f.
struct DdsLayout
{
    uint32_t w = 0, h = 0, levels = 1;
    int faces = 1;
    int bpp = 4; // 0 for block-compressed
    bool alpha = false;
    std::string format;
    size_t faceBytes = 0;

    size_t LevelBytes(uint32_t lw, uint32_t lh) const
    {
        return bpp ? size_t(lw) * lh * bpp : DxtLevelBytes(int(lw), int(lh), alpha);
    }
};

// Needs at least 128 bytes in `bytes`, which the callers check, and a fresh `l`, because faceBytes
// is added to. On false, `error` says why.
bool ReadDdsLayout(const std::string& bytes, DdsLayout& l, std::string& error)
{
    l.h = Get32(bytes, 12);
    l.w = Get32(bytes, 16);
    const uint32_t mips = Get32(bytes, 28);
    const uint32_t pfFlags = Get32(bytes, 80), fourcc = Get32(bytes, 84), bits = Get32(bytes, 88);
    l.faces = (Get32(bytes, 112) & kCaps2Cube) ? 6 : 1;
    // A side of 16384 = 2^14 has 15 levels down to 1, so no full chain within the size limit is
    // longer.
    if (l.w == 0 || l.h == 0 || l.w > 16384 || l.h > 16384 || mips > 15)
    {
        error = "DDS sizes out of range";
        return false;
    }
    if (fourcc == kFourCCDxt1 || fourcc == kFourCCDxt5)
    {
        l.bpp = 0;
        l.alpha = fourcc == kFourCCDxt5;
        l.format = l.alpha ? "DXT5" : "DXT1";
    }
    else if (fourcc == 0 && (bits == 32 || bits == 8))
    {
        l.bpp = int(bits / 8);
        l.alpha = (pfFlags & kPfAlpha) != 0;
        l.format = l.bpp == 1 ? "L8" : (l.alpha ? "A8R8G8B8" : "X8R8G8B8");
    }
    else
    {
        error = "unsupported DDS pixel format";
        return false;
    }
    l.levels = std::max<uint32_t>(mips, 1);
    for (uint32_t i = 0, lw = l.w, lh = l.h; i < l.levels; ++i)
    {
        l.faceBytes += l.LevelBytes(lw, lh);
        lw = std::max<uint32_t>(1, lw / 2);
        lh = std::max<uint32_t>(1, lh / 2);
    }
    // Exact equality keeps the decoders' later reads inside the string. A 4x4 DXT1 image with 3
    // levels takes one 8-byte block a level: 128 + 24 = 152 bytes.
    if (bytes.size() != 128 + l.faceBytes * l.faces)
    {
        error = "DDS size does not match its header";
        return false;
    }
    return true;
}

// One level at `offset` as 8-bit RGBA rows.
std::vector<uint8_t> DecodeDdsLevel(const std::string& bytes, size_t offset, uint32_t w, uint32_t h,
                                    const DdsLayout& l)
{
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    const uint8_t* src = reinterpret_cast<const uint8_t*>(bytes.data()) + offset;
    if (l.bpp == 0)
    {
        DecompressDxt(src, int(w), int(h), l.alpha, rgba.data());
        return rgba;
    }
    for (size_t i = 0; i < size_t(w) * h; ++i)
    {
        const uint8_t* p = src + i * l.bpp;
        uint8_t* q = &rgba[i * 4];
        // Grey is spread over three channels; 32-bit texels turn from BGRA order to RGBA. Formats
        // without alpha read as opaque.
        if (l.bpp == 1)
            q[0] = q[1] = q[2] = p[0], q[3] = 255;
        else
            q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = l.alpha ? p[3] : 255;
    }
    return rgba;
}
} // namespace

bool DecodeImageFile(const std::string& bytes, DecodedImage& out, std::string& error)
{
    // A failure leaves `out` in this default state, because its fields are set only after the
    // checks.
    out = DecodedImage();
    if (bytes.size() >= 128 && bytes.compare(0, 4, "DDS ") == 0)
    {
        DdsLayout l;
        if (!ReadDdsLayout(bytes, l, error))
            return false;
        // A cube becomes one strip, six faces wide: 256x256 faces give 1536x256.
        out.width = int(l.w) * l.faces;
        out.height = int(l.h);
        out.mipLevels = int(Get32(bytes, 28));
        out.cube = l.faces == 6;
        out.format = l.format;
        out.rgba.resize(size_t(out.width) * l.h * 4);
        for (int f = 0; f < l.faces; ++f)
        {
            const std::vector<uint8_t> face = DecodeDdsLevel(bytes, 128 + l.faceBytes * f, l.w, l.h, l);
            for (uint32_t y = 0; y < l.h; ++y)
                std::memcpy(&out.rgba[(size_t(y) * out.width + f * l.w) * 4], &face[size_t(y) * l.w * 4],
                            size_t(l.w) * 4);
        }
        return true;
    }
    if (bytes.size() >= 54 && bytes.compare(0, 2, "BM") == 0)
    {
        // Read as signed so that a negative height, a BMP stored top row first, is refused below
        // rather than taken for a huge one.
        int32_t w = int32_t(Get32(bytes, 18)), h = int32_t(Get32(bytes, 22));
        uint32_t offset = Get32(bytes, 10);
        uint16_t bits = uint16_t(uint8_t(bytes[28]) | (uint8_t(bytes[29]) << 8));
        if (bits != 24 || w <= 0 || h <= 0 || w > 16384 || h > 16384)
        {
            error = "unsupported BMP";
            return false;
        }
        size_t row = (size_t(w) * 3 + 3) & ~size_t(3);
        if (bytes.size() < offset + row * h)
        {
            error = "BMP shorter than its header says";
            return false;
        }
        out.width = w;
        out.height = h;
        out.mipLevels = 1;
        out.format = "BMP24";
        out.rgba.resize(size_t(w) * h * 4);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
            {
                const uint8_t* p =
                    reinterpret_cast<const uint8_t*>(bytes.data()) + offset + (h - 1 - y) * row + x * 3;
                uint8_t* q = &out.rgba[(size_t(y) * w + x) * 4];
                q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = 255;
            }
        return true;
    }
    error = "neither DDS nor BMP";
    return false;
}

bool DecodeMipLevels(const std::string& bytes, std::vector<DecodedImage>& levels)
{
    levels.clear();
    std::string error;
    // Anything but a DDS goes through DecodeImageFile, so a BMP counts as a single level.
    if (bytes.size() < 128 || bytes.compare(0, 4, "DDS ") != 0)
    {
        DecodedImage one;
        if (!DecodeImageFile(bytes, one, error) || one.cube)
            return false;
        levels.push_back(std::move(one));
        return true;
    }
    DdsLayout l;
    if (!ReadDdsLayout(bytes, l, error) || l.faces != 1)
        return false;
    size_t offset = 128;
    for (uint32_t i = 0, lw = l.w, lh = l.h; i < l.levels; ++i)
    {
        DecodedImage level;
        level.width = int(lw);
        level.height = int(lh);
        level.mipLevels = 1;
        level.format = l.format;
        level.rgba = DecodeDdsLevel(bytes, offset, lw, lh, l);
        levels.push_back(std::move(level));
        // Steps by the stored size, not the decoded one: a 2x2 DXT1 level takes 8 bytes and
        // decodes to 16.
        offset += l.LevelBytes(lw, lh);
        lw = std::max<uint32_t>(1, lw / 2);
        lh = std::max<uint32_t>(1, lh / 2);
    }
    return true;
}

bool WriteFile(const std::string& path, const std::string& bytes)
{
    // Binary mode keeps line-feed bytes from being expanded on Windows. A failed open makes the
    // write fail too, so the one test at the end covers both.
    std::ofstream f(path, std::ios::binary);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    return bool(f);
}

bool ReadFile(const std::string& path, std::string& bytes)
{
    std::ifstream f(path, std::ios::binary);
    // `bytes` is left untouched when the file does not open.
    if (!f)
        return false;
    std::ostringstream ss;
    ss << f.rdbuf();
    bytes = ss.str();
    return true;
}

} // namespace scenegen
