// PNG files of 8-bit RGB pixels: the pictures the tools keep for people to look at,
// and the scene previews read back by the tool that shrinks one into the preview
// picture.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagecodec
{

// `rgb` holds width x height x 3 bytes, rows from the top. No time stamp or other
// varying chunk is written: the same pixels give the same bytes. False when the file
// cannot be written or `rgb` is too short.
bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb);
// Any PNG file, converted to 8-bit RGB rows from the top (alpha composed on black).
// False when the file is missing or does not decode.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgb);

} // namespace imagecodec
