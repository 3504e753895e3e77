// The size a picture file claims, read from its header before anything decodes it.
// A header of a few bytes can claim a picture of 65,536 pixels a side: the decoders
// then allocate gigabytes, run for minutes, or crash on sizes they never expected (a
// DDS that wide, a JPEG of 16,384 pixels and more, a run-length BMP that expands into
// gigabytes). Every path that hands a picture to a decoder (scene textures, loose
// textures and cubes, font pages, the logo, the settings program's preview) first asks
// CheckImageClaim, with the device's limit where there is a device.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// The widest and tallest picture decoded. The largest picture shipped is 2048 pixels a
// side; 8192 is four times that and the largest texture many Direct3D 9 devices take.
constexpr unsigned kLargestImageSide = 8192;
// The most bytes a decoded picture may take (all faces and slices of its top level, at
// the bytes a texel its format needs, 4 for the formats that are decoded to colour):
// an 8192 x 8192 picture of 64-bit colour, or a cube of 4096-pixel faces of 32-bit colour
// (the shipped environment cube is far smaller).
constexpr std::uint64_t kLargestImageBytes = 512ull << 20;

struct ImageClaim
{
    const char* format = ""; // "DDS", "PNG", "JPEG", "BMP", "TGA", "PPM", "PFM", "HDR"
    unsigned width = 0;
    unsigned height = 0;
    unsigned depth = 1; // slices of a volume
    unsigned faces = 1; // 6 for a cube
    unsigned bytesPerTexel = 4; // rounded up; a block-compressed DDS counts 1
    std::uint32_t mipLevels = 1; // what a DDS header claims (0 counts as 1); 1 for the rest
};

// The mip levels a picture of that size has at most: down to one texel on its longest side.
unsigned FullMipChainLength(unsigned width, unsigned height, unsigned depth = 1);

// The claim of the picture in `data`; false, with `why`, when the bytes are not a
// picture of a format the decoders here take, or its header is cut short.
bool ReadImageClaim(const void* data, std::size_t size, ImageClaim& claim, std::string& why);

// Empty when the picture may be decoded: a known format whose sides are each at most
// `largestSide` (at most kLargestImageSide; 0 takes kLargestImageSide), whose top
// level takes at most kLargestImageBytes and which claims no more mip levels than its
// size has (a decoder walks every level a header claims, 2^32 - 1 of them for seconds).
// Otherwise why not, for a log line: "claims a JPEG picture of 16384 x 16384 pixels,
// larger than 8192 on a side".
std::string ImageClaimRefusal(const void* data, std::size_t size, unsigned largestSide = 0);
// ImageClaimRefusal with its log line "<what>: \"<name>\" <reason>; it is not loaded\n";
// true when the picture may be decoded.
bool CheckImageClaim(const void* data, std::size_t size, const char* what, const std::string& name,
                     unsigned largestSide = 0);
