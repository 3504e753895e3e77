// A geometry object's debug display, its part in the object information display
// (registration, selection display, visibility, information lines, the screen hit
// test) and the mesh's debug vectors.
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Text/ObjectInformation.h"

#include "MeshTestSupport.h"
#include "SkinnedMeshRecord.h"
#include "TestDevice.h"
#include "TextureTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>

using namespace MeshTestSupport;

namespace
{

// Builds the smallest record these tests need: one mesh frame at time 0 holding a copy of the
// given mesh.
ScenePack::GeomObject ObjectRecord(const std::string& name, const ScenePack::Mesh& mesh)
{
    ScenePack::GeomObject record;
    record.mutable_object()->set_name(name);
    ScenePack::MeshFrame* frame = record.add_meshframe();
    frame->set_time(0);
    *frame->add_mesh() = mesh;
    return record;
}

ScenePack::GeomObject SquareRecord(const std::string& name, float z = 0.0f)
{
    return ObjectRecord(name, MakeRecord(Square(0, 0, z, 40), kSquareIndices));
}

void PlaceAt(Object& object, float x, float y, float z)
{
    D3DXMATRIX local, identity;
    D3DXMatrixTranslation(&local, x, y, z);
    D3DXMatrixIdentity(&identity);
    object.SetLocalMatrix(&local);
    // With the identity in the parent's place the translation becomes the world position at once,
    // without a scene that updates the object.
    object.UpdateWorldMatrix(&identity);
}

// A view of its own with the device's transforms: a view without a camera draws nothing.
SceneView DeviceView()
{
    // Static because the view refers to the camera after this function has returned; a local one
    // would be gone by then.
    static Camera camera("DebugEye");
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    camera.UpdateWorldMatrix(&identity);
    SceneView view = SceneView::FromCamera(&camera, nullptr);
    CResourceManager* rm = CResourceManager::Instance();
    // Replaces the transforms taken from the camera with those LookDown put on the device, so it
    // has to come after FromCamera.
    view.view = *rm->GetTransform(D3DTS_VIEW);
    view.SetProjection(*rm->GetTransform(D3DTS_PROJECTION));
    return view;
}

// A camera at (0, 0, 100) looking down -z at the square, as the device's view.
void LookDown()
{
    D3DXMATRIX view, projection;
    const D3DXVECTOR3 eye(0, 0, 100), at(0, 0, 0), up(0, 1, 0);
    D3DXMatrixLookAtLH(&view, &eye, &at, &up);
    // With 90 degrees the view reaches 100 units to each side at the distance of the square,
    // whatever the shape of the viewport.
    D3DXMatrixPerspectiveFovLH(&projection, D3DX_PI / 2, 1.0f, 1.0f, 1000.0f);
    CResourceManager::Instance()->SetTransform(D3DTS_VIEW, &view);
    CResourceManager::Instance()->SetTransform(D3DTS_PROJECTION, &projection);
}

// Gives each test a bound device, an empty overlay, no selection and the same view. Overlay and
// display are shared instances that outlive a test, so anything left in them would show up in the
// next one.
class GeomDebug : public ::testing::Test
{
protected:
    void SetUp() override
    {
        device = TestDevice::Bound(TestDevice::kSmallHidden);
        ASSERT_TRUE(device);
        overlay = CDebugInfo::Instance();
        overlay->Clear();
        display = ObjectInformationDisplay::Instance();
        display->SetSelected(nullptr);
        // Needs the device bound above, since the transforms go through the resource manager.
        LookDown();
    }

    // The information lines of `object` from its first "Mesh " line on.
    std::vector<std::string> PrintedMeshLines(GeomObject& object)
    {
        overlay->Clear();
        display->SetSelected(&object);
        display->PrintSelectedObject();
        // The selection is dropped again so that the display does not keep a pointer to an object
        // the test is about to destroy.
        display->SetSelected(nullptr);
        const std::vector<std::string>& lines = overlay->GetPrintLines();
        // Searching backwards from position 0 can match only at the start, so this tests for a
        // prefix. If no line has it the result is empty.
        const auto first = std::find_if(lines.begin(), lines.end(),
                                        [](const std::string& line) { return line.rfind("Mesh ", 0) == 0; });
        return std::vector<std::string>(first, lines.end());
    }

    IDirect3DDevice9* device = nullptr;
    CDebugInfo* overlay = nullptr;
    ObjectInformationDisplay* display = nullptr;
    // Belongs to the fixture and so outlives the objects a test body creates with its address.
    Context scene;
};

// Compares addresses and reads nothing through the pointer, so it can also be asked about an
// object that has been destroyed.
bool Listed(ObjectInformationDisplay* display, CObjectInformation* object)
{
    const auto& objects = display->GetObjects();
    return std::find(objects.begin(), objects.end(), object) != objects.end();
}

} // namespace

