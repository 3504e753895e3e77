/*
 * Presents a list of storages as one. Lookups walk m_Children from front to back, so the order of
 * the list is the order of precedence. m_Owners records which child opened each file handed out;
 * CloseFile uses it to send the file back there, and RemoveStorage to close what the leaving child
 * still has open.
 */
#include "Engine/Storage/Storage.h"

#include <algorithm>

namespace Storage
{

std::int64_t IStorage::GetFileTime(const std::string&)
{
    return 0;
}

IStorageFile* CMetaStorage::OpenFile(const std::string& name)
{
    for (IStorage* child : m_Children)
    {
        if (IStorageFile* file = child->OpenFile(name))
        {
            // A file destroyed without CloseFile may leave a stale entry at this address.
            m_Owners[file] = child;
            return file;
        }
    }
    return nullptr;
}

void CMetaStorage::CloseFile(IStorageFile* file)
{
    auto found = m_Owners.find(file);
    if (found == m_Owners.end())
        return;
    IStorage* owner = found->second;
    // Erased before the owner may destroy the file, so no entry outlives it.
    m_Owners.erase(found);
    owner->CloseFile(file);
}

bool CMetaStorage::FindFiles(const std::string& pattern, std::vector<std::string>* names)
{
    bool found = false;
    for (IStorage* child : m_Children)
    {
        if (child->FindFiles(pattern, names))
            found = true;
    }
    return found;
}

std::int64_t CMetaStorage::GetFileTime(const std::string& name)
{
    for (IStorage* child : m_Children)
    {
        // Zero means no time is known, so the next child is asked.
        if (std::int64_t time = child->GetFileTime(name))
            return time;
    }
    return 0;
}

void CMetaStorage::AddStorage(IStorage* storage, bool atFront)
{
    if (atFront)
        m_Children.insert(m_Children.begin(), storage);
    else
        m_Children.push_back(storage);
}

void CMetaStorage::RemoveStorage(IStorage* storage)
{
    for (auto it = m_Owners.begin(); it != m_Owners.end();)
    {
        if (it->second == storage)
        {
            IStorageFile* file = it->first;
            // erase returns the next entry, which keeps the walk valid.
            it = m_Owners.erase(it);
            storage->CloseFile(file);
        }
        else
        {
            ++it;
        }
    }
    auto child = std::find(m_Children.begin(), m_Children.end(), storage);
    if (child != m_Children.end())
        m_Children.erase(child);
}

} // namespace Storage
