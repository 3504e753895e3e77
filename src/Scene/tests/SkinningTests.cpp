/*
 * Exercises mesh skinning on a Direct3D 9 device, from the bone numbers in a mesh record to the
 * matrix rows an effect reads. Records built in memory name their bones, and a scene that maps
 * names to objects resolves them. Switching skinning on builds a buffer of weights and bone
 * numbers; setting the bone stream then binds the bones and fills the rows, which the tests read
 * back and compare with results worked out on the CPU. Streams are set back to null before a mesh
 * goes, so that the device keeps none of its buffers bound.
 */
#include "Engine/Effects/Effect.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Text/DebugInfo.h"

#include "MeshTestSupport.h"
#include "SkinnedMeshRecord.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

using SkinVertex = SkinnedMesh::Vertex;
constexpr DWORD kSkinFormat = SkinnedMesh::kFormat;

// One record of the bone stream: three float weights (12 bytes) and four bone numbers (4 bytes),
// 16 bytes in all. The buffer's raw memory is cast to this type, so its layout must match the
// stride of 16 that the draw test expects.
struct BoneInfo
{
    float weight[3];
    std::uint8_t bone[4];
};

// Resolves bone names from a plain map and ignores the requested kind. A name not in the map gives
// null, which is how a test makes a bone without an object. The map does not own its objects, so
// they must outlive the lookups.
struct SkinScene : MeshTestSupport::Context
{
    std::map<std::string, Object*> objects;
    Object* FindObject(const std::string& name, ObjectKind) override
    {
        auto found = objects.find(name);
        return found == objects.end() ? nullptr : found->second;
    }
};

ScenePack::Mesh SkinRecord(const std::vector<SkinVertex>& vertices, const std::vector<WORD>& indices,
                           const std::vector<std::pair<std::string, int>>& bones)
{
    return SkinnedMesh::Record(vertices, indices, bones, "Stone");
}

SkinVertex Skin(float x, float y, float s, std::initializer_list<float> w, std::initializer_list<int> bones)
{
    return SkinnedMesh::At(x, y, s, w, bones);
}

// The vertex as a shader would place it: the weighted sum of its bones' rows.
D3DXVECTOR3 Skinned(const Mesh& mesh, const D3DXVECTOR3& p, const BoneInfo& info)
{
    D3DXVECTOR3 out(0, 0, 0);
    // With w = 1 the dot product with a row also adds the row's fourth component, which holds the
    // translation.
    const D3DXVECTOR4 h(p.x, p.y, p.z, 1);
    for (int k = 0; k < 3; ++k)
    {
        // A bone takes three consecutive rows, so bone 1 starts at row 3. The fourth bone number
        // has no weight in the record and is left out of the sum.
        const D3DXVECTOR4* rows = &mesh.GetBoneConstants()[info.bone[k] * 3];
        out += info.weight[k] *
               D3DXVECTOR3(D3DXVec4Dot(&rows[0], &h), D3DXVec4Dot(&rows[1], &h), D3DXVec4Dot(&rows[2], &h));
    }
    return out;
}

// Gives null while the mesh has no bone buffer, so callers assert on the result before indexing
// it.
const BoneInfo* Records(const Mesh& mesh)
{
    return mesh.GetBoneInfoBuffer() ? static_cast<const BoneInfo*>(mesh.GetBoneInfoBuffer()->GetData(false))
                                    : nullptr;
}

} // namespace

