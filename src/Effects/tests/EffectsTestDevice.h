// The real Direct3D 9 device the effect tests build shaders on and apply passes to:
// one small window and a HAL device bound to the resource manager, shared by all tests.
#pragma once

#include <d3d9.h>

#include "Engine/Effects/Effect.h"

#include <string>
#include <vector>

namespace EffectsTest
{

// The shared device (created on first use); the test fails when there is none.
IDirect3DDevice9* Device();

// Loads a description from text into `effect` and returns the loader's messages.
std::vector<std::string> Load(const std::string& xml, Effect& effect);

// A description of one effect "Test" with one technique "T" around the given passes.
std::string Wrap(const std::string& passes);

} // namespace EffectsTest
