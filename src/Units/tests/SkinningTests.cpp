// The skinning modifier on a two-bone mesh: vertices follow their bones by weight,
// the skinned object's world matrix becomes identity, an unchanged clock skips the
// work, and bone slot 255 (no bone) is never used.
#include "UnitTestScene.h"

#include "Engine/Graphics/BufferManager.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Units/AnimationController.h"
#include "Engine/Units/SkeletalAnimationModifier.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"

#include "Scene.pb.h"
#include "SkinnedMeshRecord.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

using namespace UnitTest;

namespace
{

using SkinVertex = SkinnedMesh::Vertex;

SkinVertex Skin(float x, float y, std::initializer_list<float> w, std::initializer_list<int> bones)
{
    return SkinnedMesh::At(x, y, 0, w, bones);
}

GeomObject* AddArm(Scene& scene, const ScenePack::Mesh& mesh)
{
    ScenePack::GeomObject record;
    ScenePack::ObjectProperties* p = record.mutable_object();
    p->set_name("Arm");
    ScenePack::MatrixFrame* f = p->add_matrixframe();
    f->set_time(0);
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1};
    for (float value : m)
        f->mutable_matrix()->add_values(value);
    *record.add_meshframe()->add_mesh() = mesh;
    GeomObject* arm = new GeomObject(record, &scene);
    scene.AddObject(arm);
    return arm;
}

// Elbow is listed twice: the modifier refuses the second.
const std::vector<std::pair<std::string, int>> kArmBones = {{"Shoulder", 0}, {"Elbow", 1}, {"Elbow", 1}};

GeomObject* AddArm(Scene& scene, const std::vector<SkinVertex>& vertices)
{
    return AddArm(scene, SkinnedMesh::Record(vertices, {0, 1, 2, 1, 3, 2}, kArmBones, "GrassRock"));
}

// A unit scene with the arm's two bone objects, at the origin.
struct BoneScene
{
    Object* AddBone(const char* name)
    {
        Object* bone = new Object(name);
        scene.GetScene().AddObject(bone);
        return bone;
    }
    UnitScene scene{0};
    Object* shoulder = AddBone("Shoulder");
    Object* elbow = AddBone("Elbow");
};

D3DXVECTOR3 VertexAt(Mesh* mesh, int i)
{
    const auto* data = static_cast<const std::uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false));
    D3DXVECTOR3 p;
    std::memcpy(&p, data + i * mesh->GetStride(), 12);
    return p;
}

} // namespace

TEST(Skinning, ATwoBoneMeshFollowsItsBonesByWeight)
{
    ASSERT_NE(Device(), nullptr);
    BoneScene bones;
    Scene& s = bones.scene.GetScene();
    D3DXMatrixTranslation(&bones.elbow->WorldMatrix(), 1, 0, 0);
    // Two vertices on the shoulder, one shared half and half, one on the elbow only, and
    // one whose slots name no bone at all.
    GeomObject* arm =
        AddArm(s, {Skin(0, 0, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 0, {0.5f, 0.5f, 0}, {0, 1, 255, 255}),
                   Skin(0, 1, {1, 0, 0}, {0, 255, 255, 255}), Skin(2, 0, {1, 0, 0}, {1, 255, 255, 255}),
                   Skin(3, 3, {1, 0, 0}, {255, 255, 255, 255})});
    ASSERT_EQ(arm->GetMeshCount(), 1);
    Mesh* mesh = arm->GetMesh(0);
    ASSERT_EQ(mesh->GetVertexCount(), 5);

    SkeletalAnimationModifierSSE modifier(&s);
    const std::size_t mark = LogMark();
    modifier.SetUp(arm);
    EXPECT_NE(LogSince(mark).find("Error: bone Elbow with index 1 is already present!\n"), std::string::npos);
    EXPECT_EQ(modifier.GetBoneCount(), 2);
    EXPECT_EQ(modifier.GetBone(0), bones.shoulder);
    EXPECT_EQ(modifier.GetBone(1), bones.elbow);

    // Slot 255 means "no bone": it is refused.
    const std::size_t refused = LogMark();
    modifier.AddBone(bones.shoulder, 255);
    EXPECT_NE(LogSince(refused).find("index 255 is refused"), std::string::npos);
    EXPECT_EQ(modifier.GetBoneCount(), 2);

    // The elbow turns 90 degrees about z around its own place and moves up by 1.
    CTimer* clock = GetGlobalTimer();
    clock->SetSpeed(0.1f);
    clock->Update();
    D3DXMATRIX turn, move;
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    D3DXMatrixTranslation(&move, 1, 0, 1);
    bones.elbow->WorldMatrix() = turn * move;
    modifier.Apply(arm);
    EXPECT_EQ(modifier.GetSkinCount(), 1);
    D3DXMATRIX world = arm->GetWorldMatrix();
    EXPECT_TRUE(D3DXMatrixIsIdentity(&world));

    auto expectNear = [](const D3DXVECTOR3& a, const D3DXVECTOR3& b) {
        EXPECT_NEAR(a.x, b.x, 1e-5f);
        EXPECT_NEAR(a.y, b.y, 1e-5f);
        EXPECT_NEAR(a.z, b.z, 1e-5f);
    };
    expectNear(VertexAt(mesh, 0), D3DXVECTOR3(0, 0, 0));
    expectNear(VertexAt(mesh, 2), D3DXVECTOR3(0, 1, 0));
    // (2, 0) is 1 beyond the elbow along x: turned, it is 1 beyond it along y.
    expectNear(VertexAt(mesh, 3), D3DXVECTOR3(1, 1, 1));
    // The elbow's own place moves up by 1 for the half-weighted vertex: half of that.
    expectNear(VertexAt(mesh, 1), D3DXVECTOR3(1, 0, 0.5f));
    // No bone at all: the bind pose stays.
    expectNear(VertexAt(mesh, 4), D3DXVECTOR3(3, 3, 0));

    // Time has not moved: no second blend.
    modifier.Apply(arm);
    EXPECT_EQ(modifier.GetSkinCount(), 1);
    clock->Update();
    modifier.Apply(arm);
    EXPECT_EQ(modifier.GetSkinCount(), 2);
    clock->SetSpeed(0.0f);
}

