/*
 * Builds a small world for the unit tests in memory: box walkers are written as scene records,
 * turned into objects and added to a loaded scene, whose ground mesh becomes the walkable surface.
 * The constructor then ties scene, surface, script state and unit manager together and hands the
 * manager to the scripts as the global Units. After that a test loads code with Run and moves time
 * on with Step, the clock standing still in between. Draw renders what the last Step left, debug
 * lines included.
 */
#include "UnitTestScene.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Text/DebugInfo.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"
#include "Engine/Utils/Timer.h"

#include "Scene.pb.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace UnitTest
{

namespace
{

struct Vertex
{
    // The order and the 32 bytes must match the vertex format set in BoxMesh, because the array is
    // copied into the record as raw bytes.
    float p[3], n[3], uv[2];
};

// A box of edge `size` standing on z = 0; `squash` lowers its top (the bob frame).
ScenePack::Mesh BoxMesh(float size, float squash)
{
    // For size 40 the box reaches 20 to each side and is 80 high, or 64 with a squash of 0.8.
    const float h = size * 0.5f, top = size * 2.0f * squash;
    std::vector<Vertex> v;
    std::vector<std::uint16_t> idx;
    auto face = [&](const float(&c)[4][3], const float(&n)[3]) {
        // Taken before the corners are appended, so the two triangles 0-1-2 and 0-2-3 index this
        // face's own four vertices.
        const std::uint16_t b = static_cast<std::uint16_t>(v.size());
        for (const auto& p : c)
            v.push_back({{p[0], p[1], p[2]}, {n[0], n[1], n[2]}, {0, 0}});
        idx.insert(idx.end(), {b, static_cast<std::uint16_t>(b + 1), static_cast<std::uint16_t>(b + 2), b,
                               static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3)});
    };
    // Five faces, none underneath, give 20 vertices and 30 indices. Corners run clockwise seen
    // from outside, so a new face must keep that order to survive back-face culling.
    face({{-h, -h, top}, {-h, h, top}, {h, h, top}, {h, -h, top}}, {0, 0, 1});
    face({{-h, -h, 0}, {-h, -h, top}, {h, -h, top}, {h, -h, 0}}, {0, -1, 0});
    face({{-h, h, 0}, {h, h, 0}, {h, h, top}, {-h, h, top}}, {0, 1, 0});
    face({{-h, -h, 0}, {-h, h, 0}, {-h, h, top}, {-h, -h, top}}, {-1, 0, 0});
    face({{h, -h, 0}, {h, -h, top}, {h, h, top}, {h, h, 0}}, {1, 0, 0});
    ScenePack::Mesh mesh;
    mesh.set_materialname("GrassRock");
    mesh.set_vertexformat(D3DFVF_XYZ | D3DFVF_NORMAL | D3DFVF_TEX1);
    mesh.set_numvertices(static_cast<int>(v.size()));
    // The length is passed explicitly because the bytes contain zeros, which would end a C string
    // early.
    mesh.set_vertices(std::string(reinterpret_cast<const char*>(v.data()), v.size() * sizeof(Vertex)));
    mesh.set_numindices(static_cast<int>(idx.size()));
    mesh.set_indices(std::string(reinterpret_cast<const char*>(idx.data()), idx.size() * 2));
    return mesh;
}

void SetPlace(ScenePack::ObjectProperties* p, const std::string& name, float x, float y, float z)
{
    p->set_name(name);
    ScenePack::MatrixFrame* f = p->add_matrixframe();
    f->set_time(0);
    // Row by row, with the translation in the last row as Direct3D expects.
    const float m[16] = {1, 0, 0, 0, 0, 1, 0, 0, 0, 0, 1, 0, x, y, z, 1};
    for (float value : m)
        f->mutable_matrix()->add_values(value);
}

// The dummy carries the place on the meadow; the walker hangs under it with no offset of its own.
void AddWalker(Scene& scene, int index, float x, float y)
{
    char name[32];
    std::snprintf(name, sizeof(name), "Walker%02d", index);
    ScenePack::GeomObject dummyRecord;
    SetPlace(dummyRecord.mutable_object(), std::string(name) + "_Dummy", x, y, 0);
    GeomObject* dummy = new GeomObject(dummyRecord, &scene);
    scene.AddObject(dummy);
    ScenePack::GeomObject record;
    SetPlace(record.mutable_object(), name, 0, 0, 0);
    // Frame 0 and frame 30 (1 s) the full box, frame 15 squashed: a bob a second; the
    // frames from 30 to 60 hold it still (the idle range).
    const int times[] = {0, 500, 1000, 2000};
    const float squash[] = {1.0f, 0.8f, 1.0f, 1.0f};
    for (int i = 0; i < 4; ++i)
    {
        ScenePack::MeshFrame* frame = record.add_meshframe();
        frame->set_time(times[i]);
        *frame->add_mesh() = BoxMesh(kWalkerSize, squash[i]);
    }
    GeomObject* walker = new GeomObject(record, &scene);
    dummy->AddChild(walker);
    scene.AddObject(walker);
}

} // namespace

