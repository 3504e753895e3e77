// A script creates walkers on the meadow and walks them along their routes for a
// minute of scene time in fixed steps: none leaves the surface, none overlaps another
// beyond the collision tolerance, the head-on pair gets past each other, and the
// animations follow the walk (the speed-dependent walk while moving, the idle range
// once a walker has arrived).
#include "UnitTestScene.h"

#include "Engine/Scene/GeomObject.h"
#include "Engine/Scripting/LuaState.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>
#include <map>

using namespace UnitTest;

namespace
{

// Routes over the meadow (x -700 ... 900, y -750 ... 850). Walker01 and Walker02 meet
// head-on on the same line; the others cross the meadow and come back.
const char* const kWalkScript = R"(
routes = {
    Walker01 = { {600, 100, 0} },
    Walker02 = { {-400, 100, 0} },
    Walker03 = { {-300, -500, 0}, {-300, 600, 0}, {-300, -500, 0} },
    Walker04 = { {0, 600, 0}, {-500, -400, 0} },
    Walker05 = { {400, 650, 0}, {-600, 0, 0} },
    Walker06 = { {700, -300, 0}, {-200, 650, 0} },
}
arrived = {}

function Unit.Walk(self)
    self:AddMeshAnimation("Walk", 0, 30)
    self:AddMeshAnimation("Idle", 30, 60)
    self:AddSpeedDependentAnimation("Walk", 100)
    self:SetSpeed(100)
    self:AllowAvoidingCollisions(true)
    self:SetUseSmoothRotation(true)
    self:SetRotationSpeed(360)
    self:StartUnblockedAnimation("Walk", -1, false, false)
    local name = self:GetName()
    for _, target in ipairs(routes[name]) do
        repeat
            self:FollowPath(target[1], target[2], target[3])
            self = coroutine.yield()
        until self:OnPosition()
    end
    arrived[name] = true
    self:StartUnblockedAnimation("Idle", -1, false, false)
    while true do
        self = coroutine.yield()
    end
end

for i = 1, 6 do
    local name = string.format("Walker%02d", i)
    local unit = Units:AddUnit(name .. "_Dummy", name, name, "Walk")
    assert(unit, name)
    -- Head-on starts: the pair stands at the two ends of its line.
    if i == 1 then unit:ForceSetPosition(-400, 100, 0) end
    if i == 2 then unit:ForceSetPosition(600, 100, 0) end
end
)";

struct Track
{
    float minPairDistance = 1e9f;
    float maxOffSurface = 0.0f;
    bool walkSeen = false;
    bool walkRateFollowsSpeed = true;
};

} // namespace

TEST(UnitWalk, AScriptWalksSixUnitsForAMinuteOnTheSurfaceWithoutOverlapping)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(6);
    ASSERT_TRUE(scene.Run(kWalkScript));
    UnitManager& manager = scene.Manager();
    ASSERT_EQ(manager.GetUnits().size(), 6u);
    scene.Manager().SetOutputDebugInfo(true);

    const float step = 1.0f / 30.0f;
    const int frames = 60 * 30;
    Track track;
    std::map<std::string, float> headOnMin;
    bool avoided = false;
    for (int frame = 0; frame < frames; ++frame)
    {
        scene.Step(step);
        const auto& units = manager.GetUnits();
        ASSERT_EQ(units.size(), 6u) << "frame " << frame;
        for (std::size_t i = 0; i < units.size(); ++i)
        {
            CUnit* u = units[i];
            const D3DXVECTOR3 p = u->GetPosition();
            D3DXVECTOR3 ground = p;
            EXPECT_TRUE(scene.GetSurface().IsWalkable(p.x, p.y, &ground))
                << u->GetName() << " left the surface at frame " << frame << ": " << p.x << ", " << p.y;
            avoided = avoided || u->GetState() == kUnitAvoid;
            for (std::size_t j = i + 1; j < units.size(); ++j)
            {
                const D3DXVECTOR3 q = units[j]->GetPosition();
                const float d = std::hypot(p.x - q.x, p.y - q.y) / (u->GetRadius() + units[j]->GetRadius());
                track.minPairDistance = std::min(track.minPairDistance, d);
            }
            AnimationController* animations = u->GetAnimationController();
            AnimationEntry* walk = animations->FindAnimation("Walk");
            if (walk && animations->GetCurrent() == walk && !u->IsOnPosition())
            {
                track.walkSeen = true;
                if (std::fabs(walk->fSpeed - u->GetSpeed() / 100.0f) > 1e-4f)
                    track.walkRateFollowsSpeed = false;
            }
        }
    }
    lua_State* L = scene.Lua();
    // Every route ends within the minute, the head-on pair's included.
    for (int i = 1; i <= 6; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "Walker%02d", i);
        lua_getglobal(L, "arrived");
        lua_getfield(L, -1, name);
        EXPECT_TRUE(lua_toboolean(L, -1)) << name << " did not finish its route";
        lua_pop(L, 2);
        CUnit* unit = manager.FindUnit(name);
        ASSERT_NE(unit, nullptr);
        AnimationController* animations = unit->GetAnimationController();
        EXPECT_EQ(animations->GetCurrent(), animations->FindAnimation("Idle")) << name;
        EXPECT_TRUE(animations->IsAnimationStarted("Idle")) << name;
    }
    EXPECT_TRUE(avoided) << "the head-on pair never turned away";
    EXPECT_TRUE(track.walkSeen);
    EXPECT_TRUE(track.walkRateFollowsSpeed) << "the walk's rate follows the unit's speed over its reference";
    // The collision test shrinks a crowded unit's radius (to 10 % before it slows down):
    // centres never come closer than that share of the two radii.
    EXPECT_GT(track.minPairDistance, 0.1f);
    RecordProperty("MinPairDistance", std::to_string(track.minPairDistance));
    std::printf("closest pair: %.3f of the two radii\n", track.minPairDistance);

    // The last frame with the units' debug overlay, kept as build output.
    scene.Draw("GrassCamera01");
    scene.Step(step);
    scene.Draw("GrassCamera01");
    IDirect3DSurface9* target = nullptr;
    ASSERT_TRUE(SUCCEEDED(Device()->GetRenderTarget(0, &target)));
    D3DXSaveSurfaceToFileA("units-walk-debug.png", D3DXIFF_PNG, target, nullptr, nullptr);
    const TestDevice::Pixels pixels = TestDevice::ReadSurface(Device(), target);
    target->Release();
    // The debug lines and texts are white or red over the green and brown meadow.
    int marked = 0;
    for (std::uint32_t c : pixels.data)
    {
        const int r = (c >> 16) & 255, g = (c >> 8) & 255, b = c & 255;
        marked += (r > 230 && g > 230 && b > 230) || (r > 200 && g < 60 && b < 60);
    }
    EXPECT_GT(marked, 200) << "the debug overlay is drawn";
}
