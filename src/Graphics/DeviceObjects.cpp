// The registry of device objects.
#include "DeviceObjects.h"

#include "Engine/Graphics/DeviceObject.h"
#include "Engine/Graphics/ResourceManager.h"

#include <algorithm>

CDeviceObject::CDeviceObject()
{
    CResourceManager::Instance()->RegisterDeviceObject(this);
}

CDeviceObject::~CDeviceObject()
{
    CResourceManager::Instance()->UnregisterDeviceObject(this);
}

void CDeviceObjectRegistry::Register(CDeviceObject* object)
{
    m_Objects.push_back(object);
}

void CDeviceObjectRegistry::Unregister(CDeviceObject* object)
{
    m_Objects.erase(std::remove(m_Objects.begin(), m_Objects.end(), object), m_Objects.end());
}

void CDeviceObjectRegistry::InvalidateAll()
{
    // By index: the list must not change during the walk, but a stray change must
    // not leave the loop with a dangling iterator either.
    for (std::size_t i = 0; i < m_Objects.size(); ++i)
        m_Objects[i]->InvalidateDeviceObjects();
}
