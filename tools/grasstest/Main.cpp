// grasstest: writes the small scene the grass and navigation tests draw and walk on,
// with its height maps and textures. Deterministic: two runs give identical bytes.
//
//   grasstest <output folder>
//
// Scene unit: the centimetre, Z up. "Grass_Surface01" is a gently rolling meadow of
// 16 x 16 m placed at (100, 50, 0) with a light map; "Grass_Sample01" is a tuft of
// blades and "Grass_Sample02" a tuft of flowers; "Rock01" stands on the meadow;
// "Grass_Surface03" exists while 02 does not, so the search for surfaces stops at 01;
// "GrassCamera01" overlooks the meadow, "GrassCamera02" stands in it.
#include "Jpeg.h"

#include "../scenegen/ImageFiles.h"
#include "Scene.pb.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using scenegen::Image;
using scenegen::Rgba;

namespace
{

constexpr float kPi = 3.14159265f;
// Half the side of the square meadow. AddGround, MeadowPoint and the two height maps use it with
// the meadow's centre as origin, so the maps stay aligned with the mesh only while they share this
// value.
constexpr float kMeadowHalf = 800.0f;
constexpr float kMeadowX = 100.0f, kMeadowY = 50.0f;
constexpr int kMeadowQuads = 32;
// The Direct3D vertex format bits for a position, a normal and two sets of texture coordinates. It
// has to describe the same layout as Vertex, because the mesh carries raw bytes.
constexpr int kFvfXyzNormalTex2 = 0x212;
// The rock, in meadow coordinates.
constexpr float kRockX = 300.0f, kRockY = -250.0f, kRockHalf = 60.0f, kRockHeight = 80.0f;

// Height of the ground in meadow coordinates, within -20 to 20. AddGround samples it for the mesh
// and AddRock for the rock's base, so a change here moves both together.
float MeadowHeight(float x, float y)
{
    return 20.0f * std::sin(x / 250.0f) * std::cos(y / 300.0f);
}

// Copied byte for byte into the mesh by AddMesh, so the order of the fields is part of the written
// data. Ten floats give 40 bytes without padding.
struct Vertex
{
    float p[3], n[3], uv0[2], uv1[2];
};

void SetColor(ScenePack::Color* c, float r, float g, float b, float a = 1.0f)
{
    c->set_r(r);
    c->set_g(g);
    c->set_b(b);
    c->set_a(a);
}

// Stores one key at time 0: an identity matrix, row by row, with the translation in the last row,
// as row vectors need it.
void SetTranslation(ScenePack::ObjectProperties* p, const std::string& name, float x, float y, float z)
{
    p->set_name(name);
    ScenePack::MatrixFrame* f = p->add_matrixframe();
    f->set_time(0);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    for (float v : m)
        f->mutable_matrix()->add_values(v);
}

void AddMaterial(ScenePack::Scene& scene, const std::string& name, float r, float g, float b,
                 const std::vector<std::pair<std::string, std::string>>& maps, int alphaRef)
{
    ScenePack::Material* m = scene.add_material();
    m->set_name(name);
    SetColor(m->mutable_diffuse(), r, g, b);
    SetColor(m->mutable_ambient(), r, g, b);
    SetColor(m->mutable_specular(), 0, 0, 0);
    SetColor(m->mutable_emissive(), 0, 0, 0);
    m->set_power(10);
    // Tuft quads are single sheets, and the rock's opposite sides are listed in the same corner
    // order, so their windings disagree seen from outside. Neither would survive back-face culling
    // whole.
    m->set_twosided(true);
    // A negative reference leaves the field unset, which is how the ground and the rock ask for no
    // alpha test value.
    if (alphaRef >= 0)
        m->set_alpharef(alphaRef);
    for (const auto& map : maps)
    {
        ScenePack::TextureMap* t = m->add_texturemap();
        t->set_typename_(map.first);
        // Channel 1 is uv1, which AddGround stretches once over the whole grid; the other maps use
        // channel 0, which repeats on the ground.
        t->set_texcoordchannel(map.first == "Light" ? 1 : 0);
        t->add_texture(map.second);
    }
}

void AddMesh(ScenePack::GeomObject* g, const std::string& material, const std::vector<Vertex>& vertices,
             const std::vector<std::uint16_t>& indices)
{
    // Reuses the object's first frame if there is one, so a second call for the same object would
    // add another mesh beside the first instead of a new key.
    ScenePack::MeshFrame* frame = g->meshframe_size() ? g->mutable_meshframe(0) : g->add_meshframe();
    frame->set_time(0);
    ScenePack::Mesh* mesh = frame->add_mesh();
    mesh->set_materialname(material);
    mesh->set_vertexformat(kFvfXyzNormalTex2);
    mesh->set_numvertices(static_cast<int>(vertices.size()));
    mesh->set_vertices(
        std::string(reinterpret_cast<const char*>(vertices.data()), vertices.size() * sizeof(Vertex)));
    mesh->set_numindices(static_cast<int>(indices.size()));
    // Two bytes per index, in the byte order of the machine running the tool. One mesh can
    // therefore address at most 65536 vertices.
    mesh->set_indices(std::string(reinterpret_cast<const char*>(indices.data()), indices.size() * 2));
}

// A grid of quads over [-half, half]^2 at the height function; uv1 spans the grid
// with v = 0 at its largest y, as the grass reads its light map.
void AddGround(ScenePack::Scene& scene, const std::string& name, float x, float y, float half, int quads,
               float (*height)(float, float), const std::string& material)
{
    ScenePack::GeomObject* g = scene.add_geomobject();
    SetTranslation(g->mutable_object(), name, x, y, 0);
    std::vector<Vertex> v;
    std::vector<std::uint16_t> idx;
    for (int j = 0; j <= quads; ++j)
        for (int i = 0; i <= quads; ++i)
        {
            // There are quads + 1 points per side, so both edges are hit exactly: with half 800
            // and 32 quads the points run from -800 to 800 in steps of 50.
            const float px = -half + 2 * half * i / quads, py = -half + 2 * half * j / quads;
            // Central differences one unit to each side give the slope, and (-dh/dx, -dh/dy, 1),
            // scaled to unit length, is the surface normal. At the border this calls the height
            // function just outside the grid, so it must be defined there too.
            const float e = 1.0f, hx = height(px + e, py) - height(px - e, py),
                        hy = height(px, py + e) - height(px, py - e);
            float n[3] = {-hx / (2 * e), -hy / (2 * e), 1};
            const float len = std::sqrt(n[0] * n[0] + n[1] * n[1] + 1);
            // The first coordinates repeat every 200 units, which makes eight tiles across the
            // meadow, running from -4 to 4; the texture has to wrap.
            v.push_back({{px, py, height(px, py)},
                         {n[0] / len, n[1] / len, n[2] / len},
                         {px / 200.0f, py / 200.0f},
                         {static_cast<float>(i) / quads, 1.0f - static_cast<float>(j) / quads}});
        }
    for (int j = 0; j < quads; ++j)
        for (int i = 0; i < quads; ++i)
        {
            // The corners of one quad: b is the next point in x, c the one above a in the next
            // row. With 32 quads the first cell has a = 0, b = 1, c = 33, d = 34 and gives the
            // triangles 0, 33, 34 and 0, 34, 1, clockwise seen from above. The indices fit 16 bits
            // up to 255 quads a side.
            const std::uint16_t a = static_cast<std::uint16_t>(j * (quads + 1) + i), b = a + 1,
                                c = static_cast<std::uint16_t>(a + quads + 1), d = c + 1;
            idx.insert(idx.end(), {a, c, d, a, d, b});
        }
    AddMesh(g, material, v, idx);
}

// Matches the height parameter of AddGround; a constant height makes its normals point straight
// up.
float Flat(float, float)
{
    return 0.0f;
}

// Quads standing on z = 0 crossing at the origin, `count` of them evenly turned;
// texture v = 0 at the top.
void AddTuft(ScenePack::Scene& scene, const std::string& name, float x, float width, float height, int count,
             const std::string& material)
{
    ScenePack::GeomObject* g = scene.add_geomobject();
    // At y = -3000 the tufts stand well clear of the meadow, which covers y from -750 to 850.
    SetTranslation(g->mutable_object(), name, x, -3000, 0);
    std::vector<Vertex> v;
    std::vector<std::uint16_t> idx;
    for (int q = 0; q < count; ++q)
    {
        // The turns are spread over half a circle, since a quad turned by 180 degrees would cover
        // itself. Three quads stand at 0, 60 and 120 degrees.
        const float a = kPi * q / count, cx = std::cos(a) * width / 2, cy = std::sin(a) * width / 2;
        const float nx = -std::sin(a), ny = std::cos(a);
        // Taken before the four corners are added, so the indices below refer to this quad: 0 for
        // the first, 4 for the second.
        const std::uint16_t base = static_cast<std::uint16_t>(v.size());
        v.push_back({{-cx, -cy, 0}, {nx, ny, 0}, {0, 1}, {0, 1}});
        v.push_back({{-cx, -cy, height}, {nx, ny, 0}, {0, 0}, {0, 0}});
        v.push_back({{cx, cy, height}, {nx, ny, 0}, {1, 0}, {1, 0}});
        v.push_back({{cx, cy, 0}, {nx, ny, 0}, {1, 1}, {1, 1}});
        idx.insert(idx.end(),
                   {base, static_cast<std::uint16_t>(base + 1), static_cast<std::uint16_t>(base + 2), base,
                    static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3)});
    }
    AddMesh(g, material, v, idx);
}

