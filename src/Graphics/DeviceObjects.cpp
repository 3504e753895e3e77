// The registry of device objects and the device reset.
#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Graphics/ResourceManager.h"
#include "Engine/Utils/DXErrorString.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstring>

CDeviceObject::CDeviceObject()
{
    CResourceManager::Instance()->RegisterDeviceObject(this);
}

CDeviceObject::~CDeviceObject()
{
    CResourceManager::Instance()->UnregisterDeviceObject(this);
}

void CResourceManager::RegisterDeviceObject(CDeviceObject* object)
{
    m_DeviceObjects.push_back(object);
}

void CResourceManager::UnregisterDeviceObject(CDeviceObject* object)
{
    m_DeviceObjects.erase(std::remove(m_DeviceObjects.begin(), m_DeviceObjects.end(), object),
                          m_DeviceObjects.end());
}

void CResourceManager::InvalidateAllDeviceObjects()
{
    // By index: the list must not change during the walk, but a stray change must
    // not leave the loop with a dangling iterator either.
    for (std::size_t i = 0; i < m_DeviceObjects.size(); ++i)
        m_DeviceObjects[i]->InvalidateDeviceObjects();
}

bool CResourceManager::ResetDevice(D3DPRESENT_PARAMETERS* parameters)
{
    InvalidateAllDeviceObjects();
    const HRESULT hr = m_pDevice ? m_pDevice->Reset(parameters) : D3DERR_INVALIDCALL;
    if (FAILED(hr))
    {
        LogPrint(&g_Log, "FAILED to reset device: %s\n", DXGetErrorString(hr));
        Sleep(500);
        return false;
    }
    InitFromDevice(m_pDevice);
    ResendTransformsAndLights();
    return true;
}

const D3DCAPS9* CResourceManager::GetDeviceCaps()
{
    static D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    if (m_pDevice)
        m_pDevice->GetDeviceCaps(&caps);
    return &caps;
}
