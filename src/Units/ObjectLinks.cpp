/*
 * Moves an object under a new parent while keeping its place in the world. A move is refused if it
 * would form a cycle, exceed the depth limit or need a matrix that has no inverse. All checks come
 * before the first write, so a refusal leaves the tree unchanged.
 */
#include "Engine/Units/ObjectLinks.h"

#include "Engine/Scene/Object.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <utility>
#include <vector>

// An object counts as below itself; a null object gives false.
bool IsSameOrBelow(const Object* object, const Object* ancestor)
{
    // The tree has no cycles (every link goes through ReparentKeepingWorld or the
    // loader), so the walk up ends at the root.
    for (const Object* o = object; o; o = o->GetParent())
        if (o == ancestor)
            return true;
    return false;
}

namespace
{

int DepthOf(const Object* object)
{
    int depth = 0;
    for (const Object* o = object; o && o->GetParent(); o = o->GetParent())
        ++depth;
    return depth;
}

// Levels below `object` (0 for a leaf), walked with an explicit stack.
int HeightOf(const Object* object)
{
    int height = 0;
    std::vector<std::pair<const Object*, int>> pending = {{object, 0}};
    while (!pending.empty())
    {
        const auto [o, level] = pending.back();
        pending.pop_back();
        height = std::max(height, level);
        for (const Object* child : o->GetChildren())
            pending.push_back({child, level + 1});
    }
    return height;
}

} // namespace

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
    // With the parent at depth 3 and two levels below the child, the deepest object would land at
    // 3 + 1 + 2 = 6.
    if (DepthOf(parent) + 1 + HeightOf(child) > kDeepestLinkedObject)
    {
        LogPrint(&g_Log, "%s refused: \"%s\" would hang deeper than %d levels.\n", caller,
                 child->GetName().c_str(), kDeepestLinkedObject);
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
    // Old world matrix times the inverse of the reference: with a local x of 2, an old parent at
    // 10 and a reference at 5, the new local x is 7.
    const D3DXMATRIX local = child->GetLocalMatrix() * parentWorld * inverse;
    child->SetLocalMatrix(&local);
    parent->AddChild(child);
    return true;
}
