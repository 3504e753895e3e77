// Small pictures of each format with any size in their headers, for the tests of the
// readers that check a picture's claimed size before decoding it.
#pragma once

#include <string>

// Pictures of the formats the decoders take, whose headers claim width x height
// (and `depth` slices, or a cube) and which carry the data of a whole picture only when
// the claim is small: an uncompressed 32-bit DDS (the level's texels, grey, when
// width x height x depth x faces is at most 65,536), a run-length BMP (RLE8) whose data
// is one run of 255 pixels and the end of the picture, an uncompressed 32-bit Targa
// (its texels, grey, when small) and a grey 8-bit PNG (whole when small).
std::string TinyDds(unsigned width, unsigned height, unsigned depth = 1, bool cube = false);
std::string RunLengthBmp(unsigned width, unsigned height);
std::string TinyTga(unsigned width, unsigned height);
std::string TinyPng(unsigned width, unsigned height);