IDirect3DDevice9* Device()
{
    return TestDevice::Get(kShape);
}

lua_State* NewScriptState()
{
    lua_State* L = InitLuaState();
    if (L)
    {
        LuaClass<CUnit>::Register(L);
        LuaClass<UnitManager>::Register(L);
    }
    return L;
}

UnitScene::UnitScene(int walkers)
{
    EnableDebugTimer();
    GetGlobalTimer()->SetSpeed(0.0f);
    IDirect3DDevice9* device = Device();
    m_Scene = std::make_unique<Scene>(device);
    EXPECT_TRUE(m_Scene->Load("grass_test.SSS", nullptr));
    // Index 21, for example, becomes Walker22 at x -530, y -580: second column of the second row.
    for (int i = 0; i < walkers; ++i)
        AddWalker(*m_Scene, i + 1, -600.0f + 70.0f * (i % 20), -650.0f + 70.0f * (i / 20));
    m_Scene->Update();
    // EXPECT is used since a fatal assertion cannot return from a constructor; a missing ground is
    // recorded and the surface is not generated.
    GeomObject* ground = m_Scene->GetObjectByName("Grass_Surface01");
    EXPECT_TRUE(ground && m_Surface.GenerateSurface(ground, 32, 32));
    m_pLua = NewScriptState();
    m_Manager = std::make_unique<UnitManager>(m_pLua);
    m_Manager->SetScene(m_Scene.get());
    m_Manager->SetSurface(&m_Surface);
    LuaClass<UnitManager>::PushBorrowed(m_pLua, m_Manager.get());
    LuaSetGlobal(m_pLua, "Units");
}

UnitScene::~UnitScene()
{
    // The manager was built on the script state, so it goes before the state closes; scene and
    // surface, which it also points to, outlive it as members.
    m_Manager.reset();
    CloseLuaState(m_pLua);
    GetGlobalTimer()->SetSpeed(0.0f);
}

bool UnitScene::Run(const std::string& code)
{
    return LuaRunChunk(m_pLua, code, "test");
}

lua_Proxy* UnitScene::AddProxy()
{
    lua_Proxy* proxy = lua_Proxy::RegisterProxy(m_pLua);
    if (proxy)
        proxy->SetMainScene(m_Scene.get());
    return proxy;
}

// The clock moves first so the manager's update sees the new time. Old debug lines are cleared
// before that update, so those left afterwards belong to this step and stay readable until the
// next.
void UnitScene::Step(float step)
{
    CTimer* timer = GetGlobalTimer();
    timer->SetSpeed(step);
    timer->Update();
    CDebugInfo::Instance()->Clear();
    m_Manager->Update(m_pLua);
    m_Scene->GetRoot()->Update();
}

void UnitScene::Draw(const char* cameraName)
{
    IDirect3DDevice9* device = Device();
    Camera* camera = m_Scene->GetCameraByName(cameraName);
    ASSERT_NE(camera, nullptr) << cameraName;
    m_Scene->SetCurrentCamera(camera);
    CResourceManager* manager = CResourceManager::Instance();
    manager->SetRenderState(D3DRS_LIGHTING, TRUE);
    manager->SetRenderState(D3DRS_ZENABLE, D3DZB_TRUE);
    manager->SetRenderState(D3DRS_AMBIENT, m_Scene->GetAmbientColor());
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, D3DCOLOR_XRGB(140, 180, 230), 1.0f, 0);
    ASSERT_TRUE(SUCCEEDED(device->BeginScene()));
    m_Scene->Update();
    // Comes after the scene so that the debug lines are drawn over it.
    CDebugInfo::Instance()->Render();
    device->EndScene();
}

} // namespace UnitTest