TEST_F(GeomDebug, EveryGeometryObjectIsListedWhileItLives)
{
    auto object = std::make_unique<GeomObject>(SquareRecord("Listed"), &scene);
    // Kept as a separate pointer so that the list can be searched for the address after the object
    // is gone.
    CObjectInformation* info = object.get();
    EXPECT_TRUE(Listed(display, info));
    EXPECT_TRUE(info->IsEnabled());
    EXPECT_EQ(info->GetObjectName(), "Listed");
    EXPECT_EQ(info->GetObjectVertexCount(), 4u);
    EXPECT_EQ(info->GetObjectFaceCount(), 2u);
    GeomObject clone(*object, "Clone", false);
    EXPECT_TRUE(Listed(display, &clone));

    // Selecting an object switches on all its debug flags, and moving the selection on clears them
    // again on the object left behind.
    display->SetSelected(object.get());
    EXPECT_EQ(object->GetDebugFlags(), GeomObject::kDebugAll);
    display->SetSelected(&clone);
    EXPECT_EQ(object->GetDebugFlags(), 0);
    EXPECT_EQ(clone.GetDebugFlags(), GeomObject::kDebugAll);
    // Destroying an object that is not selected must take it off the list and leave the selection
    // on the clone.
    object.reset();
    EXPECT_FALSE(Listed(display, info));
    EXPECT_EQ(display->GetSelected(), &clone);
    display->SetSelected(nullptr);
}

TEST_F(GeomDebug, RenderDrawsTheDebugDisplayAlsoForAHiddenObject)
{
    GeomObject object(SquareRecord("Shown"), &scene);
    object.GetMesh(0)->SetFrustumTest(false); // no camera of the scene here
    PlaceAt(object, 10, 0, 0);
    object.SetDebugFlags(GeomObject::kDebugAxes | GeomObject::kDebugBox);
    device->BeginScene();
    object.Render(device, 0, DeviceView());
    // Three axes and the twelve box edges.
    EXPECT_EQ(overlay->GetWorldLines().GetVertexCount(), 2u * (3 + 12));
    // Lines are stored as pairs of vertices, so entries 0 and 1 are the two ends of the first
    // axis. It starts at the object's x = 10 and ends at 10 + 30 = 40, in opaque red.
    const auto& axes = overlay->GetWorldLines().GetVertices();
    EXPECT_FLOAT_EQ(axes[0].x, 10.0f);
    EXPECT_FLOAT_EQ(axes[1].x, 40.0f); // the axis length 30
    EXPECT_EQ(axes[0].diffuse, 0xFFFF0000u);

    // Lines pile up from one render to the next. Without this the second count would be 60 instead
    // of 30.
    overlay->Clear();
    object.SetVisible(false, false);
    object.Render(device, 0, DeviceView());
    EXPECT_EQ(overlay->GetWorldLines().GetVertexCount(), 2u * (3 + 12)) << "hidden: the debug display only";
    // Level 0 means that rendering the hidden object left no saved device state open.
    EXPECT_EQ(CResourceManager::Instance()->GetSaveLevel(), 0u);

    overlay->Clear();
    object.SetDebugFlags(0);
    object.SetVisible(true, false);
    object.Render(device, 0, DeviceView());
    EXPECT_EQ(overlay->GetWorldLines().GetVertexCount(), 0u) << "no flags, no debug display";
    device->EndScene();
}

TEST_F(GeomDebug, DebugVectorsFollowTheNormals)
{
    GeomObject object(SquareRecord("Vectors"), &scene);
    object.GetMesh(0)->SetFrustumTest(false);
    PlaceAt(object, 0, 0, 5);
    Mesh::SetDebugVectorsLength(2.0f);
    object.SetDebugFlags(GeomObject::kDebugVectors);
    device->BeginScene();
    object.Render(device, 0, DeviceView());
    device->EndScene();
    // The length is shared by all meshes, so it is set back before the first ASSERT, which could
    // leave the test early and carry the 2.0 into later ones.
    Mesh::SetDebugVectorsLength(0.01f);
    const auto& lines = overlay->GetWorldLines().GetVertices();
    // One line of two vertices for each of the four corners.
    ASSERT_EQ(lines.size(), 2u * 4);
    for (std::size_t i = 0; i < lines.size(); i += 2)
    {
        EXPECT_FLOAT_EQ(lines[i].z, 5.0f);
        // The absolute value is taken because only the length matters: from z = 5 a line may end
        // at 7 or at 3.
        EXPECT_FLOAT_EQ(std::fabs(lines[i + 1].z - lines[i].z), 2.0f) << "the unit normal times the length";
        EXPECT_EQ(lines[i].diffuse, 0xFFFF0000u);
    }
}

