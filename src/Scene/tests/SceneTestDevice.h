// A real Direct3D 9 HAL device on a hidden window for the scene tests that check
// what reaches the device (light slots, transforms). Shared by every test and bound
// to the resource manager, unless another test bound one first.
#pragma once

#include <d3d9.h>

namespace SceneTestDevice
{

// The device the resource manager is bound to; a shared one is created and bound when
// there is none yet. The calling test fails when no device can be had.
IDirect3DDevice9* Get();

} // namespace SceneTestDevice
