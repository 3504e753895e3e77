#include "Dxt.h"

#include <algorithm>
#include <thread>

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

// Runs job(first, last) over the rows of 4x4 blocks, split between our own threads.
// The library's whole-image calls spread the blocks over OpenMP threads that spin
// while they wait: on a machine busy with other work a spinning thread holds the core
// that the thread it waits for needs, and a check that takes a second alone took
// minutes. Our threads sleep in join.
template <typename Job> void ForBlockRows(int rows, const Job& job)
{
    // A thread a band of at least 16 rows: small levels are quicker done than a thread is started.
    const int threads = std::max(1, std::min({8, rows / 16, int(std::thread::hardware_concurrency())}));
    if (threads == 1)
        return job(0, rows);
    std::vector<std::thread> pool;
    for (int k = 0; k < threads; ++k)
        pool.emplace_back(job, rows * k / threads, rows * (k + 1) / threads);
    for (std::thread& t : pool)
        t.join();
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
    const int across = (w + 3) / 4, blockBytes = alpha ? 16 : 8, flags = Flags(alpha);
    ForBlockRows((h + 3) / 4, [&](int first, int last) {
        for (int by = first; by < last; ++by)
            for (int bx = 0; bx < across; ++bx)
            {
                // The block's texels; those past the level's edge (levels under 4
                // texels) are masked out of the fit.
                uint8_t texels[16 * 4] = {};
                int mask = 0;
                for (int i = 0; i < 16; ++i)
                {
                    const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                    if (x >= w || y >= h)
                        continue;
                    std::copy_n(&rgba[(size_t(y) * w + x) * 4], 4, &texels[i * 4]);
                    mask |= 1 << i;
                }
                squish::CompressMasked(texels, mask, &blocks[(size_t(by) * across + bx) * blockBytes], flags);
            }
    });
    return blocks;
}

void DecompressDxt(const uint8_t* blocks, int width, int height, bool alpha, uint8_t* rgba)
{
    // One thread: decoding a block is cheap, and the checks that decode run beside others.
    const int across = (width + 3) / 4, blockBytes = alpha ? 16 : 8;
    for (int by = 0; by < (height + 3) / 4; ++by)
        for (int bx = 0; bx < across; ++bx)
        {
            uint8_t texels[16 * 4];
            squish::Decompress(texels, blocks + (size_t(by) * across + bx) * blockBytes,
                               alpha ? squish::kDxt5 : squish::kDxt1);
            for (int i = 0; i < 16; ++i)
            {
                const int x = bx * 4 + i % 4, y = by * 4 + i / 4;
                if (x < width && y < height)
                    std::copy_n(&texels[i * 4], 4, &rgba[(size_t(y) * width + x) * 4]);
            }
        }
}

} // namespace scenegen