TEST_F(GeomDebug, NamesOnScreenOnlyForTheFirstMesh)
{
    GeomObject object(SquareRecord("Named"), &scene);
    object.SetDebugFlags(GeomObject::kDebugName);
    // Index 1 goes first, while the text list is still empty; afterwards index 0 adds the single
    // entry. An object with several meshes thus shows its name once.
    object.DrawDebugInfo(1);
    EXPECT_TRUE(overlay->GetDeferredText().GetEntries().empty());
    object.DrawDebugInfo(0);
    ASSERT_EQ(overlay->GetDeferredText().GetEntries().size(), 1u);
    EXPECT_EQ(overlay->GetDeferredText().GetEntries()[0].text, "Named");
}

TEST_F(GeomDebug, VisibilityToggleReachesGeometryChildren)
{
    GeomObject parent(SquareRecord("Parent"), &scene);
    GeomObject child(SquareRecord("Child"), &scene);
    // A child that is not a geometry object, to show that the toggle gets past it.
    Object plain("Plain");
    parent.AddChild(&child);
    parent.AddChild(&plain);
    display->SetSelected(&parent);
    display->HandleCommand(ObjectInformationDisplay::kToggleVisibility, 0, 0);
    EXPECT_FALSE(parent.IsVisible());
    EXPECT_FALSE(child.IsVisible());
    display->HandleCommand(ObjectInformationDisplay::kToggleVisibility, 0, 0);
    EXPECT_TRUE(child.IsVisible());
    display->SetSelected(nullptr);
    // The children are declared after the parent and so destroyed before it. Detaching them first
    // keeps the parent from holding pointers to dead objects.
    parent.RemoveChild(&child);
    parent.RemoveChild(&plain);
}

TEST_F(GeomDebug, InformationLines)
{
    // The percent sign must come out unchanged, which shows that the name is printed as text and
    // not used as a format.
    GeomObject object(SquareRecord("Printed%s"), &scene);
    PlaceAt(object, 3, 4, 0);
    display->SetSelected(&object);
    // Same x and y as the object and 10 units away in z, which gives the distance of 10 expected
    // below.
    const float camera[3] = {3, 4, 10};
    display->SetCamera(camera);
    display->PrintSelectedObject();
    display->SetSelected(nullptr);
    const std::vector<std::string>& lines = overlay->GetPrintLines();
    ASSERT_GE(lines.size(), 8u);
    EXPECT_EQ(lines[0], "Object: Printed%s");
    EXPECT_EQ(lines[1], "Position: 3.000000, 4.000000, 0.000000");
    EXPECT_EQ(lines[2], "Animation time: 0.000000");
    EXPECT_EQ(lines[3], "Distance from camera: 10.000000");
    EXPECT_EQ(lines[4], "Visible: true");
    // Only the beginning is compared; the rest of the line depends on the maps of the material.
    EXPECT_EQ(lines[5].rfind("Mesh 0: [faces: 2   vertices: 4   material: Stone   maps: ", 0), 0u)
        << lines[5];
    EXPECT_EQ(lines[7], "   format: S: POSITION NORMAL \n");
    EXPECT_EQ(lines.back(), "]");
}

TEST_F(GeomDebug, HitTestFindsThePixelsOfTheObjectAndItsDistance)
{
    GeomObject object(SquareRecord("Target"), &scene);
    object.GetMesh(0)->SetFrustumTest(false);
    D3DVIEWPORT9 viewport;
    device->GetViewport(&viewport);
    float distance = 0.0f;
    // The middle of the viewport looks along the camera's axis, from z = 100 straight to the
    // square at z = 0, hence the distance of 100.
    EXPECT_TRUE(object.HitTest(static_cast<int>(viewport.Width / 2), static_cast<int>(viewport.Height / 2),
                               &distance));
    EXPECT_NEAR(distance, 100.0f, 0.01f);
    EXPECT_FALSE(object.HitTest(0, 0, &distance)) << "the corner of a 90 degree view looks past the square";
    // Picking through the display selects it.
    display->HandleCommand(ObjectInformationDisplay::kPick, static_cast<int>(viewport.Width / 2),
                           static_cast<int>(viewport.Height / 2));
    EXPECT_EQ(display->GetSelected(), &object);
    display->SetSelected(nullptr);
}

TEST_F(GeomDebug, ObjectDebugInfoDrawsAxisArrows)
{
    Object plain("Axes");
    PlaceAt(plain, 0, 0, 0);
    plain.SetShowDebugInfo(true);
    device->BeginScene();
    // A plain object draws its arrows and name during Update, not in a render call, so the update
    // is what stands between BeginScene and EndScene.
    plain.Update();
    device->EndScene();
    EXPECT_EQ(overlay->GetTriangles().GetVertexCount(), 3u * 6 * 3) << "three arrows of six triangles";
    EXPECT_EQ(overlay->GetImmediateText().GetEntries().size(), 1u) << "the name, drawn at once";
}

