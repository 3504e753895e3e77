/*
 * Paints the scene's images from noise: a function hands `Fill` a lambda that computes one pixel
 * from its position and its texture coordinates. Ground and stone patterns use whole-number
 * frequencies, with the noise period set to match, so the images repeat without a seam. The seeds
 * are constants or come from the arguments, and giving two images the same seed and frequency is
 * how their features are made to line up. Height images feed both the colour of the same material
 * and `NormalMap`. The sky images share `SkyColor`, which takes the sun from `SunDirection`.
 */
#include "Textures.h"

#include <cmath>

#include "Noise.h"

namespace scenegen
{
namespace tex
{
namespace
{

// Tileable fractal noise in [-1, 1] over texture coordinates.
float TileFbm(float u, float v, int freq, int octaves, float gain, uint32_t seed)
{
    // The frequency is also passed as the period, so u = 1 meets the same noise as u = 0.
    return Fbm2(u * freq, v * freq, freq, freq, octaves, gain, seed);
}

// Clamps the weight, which callers rely on: 0.5 + 0.6 * n runs from -0.1 to 1.1 for noise between
// -1 and 1.
Vec3 Mix(const Vec3& a, const Vec3& b, float t)
{
    return Lerp(a, b, Saturate(t));
}

float Ripples(float u, float v, int freq, uint32_t seed)
{
    // Wind ripples: bands across v, warped by noise so they meander.
    float warp = TileFbm(u, v, 4, 3, 0.5f, seed) * 1.5f;
    // The sum is counted in whole turns and multiplied by 2 pi at the end. `freq` adds a whole
    // number of turns over the tile, so the bands meet at the top and bottom edges.
    float phase = (v * freq + warp + 0.35f * TileFbm(u, v, 8, 2, 0.5f, seed + 1)) * 2 * kPi;
    float r = 0.5f + 0.5f * std::sin(phase);
    // Squaring narrows the crests and widens the troughs: the middle value 0.5 becomes 0.25.
    return r * r;
}

// Takes pixel positions rather than texture coordinates, so the grain stays one pixel wide at any
// image size.
float Grain(int x, int y, uint32_t seed)
{
    return HashFloat(x, y, 0, seed) * 2 - 1;
}

} // namespace

Vec3 SunDirection()
{
    // The azimuth is measured from +y towards +x, so the sun stands over the sea at about (0.39,
    // 0.68, 0.62). The sky functions use the same convention.
    float az = 30.f * kPi / 180.f, el = 38.f * kPi / 180.f;
    return Normalize(Vec3(std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el)));
}

Image SandHeight(int size)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        // The three weights add up to 1, which keeps the height between 0 and 1. The ripples use
        // the same frequency and seed as both sand colours, so the relief falls on the painted
        // bands.
        float h = 0.55f * Ripples(u, v, 9, 11) + 0.3f * (0.5f + 0.5f * TileFbm(u, v, 16, 4, 0.55f, 12)) +
                  0.15f * (0.5f + 0.5f * Grain(x, y, 13));
        return Rgba(h, h, h, 1);
    });
    return img;
}

Image SandDry(int size)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float n = TileFbm(u, v, 6, 5, 0.55f, 21);
        float r = Ripples(u, v, 9, 11);
        Vec3 c = Mix(Vec3(0.86f, 0.78f, 0.62f), Vec3(0.96f, 0.90f, 0.76f), 0.5f + 0.6f * n);
        c = c * (0.94f + 0.08f * r + 0.05f * Grain(x, y, 23));
        // Scattered shell grit and dark mineral grains.
        float g = HashFloat(x / 2, y / 2, 7, 24);
        if (g > 0.985f)
            c = Mix(c, Vec3(1.0f, 0.95f, 0.90f), 0.7f);
        else if (g < 0.012f)
            c = c * 0.6f;
        return Rgba(c);
    });
    return img;
}

Image SandWet(int size)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float n = TileFbm(u, v, 5, 5, 0.55f, 31);
        float r = Ripples(u, v, 9, 11);
        Vec3 c = Mix(Vec3(0.68f, 0.62f, 0.50f), Vec3(0.80f, 0.74f, 0.60f), 0.5f + 0.6f * n);
        // The ripples are the same as in the dry sand but weigh more here (0.14 against 0.08), so
        // the bands keep their place where one sand gives way to the other.
        c = c * (0.9f + 0.14f * r + 0.04f * Grain(x, y, 33));
        if (HashFloat(x / 2, y / 2, 7, 34) > 0.988f)
            c = Mix(c, Vec3(0.95f, 0.92f, 0.86f), 0.6f);
        return Rgba(c);
    });
    return img;
}

