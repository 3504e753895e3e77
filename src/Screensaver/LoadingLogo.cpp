/*
 * Loads the loading screen's picture, preferring logo.jpg in the given folder and falling back to
 * the image resource inside the program when that file cannot be loaded.
 */
#include "Engine/Screensaver/LoadingLogo.h"

#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/Log.h"

namespace
{
constexpr int kLogoResource = 104;
} // namespace

HRESULT LoadLoadingLogo(const std::string& folder, D3DXIMAGE_INFO* info, IDirect3DTexture9** texture)
{
    CResourceManager* manager = CResourceManager::Instance();
    // The name is appended as is, so the folder must end with a separator.
    const std::string file = folder + "logo.jpg";
    // NONPOW2 keeps the picture's real size, and the managed pool lets the texture survive a
    // device reset.
    HRESULT hr = manager->CreateTextureFromFileEx(file.c_str(), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
                                                  D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0,
                                                  info, nullptr, texture);
    if (FAILED(hr))
        hr = manager->CreateTextureFromResourceEx(
            nullptr, MAKEINTRESOURCEA(kLogoResource), D3DX_DEFAULT_NONPOW2, D3DX_DEFAULT_NONPOW2, 1, 0,
            D3DFMT_UNKNOWN, D3DPOOL_MANAGED, D3DX_DEFAULT, D3DX_DEFAULT, 0, info, nullptr, texture);
    return hr;
}
