// The scripts' scene, object and proxy wrappers over the real test scene: one table of
// script lines with the log line each must give, the re-parenting and copying methods
// checked by where the objects end up, and the proxy's tuning values.
#include "UnitTestScene.h"

#include "Engine/Scene/Camera.h"
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Material.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Tuning/TuningControl.h"
#include "Engine/Units/ObjectLinks.h"
#include "Engine/Units/ScriptWrappers.h"
#include "Engine/Units/UnitManager.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>

using namespace UnitTest;

namespace
{

// The proxy over a scene with walkers, and the script globals the cases use.
class WrapperScene
{
public:
    // gtest's ASSERT_ macros return from the function and cannot stand in a constructor, so a
    // failed setup is only recorded and the test runs on. The same chunk runs for a scene with 0
    // walkers, so GetObject on a walker that is not there must not raise.
    explicit WrapperScene(int walkers) : scene(walkers)
    {
        proxy = scene.AddProxy();
        EXPECT_NE(proxy, nullptr);
        // The names are globals because each later Run is a chunk of its own, where a local would
        // be gone. Idle is a state function in coroutine form: it gives control back at each
        // yield, takes self anew on resume and never ends.
        EXPECT_TRUE(scene.Run(R"(
function Unit.Idle(self) while true do self = coroutine.yield() end end
scene = Proxy:GetScene()
rock = scene:GetGeomObject("Rock01")
dummy = scene:GetObject("Walker01_Dummy")
walker = scene:GetObject("Walker01")
)"));
    }
    // The body runs before the members are destroyed, so the scene still exists when the proxy
    // lets go of it. A test that has called DeleteScene itself sets proxy to null first.
    ~WrapperScene()
    {
        if (proxy)
            proxy->DeleteScene();
    }

    UnitScene scene;
    lua_Proxy* proxy = nullptr;
};

// A row is one Run of a script and one piece of log text. A call that logs two lines therefore has
// two rows, as GetDistanceToUnit('x') does, each looking for one of them.
struct ScriptCase
{
    const char* code;
    // Looked for anywhere in the run's log, so part of a line is enough. An empty string is found
    // in any log: such a row is judged by its asserts and by not raising.
    const char* logLine;
    bool raises;
};

// The rows share one Lua state and scene, so their order counts: the second rock:Clone('_r', '')
// fails because the first made Rock01_r. In the chain row k1 to k128 fill the 128 levels and k129
// is refused; prev moves on to it all the same, so k130 to k140 hang under k129. The rock has one
// mesh, hence the range [0, 0]: 0.9 is cut to 0 and taken, while 1, NaN (0/0) and 1e300 are
// refused. A wrapper without meshes gives [0, -1].
const ScriptCase kWrapperCases[] = {
    // Re-parenting: a geometry wrapper is no "lua_Object"; no object goes under itself.
    {"dummy:Link(rock)", "lua_Object expected", true},
    {"dummy:Link(5)", "lua_Object expected", true},
    {"dummy:Unlink('x')", "lua_Object expected", true},
    {"dummy:SetMatrixFromObject(nil)", "lua_Object expected", true},
    {"walker:Link(dummy)",
     "lua_Object::Link refused: \"Walker01_Dummy\" cannot go under itself or its own descendant "
     "\"Walker01\".\n",
     false},
    {"dummy:Link(dummy)", "lua_Object::Link refused", false},
    // A unit handed an instance whose handle names no wrapper any more.
    {"u = Unit() u:Link(emptyWrapper)", "CUnit::Link wrong argument passed\n", false},
    {"u = Unit() u:Unlink(emptyWrapper)", "CUnit::Unlink wrong argument passed\n", false},
    {"scene:GetObject('Walker02') dummy:Link(Walker02) assert(Walker02:GetParentName() == 'Walker01_Dummy')",
     "", false},
    {"walker:Unlink(walker) assert(walker:GetParentName() == 'SceneRoot') dummy:Link(walker)", "", false},
    // A chain of links may not grow deeper than the tree is walked.
    {"for i = 1, 140 do dummy:Clone('_k' .. i) end local prev = scene:GetObject('Walker01_Dummy_k1') "
     "for i = 2, 140 do local o = scene:GetObject('Walker01_Dummy_k' .. i) prev:Link(o) prev = o end",
     "lua_Object::Link refused: \"Walker01_Dummy_k129\" would hang deeper than 128 levels.\n", false},
    // Copies.
    {"dummy:Clone({})", "Object Error: bad parameters at function lua_Object::Clone\n", false},
    {"dummy:Clone('')",
     "Error at function lua_Object::Clone, an object named \"Walker01_Dummy\" already exists.\n", false},
    {"dummy:Clone('_c') assert(scene:HasObject('Walker01_Dummy_c'))", "", false},
    {"rock:Clone({}, '')", "Object Error: bad parameters at function lua_GeomObject::Clone\n", false},
    {"rock:Clone('_r', 'Rock01')",
     "Error at function lua_GeomObject::Clone, \"Rock01\" cannot be copied under itself or its own "
     "descendant "
     "\"Rock01\".\n",
     false},
    {"rock:Clone('_r', '') assert(scene:HasObject('Rock01_r'))", "", false},
    {"rock:Clone('_r', '')",
     "Error at function lua_GeomObject::Clone, an object named \"Rock01_r\" already exists.\n", false},
    {"assert(scene:CloneUnitObject('Walker01', {}) == nil)",
     "Error at function Scene::CloneUnitObject bad parameter 2, expected string.\n", false},
    {"scene:CloneUnitObject({}, '_x')",
     "Error at function Scene::CloneUnitObject bad parameter 1, expected string.\n", false},
    {"scene:CloneUnitObject('Nobody', '_x')",
     "Error at function Scene::CloneUnitObject. Failed to find unit object Nobody in scene.\n", false},
    {"scene:CloneUnitObject('Walker02_Dummy', '_x')", "Walker02_Dummy hangs under the scene's root", false},
    {"assert(scene:CloneUnitObject('Walker03', '_2', false) == 'Walker03_2' and "
     "scene:HasObject('Walker03_Dummy_2'))",
     "", false},
    {"assert(scene:CloneUnitObject('Walker03', '_2') == nil)",
     "Error at function Scene::CloneUnitObject, an object named \"Walker03_Dummy_2\" already exists.\n",
     false},
    // Measuring, turning, animating.
    {"assert(dummy:GetDistanceToUnit('x') == 0)",
     "Error at function lua_Object::GetDistanceToUnit bad parameter 1, expected unit.\n", false},
    {"assert(dummy:GetDistanceToUnit('x') == 0)", "\tObject name: \"Walker01_Dummy\"\n", false},
    {"dummy:GetDistanceToUnit(dummy)", "Unit expected", true},
    {"local u = Units:AddUnit('Walker04_Dummy', 'Walker04', 'Walker04', 'Idle') local p, q = "
     "u:GetPosition(), "
     "dummy:GetPosition() local d = math.sqrt((p[1]-q[1])^2 + (p[2]-q[2])^2 + (p[3]-q[3])^2) "
     "assert(math.abs(dummy:GetDistanceToUnit(u) - d) < 1e-3 and d > 100, d)",
     "", false},
    {"dummy:SetAnimationSpeed('Walk', 'x')",
     "Error: bad parameter(2) at function lua_Object::SetAnimationSpeeed. expected number\n", false},
    {"dummy:SetAnimationSpeed({}, 2)",
     "Error: bad parameter(1) at function lua_Object::SetAnimationSpeeed. expected string\n", false},
    {"dummy:RotateX('a')",
     "Object Error: bad parameter (1) at function lua_Object::RotateX expected number\n", false},
    {"dummy:RotateY({})", "Object Error: bad parameter (1) at function lua_Object::RotateY expected number\n",
     false},
    {"dummy:RotateParentZ()",
     "Object Error: bad parameter (1) at function lua_Object::RotateParentZ expected number\n", false},
    {"dummy:SetStartAnimationFromParent(true, 1)",
     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 2 expected boolean.\n", false},
    {"dummy:SetStartAnimationFromParent(1, true)",
     "Error at function lua_Object::SetStartAnimationFromParent bad parameter 1 expected boolean.\n", false},
    {"rock:SetStartAnimationFromParent(true, false)", "", false},
    // Geometry: skeletal animations and materials.
    {"rock:AddSkeletalAnimation('Wave', 'Elbow', 'x', 10)",
     "lua_GeomObject Error: bad parameters at function lua_GeomObject::AddSkeletalAnimation\n", false},
    {"rock:AddSkeletalAnimation('Wave', 'Elbow', 'x', 10)", "\tlua_GeomObject name: \"Rock01\"\n", false},
    {"rock:SetMaterial('GrassGround', 'x')",
     "lua_GeomObject Error: bad parameter 2 at function lua_GeomObject::SetMaterial expected number.\n",
     false},
    {"rock:SetMaterial({}, 0)",
     "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::SetMaterial expected string.\n",
     false},
    {"rock:SetMaterial('Nope', 0)",
     "Error at function lua_GeomObject::SetMaterial, no material with name Nope.\n", false},
    {"rock:SetMaterial('GrassGround', 1)",
     "Error at function lua_GeomObject::SetMaterial, mesh number must be in range [0, 0].\n", false},
    {"rock:SetMaterial('GrassGround', 0/0)", "mesh number must be in range [0, 0]", false},
    {"rock:SetMaterial('GrassGround', 1e300)", "mesh number must be in range [0, 0]", false},
    {"assert(rock:GetMaterialName(-1) == '')",
     "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, 0].\n", false},
    {"assert(rock:GetMaterialName('x') == nil)",
     "lua_GeomObject Error: bad parameter 1 at function lua_GeomObject::GetMaterialName expected number.\n",
     false},
    {"assert(rock:GetMaterialName(0) == 'GrassRock') rock:SetMaterial('GrassGround', 0.9) "
     "assert(rock:GetMaterialName(0) == 'GrassGround')",
     "", false},
    // Wrappers a script makes itself wrap nothing: every method answers with a log line.
    {"local o = lua_Object() o:Link(walker) o:Unlink(walker) o:Clone('_z') o:RotateX(5) "
     "o:SetMatrixFromObject(walker) walker:Link(o) assert(o:GetDistanceToCamera() == 0)",
     "Error at function lua_Object::GetDistanceToCamera, the scene has no camera.\n", false},
    {"local g = lua_GeomObject() g:SetMaterial('GrassRock', 0) assert(g:GetMaterialName(0) == '') "
     "g:Clone('_z', '') g:AddSkeletalAnimation('a', 'b', 0, 1)",
     "Error at function lua_GeomObject::GetMaterialName, mesh number must be in range [0, -1].\n", false},
    // The proxy.
    {"Proxy:RegisterInCtrl('a', 'b', true, {})",
     "Error: Bad parameter(4) at function lua_Proxy::RegisterInCtrl expected string\n", false},
    {"Proxy:RegisterInCtrl('a', 'b', 1, 'f')",
     "Error: Bad parameter(3) at function lua_Proxy::RegisterInCtrl expected boolean\n", false},
    {"Proxy:RegisterInCtrl('a', {}, false, 'f')",
     "Error: Bad parameter(2) at function lua_Proxy::RegisterInCtrl expected string\n", false},
    {"Proxy:RegisterInCtrl(nil, 'b', false, 'f')",
     "Error: Bad parameter(1) at function lua_Proxy::RegisterInCtrl expected string\n", false},
    {"Proxy:RegisterInCtrl('a', 'b', false, 'f')",
     "Error at function lua_Proxy::RegisterInCtrl TunningControl is not set.\n", false},
    {"assert(Proxy:GetCtrlValue({}) == nil)",
     "Error: Bad parameter(1) at function lua_Proxy::GetLuaString expected string.\n", false},
    {"assert(Proxy:GetCtrlValue('a.b') == nil)",
     "Error at function lua_Proxy::GetCtrlValue TunningControl is not set.\n", false},
    {"assert(Proxy:ValueChanged(true) == nil)",
     "Error: Bad parameter(1) at function lua_Proxy::ValueChanged expected string.\n", false},
    {"assert(Proxy:ValueChanged('a') == nil)",
     "Error at function lua_Proxy::ValueChanged TunningControl is not set.\n", false},
    {"assert(Proxy:GetSceneByName({}) == nil)",
     "Error: Bad parameter(1) at function lua_Proxy::GetSceneByName expected string.\n", false},
    {"assert(Proxy:GetSceneByName('Elsewhere') == nil)", "", false},
};

D3DXVECTOR3 PositionOf(Object* object)
{
    const float* p = object->GetPosition();
    return D3DXVECTOR3(p[0], p[1], p[2]);
}

// Straight-line distance: from (3, 4, 0) to the origin it is sqrt(9 + 16 + 0) = 5. Plain float
// pointers let it take both GetPosition's result and a D3DXVECTOR3, which converts to const
// float*.
float Distance(const float* a, const float* b)
{
    return std::sqrt((a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
                     (a[2] - b[2]) * (a[2] - b[2]));
}

} // namespace

// Each row is judged by whether the script raised, by its log text, by the absence of a stack size
// message and by an empty Lua stack. The links the rows make add up, and one walk at the end
// checks the whole tree.
TEST(ObjectWrappers, BadArgumentsAreLoggedAndNoObjectGoesUnderItself)
{
    ASSERT_NE(Device(), nullptr);
    WrapperScene w(4);
    lua_State* L = w.scene.Lua();
    // A wrapper instance made by hand. Memory from lua_newuserdata is not initialised, so the
    // handle is written before the metatable makes Lua treat the userdata as a lua_Object.
    auto* empty = static_cast<LuaObjectHandle*>(lua_newuserdata(L, sizeof(LuaObjectHandle)));
    *empty = LuaObjectHandle{nullptr, LUA_NOREF, false};
    // luaL_getmetatable pushes nil for a name that was not registered, hence the table check. The
    // stack goes from 1 (the userdata) to 2, back to 1 when lua_setmetatable takes the table and
    // to 0 when lua_setglobal takes the userdata; the loop below expects it empty.
    luaL_getmetatable(L, lua_Object::className);
    ASSERT_TRUE(lua_istable(L, -1));
    lua_setmetatable(L, -2);
    lua_setglobal(L, "emptyWrapper");
    for (const ScriptCase& c : kWrapperCases)
    {
        SCOPED_TRACE(c.code);
        const std::size_t mark = LogMark();
        // Run reports false for a chunk that raised. A failed assert inside a row raises too, so
        // the row's own checks are covered here.
        EXPECT_EQ(w.scene.Run(c.code), !c.raises);
        const std::string log = LogSince(mark);
        EXPECT_NE(log.find(c.logLine), std::string::npos) << log;
        EXPECT_EQ(log.find("Stack size error"), std::string::npos) << log;
        EXPECT_EQ(lua_gettop(L), 0);
    }
    // The tree is still a tree, no deeper than the bound: every object's chain of
    // parents ends at the root (the root itself counts one).
    Scene& scene = w.scene.GetScene();
    // One more than the longest chain allowed. With the 128 of the log line, an object at the
    // lowest level counts 129 with the root, and a walk that gets to 130 fails the check. The cap
    // also ends the walk if objects were linked in a ring, where no parent is null.
    const int cap = kDeepestLinkedObject + 2;
    scene.ForEachEntryFrom("", [&](const std::string& name, Object* object) {
        int depth = 0;
        for (Object* o = object; o && depth < cap; o = o->GetParent())
            ++depth;
        EXPECT_LE(depth, kDeepestLinkedObject + 1) << name;
        return true;
    });
}

// Scripts make the changes and the C++ objects are then read: world positions after a
// scene.Update(), local matrices straight after the call. The steps build on each other, so the
// dummy's turns stay in force for the later parts.
TEST(ObjectWrappers, LinkingTurningAndCopyingKeepWhereObjectsStand)
{
    ASSERT_NE(Device(), nullptr);
    WrapperScene w(2);
    Scene& scene = w.scene.GetScene();
    // A skeleton named as the copy code expects: Man > Man_Bip01.
    GeomObject* man = new GeomObject("Man");
    scene.AddObject(man);
    GeomObject* bip = new GeomObject("Man_Bip01");
    man->AddChild(bip);
    scene.AddObject(bip);
    scene.Update();
    Object* dummy = scene.FindObject("Walker01_Dummy", ObjectKind::Any);
    Object* other = scene.FindObject("Walker02_Dummy", ObjectKind::Any);
    ASSERT_TRUE(dummy && other);
    const D3DXVECTOR3 before = PositionOf(other);
    // The turn comes first, so the link has to work out a new local matrix. Were the old one kept,
    // an offset of (100, 0) would swing to (0, 100) under a parent turned by 90 degrees.
    ASSERT_TRUE(w.scene.Run(R"(
other = scene:GetObject("Walker02_Dummy")
dummy:RotateZ(90)
dummy:Link(other)
)"));
    scene.Update();
    // Linked under a turned parent, the object stays where it stood.
    EXPECT_EQ(other->GetParent(), dummy);
    EXPECT_LT(Distance(other->GetPosition(), before), 1e-2f);
    ASSERT_TRUE(w.scene.Run("dummy:Unlink(other)"));
    scene.Update();
    EXPECT_EQ(other->GetParent(), scene.GetRoot());
    EXPECT_LT(Distance(other->GetPosition(), before), 1e-2f);

    // RotateZ turns in place; RotateParentZ turns the position about the parent's origin.
    const D3DXVECTOR3 at = PositionOf(dummy);
    ASSERT_TRUE(w.scene.Run("dummy:RotateZ(45)"));
    scene.Update();
    EXPECT_LT(Distance(dummy->GetPosition(), at), 1e-2f);
    ASSERT_TRUE(w.scene.Run("dummy:RotateParentZ(90)"));
    scene.Update();
    // A turn by 90 degrees about the parent's origin takes (x, y) to (-y, x): (3, 4) would go to
    // (-4, 3). With the root as parent, this shows directly in world coordinates.
    EXPECT_NEAR(dummy->GetPosition()[0], -at.y, 1e-2f);
    EXPECT_NEAR(dummy->GetPosition()[1], at.x, 1e-2f);
    // By now the dummy has been turned about all three axes, so a copy that mixed up rows and
    // columns would not match by luck when the sixteen numbers are compared.
    ASSERT_TRUE(w.scene.Run("dummy:RotateX(30) dummy:RotateY(20) other:SetMatrixFromObject(dummy)"));
    const D3DXMATRIX& a = dummy->GetLocalMatrix();
    const D3DXMATRIX& b = other->GetLocalMatrix();
    for (int i = 0; i < 16; ++i)
        EXPECT_FLOAT_EQ(a[i], b[i]);
    // The walker hangs under the dummy, so its world matrix already holds the dummy's. Used as the
    // local matrix, it applies the dummy's twice: with a plain shift of 200 and a local offset of
    // 0, the walker goes from 200 to 400 and stands 200 away from the dummy.
    ASSERT_TRUE(w.scene.Run("walker:SetMatrixFromObjectAbs(walker)"));
    scene.Update();
    // Its world matrix became its local one under a moved parent: it moved by that much.
    EXPECT_GT(Distance(scene.FindObject("Walker01", ObjectKind::Any)->GetPosition(), dummy->GetPosition()),
              100.0f);

    // The camera distance.
    Camera* camera = scene.GetCameraByName("GrassCamera01");
    ASSERT_NE(camera, nullptr);
    // Without a current camera GetDistanceToCamera logs an error and gives 0, as the lua_Object()
    // row of the table shows.
    scene.SetCurrentCamera(camera);
    ASSERT_TRUE(w.scene.Run("distance = dummy:GetDistanceToCamera()"));
    double distance = 0;
    ASSERT_TRUE(LuaGetGlobalNumber("distance", w.scene.Lua(), distance));
    EXPECT_NEAR(distance, Distance(dummy->GetPosition(), camera->GetPosition()), 1e-2);

    // The unit copy: the postfix goes before the skeleton's tail; the result names the
    // object passed plus the postfix.
    ASSERT_TRUE(w.scene.Run("assert(scene:CloneUnitObject('Man_Bip01', '_2') == 'Man_Bip01_2')"));
    // Man_Bip01 with _2 becomes Man_2_Bip01 and not the returned Man_Bip01_2, so a lookup of the
    // skeleton's copy has to build the name this way.
    Object* manCopy = scene.FindObject("Man_2", ObjectKind::GeomObject);
    Object* bipCopy = scene.FindObject("Man_2_Bip01", ObjectKind::GeomObject);
    ASSERT_TRUE(manCopy && bipCopy);
    EXPECT_EQ(bipCopy->GetParent(), manCopy);
    EXPECT_EQ(manCopy->GetParent(), scene.GetRoot());
    // A copied walker keeps its meshes and gets its own material copy.
    ASSERT_TRUE(w.scene.Run("assert(scene:CloneUnitObject('Walker02', '_b') == 'Walker02_b')"));
    GeomObject* walkerCopy = scene.GetObjectByName("Walker02_b");
    ASSERT_NE(walkerCopy, nullptr);
    ASSERT_EQ(walkerCopy->GetMeshCount(), scene.GetObjectByName("Walker02")->GetMeshCount());
    // Naming the geometry copies the dummy above it as well, under a postfixed name of its own.
    EXPECT_EQ(walkerCopy->GetParent(), scene.FindObject("Walker02_Dummy_b", ObjectKind::GeomObject));
    ASSERT_NE(walkerCopy->GetMesh(0)->GetMaterial(), nullptr);
    EXPECT_EQ(walkerCopy->GetMesh(0)->GetMaterial()->GetName(), "GrassRock_b");

    // A geometry copy under a named parent takes its geometry children along.
    ASSERT_TRUE(w.scene.Run("scene:GetGeomObject('Walker02'):Clone('_3', 'Walker01_Dummy')"));
    Object* copy3 = scene.FindObject("Walker02_3", ObjectKind::GeomObject);
    ASSERT_NE(copy3, nullptr);
    EXPECT_EQ(copy3->GetParent(), dummy);
}

// Takes one proxy through its life: a value registered, changed from C++ and mirrored, the list of
// changed names, wrappers under garbage collection, and the detaching of the scenes.
TEST(ScriptProxy, TuningValuesAreMirroredAndChangedNamesReported)
{
    ASSERT_NE(Device(), nullptr);
    WrapperScene w(0);
    lua_State* L = w.scene.Lua();
    TuningControl tuning;
    w.proxy->SetTuningControl(&tuning);
    Scene other(Device());
    // The name serves twice, as the key for GetSceneByName and as the script global Elsewhere.
    w.proxy->AddScene(&other, "Elsewhere");
    // Registering sets the global speed to 0 and calls the handler at once, hence seen[1] == 0
    // before any update. Asking for a scene twice must give the same wrapper, as the comparison
    // with == requires.
    ASSERT_TRUE(w.scene.Run(R"(
seen = {}
function OnSpeed(value) seen[#seen + 1] = value end
function OnBroken(value) error("broken handler") end
Proxy:RegisterInCtrl("speed", "Walk.Speed", true, "OnSpeed")
assert(speed == 0 and seen[1] == 0)
elsewhere = Proxy:GetSceneByName("Elsewhere")
assert(elsewhere and elsewhere == Proxy:GetSceneByName("Elsewhere") and Elsewhere == elsewhere)
assert(elsewhere:HasObject("Rock01") == false and scene:HasObject("Rock01"))
)"));
    // Registering created the leaf.
    EXPECT_TRUE(tuning.Exists("LuaVariables.Walk.Speed"));
    *tuning.GetValue("LuaVariables.Walk.Speed") = 5.0f;
    // Writing through the pointer tells nobody, so the new value reaches the script only through
    // this call, which sets the global and runs OnSpeed a second time. 5 is exact in float and
    // double, so the checks can compare exactly.
    w.proxy->UpdateCtrlValues(L);
    double value = 0;
    ASSERT_TRUE(LuaGetGlobalNumber("speed", L, value));
    EXPECT_EQ(value, 5.0);
    ASSERT_TRUE(w.scene.Run("assert(seen[2] == 5 and Proxy:GetCtrlValue('LuaVariables.Walk.Speed') == 5)"));

    std::size_t mark = LogMark();
    // The handler runs during the registration and raises, yet the script goes on: the error ends
    // in the log and not in the caller.
    ASSERT_TRUE(w.scene.Run("Proxy:RegisterInCtrl('broken', 'Broken', true, 'OnBroken')"));
    std::string log = LogSince(mark);
    EXPECT_NE(log.find("Error while updating ctrl values (coroutine OnBroken_coroutine).\n"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("broken handler"), std::string::npos) << log;

    // Changed names: at most 100 between two frames; Render forgets them.
    for (int i = 0; i < 101; ++i)
        w.proxy->AddChangedValue("Value" + std::to_string(i));
    // Value0 to Value99 are the hundred that fit; Value100, the 101st, is dropped.
    ASSERT_TRUE(w.scene.Run("assert(Proxy:ValueChanged('Value0') and Proxy:ValueChanged('Value99'))"));
    ASSERT_TRUE(w.scene.Run("assert(Proxy:ValueChanged('Value100') == false)"));
    ASSERT_TRUE(w.scene.Run("function Proxy.Render(self) changed = self:ValueChanged('Value0') end"));
    // Only the second frame is judged, so it does not matter here whether the list is emptied
    // before or after the script's Render runs.
    w.proxy->Render(L);
    w.proxy->Render(L);
    bool changed = true;
    ASSERT_TRUE(LuaGetGlobalBoolean("changed", L, changed));
    EXPECT_FALSE(changed);

    // A script that drops every wrapper it holds and runs the collector: the wrappers
    // the scenes listed stay alive for them, and the next frame draws them safely.
    mark = LogMark();
    // The globals Rock01 and MainScene, which the script did not set itself, are dropped too. Lua
    // finalises a userdata in one collection and frees its memory in a later one, so it takes two
    // for an unreachable wrapper to be gone before the next frame.
    ASSERT_TRUE(w.scene.Run(R"(
scene:GetObject("GrassCamera01"):OutputDebugInfo(true)
rock, dummy, walker, scene, Rock01, MainScene, elsewhere, Elsewhere = nil
collectgarbage() collectgarbage()
)")) << LogSince(mark);
    w.proxy->Render(L);
    ASSERT_TRUE(w.scene.Run("assert(Proxy:GetScene():GetGeomObject('Rock01'):GetName() == 'Rock01')"));
    ASSERT_TRUE(w.scene.Run("assert(Proxy:GetSceneByName('Elsewhere'))"));
    // After the scenes are detached, a kept wrapper meets an error, not a freed scene.
    ASSERT_TRUE(w.scene.Run("kept = Proxy:GetSceneByName('Elsewhere')"));
    // Has to come before the end of the test: locals are destroyed in reverse order, so `other`
    // and `tuning` go before `w`.
    w.proxy->DeleteScene();
    mark = LogMark();
    EXPECT_FALSE(w.scene.Run("kept:HasObject('x')"));
    EXPECT_NE(LogSince(mark).find("attempt to index global 'kept'"), std::string::npos) << LogSince(mark);
    // Keeps ~WrapperScene from calling DeleteScene again once `other` is gone.
    w.proxy = nullptr;
    EXPECT_EQ(lua_gettop(L), 0);
}