// A mesh with two texture sets gets new vertices with room for a third, named after its
// object; with one set the mesh keeps its own storage. Either way the skinned output
// carries the sets along.
TEST(Skinning, TwoTextureSetsGetWideVertexStorageOfTheirOwn)
{
    ASSERT_NE(Device(), nullptr);
    struct Case
    {
        const char* what;
        bool twoSets;
        DWORD format;
        int stride;
        const char* buffer;
    };
    const Case cases[] = {
        {"one set", false, D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1, 32, "Arm_mesh00"},
        {"two sets", true, 0x312, 48, "Armmesh00_skeletal"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        BoneScene bones;
        Scene& s = bones.scene.GetScene();
        std::vector<SkinnedMesh::Vertex2> vertices;
        for (D3DXVECTOR2 p : {D3DXVECTOR2(0, 0), D3DXVECTOR2(1, 0), D3DXVECTOR2(0, 1), D3DXVECTOR2(1, 1)})
            vertices.push_back(
                {SkinnedMesh::At(p.x, p.y, p.x, {1, 0, 0}, {1, 255, 255, 255}), {10 + p.x, 20 + p.y}});
        std::vector<SkinVertex> oneSet;
        for (const SkinnedMesh::Vertex2& v : vertices)
            oneSet.push_back(v.first);
        const std::vector<WORD> indices = {0, 1, 2, 1, 3, 2};
        GeomObject* arm = AddArm(s, c.twoSets ? SkinnedMesh::RecordOf(vertices, SkinnedMesh::kFormat2,
                                                                      indices, kArmBones, "GrassRock")
                                              : SkinnedMesh::Record(oneSet, indices, kArmBones, "GrassRock"));
        Mesh* mesh = arm->GetMesh(0);
        ASSERT_EQ(mesh->GetVertexCount(), 4);

        SkeletalAnimationModifierSSE modifier(&s);
        modifier.SetUp(arm);
        EXPECT_EQ(mesh->GetFVF(), c.format);
        ASSERT_EQ(mesh->GetStride(), c.stride);
        EXPECT_EQ(mesh->GetVertexData()->size(), 4u * c.stride);
        const auto& buffer = mesh->GetManagedVertexBuffer();
        ASSERT_TRUE(buffer);
        EXPECT_EQ(buffer->GetName(), c.buffer);
        ASSERT_EQ(buffer->GetDataSize(), 4u * c.stride);
        if (c.twoSets)
        {
            ASSERT_TRUE(buffer->GetEntry());
            EXPECT_EQ(buffer->GetEntry()->usage, DWORD(D3DUSAGE_WRITEONLY | D3DUSAGE_DYNAMIC));
        }

        // The elbow rises by 1: every vertex with it, its texture sets unchanged.
        D3DXMatrixTranslation(&bones.elbow->WorldMatrix(), 0, 0, 1);
        modifier.Apply(arm);
        ASSERT_EQ(modifier.GetSkinCount(), 1);
        const auto* out = static_cast<const std::uint8_t*>(buffer->GetData(false));
        for (int v = 0; v < 4; ++v)
        {
            SCOPED_TRACE(v);
            float f[12] = {};
            std::memcpy(f, out + v * c.stride, c.stride);
            const SkinnedMesh::Vertex2& source = vertices[v];
            EXPECT_NEAR(f[0], source.first.position.x, 1e-5f);
            EXPECT_NEAR(f[1], source.first.position.y, 1e-5f);
            EXPECT_NEAR(f[2], 1.0f, 1e-5f);
            EXPECT_NEAR(f[5], 1.0f, 1e-5f); // the normal stays +z
            EXPECT_EQ(f[6], source.first.uv[0]);
            EXPECT_EQ(f[7], source.first.uv[1]);
            if (c.twoSets)
            {
                EXPECT_EQ(f[8], source.uv2[0]);
                EXPECT_EQ(f[9], source.uv2[1]);
                EXPECT_EQ(f[10], 0.0f);
                EXPECT_EQ(f[11], 0.0f);
            }
        }
    }
}

TEST(Skinning, TheControllerMakesOneModifierPerSkinnedObject)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(0);
    Scene& s = scene.GetScene();
    s.AddObject(new Object("Shoulder"));
    s.AddObject(new Object("Elbow"));
    GeomObject* arm =
        AddArm(s, {Skin(0, 0, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 0, {1, 0, 0}, {1, 255, 255, 255}),
                   Skin(0, 1, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 1, {1, 0, 0}, {1, 255, 255, 255})});
    const int before = arm->GetModifierCount();
    EXPECT_FALSE(arm->IsSkinned());
    EXPECT_TRUE(arm->GetMesh(0)->IsStatic()) << "a loaded mesh's vertices do not change";
    {
        AnimationController controller;
        controller.AddSkeletalAnimation("Wave", 0, 30, &s, "Elbow", "Arm");
        controller.AddSkeletalAnimation("Rest", 30, 60, &s, "Elbow", "Arm");
        EXPECT_EQ(controller.GetSkinnedObjectCount(), 1);
        EXPECT_EQ(controller.GetAnimationCount(), 2);
        EXPECT_EQ(arm->GetModifierCount(), before + 1);
        EXPECT_TRUE(arm->IsSkinned());
        EXPECT_FALSE(arm->GetMesh(0)->IsStatic()) << "skinned, its vertices change every frame";
        const std::size_t mark = LogMark();
        controller.AddSkeletalAnimation("Ghost", 0, 30, &s, "Elbow", "NoSuchObject");
        EXPECT_NE(
            LogSince(mark).find("Error while adding animation no GeomObject with name \"NoSuchObject\"\n"),
            std::string::npos);
        EXPECT_EQ(controller.GetAnimationCount(), 2);
    }
    // The controller takes its modifier back off the object when it goes.
    EXPECT_EQ(arm->GetModifierCount(), before);
    EXPECT_TRUE(arm->GetMesh(0)->IsStatic());
}

