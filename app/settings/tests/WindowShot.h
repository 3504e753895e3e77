// What a window shows on the screen, read back and kept as a PNG file.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

struct ScreenPixels
{
    int width = 0;
    int height = 0;
    std::vector<std::uint32_t> data; // 0x00RRGGBB, rows from the top
};

// The screen's pixels under `rect` (screen coordinates).
ScreenPixels ReadScreen(const RECT& rect);
// An 8-bit RGB PNG file; false when it cannot be written.
bool WritePng(const std::string& path, const ScreenPixels& pixels);
