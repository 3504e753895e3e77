// Proves that the validator catches each kind of fault: every case breaks a
// copy of a good scene in one way and expects a fault naming that break.
#pragma once

#include <string>
#include <vector>

#include "Scene.pb.h"

namespace scenegen
{
// Returns the number of cases that failed; prints one line per case.
int RunFaultChecks(const ScenePack::Scene& good);

// Whether one of `faults` names the break `expected`: prints the case `what` as caught
// or not, and every fault found when it was not. Shared by the checks of broken input.
bool ReportBreakCaught(const char* what, const char* expected, const std::vector<std::string>& faults);
} // namespace scenegen
