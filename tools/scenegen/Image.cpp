/*
 * Resamples floating-point images: bilinear lookup, halving, and the mip chain built from it.
 * Resized fills a new image through Sample, and MipChain calls Downsample on the last level until
 * both sides are 1.
 */
#include "Image.h"

#include <cmath>

namespace scenegen
{

Rgba Image::Sample(float u, float v, bool wrap) const
{
    // Texel centres lie at half positions: with width 4, u = 0 gives fx = -0.5, so x0 = -1 and tx
    // = 0.5, an even mix of texels 3 and 0 when wrapping. A plain cast instead of floor would
    // round towards zero and make tx negative.
    float fx = u * m_w - 0.5f, fy = v * m_h - 0.5f;
    int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
    float tx = fx - x0, ty = fy - y0;
    auto fetch = [&](int x, int y) -> const Rgba& {
        if (wrap)
        {
            x %= m_w;
            y %= m_h;
            if (x < 0)
                x += m_w;
            if (y < 0)
                y += m_h;
        }
        else
        {
            x = std::min(std::max(x, 0), m_w - 1);
            y = std::min(std::max(y, 0), m_h - 1);
        }
        return At(x, y);
    };
    const Rgba &a = fetch(x0, y0), &b = fetch(x0 + 1, y0), &c = fetch(x0, y0 + 1), &d = fetch(x0 + 1, y0 + 1);
    auto mix = [&](float p, float q, float r, float s) { return Lerp(Lerp(p, q, tx), Lerp(r, s, tx), ty); };
    return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
            mix(a.a, b.a, c.a, d.a)};
}

Image Image::Downsample() const
{
    int w = std::max(1, m_w / 2), h = std::max(1, m_h / 2);
    Image out(w, h);
    // A side of 1 reads one texel, not a second past the edge. An odd side drops its last: 5
    // becomes 2 and reads columns 0 to 3.
    int sx = m_w > 1 ? 2 : 1, sy = m_h > 1 ? 2 : 1;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
        {
            Rgba s(0, 0, 0, 0);
            for (int j = 0; j < sy; ++j)
                for (int i = 0; i < sx; ++i)
                {
                    const Rgba& p = At(x * sx + i, y * sy + j);
                    s.r += p.r;
                    s.g += p.g;
                    s.b += p.b;
                    s.a += p.a;
                }
            float n = 1.f / float(sx * sy);
            out.At(x, y) = {s.r * n, s.g * n, s.b * n, s.a * n};
        }
    return out;
}

std::vector<Image> Image::MipChain() const
{
    // Level 0 is a copy of this image; 512x256 gives 10 levels.
    std::vector<Image> chain{*this};
    while (chain.back().Width() > 1 || chain.back().Height() > 1)
        chain.push_back(chain.back().Downsample());
    return chain;
}

Image Image::Resized(int w, int h) const
{
    Image out(w, h);
    out.Fill([&](int, int, float u, float v) { return Sample(u, v, false); });
    return out;
}

} // namespace scenegen
