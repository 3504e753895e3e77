// Image file encodings: the DDS and BMP files packed into the scene and cube maps.
// (The PNG pictures people look at go through imagecodec.)
#pragma once

#include <array>
#include <string>
#include <vector>

#include "Image.h"

namespace scenegen
{

enum class PixelFormat
{
    Argb8, // D3DFMT_A8R8G8B8
    Xrgb8, // D3DFMT_X8R8G8B8
    L8,    // D3DFMT_L8, from the red channel
    Dxt1,  // D3DFMT_DXT1, opaque colour, 4 bits a texel
    Dxt5   // D3DFMT_DXT5, colour with interpolated alpha, 8 bits a texel
};

// A DDS file with the full mip chain. For an `alphaTested` image the smaller levels
// keep the top level's distribution of alpha, so that cut-out leaves keep their
// coverage and opacity in the distance.
std::string EncodeDds(const Image& image, PixelFormat format, bool alphaTested = false);
// A cube-map DDS file: faces in Direct3D order +X, -X, +Y, -Y, +Z, -Z, each with
// its full mip chain.
std::string EncodeDdsCube(const std::array<Image, 6>& faces, PixelFormat format);
// An uncompressed 24-bit BMP file.
std::string EncodeBmp(const Image& image);

// The top level of an image file written by the encoders above, as 8-bit RGBA
// rows from the top. Cube maps come back as their six faces side by side.
struct DecodedImage
{
    int width = 0, height = 0;
    int mipLevels = 0;
    bool cube = false;
    std::string format;
    std::vector<uint8_t> rgba;
};
bool DecodeImageFile(const std::string& bytes, DecodedImage& out, std::string& error);
// Every mip level of a 2D DDS file written by the encoders above, largest first, as
// 8-bit RGBA; a BMP gives its one level. False for cubes and unreadable files.
bool DecodeMipLevels(const std::string& bytes, std::vector<DecodedImage>& levels);

bool WriteFile(const std::string& path, const std::string& bytes);
bool ReadFile(const std::string& path, std::string& bytes);

} // namespace scenegen
