// Block compression of colour textures (DXT1 opaque, DXT5 with alpha) through
// libsquish, and the way back for the checks and pictures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Image.h"

namespace scenegen
{

// Bytes of one mip level compressed: 8 (DXT1) or 16 (DXT5) bytes a 4x4 block.
std::string CompressDxt(const Image& level, bool alpha);
size_t DxtLevelBytes(int width, int height, bool alpha);
// One level back as 8-bit RGBA rows from the top; `blocks` must hold DxtLevelBytes.
void DecompressDxt(const uint8_t* blocks, int width, int height, bool alpha, uint8_t* rgba);

} // namespace scenegen
