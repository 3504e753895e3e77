// The process-wide storage: the program's resources first, then whatever folders the
// subsystems put in front of or behind them.
#pragma once

#include "Engine/Storage/ResourceStorage.h"
#include "Engine/Storage/Storage.h"

namespace Storage
{

class CMainStorage : public CMetaStorage
{
public:
    CMainStorage();
    ~CMainStorage() override = default;

    // Created on first use (main thread); lives until the process ends.
    static CMainStorage* Instance();
    // Installs `storage` (which then belongs to the process) and destroys the previous one.
    static void SetInstance(CMainStorage* storage);
    // The instance without creating it; null before the first Instance call.
    static CMainStorage* ExistingInstance() { return s_pInstance; }

    CResourceStorage& GetResourceStorage() { return m_Resources; }

private:
    static CMainStorage* s_pInstance;
    CResourceStorage m_Resources;
};

} // namespace Storage
