// The registry of device objects: everything holding resources that a device reset
// destroys, told in registration order to let go of them.
#pragma once

#include <cstddef>
#include <vector>

class CDeviceObject;

class CDeviceObjectRegistry
{
public:
    void Register(CDeviceObject* object);
    void Unregister(CDeviceObject* object);
    // Tells every registered object, first registered first, to release its resources.
    void InvalidateAll();
    std::size_t Count() const { return m_Objects.size(); }

private:
    std::vector<CDeviceObject*> m_Objects;
};
