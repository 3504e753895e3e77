/*
 * Reads the size an image file claims in its header, without decoding the picture, and refuses
 * claims that are empty or too large. ReadImageClaim resets the claim, picks a reader by the
 * leading bytes, and the reader either fills in the claim or gives a reason. ImageClaimRefusal
 * holds the claim against the limits and returns the reason, an empty string meaning acceptance;
 * CheckImageClaim turns that into a yes or no and logs a refusal.
 */
#include "Engine/Utils/ImageHeader.h"

#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace
{

using Bytes = const unsigned char*;

unsigned U16LE(Bytes p)
{
    return p[0] | (p[1] << 8u);
}

unsigned U16BE(Bytes p)
{
    return (p[0] << 8u) | p[1];
}

std::uint32_t U32LE(Bytes p)
{
    // The top byte is widened before its shift: as a promoted int, a value of 0x80 or more would
    // run into the sign bit.
    return p[0] | (p[1] << 8u) | (p[2] << 16u) | (static_cast<std::uint32_t>(p[3]) << 24u);
}

std::uint32_t U32BE(Bytes p)
{
    return (static_cast<std::uint32_t>(p[0]) << 24u) | (p[1] << 16u) | (p[2] << 8u) | p[3];
}

// Lets a reader set the reason and fail in one return. Reasons are worded to follow the file's
// name in CheckImageClaim's message.
bool Short(std::string& why)
{
    why = "has a header cut short";
    return false;
}

// DDS_HEADER after the magic: size 124, flags, height, width, pitch, depth, mip count,
// 11 reserved, pixel format (size, flags, FourCC, bit count, 4 masks), caps 1 to 4.
bool ReadDds(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    // 4 bytes of magic and 124 of header; all the offsets below lie inside them.
    if (size < 128)
        return Short(why);
    constexpr std::uint32_t kFourCCFlag = 0x4;
    constexpr std::uint32_t kCubeMap = 0x200;
    constexpr std::uint32_t kVolume = 0x200000;
    claim.format = "DDS";
    claim.height = U32LE(p + 12);
    claim.width = U32LE(p + 16);
    const std::uint32_t caps2 = U32LE(p + 112);
    // The depth field counts only with the volume flag. A zero depth or mip count is taken as 1,
    // so it can't turn the byte product to zero.
    claim.depth = (caps2 & kVolume) ? std::max<std::uint32_t>(U32LE(p + 24), 1) : 1;
    claim.faces = (caps2 & kCubeMap) ? 6 : 1;
    claim.mipLevels = std::max<std::uint32_t>(U32LE(p + 28), 1);
    const std::uint32_t formatFlags = U32LE(p + 80);
    const std::uint32_t fourCC = U32LE(p + 84);
    const std::uint32_t bits = U32LE(p + 88);
    // Bits are rounded up to bytes: 15 gives 2, 24 gives 3, and 0 is raised to 1. The cap at 128
    // comes first so that adding 7 can't wrap. DXT and ATI blocks of 4 x 4 texels take 8 or 16
    // bytes, so 1 byte a texel is their upper bound.
    if (!(formatFlags & kFourCCFlag))
        claim.bytesPerTexel = std::max<std::uint32_t>((std::min<std::uint32_t>(bits, 128) + 7) / 8, 1);
    else if (std::memcmp(p + 84, "DXT", 3) == 0 || std::memcmp(p + 84, "ATI", 3) == 0)
        claim.bytesPerTexel = 1;
    else
        switch (fourCC) // Direct3D format numbers standing in the FourCC field
        {
        case 36:  // A16B16G16R16
        case 113: // A16B16G16R16F
        case 115: // G32R32F
            claim.bytesPerTexel = 8;
            break;
        case 116: // A32B32G32R32F
            claim.bytesPerTexel = 16;
            break;
        default:
            claim.bytesPerTexel = 4;
            break;
        }
    return true;
}

bool ReadPng(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    // After the 8-byte signature come the chunk's length, its type at 12, then width and height at
    // 16 and 20, which end at byte 24.
    if (size < 24 || std::memcmp(p + 12, "IHDR", 4) != 0)
        return Short(why);
    claim.format = "PNG";
    claim.width = U32BE(p + 16);
    claim.height = U32BE(p + 20);
    return true;
}

// The frame header (SOF0 to SOF15 without DHT, JPG and DAC) holds the size; markers
// before it are skipped by their lengths. A scan before any frame is no picture.
bool ReadJpeg(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    claim.format = "JPEG";
    // Starts behind the two bytes FF D8 that ReadImageClaim has matched.
    std::size_t i = 2;
    while (i < size)
    {
        if (p[i] != 0xFF)
        {
            why = "has no frame header where one is due";
            return false;
        }
        // Any number of FF fill bytes may stand before a marker code.
        while (i < size && p[i] == 0xFF)
            ++i;
        if (i >= size)
            break;
        const unsigned marker = p[i++];
        // These markers stand alone, with no length field to skip.
        if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7))
            continue;
        if (marker == 0xD9 || marker == 0xDA)
        {
            why = "has no frame header before its data";
            return false;
        }
        if (i + 2 > size)
            break;
        // The length counts its own two bytes but not the marker. With FF E0 00 10 at offset 2, i
        // is 4 here, and adding 16 leads to the next marker at 20.
        const unsigned length = U16BE(p + i);
        const bool frame = marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
        if (frame)
        {
            // From i on: length (2 bytes), precision (1), height (2), width (2), so 7 bytes must
            // be present.
            if (length < 8 || i + 7 > size)
                break;
            claim.height = U16BE(p + i + 3);
            claim.width = U16BE(p + i + 5);
            return true;
        }
        // A length below 2 doesn't even cover its own field; stepping by it would read length
        // bytes as a marker.
        if (length < 2)
        {
            why = "has a marker of impossible length";
            return false;
        }
        // This may pass the end of the data; the loop then stops and the header counts as cut
        // short.
        i += length;
    }
    return Short(why);
}

