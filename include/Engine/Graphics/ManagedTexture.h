// A single-level texture described at construction and created on the device when it
// is first asked for. Outside the managed pool it is released before a device reset
// and created again, with the same description, on its next use; its contents are
// then lost and the owner renders them again. Shared through its reference count.
#pragma once

#include <d3d9.h>
#include <windows.h>

#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Utils/RefCounter.h"

class CManagedTexture : public CDeviceObject, public RefCounter
{
public:
    // `levels` is ignored: the texture always has one level.
    CManagedTexture(UINT width, UINT height, UINT levels, D3DFORMAT format, DWORD usage, D3DPOOL pool);
    ~CManagedTexture() override;

    // The texture, created on first use; null when creation failed (see GetLastResult).
    // The pointer carries no reference of the caller's.
    IDirect3DTexture9* GetTexture();
    // Result of the latest creation attempt; 0 before the first.
    HRESULT GetLastResult() const { return m_LastResult; }

    void InvalidateDeviceObjects() override;

    UINT GetWidth() const { return m_Width; }
    UINT GetHeight() const { return m_Height; }
    D3DFORMAT GetFormat() const { return m_Format; }
    DWORD GetUsage() const { return m_Usage; }
    D3DPOOL GetPool() const { return m_Pool; }

private:
    IDirect3DTexture9* m_pTexture = nullptr;
    UINT m_Width;
    UINT m_Height;
    UINT m_Levels = 1;
    D3DFORMAT m_Format;
    DWORD m_Usage;
    D3DPOOL m_Pool;
    bool m_bManaged;
    HRESULT m_LastResult = S_OK;
};
