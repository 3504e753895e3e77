// previewjpeg <folder of scene previews> <output.jpg>
// The screensaver file's preview picture: the first of the scene generator's camera
// previews (by name), scaled down to 152 x 112 and written as a colour JPEG.
#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "Jpeg.h"

namespace
{
constexpr int kWidth = 152;
constexpr int kHeight = 112;

std::uint32_t Word(const std::string& s, std::size_t at)
{
    return (std::uint32_t(std::uint8_t(s[at])) << 24) | (std::uint32_t(std::uint8_t(s[at + 1])) << 16) |
           (std::uint32_t(std::uint8_t(s[at + 2])) << 8) | std::uint32_t(std::uint8_t(s[at + 3]));
}

// Reads the 8-bit RGB, unfiltered PNG files the scene generator writes.
bool ReadPng(const std::string& path, int& width, int& height, std::vector<std::uint8_t>& rgb)
{
    std::ifstream file(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    if (bytes.size() < 8 || bytes.compare(0, 8, std::string("\x89PNG\r\n\x1a\n", 8)) != 0)
        return false;
    std::string z;
    width = height = 0;
    for (std::size_t at = 8; at + 12 <= bytes.size();)
    {
        const std::uint32_t length = Word(bytes, at);
        if (at + 12 + length > bytes.size())
            return false;
        const std::string type = bytes.substr(at + 4, 4);
        if (type == "IHDR" && length >= 13)
        {
            width = int(Word(bytes, at + 8));
            height = int(Word(bytes, at + 12));
            if (bytes[at + 16] != 8 || bytes[at + 17] != 2 || width <= 0 || height <= 0 || width > 8192 ||
                height > 8192)
                return false;
        }
        else if (type == "IDAT")
            z += bytes.substr(at + 8, length);
        at += 12 + length;
    }
    const std::size_t stride = std::size_t(width) * 3 + 1;
    std::vector<std::uint8_t> raw(stride * std::size_t(height));
    uLongf size = uLongf(raw.size());
    if (width == 0 ||
        uncompress(raw.data(), &size, reinterpret_cast<const Bytef*>(z.data()), uLong(z.size())) != Z_OK ||
        size != raw.size())
        return false;
    rgb.resize(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
    {
        if (raw[y * stride] != 0)
            return false;
        std::copy_n(&raw[y * stride + 1], std::size_t(width) * 3, &rgb[std::size_t(y) * width * 3]);
    }
    return true;
}

// Box filter: each output pixel averages the source pixels its area covers.
std::vector<std::uint8_t> Shrink(const std::vector<std::uint8_t>& rgb, int width, int height)
{
    std::vector<std::uint8_t> out(std::size_t(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
        for (int x = 0; x < kWidth; ++x)
        {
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
        if (name.rfind("preview_", 0) == 0 && entry.path().extension() == ".png")
            previews.push_back(entry.path().string());
    }
    std::sort(previews.begin(), previews.end());
    int width = 0, height = 0;
    std::vector<std::uint8_t> rgb;
    if (previews.empty() || !ReadPng(previews.front(), width, height, rgb))
    {
        std::fprintf(stderr, "previewjpeg: no readable preview in %s\n", argv[1]);
        return 1;
    }
    const std::string jpeg = jpeg::EncodeRgbJpeg(Shrink(rgb, width, height), kWidth, kHeight, 90);
    std::ofstream out(argv[2], std::ios::binary);
    out.write(jpeg.data(), std::streamsize(jpeg.size()));
    std::printf("previewjpeg: %s from %s\n", argv[2], previews.front().c_str());
    return out ? 0 : 1;
}
