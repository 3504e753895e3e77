/*
 * Rasterizes the scene on the CPU, once for each camera that has a key and a 16-value projection,
 * and writes a PNG for each. Textures, materials and world matrices are prepared once and shared
 * by the cameras; the materials hold bare pointers into the texture map and the scene, so both
 * must outlive them. For each camera, triangles go through view space, near clipping, projection
 * and a per-pixel depth test into one colour and depth buffer. Opaque surfaces are drawn first,
 * then water, which reads what lies behind it, then blended surfaces.
 */
#include "Preview.h"

#include <cmath>
#include <cstring>
#include <map>
#include <memory>

#include "ImageFiles.h"
#include "Png.h"
#include "SceneWriter.h"
#include "Textures.h"
#include "Validator.h"

namespace scenegen
{
namespace
{

// One mip level with bilinear sampling. Bits 2-3 of `address` hold the U mode and bits 4-5 the V
// mode; the value 2 clamps and anything else wraps. So 40 (binary 101000) clamps both axes and 0
// wraps both.
struct Level
{
    int w = 0, h = 0;
    std::vector<Rgba> px;
    Rgba Sample(float u, float v, int address) const
    {
        bool clampU = ((address >> 2) & 3) == 2, clampV = ((address >> 4) & 3) == 2;
        // Texel centres sit at half-integers, hence the shift: u = 0.5 on a width of 4 gives 1.5,
        // an even mix of texels 1 and 2.
        float fx = u * w - 0.5f, fy = v * h - 0.5f;
        int x0 = int(std::floor(fx)), y0 = int(std::floor(fy));
        float tx = fx - x0, ty = fy - y0;
        auto at = [&](int x, int y) -> const Rgba& {
            // The second modulo brings negative coordinates back into range: -1 with w = 4 gives
            // -1, then 3.
            x = clampU ? std::min(std::max(x, 0), w - 1) : ((x % w) + w) % w;
            y = clampV ? std::min(std::max(y, 0), h - 1) : ((y % h) + h) % h;
            return px[size_t(y) * w + x];
        };
        const Rgba &a = at(x0, y0), &b = at(x0 + 1, y0), &c = at(x0, y0 + 1), &d = at(x0 + 1, y0 + 1);
        auto mix = [&](float p, float q, float r, float s) {
            return Lerp(Lerp(p, q, tx), Lerp(r, s, tx), ty);
        };
        return {mix(a.r, b.r, c.r, d.r), mix(a.g, b.g, c.g, d.g), mix(a.b, b.b, c.b, d.b),
                mix(a.a, b.a, c.a, d.a)};
    }
};

// The levels of a texture as the file stores them; sampling picks one by `lod`.
struct Texture
{
    std::vector<Level> levels;
    int w = 0, h = 0;
    Rgba Sample(float u, float v, int address, float lod = 0) const
    {
        // Rounds to the nearest level and clamps to the stored ones, so a negative lod reads level
        // 0. There must be at least one level, which ReadLevels ensures by refusing an empty
        // decode.
        int l = std::min(int(levels.size()) - 1, std::max(0, int(lod + 0.5f)));
        return levels[l].Sample(u, v, address);
    }
};

// Reads every mip level of a 2D DDS written by the generator (BMPs have one).
bool ReadLevels(const std::string& bytes, Texture& t)
{
    std::vector<DecodedImage> decoded;
    if (!DecodeMipLevels(bytes, decoded) || decoded.empty())
        return false;
    t.w = decoded[0].width;
    t.h = decoded[0].height;
    for (const DecodedImage& d : decoded)
    {
        Level lv;
        lv.w = d.width;
        lv.h = d.height;
        lv.px.resize(size_t(d.width) * d.height);
        // Four bytes a pixel in the order r, g, b, a, scaled to 0..1.
        for (size_t i = 0; i < lv.px.size(); ++i)
            lv.px[i] = Rgba(d.rgba[i * 4] / 255.f, d.rgba[i * 4 + 1] / 255.f, d.rgba[i * 4 + 2] / 255.f,
                            d.rgba[i * 4 + 3] / 255.f);
        t.levels.push_back(std::move(lv));
    }
    return true;
}

// A material resolved for drawing. The pointers are borrowed, and a null texture means the map is
// absent or its image could not be decoded.
struct Mat
{
    const ScenePack::Material* rec = nullptr;
    const Texture *diffuse = nullptr, *light = nullptr, *bump = nullptr;
    int diffuseAddress = 0;
    bool alpha = false, blended = false;
};

// `depth` holds the straight-line distance from the eye, not view z. 1e30 marks a pixel that
// nothing has covered yet.
struct Frame
{
    int w, h;
    std::vector<Vec3> color;
    std::vector<float> depth; // view distance
};

} // namespace

// An image that fails to decode is left out of the map, and the materials naming it are drawn as
// if they had no such texture.
int WritePreviews(const ScenePack::Scene& scene, const std::string& dir, int W, int H)
{
    std::map<std::string, std::shared_ptr<Texture>> textures;
    for (const auto& img : scene.textureimage())
    {
        auto t = std::make_shared<Texture>();
        if (ReadLevels(img.data(), *t))
            textures[img.name()] = t;
    }
    std::map<std::string, Mat> mats;
    for (const auto& m : scene.material())
    {
        Mat mt;
        mt.rec = &m;
        for (const auto& map : m.texturemap())
        {
            // Only the first texture of a map is used, so an animated bump map shows its first
            // frame.
            const Texture* t = map.texture_size() && textures.count(map.texture(0))
                                   ? textures[map.texture(0)].get()
                                   : nullptr;
            if (map.typename_() == "Diffuse" || map.typename_() == "DiffuseAlpha")
            {
                mt.diffuse = t;
                mt.diffuseAddress = map.addressmodes();
                mt.alpha = map.typename_() == "DiffuseAlpha";
            }
            else if (map.typename_() == "Light")
                mt.light = t;
            else if (map.typename_() == "Bump")
                mt.bump = t;
        }
        // Alpha with a reference value is a cut-out, tested per pixel and drawn with the opaque
        // surfaces. Alpha without one is real blending and waits for the last pass.
        mt.blended = mt.alpha && !m.has_alpharef();
        mats[m.name()] = mt;
    }
    std::map<std::string, Mat4> world;
    for (auto& [name, m] : WorldMatrices(scene))
        world[name] = m;
    Vec3 sun = tex::SunDirection(), sunColor(1.0f, 0.94f, 0.82f);
    // Used only when the scene has no ambient colour of its own.
    Vec3 ambient(0.42f, 0.46f, 0.52f);
    if (scene.has_environment() && scene.environment().has_ambient())
        ambient = {scene.environment().ambient().r(), scene.environment().ambient().g(),
                   scene.environment().ambient().b()};

    int written = 0;
    for (const auto& cam : scene.camera())
    {
        // Such a camera gets no picture and is not counted in the result.
        if (cam.object().matrixframe_size() == 0 || cam.projectionmatrix().values_size() != 16)
            continue;
        Mat4 camWorld = MatrixFromRecord(cam.object().matrixframe(0).matrix());
        // The renderer's view: the inverse of the world matrix with its third row negated.
        Vec3 right = camWorld.Row(0), up = camWorld.Row(1), back = camWorld.Row(2), eye = camWorld.Row(3);
        // The camera looks along its negative third axis, so view z grows away from the eye.
        Vec3 fwd = -back;
        Mat4 proj = MatrixFromRecord(cam.projectionmatrix());
        // Only the x and y scales of the projection are needed, because depth is compared by
        // distance. The near clip is the fixed value below, not one taken from the matrix.
        float xs = proj.m[0][0], ys = proj.m[1][1];
        float zn = 55.f;
        Frame f{W, H, std::vector<Vec3>(size_t(W) * H), std::vector<float>(size_t(W) * H, 1e30f)};
        // Sky colour behind everything.
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x)
                f.color[size_t(y) * W + x] = Vec3(0.11f, 0.27f, 0.4f);
        // A vertex carries everything a pixel needs, so that clipping can interpolate all of it at
        // once. `t0` addresses the diffuse texture and `t1` the light map.
        struct Vtx
        {
            Vec3 v;  // view space: x right, y up, z forward
            Vec3 wp; // world position
            Vec3 n;
            Vec2 t0, t1;
        };
        auto toView = [&](const Vec3& p) {
            Vec3 d = p - eye;
            return Vec3(Dot(d, right), Dot(d, up), Dot(d, fwd));
        };
        // The order matters: water blends over the colours and depths the opaque pass leaves, and
        // blended surfaces are tested against both.
        enum Pass
        {
            Opaque,
            Water,
            Blend
        };
        // Draws the meshes of one object that belong to `pass`, using the first mesh frame only.
        // It is called for every object in every pass and skips what belongs to another.
        auto drawObject = [&](const ScenePack::GeomObject& g, Pass pass) {
            if (g.meshframe_size() == 0)
                return;
            const std::string& name = g.object().name();
            bool isWater = name == "Water01";
            bool isSun = name == "Sun01";
            const Mat4& w = world[name];
            for (const auto& m : g.meshframe(0).mesh())
            {
                auto it = mats.find(m.materialname());
                if (it == mats.end())
                    continue;
                const Mat& mat = it->second;
                bool blend = mat.blended || isSun;
                // Water is drawn in its own pass whatever its material says. Every other mesh goes
                // by its blend flag, so one object can have meshes in both the opaque and the
                // blend pass.
                if ((pass == Water) != isWater || (!isWater && (pass == Blend) != blend))
                    continue;
                int stride = VertexStride(m.vertexformat());
                // An unknown format or a byte count that does not match would make the copies
                // below read past the data.
                if (!stride || m.vertices().size() != size_t(m.numvertices()) * stride)
                    continue;
                std::vector<Vtx> vs(m.numvertices());
                for (int i = 0; i < m.numvertices(); ++i)
                {
                    float fl[10] = {};
                    // Copies at most ten floats: position, normal and two coordinate pairs. The
                    // third pair of a 48-byte vertex is dropped, and a 32-byte vertex uses its
                    // first pair for the light map too.
                    std::memcpy(fl, m.vertices().data() + size_t(i) * stride, size_t(std::min(stride, 40)));
                    Vtx& v = vs[i];
                    v.wp = w.TransformPoint(Vec3(fl[0], fl[1], fl[2]));
                    v.n = Normalize(w.TransformDir(Vec3(fl[3], fl[4], fl[5])));
                    v.t0 = {fl[6], fl[7]};
                    v.t1 = stride >= 40 ? Vec2(fl[8], fl[9]) : v.t0;
                    v.v = toView(v.wp);
                }
                const std::string& idx = m.indices();
                // Six bytes make a triangle: three 16-bit indices, low byte first. The uint8_t
                // casts keep bytes above 127 from turning negative.
                for (size_t t = 0; t + 5 < idx.size(); t += 6)
                {
                    int ii[3];
                    for (int k = 0; k < 3; ++k)
                        ii[k] = uint8_t(idx[t + 2 * k]) | (uint8_t(idx[t + 2 * k + 1]) << 8);
                    // Clip against the near plane.
                    std::vector<Vtx> poly = {vs[ii[0]], vs[ii[1]], vs[ii[2]]};
                    // Keeps the part at or beyond `zn`, walking the edges in order so the winding
                    // survives. One corner in front leaves a triangle, two leave a quad.
                    std::vector<Vtx> clipped;
                    for (size_t k = 0; k < poly.size(); ++k)
                    {
                        const Vtx &a = poly[k], &b = poly[(k + 1) % poly.size()];
                        bool ina = a.v.z >= zn, inb = b.v.z >= zn;
                        if (ina)
                            clipped.push_back(a);
                        if (ina != inb)
                        {
                            // The ends lie on different sides, so the divisor is not zero. With z
                            // of 25 and 85 and zn = 55, s = 30 / 60 = 0.5.
                            float s = (zn - a.v.z) / (b.v.z - a.v.z);
                            Vtx c;
                            c.v = Lerp(a.v, b.v, s);
                            c.wp = Lerp(a.wp, b.wp, s);
                            c.n = Lerp(a.n, b.n, s);
                            c.t0 = a.t0 + (b.t0 - a.t0) * s;
                            c.t1 = a.t1 + (b.t1 - a.t1) * s;
                            clipped.push_back(c);
                        }
                    }
                    if (clipped.size() < 3)
                        continue;
                    // Fans the convex polygon from its first corner: a quad becomes corners 0, 1,
                    // 2 and 0, 2, 3.
                    for (size_t k = 1; k + 1 < clipped.size(); ++k)
                    {
                        const Vtx* tri[3] = {&clipped[0], &clipped[k], &clipped[k + 1]};
                        Vec2 sp[3];
                        // Divides by z and maps -1..1 to pixels, with y flipped because rows run
                        // downwards. Clipping has already removed corners at or behind the eye.
                        for (int q = 0; q < 3; ++q)
                            sp[q] = {(tri[q]->v.x * xs / tri[q]->v.z * 0.5f + 0.5f) * W,
                                     (0.5f - tri[q]->v.y * ys / tri[q]->v.z * 0.5f) * H};
                        // Raster y runs down: a positive area here is clockwise on screen.
                        float area = (sp[1].x - sp[0].x) * (sp[2].y - sp[0].y) -
                                     (sp[2].x - sp[0].x) * (sp[1].y - sp[0].y);
                        // Edge-on triangles cover nothing, and the area is a divisor further down.
                        if (std::fabs(area) < 1e-9f)
                            continue;
                        if (area < 0 && !mat.rec->twosided() && !isWater)
                            continue; // the renderer culls counter-clockwise triangles
                        // One mip level per triangle, from its texel and pixel areas.
                        float lod = 0;
                        if (mat.diffuse)
                        {
                            Vec2 a = tri[1]->t0 - tri[0]->t0, b = tri[2]->t0 - tri[0]->t0;
                            float texels = std::fabs(a.x * b.y - a.y * b.x) * mat.diffuse->w * mat.diffuse->h;
                            // Both areas are twice the true ones, so the factor cancels. Sixteen
                            // texels a pixel give 0.5 * log2(16) = 2, the level at a quarter of
                            // the size per side. The floor keeps the logarithm finite when the
                            // coordinates do not vary.
                            lod = 0.5f * std::log2(std::max(1e-6f, texels / std::fabs(area)));
                        }
                        // The bounding box is cut to the picture, so the pixel index below stays
                        // inside the buffers.
                        int x0 = std::max(0, int(std::floor(std::min({sp[0].x, sp[1].x, sp[2].x}))));
                        int x1 = std::min(W - 1, int(std::ceil(std::max({sp[0].x, sp[1].x, sp[2].x}))));
                        int y0 = std::max(0, int(std::floor(std::min({sp[0].y, sp[1].y, sp[2].y}))));
                        int y1 = std::min(H - 1, int(std::ceil(std::max({sp[0].y, sp[1].y, sp[2].y}))));
                        for (int y = y0; y <= y1; ++y)
                            for (int x = x0; x <= x1; ++x)
                            {
                                float px = x + 0.5f, py = y + 0.5f;
                                // Barycentric weights at the pixel centre. Dividing by the signed
                                // area makes them positive inside for either winding, which
                                // two-sided surfaces need.
                                float b1 = ((px - sp[0].x) * (sp[2].y - sp[0].y) -
                                            (sp[2].x - sp[0].x) * (py - sp[0].y)) /
                                           area;
                                float b2 = ((sp[1].x - sp[0].x) * (py - sp[0].y) -
                                            (px - sp[0].x) * (sp[1].y - sp[0].y)) /
                                           area;
                                float b0 = 1 - b1 - b2;
                                if (b0 < 0 || b1 < 0 || b2 < 0)
                                    continue;
                                // Perspective-correct interpolation.
                                float iz0 = b0 / tri[0]->v.z, iz1 = b1 / tri[1]->v.z, iz2 = b2 / tri[2]->v.z;
                                float iz = iz0 + iz1 + iz2;
                                // 1/z is linear on screen while the attributes are not. Halfway
                                // between corners at z = 100 and z = 300 the weights become 0.75
                                // and 0.25, favouring the nearer one.
                                float c0 = iz0 / iz, c1 = iz1 / iz, c2 = iz2 / iz;
                                Vec3 vp = tri[0]->v * c0 + tri[1]->v * c1 + tri[2]->v * c2;
                                float dist = Length(vp);
                                size_t pi = size_t(y) * W + x;
                                // Every pass tests depth, so hidden water and blended pixels are
                                // dropped too; on a tie the first one drawn stays.
                                if (dist >= f.depth[pi])
                                    continue;
                                Vec2 uv0 = tri[0]->t0 * c0 + tri[1]->t0 * c1 + tri[2]->t0 * c2;
                                Vec2 uv1 = tri[0]->t1 * c0 + tri[1]->t1 * c1 + tri[2]->t1 * c2;
                                Vec3 n = Normalize(tri[0]->n * c0 + tri[1]->n * c1 + tri[2]->n * c2);
                                Vec3 wp = tri[0]->wp * c0 + tri[1]->wp * c1 + tri[2]->wp * c2;
                                Rgba tex = mat.diffuse
                                               ? mat.diffuse->Sample(uv0.x, uv0.y, mat.diffuseAddress, lod)
                                               : Rgba(1, 1, 1, 1);
                                const auto& dc = mat.rec->diffuse();
                                Vec3 albedo = Mul(tex.Rgb(), Vec3(dc.r(), dc.g(), dc.b()));
                                if (isWater)
                                {
                                    // Ripples from the first normal frame, sky reflection with a Fresnel
                                    // term, the bottom seen through water that absorbs red first.
                                    Vec3 nn(0, 0, 1);
                                    if (mat.bump)
                                    {
                                        // The pattern follows world position, not the mesh's
                                        // coordinates, and repeats every 700 units.
                                        Rgba b = mat.bump->Sample(wp.x / 700.f, -wp.y / 700.f, 0);
                                        nn = Normalize(
                                            Vec3((b.r * 2 - 1) * 0.35f, (b.g * 2 - 1) * 0.35f, b.b * 2 - 1));
                                    }
                                    Vec3 view = Normalize(wp - eye);
                                    Vec3 refl = view - nn * (2 * Dot(view, nn));
                                    // Folds downward reflections up, so that the sky is always
                                    // sampled above the horizon.
                                    refl.z = std::fabs(refl.z);
                                    float cosi = Saturate(-Dot(view, nn));
                                    // Schlick's approximation: 0.02 looking straight down, rising
                                    // to 1 at grazing angles.
                                    float fres = 0.02f + 0.98f * std::pow(1 - cosi, 5.f);
                                    Vec3 under =
                                        f.depth[pi] < 1e29f ? f.color[pi] : Vec3(0.02f, 0.15f, 0.25f);
                                    // The buffer still holds the distance to the bottom on this
                                    // same ray, so the difference is the way through the water.
                                    // For 1500 behind and 1000 at the surface, path is 500 and
                                    // about 33% of red, 67% of green and 74% of blue get through.
                                    float path = std::min(f.depth[pi], 1e6f) - dist;
                                    Vec3 T(std::exp(-path * 0.0022f), std::exp(-path * 0.0008f),
                                           std::exp(-path * 0.0006f));
                                    Vec3 deep(0.02f, 0.22f, 0.32f);
                                    // What the water absorbs from the bottom is replaced by its
                                    // own deep colour, so long paths fade to `deep`.
                                    Vec3 body = Mul(under, T) + Mul(deep, Vec3(1, 1, 1) - T);
                                    Vec3 sky = tex::SkyColor(refl, true);
                                    Vec3 c = Lerp(body, sky, fres);
                                    // The high exponent confines the sun's glint to a small spot.
                                    // Values above 1 are clamped when the bytes are written.
                                    c += sunColor * std::pow(Saturate(Dot(refl, sun)), 400.f) * 2.f;
                                    f.color[pi] = c;
                                    // Water writes depth, so blended surfaces below it are hidden
                                    // in the next pass.
                                    f.depth[pi] = dist;
                                    continue;
                                }
                                const auto& em = mat.rec->emissive();
                                Vec3 light;
                                // A light map replaces both the ambient and the sun term. Its
                                // address value 40 clamps both axes, so opposite edges do not
                                // bleed into each other.
                                if (mat.light)
                                    light = mat.light->Sample(uv1.x, uv1.y, 40).Rgb() * 1.0f;
                                else
                                {
                                    const auto& am = mat.rec->ambient();
                                    float ndl = Dot(n, sun);
                                    // Either face may be turned to the sun, so the sign of the
                                    // normal is ignored, at slightly reduced strength.
                                    if (mat.rec->twosided())
                                        ndl = std::fabs(ndl) * 0.8f;
                                    light = Mul(ambient, Vec3(am.r(), am.g(), am.b())) * 0.75f +
                                            sunColor * (Saturate(ndl) * 0.75f);
                                }
                                light += Vec3(em.r(), em.g(), em.b());
                                Vec3 c = Mul(albedo, light);
                                float a = tex.a * dc.a();
                                if (mat.alpha && mat.rec->has_alpharef())
                                {
                                    // The reference is on a 0..255 scale: with 128, an alpha of
                                    // 0.5 gives 127.5 and is dropped. Pixels that pass are written
                                    // with depth, like opaque ones.
                                    if (a * 255.f < mat.rec->alpharef())
                                        continue;
                                }
                                else if (pass == Blend)
                                {
                                    // The sun adds its light to what is behind it and takes no
                                    // shading; other surfaces mix by alpha.
                                    if (isSun)
                                        c = f.color[pi] + tex.Rgb() * a;
                                    else
                                        c = Lerp(f.color[pi], c, a);
                                    // Blended surfaces are mixed in file order without sorting; as
                                    // they leave depth alone, none of them hides another.
                                    f.color[pi] = c;
                                    continue; // no depth write
                                }
                                f.color[pi] = c;
                                f.depth[pi] = dist;
                            }
                    }
                }
            }
        };
        // Each pass covers the whole scene before the next begins, so water finds every opaque
        // surface already drawn, whatever the file order.
        for (Pass pass : {Opaque, Water, Blend})
            for (const auto& g : scene.geomobject())
                drawObject(g, pass);
        std::vector<uint8_t> rgb(size_t(W) * H * 3);
        // Clamps to 0..1 and rounds to the nearest byte: 0.5 becomes 128.
        for (size_t i = 0; i < f.color.size(); ++i)
            for (int k = 0; k < 3; ++k)
                rgb[i * 3 + k] = uint8_t(Saturate(f.color[i][k]) * 255.f + 0.5f);
        imagecodec::WritePng(dir + "/preview_" + cam.object().name() + ".png", W, H, rgb);
        ++written;
    }
    return written;
}

} // namespace scenegen
