/*
 * Exercises Mesh from import to drawing. Records from MakeRecord() go into the Mesh constructor,
 * and the tests then compare the shared vertex data, the managed buffers' system copies, the log,
 * or pixels read back from the render target. Drawing tests go through Draw(), which sets up
 * transforms and one light before it calls DrawMesh(). The mesh optimisation switch, the state
 * statistics, the log and the device are shared by all tests, so they are reset, marked or
 * restored around each use.
 */
#include "Engine/Effects/EffectLoader.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/SceneImport.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// One way to damage a sound record of a square, which starts with 4 vertices in 96 bytes and 6
// indices in 12 bytes.
struct BrokenCase
{
    const char* what;
    void (*spoil)(ScenePack::Mesh* record);
    // A part of the expected log line, searched for in what was logged since the mesh was built.
    const char* logged;
};

const BrokenCase kBrokenCases[] = {
    {"too many vertices",
     [](ScenePack::Mesh* r) {
         r->set_numvertices(70000);
         // The array grows along with the count, to 70000 * 24 bytes, so the sizes agree and the
         // vertex limit is the only reason left to refuse the record.
         r->set_vertices(std::string(70000u * sizeof(Vertex), '\0'));
     },
     "ERROR: Object Rock contain more than 65535 vertices"},
    {"vertex array short by one byte", [](ScenePack::Mesh* r) { r->mutable_vertices()->pop_back(); },
     "vertex array of 95 bytes does not hold 4 vertices of 24 bytes"},
    {"vertex count larger than the array", [](ScenePack::Mesh* r) { r->set_numvertices(5); },
     "vertex array of 96 bytes does not hold 5 vertices of 24 bytes"},
    {"negative vertex count", [](ScenePack::Mesh* r) { r->set_numvertices(-1); },
     "does not hold -1 vertices"},
    {"index past the vertex count",
     [](ScenePack::Mesh* r) {
         WORD bad = 4;
         // Bytes 8 and 9 hold the fifth index, number 4 counted from zero. It changes from 2 to 4,
         // while the valid values are 0 to 3. In the message "index 4 (4)", position and value
         // happen to be equal.
         r->mutable_indices()->replace(8, 2, reinterpret_cast<const char*>(&bad), 2);
     },
     "index 4 (4) is past the 4 vertices"},
    {"index count larger than the array", [](ScenePack::Mesh* r) { r->set_numindices(9); },
     "index array of 12 bytes does not hold 9 indices"},
};

TEST(MeshImport, BrokenRecordsAreRefusedWithALogLine)
{
    GeomObject owner("Rock");
    for (const BrokenCase& c : kBrokenCases)
    {
        SCOPED_TRACE(c.what);
        ScenePack::Mesh record = MakeRecord(Square(0, 0, 0, 1), kSquareIndices);
        // Spoils a fresh record each time, so the damage of one case does not reach the next.
        c.spoil(&record);
        const std::size_t mark = LogMark();
        Mesh mesh(record, nullptr, &owner, 0, true);
        EXPECT_FALSE(mesh.IsValid());
        EXPECT_EQ(mesh.GetVertexCount(), 0);
        EXPECT_EQ(mesh.GetIndexCount(), 0);
        EXPECT_NE(LogSince(mark).find(c.logged), std::string::npos) << LogSince(mark);
        DrawMesh(Device(), mesh); // refused meshes draw nothing and do not crash
    }
}