Image SeaBottom(int size, bool deep)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float n = TileFbm(u, v, 4, 5, 0.55f, deep ? 41 : 42);
        float r = Ripples(u, v, 7, 43);
        Vec3 sand = deep ? Vec3(0.55f, 0.58f, 0.50f) : Vec3(0.80f, 0.75f, 0.62f);
        Vec3 c = sand * (0.85f + 0.15f * r + 0.08f * n + 0.03f * Grain(x, y, 44));
        // Patches of sea grass and dark coral rubble.
        float patch = TileFbm(u, v, 3, 4, 0.5f, 45);
        // The deep bottom starts growing weeds at a lower noise value and so carries more of them.
        // A patch value of 0.2 gives about 0.74 in the deep image and 0 in the shallow one.
        float weeds = SmoothStep(deep ? 0.0f : 0.25f, deep ? 0.3f : 0.5f, patch);
        float blades = 0.5f + 0.5f * TileFbm(u * 1.f, v * 1.f, 48, 2, 0.5f, 46);
        c = Mix(c, Vec3(0.30f, 0.42f, 0.22f) * (0.7f + 0.5f * blades), weeds * 0.8f);
        // Distance to the nearest cell point. Stones are discs of radius 0.18 cells that fade
        // towards their rim, and the second noise limits them to scattered groups.
        float stones = Worley2(u * 24, v * 24, 24, 47).f1;
        if (stones < 0.18f && TileFbm(u, v, 6, 2, 0.5f, 48) > 0.2f)
            c = Mix(c, Vec3(0.45f, 0.40f, 0.36f), 0.8f * (1 - stones / 0.18f));
        return Rgba(c);
    });
    return img;
}

Image JungleGround(int size)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float n = TileFbm(u, v, 5, 5, 0.6f, 51);
        // The range lies mostly below zero, so grass prevails: average noise already gives about
        // 0.93, and bare soil appears where the noise is low.
        float grass = SmoothStep(-0.5f, 0.1f, TileFbm(u, v, 3, 4, 0.5f, 52));
        Vec3 soil = Mix(Vec3(0.32f, 0.25f, 0.16f), Vec3(0.45f, 0.36f, 0.22f), 0.5f + 0.5f * n);
        float blade = 0.5f + 0.5f * Grain(x, y, 53);
        Vec3 g = Mix(Vec3(0.12f, 0.28f, 0.06f), Vec3(0.30f, 0.50f, 0.12f), blade * (0.6f + 0.4f * n));
        // Shade of the undergrowth: darker hollows.
        g = g * (0.75f + 0.35f * (0.5f + 0.5f * TileFbm(u, v, 12, 3, 0.5f, 55)));
        Vec3 c = Mix(soil, g, grass);
        // Fallen leaves.
        Cells cl = Worley2(u * 40, v * 40, 40, 54);
        // The cell number is the same across a whole cell, so about one cell in four carries a
        // complete leaf and no leaf is cut in half.
        if (cl.f1 < 0.22f && (cl.id & 3) == 0)
            c = Mix(c, Vec3(0.55f, 0.40f, 0.16f), 0.7f);
        return Rgba(c);
    });
    return img;
}

Image RockHeight(int size)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float n = 0.5f + 0.5f * TileFbm(u, v, 4, 6, 0.55f, 61);
        Cells c = Worley2(u * 10, v * 10, 10, 62);
        // The two nearest distances are equal on the border between cells, so their difference is
        // zero there and grows inwards. That draws the cracks, where the height drops to 45% of
        // the noise.
        float crack = SmoothStep(0.0f, 0.12f, c.f2 - c.f1);
        float h = n * (0.45f + 0.55f * crack);
        return Rgba(h, h, h, 1);
    });
    return img;
}

Image Rock(int size)
{
    // Made at the same size so that the two images match pixel for pixel. Colour, moss and the
    // relief made from this height then agree on where the cracks are.
    Image height = RockHeight(size);
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float h = height.At(x, y).r;
        float n = TileFbm(u, v, 6, 4, 0.5f, 63);
        Vec3 c = Mix(Vec3(0.44f, 0.40f, 0.37f), Vec3(0.70f, 0.64f, 0.57f), h + 0.2f * n);
        float lichen = SmoothStep(0.3f, 0.6f, TileFbm(u, v, 5, 4, 0.5f, 64));
        c = Mix(c, Vec3(0.62f, 0.60f, 0.42f), lichen * 0.45f);
        // The factor 1 - h gathers the moss in the low places.
        float moss = SmoothStep(0.35f, 0.7f, TileFbm(u, v, 3, 4, 0.5f, 65)) * (1 - h);
        c = Mix(c, Vec3(0.24f, 0.33f, 0.14f), moss * 0.6f);
        c = c * (0.92f + 0.06f * Grain(x, y, 66));
        return Rgba(c);
    });
    return img;
}

