// On-screen messages on a clock the test moves by hand.
#include <gtest/gtest.h>

#include "Engine/Screensaver/ScreenMessages.h"
#include "Engine/Utils/Timer.h"

namespace
{
// A clock that moves only when told to.
class CManualClock : public CTimer
{
public:
    double GetTime() override { return m_Time; }
    void SetTime(double time) override { m_Time = time; }
    double m_Time = 0.0;
};

ScreenMessage Message(const char* text, float delay, float duration)
{
    ScreenMessage message;
    message.text = text;
    message.delay = delay;
    message.duration = duration;
    // The base alpha. The fades scale it, so 0.8 is the most a drawn message shows in these tests.
    message.colour[3] = 0.8f;
    return message;
}
} // namespace

TEST(ScreenMessages, FadeInStayFadeOutAndRemoval)
{
    CManualClock clock;
    ScreenMessages list(&clock);
    list.Add(Message("seven", 0.0f, 7.0f));
    // Times must rise, because a removed message does not come back. A fade lasts 0.25 s: at 0.125
    // s half of 0.8 gives 0.4, and at 6.875 s the remaining 0.125 s gives 0.4 again. At 0.0 the
    // alpha is 0 and nothing is drawn, yet the message must survive for the next step.
    const struct
    {
        double time;
        int drawn;
        float alpha;
    } steps[] = {{0.0, 0, 0.0f},   {0.125, 1, 0.4f}, {0.25, 1, 0.8f}, {3.0, 1, 0.8f},
                 {6.875, 1, 0.4f}, {7.0, 0, 0.0f},   {7.01, 0, 0.0f}};
    for (const auto& step : steps)
    {
        clock.m_Time = step.time;
        const auto placed = list.Update();
        ASSERT_EQ(static_cast<int>(placed.size()), step.drawn) << step.time;
        if (step.drawn)
        {
            EXPECT_NEAR(placed[0].alpha, step.alpha, 1e-4f) << step.time;
        }
    }
    EXPECT_TRUE(list.m_Messages.empty());
}

TEST(ScreenMessages, ShortMessageFadesBothWaysAndShadowOffset)
{
    CManualClock clock;
    ScreenMessages list(&clock);
    list.m_fShadowX = 2.0f;
    list.m_fShadowY = 3.0f;
    ScreenMessage message = Message("short", 0.0f, 0.4f);
    message.x = 100.0f;
    message.y = 50.0f;
    list.Add(message);
    clock.m_Time = 0.2; // fading in (0.2 / 0.25) and out ((0.4 - 0.2) / 0.25) at once
    const auto placed = list.Update();
    ASSERT_EQ(placed.size(), 1u);
    // Base alpha times both fades: 0.8 * (0.2 / 0.25) * (0.2 / 0.25) = 0.512.
    EXPECT_NEAR(placed[0].alpha, 0.8f * 0.8f * 0.8f, 1e-4f);
    EXPECT_FLOAT_EQ(placed[0].x, 100.0f);
    // The placed position stays at the message's own x, while the text moves back by the shadow
    // offset: 100 - 2 and 50 - 3.
    EXPECT_FLOAT_EQ(placed[0].textX, 98.0f);
    EXPECT_FLOAT_EQ(placed[0].textY, 47.0f);
    // Update also writes the alpha back into the message as an integer, cut rather than rounded:
    // 130.56 becomes 130.
    EXPECT_EQ(list.m_Messages[0].opacity, static_cast<int>(0.512f * 255.0f));
}

TEST(ScreenMessages, DelayedMessagesWaitAndAgingMovesEveryStart)
{
    CManualClock clock;
    ScreenMessages list(&clock);
    list.Add(Message("later", 1.0f, 2.0f));
    EXPECT_TRUE(list.Update().empty());
    EXPECT_EQ(list.m_Messages.size(), 1u);
    // The clock stays at 0, so only the moved start brings the message past its 1 s delay.
    list.Age(1.5f); // now 0.5 s into its life
    const auto placed = list.Update();
    ASSERT_EQ(placed.size(), 1u);
    EXPECT_NEAR(placed[0].alpha, 0.8f, 1e-4f);
}

TEST(ScreenMessages, TwoEndingTogetherGoInTwoDraws)
{
    CManualClock clock;
    ScreenMessages list(&clock);
    list.Add(Message("a", 0.0f, 1.0f));
    list.Add(Message("b", 0.0f, 1.0f));
    clock.m_Time = 2.0;
    // Both are past their end at 2.0 s, but one call removes just one of them.
    list.Update();
    EXPECT_EQ(list.m_Messages.size(), 1u);
    list.Update();
    EXPECT_TRUE(list.m_Messages.empty());
}
