// The deterministic global clock for scene tests: time moves only when a test sets it.
#pragma once

#include "Engine/Utils/Timer.h"

inline CTimer* TestClock()
{
    EnableDebugTimer();
    return GetGlobalTimer();
}
