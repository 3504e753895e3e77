// The grass test scene with its meadow as a walkable surface and a set of unit
// objects (a dummy with a box-shaped walker under it, whose two vertex frames bob it)
// added for the unit tests, and one sandboxed script state with the unit classes.
#pragma once

#include "Engine/Navigation/Surface.h"
#include "Engine/Scene/Scene.h"
#include "Engine/Scripting/LuaState.h"

#include "TestDevice.h"

#include <memory>
#include <string>

struct lua_State;
class UnitManager;
class lua_Proxy;

namespace UnitTest
{

constexpr UINT kWidth = 640;
constexpr UINT kHeight = 360;
constexpr TestDevice::Shape kShape = {kWidth, kHeight, false};
// Edge of a walker's box (centimetres).
constexpr float kWalkerSize = 40.0f;

IDirect3DDevice9* Device();

// A state with "Unit" and "UnitManager" registered.
lua_State* NewScriptState();

class UnitScene
{
public:
    // `walkers` unit objects "WalkerNN_Dummy" / "WalkerNN" (NN from 01) stand in rows
    // of 20 at the meadow's south edge.
    explicit UnitScene(int walkers);
    ~UnitScene();

    Scene& GetScene() { return *m_Scene; }
    Surface& GetSurface() { return m_Surface; }
    lua_State* Lua() { return m_pLua; }
    UnitManager& Manager() { return *m_Manager; }
    // Runs a chunk; false (the error logged) when it fails.
    bool Run(const std::string& code);
    // Registers the proxy and the scene classes with this scene as the main one; null
    // when that fails.
    lua_Proxy* AddProxy();
    // Advances the global clock by `step` seconds and updates the manager and the scene.
    void Step(float step);
    void Draw(const char* camera);

private:
    std::unique_ptr<Scene> m_Scene;
    Surface m_Surface;
    lua_State* m_pLua = nullptr;
    std::unique_ptr<UnitManager> m_Manager;
};

// The idle coroutine every test unit runs.
const char* const kIdle = "function Unit.Idle(self) while true do self = coroutine.yield() end end\n";

// A number global of the script, or -1 when there is none.
inline double Global(lua_State* L, const char* name)
{
    double value = -1;
    LuaGetGlobalNumber(name, L, value);
    return value;
}

} // namespace UnitTest
