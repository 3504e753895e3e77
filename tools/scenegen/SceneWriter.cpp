/*
 * Turns the generated content into the scene record: images, materials, objects, one sun light,
 * cameras and the ambient colour. WriteScene clears the target and fills it in that order; images
 * come first because the materials look up their sizes. Meshes are cut into pieces that 16-bit
 * indices can address and packed into raw vertex and index bytes, whose layout VertexStride
 * describes to readers.
 */
#include "SceneWriter.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>

namespace scenegen
{
namespace
{

void SetColor(ScenePack::Color* c, const Vec3& v, float a)
{
    c->set_r(v.x);
    c->set_g(v.y);
    c->set_b(v.z);
    c->set_a(a);
}

// Appends 16 values row by row, so the record must be empty beforehand.
void SetMatrix(ScenePack::Matrix* out, const Mat4& m)
{
    for (int i = 0; i < 4; ++i)
        for (int j = 0; j < 4; ++j)
            out->add_values(m.m[i][j]);
}

// Builds the value from the highest byte down. The caller must make sure that four bytes exist at
// `at`.
std::uint32_t ReadLittle32(const std::string& bytes, std::size_t at)
{
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | static_cast<unsigned char>(bytes[at + static_cast<std::size_t>(i)]);
    return v;
}

// The pixel size an encoded image holds (the DDS and BMP files this tool writes);
// false for anything else.
bool StoredImageSize(const std::string& bytes, int* width, int* height)
{
    // A DDS header stores height before width. The size check covers the last byte read, at offset
    // 19.
    if (bytes.size() >= 20 && bytes.compare(0, 4, "DDS ") == 0)
    {
        *height = static_cast<int>(ReadLittle32(bytes, 12));
        *width = static_cast<int>(ReadLittle32(bytes, 16));
        return true;
    }
    // A BMP height may be negative to mark rows stored top-down, hence the absolute value.
    if (bytes.size() >= 26 && bytes.compare(0, 2, "BM") == 0)
    {
        *width = static_cast<int>(ReadLittle32(bytes, 18));
        *height = std::abs(static_cast<int>(ReadLittle32(bytes, 22)));
        return true;
    }
    return false;
}

// Appends the four bytes as they lie in memory, so the data takes the byte order of the machine
// running the tool.
void PutFloat(std::string& s, float f)
{
    char b[4];
    std::memcpy(b, &f, 4);
    s.append(b, 4);
}

// Splits a mesh into pieces whose vertices 16-bit indices can address.
std::vector<Mesh> SplitForIndices(const Mesh& m)
{
    if (m.vertices.size() <= 65535)
        return {m};
    std::vector<Mesh> out;
    Mesh cur;
    // Maps indices of the whole mesh to indices of the current piece. It is cleared with each new
    // piece, so a vertex used on both sides of a cut is stored in both.
    std::map<uint32_t, uint32_t> remap;
    for (size_t t = 0; t < m.TriangleCount(); ++t)
    {
        // Checked before each triangle for the worst case of three new vertices: a piece with
        // 65532 may still grow to 65535, one with 65533 is closed. No triangle is ever divided
        // between pieces.
        if (cur.vertices.size() + 3 > 65535)
        {
            out.push_back(cur);
            cur = Mesh();
            remap.clear();
        }
        // Set again for each triangle because starting a new piece resets them.
        cur.material = m.material;
        cur.uvSets = m.uvSets;
        for (int e = 0; e < 3; ++e)
        {
            uint32_t vi = m.indices[3 * t + e];
            auto it = remap.find(vi);
            if (it == remap.end())
                it = remap.emplace(vi, cur.Add(m.vertices[vi])).first;
            cur.indices.push_back(it->second);
        }
    }
    out.push_back(cur);
    return out;
}

void WriteMesh(const Mesh& m, ScenePack::MeshFrame* frame)
{
    for (const Mesh& part : SplitForIndices(m))
    {
        ScenePack::Mesh* out = frame->add_mesh();
        out->set_materialname(part.material);
        // The format decides how many coordinate pairs follow, and the writes below must match its
        // stride: 8 floats for 32 bytes, 10 for 40, 12 for 48.
        int fvf =
            part.uvSets >= 3 ? kFvfXyzNormalTex3 : (part.uvSets == 2 ? kFvfXyzNormalTex2 : kFvfXyzNormalTex1);
        out->set_vertexformat(fvf);
        out->set_numvertices(int(part.vertices.size()));
        std::string v;
        v.reserve(part.vertices.size() * size_t(VertexStride(fvf)));
        for (const Vertex& x : part.vertices)
        {
            for (float f : {x.p.x, x.p.y, x.p.z, x.n.x, x.n.y, x.n.z, x.uv0.x, x.uv0.y})
                PutFloat(v, f);
            if (part.uvSets >= 2)
            {
                PutFloat(v, x.uv1.x);
                PutFloat(v, x.uv1.y);
            }
            // The third pair repeats the second, as a vertex has only two sets of its own to
            // write.
            if (part.uvSets >= 3)
            {
                PutFloat(v, x.uv1.x);
                PutFloat(v, x.uv1.y);
            }
        }
        out->set_vertices(v);
        std::string idx;
        idx.reserve(part.indices.size() * 2);
        // The renderer culls counter-clockwise triangles on screen; its view
        // mirrors the scene's right-handed space, so each triangle is reversed.
        for (size_t t = 0; t + 2 < part.indices.size(); t += 3)
            for (uint32_t i : {part.indices[t], part.indices[t + 2], part.indices[t + 1]})
            {
                // Low byte first: index 0x1234 is stored as 34 12. WritePreviews reads them back
                // the same way.
                idx.push_back(char(i & 0xFF));
                idx.push_back(char((i >> 8) & 0xFF));
            }
        out->set_numindices(int(part.indices.size()));
        out->set_indices(idx);
    }
}

// Gives the object a single key at time 0. The parent field stays unset for a root object.
void SetObject(ScenePack::ObjectProperties* p, const std::string& name, const std::string& parent,
               const Mat4& local)
{
    p->set_name(name);
    if (!parent.empty())
        p->set_parentname(parent);
    ScenePack::MatrixFrame* f = p->add_matrixframe();
    f->set_time(0);
    SetMatrix(f->mutable_matrix(), local);
}

// Direct3D's left-handed perspective projection (D3DXMatrixPerspectiveFovLH).
Mat4 PerspectiveFovLH(float fovY, float aspect, float zn, float zf)
{
    Mat4 p;
    // A vertical angle of 90 degrees gives ys = 1, and an aspect of 2 then gives xs = 0.5.
    float ys = 1.f / std::tan(fovY / 2), xs = ys / aspect;
    p.m[0][0] = xs;
    p.m[1][1] = ys;
    // With the two entries below, depth after the divide by w runs from 0 at `zn` to 1 at `zf`.
    // The 1 in the last column copies view z into w, and the corner is cleared so nothing else is
    // added. The planes must differ.
    p.m[2][2] = zf / (zf - zn);
    p.m[2][3] = 1;
    p.m[3][2] = -zn * zf / (zf - zn);
    p.m[3][3] = 0;
    return p;
}

} // namespace

// Bytes per vertex, or 0 for an unknown format, which WritePreviews takes as a reason to skip the
// mesh.
int VertexStride(int fvf)
{
    switch (fvf)
    {
    case kFvfXyzNormalTex1:
        return 32;
    case kFvfXyzNormalTex2:
        return 40;
    case kFvfXyzNormalTex3:
        return 48;
    default:
        return 0;
    }
}

void WriteScene(const SceneContent& c, ScenePack::Scene& scene)
{
    scene.Clear();
    std::map<std::string, std::pair<int, int>> imageSizes;
    for (const ImageDef& img : c.images)
    {
        int w = 0, h = 0;
        // An image of another format is still stored, but its maps get no size from it.
        if (StoredImageSize(img.bytes, &w, &h))
            imageSizes[img.name] = {w, h};
        ScenePack::TextureImage* t = scene.add_textureimage();
        t->set_name(img.name);
        t->set_data(img.bytes);
    }
    for (const MaterialDef& m : c.materials)
    {
        ScenePack::Material* out = scene.add_material();
        out->set_name(m.name);
        SetColor(out->mutable_diffuse(), m.diffuse, m.opacity);
        SetColor(out->mutable_ambient(), m.ambient, 1);
        SetColor(out->mutable_specular(), m.specular, 1);
        SetColor(out->mutable_emissive(), m.emissive, 1);
        out->set_power(m.power);
        out->set_twosided(m.twoSided);
        // A negative reference means no alpha test. The field is then left absent, and
        // WritePreviews blends such a material if it has a DiffuseAlpha map.
        if (m.alphaRef >= 0)
            out->set_alpharef(m.alphaRef);
        for (const MapDef& map : m.maps)
        {
            ScenePack::TextureMap* t = out->add_texturemap();
            t->set_typename_(map.type);
            t->set_addressmodes(map.addressModes);
            t->set_texcoordchannel(map.channel);
            // Flat maps carry the size of their images, so the renderer's texture
            // quality can ask for half of it; cube maps keep the file's own.
            int width = map.width, height = map.height;
            const bool cube = map.type == "Environment" || map.type == "Specular";
            const auto stored = map.textures.empty() ? imageSizes.end() : imageSizes.find(map.textures[0]);
            // An explicit width or height wins, even if only one is given. Otherwise the first
            // texture's size stands for the whole map, and a size still at zero is left unset.
            if (!width && !height && !cube && stored != imageSizes.end())
            {
                width = stored->second.first;
                height = stored->second.second;
            }
            if (width)
                t->set_width(width);
            if (height)
                t->set_height(height);
            for (const std::string& name : map.textures)
                t->add_texture(name);
        }
    }
    // Parents before their children, so that a reader building in file order
    // always finds the parent already made.
    std::vector<const ObjectDef*> order;
    std::map<std::string, bool> placed;
    // Each round adds the objects whose parent is already placed. Listed as C (child of B), B
    // (child of A), A, they take three rounds and come out as A, B, C.
    while (order.size() < c.objects.size())
    {
        size_t before = order.size();
        for (const ObjectDef& o : c.objects)
            if (!placed[o.name] && (o.parent.empty() || placed[o.parent]))
            {
                order.push_back(&o);
                placed[o.name] = true;
            }
        // A round that adds nothing ends the search. What remains has an absent parent, a parent
        // loop or a name already placed, and is not written.
        if (order.size() == before)
            break;
    }
    for (const ObjectDef* o : order)
    {
        ScenePack::GeomObject* g = scene.add_geomobject();
        SetObject(g->mutable_object(), o->name, o->parent, o->local);
        ScenePack::MeshFrame* frame = g->add_meshframe();
        frame->set_time(0);
        for (const Mesh& m : o->meshes)
            WriteMesh(m, frame);
    }
    {
        // The sun is a point light a million times `sunDir` from the origin, so its rays arrive
        // nearly parallel. The constant attenuation of 1 keeps its brightness the same at any
        // distance within the range.
        ScenePack::Light* l = scene.add_light();
        SetObject(l->mutable_object(), "Sun_light01", "", Mat4::Translation(c.sunDir * 1000000.f));
        l->set_type(ScenePack::Light::POINT);
        SetColor(l->mutable_diffuse(), c.sunColor, 1);
        SetColor(l->mutable_specular(), c.sunColor, 1);
        SetColor(l->mutable_ambient(), Vec3(0, 0, 0), 1);
        l->set_range(3000000.f);
        l->set_attenconst(1);
        l->set_attenlinear(0);
        l->set_attenquad(0);
    }
    for (const CameraDef& cam : c.cameras)
    {
        ScenePack::Camera* out = scene.add_camera();
        ScenePack::ObjectProperties* p = out->mutable_object();
        p->set_name(cam.name);
        // One key a second; the flight rescales the path to its own speed.
        p->set_animtimestart(0);
        // Times are in milliseconds, and the end is the time of the last key: five keys end at
        // 4000.
        p->set_animtimeend(int(cam.keys.size() - 1) * 1000);
        for (size_t i = 0; i < cam.keys.size(); ++i)
        {
            ScenePack::MatrixFrame* f = p->add_matrixframe();
            f->set_time(int(i) * 1000);
            SetMatrix(f->mutable_matrix(), cam.keys[i]);
        }
        SetMatrix(out->mutable_projectionmatrix(),
                  PerspectiveFovLH(cam.fov, cam.aspect, cam.nearPlane, cam.farPlane));
    }
    // WritePreviews takes its ambient light from this field.
    SetColor(scene.mutable_environment()->mutable_ambient(), c.ambient, 1);
}

} // namespace scenegen
