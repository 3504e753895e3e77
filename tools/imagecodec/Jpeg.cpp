#include "Jpeg.h"

#include <algorithm>
#include <cmath>

namespace jpeg
{
namespace
{

const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

const int kLuminanceQuant[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                                 14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                                 18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                                 49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};

// The standard luminance Huffman tables: code counts per length, then the symbols.
const std::uint8_t kDcBits[16] = {0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
const std::uint8_t kDcValues[12] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
const std::uint8_t kAcBits[16] = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
const std::uint8_t kAcValues[162] = {
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61, 0x07, 0x22,
    0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08, 0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33,
    0x62, 0x72, 0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28, 0x29, 0x2a, 0x34,
    0x35, 0x36, 0x37, 0x38, 0x39, 0x3a, 0x43, 0x44, 0x45, 0x46, 0x47, 0x48, 0x49, 0x4a, 0x53, 0x54, 0x55,
    0x56, 0x57, 0x58, 0x59, 0x5a, 0x63, 0x64, 0x65, 0x66, 0x67, 0x68, 0x69, 0x6a, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x78, 0x79, 0x7a, 0x83, 0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8a, 0x92, 0x93, 0x94, 0x95, 0x96,
    0x97, 0x98, 0x99, 0x9a, 0xa2, 0xa3, 0xa4, 0xa5, 0xa6, 0xa7, 0xa8, 0xa9, 0xaa, 0xb2, 0xb3, 0xb4, 0xb5,
    0xb6, 0xb7, 0xb8, 0xb9, 0xba, 0xc2, 0xc3, 0xc4, 0xc5, 0xc6, 0xc7, 0xc8, 0xc9, 0xca, 0xd2, 0xd3, 0xd4,
    0xd5, 0xd6, 0xd7, 0xd8, 0xd9, 0xda, 0xe1, 0xe2, 0xe3, 0xe4, 0xe5, 0xe6, 0xe7, 0xe8, 0xe9, 0xea, 0xf1,
    0xf2, 0xf3, 0xf4, 0xf5, 0xf6, 0xf7, 0xf8, 0xf9, 0xfa};

struct Code
{
    std::uint16_t bits = 0;
    int length = 0;
};

// Canonical codes from the counts per length.
std::vector<Code> BuildCodes(const std::uint8_t* counts, const std::uint8_t* values, int valueCount)
{
    std::vector<Code> table(256);
    int k = 0;
    std::uint16_t code = 0;
    for (int length = 1; length <= 16; ++length)
    {
        for (int i = 0; i < counts[length - 1] && k < valueCount; ++i, ++k)
            table[values[k]] = {code++, length};
        code = static_cast<std::uint16_t>(code << 1);
    }
    return table;
}

class BitWriter
{
public:
    explicit BitWriter(std::string& out) : m_Out(out) {}
    void Put(std::uint32_t bits, int length)
    {
        for (int i = length - 1; i >= 0; --i)
        {
            m_Byte = static_cast<std::uint8_t>((m_Byte << 1) | ((bits >> i) & 1u));
            if (++m_Count == 8)
                Flush();
        }
    }
    void Finish()
    {
        while (m_Count != 0)
            Put(1, 1);
    }

private:
    void Flush()
    {
        m_Out.push_back(static_cast<char>(m_Byte));
        // A 0xFF in the entropy-coded data is followed by a zero byte.
        if (m_Byte == 0xFF)
            m_Out.push_back('\0');
        m_Byte = 0;
        m_Count = 0;
    }
    std::string& m_Out;
    std::uint8_t m_Byte = 0;
    int m_Count = 0;
};

void PutWord(std::string& s, int v)
{
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
    s.push_back(static_cast<char>(v & 0xFF));
}

int Category(int v)
{
    int a = v < 0 ? -v : v, n = 0;
    while (a)
    {
        ++n;
        a >>= 1;
    }
    return n;
}

void PutValue(BitWriter& w, int v, int category)
{
    if (category)
        w.Put(static_cast<std::uint32_t>(v < 0 ? v + (1 << category) - 1 : v), category);
}

// Forward DCT, quantisation and entropy coding of one 8 x 8 block.
void EncodeBlock(BitWriter& w, const double* block, const int* quant, const std::vector<Code>& dc,
                 const std::vector<Code>& ac, int& previousDc)
{
    const double pi = 3.14159265358979;
    int coefficients[64];
    for (int v = 0; v < 8; ++v)
        for (int u = 0; u < 8; ++u)
        {
            double sum = 0;
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    sum += block[y * 8 + x] * std::cos((2 * x + 1) * u * pi / 16) *
                           std::cos((2 * y + 1) * v * pi / 16);
            const double cu = u ? 1.0 : 1.0 / std::sqrt(2.0), cv = v ? 1.0 : 1.0 / std::sqrt(2.0);
            const double value = 0.25 * cu * cv * sum / quant[v * 8 + u];
            coefficients[v * 8 + u] = static_cast<int>(std::lround(value));
        }
    const int diff = coefficients[0] - previousDc;
    previousDc = coefficients[0];
    const int category = Category(diff);
    w.Put(dc[category].bits, dc[category].length);
    PutValue(w, diff, category);
    int run = 0;
    for (int i = 1; i < 64; ++i)
    {
        const int c = coefficients[kZigzag[i]];
        if (c == 0)
        {
            ++run;
            continue;
        }
        while (run > 15)
        {
            w.Put(ac[0xF0].bits, ac[0xF0].length);
            run -= 16;
        }
        const int cat = Category(c);
        const int symbol = (run << 4) | cat;
        w.Put(ac[symbol].bits, ac[symbol].length);
        PutValue(w, c, cat);
        run = 0;
    }
    if (run > 0)
        w.Put(ac[0].bits, ac[0].length);
}

// One quantisation table and one pair of Huffman tables serve every component: the
// standard luminance tables hold every symbol, so chroma needs no tables of its own.
// `sample(component, x, y)` gives a level minus 128.
template <class Sample> std::string Encode(int components, int width, int height, int quality, Sample sample)
{
    quality = std::clamp(quality, 1, 100);
    const int scale = quality < 50 ? 5000 / quality : 200 - quality * 2;
    int quant[64];
    for (int i = 0; i < 64; ++i)
        quant[i] = std::clamp((kLuminanceQuant[i] * scale + 50) / 100, 1, 255);

    std::string out = "\xFF\xD8";
    // JFIF marker: version 1.1, no density units, 1:1.
    out += std::string("\xFF\xE0\x00\x10JFIF\x00\x01\x01\x00\x00\x01\x00\x01\x00\x00", 18);
    out += "\xFF\xDB";
    PutWord(out, 67);
    out.push_back('\0');
    for (int i = 0; i < 64; ++i)
        out.push_back(static_cast<char>(quant[kZigzag[i]]));
    out += "\xFF\xC0";
    PutWord(out, 8 + 3 * components);
    out.push_back(8);
    PutWord(out, height);
    PutWord(out, width);
    out.push_back(static_cast<char>(components));
    for (int c = 1; c <= components; ++c)
        out += std::string{static_cast<char>(c), '\x11', '\x00'};
    auto table = [&](int klass, const std::uint8_t* counts, const std::uint8_t* values, int n) {
        out += "\xFF\xC4";
        PutWord(out, 2 + 1 + 16 + n);
        out.push_back(static_cast<char>(klass << 4));
        out.append(reinterpret_cast<const char*>(counts), 16);
        out.append(reinterpret_cast<const char*>(values), static_cast<std::size_t>(n));
    };
    table(0, kDcBits, kDcValues, 12);
    table(1, kAcBits, kAcValues, 162);
    out += "\xFF\xDA";
    PutWord(out, 6 + 2 * components);
    out.push_back(static_cast<char>(components));
    for (int c = 1; c <= components; ++c)
        out += std::string{static_cast<char>(c), '\x00'};
    out += std::string("\x00\x3F\x00", 3);

    const std::vector<Code> dc = BuildCodes(kDcBits, kDcValues, 12), ac = BuildCodes(kAcBits, kAcValues, 162);
    BitWriter w(out);
    std::vector<int> previousDc(static_cast<std::size_t>(components), 0);
    for (int by = 0; by < height; by += 8)
        for (int bx = 0; bx < width; bx += 8)
            for (int c = 0; c < components; ++c)
            {
                double block[64];
                for (int y = 0; y < 8; ++y)
                    for (int x = 0; x < 8; ++x)
                        block[y * 8 + x] =
                            sample(c, std::min(bx + x, width - 1), std::min(by + y, height - 1));
                EncodeBlock(w, block, quant, dc, ac, previousDc[static_cast<std::size_t>(c)]);
            }
    w.Finish();
    out += "\xFF\xD9";
    return out;
}

} // namespace

std::string EncodeGreyJpeg(const std::vector<std::uint8_t>& grey, int width, int height, int quality)
{
    return Encode(1, width, height, quality,
                  [&](int, int x, int y) { return grey[static_cast<std::size_t>(y) * width + x] - 128.0; });
}

std::string EncodeRgbJpeg(const std::vector<std::uint8_t>& rgb, int width, int height, int quality)
{
    return Encode(3, width, height, quality, [&](int c, int x, int y) {
        const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
        const double r = p[0], g = p[1], b = p[2];
        // JFIF's YCbCr: full range, chroma centred on 128 (so minus 128 leaves none).
        if (c == 0)
            return 0.299 * r + 0.587 * g + 0.114 * b - 128.0;
        if (c == 1)
            return -0.168736 * r - 0.331264 * g + 0.5 * b;
        return 0.5 * r - 0.418688 * g - 0.081312 * b;
    });
}

} // namespace jpeg