void AddRock(ScenePack::Scene& scene)
{
    ScenePack::GeomObject* g = scene.add_geomobject();
    const float x = kMeadowX + kRockX, y = kMeadowY + kRockY;
    // The rock is sunk 10 units, and 10 are added to its height below, so it still rises 80 above
    // the ground at its centre. The ground there is about 12.5 high, which puts the base at about
    // 2.5, under the slightly sloping ground at the corners.
    SetTranslation(g->mutable_object(), "Rock01", x, y, MeadowHeight(kRockX, kRockY) - 10.0f);
    std::vector<Vertex> v;
    std::vector<std::uint16_t> idx;
    const float h = kRockHalf, t = kRockHeight + 10.0f;
    // Adds one face with four vertices of its own. The corners must go round the outline, because
    // the two triangles share the first and third.
    auto face = [&](float ax, float ay, float az, float bx, float by, float bz, float cx, float cy, float cz,
                    float dx, float dy, float dz) {
        const std::uint16_t b = static_cast<std::uint16_t>(v.size());
        const float corners[4][3] = {{ax, ay, az}, {bx, by, bz}, {cx, cy, cz}, {dx, dy, dz}};
        for (const auto& p : corners)
            v.push_back({{p[0], p[1], p[2]}, {0, 0, 1}, {0, 0}, {0, 0}});
        idx.insert(idx.end(), {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2), b,
                               static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3)});
    };
    // The top and the four sides; the underside is left out, as it lies in the ground.
    face(-h, -h, t, -h, h, t, h, h, t, h, -h, t);
    face(-h, -h, 0, -h, -h, t, h, -h, t, h, -h, 0);
    face(-h, h, 0, -h, h, t, h, h, t, h, h, 0);
    face(-h, -h, 0, -h, -h, t, -h, h, t, -h, h, 0);
    face(h, -h, 0, h, -h, t, h, h, t, h, h, 0);
    AddMesh(g, "GrassRock", v, idx);
}