Image StoneHeight(int size)
{
    // Ashlar courses: rows of blocks with worn edges and pitted faces.
    Image img(size, size);
    const int rows = 4;
    img.Fill([&](int, int, float u, float v) {
        float row = v * rows;
        int ri = int(std::floor(row));
        float fy = row - ri;
        // Two or three blocks, chosen per row. The count has to be whole for the row to close at u
        // = 1, and the even number of rows keeps the half-block shift alternating across the
        // tile's edge.
        int cols = 2 + int(Hash(ri, 0, 0, 71) % 2);
        float shift = (ri % 2) * 0.5f;
        float col = u * cols + shift;
        float fx = col - std::floor(col);
        // Distance to the nearest joint, measured in row heights. `fx` is a fraction of a block's
        // width, and rows / cols converts it: with 2 blocks in 4 rows, a block is twice as wide as
        // it is tall. Without this the upright joints would look much thicker than the level ones.
        float edge = std::min(std::min(fx, 1 - fx) * 1.4f / cols * rows, std::min(fy, 1 - fy));
        float wornEdge = 0.06f + 0.05f * TileFbm(u, v, 8, 3, 0.5f, 72);
        float block = SmoothStep(0.0f, wornEdge, edge);
        float pits = 0.5f + 0.5f * TileFbm(u, v, 16, 4, 0.55f, 73);
        float h = block * (0.75f + 0.25f * pits);
        return Rgba(h, h, h, 1);
    });
    return img;
}

Image Stone(int size)
{
    Image height = StoneHeight(size);
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float h = height.At(x, y).r;
        // Repeats the 4 rows of `StoneHeight`. The two must change together, or the tints would
        // cut across the blocks.
        int ri = int(std::floor(v * 4));
        float tint = HashFloat(ri, int(std::floor(u * 3 + (ri % 2) * 0.5f)), 0, 74) - 0.5f;
        float n = TileFbm(u, v, 6, 5, 0.55f, 75);
        Vec3 c = Mix(Vec3(0.66f, 0.58f, 0.44f), Vec3(0.82f, 0.74f, 0.58f), 0.5f + 0.5f * n + tint * 0.5f);
        c = c * (0.55f + 0.45f * h);
        float stain = SmoothStep(0.2f, 0.8f, TileFbm(u, v, 3, 4, 0.5f, 76)) * (0.4f + 0.6f * v);
        c = Mix(c, Vec3(0.30f, 0.30f, 0.24f), stain * 0.45f);
        float moss = SmoothStep(0.45f, 0.8f, TileFbm(u, v, 4, 4, 0.5f, 77)) * (1 - h * 0.7f);
        c = Mix(c, Vec3(0.26f, 0.36f, 0.14f), moss * 0.55f);
        c = c * (0.94f + 0.05f * Grain(x, y, 78));
        return Rgba(c);
    });
    return img;
}

Image NormalMap(const Image& height, float strength)
{
    int w = height.Width(), h = height.Height();
    Image img(w, h);
    img.Fill([&](int x, int y, float, float) {
        // Wraps at the borders, so the slopes match where the tile repeats. Adding the size first
        // keeps the remainder positive for index -1.
        auto H = [&](int i, int j) { return height.At((i + w) % w, (j + h) % h).r; };
        // Difference across two pixels, not divided by their distance. The same height pattern at
        // twice the size gives about half the slope, so `strength` has to grow with the image.
        // Heights of 0.4 and 0.6 at strength 2 give dx = 0.4 and a stored red of about 0.31.
        float dx = (H(x + 1, y) - H(x - 1, y)) * strength;
        float dy = (H(x, y + 1) - H(x, y - 1)) * strength;
        // Image rows run down while texture v runs down too; +y in tangent space is -v.
        Vec3 n = Normalize(Vec3(-dx, dy, 1));
        // Maps the components from -1..1 to 0..1 and keeps the height itself in alpha.
        return Rgba(n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, H(x, y));
    });
    return img;
}

Image EnvMask(int size, float base, float variation, uint32_t seed)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        // The value goes into all four channels, so it reads the same whichever one is sampled.
        float m = Saturate(base + variation * TileFbm(u, v, 4, 4, 0.5f, seed));
        return Rgba(m, m, m, m);
    });
    return img;
}

Image PalmBark(int w, int h)
{
    Image img(w, h);
    img.Fill([&](int x, int y, float u, float v) {
        // Leaf-scar rings around the trunk, fibres along it.
        float ringPos = v * 16 + 0.2f * TileFbm(u, v, 4, 2, 0.5f, 81);
        // A triangle wave: 1 where `ringPos` is a whole number and 0 halfway between. The scars
        // therefore sit around the 16 whole numbers, and the small noise above makes them waver.
        float ring = std::fabs(ringPos - std::floor(ringPos) - 0.5f) * 2;
        float scar = SmoothStep(0.75f, 0.95f, ring);
        // 64 cells across but 4 along, which stretches the noise into long fibres. Both counts are
        // also passed as periods.
        float fibre = 0.5f + 0.5f * Fbm2(u * 64, v * 4, 64, 4, 3, 0.5f, 82);
        Vec3 c = Mix(Vec3(0.36f, 0.30f, 0.22f), Vec3(0.58f, 0.50f, 0.38f), fibre);
        c = c * (1 - 0.45f * scar);
        c = c * (0.93f + 0.07f * Grain(x, y, 83));
        return Rgba(c);
    });
    return img;
}

