// Tools round the scene graph: collecting a subtree, the render-information dump of a
// mesh's passes, the blend-weight split and the order of meshes by vertex buffer.
#include "Engine/Graphics/DeviceStateDump.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

#include "MeshTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

using namespace MeshTestSupport;

namespace
{

// Exercises helpers around the scene graph on small hand-made objects: the listing of a subtree,
// the lifetime of an object's shared record, the files and log lines written while a mesh is
// drawn, and the ordering of meshes by vertex buffer. The dump test turns the dump on, draws
// between BeginScene and EndScene, then looks at the log and reads the files back through
// ReadText. That helper returns an empty string for a file it cannot open, so a missing file fails
// the check on its text.
std::string ReadText(const std::string& path)
{
    std::string text;
    if (std::FILE* file = std::fopen(path.c_str(), "rb"))
    {
        char buffer[512];
        std::size_t n;
        while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
            text.append(buffer, n);
        std::fclose(file);
    }
    return text;
}

} // namespace

TEST(SceneGraphTools, CollectSubtreeListsBreadthFirstWithoutRecursion)
{
    Object root("Root"), a("A"), b("B"), c("C"), d("D");
    root.AddChild(&a);
    root.AddChild(&b);
    a.AddChild(&c);
    b.AddChild(&d);
    struct Case
    {
        const char* what;
        Object* root;
        std::vector<Object*> before;
        std::vector<Object*> expected;
    };
    // The tree must come out level by level; going depth first would give root, a, c, b, d. In the
    // last case the list keeps the c it already held, and the expected result is 3, the length of
    // the whole list and not the two objects added. A null root adds nothing.
    const Case cases[] = {{"a tree", &root, {}, {&root, &a, &b, &c, &d}},
                          {"a leaf", &c, {}, {&c}},
                          {"no root", nullptr, {}, {}},
                          {"after what the list held", &b, {&c}, {&c, &b, &d}}};
    for (const Case& t : cases)
    {
        SCOPED_TRACE(t.what);
        std::vector<Object*> list = t.before;
        EXPECT_EQ(CollectSubtree(t.root, list), static_cast<int>(t.expected.size()));
        EXPECT_EQ(list, t.expected);
    }

    // A chain far deeper than any stack would take by recursion.
    std::vector<std::unique_ptr<Object>> chain;
    // The vector owns the links and AddChild gets plain pointers, so the links stay alive for as
    // long as the list is checked.
    chain.push_back(std::make_unique<Object>("Link"));
    for (int i = 1; i < 20000; ++i)
    {
        chain.push_back(std::make_unique<Object>("Link"));
        chain[static_cast<std::size_t>(i - 1)]->AddChild(chain.back().get());
    }
    std::vector<Object*> list;
    // The first link plus 19999 added in the loop. Each level has a single child, so the deepest
    // link must be the last in the list.
    EXPECT_EQ(CollectSubtree(chain.front().get(), list), 20000);
    EXPECT_EQ(list.back(), chain.back().get());
}

TEST(SceneGraphTools, SharedRecordsAreMadeOnceAndOutliveTheirObjects)
{
    // Declared outside the block so that the record can be used after the object that acquired it
    // is destroyed.
    ObjectSharedRecord* record = nullptr;
    {
        GeomObject object("Holder");
        // Asking does not create a record; the first acquire does, and a second acquire returns
        // the same one.
        EXPECT_EQ(object.GetSharedRecord(), nullptr);
        record = object.AcquireSharedRecord();
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(object.AcquireSharedRecord(), record);
        EXPECT_EQ(record->one, 1u);
        EXPECT_EQ(record->words[0], 0u);
        EXPECT_GE(record->wide.capacity(), 6u);
        // A clone starts without a record and does not share the one its source holds.
        GeomObject clone(object, "Clone", false);
        EXPECT_EQ(clone.GetSharedRecord(), nullptr);
        object.ReleaseSharedRecord();
        EXPECT_EQ(object.GetSharedRecord(), nullptr);
        // The result is not stored, so the pointer still refers to the first record, which by now
        // has been released. That record has to stay allocated, or the new one could be given the
        // same address.
        EXPECT_NE(object.AcquireSharedRecord(), record) << "a new one after the release";
    }
    record->first.push_back(7); // still alive in the registry
    EXPECT_EQ(record->first.back(), 7u);
}

