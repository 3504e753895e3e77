/*
 * Draws two overview images of a finished scene on an RGB canvas and saves them as PNG. The
 * contact sheet decodes each texture plus the environment cube into a grid of thumbnails, with a
 * text legend in the same order. The plan projects world-space triangles straight down: terrain
 * goes through a height buffer first, then the waterline, objects, markers, camera links and
 * camera paths are painted over it. Later layers cover earlier ones, so the drawing order matters.
 */
#include "Pictures.h"

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <regex>

#include "ImageFiles.h"
#include "Png.h"
#include "SceneWriter.h"

namespace scenegen
{
namespace
{

// Pixels are three bytes each, row by row from the top. Drawing goes through Set, which drops
// points outside the picture, so shapes may overlap the border.
struct Canvas
{
    int w, h;
    std::vector<uint8_t> rgb;
    Canvas(int w_, int h_, uint8_t grey) : w(w_), h(h_), rgb(size_t(w_) * h_ * 3, grey) {}
    void Set(int x, int y, const Vec3& c, float a = 1.f)
    {
        if (x < 0 || y < 0 || x >= w || y >= h)
            return;
        uint8_t* p = &rgb[(size_t(y) * w + x) * 3];
        // Blends in the 0 to 1 range and adds 0.5 to round: 0.55 over black at alpha 0.35 is
        // 0.1925, stored as 49.
        for (int i = 0; i < 3; ++i)
            p[i] = uint8_t(Saturate(Lerp(p[i] / 255.f, c[i], a)) * 255.f + 0.5f);
    }
    void Line(float x0, float y0, float x1, float y1, const Vec3& c, int thick = 1, int dash = 0)
    {
        // One step more than the longer side keeps samples within a pixel of each other and makes
        // n at least 1, so a zero-length line does not divide by zero.
        int n = int(std::max(std::fabs(x1 - x0), std::fabs(y1 - y0))) + 1;
        for (int i = 0; i <= n; ++i)
        {
            // Dashes count samples, about one per pixel: dash 6 draws six and then skips six.
            if (dash && (i / dash) % 2)
                continue;
            float t = float(i) / n;
            int x = int(Lerp(x0, x1, t)), y = int(Lerp(y0, y1, t));
            // Integer division truncates toward zero, so thick 1 covers one pixel and thick 3
            // covers -1 to 1. An even value of 2 also covers three.
            for (int dy = -thick / 2; dy <= thick / 2; ++dy)
                for (int dx = -thick / 2; dx <= thick / 2; ++dx)
                    Set(x + dx, y + dy, c);
        }
    }
    void Disc(float cx, float cy, float r, const Vec3& c)
    {
        for (int y = int(cy - r); y <= int(cy + r); ++y)
            for (int x = int(cx - r); x <= int(cx + r); ++x)
                if ((x - cx) * (x - cx) + (y - cy) * (y - cy) <= r * r)
                    Set(x, y, c);
    }
};

} // namespace

// Returns the number of listed images, including the environment cube and those that failed to
// decode. The output directory must exist, as nothing here creates it.
int WriteContactSheet(const ScenePack::Scene& scene, const std::string& cubeBytes, const std::string& dir,
                      int& width, int& height)
{
    // Holds pointers to the encoded bytes instead of copies, so the scene and cubeBytes must stay
    // unchanged while the list is in use.
    std::vector<std::pair<std::string, const std::string*>> files;
    for (const auto& img : scene.textureimage())
        files.push_back({img.name(), &img.data()});
    files.push_back({"Environment.dds", &cubeBytes});
    const int cell = 160, pad = 8, cols = 12;
    // Rounds up: 25 files give (25 + 11) / 12 = 3 rows. The cube entry guarantees at least one.
    int rows = int((files.size() + cols - 1) / cols);
    Canvas c(cols * (cell + pad) + pad, rows * (cell + pad) + pad, 40);
    std::ofstream legend(dir + "/contact_sheet.txt");
    legend << "Contact sheet cells, left to right, top to bottom (" << files.size() << " images):\n";
    for (size_t i = 0; i < files.size(); ++i)
    {
        DecodedImage d;
        std::string error;
        int cx = pad + int(i % cols) * (cell + pad), cy = pad + int(i / cols) * (cell + pad);
        legend << i + 1 << "\t" << files[i].first;
        if (!DecodeImageFile(*files[i].second, d, error))
        {
            legend << "\t(unreadable: " << error << ")\n";
            // The cell stays background grey but keeps its place, so legend numbers still match
            // positions.
            continue;
        }
        // A decoded cube is treated as six faces side by side, hence the division to report the
        // size of one face.
        legend << "\t" << d.width / (d.cube ? 6 : 1) << "x" << d.height << " " << d.format
               << (d.cube ? " cube" : "") << ", " << d.mipLevels << " levels\n";
        // The tighter side decides the fit, and small images are enlarged. A 512 x 256 image gets
        // 0.3125, becomes 160 x 80 and is centred with 40 pixels above it.
        float scale = std::min(float(cell) / d.width, float(cell) / d.height);
        // Very long, thin images would round down to nothing, so at least one pixel is kept.
        int tw = std::max(1, int(d.width * scale)), th = std::max(1, int(d.height * scale));
        int ox = cx + (cell - tw) / 2, oy = cy + (cell - th) / 2;
        for (int y = 0; y < th; ++y)
            for (int x = 0; x < tw; ++x)
            {
                // Maps the centre of the thumbnail pixel back to the nearest source texel; the min
                // guards the last row and column against rounding.
                int sx = std::min(d.width - 1, int((x + 0.5f) / scale)),
                    sy = std::min(d.height - 1, int((y + 0.5f) / scale));
                const uint8_t* p = &d.rgba[(size_t(sy) * d.width + sx) * 4];
                // Transparent texels over a checkerboard.
                float checker = ((x / 8 + y / 8) % 2) ? 0.55f : 0.35f;
                float a = p[3] / 255.f;
                Vec3 col(Lerp(checker, p[0] / 255.f, a), Lerp(checker, p[1] / 255.f, a),
                         Lerp(checker, p[2] / 255.f, a));
                c.Set(ox + x, oy + y, col);
            }
    }
    width = c.w;
    height = c.h;
    imagecodec::WritePng(dir + "/contact_sheet.png", c.w, c.h, c.rgb);
    return int(files.size());
}

void WritePlan(const ScenePack::Scene& scene, const FlightLimits& limits, const std::string& dir, int& width,
               int& height)
{
    // World rectangle shown by the plan: 32000 x 18000 units become 2000 x 1125 pixels.
    const float x0 = -16000, x1 = 16000, y0 = -9500, y1 = 8500, scale = 1.f / 16.f; // 16 cm a pixel
    Canvas c(int((x1 - x0) * scale), int((y1 - y0) * scale), 0);
    // World Y points up in the picture while pixel rows run down, hence y1 - p.y. The world origin
    // lands at (1000, 531.25).
    auto px = [&](const Vec3& p) { return Vec2((p.x - x0) * scale, (y1 - p.y) * scale); };
    std::map<std::string, Mat4> world;
    for (auto& [name, m] : WorldMatrices(scene))
        world[name] = m;
    // Highest terrain z per pixel. -1e9 marks pixels without terrain and is recognised below by z
    // < -1e8.
    std::vector<float> ground(size_t(c.w) * c.h, -1e9f);
    std::vector<std::string> owner(size_t(c.w) * c.h);
    // Calls fn with the world-space corners of each valid triangle in the object's first mesh
    // frame. Objects without frames are passed over.
    auto forTriangles = [&](const ScenePack::GeomObject& g, auto fn) {
        if (g.meshframe_size() == 0)
            return;
        // A name absent from the map gets an identity matrix, so such an object is drawn in its
        // own space.
        const Mat4& w = world[g.object().name()];
        for (const auto& m : g.meshframe(0).mesh())
        {
            int stride = VertexStride(m.vertexformat());
            // Skips unknown vertex formats and buffers whose size disagrees with the vertex count.
            // Together with the index check below this bounds the reads in pos, provided a stride
            // is at least 12 bytes.
            if (!stride || m.vertices().size() != size_t(m.numvertices()) * stride)
                continue;
            auto pos = [&](int i) {
                float f[3];
                // Each vertex starts with its position as three floats. memcpy is used because the
                // byte string has no guaranteed float alignment.
                std::memcpy(f, m.vertices().data() + size_t(i) * stride, 12);
                return w.TransformPoint(Vec3(f[0], f[1], f[2]));
            };
            // Six bytes make a triangle: three 16-bit indices, low byte first, so 0x34 0x12 reads
            // as 0x1234. An incomplete tail is ignored.
            for (size_t t = 0; t + 5 < m.indices().size(); t += 6)
            {
                int i[3];
                // The cast to uint8_t matters where char is signed; bytes from 0x80 up would
                // otherwise turn negative.
                for (int k = 0; k < 3; ++k)
                    i[k] = uint8_t(m.indices()[t + 2 * k]) | (uint8_t(m.indices()[t + 2 * k + 1]) << 8);
                if (i[0] < m.numvertices() && i[1] < m.numvertices() && i[2] < m.numvertices())
                    fn(pos(i[0]), pos(i[1]), pos(i[2]));
            }
        }
    };
    // Visits each pixel whose centre lies in the projected triangle and passes on the interpolated
    // height. Edge-on triangles have no area and are dropped.
    auto raster = [&](const Vec3& a, const Vec3& b, const Vec3& d, auto fn) {
        Vec2 p[3] = {px(a), px(b), px(d)};
        float area = (p[1].x - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (p[1].y - p[0].y);
        if (std::fabs(area) < 1e-6f)
            return;
        int minx = std::max(0, int(std::min({p[0].x, p[1].x, p[2].x}))),
            maxx = std::min(c.w - 1, int(std::max({p[0].x, p[1].x, p[2].x})) + 1);
        int miny = std::max(0, int(std::min({p[0].y, p[1].y, p[2].y}))),
            maxy = std::min(c.h - 1, int(std::max({p[0].y, p[1].y, p[2].y})) + 1);
        for (int y = miny; y <= maxy; ++y)
            for (int x = minx; x <= maxx; ++x)
            {
                float qx = x + 0.5f, qy = y + 0.5f;
                // b1 and b2 are the weights of b and d, and a gets the rest. Dividing by the
                // signed area makes the test work for both windings, so faces seen from below are
                // drawn too.
                float b1 = ((qx - p[0].x) * (p[2].y - p[0].y) - (p[2].x - p[0].x) * (qy - p[0].y)) / area;
                float b2 = ((p[1].x - p[0].x) * (qy - p[0].y) - (qx - p[0].x) * (p[1].y - p[0].y)) / area;
                if (b1 < 0 || b2 < 0 || b1 + b2 > 1)
                    continue;
                fn(x, y, a.z * (1 - b1 - b2) + b.z * b1 + d.z * b2);
            }
    };
    static const std::regex terrain("(Sand01|Beach01|Hill01|Bottom01|Bottom02)");
    for (const auto& g : scene.geomobject())
        if (std::regex_match(g.object().name(), terrain))
            forTriangles(g, [&](const Vec3& a, const Vec3& b, const Vec3& d) {
                raster(a, b, d, [&](int x, int y, float z) {
                    size_t i = size_t(y) * c.w + x;
                    // Keeps the topmost surface, as seen from above, together with its object's
                    // name. On equal heights the first one stays.
                    if (z > ground[i])
                    {
                        ground[i] = z;
                        owner[i] = g.object().name();
                    }
                });
            });
    for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
        {
            size_t i = size_t(y) * c.w + x;
            float z = ground[i];
            Vec3 col;
            // Water level is z = 0. Pixels without terrain are coloured as the deepest water.
            if (z < -1e8f || z < 0)
            {
                float depth = z < -1e8f ? 1.f : Saturate(-z / 900.f);
                // The square root spreads the shallow tones: z = -225 is a quarter of the 900
                // range but already half way to the dark colour.
                col = Lerp(Vec3(0.35f, 0.85f, 0.80f), Vec3(0.02f, 0.20f, 0.42f), std::sqrt(depth));
            }
            else if (owner[i] == "Hill01")
                col = Lerp(Vec3(0.25f, 0.45f, 0.16f), Vec3(0.15f, 0.30f, 0.10f), Saturate(z / 3000.f));
            else
                col = owner[i] == "Sand01" ? Vec3(0.80f, 0.72f, 0.55f) : Vec3(0.93f, 0.86f, 0.68f);
            c.Set(x, y, col);
        }
    // The resting waterline.
    for (int y = 1; y < c.h; ++y)
        for (int x = 1; x < c.w; ++x)
        {
            float a = ground[size_t(y) * c.w + x], l = ground[size_t(y) * c.w + x - 1],
                  u = ground[size_t(y - 1) * c.w + x];
            // A pixel is shore if it and its left or upper neighbour lie on different sides of z =
            // 0. Missing terrain counts as under water. The loops start at 1 so both neighbours
            // exist.
            if ((a >= 0) != (l >= 0) || (a >= 0) != (u >= 0))
                c.Set(x, y, Vec3(1, 1, 1));
        }
    // Objects: filled silhouettes by kind.
    auto colorOf = [](const std::string& n) -> Vec3 {
        if (n.rfind("Temple", 0) == 0 || n.rfind("Sphinx", 0) == 0)
            return {0.85f, 0.55f, 0.30f};
        if (n.rfind("Cliff", 0) == 0 || n.rfind("Rock", 0) == 0)
            return {0.45f, 0.43f, 0.40f};
        // Must come before the plain Palm test, which would match these names as well. rfind with
        // position 0 is a prefix check.
        if (n.rfind("Palm_leaves", 0) == 0)
            return {0.10f, 0.55f, 0.12f};
        if (n.rfind("Palm", 0) == 0)
            return {0.40f, 0.28f, 0.15f};
        if (n.rfind("Jungle", 0) == 0)
            return {0.08f, 0.35f, 0.08f};
        if (n.rfind("Bush", 0) == 0)
            return {0.20f, 0.70f, 0.20f};
        if (n.rfind("Foam_post", 0) == 0)
            return {1, 1, 1};
        // Bright magenta makes names that no rule covers stand out.
        return {1, 0.2f, 0.8f};
    };
    // Terrain is already painted, and the other names listed here are left off the plan.
    static const std::regex skip(
        "(Sand01|Beach01|Hill01|Bottom01|Bottom02|Water01|Sky01|Sun01|Foam01|Foam_piece\\d\\d)");
    for (const auto& g : scene.geomobject())
    {
        if (std::regex_match(g.object().name(), skip))
            continue;
        Vec3 col = colorOf(g.object().name());
        float alpha = g.object().name().rfind("Foam_post", 0) == 0 ? 0.35f : 0.8f;
        forTriangles(g, [&](const Vec3& a, const Vec3& b, const Vec3& d) {
            // There is no depth test, so overlapping triangles blend again: two layers at 0.35
            // cover 1 - 0.65 * 0.65, about 0.58.
            raster(a, b, d, [&](int x, int y, float) { c.Set(x, y, col, alpha); });
        });
    }
    static const std::regex foamDummy("Dummy_foam\\d\\d");
    for (auto& [name, m] : world)
    {
        // Row 3 of the world matrix is the object's origin.
        Vec2 p = px(m.Row(3));
        if (std::regex_match(name, foamDummy))
            c.Disc(p.x, p.y, 3, Vec3(1, 1, 1));
        else if (name.rfind("Dummy_meter", 0) == 0)
            c.Disc(p.x, p.y, 3, Vec3(1, 0, 1));
    }
    // Camera paths (red, green start, black end) and their links (dashed yellow).
    std::vector<CameraLink> links = CameraLinks(scene, limits);
    // Elements 12 to 14 are the translation row of the flattened 4 x 4 matrix. A record with fewer
    // than 16 values yields the world origin.
    auto keyPos = [&](const ScenePack::Camera& cam, int k) {
        const auto& v = cam.object().matrixframe(k).matrix().values();
        return v.size() >= 16 ? Vec3(v.Get(12), v.Get(13), v.Get(14)) : Vec3();
    };
    for (const CameraLink& l : links)
    {
        // Each link that is kept draws both directions below, so entries running from a higher to
        // a lower camera index are dropped to avoid painting a pair twice.
        if (l.from > l.to)
            continue;
        const auto &a = scene.camera(l.from), &b = scene.camera(l.to);
        // From the end of a to the start of b. Linked cameras need at least one key frame, since
        // the last and first are fetched without a check.
        Vec2 p = px(keyPos(a, a.object().matrixframe_size() - 1)), q = px(keyPos(b, 0));
        c.Line(p.x, p.y, q.x, q.y, Vec3(1, 0.9f, 0.1f), 1, 6);
        // The way back, from the end of b to the start of a, in orange with shorter dashes.
        Vec2 r = px(keyPos(b, b.object().matrixframe_size() - 1)), s = px(keyPos(a, 0));
        c.Line(r.x, r.y, s.x, s.y, Vec3(1, 0.6f, 0.1f), 1, 3);
    }
    // Drawn last so paths lie over the links. A camera with one key gets no path, and its black
    // end disc covers the green start disc.
    for (const auto& cam : scene.camera())
    {
        int n = cam.object().matrixframe_size();
        for (int k = 1; k < n; ++k)
        {
            Vec2 p = px(keyPos(cam, k - 1)), q = px(keyPos(cam, k));
            c.Line(p.x, p.y, q.x, q.y, Vec3(0.9f, 0.1f, 0.1f), 3);
        }
        if (n)
        {
            Vec2 s = px(keyPos(cam, 0)), e = px(keyPos(cam, n - 1));
            c.Disc(s.x, s.y, 6, Vec3(0.1f, 0.9f, 0.1f));
            c.Disc(e.x, e.y, 6, Vec3(0, 0, 0));
            // The view direction at the start.
            const Mat4 m = MatrixFromRecord(cam.object().matrixframe(0).matrix());
            // The camera looks along its local -Z. 600 units make a 37.5 pixel line for a level
            // view with unit axes, and a shorter one the more it looks up or down.
            Vec3 f = -m.Row(2);
            Vec2 t = px(keyPos(cam, 0) + f * 600.f);
            c.Line(s.x, s.y, t.x, t.y, Vec3(0.1f, 0.9f, 0.1f), 1);
        }
    }
    width = c.w;
    height = c.h;
    imagecodec::WritePng(dir + "/plan.png", c.w, c.h, c.rgb);
}

} // namespace scenegen