TEST(MeshImport, VerticesAreReorderedByFirstUseAndTrianglesKeepTheirCorners)
{
    // Vertex 4 is used first, vertex 1 never.
    std::vector<Vertex> vertices;
    // x equals the vertex's original number, so a vertex can be recognised after it has moved.
    for (int i = 0; i < 6; ++i)
        vertices.push_back({D3DXVECTOR3(float(i), float(i * i), 0.5f), D3DXVECTOR3(0, 0, -1)});
    // First use gives the order 4, 2, 0, 5, 3, with the unused vertex 1 at the end. The indices
    // then have to become 0, 1, 2, 2, 3, 4, 0.
    const std::vector<WORD> indices = {4, 2, 0, 0, 5, 3, 4};
    GeomObject owner("Palm");
    Mesh mesh(MakeRecord(vertices, indices), nullptr, &owner, 3, true);
    ASSERT_TRUE(mesh.IsValid());
    EXPECT_EQ(mesh.GetTriangleCount(), 2); // the seventh index is kept but not drawn

    const auto* moved = reinterpret_cast<const Vertex*>(mesh.GetVertexData()->data());
    const float expectedX[] = {4, 2, 0, 5, 3, 1};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(moved[i].position.x, expectedX[i]) << "vertex " << i;
    // Looks up each corner through the new index and compares it with the old one. Index 4 pointed
    // at vertex 5; now it must point at slot 3, where the vertex with x = 5 has gone.
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(moved[mesh.GetIndex(i)].position.x, vertices[indices[i]].position.x) << "index " << i;

    // The device buffer holds what the shared vectors hold.
    const void* buffered = mesh.GetManagedVertexBuffer()->GetData(false);
    EXPECT_EQ(std::memcmp(buffered, moved, 6 * sizeof(Vertex)), 0);

    // The switch is static and is read during construction, so it is off just for this one mesh.
    // The vertices must then match the source byte for byte.
    Mesh::SetOptimizeMeshes(false);
    Mesh plain(MakeRecord(vertices, indices), nullptr, &owner, 4, true);
    Mesh::SetOptimizeMeshes(true);
    EXPECT_EQ(std::memcmp(plain.GetVertexData()->data(), vertices.data(), 6 * sizeof(Vertex)), 0);
}

TEST(MeshImport, BlendWeightsAreSplitOffAndBonesKeepTheirLowByte)
{
    const DWORD format = 0x100C | D3DFVF_NORMAL | D3DFVF_TEX1; // position, 3 weights, 4 bone bytes
    // 12 bytes of position, 12 of weights, 4 of bone numbers, 12 of normal and 8 of texture
    // coordinates.
    const int stride = 48;
    std::string bytes(3 * stride, '\0');
    for (int v = 0; v < 3; ++v)
    {
        float position[3] = {float(v), 1, 2};
        float weights[3] = {0.5f, 0.25f, 0.25f};
        unsigned char bones[4] = {1, 2, 3, 4};
        float rest[5] = {0, 0, -1, 0.5f, float(v)};
        char* at = &bytes[v * stride];
        std::memcpy(at, position, 12);
        std::memcpy(at + 12, weights, 12);
        std::memcpy(at + 24, bones, 4);
        std::memcpy(at + 28, rest, 20);
    }
    ScenePack::Mesh record;
    record.set_vertexformat(static_cast<int>(format));
    record.set_numvertices(3);
    record.set_vertices(bytes);
    const WORD indices[] = {0, 1, 2};
    record.set_numindices(3);
    record.set_indices(std::string(reinterpret_cast<const char*>(indices), 6));
    ScenePack::Bone* bone = record.add_bone();
    bone->set_name("Spine");
    // Does not fit into a byte: 300 - 256 = 44 is what the mesh is expected to keep.
    bone->set_index(300);

    GeomObject owner("Crab");
    Mesh mesh(record, nullptr, &owner, 0, true);
    ASSERT_TRUE(mesh.IsValid());
    // D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1. With the 16 bytes of weights and bone numbers
    // taken out, the stride falls from 48 to 32.
    EXPECT_EQ(mesh.GetFVF(), 0x112u);
    EXPECT_EQ(mesh.GetStride(), 32);
    ASSERT_EQ(mesh.GetBlendWeights().size(), 3u);
    // The weights sit in an array of their own, matched to the vertices by number: entry 2 belongs
    // to vertex 2.
    EXPECT_EQ(mesh.GetBlendWeights()[2].weight[0], 0.5f);
    EXPECT_EQ(mesh.GetBlendWeights()[2].boneIndex[3], 4);
    ASSERT_EQ(mesh.GetBoneCount(), 1);
    EXPECT_EQ(mesh.GetBone(0).index, 44);
    EXPECT_EQ(mesh.GetVertexBufferUsage() & D3DUSAGE_DYNAMIC, static_cast<DWORD>(D3DUSAGE_DYNAMIC));
    // Never reordered: vertex 2 stays last, its tail bytes right after the position.
    const float* last = reinterpret_cast<const float*>(mesh.GetVertexData()->data() + 2 * 32);
    // Floats 0 to 2 are the position, 3 to 5 the normal, 6 and 7 the texture coordinates. Float 0
    // is x = 2, float 5 the normal's z and float 7 the second coordinate, which was also set to
    // the vertex number.
    EXPECT_EQ(last[0], 2.0f);
    EXPECT_EQ(last[5], -1.0f);
    EXPECT_EQ(last[7], 2.0f);
}

