// Float colours as the bytes of a D3DCOLOR, as every pass of the render core packs
// its clear, tint and texture-factor colours.
#pragma once

#include <d3d9.h>
#include <windows.h>

// 255 for 1 or more, 0 for 0 or less, else the truncation of value × 255 + 0.5.
inline BYTE ColorByteFromFloat(float value)
{
    if (value >= 1.0f)
        return 255;
    if (value <= 0.0f)
        return 0;
    return static_cast<BYTE>(value * 255.0f + 0.5f);
}

// Alpha, red, green, blue from the high byte down.
inline D3DCOLOR D3DColorFromFloats(float red, float green, float blue, float alpha)
{
    return D3DCOLOR_ARGB(ColorByteFromFloat(alpha), ColorByteFromFloat(red), ColorByteFromFloat(green),
                         ColorByteFromFloat(blue));
}