TEST(MeshSkinning, ATwoBoneMeshFollowsItsBonesAndKeepsItsWeightsThroughTangentSplitting)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Material material;
    SkinScene scene;
    scene.materials["Stone"] = &material;
    Object root("Root");
    Object arm("Arm");
    D3DXMATRIX rest;
    D3DXMatrixTranslation(&rest, 0, 1, 0);
    // The rest pose is taken from the arm's local matrix, one unit up. Skinning has to cancel that
    // offset, or the vertices would also move along y.
    arm.SetLocalMatrix(&rest);
    scene.objects = {{"Root", &root}, {"Arm", &arm}};
    GeomObject body("Body");

    // The mirrored quad: the left half on the root, the right corner on the arm, the
    // shared edge halfway.
    const std::vector<SkinVertex> source = {
        Skin(0, 0, 0, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 0, 1, {0.5f, 0.5f, 0}, {0, 1, 255, 255}),
        Skin(1, 1, 1, {0.5f, 0.5f, 0}, {0, 1, 255, 255}), Skin(2, 1, 0, {1, 0, 0}, {1, 255, 255, 255})};
    Mesh mesh(SkinRecord(source, {0, 1, 2, 1, 3, 2}, {{"Root", 0}, {"Arm", 1}}), &scene, &body, 0, true);
    ASSERT_TRUE(mesh.IsValid());
    ASSERT_EQ(mesh.GetStride(), 32);
    EXPECT_FALSE(mesh.GetBoneInfoBuffer());
    body.SetSkinning(false);
    EXPECT_TRUE(body.IsSkinningEnabled()) << "an object without meshes has no mesh left unskinned";
    mesh.SetSkinning(true);
    EXPECT_FALSE(mesh.GetFrustumTest());
    ASSERT_TRUE(mesh.GetBoneInfoBuffer());
    ASSERT_TRUE(mesh.BuildTangents(false));
    // The halves are mirrored in s, so both vertices of the shared edge are copied: 4 + 2 = 6. The
    // bone records have to grow by the same copies.
    ASSERT_EQ(mesh.GetVertexCount(), 6);
    ASSERT_EQ(mesh.GetBlendWeights().size(), 6u);
    const BoneInfo* records = Records(mesh);
    ASSERT_NE(records, nullptr);
    ASSERT_EQ(mesh.GetBoneInfoBuffer()->GetDataSize(), 6u * 16);

    // The arm moves 2 along x from its rest pose.
    D3DXMatrixTranslation(&arm.WorldMatrix(), 2, 1, 0);
    // The result is the stream number after the one just used, here 2 + 1, so a caller can go on
    // binding from there.
    EXPECT_EQ(mesh.SetBoneStream(device, 2), 3);
    EXPECT_TRUE(mesh.AreBonesBound());
    ASSERT_EQ(mesh.GetBoneConstants().size(), 6u);
    EXPECT_EQ(mesh.GetBoneObject(1), &arm);
    const auto* vertices = reinterpret_cast<const std::uint8_t*>(mesh.GetVertexData()->data());
    for (int i = 0; i < 6; ++i)
    {
        SCOPED_TRACE(i);
        // After splitting, vertex i may be a copy; the remap leads back to the source vertex whose
        // weights it must carry.
        const SkinVertex& from = source[mesh.GetVertexRemap()[i]];
        EXPECT_EQ(records[i].weight[0], from.weight[0]);
        EXPECT_EQ(records[i].bone[0], from.bone[0]);
        D3DXVECTOR3 p;
        std::memcpy(&p, vertices + i * 32, 12);
        const D3DXVECTOR3 moved = Skinned(mesh, p, records[i]);
        // A vertex wholly on the arm moves the full 2. On the shared edge the arm's weight is 0.5,
        // so the shift is 0.5 * 2 = 1, and at the root corner it is 0.
        const float shift = from.bone[0] == 1 ? 2.0f : from.weight[1] * 2.0f;
        EXPECT_NEAR(moved.x, p.x + shift, 1e-5f);
        EXPECT_NEAR(moved.y, p.y, 1e-5f);
    }
    // Frees stream 2 so that the draw below has to bind the bones by itself.
    device->SetStreamSource(2, nullptr, 0, 0);

    // Drawn without tangent frames, the bone stream takes the first free stream.
    DrawMesh(device, mesh);
    IDirect3DVertexBuffer9* bound = nullptr;
    UINT offset = 0, stride = 0;
    ASSERT_EQ(device->GetStreamSource(1, &bound, &offset, &stride), D3D_OK);
    EXPECT_EQ(bound, mesh.GetBoneInfoBuffer()->GetPlacedBuffer());
    EXPECT_EQ(offset, mesh.GetBoneInfoBuffer()->GetPlacedOffset());
    EXPECT_EQ(stride, 16u);
    // GetStreamSource adds a reference to the buffer it returns, which has to be given back.
    if (bound)
        bound->Release();
    device->SetStreamSource(1, nullptr, 0, 0);
}