TEST(MeshNormals, SmoothedNormalsJoinVerticesWhosePositionsShareAKey)
{
    struct Case
    {
        float x1, x2;
        bool shared;
    };
    // The pairs show that a key decides, not the distance. 0.99999 and 1.00001 are only 0.00002
    // apart yet stay separate, while -0.00005 and 0.00005 are 0.0001 apart and join. Cutting
    // towards zero at four decimals would give just this: 0.9999 against 1.0000, but 0 on both
    // sides of zero. Rounding to the nearest would join the second pair.
    const Case cases[] = {
        {1.00001f, 1.00004f, true}, {0.99999f, 1.00001f, false}, {-0.00005f, 0.00005f, true}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.x1 << " / " << c.x2);
        // Two triangles meeting at a ridge along the y axis: one faces -z, the other -x.
        std::vector<Vertex> v = {{{c.x1, 0, 0}, {}}, {{c.x1, 1, 0}, {}}, {{c.x1 + 1, 1, 0}, {}},
                                 {{c.x2, 0, 0}, {}}, {{c.x2, 0, 1}, {}}, {{c.x2, 1, 0}, {}}};
        MeshTestSupport::Context scene;
        // Smoothing is chosen by object name, so this has to equal the owner's name below.
        scene.smoothedObjects = {"Ridge"};
        GeomObject owner("Ridge");
        // Off while the mesh is built, so that vertices 0 and 3 below are still the ones numbered
        // so in v.
        Mesh::SetOptimizeMeshes(false);
        Mesh mesh(MakeRecord(v, {0, 1, 2, 3, 4, 5}), &scene, &owner, 0, true);
        Mesh::SetOptimizeMeshes(true);
        const auto* smoothed = reinterpret_cast<const Vertex*>(mesh.GetSmoothedVertexData().data());
        ASSERT_EQ(mesh.GetSmoothedVertexData().size(), 6 * sizeof(Vertex));
        // Vertices 0 and 3 are the lower ends of the ridge, one from each triangle. When their
        // positions share a key, both get the same normal; otherwise each keeps the direction of
        // its own triangle, -z and -x.
        const D3DXVECTOR3 a = smoothed[0].normal, b = smoothed[3].normal;
        const bool same =
            std::fabs(a.x - b.x) < 1e-6f && std::fabs(a.y - b.y) < 1e-6f && std::fabs(a.z - b.z) < 1e-6f;
        EXPECT_EQ(same, c.shared);
        // Smoothed normals come out at unit length, whether or not the vertex was joined with
        // another.
        EXPECT_NEAR(D3DXVec3Length(&a), 1.0f, 1e-5f);
        // A smoothed-normals mesh draws its smoothed set.
        EXPECT_EQ(std::memcmp(mesh.GetManagedVertexBuffer()->GetData(false), smoothed, 6 * sizeof(Vertex)),
                  0);
    }
}

