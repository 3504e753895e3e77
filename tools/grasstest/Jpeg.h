// A baseline grey-scale JPEG encoder: the height maps the grass reads are ".jpg" files.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace grasstest
{

// `grey` holds width x height bytes, rows from the top; quality 1 ... 100.
std::string EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height, int quality);

} // namespace grasstest