TEST(MeshSkinning, BoneReferencesPastTheBoneTableAreDroppedWithALogLine)
{
    ASSERT_NE(Device(), nullptr);
    Material material;
    SkinScene scene;
    scene.materials["Stone"] = &material;
    Object root("Root");
    scene.objects = {{"Root", &root}};
    GeomObject body("Body");
    body.WorldMatrix()._41 = 5; // the owner stands at x = 5
    // Bone number 255 marks an unused place. Vertex 0 still carries weights 0.3 and 0.2 in such
    // places, and vertex 1 names bone 7 of four, so both cases of a weight without a usable bone
    // are covered.
    const std::vector<SkinVertex> source = {Skin(0, 0, 0, {1, 0.3f, 0.2f}, {3, 255, 255, 255}),
                                            Skin(1, 0, 1, {0.6f, 0.4f, 0}, {1, 7, 255, 255}),
                                            Skin(1, 1, 1, {1, 0, 0}, {0, 255, 255, 255})};
    // Four bones: "Ghost" names no object, "Stray" a slot past the table.
    Mesh mesh(SkinRecord(source, {0, 1, 2}, {{"Root", 0}, {"Ghost", 1}, {"Arm", 3}, {"Stray", 300}}), &scene,
              &body, 4, true);
    ASSERT_EQ(mesh.GetBoneCount(), 4);
    // The slot is kept to one byte: 300 - 256 = 44, still past the four bones.
    EXPECT_EQ(mesh.GetBone(3).index, 44);
    // Each bone's slot, the record's number kept to its byte; numbers past the bones have none.
    const struct
    {
        int bone, slot;
    } slots[] = {{0, 0}, {1, 1}, {2, 3}, {3, 44}, {4, -1}, {-1, -1}, {1000, -1}};
    for (const auto& s : slots)
        EXPECT_EQ(mesh.GetBoneIndex(s.bone), s.slot) << "bone " << s.bone;

    std::size_t mark = LogMark();
    mesh.SetSkinning(true);
    EXPECT_NE(LogSince(mark).find("ERROR: Object Body[4]: 1 bone references past the 4 bones are dropped"),
              std::string::npos)
        << LogSince(mark);
    const BoneInfo* records = Records(mesh);
    ASSERT_NE(records, nullptr);
    struct Expected
    {
        float weight[3];
        std::uint8_t bone[4];
    };
    // Weights without a usable bone become 0 and their bone number 0. The rest is not scaled up:
    // vertex 1 keeps 0.6, not 1. The unused weights of vertex 0 add nothing to the logged count,
    // which is 1 for bone 7.
    const Expected expected[] = {
        {{1, 0, 0}, {3, 0, 0, 0}}, {{0.6f, 0, 0}, {1, 0, 0, 0}}, {{1, 0, 0}, {0, 0, 0, 0}}};
    for (int i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::memcmp(records[i].weight, expected[i].weight, 12), 0);
        EXPECT_EQ(std::memcmp(records[i].bone, expected[i].bone, 4), 0);
    }

    mark = LogMark();
    mesh.BindBones();
    EXPECT_NE(LogSince(mark).find("bone \"Stray\" names slot 44 of 4 bones and is left out"),
              std::string::npos)
        << LogSince(mark);
    EXPECT_EQ(mesh.GetBoneObject(0), &root);
    EXPECT_EQ(mesh.GetBoneObject(1), nullptr);
    EXPECT_EQ(mesh.SetBoneStream(Device(), 1), 2);
    // Four bones at three rows each, including those that found no object.
    ASSERT_EQ(mesh.GetBoneConstants().size(), 12u);
    // A bone without an object follows the owner.
    EXPECT_EQ(mesh.GetBoneConstants()[3], D3DXVECTOR4(1, 0, 0, 5));

    // Renaming drops the binding, and the next call that sets the stream looks the names up again,
    // so slot 1 now finds the root.
    mesh.RenameBone("Ghost", "Root");
    EXPECT_FALSE(mesh.AreBonesBound());
    mesh.SetBoneStream(Device(), 1);
    EXPECT_EQ(mesh.GetBoneObject(1), &root);
    Device()->SetStreamSource(1, nullptr, 0, 0);
}

