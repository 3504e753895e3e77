// Comparing what a device holds in every defined state with expected values, for the
// tests of the state table and the state cache.
#pragma once

#include "Engine/Graphics/ResourceManager.h"

#include <d3d9.h>
#include <windows.h>

#include <string>
#include <vector>

// Every defined state of `device` that differs from the expected value, as readable
// lines; the arrays are laid out as the cache keeps them (unit × types + type).
std::vector<std::string> StateDifferences(IDirect3DDevice9* device,
                                          const DWORD (&render)[CResourceManager::kRenderStates],
                                          const DWORD (&stages)[CResourceManager::kTextureStageValues],
                                          const DWORD (&samplers)[CResourceManager::kSamplerValues]);
