// previewjpeg <folder of scene previews> <output.jpg>
// The screensaver file's preview picture: the first of the scene generator's camera
// previews (by name), scaled down to 152 x 112 and written as a colour JPEG.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Jpeg.h"
#include "Png.h"

namespace
{
constexpr int kWidth = 152;
constexpr int kHeight = 112;

// Box filter: each output pixel averages the source pixels its area covers.
std::vector<std::uint8_t> Shrink(const std::vector<std::uint8_t>& rgb, int width, int height)
{
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
            // The source columns x0 up to but not including x1. With a 320-pixel source, x = 1
            // covers 320 / 152 = 2 to 640 / 152 = 4, so columns 2 and 3. When the source is
            // smaller than the output both divisions can give the same number; the max then keeps
            // one pixel, so the divisor below is never zero.
            const int x0 = x * width / kWidth, x1 = std::max(x0 + 1, (x + 1) * width / kWidth);
            const int y0 = y * height / kHeight, y1 = std::max(y0 + 1, (y + 1) * height / kHeight);
            for (int c = 0; c < 3; ++c)
            {
                long sum = 0;
                for (int sy = y0; sy < y1; ++sy)
                    for (int sx = x0; sx < x1; ++sx)
                        sum += rgb[(std::size_t(sy) * width + sx) * 3 + c];
                out[(std::size_t(y) * kWidth + x) * 3 + c] = std::uint8_t(sum / ((x1 - x0) * (y1 - y0)));
            }
        }
    return out;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 3)
    {
        std::fprintf(stderr, "usage: previewjpeg <folder of previews> <output.jpg>\n");
        return 2;
    }
    std::vector<std::string> previews;
    for (const auto& entry : std::filesystem::directory_iterator(argv[1]))
    {
        const std::string name = entry.path().filename().string();
        // rfind with position 0 can match only at the start, which makes this a prefix test.
        if (name.rfind("preview_", 0) == 0 && entry.path().extension() == ".png")
            previews.push_back(entry.path().string());
    }
    // Directory iteration has no defined order, so sorting fixes which picture is first. The order
    // is by characters: "preview_10.png" comes before "preview_2.png".
    std::sort(previews.begin(), previews.end());
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    if (previews.empty() || !imagecodec::ReadPng(previews.front(), width, height, rgb))
    {
        std::fprintf(stderr, "previewjpeg: no readable preview in %s\n", argv[1]);
        return 1;
    }
    const std::string jpeg = imagecodec::EncodeRgbJpeg(Shrink(rgb, width, height), kWidth, kHeight, 90);
    // An empty string is the encoder's failure signal. Leaving before the stream is opened keeps
    // an existing output file from being truncated.
    if (jpeg.empty())
        return 1;
    std::ofstream out(argv[2], std::ios::binary);
    out.write(jpeg.data(), std::streamsize(jpeg.size()));
    std::printf("previewjpeg: %s from %s\n", argv[2], previews.front().c_str());
    return out ? 0 : 1;
}
