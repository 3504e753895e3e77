/*
 * Keeps a texture's creation parameters and makes the Direct3D texture from them on the first
 * GetTexture, and again after InvalidateDeviceObjects has dropped it.
 */
#include "Engine/Graphics/ManagedTexture.h"

#include "Engine/Graphics/ResourceManager.h"

CManagedTexture::CManagedTexture(UINT width, UINT height, UINT, D3DFORMAT format, DWORD usage, D3DPOOL pool)
    : m_Width(width), m_Height(height), m_Format(format), m_Usage(usage), m_Pool(pool),
      m_bManaged(pool == D3DPOOL_MANAGED)
{
}

CManagedTexture::~CManagedTexture()
{
    if (m_pTexture)
        m_pTexture->Release();
}

IDirect3DTexture9* CManagedTexture::GetTexture()
{
    if (!m_pTexture)
    {
        IDirect3DDevice9* device = CResourceManager::Instance()->GetDevice();
        // Without a device the result is D3DERR_INVALIDCALL, so m_LastResult explains a null
        // return in either case.
        m_LastResult = device ? device->CreateTexture(m_Width, m_Height, m_Levels, m_Usage, m_Format, m_Pool,
                                                      &m_pTexture, nullptr)
                              : D3DERR_INVALIDCALL;
        if (FAILED(m_LastResult))
            m_pTexture = nullptr;
    }
    return m_pTexture;
}

void CManagedTexture::InvalidateDeviceObjects()
{
    // Direct3D 9 refuses a device reset while default-pool resources are alive; managed ones
    // survive it.
    if (!m_bManaged && m_pTexture)
    {
        m_pTexture->Release();
        m_pTexture = nullptr;
    }
}
