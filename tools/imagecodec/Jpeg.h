// Baseline JPEG files in memory: the grey-scale height maps that the grass reads and
// the colour preview picture of the screensaver file.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace imagecodec
{

// `grey` holds width x height bytes, rows from the top; quality 1 ... 100. Empty when
// the encoder fails (sizes that do not match the pixels).
std::string EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height, int quality);
// `rgb` holds width x height x 3 bytes, rows from the top; written as YCbCr 4:4:4.
std::string EncodeRgbJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality);

} // namespace imagecodec