Image PalmFrond(int size)
{
    // A pinnate frond: rachis down the middle, leaflets sweeping out towards the tip.
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float s = 1 - v;          // 0 at the stem, 1 at the tip
        float x = (u - 0.5f) * 2; // -1 .. 1 across
        float ax = std::fabs(x);
        // Half width of the frond, widest at s = 0.43. The sine reaches zero at s = 0.87, and from
        // there to the tip only the constant 0.05 is left.
        float width = std::sin(std::min(1.f, s * 1.15f) * kPi) * 0.95f + 0.05f;
        float rachis = 0.025f * (1 - 0.7f * s);
        // Sunlit yellow-green: the wind shader lights the crowns at about 0.7 and ignores
        // the sun, so a darker frond would take the jungle's green and vanish against the
        // hill behind the beach.
        Vec3 green = Mix(Vec3(0.40f, 0.60f, 0.13f), Vec3(0.76f, 0.90f, 0.28f), 0.3f + 0.7f * s);
        // Pixels outside the leaflets stay transparent but keep the green colour, so filtering at
        // the edges does not mix in a dark fringe.
        float alpha = 0;
        Vec3 c = green;
        if (ax < rachis)
        {
            alpha = s < 0.98f ? 1.f : 0.f;
            c = Vec3(0.55f, 0.55f, 0.25f);
        }
        else if (ax < width)
        {
            // Leaflets run diagonally towards the tip; each one is a narrow band.
            float along = s * 22 + ax * 1.6f;
            float f = along - std::floor(along);
            // `band` below runs from 0 on a leaflet's midline to 0.5 between two of them. As this
            // limit is at most 0.43, at least 14% of each period stays open as a gap.
            float leafletWidth = 0.43f * (1 - 0.35f * ax / width);
            float band = std::fabs(f - 0.5f);
            float tipTaper = SmoothStep(width, width * 0.75f, ax);
            if (band < leafletWidth * (0.45f + 0.55f * tipTaper))
            {
                alpha = 1;
                float shade = 1 - band / leafletWidth * 0.5f;
                c = green * (0.75f + 0.35f * shade) + Vec3(0.05f, 0.05f, 0) * (ax / width);
                if (std::fabs(band) < 0.03f)
                    c = c * 1.15f;
                // The whole part of `along` numbers the leaflet, and the side enters the hash too,
                // so about one leaflet in nine on either side is dry as a whole.
                if (Hash(int(along), x < 0 ? 1 : 2, 0, 84) % 9 == 0 && ax > width * 0.6f)
                    c = Mix(c, Vec3(0.55f, 0.45f, 0.15f), 0.6f); // a dry leaflet tip
            }
        }
        return Rgba(c, alpha);
    });
    return img;
}

Image BushLeaves(int size)
{
    // A spray of broad tropical leaves seen from the side, rooted at the bottom.
    Image img(size, size);
    Rng rng(91);
    struct Leaf
    {
        Vec2 base, dir;
        float len, wid;
        Vec3 col;
    };
    // The leaves are drawn once, before the fill, because every pixel has to test the same list.
    std::vector<Leaf> leaves;
    for (int i = 0; i < 26; ++i)
    {
        float a = rng.Range(-1.25f, 1.25f);
        Leaf l;
        l.base = {0.5f + rng.Range(-0.1f, 0.1f), 1.0f - rng.Range(0.0f, 0.25f)};
        // v grows downwards, so the minus sign makes an angle of 0 point up. The spread reaches
        // about 72 degrees to either side.
        l.dir = {std::sin(a), -std::cos(a)};
        l.len = rng.Range(0.35f, 0.6f);
        l.wid = rng.Range(0.07f, 0.11f);
        l.col = Mix(Vec3(0.12f, 0.30f, 0.08f), Vec3(0.35f, 0.55f, 0.15f), rng.Uniform());
        leaves.push_back(l);
    }
    img.Fill([&](int, int, float u, float v) {
        Rgba out(0.2f, 0.35f, 0.1f, 0);
        for (const Leaf& l : leaves)
        {
            // Splits the offset from the root into `t`, the share of the leaf's length, and
            // `side`, the signed distance from its midrib in tile units.
            Vec2 d(u - l.base.x, v - l.base.y);
            float t = (d.x * l.dir.x + d.y * l.dir.y) / l.len;
            float side = d.x * -l.dir.y + d.y * l.dir.x;
            if (t < 0.05f || t > 1)
                continue;
            float w = l.wid * std::sin(std::min(1.f, t * 1.1f) * kPi) * 0.9f;
            // Passing this test also means that `w` is above zero, which the division by it below
            // depends on.
            if (std::fabs(side) < w)
            {
                float vein = std::fabs(side) < 0.006f ? 1.2f : 1.f;
                Vec3 c = l.col * (0.7f + 0.4f * t) * vein * (0.85f + 0.15f * (side / w));
                // Later leaves replace earlier ones, so the order of the list is the order from
                // back to front.
                out = Rgba(c, 1);
            }
        }
        return out;
    });
    return img;
}

