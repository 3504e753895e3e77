// The speed and rotation profiles by their numbers: the trapezoid profile as a table,
// the manual acceleration's step per frame, and the rotation distances a script sets.
#include "UnitTestScene.h"

#include "Engine/Units/Unit.h"
#include "Engine/Units/UnitManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace UnitTest;

TEST(UnitMotion, TheTrapezoidProfileFollowsItsNumbers)
{
    struct Case
    {
        ProfileRecord record;
        float travelled, total, expected;
    };
    const Case cases[] = {
        // max 10, min 2, 4 to speed up and 4 to slow down over 20.
        {{10, 2, 4, 4}, 0, 20, 2},
        {{10, 2, 4, 4}, 2, 20, 6},
        {{10, 2, 4, 4}, 10, 20, 10},
        {{10, 2, 4, 4}, 18, 20, 6},
        {{10, 2, 4, 4}, 20, 20, 2},
        // Too short for both: the windows shrink in proportion (2 and 2 of 4).
        {{10, 2, 4, 4}, 1, 4, 4},
        {{10, 2, 4, 4}, 3, 4, 4},
        // Unequal windows over a short way: 1 and 3 of 4.
        {{10, 2, 1, 3}, 0.5f, 4, 6},
        // No windows at all: the top speed, and no division by zero.
        {{10, 2, 0, 0}, 0, 0, 10},
        {{10, 2, 0, 0}, 5, 20, 10},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message()
                     << c.travelled << " of " << c.total << " (A " << c.record.accelerationDist << ", D "
                     << c.record.decelerationDist << ")");
        EXPECT_NEAR(ProfileValue(c.record, c.travelled, c.total), c.expected, 1e-5f);
    }
}

namespace
{

const char* const kMotionScript = R"(
function Unit.Speed(self)
    self:SetUseAcceleration(true)
    self:SetAccelerationType("Manual")
    self:SetMaxSpeed(100) self:SetMinSpeed(0)
    self:SetAccelerationDist(50) self:SetDecelerationDist(25)
    self:SetSpeed(0) self:SetDestSpeed(100)
    local frame = 0
    while true do
        frame = frame + 1
        if frame == 40 then self:SetDestSpeed(0) end
        local p = self:GetPosition()
        self:FollowPath(p[1], p[2] + 500, p[3])
        self = coroutine.yield()
    end
end

function Unit.Turn(self)
    self:SetUseRotAcceleration(true)
    self:SetMaxRotSpeed(3) self:SetMinRotSpeed(1)
    self:SetRotAccelerationDist(rotationWindow) self:SetRotDecelerationDist(1)
    local p = self:GetPosition()
    self:TurnToPositionAtOnce(p[1] + 100, p[2], p[3])
    self = coroutine.yield()
    while true do
        self:TurnToPosition(p[1] - 100, p[2] + 1, p[3])
        self = coroutine.yield()
    end
end
)";

// The yaw steps of a unit turning half round, for a given rotation acceleration window.
std::vector<float> TurnSteps(float window)
{
    UnitScene scene(1);
    EXPECT_TRUE(scene.Run(kMotionScript));
    EXPECT_TRUE(scene.Run("rotationWindow = " + std::to_string(window)));
    EXPECT_TRUE(scene.Run("turner = Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Turn')"));
    CUnit* unit = scene.Manager().FindUnit("Walker01");
    std::vector<float> steps;
    if (!unit)
        return steps;
    scene.Step(1.0f / 30.0f);
    float last = unit->GetYaw();
    for (int frame = 0; frame < 4; ++frame)
    {
        scene.Step(1.0f / 30.0f);
        steps.push_back(std::fabs(unit->GetYaw() - last));
        last = unit->GetYaw();
    }
    return steps;
}

} // namespace

TEST(UnitMotion, ManualAccelerationAndRotationWindowsGiveTheirSteps)
{
    ASSERT_NE(Device(), nullptr);
    {
        UnitScene scene(1);
        ASSERT_TRUE(scene.Run(kMotionScript));
        ASSERT_TRUE(scene.Run("assert(Units:AddUnit('Walker01_Dummy', 'Walker01', 'Walker01', 'Speed'))"));
        CUnit* unit = scene.Manager().FindUnit("Walker01");
        ASSERT_NE(unit, nullptr);
        std::vector<float> speeds;
        for (int frame = 0; frame < 60; ++frame)
        {
            scene.Step(1.0f / 30.0f);
            speeds.push_back(unit->GetSpeed());
        }
        // Speeding up: R^2 / (2 x 50) = 100 a second, 3.33 a frame, up to 100.
        EXPECT_NEAR(speeds[5] - speeds[4], 100.0f / 30.0f, 1e-3f);
        EXPECT_FLOAT_EQ(speeds[38], 100.0f);
        // Braking over 25: twice as fast, down to 0 and no further.
        EXPECT_NEAR(speeds[40] - speeds[41], 200.0f / 30.0f, 1e-3f);
        EXPECT_FLOAT_EQ(speeds[59], 0.0f);
    }
    // Along the rotation profile the turn starts at the slowest rate within the window
    // and at the top rate without one.
    const std::vector<float> slow = TurnSteps(1.0f);
    const std::vector<float> fast = TurnSteps(0.0f);
    ASSERT_EQ(slow.size(), 4u);
    ASSERT_EQ(fast.size(), 4u);
    EXPECT_NEAR(slow[0], 1.0f / 30.0f, 2e-3f);
    EXPECT_GT(slow[1], slow[0]);
    EXPECT_NEAR(fast[0], 3.0f / 30.0f, 2e-3f);
    EXPECT_NEAR(fast[1], 3.0f / 30.0f, 2e-3f);
}
