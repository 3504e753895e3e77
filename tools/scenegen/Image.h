// Floating-point RGBA images: the working form of every texture before it is
// written as DDS or BMP.
#pragma once

#include <cstdint>
#include <vector>

#include "Math.h"

namespace scenegen
{

struct Rgba
{
    float r = 0, g = 0, b = 0, a = 1;
    Rgba() = default;
    Rgba(float r_, float g_, float b_, float a_ = 1.f) : r(r_), g(g_), b(b_), a(a_) {}
    Rgba(const Vec3& c, float a_ = 1.f) : r(c.x), g(c.y), b(c.z), a(a_) {}
    Vec3 Rgb() const { return {r, g, b}; }
};

class Image
{
public:
    Image() = default;
    Image(int w, int h) : m_w(w), m_h(h), m_px(size_t(w) * h) {}

    int Width() const { return m_w; }
    int Height() const { return m_h; }
    bool Empty() const { return m_px.empty(); }
    Rgba& At(int x, int y) { return m_px[size_t(y) * m_w + x]; }
    const Rgba& At(int x, int y) const { return m_px[size_t(y) * m_w + x]; }
    // Bilinear sample at texture coordinates; wraps when `wrap`, else clamps.
    Rgba Sample(float u, float v, bool wrap = true) const;
    // Half-size image (2x2 box filter); a side of 1 stays 1.
    Image Downsample() const;
    // Full chain from this image down to 1x1.
    std::vector<Image> MipChain() const;
    Image Resized(int w, int h) const;

    // Calls f(x, y, u, v) for every texel, u and v at texel centres in [0, 1).
    template <typename F> void Fill(F f)
    {
        for (int y = 0; y < m_h; ++y)
            for (int x = 0; x < m_w; ++x)
                At(x, y) = f(x, y, (x + 0.5f) / m_w, (y + 0.5f) / m_h);
    }

private:
    int m_w = 0, m_h = 0;
    std::vector<Rgba> m_px;
};

inline uint8_t ToByte(float v)
{
    return uint8_t(Saturate(v) * 255.f + 0.5f);
}

} // namespace scenegen
