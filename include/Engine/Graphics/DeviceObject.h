// Base of every object that holds Direct3D resources a device reset destroys.
// Construction registers the object with the resource manager, destruction takes it
// off again; before a reset (and at shut-down) the manager tells every registered
// object, in registration order, to let go of those resources. Nothing tells it to
// make them again: each object re-creates what it needs on its next use.
#pragma once

class CDeviceObject
{
public:
    CDeviceObject();
    CDeviceObject(const CDeviceObject&) = delete;
    CDeviceObject& operator=(const CDeviceObject&) = delete;
    virtual ~CDeviceObject();

    // Releases the D3DPOOL_DEFAULT resources and marks the object so that it makes
    // them again on its next use. May come several times in a row; must not construct
    // or destroy device objects (the registry is being walked).
    virtual void InvalidateDeviceObjects() = 0;
};