// A camera at `eye` looking at `target` (rows: right, up, backward, position) with a
// left-handed perspective projection for a 16:9 view.
void AddCamera(ScenePack::Scene& scene, const std::string& name, const float eye[3], const float target[3])
{
    ScenePack::Camera* c = scene.add_camera();
    ScenePack::ObjectProperties* p = c->mutable_object();
    p->set_name(name);
    // The target must differ from the eye and must not lie straight above or below it, or one of
    // the two lengths divided by here is zero.
    float f[3] = {target[0] - eye[0], target[1] - eye[1], target[2] - eye[2]};
    const float fl = std::sqrt(f[0] * f[0] + f[1] * f[1] + f[2] * f[2]);
    for (float& v : f)
        v /= fl;
    // The cross product of the forward direction with the Z axis, which keeps the camera level.
    // Looking along +Y it gives +X.
    float r[3] = {f[1], -f[0], 0};
    const float rl = std::sqrt(r[0] * r[0] + r[1] * r[1]);
    r[0] /= rl;
    r[1] /= rl;
    // Right cross forward. Both are unit vectors at right angles, so the result needs no scaling.
    const float u[3] = {r[1] * f[2] - r[2] * f[1], r[2] * f[0] - r[0] * f[2], r[0] * f[1] - r[1] * f[0]};
    ScenePack::MatrixFrame* frame = p->add_matrixframe();
    frame->set_time(0);
    // The third row is the reversed view direction, while the projection below expects depth to
    // grow forward. The plain inverse of this matrix would put visible points at negative z, so
    // that axis has to be turned before projecting.
    const float m[16] = {r[0],  r[1],  r[2],  0, u[0],   u[1],   u[2],   0,
                         -f[0], -f[1], -f[2], 0, eye[0], eye[1], eye[2], 1};
    for (float v : m)
        frame->mutable_matrix()->add_values(v);
    const float fov = 0.9f, aspect = 16.0f / 9.0f, zn = 10.0f, zf = 20000.0f;
    const float ys = 1.0f / std::tan(fov / 2), xs = ys / aspect;
    // Maps depth 10 to 0 and depth 20000 to 1 after the division by w, which is the view depth
    // itself.
    const float proj[16] = {xs, 0, 0, 0, 0, ys, 0, 0, 0, 0, zf / (zf - zn), 1, 0, 0, -zn * zf / (zf - zn), 0};
    for (float v : proj)
        c->mutable_projectionmatrix()->add_values(v);
}