TEST(MeshSkinning, BoneRowsReachTheEffectAndBonesGetDebugBoxes)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    TestCache cache(device);
    MaterialRecord record;
    record.name = "Skin";
    record.diffuse = {1, 1, 1, 1};
    Material material(record, {}, &cache), other(record, {}, &cache);
    Technique* technique = material.GetTechnique();
    ASSERT_NE(technique, nullptr) << "the plain effect is chosen";
    ASSERT_NE(other.GetTechnique(), nullptr);
    SkinScene scene;
    scene.materials["Stone"] = &material;
    Object root("Root");
    Object arm("Arm");
    Object hand("Hand");
    D3DXMATRIX at;
    D3DXMatrixTranslation(&at, 0, 1, 0);
    arm.SetLocalMatrix(&at);
    D3DXMatrixTranslation(&at, 3, 0, 0);
    hand.SetLocalMatrix(&at);
    arm.AddChild(&hand);
    scene.objects = {{"Root", &root}, {"Arm", &arm}};
    GeomObject body("Body");
    std::vector<SkinVertex> source = {Skin(0, 0, 0, {1, 0, 0}, {0, 255, 255, 255}),
                                      Skin(10, 0, 1, {0.5f, 0.5f, 0}, {0, 1, 255, 255}),
                                      Skin(10, 10, 1, {1, 0, 0}, {1, 255, 255, 255})};
    source[2].position.z = 10; // a box of 10 each way
    const EffectVariablePtr bones = technique->GetVariable("BoneMatrices");
    {
        Mesh mesh(SkinRecord(source, {0, 1, 2}, {{"Root", 0}, {"Arm", 1}}), &scene, &body, 0, true);
        mesh.SetSkinning(true);
        EXPECT_EQ(mesh.SetBoneStream(device, 1), 2);
        EXPECT_EQ(bones->GetType(), TVVectorArray);
        // The pointers themselves are compared: the variable refers to the mesh's own array and
        // holds no copy of it.
        EXPECT_EQ(bones->GetVectorArray(), mesh.GetBoneConstants().data()) << "the rows of both bones";

        // Another material gets the rows at the next skinned draw.
        mesh.SetMaterial(&other);
        mesh.SetBoneStream(device, 1);
        EXPECT_EQ(other.GetTechnique()->GetVariable("BoneMatrices")->GetVectorArray(),
                  mesh.GetBoneConstants().data());

        // A box round each bound bone: the arm's reaches to its hand 3 along x.
        CDebugInfo* overlay = CDebugInfo::Instance();
        overlay->Clear();
        mesh.DrawBoneBoxes();
        const auto& lines = overlay->GetWorldLines().GetVertices();
        // Two boxes of 12 edges with 2 end points each make 48 points. The arm's box is the second
        // one, so its points start at index 24.
        ASSERT_EQ(lines.size(), 2u * 2 * 12);
        float maxX = -1e9f, minX = 1e9f;
        for (std::size_t i = 24; i < lines.size(); ++i)
        {
            maxX = std::max(maxX, lines[i].x);
            minX = std::min(minX, lines[i].x);
        }
        // 0.1 × the smallest extent of the mesh's box (10): a cube of 1 round the bone.
        EXPECT_NEAR(minX, -0.5f, 1e-4f);
        EXPECT_NEAR(maxX, 3.0f, 1e-4f);
        overlay->Clear();
        Device()->SetStreamSource(1, nullptr, 0, 0);
    }
    // The constants went with the mesh: the variable no longer points at them.
    EXPECT_EQ(other.GetTechnique()->GetVariable("BoneMatrices")->GetVectorArray(), nullptr);
    // Locals are destroyed in reverse order, so the hand goes before the arm; detaching it first
    // leaves the arm no pointer to a dead child.
    arm.RemoveChild(&hand);
}
