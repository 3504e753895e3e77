// The screensaver's own power management: after the times of the active power plan
// it blanks the monitor and, when the plan says so, puts the machine to sleep.
#pragma once

#include <windows.h>
// powrprof.h has no include guard: a file that includes this header must not include it again.
#include <powrprof.h>

struct PowerTimeouts
{
    int MonitorOff; // seconds until the monitor is blanked, 0 = never
    int Suspend;    // seconds until the machine is put to sleep, 0 = never
};

// The time-outs of a user power policy, the DC ones on battery. A suspend time-out is
// taken only when the idle action of the plan is sleep: a plan whose idle action is
// nothing (or anything else) must never be overruled by the screensaver.
PowerTimeouts ChoosePowerTimeouts(const USER_POWER_POLICY& policy, bool onBattery);
