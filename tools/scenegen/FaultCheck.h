// Proves that the validator catches each kind of fault: every case breaks a
// copy of a good scene in one way and expects a fault naming that break.
#pragma once

#include "Scene.pb.h"

namespace scenegen
{
// Returns the number of cases that failed; prints one line per case.
int RunFaultChecks(const ScenePack::Scene& good);
} // namespace scenegen
