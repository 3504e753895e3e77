#include "Engine/Units/ObjectLinks.h"

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

bool IsSameOrBelow(const Object* object, const Object* ancestor)
{
    // The tree has no cycles (every link goes through ReparentKeepingWorld or the
    // loader), so the walk up ends at the root.
    for (const Object* o = object; o; o = o->GetParent())
        if (o == ancestor)
            return true;
    return false;
}

bool ReparentKeepingWorld(Object* child, Object* parent, const D3DXMATRIX& reference, const char* caller)
{
    if (!child || !parent)
        return false;
    if (IsSameOrBelow(parent, child))
    {
        LogPrint(&g_Log, "%s refused: \"%s\" cannot go under itself or its own descendant \"%s\".\n", caller,
                 child->GetName().c_str(), parent->GetName().c_str());
        return false;
    }
    D3DXMATRIX inverse;
    if (!D3DXMatrixInverse(&inverse, nullptr, &reference))
    {
        LogPrint(&g_Log, "%s refused: the matrix of \"%s\" cannot be inverted.\n", caller,
                 parent->GetName().c_str());
        return false;
    }
    D3DXMATRIX parentWorld;
    D3DXMatrixIdentity(&parentWorld);
    if (child->GetParent())
        parentWorld = child->GetParent()->GetWorldMatrix();
    const D3DXMATRIX local = child->GetLocalMatrix() * parentWorld * inverse;
    child->SetLocalMatrix(&local);
    parent->AddChild(child);
    return true;
}
