// Symbolic names of Direct3D and Windows result codes for log lines.
#pragma once

#include <windows.h>

// "D3DERR_INVALIDCALL", "E_FAIL", ...; a code without a name as "0x%08X". The text
// stays valid until at least seven further calls on the same thread.
const char* DXGetErrorString(HRESULT hr);