bool ReadBmp(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    if (size < 26)
        return Short(why);
    claim.format = "BMP";
    // The info header follows the 14-byte file header and starts with its own size. Size 12 is the
    // old form with 16-bit sides; the others are read as 32-bit signed sides.
    const std::uint32_t headerSize = U32LE(p + 14);
    if (headerSize == 12)
    {
        claim.width = U16LE(p + 18);
        claim.height = U16LE(p + 20);
        return true;
    }
    const std::int32_t width = static_cast<std::int32_t>(U32LE(p + 18));
    const std::int32_t height = static_cast<std::int32_t>(U32LE(p + 22));
    // A negative height is a picture stored top row first; its size is the same.
    claim.width = width < 0 ? 0u : static_cast<unsigned>(width);
    // INT32_MIN has no positive counterpart, so it becomes 0 and, like a negative width, is
    // refused later as an empty picture; -480 becomes 480.
    claim.height = height == INT32_MIN ? 0u : static_cast<unsigned>(height < 0 ? -height : height);
    return true;
}

// Whitespace- and comment-separated decimal numbers of a PPM or PFM text header.
bool ReadNumber(Bytes p, std::size_t size, std::size_t& i, std::uint64_t& value)
{
    // A comment is skipped up to its newline, which the next pass takes as white space.
    while (i < size && (std::isspace(p[i]) || p[i] == '#'))
    {
        if (p[i] == '#')
            while (i < size && p[i] != '\n')
                ++i;
        else
            ++i;
    }
    if (i >= size || !std::isdigit(p[i]))
        return false;
    value = 0;
    // Clamped at every digit, so a long run of digits stays at 0xFFFFFFFF instead of wrapping
    // round to a small, acceptable size. Callers can also narrow the value to 32 bits without
    // loss.
    for (; i < size && std::isdigit(p[i]); ++i)
        value = std::min<std::uint64_t>(value * 10 + (p[i] - '0'), 0xFFFFFFFFull);
    return true;
}

bool ReadNetpbm(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    claim.format = p[1] == 'F' || p[1] == 'f' ? "PFM" : "PPM";
    claim.bytesPerTexel = p[1] == 'F' || p[1] == 'f' ? 16 : 4;
    std::size_t i = 2;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    if (!ReadNumber(p, size, i, width) || !ReadNumber(p, size, i, height))
        return Short(why);
    claim.width = static_cast<unsigned>(width);
    claim.height = static_cast<unsigned>(height);
    return true;
}

// Radiance: text lines up to an empty one, then "-Y <height> +X <width>" (or another
// order of the axes).
bool ReadHdr(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    claim.format = "HDR";
    claim.bytesPerTexel = 16;
    // Only the first 64 KiB are searched for the blank line. The copy starts at p, so an index
    // into text is also valid for p.
    const std::string text(reinterpret_cast<const char*>(p), std::min<std::size_t>(size, 64u << 10));
    const std::size_t blank = text.find("\n\n");
    if (blank == std::string::npos)
        return Short(why);
    std::size_t i = blank + 2;
    std::uint64_t numbers[2] = {};
    for (std::uint64_t& number : numbers)
    {
        // Skips the axis names and signs: "-Y 512 +X 768" gives 512 as height, then 768 as width.
        while (i < text.size() && (text[i] == ' ' || text[i] == '+' || text[i] == '-' || text[i] == 'X' ||
                                   text[i] == 'Y'))
            ++i;
        if (!ReadNumber(p, text.size(), i, number))
            return Short(why);
    }
    claim.height = static_cast<unsigned>(numbers[0]);
    claim.width = static_cast<unsigned>(numbers[1]);
    return true;
}

