// The one place that knows the effect description files of the main storage. On the
// first lookup it lists every ".xml" file and reads each one's Name and Condition;
// an Effect is built only when a lookup first returns it. The manager owns the Lua
// host of all meta effects and the cache of compiled meta effects.
//
// Effect pointers returned by lookups stay valid until the effect's file is parsed
// again (a reload) or the manager is destroyed. Main (render) thread only.
#pragma once

#include "Engine/Effects/Effect.h"
#include "Engine/Effects/LuaHost.h"

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace Storage
{
class IStorage;
class IStorageFile;
} // namespace Storage

namespace pugi
{
class xml_document;
}

class EffectUpdateObserver;

class EffectUpdateManager
{
public:
    virtual ~EffectUpdateManager() = default;
    virtual void AddObserver(EffectUpdateObserver* observer);
    // Removes every entry of the pointer; an absent one is no error.
    virtual void RemoveObserver(EffectUpdateObserver* observer);
    virtual void NotifyObservers(const std::weak_ptr<Effect>& effect);

protected:
    std::list<EffectUpdateObserver*> m_Observers;
};

// Told when an effect file was reloaded. Registers itself with the manager of
// EffectManager::Instance on construction and unregisters on destruction.
class EffectUpdateObserver
{
public:
    EffectUpdateObserver();
    EffectUpdateObserver(const EffectUpdateObserver&);
    EffectUpdateObserver& operator=(const EffectUpdateObserver&) { return *this; }
    virtual ~EffectUpdateObserver();
    virtual void OnEffectUpdated(const std::weak_ptr<Effect>& effect) = 0;
};

class EffectFile
{
public:
    EffectFile(const char* fileName, Storage::IStorage* storage, CLuaHost* luaHost);
    EffectFile(const EffectFile&) = delete;
    EffectFile& operator=(const EffectFile&) = delete;
    ~EffectFile();

    void Parse();
    std::weak_ptr<Effect> GetEffect();
    bool HasChanged();
    bool MatchesCondition(const std::vector<std::string>& textures) const;

    const std::string& GetFileName() const { return m_FileName; }
    const std::string& GetName() const { return m_Name; }
    const std::vector<std::string>& GetConditionTextures() const { return m_ConditionTextures; }
    bool IsWatched() const { return m_bWatched; }
    // Loader messages of the last plain load of the effect (also logged).
    const std::vector<std::string>& GetLoadMessages() const { return m_LoadMessages; }

private:
    void CloseFile();

    Storage::IStorage* m_pStorage;
    Storage::IStorageFile* m_pFile = nullptr;
    CLuaHost* m_pLuaHost;
    std::string m_FileName;
    std::string m_Name;
    std::vector<std::string> m_ConditionTextures;
    std::shared_ptr<Effect> m_pEffect;
    std::shared_ptr<pugi::xml_document> m_pDocument;
    // The storage's modification time of the file (0: unknown, not watched).
    std::int64_t m_FileTime = 0;
    bool m_bWatched = false;
    std::vector<std::string> m_LoadMessages;
};

struct CompiledEffectKey
{
    std::string effectFileName;
    std::map<std::string, int> values;

    bool operator<(const CompiledEffectKey& other) const;
};

// Figures of EffectManager::LoadAllEffects.
struct EffectLoadReport
{
    unsigned files = 0;
    unsigned effects = 0;
    unsigned metaEffects = 0;
    unsigned techniques = 0;
    unsigned loaderMessages = 0;
    unsigned shadersCreated = 0;
    double seconds = 0.0;
};

class EffectManager : public EffectUpdateManager
{
public:
    explicit EffectManager(Storage::IStorage* storage);
    EffectManager(const EffectManager&) = delete;
    EffectManager& operator=(const EffectManager&) = delete;
    ~EffectManager() override;

    static EffectManager* Instance(Storage::IStorage* storage);
    // The main storage's manager, created on first use.
    static EffectManager* Instance();
    static EffectManager* GetInstance();
    static void SetInstance(EffectManager* manager);
    static void DestroyInstance();

    // The first effect whose name matches the pattern as a whole (ECMAScript) and whose
    // condition textures are exactly `textures` (any order); null when none.
    Effect* FindEffect(const std::vector<std::string>& textures, const char* namePattern);
    Effect* GetWaterDepthEffect();
    void SetMaterialSetName(const std::string& name);
    CLuaHost* GetLuaHost() { return &m_LuaHost; }

    Effect* FindCompiledEffect(const std::string& effectFileName, const std::map<std::string, int>& values);
    void StoreCompiledEffect(const std::string& effectFileName, const std::map<std::string, int>& values,
                             const Effect& compiled);

    void CheckForUpdates();
    std::shared_ptr<Effect> LoadEffectFile(const char* fileName);

    // Builds the effect of every listed description; meta effects are expanded with no
    // variable values and compiled. Loader messages are logged as usual and counted.
    EffectLoadReport LoadAllEffects();
    const std::vector<std::unique_ptr<EffectFile>>& GetFiles();

private:
    void LoadEffectFiles();

    std::vector<std::unique_ptr<EffectFile>> m_Files;
    bool m_bLoaded = false;
    Storage::IStorage* m_pStorage;
    CLuaHost m_LuaHost;
    std::map<CompiledEffectKey, std::unique_ptr<Effect>> m_CompiledEffects;
    std::string m_MaterialSetName;
};

// Writes the lines of a long text to the log one by one, so that nothing is cut.
void LogLongText(const std::string& text);