// Bump-mapped skin is lit as posed: the tangent frames turn with the bone.
TEST(Skinning, APosedMeshTurnsItsTangentFramesWithItsBone)
{
    ASSERT_NE(Device(), nullptr);
    BoneScene bones;
    Scene& s = bones.scene.GetScene();
    // A unit quad on the elbow whose u runs along x and v along y.
    auto onElbow = [](float x, float y) { return SkinnedMesh::At(x, y, x, {1, 0, 0}, {1, 255, 255, 255}); };
    GeomObject* arm = AddArm(s, {onElbow(0, 0), onElbow(1, 0), onElbow(0, 1), onElbow(1, 1)});
    Mesh* mesh = arm->GetMesh(0);
    // The frames a bump-mapped material asks for.
    mesh->PrepareVertexData();
    const bool smoothed = !mesh->GetTangentBuffer(false);
    const auto& frames = mesh->GetTangentBuffer(smoothed);
    ASSERT_TRUE(frames != nullptr);
    auto frameOf = [&](int vertex, int part) {
        const auto* data = static_cast<const float*>(frames->GetData(false));
        return D3DXVECTOR3(data + vertex * 8 + part * 4);
    };
    const D3DXVECTOR3 bindTangent = frameOf(0, 0), bindBinormal = frameOf(0, 1);
    ASSERT_GT(D3DXVec3Length(&bindTangent), 0.5f);
    ASSERT_GT(D3DXVec3Length(&bindBinormal), 0.5f);

    SkeletalAnimationModifierSSE modifier(&s);
    modifier.SetUp(arm);
    CTimer* clock = GetGlobalTimer();
    clock->SetSpeed(0.1f);
    clock->Update();
    D3DXMATRIX turn;
    D3DXMatrixRotationZ(&turn, D3DX_PI / 2);
    bones.elbow->WorldMatrix() = turn;
    modifier.Apply(arm);
    clock->SetSpeed(0.0f);
    ASSERT_EQ(modifier.GetSkinCount(), 1);

    for (int vertex = 0; vertex < mesh->GetVertexCount(); ++vertex)
    {
        SCOPED_TRACE(testing::Message() << "vertex " << vertex);
        for (int part = 0; part < 2; ++part)
        {
            const D3DXVECTOR3 bind = part == 0 ? bindTangent : bindBinormal;
            D3DXVECTOR3 turned;
            D3DXVec3TransformNormal(&turned, &bind, &turn);
            const D3DXVECTOR3 posed = frameOf(vertex, part);
            EXPECT_NEAR(posed.x, turned.x, 1e-4f) << (part == 0 ? "tangent" : "binormal");
            EXPECT_NEAR(posed.y, turned.y, 1e-4f) << (part == 0 ? "tangent" : "binormal");
            EXPECT_NEAR(posed.z, turned.z, 1e-4f) << (part == 0 ? "tangent" : "binormal");
        }
    }
    // The normals turn alike: the quad faced +z and turns about z, so it still does.
    const auto* vertices = static_cast<const std::uint8_t*>(mesh->GetManagedVertexBuffer()->GetData(false));
    D3DXVECTOR3 normal;
    std::memcpy(&normal, vertices + 12, 12);
    EXPECT_NEAR(normal.z, 1.0f, 1e-4f);
}

