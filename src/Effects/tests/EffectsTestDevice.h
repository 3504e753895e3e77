// Helpers of the effect tests: the shared test device in a small hidden window (the
// tests check what reaches the device, not the screen) and loading a description.
#pragma once

#include "Engine/Effects/Effect.h"

#include <d3d9.h>

#include <string>
#include <vector>

namespace EffectsTest
{

// The shared device, bound to the resource manager; the test fails when there is none.
IDirect3DDevice9* Device();

// Loads a description from text into `effect` and returns the loader's messages.
std::vector<std::string> Load(const std::string& xml, Effect& effect);

// A description of one effect "Test" with one technique "T" around the given passes.
std::string Wrap(const std::string& passes);

} // namespace EffectsTest