std::vector<std::uint8_t> Grey(int size, float (*f)(float u, float v))
{
    std::vector<std::uint8_t> out(static_cast<std::size_t>(size) * size);
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Samples at texel centres. The result is rounded and clamped to a byte: 0.45 becomes
            // 115, and 0.78 becomes 199.
            const float value = f((x + 0.5f) / size, (y + 0.5f) / size);
            out[static_cast<std::size_t>(y) * size + x] =
                static_cast<std::uint8_t>(std::fmin(255.0f, std::fmax(0.0f, value * 255.0f + 0.5f)));
        }
    return out;
}

// Meadow coordinates of a height-map texel: u along x, v from the largest y.
void MeadowPoint(float u, float v, float* x, float* y)
{
    *x = -kMeadowHalf + 2 * kMeadowHalf * u;
    *y = kMeadowHalf - 2 * kMeadowHalf * v;
}

// Tall grass in a round patch, short grass on the left, a bare winding path and bare
// ground around the rock.
float BladeHeightMap(float u, float v)
{
    float x, y;
    MeadowPoint(u, v, &x, &y);
    // The path is a band 90 units wide along a sine curve. The tests run from the strongest rule
    // to the weakest and the first match wins, so bare ground takes precedence over grass.
    const float pathY = 250.0f * std::sin(x / 300.0f) - 100.0f;
    if (std::fabs(y - pathY) < 45.0f)
        return 0.0f;
    // A square reaching 40 units beyond the rock on each side.
    if (std::fabs(x - kRockX) < kRockHalf + 40 && std::fabs(y - kRockY) < kRockHalf + 40)
        return 0.0f;
    const float dx = x + 250.0f, dy = y - 350.0f;
    // Tested before the left-hand strip, since the patch reaches x = -470 and would otherwise lose
    // its part beyond -350.
    if (dx * dx + dy * dy < 220.0f * 220.0f)
        return 1.0f;
    return x < -350.0f ? 0.45f : 0.78f;
}

