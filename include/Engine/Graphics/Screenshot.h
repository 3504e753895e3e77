// Saving what the monitor shows as a JPEG file.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include <string>

// The first free numbered name for a screenshot: "<My Pictures>\<prefix> Screenshot 01.jpg",
// 02 and so on up to 999, which is reused when every number is taken. Falls back to
// "C:\" when the pictures folder is unknown.
std::string FindScreenshotFileName(const char* namePrefix);

// Saves the front buffer of `adapter` (swap chain `adapter` of a multihead device, else
// swap chain 0) at the adapter's display-mode size to `fileName`, or, when that is
// null, to FindScreenshotFileName(namePrefix). Never throws: a failure is logged and
// returned, so that a window procedure or the render loop can carry on.
HRESULT Screenshot(UINT adapter, bool multihead, IDirect3DDevice9* device, const char* namePrefix,
                   const char* fileName);
