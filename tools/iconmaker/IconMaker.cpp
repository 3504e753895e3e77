// Paints the program icon, a sun setting over a turquoise sea behind a palm, at
// 16, 32 and 48 pixels and writes it as a Windows .ico file (32-bit DIB images
// with an AND mask). With a second name it also writes the loading screen's logo:
// the same emblem, larger, on black, as a JPEG. Pure arithmetic, so every run
// writes the same bytes.
//
//   iconmaker OUTPUT.ico [LOGO.jpg]

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "Jpeg.h"

namespace
{
struct Rgba
{
    float r, g, b, a;
};

Rgba Mix(const Rgba& x, const Rgba& y, float t)
{
    t = std::clamp(t, 0.0f, 1.0f);
    return {x.r + (y.r - x.r) * t, x.g + (y.g - x.g) * t, x.b + (y.b - x.b) * t, x.a + (y.a - x.a) * t};
}

float Smooth(float edge0, float edge1, float x)
{
    const float t = std::clamp((x - edge0) / (edge1 - edge0), 0.0f, 1.0f);
    return t * t * (3.0f - 2.0f * t);
}

// Distance from point p to the segment a-b.
float SegmentDistance(float px, float py, float ax, float ay, float bx, float by)
{
    const float vx = bx - ax, vy = by - ay;
    const float t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0f, 1.0f);
    const float dx = px - (ax + vx * t), dy = py - (ay + vy * t);
    return std::sqrt(dx * dx + dy * dy);
}

// The picture in unit coordinates: x to the right, y downwards, both 0..1.
Rgba Shade(float x, float y)
{
    const float cx = x - 0.5f, cy = y - 0.5f;
    const float radius = std::sqrt(cx * cx + cy * cy);
    if (radius > 0.49f)
        return {0, 0, 0, 0};

    const float horizon = 0.58f;
    Rgba colour;
    if (y < horizon)
    {
        colour = Mix({0.99f, 0.55f, 0.25f, 1}, {0.35f, 0.65f, 0.95f, 1}, (horizon - y) / horizon * 1.4f);
        const float sun = std::sqrt((x - 0.62f) * (x - 0.62f) + (y - 0.46f) * (y - 0.46f));
        colour = Mix(colour, {1.0f, 0.93f, 0.55f, 1}, 1.0f - Smooth(0.13f, 0.16f, sun));
    }
    else
    {
        const float depth = (y - horizon) / (1.0f - horizon);
        colour = Mix({0.20f, 0.80f, 0.80f, 1}, {0.02f, 0.35f, 0.55f, 1}, depth);
        const float glitter = std::fabs(x - 0.62f) < 0.08f * (1.0f - depth) ? 0.35f : 0.0f;
        colour = Mix(colour, {1.0f, 0.9f, 0.6f, 1}, glitter);
        if (y > 0.86f - 0.05f * std::sin(x * 6.0f))
            colour = Mix(colour, {0.95f, 0.85f, 0.62f, 1}, 1.0f);
    }

    // A palm: a bent trunk and five fronds.
    const Rgba palm = {0.08f, 0.16f, 0.10f, 1};
    float d = SegmentDistance(x, y, 0.26f, 0.92f, 0.30f, 0.30f) - 0.025f;
    const float fronds[5][2] = {
        {0.05f, 0.40f}, {0.12f, 0.22f}, {0.34f, 0.16f}, {0.52f, 0.26f}, {0.50f, 0.44f}};
    for (const auto& f : fronds)
        d = std::min(d, SegmentDistance(x, y, 0.30f, 0.30f, f[0], f[1]) - 0.02f);
    colour = Mix(colour, palm, 1.0f - Smooth(0.0f, 0.015f, d));

    colour.a = 1.0f - Smooth(0.47f, 0.49f, radius);
    return colour;
}

uint8_t ToByte(float v)
{
    return static_cast<uint8_t>(std::clamp(v, 0.0f, 1.0f) * 255.0f + 0.5f);
}

void Put16(std::vector<uint8_t>& out, uint32_t v)
{
    out.push_back(v & 0xff);
    out.push_back((v >> 8) & 0xff);
}

void Put32(std::vector<uint8_t>& out, uint32_t v)
{
    Put16(out, v & 0xffff);
    Put16(out, v >> 16);
}