// A few round flower beds.
float FlowerHeightMap(float u, float v)
{
    float x, y;
    MeadowPoint(u, v, &x, &y);
    const float beds[3][2] = {{350, 400}, {-450, -450}, {150, 150}};
    for (const auto& b : beds)
    {
        const float dx = x - b[0], dy = y - b[1];
        if (dx * dx + dy * dy < 130.0f * 130.0f)
            return 1.0f;
    }
    return 0.0f;
}

// Sunlight over the meadow: lit ground at 0.5 (the light map doubles it), a shadow
// north-east of the rock and soft bands.
float LightMap(float u, float v)
{
    float x, y;
    MeadowPoint(u, v, &x, &y);
    float light = 0.48f + 0.06f * std::sin(x / 180.0f) * std::sin(y / 210.0f);
    // The shadow is a disc of radius 90, its centre moved 70 in x and 50 in y from the rock's.
    const float sx = x - kRockX - 70.0f, sy = y - kRockY - 50.0f;
    if (sx * sx + sy * sy < 90.0f * 90.0f)
        light *= 0.55f;
    return light;
}

Image Blades(bool flowers)
{
    Image image(64, 64);
    image.Fill([flowers](int, int, float u, float v) {
        const int blades = flowers ? 4 : 9;
        // The first blade that covers the texel decides its colour, so lower numbers lie in front.
        // Offsets and heights come from the index alone, which keeps the picture the same in every
        // run.
        for (int i = 0; i < blades; ++i)
        {
            const float x = (i + 0.5f) / blades + 0.03f * std::sin(i * 7.1f);
            const float top = flowers ? 0.15f + 0.1f * ((i * 5) % 3) : 0.05f + 0.3f * ((i * 7) % 5) / 4.0f;
            if (v < top)
                continue;
            // 0 at the tip and 1 at the root. The half width shrinks to a fifth towards the tip,
            // and the sideways bend fades to nothing at the root.
            const float along = (v - top) / (1.0f - top);
            const float half = (flowers ? 0.018f : 0.035f) * (0.2f + 0.8f * along);
            const float bend = 0.04f * (1.0f - along) * (i % 2 ? 1.0f : -1.0f);
            if (std::fabs(u - x - bend) < half)
            {
                const float shade = 0.55f + 0.45f * (1.0f - along);
                return Rgba(0.22f * shade + 0.05f, 0.62f * shade, 0.12f * shade, 1.0f);
            }
            if (flowers)
            {
                // Rows above the tip were skipped earlier, so the head is the lower half of a
                // disc. The stem, tested first, shows in front of it.
                const float dx = u - x - bend, dy = v - top;
                if (dx * dx + dy * dy < 0.07f * 0.07f)
                    return Rgba(1.0f, 0.85f - 0.3f * (i % 2), 0.15f + 0.7f * (i % 2), 1.0f);
            }
        }
        // Fully transparent but still green, so that filtering across a blade's edge mixes in
        // green rather than black.
        return Rgba(0.3f, 0.5f, 0.2f, 0.0f);
    });
    return image;
}

