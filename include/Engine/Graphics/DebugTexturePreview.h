// A developer's on-screen preview of an intermediate texture, placed and sized by
// tuning values so that it can be switched on and moved in the tuning editor.
#pragma once

#include <d3d9.h>

#include <string>

class TuningControl;

// Reads prefix + ".Enable" (nothing is drawn while it is 0), ".X", ".Y", ".Width",
// ".Height" and ".Alpha" (created with 200, 10, 300, 300 and 255 when missing; a
// prefix that ends in "." gets no second one) and draws the texture alpha-blended
// over that rectangle of the current render target.
void DrawDebugTexturePreview(TuningControl& control, IDirect3DTexture9* texture, const std::string& prefix);