TEST(Skinning, AUnitWhoseSkinIsNotBoundYetUpdatesItsHierarchyEachFrame)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    Scene& s = scene.GetScene();
    s.AddObject(new Object("Shoulder"));
    s.AddObject(new Object("Elbow"));
    GeomObject* arm =
        AddArm(s, {Skin(0, 0, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 0, {1, 0, 0}, {1, 255, 255, 255}),
                   Skin(0, 1, {1, 0, 0}, {0, 255, 255, 255}), Skin(1, 1, {1, 0, 0}, {1, 255, 255, 255})});
    GeomObject* armDummy = new GeomObject("Arm_Dummy");
    s.AddObject(armDummy);
    armDummy->AddChild(arm);
    ASSERT_TRUE(scene.Run(R"(
function Unit.Idle(self) while true do self = coroutine.yield() end end
assert(Units:AddUnit("Arm_Dummy", "Arm", "Arm", "Idle"))
assert(Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Idle"))
)"));
    ASSERT_FALSE(arm->GetMesh(0)->AreBonesBound());
    CUnit* skinned = scene.Manager().FindUnit("Arm");
    CUnit* plain = scene.Manager().FindUnit("Walker01");
    ASSERT_TRUE(skinned && plain);
    skinned->GetAnimationController()->AddMeshAnimation("Hold", arm, 0, 30);
    // Both roots are moved without updating the scene: only the unit whose skin is not
    // bound brings its world matrix up to date in its own update.
    D3DXMATRIX moved;
    D3DXMatrixTranslation(&moved, 5, 6, 7);
    for (CUnit* unit : {skinned, plain})
        unit->GetRootObject()->SetLocalMatrix(&moved);
    skinned->Update(scene.Lua());
    plain->Update(scene.Lua());
    EXPECT_FLOAT_EQ(skinned->GetRootObject()->GetWorldMatrix()._41, 5.0f);
    EXPECT_FLOAT_EQ(skinned->GetRootObject()->GetWorldMatrix()._43, 7.0f);
    EXPECT_NE(plain->GetRootObject()->GetWorldMatrix()._41, 5.0f);
    // The animations were held still only for that update.
    EXPECT_TRUE(skinned->GetAnimationController()->FindAnimation("Hold")->bActive);
}
