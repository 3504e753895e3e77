// Which Direct3D 9 state numbers exist, what a created or reset device holds in
// each, and the names the diagnostics print.
#pragma once

#include <d3d9.h>
#include <windows.h>

constexpr unsigned kKnownRenderStateCount = 69;
constexpr unsigned kDefinedRenderStateCount = 103;
constexpr unsigned kDefinedTextureStageTypeCount = 18;
constexpr unsigned kDefinedSamplerTypeCount = 13;

// The render states that the dumps and the self-test walk, in their order.
extern const DWORD kKnownRenderStates[kKnownRenderStateCount];
// Every render state Direct3D 9 defines, in number order.
extern const DWORD kDefinedRenderStates[kDefinedRenderStateCount];
// Texture-stage types Direct3D 9 defines (1 to 11, 22 to 24, 26 to 28, 32).
extern const DWORD kDefinedTextureStageTypes[kDefinedTextureStageTypeCount];
// Sampler types Direct3D 9 defines (1 to 13).
extern const DWORD kDefinedSamplerTypes[kDefinedSamplerTypeCount];

// Self-test name of a render state ("ZEnable"); "" for a state without one.
const char* RenderStateName(DWORD state);
// Self-test name of a texture-stage type ("ColorOp"); "" for a type without one.
const char* TextureStageTypeName(DWORD type);

// The values a created or reset device holds in every defined state; entries of
// undefined numbers are left alone. D3DRS_ZENABLE depends on whether the device has a
// depth buffer bound, D3DRS_POINTSIZE_MAX on the largest point size it supports.
void WriteRenderStateDefaults(DWORD (&states)[210], bool hasDepthBuffer, float maxPointSize);
void WriteTextureStageDefaults(DWORD (&values)[8 * 33]);
void WriteSamplerDefaults(DWORD (&values)[8 * 14]);