bool Write(const std::string& folder, const std::string& name, const std::string& bytes)
{
    // Empty bytes: the encoder failed.
    if (!bytes.empty() && scenegen::WriteFile(folder + "/" + name, bytes))
        return true;
    std::fprintf(stderr, "grasstest: cannot write %s\n", name.c_str());
    return false;
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 2)
    {
        std::fprintf(stderr, "usage: grasstest <output folder>\n");
        return 2;
    }
    const std::string out = argv[1];
    ScenePack::Scene scene;
    // A diffuse map beside the light map: materials draw a light map only over one.
    AddMaterial(scene, "GrassGround", 0.42f, 0.36f, 0.22f,
                {{"Diffuse", "GrassGroundSoil.bmp"}, {"Light", "GrassGroundLight.bmp"}}, -1);
    AddMaterial(scene, "GrassBlade", 1, 1, 1, {{"DiffuseAlpha", "GrassBlade.dds"}}, 96);
    AddMaterial(scene, "GrassFlower", 1, 1, 1, {{"DiffuseAlpha", "GrassFlower.dds"}}, 96);
    AddMaterial(scene, "GrassRock", 0.5f, 0.48f, 0.45f, {}, -1);
    AddGround(scene, "Grass_Surface01", kMeadowX, kMeadowY, kMeadowHalf, kMeadowQuads, MeadowHeight,
              "GrassGround");
    AddGround(scene, "Grass_Surface03", 3000, 0, 200, 4, Flat, "GrassGround");
    AddTuft(scene, "Grass_Sample01", -200, 30, 38, 3, "GrassBlade");
    AddTuft(scene, "Grass_Sample02", 200, 20, 30, 2, "GrassFlower");
    AddRock(scene);
    const float overviewEye[3] = {0, -1250, 520}, overviewTarget[3] = {100, 120, 0};
    AddCamera(scene, "GrassCamera01", overviewEye, overviewTarget);
    // About 119 units above the ground at that spot, near a standing viewer's eye height or a
    // little lower.
    const float closeEye[3] = {-420, -260, 110}, closeTarget[3] = {-150, 400, 0};
    AddCamera(scene, "GrassCamera02", closeEye, closeTarget);
    SetColor(scene.mutable_environment()->mutable_ambient(), 0.35f, 0.35f, 0.4f);

    std::string bytes;
    if (!scene.SerializeToString(&bytes))
        return 1;
    // The results are joined with &=, which does not short-circuit: after a failure the remaining
    // files are still written, and each failure is reported by name.
    bool ok = Write(out, "grass_test.SSS", bytes);
    ok &= Write(out, "Grass_Surface01_01.jpg",
                imagecodec::EncodeGreyJpeg(Grey(128, BladeHeightMap), 128, 128, 92));
    ok &= Write(out, "Grass_Surface01_02.jpg",
                imagecodec::EncodeGreyJpeg(Grey(128, FlowerHeightMap), 128, 128, 92));
    ok &= Write(out, "GrassBlack.jpg",
                imagecodec::EncodeGreyJpeg(Grey(16, [](float, float) { return 0.0f; }), 16, 16, 92));
    // Not an image at all: the tests' height map that does not decode.
    ok &= Write(out, "GrassBroken.jpg", std::string("\xFF\xD8 this is not a picture", 24));
    Image light(128, 128);
    light.Fill([](int, int, float u, float v) {
        const float l = LightMap(u, v);
        return Rgba(l, l, l, 1.0f);
    });
    ok &= Write(out, "GrassGroundLight.bmp", scenegen::EncodeBmp(light));
    // Brown soil with a fixed speckle, tiled by the ground's first coordinates.
    Image soil(64, 64);
    soil.Fill([](int x, int y, float, float) {
        // Unsigned arithmetic wraps by definition, so the speckle is the same everywhere. The
        // remainder 0 to 99 becomes a brightness factor from 0.85 to 1.
        const unsigned hash = (static_cast<unsigned>(x) * 73856093u) ^ (static_cast<unsigned>(y) * 19349663u);
        const float speckle = 0.85f + 0.15f * static_cast<float>((hash >> 7) % 100) / 99.0f;
        return Rgba(0.42f * speckle, 0.33f * speckle, 0.2f * speckle, 1.0f);
    });
    ok &= Write(out, "GrassGroundSoil.bmp", scenegen::EncodeBmp(soil));
    ok &= Write(out, "GrassBlade.dds",
                scenegen::EncodeDds(Blades(false), scenegen::PixelFormat::Argb8, true));
    ok &= Write(out, "GrassFlower.dds",
                scenegen::EncodeDds(Blades(true), scenegen::PixelFormat::Argb8, true));
    return ok ? 0 : 1;
}