Image Canopy(int size)
{
    Image img(size, size);
    Rng rng(95);
    struct Leaf
    {
        Vec2 c, dir;
        float len, wid;
        Vec3 col;
    };
    std::vector<Leaf> leaves;
    for (int i = 0; i < 420; ++i)
    {
        // Leaves crowd towards the centre of the cluster; lower ones are darker.
        float r = std::sqrt(rng.Uniform()) * 0.44f, a = rng.Range(0, 2 * kPi);
        Leaf l;
        l.c = {0.5f + r * std::cos(a), 0.5f + r * std::sin(a) * 0.85f};
        float d = rng.Range(0, 2 * kPi);
        l.dir = {std::cos(d), std::sin(d)};
        l.len = rng.Range(0.045f, 0.08f);
        l.wid = l.len * rng.Range(0.3f, 0.45f);
        // Full light down to c.y = 0.3, then darker towards the bottom: 0.725 at c.y = 0.55 and
        // 0.45 from 0.8 on, each varied by up to 0.1.
        float light = 1.0f - 0.55f * Saturate((l.c.y - 0.3f) / 0.5f) + rng.Range(-0.1f, 0.1f);
        l.col = Mix(Vec3(0.10f, 0.26f, 0.06f), Vec3(0.30f, 0.52f, 0.14f), rng.Uniform()) * light;
        leaves.push_back(l);
    }
    img.Fill([&](int, int, float u, float v) {
        Rgba out(0.12f, 0.28f, 0.08f, 0);
        for (const Leaf& l : leaves)
        {
            Vec2 d(u - l.c.x, v - l.c.y);
            float t = (d.x * l.dir.x + d.y * l.dir.y) / l.len, s = (d.x * -l.dir.y + d.y * l.dir.x) / l.wid;
            // The leaf is an ellipse with half axes `len` and `wid`. The range test on `t` changes
            // nothing in its shape and just spares most leaves the second test.
            if (t > -1 && t < 1 && s * s + t * t < 1)
                out = Rgba(l.col * (0.85f + 0.15f * t), 1);
        }
        return out;
    });
    return img;
}

Image Foam(int size, int set, int stage)
{
    // Solid foam where the density is high, a lace of bubble walls where it thins
    // out, nothing at the patch's ragged edge.
    Image img(size, size);
    // The noises below use this seed plus 0 to 3, so steps of 7 keep the sets from sharing any.
    // The stage is left out on purpose: all stages of a set show the same patch.
    uint32_t seed = 100 + uint32_t(set) * 7;
    img.Fill([&](int, int, float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float r = std::sqrt(dx * dx + dy * dy) * 2;
        float edge = 1 - SmoothStep(0.45f + 0.2f * Perlin2(u * 5, v * 5, 5, 5, seed), 0.95f, r);
        float dens = 0.5f + 0.5f * Fbm2(u * 4, v * 4, 4, 4, 5, 0.55f, seed + 2);
        // The stage only lowers the density. A value of 0.6 in the middle becomes 0.55 at stage 0
        // and counts as nearly solid. At other stages it becomes 0.35, where the solid part is
        // gone and just the lace of bubble walls remains.
        dens = dens * edge - (stage == 0 ? 0.05f : 0.25f);
        Cells big = Worley2(u * 14, v * 14, 14, seed + 1);
        Cells small = Worley2(u * 34, v * 34, 34, seed + 3);
        float rimBig = 1 - SmoothStep(0.0f, 0.09f, big.f2 - big.f1);
        float rimSmall = 1 - SmoothStep(0.0f, 0.12f, small.f2 - small.f1);
        float lace = std::max(rimBig, rimSmall * 0.7f) * SmoothStep(0.05f, 0.3f, dens);
        float solid = SmoothStep(0.35f, 0.6f, dens);
        float a = Saturate(std::max(solid * (0.75f + 0.25f * rimSmall), lace * 0.9f));
        Vec3 col =
            Mix(Vec3(0.80f, 0.88f, 0.92f), Vec3(1, 1, 1), 0.4f + 0.6f * std::max(rimSmall, solid * 0.5f));
        return Rgba(col, a);
    });
    return img;
}