// Targa has no signature: a header whose fields hold values a Targa file can have.
bool ReadTga(Bytes p, std::size_t size, ImageClaim& claim, std::string& why)
{
    // Needs at least 18 bytes, which ReadImageClaim has checked before it calls.
    const unsigned type = p[2];
    const unsigned bits = p[16];
    // Types 9 to 11 are the run-length coded forms of 1 to 3.
    const bool knownType = type == 1 || type == 2 || type == 3 || type == 9 || type == 10 || type == 11;
    const bool knownBits = bits == 8 || bits == 15 || bits == 16 || bits == 24 || bits == 32;
    if (size < 18 || p[1] > 1 || !knownType || !knownBits)
    {
        why = "is no picture of a format read here";
        return false;
    }
    claim.format = "TGA";
    claim.width = U16LE(p + 12);
    claim.height = U16LE(p + 14);
    return true;
}

} // namespace

bool ReadImageClaim(const void* data, std::size_t size, ImageClaim& claim, std::string& why)
{
    // Readers set only what their format states; the rest keeps ImageClaim's defaults, and nothing
    // is left from an earlier call.
    claim = ImageClaim();
    const Bytes p = static_cast<Bytes>(data);
    if (!p || size < 4)
        return Short(why);
    if (std::memcmp(p, "DDS ", 4) == 0)
        return ReadDds(p, size, claim, why);
    if (size >= 8 && std::memcmp(p, "\x89PNG\r\n\x1a\n", 8) == 0)
        return ReadPng(p, size, claim, why);
    if (p[0] == 0xFF && p[1] == 0xD8)
        return ReadJpeg(p, size, claim, why);
    if (p[0] == 'B' && p[1] == 'M')
        return ReadBmp(p, size, claim, why);
    // strchr also finds the terminating zero, so a zero second byte has to be ruled out
    // separately.
    if (p[0] == 'P' && std::strchr("1234567Ff", p[1]) && p[1] && std::isspace(p[2]))
        return ReadNetpbm(p, size, claim, why);
    if (std::memcmp(p, "#?", 2) == 0)
        return ReadHdr(p, size, claim, why);
    // Targa comes last: it has no signature, so it is tried only when the others don't match.
    if (size < 18)
        return Short(why);
    return ReadTga(p, size, claim, why);
}

unsigned FullMipChainLength(unsigned width, unsigned height, unsigned depth)
{
    // Halves the longest side down to 1: 256 x 64 runs 256, 128 and so on to 1, which is 9 levels.
    // Sides of zero still give 1.
    unsigned levels = 1;
    for (unsigned side = std::max({width, height, depth}); side > 1; side >>= 1)
        ++levels;
    return levels;
}

std::string ImageClaimRefusal(const void* data, std::size_t size, unsigned largestSide)
{
    // 0 means the caller has no limit of its own; a larger limit than kLargestImageSide is lowered
    // to it.
    const unsigned side = largestSide == 0 ? kLargestImageSide : std::min(largestSide, kLargestImageSide);
    ImageClaim claim;
    std::string why;
    if (!ReadImageClaim(data, size, claim, why))
        return why;
    // The first factor makes the whole product 64-bit: 65536 x 65536 texels of 4 bytes are
    // 17179869184, which would be 0 in 32 bits.
    const std::uint64_t bytes =
        std::uint64_t{claim.width} * claim.height * claim.depth * claim.faces * claim.bytesPerTexel;
    // Tested before the limits, because an empty picture has 0 bytes and would pass them.
    if (claim.width == 0 || claim.height == 0)
        return FormatString("claims an empty %s picture (%u x %u pixels)", claim.format, claim.width,
                            claim.height);
    if (claim.width > side || claim.height > side || claim.depth > side)
        return FormatString("claims a %s picture of %u x %u pixels%s, larger than %u on a side", claim.format,
                            claim.width, claim.height, claim.depth > 1 ? " in slices" : "", side);
    if (bytes > kLargestImageBytes)
        return FormatString("claims a %s picture of %llu bytes, more than %llu", claim.format,
                            static_cast<unsigned long long>(bytes),
                            static_cast<unsigned long long>(kLargestImageBytes));
    // A 4 x 4 picture has at most 3 levels (4, 2, 1), so a claim of 4 is refused.
    const unsigned levels = FullMipChainLength(claim.width, claim.height, claim.depth);
    if (claim.mipLevels > levels)
        return FormatString("claims a %s picture of %u x %u pixels in %lu mip levels, more than its %u",
                            claim.format, claim.width, claim.height,
                            static_cast<unsigned long>(claim.mipLevels), levels);
    return std::string();
}

bool CheckImageClaim(const void* data, std::size_t size, const char* what, const std::string& name,
                     unsigned largestSide)
{
    const std::string why = ImageClaimRefusal(data, size, largestSide);
    if (why.empty())
        return true;
    LogPrint(&g_Log, "%s: \"%s\" %s; it is not loaded\n", what, name.c_str(), why.c_str());
    return false;
}
