/*
 * Paints a map of the scene from above into an array in memory and saves it as a PNG. Triangles
 * and points are projected from world units to pixels, and later steps paint over earlier ones:
 * terrain, silhouettes, track, path starts. Terrain needs two passes, one to find the highest
 * layer at each pixel and one to colour it. Direct3D comes in only at the end, where the finished
 * pixels are copied to a surface that D3DX can save.
 */
#include "FlightPlan.h"

#include <d3dx9.h>

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace FlightPlan
{
namespace
{

// The area of the generator's plan: 32 000 × 18 000 units at 16 units a pixel.
constexpr float kX0 = -16000, kX1 = 16000, kY0 = -9500, kY1 = 8500, kScale = 1.0f / 16.0f;
// 32,000 units at 16 a pixel make 2000 pixels across, and 18,000 units make 1125 down.
constexpr int kWidth = static_cast<int>((kX1 - kX0) * kScale);
constexpr int kHeight = static_cast<int>((kY1 - kY0) * kScale);

// Both arrays hold one entry per pixel, row by row, at y * kWidth + x. Heights start far below any
// real ground, so the first terrain triangle over a pixel wins.
struct Canvas
{
    std::vector<D3DXCOLOR> pixels = std::vector<D3DXCOLOR>(static_cast<std::size_t>(kWidth) * kHeight);
    std::vector<float> height = std::vector<float>(static_cast<std::size_t>(kWidth) * kHeight, -1e9f);

    void Set(int x, int y, const D3DXCOLOR& c)
    {
        // Points outside the image are dropped here, so Dot can draw across the border without
        // clipping.
        if (x >= 0 && y >= 0 && x < kWidth && y < kHeight)
            pixels[static_cast<std::size_t>(y) * kWidth + x] = c;
    }
};

float Px(const D3DXVECTOR3& p)
{
    return (p.x - kX0) * kScale;
}
float Py(const D3DXVECTOR3& p)
{
    // Image rows run downwards while world y runs upwards, hence the subtraction from the top
    // edge: y = 8500 is row 0 and y = -9500 is row 1125.
    return (kY1 - p.y) * kScale;
}

// Calls fn(x, y, z) for every pixel centre inside the triangle's plan.
template <class F> void Raster(const D3DXVECTOR3& a, const D3DXVECTOR3& b, const D3DXVECTOR3& c, F fn)
{
    const float ax = Px(a), ay = Py(a), bx = Px(b), by = Py(b), cx = Px(c), cy = Py(c);
    // Twice the signed area. Its sign depends on the winding, and dividing by it below cancels
    // that, so triangles of either winding are filled.
    const float area = (bx - ax) * (cy - ay) - (cx - ax) * (by - ay);
    // A triangle seen edge-on would divide by nearly zero; one with an infinite or NaN coordinate
    // must not reach the conversions to int.
    if (std::fabs(area) < 1e-6f || !std::isfinite(area))
        return;
    const int x0 = std::max(0, static_cast<int>(std::min({ax, bx, cx})));
    const int x1 = std::min(kWidth - 1, static_cast<int>(std::max({ax, bx, cx})) + 1);
    const int y0 = std::max(0, static_cast<int>(std::min({ay, by, cy})));
    const int y1 = std::min(kHeight - 1, static_cast<int>(std::max({ay, by, cy})) + 1);
    for (int y = y0; y <= y1; ++y)
        for (int x = x0; x <= x1; ++x)
        {
            const float qx = x + 0.5f, qy = y + 0.5f;
            // u and v are the weights of b and c, and a gets the rest. With a (0, 0), b (4, 0) and
            // c (0, 4) in pixels, the centre (1.5, 0.5) gives u = 0.375 and v = 0.125, leaving 0.5
            // for a. A negative weight, or a sum above 1, means the centre lies outside.
            const float u = ((qx - ax) * (cy - ay) - (cx - ax) * (qy - ay)) / area;
            const float v = ((bx - ax) * (qy - ay) - (qx - ax) * (by - ay)) / area;
            if (u < 0 || v < 0 || u + v > 1)
                continue;
            fn(x, y, a.z * (1 - u - v) + b.z * u + c.z * v);
        }
}

void Dot(Canvas& canvas, const D3DXVECTOR3& p, int radius, const D3DXCOLOR& colour)
{
    const int cx = static_cast<int>(Px(p)), cy = static_cast<int>(Py(p));
    for (int y = -radius; y <= radius; ++y)
        for (int x = -radius; x <= radius; ++x)
            if (x * x + y * y <= radius * radius)
                canvas.Set(cx + x, cy + y, colour);
}

D3DXCOLOR Lerp(const D3DXCOLOR& a, const D3DXCOLOR& b, float t)
{
    D3DXCOLOR out;
    D3DXColorLerp(&out, &a, &b, t);
    return out;
}

} // namespace

bool Write(IDirect3DDevice9* device, const std::string& pngName, const std::vector<Layer>& layers,
           const std::vector<TrackPoint>& track, const std::vector<D3DXVECTOR3>& pathStarts)
{
    Canvas canvas;
    // Null marks a pixel that no terrain covers. The pointers refer to the caller's layers, which
    // must stay in place during the call.
    std::vector<const Layer*> owner(canvas.pixels.size(), nullptr);
    for (const Layer& layer : layers)
        if (layer.terrain)
            for (std::size_t i = 0; i + 2 < layer.corners.size(); i += 3)
                Raster(layer.corners[i], layer.corners[i + 1], layer.corners[i + 2],
                       [&](int x, int y, float z) {
                           const std::size_t at = static_cast<std::size_t>(y) * kWidth + x;
                           // At equal heights the layer drawn first keeps the pixel.
                           if (z > canvas.height[at])
                           {
                               canvas.height[at] = z;
                               owner[at] = &layer;
                           }
                       });
    // Sea by depth below the resting water, land in its layer's colour.
    const D3DXCOLOR shallow(0.35f, 0.85f, 0.80f, 1), deep(0.02f, 0.20f, 0.42f, 1);
    for (std::size_t at = 0; at < canvas.pixels.size(); ++at)
    {
        const float z = canvas.height[at];
        // Pixels without terrain count as the deepest sea. The square root makes the colour change
        // fastest near the shore: a depth of 225 is already half way to the deep colour, and from
        // 900 on it stays there.
        if (!owner[at] || z < 0)
            canvas.pixels[at] =
                Lerp(shallow, deep, owner[at] ? std::sqrt(std::min(1.0f, -z / 900.0f)) : 1.0f);
        else
            canvas.pixels[at] = owner[at]->colour;
    }
    for (const Layer& layer : layers)
        if (!layer.terrain)
            for (std::size_t i = 0; i + 2 < layer.corners.size(); i += 3)
                Raster(layer.corners[i], layer.corners[i + 1], layer.corners[i + 2],
                       [&](int x, int y, float) { canvas.Set(x, y, layer.colour); });

    // The track: paths red, transitions yellow, rests as larger white-ringed dots.
    const D3DXCOLOR stateColours[4] = {D3DXCOLOR(1, 1, 1, 1), D3DXCOLOR(0.9f, 0.1f, 0.1f, 1),
                                       D3DXCOLOR(1, 1, 1, 1), D3DXCOLOR(1, 0.9f, 0.1f, 1)};
    // States 0 and 2 get a dot of radius 3, others one of radius 1. The mask keeps the colour
    // index within the four entries.
    for (const TrackPoint& point : track)
        Dot(canvas, point.position, point.state == 0 || point.state == 2 ? 3 : 1,
            stateColours[point.state & 3]);
    for (const D3DXVECTOR3& start : pathStarts)
    {
        // The smaller blue dot leaves a black ring two pixels wide. The starts come last, so the
        // track cannot cover them.
        Dot(canvas, start, 6, D3DXCOLOR(0, 0, 0, 1));
        Dot(canvas, start, 4, D3DXCOLOR(0.2f, 0.4f, 1, 1));
    }

    IDirect3DSurface9* surface = nullptr;
    if (FAILED(device->CreateOffscreenPlainSurface(kWidth, kHeight, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM,
                                                   &surface, nullptr)))
        return false;
    D3DLOCKED_RECT locked;
    bool saved = false;
    if (SUCCEEDED(surface->LockRect(&locked, nullptr, 0)))
    {
        for (int y = 0; y < kHeight; ++y)
        {
            // The pitch is in bytes and may be more than the width of the pixels, so each row's
            // start is found in bytes before the cast.
            auto* row =
                reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch);
            for (int x = 0; x < kWidth; ++x)
                row[x] = static_cast<D3DCOLOR>(canvas.pixels[static_cast<std::size_t>(y) * kWidth + x]);
        }
        surface->UnlockRect();
        // The surface must be unlocked before D3DX reads it. If the lock failed, saved stays false
        // and the surface is still released.
        saved = SUCCEEDED(D3DXSaveSurfaceToFileA(pngName.c_str(), D3DXIFF_PNG, surface, nullptr, nullptr));
    }
    surface->Release();
    return saved;
}

} // namespace FlightPlan