TEST(MeshFrames, BlendingMixesPositionsAndNormalsWithoutRenormalising)
{
    const std::vector<Vertex> from = Square(-1, 0, 0.5f, 1);
    // Every corner lies 2 further along x and y than its partner in from, which is why the
    // expected position is from + t * 2.
    std::vector<Vertex> to = Square(1, 2, 0.5f, 1);
    for (Vertex& v : to)
        v.normal = D3DXVECTOR3(-1, 0, 0);
    GeomObject owner("Flag");
    // Keeps the source order of the vertices, since data[i] is compared with from[i] below.
    Mesh::SetOptimizeMeshes(false);
    Mesh mesh(MakeRecord(from, kSquareIndices), nullptr, &owner, 0, true);
    Mesh::SetOptimizeMeshes(true);
    SoftwareMesh a(MakeRecord(from, kSquareIndices));
    SoftwareMesh b(MakeRecord(to, kSquareIndices));
    ASSERT_EQ(a.GetVertexCount(), 4);

    const float times[] = {0.0f, 0.25f, 1.0f};
    for (float t : times)
    {
        SCOPED_TRACE(t);
        // At t = 0.25 the first corner's x goes from -1.5 to -1.0 and the normal becomes (-0.25,
        // 0, -0.75). Its length is about 0.79, so a step that renormalised would fail the checks.
        mesh.BlendFrames(t, &a, &b);
        const auto* data = static_cast<const Vertex*>(mesh.GetManagedVertexBuffer()->GetData(false));
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_FLOAT_EQ(data[i].position.x, from[i].position.x + t * 2);
            EXPECT_FLOAT_EQ(data[i].position.y, from[i].position.y + t * 2);
            EXPECT_FLOAT_EQ(data[i].normal.x, -t);
            EXPECT_FLOAT_EQ(data[i].normal.z, -(1 - t));
        }
    }
}

TEST(MeshGeometry, BoxCornersAndFrustumTest)
{
    GeomObject owner("Block");
    std::vector<Vertex> v = Square(0, 0, 1, 2);
    // Gives the flat square some depth: the box now runs from (-1, -1, 1) to (1, 1, 3). The third
    // triangle uses this vertex.
    v.push_back({{0.5f, 0.5f, 3}, {0, 0, -1}});
    Mesh mesh(MakeRecord(v, {0, 1, 2, 0, 2, 3, 0, 1, 4}), nullptr, &owner, 0, true);
    const std::vector<D3DXVECTOR3>& c = mesh.GetBoxCorners();
    ASSERT_EQ(c.size(), 8u);
    // Corner 0 is the minimum and corner 1 the maximum; corner 3 mixes them, with x from the
    // minimum and y and z from the maximum.
    EXPECT_EQ(c[0], D3DXVECTOR3(-1, -1, 1));
    EXPECT_EQ(c[1], D3DXVECTOR3(1, 1, 3));
    EXPECT_EQ(c[3], D3DXVECTOR3(-1, 1, 3));

    struct Case
    {
        D3DXPLANE plane; // the other five planes face everything
        bool inside;
    };
    // The box counts as inside when, for each plane, at least one corner gives a value above zero.
    // For z - 2 the far corners give 3 - 2 = 1, for z - 3 they give 0, which is not enough. For -x
    // - 1 the best corner, x = -1, also gives 0; for x + 0.5 the corners at x = 1 give 1.5.
    const Case cases[] = {{{0, 0, 1, -2}, true},  // z > 2: the far corners are in front
                          {{0, 0, 1, -3}, false}, // corners exactly on the plane do not count
                          {{-1, 0, 0, -1}, false},
                          {{1, 0, 0, 0.5f}, true}};
    for (const Case& k : cases)
    {
        D3DXPLANE planes[6];
        // The plane (0, 0, 0, 1) yields 1 for any point, so only the plane under test can reject
        // the box.
        for (D3DXPLANE& p : planes)
            p = D3DXPLANE(0, 0, 0, 1);
        planes[3] = k.plane;
        EXPECT_EQ(mesh.IsInFrustum(planes), k.inside) << k.plane.a << " " << k.plane.d;
    }
}

// Only the diffuse colour is set apart from black, so a lit pixel is that colour times the cosine
// of the light's angle. The name is MakeRecord()'s default material name, through which a mesh
// finds it in the scene.
ScenePack::Material ColouredMaterial(float r, float g, float b, bool twoSided)
{
    ScenePack::Material record;
    record.set_name("Stone");
    auto set = [](ScenePack::Color* c, float r_, float g_, float b_) {
        c->set_r(r_);
        c->set_g(g_);
        c->set_b(b_);
        c->set_a(1);
    };
    set(record.mutable_diffuse(), r, g, b);
    set(record.mutable_ambient(), 0, 0, 0);
    set(record.mutable_specular(), 0, 0, 0);
    set(record.mutable_emissive(), 0, 0, 0);
    record.set_power(0);
    record.set_twosided(twoSided);
    return record;
}

