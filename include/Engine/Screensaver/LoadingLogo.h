// The loading screen's logo: a loose "logo.jpg" in the program's folder stands in for
// the built-in picture.
#pragma once

#include <d3dx9.h>

#include <string>

// "logo.jpg" in `folder` (given with its trailing backslash), else the resource 104 of
// the program, through the resource manager (which refuses a picture whose header claims
// more than a picture may be). `info` receives the picture's own size.
HRESULT LoadLoadingLogo(const std::string& folder, D3DXIMAGE_INFO* info, IDirect3DTexture9** texture);
