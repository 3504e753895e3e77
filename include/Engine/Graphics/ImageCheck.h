// The one gate before D3DX decodes a picture: the size its header claims is checked
// against kLargestImageSide, kLargestImageBytes and the device's largest texture
// (see Engine/Utils/ImageHeader.h). Files and resources are read into memory here and
// checked as bytes, so what is checked is what is decoded.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

// ImageClaimRefusal with the side limited further by the device's MaxTextureWidth and
// MaxTextureHeight (none when `device` is null) and by `largestSide` (0: none): empty
// when the picture may be decoded.
std::string ImageRefusalForDevice(IDirect3DDevice9* device, const void* data, std::size_t size,
                                  unsigned largestSide = 0);
// The same with the log line of CheckImageClaim; false when refused.
bool ImageFitsDevice(IDirect3DDevice9* device, const void* data, std::size_t size, const char* what,
                     const std::string& name);
// The whole file, refused (false, with a log line) when it cannot be read or is larger
// than a picture may be; false without a line when it does not exist.
bool ReadImageFile(const std::string& path, std::vector<unsigned char>& bytes, const char* what);
// Every hand-over of a picture's bytes to a D3DX decoder by the resource manager's
// creation and the scene's maps is counted: a loader decodes a picture once, and tests
// see that by the count.
void CountImageDecode();
unsigned long long ImageDecodeCount();
// The bytes of the RCDATA resource `name` of `module` (null: the program).
bool FindImageResource(HMODULE module, const char* name, const void** data, std::size_t* size);
