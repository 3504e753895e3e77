// The framework's decision rules, each as a table: the testing switch, the usage
// heartbeat, the power-plan time-outs and the mode order.
#include <windows.h>

#include <gtest/gtest.h>

#include <climits>
#include <cstdlib>
#include <string>

#include "Engine/D3DApplication/D3DApplication.h"
#include "Engine/D3DApplication/PowerPolicy.h"
#include "Engine/Utils/Log.h"
#include "TestApp.h"

namespace
{
TEST(TestingModeSwitch, ReadsThreeNumbersAnywhereInTheLine)
{
    struct Case
    {
        const char* line;
        bool on;
        int shots, firstDelay, interval;
    };
    // A row that is on needs three numbers split by commas. The name must be in capitals, yet it
    // may directly follow another character, as in "x/TESTINGMODE=0,0,0". A number too large for
    // an int is held at INT_MAX, and an incomplete first switch does not stop a complete one
    // further on from being found: "1,2" is passed over and 4, 5, 6 are read.
    const Case cases[] = {
        {"/TESTINGMODE=3,10,5", true, 3, 10, 5},
        {"/w /TESTINGMODE=3,2,1 /x", true, 3, 2, 1},
        {"x/TESTINGMODE=0,0,0", true, 0, 0, 0},
        {"/TESTINGMODE=3,10", false, 0, 0, 0},
        {"/testingmode=3,10,5", false, 0, 0, 0},
        {"/TESTINGMODE=a,1,2", false, 0, 0, 0},
        {"/TESTINGMODE=99999999999,1,2", true, INT_MAX, 1, 2},
        {"/TESTINGMODE=1,2 /TESTINGMODE=4,5,6", true, 4, 5, 6},
        {"", false, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Fresh zeros for each row, so that numbers from an earlier match cannot make a later row
        // pass.
        int shots = 0, firstDelay = 0, interval = 0;
        EXPECT_EQ(ParseTestingMode(c.line, &shots, &firstDelay, &interval), c.on) << c.line;
        EXPECT_EQ(shots, c.shots) << c.line;
        EXPECT_EQ(firstDelay, c.firstDelay) << c.line;
        EXPECT_EQ(interval, c.interval) << c.line;
    }
}

// A command line of Windows' full length is scanned without recursion or trouble.
TEST(TestingModeSwitch, LongCommandLines)
{
    const std::string padding(32000, 'x');
    int shots = 0, firstDelay = 0, interval = 0;
    EXPECT_TRUE(ParseTestingMode(padding + " /TESTINGMODE=7,8,9", &shots, &firstDelay, &interval));
    EXPECT_EQ(shots, 7);
    EXPECT_EQ(interval, 9);
    // The digits never reach a comma, so the second number is missing and the switch is refused,
    // however long the first one is.
    EXPECT_FALSE(ParseTestingMode("/TESTINGMODE=" + std::string(32000, '1'), &shots, &firstDelay, &interval));
}

TEST(TestingModeSwitch, TheLogSaysWhatTheRunMadeOfIt)
{
    // The text has to match the logged line to the letter, closing newline included, because the
    // table compares whole strings.
    const std::string ignored =
        "Testing mode switch ignored: it needs three whole numbers, as in /TESTINGMODE=3,10,5\n";
    const struct
    {
        std::string line;
        std::string logged;
    } cases[] = {
        {"/TESTINGMODE=3,10,5", "Testing mode: 3 pictures, the first after 10 s, then every 5 s\n"},
        {"/TESTINGMODE=99999999999,0,0",
         "Testing mode: 2147483647 pictures, the first after 0 s, then every 0 s\n"},
        {"/TESTINGMODE=-1,2,3", ignored},
        {"/TESTINGMODE=3,10", ignored},
        {"/TESTINGMODE=", ignored},
        {"/TESTINGMODE", ignored},
        {"/TESTINGMODE=x,y,z " + std::string(30000, 'q'), ignored},
        {"/testingmode=3,10,5", ""},
        {"/s", ""},
        {"", ""},
    };
    // One row is over 30000 characters long, so a failure prints just the first 40 of them.
    for (const auto& c : cases)
        EXPECT_EQ(DescribeTestingSwitch(c.line), c.logged) << c.line.substr(0, 40);
}

TEST(UsageHeartbeat, EventEveryFiveMinutesScreenViewAfterHalfAnHour)
{
    // Both limits are exclusive: exactly 300 s still gives None and exactly 1800 s still gives
    // Event, while half a second more moves on to the next action. A single action comes back, so
    // past 1800 s ScreenView takes the place of Event.
    const struct
    {
        double seconds;
        HeartbeatAction action;
    } cases[] = {
        {0.0, HeartbeatAction::None},          {300.0, HeartbeatAction::None},
        {300.5, HeartbeatAction::Event},       {1800.0, HeartbeatAction::Event},
        {1800.5, HeartbeatAction::ScreenView}, {86400.0, HeartbeatAction::ScreenView},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ChooseHeartbeat(c.seconds), c.action) << c.seconds;
}

TEST(PowerPlan, SuspendsOnlyWhenTheIdleActionIsSleep)
{
    struct Case
    {
        POWER_ACTION acAction, dcAction;
        bool onBattery;
        int monitorOff, suspend;
    };
    // The power source selects both the action and the time-outs. With None on mains and Sleep on
    // battery, suspend is 0 on mains but 300 on battery. The monitor time-out is independent of
    // the action, and Hibernate and ShutdownOff give a suspend time of 0 just as None does.
    const Case cases[] = {
        {PowerActionSleep, PowerActionSleep, false, 600, 1800},
        {PowerActionSleep, PowerActionSleep, true, 120, 300},
        {PowerActionNone, PowerActionSleep, false, 600, 0},
        {PowerActionNone, PowerActionSleep, true, 120, 300},
        {PowerActionHibernate, PowerActionHibernate, false, 600, 0},
        {PowerActionShutdownOff, PowerActionShutdownOff, true, 120, 0},
    };
    for (const Case& c : cases)
    {
        USER_POWER_POLICY policy = {};
        policy.IdleAc.Action = c.acAction;
        // The four time-outs all differ, so a value taken from the wrong power source or the wrong
        // field shows up as a wrong number.
        policy.IdleDc.Action = c.dcAction;
        policy.IdleTimeoutAc = 1800;
        policy.IdleTimeoutDc = 300;
        policy.VideoTimeoutAc = 600;
        policy.VideoTimeoutDc = 120;
        const PowerTimeouts timeouts = ChoosePowerTimeouts(policy, c.onBattery);
        EXPECT_EQ(timeouts.MonitorOff, c.monitorOff) << c.acAction << " " << c.onBattery;
        EXPECT_EQ(timeouts.Suspend, c.suspend) << c.acAction << " " << c.onBattery;
    }
}

TEST(DisplayModes, SortBySizeThenDeeperFormatLast)
{
    D3DDISPLAYMODE modes[] = {
        {1024, 768, 0, D3DFMT_X8R8G8B8}, {800, 600, 0, D3DFMT_X8R8G8B8}, {1024, 768, 0, D3DFMT_R5G6B5},
        {1024, 600, 0, D3DFMT_X8R8G8B8}, {640, 480, 0, D3DFMT_R5G6B5},
    };
    // qsort promises no order for entries that compare equal, so the comparison itself must
    // separate the two 1024x768 modes by format.
    std::qsort(modes, 5, sizeof(D3DDISPLAYMODE), CompareDisplayModes);
    // Width decides first, then height: 1024x600 follows 800x600 but precedes 1024x768. For equal
    // sizes the 16-bit format precedes the 32-bit one.
    const UINT expected[][3] = {{640, 480, D3DFMT_R5G6B5},
                                {800, 600, D3DFMT_X8R8G8B8},
                                {1024, 600, D3DFMT_X8R8G8B8},
                                {1024, 768, D3DFMT_R5G6B5},
                                {1024, 768, D3DFMT_X8R8G8B8}};
    for (int i = 0; i < 5; ++i)
    {
        EXPECT_EQ(modes[i].Width, expected[i][0]) << i;
        EXPECT_EQ(modes[i].Height, expected[i][1]) << i;
        EXPECT_EQ(static_cast<UINT>(modes[i].Format), expected[i][2]) << i;
    }
}

TEST(DisplayModes, WorkingListKeepsOneEntryPerSizeAndFormatAndStopsWhenFull)
{
    D3DDISPLAYMODE list[kMaxWorkingModes] = {};
    unsigned count = 0;
    bool full = false;
    // Each dimension has its own minimum, 640 and 480; being one pixel short in either is enough
    // to be refused.
    EXPECT_FALSE(AddWorkingMode(list, count, {639, 480, 60, D3DFMT_X8R8G8B8}, &full));
    EXPECT_FALSE(AddWorkingMode(list, count, {640, 479, 60, D3DFMT_X8R8G8B8}, &full));
    EXPECT_TRUE(AddWorkingMode(list, count, {640, 480, 60, D3DFMT_X8R8G8B8}, &full));
    // The refresh rate does not make a mode distinct, so 75 Hz repeats the 60 Hz entry; the next
    // call differs in format and is added.
    EXPECT_FALSE(AddWorkingMode(list, count, {640, 480, 75, D3DFMT_X8R8G8B8}, &full));
    EXPECT_TRUE(AddWorkingMode(list, count, {640, 480, 75, D3DFMT_R5G6B5}, &full));
    EXPECT_EQ(count, 2u);
    // The entry was offered with 60 Hz but is stored with 0.
    EXPECT_EQ(list[0].RefreshRate, 0u);
    EXPECT_FALSE(full);

    // Each width is new, so each call adds one entry and the loop ends once count reaches the
    // limit. Taking the last free slot does not yet raise the flag.
    for (UINT width = 700; count < kMaxWorkingModes; ++width)
        AddWorkingMode(list, count, {width, 600, 60, D3DFMT_X8R8G8B8}, &full);
    EXPECT_FALSE(full);
    // The flag goes up when a new mode finds no room, and count stays at the limit.
    EXPECT_FALSE(AddWorkingMode(list, count, {5000, 600, 60, D3DFMT_X8R8G8B8}, &full));
    EXPECT_TRUE(full);
    EXPECT_EQ(count, kMaxWorkingModes);
}
} // namespace
