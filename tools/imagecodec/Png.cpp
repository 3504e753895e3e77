/*
 * Moves whole PNG files to and from tightly packed 8-bit RGB byte vectors through libpng's
 * simplified API, which takes a png_image control structure and reports failure by return value.
 */
#include "Png.h"

#include <png.h>

namespace imagecodec
{

bool WritePng(const std::string& path, int width, int height, const std::vector<std::uint8_t>& rgb)
{
    // libpng gets only a raw pointer, so a short vector would be read past its end; a longer one
    // passes.
    if (width <= 0 || height <= 0 || rgb.size() < static_cast<std::size_t>(width) * height * 3)
        return false;
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    image.width = static_cast<png_uint_32>(width);
    image.height = static_cast<png_uint_32>(height);
    image.format = PNG_FORMAT_RGB;
    const bool written = png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr) != 0;
    png_image_free(&image);
    return written;
}

bool ReadPng(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgb)
{
    png_image image = {};
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str()))
        return false;
    // Reading the header fills in the file's own format. Replacing it here requests the
    // conversion, and must precede PNG_IMAGE_SIZE, which depends on it.
    image.format = PNG_FORMAT_RGB;
    rgb.resize(PNG_IMAGE_SIZE(image));
    const png_color black = {0, 0, 0};
    if (!png_image_finish_read(&image, &black, rgb.data(), 0, nullptr))
    {
        png_image_free(&image);
        return false;
    }
    width = static_cast<int>(image.width);
    height = static_cast<int>(image.height);
    return true;
}

} // namespace imagecodec