// Clears, sets identity transforms and one white directional light, draws the mesh,
// and returns the colour at the screen fraction (fx, fy).
struct Frame
{
    std::vector<std::uint32_t> pixels;
    UINT width = 0, height = 0;
    // Needs a frame with pixels and fractions from 0 to below 1; a fraction of 1 would land one
    // row or column too far.
    std::uint32_t At(float fx, float fy) const
    {
        return pixels[static_cast<UINT>(fy * height) * width + static_cast<UINT>(fx * width)];
    }
};

// Returns a frame without pixels when there is no device, so callers check for that before they
// use At().
Frame Draw(Mesh& mesh, const D3DXVECTOR3& lightDirection)
{
    Frame frame;
    IDirect3DDevice9* device = Device();
    if (!device)
        return frame;
    CResourceManager* manager = CResourceManager::Instance();
    // With identity matrices the mesh coordinates are clip coordinates: x and y from -1 to 1 span
    // the screen, and z has to lie between 0 and 1 to be visible.
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    manager->SetTransform(D3DTS_WORLD, &identity);
    manager->SetTransform(D3DTS_VIEW, &identity);
    manager->SetTransform(D3DTS_PROJECTION, &identity);
    D3DLIGHT9 light = {};
    light.Type = D3DLIGHT_DIRECTIONAL;
    light.Diffuse = D3DCOLORVALUE{1, 1, 1, 1};
    light.Direction = lightDirection;
    // The light must be on before DrawMesh(), which collects the light slots for its context at
    // the moment of the call.
    device->SetLight(0, &light);
    device->LightEnable(0, TRUE);
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, 0);
    // Only the colour target is cleared below, so old depth values must not be able to hide the
    // mesh.
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_FALSE);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, D3DCOLOR_XRGB(0, 0, 64), 1.0f, 0);
    device->BeginScene();
    DrawMesh(device, mesh);
    device->EndScene();
    frame.pixels = ReadBackBuffer(&frame.width, &frame.height);
    // Leaves slot 0 dark again, as later contexts pick up whichever lights are enabled.
    device->LightEnable(0, FALSE);
    return frame;
}

