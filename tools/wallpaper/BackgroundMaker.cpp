// Writes "Background.bmp": the picture the desktop shows behind the wallpaper's icons
// while the wallpaper runs. It is all key colour RGB(16, 0, 16), where the overlay
// shows through; the shell stretches it over the screen.
//
//   backgroundmaker OUTPUT.bmp
#include <cstdint>
#include <cstdio>
#include <vector>

namespace
{
constexpr int kSize = 8;

void Put16(std::vector<unsigned char>& out, std::uint16_t value)
{
    out.push_back(value & 255);
    out.push_back(value >> 8);
}

void Put32(std::vector<unsigned char>& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out.push_back((value >> shift) & 255);
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: backgroundmaker OUTPUT.bmp\n");
        return 2;
    }
    // 24-bit rows of 8 pixels are 24 bytes: already a multiple of 4.
    const std::uint32_t imageSize = kSize * kSize * 3;
    std::vector<unsigned char> file;
    file.push_back('B');
    file.push_back('M');
    Put32(file, 54 + imageSize);
    Put32(file, 0);
    Put32(file, 54);
    Put32(file, 40);
    Put32(file, kSize);
    Put32(file, kSize);
    Put16(file, 1);
    Put16(file, 24);
    Put32(file, 0);
    Put32(file, imageSize);
    Put32(file, 2835);
    Put32(file, 2835);
    Put32(file, 0);
    Put32(file, 0);
    for (int pixel = 0; pixel < kSize * kSize; ++pixel)
    {
        file.push_back(16); // blue
        file.push_back(0);  // green
        file.push_back(16); // red
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(file.data(), 1, file.size(), out) != file.size() || std::fclose(out) != 0)
    {
        std::fprintf(stderr, "backgroundmaker: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