Image FoamPiece(int size)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        // The noise is added to the radius before the fade, which makes the outline of the piece
        // irregular.
        float r = std::sqrt(dx * dx + dy * dy) * 2 + 0.25f * Perlin2(u * 5, v * 5, 5, 5, 131);
        float edge = 1 - SmoothStep(0.4f, 0.95f, r);
        Cells c = Worley2(u * 6, v * 6, 6, 132);
        float rim = 1 - SmoothStep(0.0f, 0.15f, c.f2 - c.f1);
        float a = Saturate(edge * (0.45f + 0.55f * rim));
        return Rgba(Vec3(0.95f, 0.98f, 1.0f), a);
    });
    return img;
}

Image FoamPost(int w, int h)
{
    Image img(w, h);
    img.Fill([&](int, int, float u, float v) {
        // Streaks along the shore; tiles both ways, since the foam effect scrolls it.
        float warp = 0.06f * Fbm2(u * 6, v * 2, 6, 2, 3, 0.5f, 141);
        float lines = 0.5f + 0.5f * std::sin((v + warp) * 2 * kPi * 7);
        // Thins the seven streaks: a value of 0.5 falls to about 0.016, and just the crests
        // remain.
        lines = std::pow(lines, 6.f);
        float breakup = SmoothStep(0.35f, 0.65f, 0.5f + 0.5f * Fbm2(u * 24, v * 6, 24, 6, 4, 0.55f, 142));
        // The bubble grid has a fixed 512 x 256 cells, so its pattern does not depend on the image
        // size. About 7% of the cells hold a bubble.
        float bubbles = HashFloat(int(u * 512), int(v * 256), 0, 143) > 0.93f ? 0.5f : 0.f;
        float a = Saturate(lines * breakup * 0.9f + bubbles * breakup);
        return Rgba(Vec3(0.95f, 0.97f, 0.98f), a);
    });
    return img;
}

Image FoamPostMask(int w, int h)
{
    Image img(w, h);
    img.Fill([&](int, int, float u, float v) {
        // Densest in the middle of the strip, ragged towards its edges, and in clumps
        // with gaps between them: the foam effect also breaks its line at the water's
        // edge with rows from the middle.
        float across = std::sin(Saturate(v) * kPi);
        // Repeats along u. v gets no period, and it needs none because `across` brings the mask to
        // zero at both edges.
        float clumps = SmoothStep(-0.18f, 0.22f, Fbm2(u * 24, v * 10, 24, 0, 4, 0.55f, 144));
        // In the middle of the strip a clump exceeds 1 and is clamped to full foam, while a gap
        // still keeps 0.36.
        float m = Saturate(across * (0.3f + 0.9f * clumps) * 1.2f);
        return Rgba(m, m, m, m);
    });
    return img;
}

Image Caustic(int size, int frame, int frames)
{
    // Stays below 1 for the last frame. A frame at 1 would equal frame 0 and show twice when the
    // sequence loops.
    float phase = float(frame) / float(frames);
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        // Two drifting cell layers; light gathers along the cell borders.
        float wu = u + 0.03f * std::sin(2 * kPi * (v * 2 + phase));
        float wv = v + 0.03f * std::sin(2 * kPi * (u * 2 + phase));
        Cells a = Worley2(wu * 6, wv * 6, 6, 151, phase, 0.25f);
        Cells b = Worley2(wu * 9 + 0.37f, wv * 9 + 0.71f, 9, 152, phase, 0.2f);
        // Bright on the cell borders and zero once the two distances differ by 0.25. Halfway, at
        // 0.125, the cube leaves 0.125, so the lines are thin with soft flanks.
        float la = std::pow(1 - Saturate((a.f2 - a.f1) * 4.0f), 3.0f);
        float lb = std::pow(1 - Saturate((b.f2 - b.f1) * 4.5f), 3.0f);
        float l = Saturate(0.08f + 0.75f * la + 0.55f * lb);
        return Rgba(l, l, l, 1);
    });
    return img;
}