TEST_F(GeomDebug, InformationLinesNameTheEffectAndTheMetadata)
{
    TestCache cache(device);
    MaterialRecord record;
    record.name = "Stone";
    record.hasMetadata = true;
    // The keys are out of alphabetical order and spaced out on purpose: the printed line has them
    // sorted and without the spaces. The percent sign checks again that text is not taken as a
    // format.
    record.metadata = R"({"note": "50% wet", "layer": 2})";
    for (const char* type : {"Diffuse", "Bump", "Light"})
    {
        TextureMapRecord map;
        map.typeName = type;
        map.textures = {std::string(type) + ".png"};
        record.maps.push_back(map);
    }
    Material* material = new Material(record, {}, &cache);
    // Has to happen before the object is built, because its mesh looks up the material by name
    // while being created. The ASSERT after the construction confirms that it got this one.
    scene.SetMaterial("Stone", material);
    GeomObject object(SquareRecord("Informed"), &scene);
    ASSERT_EQ(object.GetMesh(0)->GetMaterial(), material);
    material->Update();
    ASSERT_TRUE(material->UsesEffect());

    const std::vector<std::string> lines = PrintedMeshLines(object);
    ASSERT_EQ(lines.size(), 5u);
    EXPECT_EQ(lines[0], "Mesh 0: [faces: 2   vertices: 4   material: Stone   maps: DBL");
    EXPECT_FALSE(material->GetEffect().GetName().empty());
    EXPECT_EQ(lines[1], "   effect: " + material->GetEffect().GetName());
    // Whether the format has tangents depends on the effect, so the expected text is put together
    // from what the material reports.
    const std::string tangents = material->NeedsTangents() ? " S: TANGENT BINORMAL " : "";
    EXPECT_EQ(lines[2], "   format: S: POSITION NORMAL " + tangents + "\n");
    EXPECT_EQ(lines[3],
              "   material props: (D 0.00 0.00 0.00 0.00, A 0.00 0.00 0.00 0.00, S 0.00 0.00 0.00 0.00)");
    // The bracket that closes the mesh entry sits directly behind the metadata, so the entry ends
    // here without a line of its own for it.
    EXPECT_EQ(lines[4], R"(   metadata: {"layer":2,"note":"50% wet"}])");

    // Without metadata the closing bracket stands alone.
    MaterialRecord none;
    none.name = "Bare";
    Material* bare = new Material(none, {}, &cache);
    scene.SetMaterial("Bare", bare);
    object.GetMesh(0)->SetMaterial(bare);
    EXPECT_EQ(PrintedMeshLines(object).back(), "]");
}

TEST_F(GeomDebug, FormatLinesTagTheBoneStreamOfASkinnedMesh)
{
    using SkinnedMesh::At;
    const std::vector<SkinnedMesh::Vertex> vertices = {At(0, 0, 0, {1, 0, 0}, {0, 255, 255, 255}),
                                                       At(1, 0, 1, {1, 0, 0}, {0, 255, 255, 255}),
                                                       At(1, 1, 1, {1, 0, 0}, {0, 255, 255, 255})};
    GeomObject object(
        ObjectRecord("Skinned", SkinnedMesh::Record(vertices, {0, 1, 2}, {{"Root", 0}}, "Skin")), &scene);
    Mesh* mesh = object.GetMesh(0);
    ASSERT_NE(mesh, nullptr);
    // Without a material neither an effect nor tangents, properties or metadata can add to the
    // lines, and only the vertex format remains.
    mesh->SetMaterial(nullptr);
    EXPECT_EQ(FvfToString(*mesh), "S: POSITION NORMAL TEXCOORD0(2) ");
    // Skinning adds a second stream, shown as another group with its own S: tag. Its TEXCOORD0 has
    // three components and is separate from the two-component one in the first stream.
    mesh->SetSkinning(true);
    ASSERT_TRUE(mesh->HasBoneStream());
    EXPECT_EQ(FvfToString(*mesh), "S: POSITION NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES ");

    // The mesh line twice, the second time closed, when there is no material.
    const std::vector<std::string> lines = PrintedMeshLines(object);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], "Mesh 0: [faces: 1   vertices: 3");
    EXPECT_EQ(lines[1], "   format: S: POSITION NORMAL TEXCOORD0(2)  S: TEXCOORD0(3) BLENDINDICES \n");
    EXPECT_EQ(lines[2], "Mesh 0: [faces: 1   vertices: 3]");
}
