// Small pictures of each format with any size in their headers (see TestSupport.h).
#include "TestImages.h"

#include <algorithm>
#include <cstdint>

namespace
{

// Keeps the low 16 bits, low byte first: 0x1234 becomes 34 12. Higher bits are dropped.
void U16LE(std::string& out, unsigned value)
{
    out += static_cast<char>(value & 0xFF);
    out += static_cast<char>((value >> 8) & 0xFF);
}

void U32LE(std::string& out, std::uint32_t value)
{
    for (int shift = 0; shift < 32; shift += 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

void U32BE(std::string& out, std::uint32_t value)
{
    for (int shift = 24; shift >= 0; shift -= 8)
        out += static_cast<char>((value >> shift) & 0xFF);
}

// The CRC-32 that PNG chunks carry, worked out bit by bit without a table. `0u - (crc & 1u)` is
// all ones when the low bit is set and zero otherwise, so the polynomial is applied without a
// branch.
std::uint32_t Crc32(const std::string& bytes)
{
    std::uint32_t crc = 0xFFFFFFFFu;
    for (const char c : bytes)
    {
        crc ^= static_cast<unsigned char>(c);
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// The limit is inclusive: 256 x 256 is still carried in full, 257 x 256 has headers without
// texels.
constexpr std::uint64_t kWholeUpTo = 65536; // texels carried in full

} // namespace

// The order of the writes is the file's layout: 4 bytes of magic and a 124-byte header, then the
// texels. A 2 x 2 picture is 128 + 16 = 144 bytes.
std::string TinyDds(unsigned width, unsigned height, unsigned depth, bool cube)
{
    std::string out = "DDS ";
    U32LE(out, 124);
    U32LE(out, 0x1007 | (depth > 1 ? 0x800000u : 0u)); // caps, height, width, pixel format (+ depth)
    U32LE(out, height);
    U32LE(out, width);
    U32LE(out, width * 4);
    U32LE(out, depth > 1 ? depth : 0);
    U32LE(out, 1);
    out.append(44, '\0');
    U32LE(out, 32);   // pixel format size
    U32LE(out, 0x41); // RGB with alpha
    U32LE(out, 0);
    U32LE(out, 32);
    U32LE(out, 0x00FF0000);
    U32LE(out, 0x0000FF00);
    U32LE(out, 0x000000FF);
    U32LE(out, 0xFF000000);
    U32LE(out, 0x1000 | (cube || depth > 1 ? 0x8u : 0u));
    U32LE(out, (cube ? 0xFE00u : 0u) | (depth > 1 ? 0x200000u : 0u));
    out.append(12, '\0');
    // Multiplied in 64 bits: in 32 bits a claim of 65536 x 65536 would wrap to 0 and pass for a
    // small picture. A depth of 0 counts as one slice.
    const std::uint64_t texels = std::uint64_t{width} * height * (depth ? depth : 1) * (cube ? 6 : 1);
    if (texels <= kWholeUpTo)
        out.append(static_cast<std::size_t>(texels) * 4, '\x80');
    return out;
}

// The pixel data is the same four bytes whatever size is claimed. With the 1024-byte grey palette
// they start at 14 + 40 + 1024 = 1078, and the file is 1082 bytes long.
std::string RunLengthBmp(unsigned width, unsigned height)
{
    std::string pixels = {'\xFF', '\x01', '\0', '\x01'}; // 255 of colour 1, end of picture
    std::string palette;
    for (int i = 0; i < 256; ++i)
        U32LE(palette, static_cast<std::uint32_t>(i * 0x010101));
    std::string out = "BM";
    U32LE(out, static_cast<std::uint32_t>(14 + 40 + palette.size() + pixels.size()));
    U32LE(out, 0);
    U32LE(out, static_cast<std::uint32_t>(14 + 40 + palette.size()));
    U32LE(out, 40);
    U32LE(out, width);
    U32LE(out, height);
    U16LE(out, 1);
    U16LE(out, 8);
    U32LE(out, 1); // BI_RLE8
    U32LE(out, static_cast<std::uint32_t>(pixels.size()));
    U32LE(out, 2835);
    U32LE(out, 2835);
    U32LE(out, 256);
    U32LE(out, 0);
    return out + palette + pixels;
}

std::string TinyTga(unsigned width, unsigned height)
{
    std::string out = {'\0', '\0', '\x02'}; // no id, no palette, true colour
    out.append(9, '\0');
    U16LE(out, width);
    U16LE(out, height);
    out += '\x20'; // 32 bits
    out += '\x28'; // 8 alpha bits, top row first
    const std::uint64_t texels = std::uint64_t{width} * height;
    if (texels <= kWholeUpTo)
        out.append(static_cast<std::size_t>(texels) * 4, '\x80');
    return out;
}

std::string TinyPng(unsigned width, unsigned height)
{
    // The length counts the body alone, while the checksum covers type and body.
    const auto chunk = [](const std::string& type, const std::string& body) {
        std::string out;
        U32BE(out, static_cast<std::uint32_t>(body.size()));
        const std::string typed = type + body;
        out += typed;
        U32BE(out, Crc32(typed));
        return out;
    };
    std::string header;
    U32BE(header, width);
    U32BE(header, height);
    header += std::string{'\x08', '\x00', '\x00', '\x00', '\x00'}; // 8-bit grey
    // The rows (filter byte 0 and grey texels) in stored deflate blocks, when small.
    std::string rows;
    const std::uint64_t texels = std::uint64_t{width} * height;
    if (texels <= kWholeUpTo)
        for (unsigned y = 0; y < height; ++y)
            rows += std::string(1, '\0') + std::string(width, '\x80');
    std::string data = {'\x78', '\x01'};
    std::size_t at = 0;
    // A stored block holds at most 65535 bytes: the 65792 bytes of a 256 x 256 picture become
    // blocks of 65535 and 257. The body runs at least once, so a picture without rows still gets a
    // final block, of length 0.
    do
    {
        const std::size_t length = std::min<std::size_t>(rows.size() - at, 65535);
        const bool last = at + length == rows.size();
        data += static_cast<char>(last ? 1 : 0);
        U16LE(data, static_cast<unsigned>(length));
        // Deflate wants the length's complement after it, as a check.
        U16LE(data, static_cast<unsigned>(~length & 0xFFFF));
        data += rows.substr(at, length);
        at += length;
    } while (at < rows.size());
    // The Adler-32 checksum that ends a zlib stream, taken over the rows before they are cut into
    // blocks and stored high byte first.
    std::uint32_t a = 1, b = 0;
    for (const char c : rows)
    {
        a = (a + static_cast<unsigned char>(c)) % 65521;
        b = (b + a) % 65521;
    }
    U32BE(data, (b << 16) | a);
    return std::string("\x89PNG\r\n\x1a\n", 8) + chunk("IHDR", header) + chunk("IDAT", data) + chunk("IEND", "");
}