TEST(SceneGraphTools, RenderInfoDumpsEachPassToTheUserFolder)
{
    IDirect3DDevice9* device = Device();
    ASSERT_NE(device, nullptr);
    Context scene;
    Material stone;
    stone.SetName("Stone");
    scene.materials["Stone"] = &stone;
    ScenePack::GeomObject record;
    record.mutable_object()->set_name("Dumped");
    ScenePack::MeshFrame* frame = record.add_meshframe();
    *frame->add_mesh() = MakeRecord(Square(0, 0, 1, 1), kSquareIndices);
    *frame->add_mesh() = MakeRecord(Square(2, 0, 1, 1), kSquareIndices);
    GeomObject object(record, &scene);
    // Setting it on the object reaches both meshes. Mesh 0 is then switched off again but still
    // drawn, to show that the dump follows each mesh's own setting.
    object.SetRenderInfo(true);
    EXPECT_TRUE(object.GetMesh(0)->GetRenderInfo());
    EXPECT_TRUE(object.GetMesh(1)->GetRenderInfo());
    object.GetMesh(0)->SetRenderInfo(false);
    // One pass without the material: the stone has no effect and so no passes.
    object.GetMesh(0)->SetUseMaterial(false);
    // With the material in use there would be no pass to draw, and so nothing to dump.
    object.GetMesh(1)->SetUseMaterial(false);

    // Taken just before drawing, so that the search below covers just the lines these two draws
    // write.
    const std::size_t mark = LogMark();
    device->BeginScene();
    DrawMesh(device, *object.GetMesh(0));
    DrawMesh(device, *object.GetMesh(1));
    device->EndScene();
    const std::string log = LogSince(mark);
    EXPECT_EQ(log.find("Out render information 0 mesh of Dumped object"), std::string::npos) << log;
    EXPECT_NE(log.find("Out render information 1 mesh of Dumped object"), std::string::npos) << log;
    // The folder name is made of the object's name, the mesh index and the pass index, the numbers
    // with two digits: mesh 1, pass 0.
    const std::string folder = DeviceStateDump::GetDeviceStateDumpFolder("Dumped_Mesh01_Pass00");
    ASSERT_FALSE(folder.empty());
    const std::string info = ReadText(folder + "\\MeshInfo.txt");
    EXPECT_NE(info.find("Effect: "), std::string::npos) << info;
    EXPECT_NE(ReadText(folder + "\\RenderStates.txt").size(), 0u);

    // Skinning counts for the object only when every mesh has it.
    object.GetMesh(0)->SetSkinning(true);
    EXPECT_FALSE(object.IsSkinningEnabled());
    // Setting it on the object covers mesh 1 too, which was the one still missing.
    object.SetSkinning(true);
    EXPECT_TRUE(object.IsSkinningEnabled());

    // A folder that cannot be made is skipped.
    EXPECT_FALSE(object.GetMesh(1)->WriteRenderInfo(std::string()));
    // This counts on the machine having no drive Q.
    EXPECT_FALSE(object.GetMesh(1)->WriteRenderInfo("Q:\\no\\such\\place"));
}

TEST(SceneGraphTools, BlendSplitOfPlainMeshesAndVertexBufferOrder)
{
    ASSERT_NE(Device(), nullptr);
    Context scene;
    GeomObject owner("Owner");
    Mesh a(MakeRecord(Square(0, 0, 1, 1), kSquareIndices), &scene, &owner, 0, true);
    Mesh b(MakeRecord(Square(0, 0, 2, 1), kSquareIndices), &scene, &owner, 1, true);
    // A mesh without weights in its vertices has nothing to split.
    const DWORD format = a.GetFVF();
    // Having nothing to split counts as success, and the vertex format stays as it was.
    EXPECT_TRUE(a.SplitBlendWeights());
    EXPECT_EQ(a.GetFVF(), format);
    EXPECT_TRUE(a.GetBlendWeights().empty());

    // Meshes are ordered by their device vertex buffers, one way only; a mesh and its
    // copy share one buffer and neither comes first.
    const bool ab = Mesh::CompareVertexBuffers(&a, &b), ba = Mesh::CompareVertexBuffers(&b, &a);
    EXPECT_NE(a.GetVertexBuffer(), nullptr);
    // Two meshes may have been given the same vertex buffer; then neither comes before the other
    // and there is no order to check.
    if (a.GetVertexBuffer() != b.GetVertexBuffer())
    {
        EXPECT_NE(ab, ba);
    }
    Mesh copy(a);
    // Equal buffers must compare false both ways, as a sort requires of its comparison.
    EXPECT_FALSE(Mesh::CompareVertexBuffers(&a, &copy));
    EXPECT_FALSE(Mesh::CompareVertexBuffers(&copy, &a));
}
