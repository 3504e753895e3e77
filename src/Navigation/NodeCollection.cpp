// Named node lists of the net: spawn and target areas for scripts.
#include "Engine/Navigation/RegularNet.h"

#include "Engine/Utils/Log.h"

#include <cstdlib>

// A node exactly on the radius counts. Nodes already in the list are added again, which makes
// GetRandomNode pick them more often.
void NodeCollection::AddNodesInRadius(float radius, const D3DXVECTOR3& position)
{
    for (int i = 0; i < m_pOwner->GetNodeCount(); ++i)
    {
        NetNode* node = m_pOwner->GetListedNode(i);
        D3DXVECTOR3 d = node->GetPosition() - position;
        if (D3DXVec3Length(&d) <= radius)
            m_Nodes.push_back(node);
    }
}

void NodeCollection::AddNodes(GeomObject*)
{
    LogPrint(&g_Log, "NodeCollection::AddNodes(GeomObject* _pAreaBoundingBox) not implemented. \n");
}

NetNode* NodeCollection::GetRandomNode() const
{
    // The early return also keeps the modulo below from dividing by zero.
    if (m_Nodes.empty())
        return nullptr;
    return m_Nodes[static_cast<std::size_t>(std::rand()) % m_Nodes.size()];
}

// Does not look for an existing name; with duplicates, FindNodeCollection returns the one created
// first. The pointer stays valid as the vector grows, since each collection is a separate heap
// object.
NodeCollection* RegularNet::CreateNodeCollection(const std::string& name)
{
    m_collections.push_back(std::make_unique<NodeCollection>(this, name));
    return m_collections.back().get();
}

NodeCollection* RegularNet::FindNodeCollection(const std::string& name) const
{
    for (const auto& c : m_collections)
        if (c->GetName() == name)
            return c.get();
    return nullptr;
}

NodeCollection* RegularNet::FindOrCreateCollection(const std::string& name)
{
    NodeCollection* c = FindNodeCollection(name);
    return c ? c : CreateNodeCollection(name);
}

void RegularNet::AddNodeToCollection(const std::string& name, NetNode* node)
{
    FindOrCreateCollection(name)->AddNode(node);
}

// The collection is created even when no node lies within the radius.
void RegularNet::AddNodesInRadiusToCollection(const std::string& name, float radius,
                                              const D3DXVECTOR3& position)
{
    FindOrCreateCollection(name)->AddNodesInRadius(radius, position);
}

void RegularNet::AddAreaToCollection(const std::string& name, GeomObject* area)
{
    FindOrCreateCollection(name)->AddNodes(area);
}

// Unlike the adding methods this creates nothing: an unknown name and an empty collection both
// give null.
NetNode* RegularNet::GetRandomNodeOfCollection(const std::string& name) const
{
    NodeCollection* c = FindNodeCollection(name);
    return c ? c->GetRandomNode() : nullptr;
}

// Destroys the collections, so pointers obtained from the create and find methods must not be used
// afterwards.
void RegularNet::ClearNodeCollections()
{
    m_collections.clear();
}
