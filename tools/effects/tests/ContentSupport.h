// What the effect content tests share: the embedded resources, one small device with a
// back buffer to read, and textures made of a function.
#pragma once

#include <d3d9.h>
#include <d3dx9.h>
#include <windows.h>

#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <vector>

// Edge of the device's square back buffer in pixels.
constexpr UINT kSize = 64;

std::string Upper(std::string text);
// The names of the program's RT_RCDATA resources.
std::vector<std::string> ResourceNames();
bool ReadResource(const std::string& name, std::string& text);

// The shared device (null when none could be made).
IDirect3DDevice9* Device();
// The back buffer as 0x00RRGGBB, row by row; also saved as a picture when a name is given.
std::vector<std::uint32_t> ReadBackBuffer(IDirect3DDevice9* device, const std::string& pngName);
// A managed A8R8G8B8 texture of size x size texels.
IDirect3DTexture9* MakeTexture(IDirect3DDevice9* device, UINT size,
                               const std::function<D3DCOLOR(UINT, UINT)>& texel);

// Replaces every "<lua>...</lua>" block by what it prints, with the shipped modules behind
// "require" and the given values behind "Variable" (0 for the rest); Lua errors are
// appended to `errors`. The renderer's own Lua host does this for materials; this
// minimal host opens the same libraries, so that the content is checked on its own.
std::string Expand(const std::string& text, const std::map<std::string, int>& variables,
                   std::vector<std::string>& errors);
