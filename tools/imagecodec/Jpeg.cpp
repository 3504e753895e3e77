#include "Jpeg.h"

#include <csetjmp>
#include <cstdio>
#include <cstdlib>

#include <jpeglib.h>

namespace imagecodec
{
namespace
{

// libjpeg's default error handler ends the process; this one returns to Encode.
struct ErrorHandler
{
    jpeg_error_mgr manager;
    std::jmp_buf jump;
};

void OnError(j_common_ptr info)
{
    info->err->output_message(info);
    std::longjmp(reinterpret_cast<ErrorHandler*>(info->err)->jump, 1);
}

// Only plain C data lives in this frame, so the jump back past libjpeg skips no
// destructor. The buffer is the library's (malloc), freed by the caller.
bool Encode(const std::uint8_t* pixels, int width, int height, int components, int quality,
            unsigned char** buffer, unsigned long* size)
{
    jpeg_compress_struct info;
    ErrorHandler error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = OnError;
    if (setjmp(error.jump))
    {
        jpeg_destroy_compress(&info);
        return false;
    }
    jpeg_create_compress(&info);
    jpeg_mem_dest(&info, buffer, size);
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    info.input_components = components;
    info.in_color_space = components == 1 ? JCS_GRAYSCALE : JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, quality, TRUE);
    // The exact integer transform: the same bytes on every machine, whatever its
    // vector unit.
    info.dct_method = JDCT_ISLOW;
    // Full-resolution chroma: the pictures are small, and halved colour would blur
    // the edges of sand, sea and sky.
    for (int c = 0; c < info.num_components; ++c)
        info.comp_info[c].h_samp_factor = info.comp_info[c].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    const std::size_t stride = static_cast<std::size_t>(width) * components;
    while (info.next_scanline < info.image_height)
    {
        JSAMPROW row = const_cast<JSAMPROW>(pixels + info.next_scanline * stride);
        jpeg_write_scanlines(&info, &row, 1);
    }
    jpeg_finish_compress(&info);
    jpeg_destroy_compress(&info);
    return true;
}

std::string EncodeJpeg(const std::vector<std::uint8_t>& pixels, int width, int height, int components,
                       int quality)
{
    if (width <= 0 || height <= 0 || pixels.size() < static_cast<std::size_t>(width) * height * components)
        return std::string();
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    std::string out;
    if (Encode(pixels.data(), width, height, components, quality, &buffer, &size))
        out.assign(reinterpret_cast<const char*>(buffer), size);
    std::free(buffer);
    return out;
}

} // namespace

std::string EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height, int quality)
{
    return EncodeJpeg(grey, width, height, 1, quality);
}

std::string EncodeRgbJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality)
{
    return EncodeJpeg(rgb, width, height, 3, quality);
}

} // namespace imagecodec
