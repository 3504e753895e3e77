// Before any Windows header: wingdi.h defines GetCValue as a macro.
#include "Engine/Tuning/TuningControl.h"

#include "Engine/Graphics/DXUtil.h"
#include "Engine/Graphics/DebugTexturePreview.h"

// Draws the texture as an alpha-blended quad whose place, size and opacity come from tuning values
// named after the prefix.
void DrawDebugTexturePreview(TuningControl& control, IDirect3DTexture9* texture, const std::string& prefix)
{
    std::string name = prefix;
    // The empty test must come first, since back() on an empty string is undefined. "Shadow" and
    // "Shadow." both lead to "Shadow.Enable".
    if (name.empty() || name.back() != '.')
        name += ".";
    // The switch is read before the texture is tested, so its value is looked up even for a null
    // texture.
    if (*control.GetValue(name + "Enable") == 0.0f || !texture)
        return;
    const int x = static_cast<int>(*control.GetFloat(name + "X", 200.0f));
    const int y = static_cast<int>(*control.GetFloat(name + "Y", 10.0f));
    const int width = static_cast<int>(*control.GetFloat(name + "Width", 300.0f));
    const int height = static_cast<int>(*control.GetFloat(name + "Height", 300.0f));
    const float alpha = *control.GetFloat(name + "Alpha", 255.0f);
    // The value is a float the editor may push past a byte.
    const BYTE alphaByte = alpha >= 255.0f ? 255 : alpha <= 0.0f ? 0 : static_cast<BYTE>(alpha);

    IDirect3DDevice9* device = nullptr;
    if (FAILED(texture->GetDevice(&device)))
        return;
    // The size becomes far edges: the defaults give 200, 10, 500, 310.
    const RECT rect = {x, y, x + width, y + height};
    DXUtil::DrawQuad(device, rect, texture, alphaByte, D3DBLEND_SRCALPHA, D3DBLEND_INVSRCALPHA, true,
                     0xFFFFFFFF);
    // Balances the reference that GetDevice added.
    device->Release();
}