TEST(MeshDrawing, AnUntexturedLitMeshShowsItsMaterialColour)
{
    struct Case
    {
        const char* what;
        D3DXVECTOR3 light;
        bool twoSided;
        bool reversed;          // triangles wound the other way
        std::uint32_t expected; // at the centre
    };
    // The direction (s, 0, 0.5) has length 1 and a cosine of 0.5 against the square's facing,
    // which halves the colour: 255 to 128, 128 to 64.
    const float s = std::sqrt(3.0f) / 2;
    // Black means drawn but unlit, while the dark blue clear colour means not drawn at all. The
    // last case is therefore visible but black: turning the winding leaves the normals facing -z,
    // and this light comes from the other side.
    const Case cases[] = {
        {"light straight on", {0, 0, 1}, false, false, D3DCOLOR_XRGB(255, 128, 0)},
        {"light at sixty degrees", {s, 0, 0.5f}, false, false, D3DCOLOR_XRGB(128, 64, 0)},
        {"light from behind", {0, 0, -1}, false, false, D3DCOLOR_XRGB(0, 0, 0)},
        {"one-sided, seen from the back", {0, 0, 1}, false, true, D3DCOLOR_XRGB(0, 0, 64)},
        {"two-sided, seen from the back", {0, 0, -1}, true, true, D3DCOLOR_XRGB(0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        Material material(ImportMaterial(ColouredMaterial(1, 0.5f, 0, c.twoSided)), {}, nullptr);
        MeshTestSupport::Context scene;
        // Entered directly and not with SetMaterial(), which would make the scene delete a
        // material that lives on the stack.
        scene.materials["Stone"] = &material;
        GeomObject owner("Wall");
        std::vector<WORD> indices = kSquareIndices;
        // Swaps two corners in each triangle, which turns the winding but leaves vertices and
        // normals as they were.
        if (c.reversed)
            indices = {0, 2, 1, 0, 3, 2};
        Mesh mesh(MakeRecord(Square(0, 0, 0.5f, 1), indices), &scene, &owner, 0, true);
        ASSERT_EQ(mesh.GetMaterial(), &material);
        // Clears the counts of earlier draws, so that exactly one draw of two triangles is
        // expected below.
        CResourceManager::Instance()->ResetStateStatistics();
        Frame frame = Draw(mesh, c.light);
        ASSERT_FALSE(frame.pixels.empty());
        EXPECT_EQ(CResourceManager::Instance()->GetStateStatistics().meshDraws, 1);
        EXPECT_EQ(CResourceManager::Instance()->GetStateStatistics().meshTriangles, 2);
        const std::uint32_t centre = frame.At(0.5f, 0.5f);
        EXPECT_TRUE(ColorNear(centre, c.expected, 3)) << std::hex << centre;
        // Outside the square (it spans the middle half of the screen) only the clear colour.
        EXPECT_TRUE(ColorNear(frame.At(0.1f, 0.1f), D3DCOLOR_XRGB(0, 0, 64), 1))
            << std::hex << frame.At(0.1f, 0.1f);
    }
}

// A material that loses its technique after the first of its two passes fails to apply at
// the second: the mesh logs that once, not at every frame, and anew after a frame in which
// the material applied.
TEST(MeshDrawing, AMaterialThatFailsToApplyIsLoggedOnceUntilItAppliesAgain)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    const std::string xml =
        "<Effect><Name>TwoPasses</Name><Technique><Name>T</Name><Pass/><Pass/></Technique></Effect>";
    Effect twoPasses;
    EffectLoader loader;
    ASSERT_TRUE(loader.LoadFromText(xml.data(), static_cast<int>(xml.size()), &twoPasses));
    Material material(ImportMaterial(ColouredMaterial(1, 0.5f, 0, false)), {}, nullptr);
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    GeomObject owner("Wall");
    Mesh mesh(MakeRecord(Square(0, 0, 0.5f, 1), kSquareIndices), &scene, &owner, 0, true);
    ASSERT_EQ(mesh.GetMaterial(), &material);
    material.Update();

    struct Frame
    {
        const char* what;
        bool fails;
        std::size_t lines; // failure lines logged so far
    };
    // The total stays at 1 through three failures in a row. The frame that applies adds no line
    // but arms the message again, so the next failure brings the total to 2.
    const Frame frames[] = {
        {"first failure", true, 1}, {"fails again the next frame", true, 1}, {"and the frame after", true, 1},
        {"applies", false, 1},      {"fails after having applied", true, 2},
    };
    const std::string line = "ERROR: Object Wall[0]: material Stone failed to apply pass 1 (E_FAIL); the "
                             "pass is drawn without it\n";
    // Set once before the loop, because lines counts the messages of all frames so far.
    const std::size_t mark = LogMark();
    for (const Frame& f : frames)
    {
        SCOPED_TRACE(f.what);
        MaterialEffect& effect = material.GetEffect();
        // Puts an undamaged copy of the effect back for each frame; otherwise the callback and the
        // cleared ready state of the last failure would remain. The technique is selected
        // afterwards, on the new copy.
        static_cast<Effect&>(effect) = twoPasses;
        effect.SelectTechnique();
        ASSERT_EQ(material.GetPassCount(MeshTestSupport::DeviceContext()), 2);
        // The callback runs only during the draw, so the pass count above is still 2 and the
        // failure strikes between the passes.
        if (f.fails)
            effect.GetTechnique()->SetPrePassCallback([&effect](Technique&) { effect.ClearReady(); });
        CResourceManager::Instance()->ResetStateStatistics();
        device->BeginScene();
        DrawMesh(device, mesh);
        device->EndScene();
        EXPECT_EQ(CResourceManager::Instance()->GetStateStatistics().meshDraws, 2)
            << "a pass is drawn whether its material applied or not";
        const std::string logged = LogSince(mark);
        std::size_t count = 0;
        // Moves on by one character after each hit, so that every occurrence is counted.
        for (std::size_t at = logged.find(line); at != std::string::npos; at = logged.find(line, at + 1))
            ++count;
        EXPECT_EQ(count, f.lines) << logged;
    }
}

TEST(MeshDrawing, AMorphMeshDrawsTheBlendOfItsTwoFrames)
{
    // Frame a sits left of centre, frame b right; halfway the square is in the middle.
    const std::vector<Vertex> left = Square(-0.6f, 0, 0.5f, 0.3f);
    const std::vector<Vertex> right = Square(0.6f, 0, 0.5f, 0.3f);
    Material material(ImportMaterial(ColouredMaterial(0, 1, 0, true)), {}, nullptr);
    MeshTestSupport::Context scene;
    scene.materials["Stone"] = &material;
    GeomObject owner("Wave");
    Mesh mesh(MakeRecord(left, kSquareIndices), &scene, &owner, 0, true);
    // The frames hold their vertices in the same order as the mesh: the square's indices first use
    // 0, 1, 2, 3 in turn, so reordering by first use changes nothing.
    SoftwareMesh a(MakeRecord(left, kSquareIndices));
    SoftwareMesh b(MakeRecord(right, kSquareIndices));

    struct Case
    {
        float t;
        float litX; // screen fraction where the square is
    };
    // The centre lies at x = -0.6 + 1.2 * t, and its screen fraction is (x + 1) / 2: 0.2, 0.5 and
    // 0.8. The square is 0.15 of the screen wide, so it covers one probe at a time.
    const Case cases[] = {{0.0f, 0.2f}, {0.5f, 0.5f}, {1.0f, 0.8f}};
    const float probes[] = {0.2f, 0.5f, 0.8f};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.t);
        mesh.BlendFrames(c.t, &a, &b);
        Frame frame = Draw(mesh, D3DXVECTOR3(0, 0, 1));
        ASSERT_FALSE(frame.pixels.empty());
        for (float x : probes)
        {
            // Comparing floats for equality works here because probes and litX are written with
            // the same literals.
            const std::uint32_t expected = x == c.litX ? D3DCOLOR_XRGB(0, 255, 0) : D3DCOLOR_XRGB(0, 0, 64);
            EXPECT_TRUE(ColorNear(frame.At(x, 0.5f), expected, 3))
                << x << ": " << std::hex << frame.At(x, 0.5f);
        }
    }
}

