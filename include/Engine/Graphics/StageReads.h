// What a draw's texturing reads. For the fixed-function stages, worked out from their
// blending states: the samplers they sample, the arguments their operations take and
// whether the texture factor is among them; for a pixel shader, the samplers it
// declares. The state cache holds back what nothing reads.
#pragma once

#include <d3d9.h>
#include <windows.h>

struct StageReads
{
    // Bit n: sampler n is sampled.
    unsigned samplers = 0;
    bool textureFactor = false;
};

// `stages` holds `typesPerStage` texture-stage values a stage; stages from
// `firstDisabledStage` on are off.
StageReads ReadsOfStages(const DWORD* stages, DWORD typesPerStage, DWORD firstDisabledStage);

// Whether an enabled stage's blending reads argument state `type` (a colour or alpha
// argument): only those its operation takes. Every other state counts as read.
bool StageReadsState(const DWORD* stage, DWORD type);

// The samplers a pixel shader of model 2.0 or later declares, from its byte code; every
// sampler for an earlier model or code that does not read as a shader.
unsigned DeclaredSamplers(const DWORD* code, unsigned count);
