/*
 * Cuts the generated terrain again and compares the result both with the uncut meshes and with the
 * meshes stored in a scene file. Vertices are compared by their bits, so the tests need no
 * tolerance. RunChunkChecks drives it: each object with a chunk size goes through CompareChunks
 * and then CompareWithFile, and one of them becomes the sample whose chunks are spoiled in turn to
 * show that CompareChunks notices. Faults travel as lists of text, an empty list meaning success,
 * and the failures are summed into the return value.
 */
#include "ChunkCheck.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <set>

#include "Chunks.h"
#include "Content.h"
#include "FaultCheck.h"
#include "SceneWriter.h"
#include "Validator.h"

namespace scenegen
{
namespace
{

// A vertex as its bits: two vertices are the same only when every field is.
using VertexKey = std::array<uint32_t, 10>;
using TriangleKey = std::array<VertexKey, 3>;

// Copying the floats into integers gives keys with a strict order for sets and sorting. Bitwise,
// 0.0 and -0.0 differ, while a NaN equals an identical NaN.
VertexKey Key(const Vertex& v)
{
    const float f[10] = {v.p.x, v.p.y, v.p.z, v.n.x, v.n.y, v.n.z, v.uv0.x, v.uv0.y, v.uv1.x, v.uv1.y};
    VertexKey k;
    std::memcpy(k.data(), f, sizeof f);
    return k;
}

// Resolves indices into vertex contents, so a chunk's own numbering does not matter. Corner order
// stays part of the key: the same triangle starting at another corner, or wound the other way,
// counts as different.
std::vector<TriangleKey> Triangles(const Mesh& m)
{
    std::vector<TriangleKey> out;
    for (size_t t = 0; t < m.TriangleCount(); ++t)
        out.push_back({Key(m.vertices[m.indices[3 * t]]), Key(m.vertices[m.indices[3 * t + 1]]),
                       Key(m.vertices[m.indices[3 * t + 2]])});
    return out;
}

float GetFloat(const std::string& bytes, size_t at)
{
    float f;
    std::memcpy(&f, bytes.data() + at, 4);
    return f;
}

// What keeps the file's meshes of an object from being `chunks` as the writer writes them.
std::vector<std::string> CompareWithFile(const ScenePack::GeomObject& g, const std::vector<Mesh>& chunks,
                                         const std::string& material)
{
    std::vector<std::string> faults;
    const std::string name = "object \"" + g.object().name() + "\"";
    // Chunks and file meshes are paired by position below, so differing counts end the comparison
    // here.
    if (g.meshframe_size() != 1 || g.meshframe(0).mesh_size() != int(chunks.size()))
    {
        faults.push_back(name + ": the file holds " +
                         std::to_string(g.meshframe_size() ? g.meshframe(0).mesh_size() : 0) +
                         " meshes, not " + std::to_string(chunks.size()) + " chunks");
        return faults;
    }
    for (size_t k = 0; k < chunks.size(); ++k)
    {
        const ScenePack::Mesh& m = g.meshframe(0).mesh(int(k));
        const Mesh& chunk = chunks[k];
        const std::string where = name + " chunk " + std::to_string(k);
        // Light-mapped objects own a copy of their material, named after them.
        if (m.materialname() != material && m.materialname() != material + " " + g.object().name())
            faults.push_back(where + ": material \"" + m.materialname() + "\" is not \"" + material + "\"");
        // A stride of zero counts as a mismatch. The byte lengths are checked along with the
        // counts because the loops below read the raw strings at computed offsets; indices take
        // two bytes each.
        const int stride = VertexStride(m.vertexformat());
        if (m.numvertices() != int(chunk.vertices.size()) || !stride ||
            m.vertices().size() != chunk.vertices.size() * size_t(stride) ||
            m.numindices() != int(chunk.indices.size()) || m.indices().size() != chunk.indices.size() * 2)
        {
            faults.push_back(where + ": the file's sizes differ from the chunk's");
            continue;
        }
        bool same = true;
        for (size_t i = 0; i < chunk.vertices.size() && same; ++i)
        {
            const Vertex& v = chunk.vertices[i];
            const size_t at = i * size_t(stride);
            const float want[10] = {v.p.x, v.p.y,   v.p.z,   v.n.x,   v.n.y,
                                    v.n.z, v.uv0.x, v.uv0.y, v.uv1.x, v.uv1.y};
            // Ten floats take 40 bytes. With a smaller stride only the first eight are compared,
            // which leaves out uv1.
            const int fields = stride >= 40 ? 10 : 8;
            for (int f = 0; f < fields; ++f)
            {
                const float got = GetFloat(m.vertices(), at + size_t(f) * 4);
                same &= std::memcmp(&got, &want[f], 4) == 0;
            }
        }
        for (size_t t = 0; t + 2 < chunk.indices.size() && same; t += 3)
        {
            // The writer reverses each triangle into the renderer's winding.
            const uint32_t order[3] = {chunk.indices[t], chunk.indices[t + 2], chunk.indices[t + 1]};
            for (int e = 0; e < 3; ++e)
            {
                const size_t at = (t + size_t(e)) * 2;
                // Indices are stored low byte first: bytes 0x34 0x12 give 0x1234. The uint8_t
                // casts keep a char above 0x7f from being sign-extended.
                const uint32_t got = uint8_t(m.indices()[at]) | (uint32_t(uint8_t(m.indices()[at + 1])) << 8);
                same &= got == order[e];
            }
        }
        if (!same)
            faults.push_back(where + ": the file's vertices or triangles differ from the chunk's");
    }
    return faults;
}

// One deliberate spoiling: breakIt edits a copy of the good cut.
struct Case
{
    const char* what;
    const char* expect; // text the fault must contain
    std::function<void(std::vector<Mesh>&)> breakIt;
};

} // namespace

// Collects faults chunk by chunk while gathering every chunk's triangles and the joint bounds,
// then compares both totals with the whole mesh. `cell` and `world` must be those used for the
// cut, or sound chunks appear to span several cells.
std::vector<std::string> CompareChunks(const Mesh& whole, const std::vector<Mesh>& chunks, const Mat4& world,
                                       float cell)
{
    std::vector<std::string> faults;
    std::set<VertexKey> wholeVertices;
    for (const Vertex& v : whole.vertices)
        wholeVertices.insert(Key(v));
    std::vector<TriangleKey> cut;
    // The bounds start inside out, so the first chunk's corners replace them.
    Vec3 lo{1e30f, 1e30f, 1e30f}, hi{-1e30f, -1e30f, -1e30f};
    for (size_t k = 0; k < chunks.size(); ++k)
    {
        const Mesh& chunk = chunks[k];
        const std::string where = "chunk " + std::to_string(k);
        if (chunk.material != whole.material || chunk.uvSets != whole.uvSets)
            faults.push_back(where + ": material \"" + chunk.material + "\" or its coordinate sets differ");
        std::vector<bool> used(chunk.vertices.size(), false);
        for (uint32_t i : chunk.indices)
            if (i < used.size())
                used[i] = true;
            else
            {
                // Returns at once, because the steps below look vertices up through these indices
                // and would read out of range.
                faults.push_back(where + ": an index past its vertices");
                return faults;
            }
        if (std::find(used.begin(), used.end(), false) != used.end())
            faults.push_back(where + ": holds a vertex that no triangle uses");
        for (const Vertex& v : chunk.vertices)
            if (!wholeVertices.count(Key(v)))
            {
                faults.push_back(where + ": a vertex that is not an exact copy of one of the whole mesh");
                break;
            }
        // Repeats the centre and floor arithmetic of CutIntoChunks; the two must stay identical,
        // since a different rounding could put a triangle near a border into the neighbouring
        // cell. A chunk without triangles yields no cell and is a fault as well.
        std::set<std::pair<long, long>> cells;
        for (size_t t = 0; t < chunk.TriangleCount(); ++t)
        {
            Vec3 centre = world.TransformPoint((chunk.vertices[chunk.indices[3 * t]].p +
                                                chunk.vertices[chunk.indices[3 * t + 1]].p +
                                                chunk.vertices[chunk.indices[3 * t + 2]].p) /
                                               3.f);
            cells.insert({long(std::floor(centre.y / cell)), long(std::floor(centre.x / cell))});
        }
        if (cells.size() != 1)
            faults.push_back(where + ": its triangles lie in " + std::to_string(cells.size()) +
                             " cells, not in exactly one");
        Vec3 a, b;
        chunk.Bounds(a, b);
        lo = MinV(lo, a);
        hi = MaxV(hi, b);
        std::vector<TriangleKey> t = Triangles(chunk);
        cut.insert(cut.end(), t.begin(), t.end());
    }
    std::vector<TriangleKey> all = Triangles(whole);
    // Sorting both lists turns the comparison into one of multisets: the order in which chunks
    // hold triangles is ignored, but a triangle lost or held twice still shows.
    std::sort(all.begin(), all.end());
    std::sort(cut.begin(), cut.end());
    if (all != cut)
        faults.push_back("the chunks' " + std::to_string(cut.size()) +
                         " triangles are not the whole mesh's " + std::to_string(all.size()) + " triangles");
    Vec3 wlo, whi;
    whole.Bounds(wlo, whi);
    // Exact equality is right here: the chunks' vertices should be bitwise copies, so their minima
    // and maxima involve no rounding.
    const bool sameBounds =
        wlo.x == lo.x && wlo.y == lo.y && wlo.z == lo.z && whi.x == hi.x && whi.y == hi.y && whi.z == hi.z;
    if (!sameBounds)
        faults.push_back("the chunks' bounds are not the whole mesh's bounds");
    return faults;
}

int RunChunkChecks(const ScenePack::Scene& scene)
{
    // The cove's objects as the generator makes them, up to the light-map coordinates
    // (baking adds only the maps, and chunks are cut after it).
    SceneContent c;
    MakeMaterials(c);
    MakeObjects(c);
    UnwrapLightmaps(c);
    int failed = 0;
    auto report = [&failed](const std::string& what, const std::vector<std::string>& faults) {
        std::printf("%-52s %s\n", what.c_str(), faults.empty() ? "ok" : "FAILED");
        for (const std::string& f : faults)
            std::printf("    %s\n", f.c_str());
        // Adds one for each failed report, however many faults it lists.
        failed += !faults.empty();
    };
    const ObjectDef* sample = nullptr;
    int cutObjects = 0;
    for (const ObjectDef& o : c.objects)
    {
        if (o.chunkSize <= 0)
            continue;
        ++cutObjects;
        const Mat4 world = c.WorldMatrix(o);
        std::vector<Mesh> chunks;
        std::vector<std::string> faults;
        for (const Mesh& m : o.meshes)
        {
            std::vector<Mesh> cut = CutIntoChunks(m, world, o.chunkSize);
            std::vector<std::string> more = CompareChunks(m, cut, world, o.chunkSize);
            faults.insert(faults.end(), more.begin(), more.end());
            chunks.insert(chunks.end(), cut.begin(), cut.end());
        }
        // Only for objects with a single mesh: one that has a chunk size but ends up in fewer than
        // two chunks was not really divided.
        if (o.meshes.size() == 1 && chunks.size() < 2)
            faults.push_back("cut into " + std::to_string(chunks.size()) + " chunk");
        report(o.name + ": " + std::to_string(chunks.size()) + " chunks cover the mesh", faults);
        const ScenePack::GeomObject* g = nullptr;
        for (const auto& record : scene.geomobject())
            if (record.object().name() == o.name)
                g = &record;
        report(o.name + ": the scene file holds these chunks",
               g ? CompareWithFile(*g, chunks, o.meshes[0].material)
                 : std::vector<std::string>{"no object of that name in the file"});
        // The spoiled cases below edit k[0] and k[1], so the sample needs at least two chunks, and
        // a single mesh to compare them with. The pointer stays valid because c.objects is not
        // changed afterwards.
        if (!sample && o.meshes.size() == 1 && chunks.size() >= 2)
            sample = &o;
    }
    if (cutObjects == 0 || !sample)
    {
        // Having nothing to check counts as a failure; otherwise a scene without chunked terrain
        // would pass unnoticed.
        report("terrain objects with chunks", {"none to check"});
        return failed;
    }

    // Each comparison must see a broken cut: chunks of the sample object, spoiled.
    const Mat4 world = c.WorldMatrix(*sample);
    const Mesh& whole = sample->meshes[0];
    const std::vector<Mesh> good = CutIntoChunks(whole, world, sample->chunkSize);
    // A vertex of chunk 0 that another chunk shares: one on the border between them.
    auto borderVertex = [&whole](std::vector<Mesh>& chunks) -> Vertex* {
        // Looks for a vertex of chunk 0 whose key also occurs in a later chunk. The result points
        // into the vector passed in, so the caller edits its own copy; null means that no vertex
        // is shared.
        std::set<VertexKey> others;
        for (size_t k = 1; k < chunks.size(); ++k)
            for (const Vertex& v : chunks[k].vertices)
                others.insert(Key(v));
        for (Vertex& v : chunks[0].vertices)
            if (others.count(Key(v)))
                return &v;
        return nullptr;
    };
    const std::vector<Case> cases = {
        {"a triangle left out", "triangles are not",
         [](std::vector<Mesh>& k) { k[0].indices.resize(k[0].indices.size() - 3); }},
        {"a triangle in two chunks", "triangles are not",
         [](std::vector<Mesh>& k) {
             // Copies the first triangle of chunk 0 into chunk 1 with vertices of its own. Every
             // vertex is still an exact copy, but the triangle total is one too high.
             k[1].Tri(k[1].Add(k[0].vertices[k[0].indices[0]]), k[1].Add(k[0].vertices[k[0].indices[1]]),
                      k[1].Add(k[0].vertices[k[0].indices[2]]));
         }},
        {"a border vertex moved (a crack)", "exact copy",
         [&](std::vector<Mesh>& k) {
             // Only chunk 0's copy moves; the neighbour keeps the old position, which is what
             // would open the crack.
             if (Vertex* v = borderVertex(k))
                 v->p.z += 0.5f;
         }},
        {"a border vertex's normal turned (a seam)", "exact copy",
         [&](std::vector<Mesh>& k) {
             // The position stays the same, so this case shows that the key covers normals too.
             if (Vertex* v = borderVertex(k))
                 v->n = Normalize(v->n + Vec3(0.01f, 0, 0));
         }},
        {"a light-map coordinate moved by a texel", "exact copy",
         [](std::vector<Mesh>& k) { k[0].vertices[0].uv1.x += 1.f / 1024.f; }},
        {"another material", "material", [](std::vector<Mesh>& k) { k[1].material = "Ground 01"; }},
        {"two cells in one chunk", "not in exactly one",
         [](std::vector<Mesh>& k) {
             // The append has to come first, because the erase destroys k[1]. The triangles all
             // remain, so it is the cell count that must give this away.
             k[0].Append(k[1]);
             k.erase(k.begin() + 1);
         }},
        {"a vertex no triangle uses", "no triangle uses",
         [](std::vector<Mesh>& k) { k[0].Add(k[0].vertices[0]); }},
    };
    report(sample->name + ": the unbroken cut passes", CompareChunks(whole, good, world, sample->chunkSize));
    for (const Case& test : cases)
    {
        // Each case starts from a fresh copy, so spoilings do not add up and a fault belongs to
        // the case being tested.
        std::vector<Mesh> broken = good;
        test.breakIt(broken);
        std::vector<std::string> faults = CompareChunks(whole, broken, world, sample->chunkSize);
        failed += !ReportBreakCaught(test.what, test.expect, faults);
    }
    report("the validator accepts the scene file", ValidateScene(scene));
    return failed;
}

} // namespace scenegen
