// A unit with debug output that cannot plan its way: it reports that it is on its
// position, says so in its debug lines, and the overlay shows in red where it stands,
// where it could not get to and the way between.
#include "UnitTestScene.h"

#include "Engine/Text/DebugInfo.h"
#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include <gtest/gtest.h>

#include <lua.hpp>

#include <cmath>

using namespace UnitTest;

namespace
{

// Far beyond the meadow: no path leads there.
const char* const kLostScript = R"(
function Unit.Lost(self)
    self:OutputDebugInfo(true)
    self:FollowPath(50000, 40000, 0)
    arrivedAtOnce = self:OnPosition()
    while true do
        self = coroutine.yield()
    end
end
assert(Units:AddUnit("Walker01_Dummy", "Walker01", "Walker01", "Lost"))
)";

constexpr D3DCOLOR kRed = 0xFFFF0000;

bool Near(const DebugVertex& v, const D3DXVECTOR3& p)
{
    return std::fabs(v.x - p.x) < 0.01f && std::fabs(v.y - p.y) < 0.01f && std::fabs(v.z - p.z) < 0.01f;
}

// Whether the overlay's lines since `from` hold a red one between a and b (either way).
bool HasRedLine(const std::vector<DebugVertex>& vertices, std::size_t from, const D3DXVECTOR3& a,
                const D3DXVECTOR3& b)
{
    for (std::size_t i = from; i + 1 < vertices.size(); i += 2)
    {
        const DebugVertex& p = vertices[i];
        const DebugVertex& q = vertices[i + 1];
        if (p.diffuse == kRed && q.diffuse == kRed &&
            ((Near(p, a) && Near(q, b)) || (Near(p, b) && Near(q, a))))
            return true;
    }
    return false;
}

} // namespace

TEST(UnitPlanning, AFailedPathIsMarkedInRedOnTheOverlay)
{
    ASSERT_NE(Device(), nullptr);
    UnitScene scene(1);
    CDebugInfo* debug = CDebugInfo::Instance();
    // Lines an earlier test left would be cleared by the first step below, and an index
    // past them would then skip this test's own.
    debug->Clear();
    const std::size_t before = debug->GetWorldLines().GetVertexCount();
    ASSERT_TRUE(scene.Run(kLostScript));
    scene.Step(1.0f / 30.0f);

    lua_getglobal(scene.Lua(), "arrivedAtOnce");
    EXPECT_TRUE(lua_toboolean(scene.Lua(), -1)) << "a failed planning reports the unit on its position";
    lua_pop(scene.Lua(), 1);

    ASSERT_EQ(scene.Manager().GetUnits().size(), 1u);
    const D3DXVECTOR3 at = scene.Manager().GetUnits().front()->GetPosition();
    const D3DXVECTOR3 destination(50000, 40000, 0);
    const std::vector<DebugVertex>& lines = debug->GetWorldLines().GetVertices();
    // Each marker: a post of height 10 and four arms from its foot to the top, and the
    // cross between the arms' ends. (The unit's own debug figure is red too; only these
    // lines are looked for.)
    for (const D3DXVECTOR3& foot : {at, destination})
    {
        SCOPED_TRACE(testing::Message() << "marker at " << foot.x << ", " << foot.y);
        const D3DXVECTOR3 top(foot.x, foot.y, foot.z + 10);
        const D3DXVECTOR3 tips[4] = {{foot.x + 2.5f, foot.y, foot.z + 10},
                                     {foot.x - 2.5f, foot.y, foot.z + 10},
                                     {foot.x, foot.y + 2.5f, foot.z + 10},
                                     {foot.x, foot.y - 2.5f, foot.z + 10}};
        EXPECT_TRUE(HasRedLine(lines, before, foot, top)) << "the post";
        for (const D3DXVECTOR3& tip : tips)
            EXPECT_TRUE(HasRedLine(lines, before, foot, tip)) << "an arm";
        EXPECT_TRUE(HasRedLine(lines, before, tips[0], tips[1])) << "the cross";
        EXPECT_TRUE(HasRedLine(lines, before, tips[2], tips[3])) << "the cross";
    }
    EXPECT_TRUE(HasRedLine(lines, before, at, destination)) << "the way it could not go";
}