TEST(MeshCopies, CopiesShareBuffersAndClonesOwnTheirVertices)
{
    GeomObject owner("Shell");
    Mesh mesh(MakeRecord(Square(0, 0, 0.5f, 1), kSquareIndices), nullptr, &owner, 1, true);
    Mesh copy(mesh);
    // The copy starts with a reference count of its own, although it shares vertex data and buffer
    // with the original.
    EXPECT_EQ(copy.GetRefCount(), 0);
    EXPECT_EQ(copy.GetVertexData(), mesh.GetVertexData());
    EXPECT_EQ(copy.GetManagedVertexBuffer(), mesh.GetManagedVertexBuffer());
    // The caller owns the clone. Its data is equal but separate, and so is its buffer, so a change
    // to one mesh's vertices leaves the other alone.
    std::unique_ptr<Mesh> clone(mesh.Clone());
    EXPECT_NE(clone->GetVertexData(), mesh.GetVertexData());
    EXPECT_EQ(*clone->GetVertexData(), *mesh.GetVertexData());
    ASSERT_NE(clone->GetManagedVertexBuffer(), mesh.GetManagedVertexBuffer());
    EXPECT_EQ(clone->GetManagedVertexBuffer()->GetName(), "Shell_mesh01_clone");
    EXPECT_EQ(std::memcmp(clone->GetManagedVertexBuffer()->GetData(false), mesh.GetVertexData()->data(),
                          4 * sizeof(Vertex)),
              0);
}

