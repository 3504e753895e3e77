// The colour of one texture written into another that keeps its alpha, level by level.
#include "Engine/Scene/TexMap.h"
#include "Engine/Utils/Log.h"

#include <cstdint>
#include <cstring>

namespace
{

// The count in `bytes` may be at most 4, the size of the value. A narrower texel fills the low
// bytes and the rest stay 0, so the masks of its format apply directly. Copying bytes also avoids
// an unaligned 32-bit read.
std::uint32_t ReadTexel(const unsigned char* row, UINT x, unsigned bytes)
{
    std::uint32_t texel = 0; // little-endian, as texels are stored
    std::memcpy(&texel, row + x * bytes, bytes);
    return texel;
}

void WriteTexel(unsigned char* row, UINT x, unsigned bytes, std::uint32_t texel)
{
    std::memcpy(row + x * bytes, &texel, bytes);
}

// A channel of `from` carried into the width of the same channel of `to`. A channel the
// source lacks gives 0; one the destination lacks takes nothing.
std::uint32_t Rescale(std::uint32_t texel, DWORD fromMask, DWORD fromShift, DWORD toMask, DWORD toShift)
{
    const std::uint64_t fromMax = fromMask >> fromShift;
    const std::uint64_t toMax = toMask >> toShift;
    // fromMax is the divisor below, so a source format without this channel must leave here.
    if (fromMax == 0 || toMax == 0)
        return 0;
    const std::uint64_t value = (texel & fromMask) >> fromShift;
    // Scaling by the two maxima maps 0 to 0 and full to full, and the 64-bit product cannot
    // overflow. From 5 bits to 8, 31 gives 31 * 255 / 31 = 255 and 16 gives 131; from 8 bits to 5,
    // 200 gives 200 * 31 / 255 = 24, rounded down.
    return static_cast<std::uint32_t>(value * toMax / fromMax) << toShift;
}

void LogSizeMismatch(const std::string& alphaName, const std::string& diffuseName)
{
    LogPrint(&g_Log, "Error: Diffuse and alpha surfaces has not equal size!\n");
    LogPrint(&g_Log, "\tAlpha: %s\n", alphaName.c_str());
    LogPrint(&g_Log, "\tDiffuse: %s\n", diffuseName.c_str());
}

} // namespace

// Each level is checked, locked and written before the next is looked at, so a failure at a later
// level returns false with the earlier levels already changed. The diffuse texture sets the number
// of levels; further levels of the alpha texture stay as they are. A null texture returns false
// without a log line.
bool CopyColorIntoAlpha(const std::string& diffuseName, const std::string& alphaName,
                        IDirect3DTexture9* alpha, IDirect3DTexture9* diffuse)
{
    if (!alpha || !diffuse)
        return false;
    const DWORD levels = diffuse->GetLevelCount();
    for (DWORD level = 0; level < levels; ++level)
    {
        D3DSURFACE_DESC from = {}, to = {};
        // A level the alpha texture lacks counts as a size that differs.
        if (FAILED(diffuse->GetLevelDesc(level, &from)) || level >= alpha->GetLevelCount() ||
            FAILED(alpha->GetLevelDesc(level, &to)) || from.Width != to.Width || from.Height != to.Height)
        {
            LogSizeMismatch(alphaName, diffuseName);
            return false;
        }
        const PixelFormatLayout source = GetPixelFormatLayout(from.Format);
        const PixelFormatLayout target = GetPixelFormatLayout(to.Format);
        // A layout of 0 bits gives no texel size to step by, so the level is refused before either
        // texture is locked.
        if (source.bits == 0 || target.bits == 0)
        {
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            return false;
        }
        D3DLOCKED_RECT read = {}, write = {};
        if (FAILED(diffuse->LockRect(level, &read, nullptr, D3DLOCK_READONLY)))
        {
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            return false;
        }
        if (FAILED(alpha->LockRect(level, &write, nullptr, 0)))
        {
            // The diffuse level is already locked here and has to be released before leaving.
            diffuse->UnlockRect(level);
            LogPrint(&g_Log, "Error in %s, line %u\n", __FILE__, static_cast<unsigned>(__LINE__));
            return false;
        }
        const bool sameFormat = from.Format == to.Format;
        const DWORD colourMask = source.redMask | source.greenMask | source.blueMask;
        const unsigned fromBytes = source.bits / 8, toBytes = target.bits / 8;
        for (UINT y = 0; y < to.Height; ++y)
        {
            // Rows are found by Pitch, which may be larger than the width times the texel size and
            // may differ between the textures.
            const auto* in =
                static_cast<const unsigned char*>(read.pBits) + static_cast<std::size_t>(y) * read.Pitch;
            auto* out = static_cast<unsigned char*>(write.pBits) + static_cast<std::size_t>(y) * write.Pitch;
            for (UINT x = 0; x < to.Width; ++x)
            {
                const std::uint32_t texel = ReadTexel(in, x, fromBytes);
                // The destination texel is read before it is overwritten, because its alpha bits
                // survive only through this value.
                const std::uint32_t kept = ReadTexel(out, x, toBytes) & target.alphaMask;
                // With equal formats the masks agree and the colour bits pass over unchanged; the
                // mask drops the source's own alpha.
                std::uint32_t colour = texel & colourMask;
                if (!sameFormat)
                    colour =
                        Rescale(texel, source.redMask, source.redShift, target.redMask, target.redShift) |
                        Rescale(texel, source.greenMask, source.greenShift, target.greenMask,
                                target.greenShift) |
                        Rescale(texel, source.blueMask, source.blueShift, target.blueMask, target.blueShift);
                WriteTexel(out, x, toBytes, kept | colour);
            }
        }
        alpha->UnlockRect(level);
        diffuse->UnlockRect(level);
    }
    return true;
}
