/*
 * Holds the single main storage, built on first use with the resources as its first child.
 */
#include "Engine/Storage/MainStorage.h"

namespace Storage
{

CMainStorage* CMainStorage::s_pInstance = nullptr;

CMainStorage::CMainStorage()
{
    AddStorage(&m_Resources, false);
}

CMainStorage* CMainStorage::Instance()
{
    if (!s_pInstance)
        s_pInstance = new CMainStorage();
    return s_pInstance;
}

void CMainStorage::SetInstance(CMainStorage* storage)
{
    CMainStorage* previous = s_pInstance;
    s_pInstance = storage;
    // Setting the current instance again must not delete it.
    if (previous != storage)
        delete previous;
}

} // namespace Storage
