// A real Direct3D 9 HAL device on a hidden window for the scene tests that check
// what reaches the device (light slots, transforms). Shared by every test and bound
// to the resource manager.
#pragma once

#include <d3d9.h>

namespace SceneTestDevice
{

// The shared device, created on first use; the calling test fails when there is none.
IDirect3DDevice9* Get();

} // namespace SceneTestDevice