// The emblem over one pixel of a `size`-pixel image, samples × samples points: the sum
// of the colours weighted by their alpha (over black), and the sum of the alphas.
Rgba SampleSum(int col, int row, int size, int samples)
{
    Rgba sum = {0, 0, 0, 0};
    for (int sy = 0; sy < samples; ++sy)
        for (int sx = 0; sx < samples; ++sx)
        {
            const Rgba c = Shade((col + (sx + 0.5f) / samples) / size, (row + (sy + 0.5f) / samples) / size);
            sum = {sum.r + c.r * c.a, sum.g + c.g * c.a, sum.b + c.b * c.a, sum.a + c.a};
        }
    return sum;
}

// One icon image: BITMAPINFOHEADER (double height), bottom-up BGRA rows, AND mask.
std::vector<uint8_t> MakeImage(int size)
{
    const int samples = 4; // 4x4 supersampling per pixel
    std::vector<uint8_t> out;
    Put32(out, 40);
    Put32(out, size);
    Put32(out, size * 2);
    Put16(out, 1);
    Put16(out, 32);
    for (int i = 0; i < 6; ++i)
        Put32(out, 0);

    std::vector<uint8_t> alpha(size * size);
    for (int row = size - 1; row >= 0; --row)
    {
        for (int col = 0; col < size; ++col)
        {
            const Rgba sum = SampleSum(col, row, size, samples);
            const float n = samples * samples;
            const float a = sum.a / n;
            const float inv = a > 0 ? 1.0f / sum.a : 0.0f;
            out.push_back(ToByte(sum.b * inv));
            out.push_back(ToByte(sum.g * inv));
            out.push_back(ToByte(sum.r * inv));
            out.push_back(ToByte(a));
            alpha[row * size + col] = ToByte(a);
        }
    }
    const int maskStride = ((size + 31) / 32) * 4;
    for (int row = size - 1; row >= 0; --row)
    {
        std::vector<uint8_t> line(maskStride, 0);
        for (int col = 0; col < size; ++col)
            if (alpha[row * size + col] == 0)
                line[col / 8] |= static_cast<uint8_t>(0x80 >> (col % 8));
        out.insert(out.end(), line.begin(), line.end());
    }
    return out;
}
// The logo: the emblem at `size` pixels over black, as a JPEG file (the loader takes any
// picture; a JPEG is a tenth of the bytes of the BMP it replaces).
std::vector<uint8_t> MakeLogo(int size)
{
    const int samples = 3;
    std::vector<uint8_t> rgb(static_cast<size_t>(size) * size * 3);
    for (int row = 0; row < size; ++row)
        for (int col = 0; col < size; ++col)
        {
            const Rgba sum = SampleSum(col, row, size, samples);
            const float n = samples * samples;
            uint8_t* p = &rgb[(static_cast<size_t>(row) * size + col) * 3];
            p[0] = ToByte(sum.r / n);
            p[1] = ToByte(sum.g / n);
            p[2] = ToByte(sum.b / n);
        }
    const std::string jpeg = imagecodec::EncodeRgbJpeg(rgb, size, size, 92);
    return std::vector<uint8_t>(jpeg.begin(), jpeg.end());
}

bool WriteFile(const char* name, const std::vector<uint8_t>& bytes)
{
    FILE* f = std::fopen(name, "wb");
    if (!f || std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fclose(f) != 0)
    {
        std::fprintf(stderr, "iconmaker: cannot write %s\n", name);
        return false;
    }
    return true;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc != 2 && argc != 3)
    {
        std::fprintf(stderr, "usage: iconmaker OUTPUT.ico [LOGO.jpg]\n");
        return 2;
    }
    const int sizes[] = {16, 32, 48};
    std::vector<std::vector<uint8_t>> images;
    for (int size : sizes)
        images.push_back(MakeImage(size));

    std::vector<uint8_t> file;
    Put16(file, 0);
    Put16(file, 1);
    Put16(file, static_cast<uint32_t>(images.size()));
    uint32_t offset = 6 + 16 * static_cast<uint32_t>(images.size());
    for (size_t i = 0; i < images.size(); ++i)
    {
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(static_cast<uint8_t>(sizes[i]));
        file.push_back(0);
        file.push_back(0);
        Put16(file, 1);
        Put16(file, 32);
        Put32(file, static_cast<uint32_t>(images[i].size()));
        Put32(file, offset);
        offset += static_cast<uint32_t>(images[i].size());
    }
    for (const auto& image : images)
        file.insert(file.end(), image.begin(), image.end());

    if (!WriteFile(argv[1], file))
        return 1;
    if (argc == 3 && !WriteFile(argv[2], MakeLogo(512)))
        return 1;
    return 0;
}
