#include "Dxt.h"

#include <squish.h>

namespace scenegen
{
namespace
{
int Flags(bool alpha)
{
    // Cluster fit: close to the best colour endpoints at a tenth of the iterative
    // search's time. Alpha weighting keeps the colour error where texels show.
    return alpha ? squish::kDxt5 | squish::kColourClusterFit | squish::kWeightColourByAlpha
                 : squish::kDxt1 | squish::kColourClusterFit;
}
} // namespace

size_t DxtLevelBytes(int width, int height, bool alpha)
{
    return size_t((width + 3) / 4) * size_t((height + 3) / 4) * (alpha ? 16 : 8);
}

std::string CompressDxt(const Image& level, bool alpha)
{
    const int w = level.Width(), h = level.Height();
    std::vector<uint8_t> rgba(size_t(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            const Rgba& p = level.At(x, y);
            uint8_t* q = &rgba[(size_t(y) * w + x) * 4];
            q[0] = ToByte(p.r);
            q[1] = ToByte(p.g);
            q[2] = ToByte(p.b);
            q[3] = alpha ? ToByte(p.a) : 255;
        }
    std::string blocks(DxtLevelBytes(w, h, alpha), '\0');
    squish::CompressImage(rgba.data(), w, h, &blocks[0], Flags(alpha));
    return blocks;
}

void DecompressDxt(const uint8_t* blocks, int width, int height, bool alpha, uint8_t* rgba)
{
    squish::DecompressImage(rgba, width, height, blocks, alpha ? squish::kDxt5 : squish::kDxt1);
}

} // namespace scenegen