TEST(MeshCopies, CopyVerticesConvertsBetweenFormats)
{
    // Position, normal and one texture set per vertex.
    struct Textured
    {
        float p[3], n[3], uv[2];
    };
    const Textured source[2] = {{{1, 2, 3}, {0, 0, -1}, {0.25f, 0.5f}}, {{4, 5, 6}, {0, 1, 0}, {0.75f, 1}}};
    ScenePack::Mesh record;
    record.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    record.set_numvertices(2);
    // No indices are set: a record with vertices alone still makes a valid mesh.
    record.set_vertices(std::string(reinterpret_cast<const char*>(source), sizeof(source)));
    GeomObject owner("Sign");
    Mesh mesh(record, nullptr, &owner, 0, true);
    ASSERT_TRUE(mesh.IsValid());

    struct Case
    {
        const char* what;
        // 0 asks for the mesh's own format.
        DWORD format;
        unsigned bytes;
        std::vector<float> expected; // the floats written, the rest of the buffer untouched or zero
    };
    // In its own format the copy is cut at the byte limit, even inside a vertex: 40 bytes are one
    // vertex of 32 and the x and y of the next. When converting, only whole vertices are written:
    // 20 bytes hold one position of 12, and the remaining two floats become zero. With two texture
    // sets a vertex takes 12 + 8 + 8 = 28 bytes, 56 for both.
    const Case cases[] = {
        {"own format, capped", 0, 40, {1, 2, 3, 0, 0, -1, 0.25f, 0.5f, 4, 5}},
        {"positions and texture set",
         D3DFVF_XYZ | D3DFVF_TEX1,
         40,
         {1, 2, 3, 0.25f, 0.5f, 4, 5, 6, 0.75f, 1}},
        {"positions only", D3DFVF_XYZ, 24, {1, 2, 3, 4, 5, 6}},
        {"two texture sets: the second stays zero",
         D3DFVF_XYZ | D3DFVF_TEX2,
         56,
         {1, 2, 3, 0.25f, 0.5f, 0, 0, 4, 5, 6, 0.75f, 1, 0, 0}},
        {"a short destination takes whole vertices only", D3DFVF_XYZ, 20, {1, 2, 3, 0, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Two floats more than the destination size, all set to -7, so a write past the limit
        // shows.
        std::vector<float> out(c.bytes / 4 + 2, -7.0f);
        mesh.CopyVertices(out.data(), c.bytes, c.format);
        for (std::size_t i = 0; i < c.expected.size(); ++i)
            EXPECT_EQ(out[i], c.expected[i]) << i;
        EXPECT_EQ(out[c.bytes / 4], -7.0f); // nothing past dstBytes
    }
}

TEST(MeshCopies, TrianglesSortByDistanceFromAPoint)
{
    // Three triangles at z = 1, 2 and 3 in the file's order 2, 3, 1.
    std::vector<Vertex> v;
    // The triangles have the same x and y corners, so z alone decides their distance from the eye
    // at z = -5.
    for (float z : {2.0f, 3.0f, 1.0f})
        for (int k = 0; k < 3; ++k)
            v.push_back({{float(k), float(k % 2), z}, {0, 0, -1}});
    GeomObject owner("Fence");
    Mesh::SetOptimizeMeshes(false);
    Mesh mesh(MakeRecord(v, {0, 1, 2, 3, 4, 5, 6, 7, 8}), nullptr, &owner, 0, true);
    Mesh::SetOptimizeMeshes(true);
    const D3DXVECTOR3 eye(0, 0, -5);
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    struct Case
    {
        bool farthestFirst;
        float order[3];
    };
    const Case cases[] = {{true, {3, 2, 1}}, {false, {1, 2, 3}}};
    for (const Case& c : cases)
    {
        // The second case starts from the order the first one left behind, so the result must not
        // depend on the order before the call.
        mesh.SortTriangles(&eye, &identity, c.farthestFirst);
        std::vector<WORD> sorted(9);
        // The index buffer's system copy holds the new order.
        const auto* data = static_cast<const Vertex*>(mesh.GetManagedVertexBuffer()->GetData(false));
        std::memcpy(sorted.data(), mesh.GetManagedIndexBuffer()->GetData(false), 18);
        // Only the indices move, three at a time. The first index of each triple leads to a vertex
        // whose z names the triangle.
        for (int t = 0; t < 3; ++t)
            EXPECT_EQ(data[sorted[t * 3]].position.z, c.order[t]) << c.farthestFirst << " " << t;
    }
}

} // namespace
