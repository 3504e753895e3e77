// The update cost of scripted units: 10 and 100 walkers cross the meadow to random
// places for 20 s of scene time at 30 frames a second; the manager's update (scripts,
// movement, collision tests, animations) is timed and divided by units and frames.
#include "UnitTestScene.h"

#include "Engine/Units/UnitManager.h"

#include <windows.h>

#include <cstdio>

namespace
{

const char* const kScript = R"(
function Unit.Roam(self)
    self:AddMeshAnimation("Walk", 0, 30)
    self:AddSpeedDependentAnimation("Walk", 100)
    self:SetSpeed(100)
    self:AllowAvoidingCollisions(true)
    self:StartUnblockedAnimation("Walk", -1, false, false)
    while true do
        local target = self:GetRandomSurfacePosition()
        if target then
            repeat
                self:FollowPath(target[1], target[2], target[3])
                self = coroutine.yield()
            until self:OnPosition()
        else
            self = coroutine.yield()
        end
    end
end
for i = 1, Count do
    local name = string.format("Walker%02d", i)
    Units:AddUnit(name .. "_Dummy", name, name, "Roam")
end
)";

double Seconds(const LARGE_INTEGER& a, const LARGE_INTEGER& b, const LARGE_INTEGER& frequency)
{
    return static_cast<double>(b.QuadPart - a.QuadPart) / static_cast<double>(frequency.QuadPart);
}

} // namespace

int main()
{
    if (!UnitTest::Device())
        return 1;
    LARGE_INTEGER frequency;
    QueryPerformanceFrequency(&frequency);
    for (int count : {10, 100})
    {
        UnitTest::UnitScene scene(count);
        scene.Run("Count = " + std::to_string(count));
        if (!scene.Run(kScript))
            return 1;
        const int frames = 600;
        double total = 0.0;
        for (int frame = 0; frame < frames; ++frame)
        {
            LARGE_INTEGER start, end;
            QueryPerformanceCounter(&start);
            scene.Step(1.0f / 30.0f);
            QueryPerformanceCounter(&end);
            total += Seconds(start, end, frequency);
        }
        std::printf("%3d units: %zu created, %.2f ms a frame, %.1f us per unit per frame\n", count,
                    scene.Manager().GetUnits().size(), total / frames * 1000.0, total / frames / count * 1e6);
    }
    return 0;
}
