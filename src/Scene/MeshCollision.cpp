// A mesh's ray test and its optional collision tree.
#include "Engine/Scene/CollisionTree.h"
#include "Engine/Scene/Mesh.h"

bool Mesh::IntersectRay(D3DXVECTOR3* hit, int* face, const D3DXVECTOR3* origin, const D3DXVECTOR3* direction,
                        const D3DXMATRIX* world) const
{
    if (!m_CollisionTree.root.IsEmpty())
        return m_CollisionTree.IntersectRay(hit, origin, direction, world);
    return IntersectMeshRay(*this, hit, face, origin, direction, world);
}

bool Mesh::IntersectRay(const RayQuery& query) const
{
    return IntersectRay(query.hit, query.face, query.origin, query.direction, query.world);
}

void Mesh::BuildCollisionTree()
{
    // A fresh tree each time: positions of an earlier build would only be held twice.
    m_CollisionTree = CollisionTree();
    m_CollisionTree.Build(*this);
}

void Mesh::DrawCollisionTree(const D3DXMATRIX* m) const
{
    m_CollisionTree.root.Draw(m);
}
