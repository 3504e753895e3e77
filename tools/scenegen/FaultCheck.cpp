/*
 * Breaks copies of a good scene on purpose and checks that the reported faults mention each break.
 * RunFaultChecks first validates the unbroken scene, then for each entry of its table copies the
 * scene, lets the entry change the copy, sends it through serialising and parsing, and validates
 * what comes back. ReportBreakCaught searches the faults for the entry's text and prints the
 * outcome. The entries look up objects by fixed names and cameras by index, so the good scene must
 * contain them.
 */
#include "FaultCheck.h"

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "ImageFiles.h"
#include "Validator.h"

namespace scenegen
{
namespace
{

// Returns a pointer into `s` itself, so a change through it breaks that copy of the scene; null
// when no object has the name.
ScenePack::GeomObject* Find(ScenePack::Scene& s, const std::string& name)
{
    for (auto& g : *s.mutable_geomobject())
        if (g.object().name() == name)
            return &g;
    return nullptr;
}

// Null when the object is missing, has no mesh frame, or its first frame has no mesh.
ScenePack::Mesh* FirstMesh(ScenePack::Scene& s, const std::string& name)
{
    ScenePack::GeomObject* g = Find(s, name);
    return g && g->meshframe_size() && g->meshframe(0).mesh_size() ? g->mutable_meshframe(0)->mutable_mesh(0)
                                                                   : nullptr;
}

// The same top level with a plain box-filtered mip chain.
std::string PlainMipChain(const std::string& dds)
{
    // Only the top level is decoded and used. Without the alphaTested argument EncodeDds leaves
    // the averaged alpha of the smaller levels as it is, which is the break this helper makes.
    // Data that cannot be decoded comes back unchanged.
    DecodedImage top;
    std::string error;
    if (!DecodeImageFile(dds, top, error))
        return dds;
    Image image(top.width, top.height);
    for (int y = 0; y < top.height; ++y)
        for (int x = 0; x < top.width; ++x)
        {
            const uint8_t* p = &top.rgba[(size_t(y) * top.width + x) * 4];
            image.At(x, y) = Rgba(p[0] / 255.f, p[1] / 255.f, p[2] / 255.f, p[3] / 255.f);
        }
    return EncodeDds(image, PixelFormat::Dxt5);
}

struct Case
{
    const char* what;
    const char* expect; // text the fault must contain
    std::function<void(ScenePack::Scene&)> breakIt;
};

} // namespace

bool ReportBreakCaught(const char* what, const char* expected, const std::vector<std::string>& faults)
{
    bool caught = false;
    // A substring is enough, and faults beyond the expected one do not matter, since one break can
    // cause several.
    for (const std::string& f : faults)
        caught |= f.find(expected) != std::string::npos;
    std::printf("%-52s %s\n", what, caught ? "caught" : "NOT CAUGHT");
    if (!caught)
        for (const std::string& f : faults)
            std::printf("    %s\n", f.c_str());
    return caught;
}

int RunFaultChecks(const ScenePack::Scene& good)
{
    const std::vector<Case> cases = {
        {"missing required field", "missing required field",
         [](ScenePack::Scene& s) { s.mutable_material(0)->clear_power(); }},
        {"vertex array length differs from count x stride", "vertex array of",
         [](ScenePack::Scene& s) {
             // Four bytes are cut off while the vertex count stays, so count times stride no
             // longer gives the length.
             ScenePack::Mesh* m = FirstMesh(s, "Temple01");
             m->mutable_vertices()->resize(m->vertices().size() - 4);
         }},
        {"index at or past the vertex count", "at or past the vertex count",
         [](ScenePack::Scene& s) {
             ScenePack::Mesh* m = FirstMesh(s, "Sphinx01");
             // Valid indices run from 0 to n - 1, so n is the smallest bad one. It is stored as 16
             // bits, low byte first: n = 300 gives the bytes 0x2C, 0x01.
             int n = m->numvertices();
             (*m->mutable_indices())[0] = char(n & 0xFF);
             (*m->mutable_indices())[1] = char((n >> 8) & 0xFF);
         }},
        {"more than 65535 vertices", "more than 65535 vertices",
         [](ScenePack::Scene& s) {
             ScenePack::Mesh* m = FirstMesh(s, "Rock01");
             // The data grows with the count, to 70000 x 32 = 2240000 bytes, so the array still
             // fits the count at 32 bytes a vertex.
             m->set_numvertices(70000);
             m->mutable_vertices()->resize(size_t(70000) * 32);
         }},
        {"object matrix without 16 values", "not 16",
         [](ScenePack::Scene& s) {
             Find(s, "Palm01")->mutable_object()->mutable_matrixframe(0)->mutable_matrix()->add_values(1.f);
         }},
        {"projection matrix without 16 values", "projection matrix has 15 values",
         [](ScenePack::Scene& s) {
             s.mutable_camera(0)->mutable_projectionmatrix()->mutable_values()->RemoveLast();
         }},
        {"key times that do not increase", "key times do not increase",
         [](ScenePack::Scene& s) {
             auto* p = s.mutable_camera(1)->mutable_object();
             // Equal times, not only falling ones, must count as a fault.
             p->mutable_matrixframe(2)->set_time(p->matrixframe(1).time());
         }},
        {"undefined material", "names undefined material",
         [](ScenePack::Scene& s) { FirstMesh(s, "Starfish01")->set_materialname("Nothing 01"); }},
        {"undefined image", "names undefined image",
         [](ScenePack::Scene& s) {
             s.mutable_material(0)->mutable_texturemap(0)->set_texture(0, "nothing.dds");
         }},
        {"needed object missing", "needed object \"Sand01\"",
         [](ScenePack::Scene& s) { Find(s, "Sand01")->mutable_object()->set_name("Sand99"); }},
        {"needed material missing", "needed material \"Caustic 01\"",
         [](ScenePack::Scene& s) {
             for (auto& m : *s.mutable_material())
                 if (m.name() == "Caustic 01")
                     m.set_name("Caustic 99");
         }},
        {"caustic bottom with a further map", "\"Bottom01\" must have exactly a Diffuse and an Alpha map",
         [](ScenePack::Scene& s) {
             for (auto& m : *s.mutable_material())
                 if (m.name() == "Bottom 01")
                     m.add_texturemap()->set_typename_("Light");
         }},
        {"metre markers not one metre apart", "not one metre",
         [](ScenePack::Scene& s) {
             auto* m = Find(s, "Dummy_meter02")->mutable_object()->mutable_matrixframe(0)->mutable_matrix();
             // Values 12 to 14 hold the translation, so this shifts the marker 50 units along x
             // only.
             m->set_values(12, m->values(12) + 50);
         }},
        {"camera path with a single key", "needs at least two keys",
         [](ScenePack::Scene& s) {
             // The first key stays, so the path is too short rather than empty.
             auto* p = s.mutable_camera(2)->mutable_object();
             while (p->matrixframe_size() > 1)
                 p->mutable_matrixframe()->RemoveLast();
         }},
        {"camera path out of reach of every other", "has no next camera",
         [](ScenePack::Scene& s) {
             // Every key moves by the same amount, so the path keeps its shape and only its
             // distance from the others changes.
             for (auto& f : *s.mutable_camera(3)->mutable_object()->mutable_matrixframe())
                 f.mutable_matrix()->set_values(12, f.matrix().values(12) + 90000);
         }},
        {"leaves whose smaller mip levels are plain averages", "through the alpha test",
         [](ScenePack::Scene& s) {
             for (auto& img : *s.mutable_textureimage())
                 if (img.name() == "palm_leaves.dds")
                     img.set_data(PlainMipChain(img.data()));
         }},
        {"camera link through a ruin", "passes through a ruin",
         [](ScenePack::Scene& s) {
             // Put one camera's end just behind Temple02 and another's start in front of it.
             Vec3 gate;
             for (auto& [name, m] : WorldMatrices(s))
                 if (name == "Temple02")
                     gate = m.Row(3);
             // The leg from camera 0's end to camera 1's start runs at gate.x + 800, the reverse
             // leg at gate.x - 250, and both cross gate.y.
             auto* a = s.mutable_camera(0)->mutable_object();
             auto* endKey = a->mutable_matrixframe(a->matrixframe_size() - 1)->mutable_matrix();
             endKey->set_values(12, gate.x + 800);
             endKey->set_values(13, gate.y - 1200);
             endKey->set_values(14, gate.z + 300);
             auto* b = s.mutable_camera(1)->mutable_object()->mutable_matrixframe(0)->mutable_matrix();
             b->set_values(12, gate.x + 800);
             b->set_values(13, gate.y + 1200);
             b->set_values(14, gate.z + 300);
             // The reverse leg, from camera 1's end to camera 0's start, is what crosses.
             auto* bEnd = s.mutable_camera(1)->mutable_object();
             auto* bk = bEnd->mutable_matrixframe(bEnd->matrixframe_size() - 1)->mutable_matrix();
             bk->set_values(12, gate.x - 250);
             bk->set_values(13, gate.y - 1000);
             bk->set_values(14, gate.z + 300);
             auto* ak = a->mutable_matrixframe(0)->mutable_matrix();
             ak->set_values(12, gate.x - 250);
             ak->set_values(13, gate.y + 1000);
             ak->set_values(14, gate.z + 300);
         }},
    };
    int failed = 0;
    {
        // An unbroken scene with faults of its own counts as one failure, and the table still
        // runs.
        std::vector<std::string> faults = ValidateScene(good);
        std::printf("%-52s %s\n", "unbroken scene passes", faults.empty() ? "ok" : "FAILED");
        for (const std::string& f : faults)
            std::printf("    %s\n", f.c_str());
        failed += !faults.empty();
    }
    for (const Case& c : cases)
    {
        // A fresh copy each time keeps one break from showing up in the next case.
        ScenePack::Scene broken = good;
        c.breakIt(broken);
        // Round-trip through the wire format, as the renderer would read it.
        std::string bytes;
        // The partial form does not insist on required fields, and the first case has cleared one.
        broken.SerializePartialToString(&bytes);
        ScenePack::Scene reread;
        std::vector<std::string> faults;
        // A break may show up while parsing or only in validation, so the faults of both are
        // searched together.
        ParseScene(bytes, reread, faults);
        std::vector<std::string> more = ValidateScene(reread);
        faults.insert(faults.end(), more.begin(), more.end());
        failed += !ReportBreakCaught(c.what, c.expect, faults);
    }
    return failed;
}

} // namespace scenegen
