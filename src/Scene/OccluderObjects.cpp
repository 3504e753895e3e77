// Occluders given as scene objects: the quad is the box of the object's first mesh.
#include "Engine/Scene/GeomObject.h"
#include "Engine/Scene/Mesh.h"
#include "Engine/Scene/OccluderVolumes.h"
#include "Engine/Utils/Log.h"

bool COccluderManager::AddOccluder(GeomObject* object)
{
    if (!object || object->GetMeshCount() == 0)
    {
        LogPrint(&g_Log, "Occluder \"%s\" has no mesh and hides nothing\n",
                 object ? object->GetName().c_str() : "");
        return false;
    }
    D3DXMATRIX identity;
    D3DXMatrixIdentity(&identity);
    D3DXVECTOR3 boxMin, boxMax;
    const Mesh* mesh = object->GetMesh(0);
    mesh->GetBoundingBoxMin(&boxMin, &identity);
    mesh->GetBoundingBoxMax(&boxMax, &identity);
    AddOccluder(object, boxMin, boxMax);
    return true;
}
