// The normalization cube map of the bound device: each texel of a 256 × 256 face holds
// the unit vector from the cube's centre through it, biased into colour. Made when the
// resource manager binds a device and released when it binds another one or none; a
// reset keeps it (it lives in D3DPOOL_MANAGED). A failed creation or fill is logged and
// leaves the device without one until the next device.
#pragma once

#include <d3d9.h>

class CNormalizationCube
{
public:
    CNormalizationCube() = default;
    CNormalizationCube(const CNormalizationCube&) = delete;
    CNormalizationCube& operator=(const CNormalizationCube&) = delete;
    ~CNormalizationCube() { Release(); }

    // Releases the cube of the device before and makes the one of `device` (none for null).
    void Bind(IDirect3DDevice9* device);
    void Release();
    // Null without a device, and after a failed creation or fill.
    IDirect3DCubeTexture9* Get() const { return m_pCube; }

private:
    bool Create(IDirect3DDevice9* device);
    bool Fill();

    IDirect3DCubeTexture9* m_pCube = nullptr;
};
