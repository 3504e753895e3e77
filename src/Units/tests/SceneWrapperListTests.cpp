// The scene wrapper's list of the object wrappers it handed out: what it answers about
// them, and a wrapper taken out of a script's reach while the scene stays.
#include "UnitTestScene.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scripting/LuaClass.h"
#include "Engine/Units/ScriptWrappers.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <functional>
#include <string>

using namespace UnitTest;

namespace
{

template <class T> T* Global(lua_State* L, const char* name)
{
    lua_getglobal(L, name);
    T* wrapper = LuaClass<T>::Test(L, -1);
    lua_pop(L, 1);
    return wrapper;
}

} // namespace

TEST(SceneWrapperList, TheSceneKnowsItsWrappersUntilOneIsDeleted)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    lua_State* L = scene.Lua();
    lua_Proxy* proxy = scene.AddProxy();
    ASSERT_NE(proxy, nullptr);
    ASSERT_TRUE(
        scene.Run("local s = Proxy:GetScene() s:GetGeomObject('Rock01') s:GetObject('Walker01_Dummy') "
                  "loose = lua_Object()"));
    lua_Scene* wrappers = Global<lua_Scene>(L, "MainScene");
    lua_GeomObject* rock = Global<lua_GeomObject>(L, "Rock01");
    lua_Object* dummy = Global<lua_Object>(L, "Walker01_Dummy");
    lua_Object* loose = Global<lua_Object>(L, "loose");
    ASSERT_TRUE(wrappers && rock && dummy && loose);
    Object* rockObject = scene.GetScene().GetObjectByName("Rock01");
    Object* ground = scene.GetScene().GetObjectByName("Grass_Surface01");
    ASSERT_TRUE(rockObject && ground);
    EXPECT_EQ(wrappers->GetObjectCount(), 2u);

    // Asked before and after the rock's wrapper is deleted (a deleted wrapper's
    // address is only compared, never followed).
    struct Query
    {
        const char* what;
        std::function<bool()> ask;
        bool before, after;
    };
    const Query queries[] = {
        {"the rock's wrapper", [&] { return wrappers->HasWrapper(rock); }, true, false},
        {"the dummy's wrapper", [&] { return wrappers->HasWrapper(dummy); }, true, true},
        {"a wrapper the script made itself", [&] { return wrappers->HasWrapper(loose); }, false, false},
        {"a wrapper of the rock", [&] { return wrappers->HasWrapperOfObject(rockObject); }, true, false},
        {"a wrapper of an object never asked for", [&] { return wrappers->HasWrapperOfObject(ground); },
         false, false},
        {"a wrapper of no object", [&] { return wrappers->HasWrapperOfObject(nullptr); }, false, false},
        {"an object named Rock01", [&] { return wrappers->HasObjectNamed("Rock01"); }, true, false},
        {"an object named Walker01_Dummy", [&] { return wrappers->HasObjectNamed("Walker01_Dummy"); }, true,
         true},
        {"an object of a name the scene lacks", [&] { return wrappers->HasObjectNamed("Nothing"); }, false,
         false},
    };
    for (const Query& q : queries)
    {
        SCOPED_TRACE(q.what);
        EXPECT_EQ(q.ask(), q.before);
    }

    std::size_t mark = LogMark();
    wrappers->DeleteLuaGeomObject(L, rock);
    EXPECT_EQ(LogSince(mark).find("Stack size error"), std::string::npos) << LogSince(mark);
    EXPECT_EQ(lua_gettop(L), 0);
    EXPECT_EQ(wrappers->GetObjectCount(), 1u);
    for (const Query& q : queries)
    {
        SCOPED_TRACE(std::string("after the delete: ") + q.what);
        EXPECT_EQ(q.ask(), q.after);
    }
    // The script's global is detached: using it is an error, not a freed object.
    mark = LogMark();
    EXPECT_FALSE(scene.Run("Rock01:GetName()"));
    EXPECT_NE(LogSince(mark).find("attempt to index global 'Rock01' (a userdata value)"), std::string::npos)
        << LogSince(mark);
    // Asked again, the scene hands out a new wrapper.
    ASSERT_TRUE(scene.Run("assert(MainScene:GetGeomObject('Rock01'):GetName() == 'Rock01')"));
    EXPECT_TRUE(wrappers->HasObjectNamed("Rock01"));

    // A wrapper the scene did not hand out, lent the rock: its userdata is out of the
    // scene's reach, so the delete only takes the object from it; the script's wrapper
    // stays usable and is freed once, by its collection.
    loose->SetObject(rockObject);
    mark = LogMark();
    wrappers->DeleteLuaObject(L, loose);
    EXPECT_EQ(LogSince(mark).find("Stack size error"), std::string::npos) << LogSince(mark);
    ASSERT_TRUE(scene.Run("assert(loose:GetName() == '') loose = nil collectgarbage()"));

    // Taking the scene away detaches the rest, each once.
    proxy->DeleteScene();
    EXPECT_FALSE(scene.Run("Walker01_Dummy:GetName()"));
    EXPECT_EQ(lua_gettop(L), 0);
}