Image WaterNormal(int size, int frame, int frames)
{
    // A sum of waves whose wave vectors are whole numbers of cycles per tile and
    // whose frequencies are whole numbers of cycles per loop: the result tiles in
    // space and loops in time.
    struct Wave
    {
        float kx, ky, amp, phase;
        int cycles;
    };
    // Filled on the first call and kept, so all frames move the same set of waves.
    static std::vector<Wave> waves;
    if (waves.empty())
    {
        Rng rng(161);
        for (int i = 0; i < 28; ++i)
        {
            // The product of two random numbers is mostly small, so long waves outnumber short
            // ones. `k` runs from 2 to 15.
            int k = 2 + int(rng.Uniform() * rng.Uniform() * 14);
            float dir = rng.Range(-1.1f, 1.1f) + (i % 5 == 0 ? kPi : 0.f);
            Wave w;
            w.kx = std::round(std::sin(dir) * k);
            w.ky = std::round(std::cos(dir) * k);
            // With `k` at least 2 the larger component rounds to 1 or more, so this matters when
            // the range of `k` is lowered: a zero length would be divided by below.
            if (w.kx == 0 && w.ky == 0)
                w.ky = 2;
            float len = std::sqrt(w.kx * w.kx + w.ky * w.ky);
            // The amplitude falls as the wave number rises, which gives long and short waves the
            // same steepness.
            w.amp = 0.6f / len;
            w.phase = rng.Uniform() * 2 * kPi;
            // Shorter waves run through more cycles, by the square root of the wave number as for
            // waves in deep water: lengths 4 and 16 give 2 and 3. At least one cycle keeps every
            // wave moving.
            w.cycles = std::max(1, int(std::round(std::sqrt(len) * 0.8f)));
            waves.push_back(w);
        }
    }
    float t = float(frame) / float(frames);
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float h = 0, dx = 0, dy = 0;
        for (const Wave& w : waves)
        {
            float a = 2 * kPi * (w.kx * u + w.ky * v - w.cycles * t) + w.phase;
            // Sharper crests than a sine: use a raised sine.
            float s = std::sin(a), c = std::cos(a);
            h += w.amp * s;
            // The slopes are summed from the exact derivative, so they need no neighbouring pixels
            // and close at the borders by themselves. The signs in the normal below follow
            // `NormalMap`.
            dx += w.amp * c * 2 * kPi * w.kx;
            dy += w.amp * c * 2 * kPi * w.ky;
        }
        float strength = 0.018f;
        Vec3 n = Normalize(Vec3(-dx * strength, dy * strength, 1));
        float hh = Saturate(0.5f + h * 0.25f);
        return Rgba(n.x * 0.5f + 0.5f, n.y * 0.5f + 0.5f, n.z * 0.5f + 0.5f, hh);
    });
    return img;
}

Image WaterColor(int size)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float n = TileFbm(u, v, 4, 4, 0.55f, 171);
        Vec3 c = Mix(Vec3(0.05f, 0.42f, 0.50f), Vec3(0.16f, 0.62f, 0.62f), 0.5f + 0.6f * n);
        return Rgba(c, 0.85f);
    });
    return img;
}

Image Starfish(int size)
{
    Image img(size, size);
    img.Fill([&](int x, int y, float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float r = std::sqrt(dx * dx + dy * dy) * 2;
        Cells c = Worley2(u * 24, v * 24, 24, 181);
        float bump = 1 - SmoothStep(0.05f, 0.3f, c.f1);
        Vec3 col = Mix(Vec3(0.85f, 0.35f, 0.12f), Vec3(0.95f, 0.60f, 0.25f), bump);
        // `r` reaches 1 at the arm tips, because the starfish mesh maps its full radius to half
        // the image. The arms therefore redden outwards.
        col = Mix(col, Vec3(0.70f, 0.20f, 0.10f), SmoothStep(0.2f, 0.9f, r) * 0.4f);
        col = col * (0.95f + 0.05f * Grain(x, y, 182));
        return Rgba(col);
    });
    return img;
}

Image Glass(int size)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float n = TileFbm(u, v, 4, 3, 0.5f, 191);
        return Rgba(Vec3(0.35f, 0.75f, 0.70f) * (0.9f + 0.1f * n), 0.6f);
    });
    return img;
}

Image Sun(int size)
{
    Image img(size, size);
    img.Fill([&](int, int, float u, float v) {
        float dx = u - 0.5f, dy = v - 0.5f;
        float r = std::sqrt(dx * dx + dy * dy) * 2; // 1 at the sprite's edge
        float disc = 1 - SmoothStep(0.085f, 0.1f, r);
        float glow = std::exp(-r * 7.f) * 0.6f + std::exp(-r * 2.6f) * 0.25f;
        // The wide glow is still about 0.02 at r = 1. This brings it to zero so that the square
        // outline of the sprite does not show.
        float fade = 1 - SmoothStep(0.75f, 1.0f, r);
        float a = Saturate(disc + glow) * fade;
        Vec3 c = Mix(Vec3(1.0f, 0.86f, 0.62f), Vec3(1, 0.99f, 0.95f), disc);
        return Rgba(c, a);
    });
    return img;
}

namespace
{
float CloudDensity(const Vec3& d)
{
    // Returns before the division by d.z, which grows without bound towards the horizon.
    if (d.z <= 0.02f)
        return 0;
    // Clouds on a layer 2 km up, seen from the cove.
    float k = 1.f / d.z;
    // Where the view ray meets a flat layer. At 45 degrees the point is 0.6 away, at d.z = 0.1
    // about 6, so clouds crowd together towards the horizon as they do in perspective.
    float px = d.x * k * 0.6f, py = d.y * k * 0.6f;
    float base = Fbm2(px + 11.3f, py - 4.1f, 0, 0, 6, 0.55f, 201);
    // A slow noise moves the threshold, which leaves some regions clearer than others.
    float cover = 0.1f + 0.12f * Perlin2(px * 0.25f, py * 0.25f, 0, 0, 202);
    float dens = SmoothStep(cover, cover + 0.35f, base);
    // Thin out near the zenith so that the dome's pole stays clean.
    return dens * SmoothStep(0.02f, 0.12f, d.z) * (1 - 0.4f * SmoothStep(0.6f, 1.0f, d.z));
}
} // namespace

// The direction may have any length except zero. `withSun` adds the glow and the disc and clears
// the clouds around them, and the rest is the same for both callers, so the two sky images agree
// away from the sun.
Vec3 SkyColor(const Vec3& dir, bool withSun)
{
    Vec3 d = Normalize(dir);
    Vec3 sun = SunDirection();
    float el = d.z;
    Vec3 zenith(0.16f, 0.36f, 0.72f), horizon(0.66f, 0.82f, 0.92f);
    Vec3 c;
    if (el >= 0)
        c = Mix(horizon, zenith, std::pow(Saturate(el), 0.55f));
    else
        c = Mix(horizon * 0.9f, Vec3(0.10f, 0.32f, 0.40f),
                SmoothStep(0.0f, 0.25f, -el)); // sea below the horizon
    float cloud = CloudDensity(d);
    // The cube keeps the sun itself clear of cloud.
    if (withSun)
        cloud *= 1 - SmoothStep(0.93f, 0.99f, Dot(d, sun));
    if (cloud > 0)
    {
        float lit = 0.5f + 0.5f * Dot(d, sun);
        Vec3 cc = Mix(Vec3(0.74f, 0.80f, 0.90f), Vec3(1.0f, 0.99f, 0.96f), 0.5f + 0.5f * lit);
        cc = Mix(cc, Vec3(0.66f, 0.72f, 0.84f), 0.3f * SmoothStep(0.6f, 1.0f, cloud));
        c = Mix(c, cc, cloud);
    }
    if (withSun)
    {
        float cs = Dot(d, sun);
        float glow = std::pow(Saturate(cs), 64.f) * 0.5f + std::pow(Saturate(cs), 8.f) * 0.15f;
        c = c + Vec3(1.0f, 0.9f, 0.7f) * glow;
        // A disc of about 1.8 degrees radius. It replaces the colour instead of adding to it, so
        // the glow cannot tint it.
        if (cs > 0.9995f)
            c = Vec3(1.6f, 1.5f, 1.3f);
    }
    return c;
}

Image SkyPanorama(int w, int h)
{
    Image img(w, h);
    const float belowHorizon = 4.f * kPi / 180.f;
    img.Fill([&](int, int, float u, float v) {
        float az = u * 2 * kPi;
        // Elevation is linear in v, from the zenith at 0 to 4 degrees below the horizon at 1. The
        // horizon itself lies at 90 / 94, about 0.957.
        float el = kPi / 2 - v * (kPi / 2 + belowHorizon);
        Vec3 d(std::sin(az) * std::cos(el), std::cos(az) * std::cos(el), std::sin(el));
        return Rgba(SkyColor(d, false));
    });
    return img;
}

std::array<Image, 6> SkyCube(int size)
{
    std::array<Image, 6> faces;
    for (int f = 0; f < 6; ++f)
    {
        faces[f] = Image(size, size);
        faces[f].Fill([&](int, int, float u, float v) {
            // Position on the face from -1 to 1. The switch turns it into a direction in the usual
            // cube order +X, -X, +Y, -Y, +Z, -Z, with Y up.
            float sc = u * 2 - 1, tc = v * 2 - 1;
            Vec3 c;
            switch (f)
            {
            case 0:
                c = {1, -tc, -sc};
                break;
            case 1:
                c = {-1, -tc, sc};
                break;
            case 2:
                c = {sc, 1, tc};
                break;
            case 3:
                c = {sc, -1, -tc};
                break;
            case 4:
                c = {sc, -tc, 1};
                break;
            default:
                c = {-sc, -tc, -1};
                break;
            }
            // Swaps y and z because the scene has Z up: the centre of face 2, (0, 1, 0), becomes
            // the zenith (0, 0, 1). The vector is not of unit length, and `SkyColor` normalises
            // it.
            return Rgba(SkyColor(Vec3(c.x, c.z, c.y), true));
        });
    }
    return faces;
}

} // namespace tex
} // namespace scenegen
