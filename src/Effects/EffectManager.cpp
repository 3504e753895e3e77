/*
 * Finds the XML effect files in a storage, reads their names and texture conditions, and builds an
 * effect only when it is asked for. One process-wide manager owns the file records, the Lua host
 * they share and a cache of compiled effects keyed by file name and variable values. A search
 * scans the records in load order and calls GetEffect on the match, which keeps the text as a meta
 * effect or runs the loader. CheckForUpdates drops the cache, parses changed files again and hands
 * the new effects to the registered observers. Raw effect pointers returned here are borrowed from
 * the manager.
 */
#include "Engine/Effects/EffectManager.h"

#include "Engine/Effects/EffectLoader.h"
#include "Engine/Storage/MainStorage.h"
#include "Engine/Storage/Storage.h"
#include "Engine/Utils/Log.h"
#include "Engine/Utils/NameMatch.h"
#include "Engine/Utils/XmlDepth.h"

#include <pugixml.hpp>
#include <windows.h>

#include <algorithm>
#include <list>
#include <map>
#include <regex>
#include <unordered_map>
#include <vector>

namespace
{

// Owning pointer, null until the first Instance call and again after DestroyInstance. Code that
// may run during shut-down reads it through GetInstance, which does not create a manager.
EffectManager* g_pEffectManager = nullptr;

// Destroys a manager still alive at process exit.
struct ManagerHolder
{
    ~ManagerHolder() { EffectManager::DestroyInstance(); }
} g_ManagerHolder;

} // namespace

// Splits at line ends first and then by length: a single line of 20000 characters goes out as
// pieces of 8000, 8000 and 4000. Empty text logs nothing.
void LogLongText(const std::string& text)
{
    // LogPrint cuts a message at about 15000 characters; lines are sent one by one
    // and a longer line in pieces, so that compiler output reaches the log whole.
    constexpr std::size_t kPiece = 8000;
    std::size_t start = 0;
    while (start < text.size())
    {
        std::size_t end = text.find('\n', start);
        // The newline stays with its line, so the next search starts on the first character after
        // it.
        end = end == std::string::npos ? text.size() : end + 1;
        for (std::size_t p = start; p < end; p += kPiece)
        {
            const std::string piece = text.substr(p, std::min(kPiece, end - p));
            // The text goes through "%s" because shader messages may hold percent signs, which
            // would be read as formats.
            LogPrint(&g_Log, "%s", piece.c_str());
        }
        start = end;
    }
}

// --- Observers ----------------------------------------------------------------------

namespace
{
// Where each observer's entries stand in a manager's list, kept beside the list: a
// scene's many materials each leave it, and a search of the list for each took time
// quadratic in their count. A manager's table goes with the manager.
using ObserverPlaces =
    std::unordered_map<EffectUpdateObserver*, std::vector<std::list<EffectUpdateObserver*>::iterator>>;
std::map<const EffectUpdateManager*, ObserverPlaces>& PlacesOfManagers()
{
    // Never destroyed: a manager still alive at exit is destroyed by a holder made
    // before this table, so after it, and leaves the table as its last step.
    static auto* places = new std::map<const EffectUpdateManager*, ObserverPlaces>;
    return *places;
}
} // namespace

void EffectUpdateManager::AddObserver(EffectUpdateObserver* observer)
{
    // The list iterator is kept as the observer's place. List iterators stay valid while other
    // entries come and go, which a vector's would not. An observer added twice has two places.
    PlacesOfManagers()[this][observer].push_back(m_Observers.insert(m_Observers.end(), observer));
}

// Removes every entry the observer has in this manager. An observer this manager does not know is
// ignored, which happens when it registered with a manager that SetInstance has since replaced.
void EffectUpdateManager::RemoveObserver(EffectUpdateObserver* observer)
{
    ObserverPlaces& places = PlacesOfManagers()[this];
    const auto found = places.find(observer);
    if (found == places.end())
        return;
    for (const auto& place : found->second)
        m_Observers.erase(place);
    places.erase(found);
}

void EffectUpdateManager::NotifyObservers(const std::weak_ptr<Effect>& effect)
{
    for (EffectUpdateObserver* observer : m_Observers)
        observer->OnEffectUpdated(effect);
}

// Registration creates the manager if there is none yet, with the main storage behind it.
EffectUpdateObserver::EffectUpdateObserver()
{
    EffectManager::Instance()->AddObserver(this);
}

// A copy must register under its own address, so it delegates to the default constructor and takes
// nothing from the source.
EffectUpdateObserver::EffectUpdateObserver(const EffectUpdateObserver&) : EffectUpdateObserver() {}

EffectUpdateObserver::~EffectUpdateObserver()
{
    // The manager may already be gone at shut-down.
    if (EffectManager* manager = EffectManager::GetInstance())
        manager->RemoveObserver(this);
}

// --- Effect files -------------------------------------------------------------------

EffectFile::EffectFile(const char* fileName, Storage::IStorage* storage, CLuaHost* luaHost)
    : m_pStorage(storage), m_pLuaHost(luaHost), m_FileName(fileName ? fileName : "")
{
    // A file time of 0 stands for a file that cannot be found. Such a record is not watched, and
    // stays so even if the file appears later, because m_bWatched is set only here.
    m_FileTime = m_pStorage ? m_pStorage->GetFileTime(m_FileName) : 0;
    m_bWatched = m_FileTime != 0;
    Parse();
}

EffectFile::~EffectFile()
{
    m_pEffect.reset();
    CloseFile();
}

void EffectFile::CloseFile()
{
    if (m_pFile && m_pStorage)
        m_pStorage->CloseFile(m_pFile);
    m_pFile = nullptr;
}

// Resets the record before reading, so each early return leaves an empty name and no conditions
// instead of those of the previous text. The effect is dropped too, and the next GetEffect builds
// it from the new text.
void EffectFile::Parse()
{
    CloseFile();
    m_pEffect.reset();
    m_Name.clear();
    m_ConditionTextures.clear();
    m_pDocument = std::make_shared<pugi::xml_document>();
    if (!m_pStorage)
        return;
    // The file stays open after parsing because GetEffect reads the same text from it later.
    // CloseFile runs at the next Parse or in the destructor.
    m_pFile = m_pStorage->OpenFile(m_FileName);
    if (!m_pFile)
        return;
    const std::uint32_t size = m_pFile->GetSize();
    const void* text = size ? m_pFile->GetData(size) : nullptr;
    if (!text)
        return;
    std::string depthMessage;
    // Nesting is checked on the raw text before pugixml builds a tree from it. A file that is too
    // deep is logged and keeps its empty record.
    if (!CheckXmlDepth(static_cast<const char*>(text), size, kMaxXmlDepth, depthMessage))
    {
        LogPrint(&g_Log, "Effect file %s: %s", m_FileName.c_str(), depthMessage.c_str());
        return;
    }
    m_pDocument->load_buffer(text, size, pugi::parse_default, pugi::encoding_auto);
    const pugi::xml_node root = m_pDocument->document_element();
    // pugixml returns empty nodes and empty strings for missing elements, so a file without a Name
    // or Condition needs no special case here.
    m_Name = root.child("Name").child_value();
    for (pugi::xml_node texture : root.child("Condition").children("Texture"))
        m_ConditionTextures.push_back(texture.child_value());
}

// Builds the effect on the first call and returns the same one until Parse drops it. The record
// holds the only lasting reference, so a caller that locks the result keeps the effect alive past
// a reload.
std::weak_ptr<Effect> EffectFile::GetEffect()
{
    if (m_pEffect)
        return m_pEffect;
    m_pEffect = std::make_shared<Effect>();
    m_pEffect->GetMetaText().SetLuaHost(m_pLuaHost);
    m_pEffect->SetFileName(m_FileName);
    m_LoadMessages.clear();
    const std::uint32_t size = m_pFile ? m_pFile->GetSize() : 0;
    const char* text = size ? static_cast<const char*>(m_pFile->GetData(size)) : nullptr;
    // An unreadable or empty file still yields an effect, just one with nothing loaded. It is
    // cached like the others, so the read is not repeated on later calls.
    if (!text)
        return m_pEffect;
    // SetMetaText decides the path: when it accepts the text the effect is a meta effect and is
    // compiled later, otherwise the loader fills it at once. Loader messages are kept for
    // LoadAllEffects to count.
    if (!m_pEffect->SetMetaText(text, static_cast<int>(size)))
    {
        EffectLoader loader;
        loader.LoadFromText(text, static_cast<int>(size), m_pEffect.get());
        loader.GetMessages(m_LoadMessages);
        if (!m_LoadMessages.empty())
        {
            LogPrint(&g_Log, "Messages on load effect file %s:\n", m_FileName.c_str());
            for (const std::string& message : m_LoadMessages)
                LogLongText(message + "\n");
        }
    }
    return m_pEffect;
}

// Reports a change once, since the new time is stored before returning. Any different time counts,
// also an older one, so restoring an earlier copy of a file is noticed.
bool EffectFile::HasChanged()
{
    if (!m_bWatched || !m_pStorage)
        return false;
    const std::int64_t time = m_pStorage->GetFileTime(m_FileName);
    // A file that went away keeps its record as it was.
    if (time == 0)
        return false;
    const bool changed = time != m_FileTime;
    m_FileTime = time;
    return changed;
}

// The order of the textures does not matter, but the counts must agree: a file with conditions A
// and B is not found for A alone. A file without conditions matches only an empty list.
bool EffectFile::MatchesCondition(const std::vector<std::string>& textures) const
{
    if (textures.size() != m_ConditionTextures.size())
        return false;
    for (const std::string& texture : textures)
        if (std::find(m_ConditionTextures.begin(), m_ConditionTextures.end(), texture) ==
            m_ConditionTextures.end())
            return false;
    return true;
}

// Orders by file name first and by the variable values only for equal names, as std::map needs a
// strict order over both.
bool CompiledEffectKey::operator<(const CompiledEffectKey& other) const
{
    if (effectFileName != other.effectFileName)
        return effectFileName < other.effectFileName;
    return values < other.values;
}

// --- The manager --------------------------------------------------------------------

EffectManager::EffectManager(Storage::IStorage* storage) : m_pStorage(storage)
{
    // Storage and search patterns are set through static functions of CLuaHost and so are not tied
    // to m_LuaHost. The table name and the functions below belong to this manager's host.
    CLuaHost::SetStorage(storage);
    CLuaHost::AddSearchPattern("?.lua");
    CLuaHost::AddSearchPattern("?");
    m_LuaHost.SetVariableTableName("Variable");
    m_LuaHost.RegisterFunction(CLuaHost::LuaPrintToLog, "PrintToLog");
    m_LuaHost.RegisterFunction(CLuaHost::LuaRequire, "require");
    m_LuaHost.RegisterFunction(CLuaHost::LuaPrint, "print");
}

EffectManager::~EffectManager()
{
    // Effects go while the observer table still has this manager's entry. The entry is erased
    // last, because a RemoveObserver call arriving after that would create it again.
    m_CompiledEffects.clear();
    m_Files.clear();
    PlacesOfManagers().erase(this);
}

// The storage counts only for the call that creates the manager; later calls return the existing
// one and ignore the argument.
EffectManager* EffectManager::Instance(Storage::IStorage* storage)
{
    if (!g_pEffectManager)
        g_pEffectManager = new EffectManager(storage);
    return g_pEffectManager;
}

EffectManager* EffectManager::Instance()
{
    return g_pEffectManager ? g_pEffectManager : Instance(Storage::CMainStorage::Instance());
}

EffectManager* EffectManager::GetInstance()
{
    return g_pEffectManager;
}

// Takes ownership of the given manager. The pointer is switched before the old one is deleted, so
// observers destroyed along with it reach the new manager, where they are unknown and skipped.
// Passing the current manager deletes nothing.
void EffectManager::SetInstance(EffectManager* manager)
{
    EffectManager* previous = g_pEffectManager;
    g_pEffectManager = manager;
    if (previous != manager)
        delete previous;
}

void EffectManager::DestroyInstance()
{
    EffectManager* previous = g_pEffectManager;
    // Cleared before the delete, so observer destructors running inside it see no manager and do
    // not call into one that is half destroyed.
    g_pEffectManager = nullptr;
    delete previous;
}

void EffectManager::LoadEffectFiles()
{
    // Set before the work, so a missing storage or a failed search is not tried again on each
    // lookup.
    m_bLoaded = true;
    if (!m_pStorage)
        return;
    std::vector<std::string> names;
    if (!m_pStorage->FindFiles(".*\\.xml", &names))
        return;
    for (const std::string& name : names)
        m_Files.push_back(std::make_unique<EffectFile>(name.c_str(), m_pStorage, &m_LuaHost));
}

const std::vector<std::unique_ptr<EffectFile>>& EffectManager::GetFiles()
{
    if (!m_bLoaded)
        LoadEffectFiles();
    return m_Files;
}

// Returns the first file in load order whose conditions and name both match, or null. The pointer
// belongs to the file's record and is good until that file is parsed again.
Effect* EffectManager::FindEffect(const std::vector<std::string>& textures, const char* namePattern)
{
    if (!m_bLoaded)
        LoadEffectFiles();
    const std::string pattern = namePattern ? namePattern : "";
    std::vector<std::string> patterns;
    // With a material set the qualified name is tried over all files first. For set "Snow" and
    // pattern "Rock" the order is "Snow\.Rock", then "Rock", so a set overrides the general effect
    // only where it has its own.
    if (!m_MaterialSetName.empty())
        patterns.push_back(m_MaterialSetName + "\\." + pattern);
    patterns.push_back(pattern);
    for (const std::string& text : patterns)
    {
        std::regex expression;
        try
        {
            expression = CompileBoundedPattern(text);
        }
        catch (const std::regex_error&)
        {
            LogPrint(&g_Log, "Error: EffectManager: invalid effect name pattern \"%s\"\n", text.c_str());
            // Only this pattern is given up; the other one may still compile and match.
            continue;
        }
        for (const auto& file : m_Files)
        {
            if (file->MatchesCondition(textures) &&
                MatchBoundedName(file->GetName(), expression, "EffectManager::FindEffect"))
                return file->GetEffect().lock().get();
        }
    }
    return nullptr;
}

Effect* EffectManager::GetWaterDepthEffect()
{
    if (!m_bLoaded)
        LoadEffectFiles();
    // Names are compared exactly here, not as patterns. Two full loops are needed so that a
    // qualified file late in the list still wins over a plain one before it.
    const std::string qualified = m_MaterialSetName + ".WaterDepth";
    for (const auto& file : m_Files)
        if (file->GetName() == qualified)
            return file->GetEffect().lock().get();
    for (const auto& file : m_Files)
        if (file->GetName() == "WaterDepth")
            return file->GetEffect().lock().get();
    return nullptr;
}

void EffectManager::SetMaterialSetName(const std::string& name)
{
    // The new name is taken all the same and steers later searches; only effects found earlier
    // keep what they have.
    if (!m_MaterialSetName.empty())
        LogPrint(&g_Log,
                 "EffectManager::SetMaterialSetName(): Material set name is already set. Loaded materials "
                 "won't be changed.\n");
    m_MaterialSetName = name;
}

Effect* EffectManager::FindCompiledEffect(const std::string& effectFileName,
                                          const std::map<std::string, int>& values)
{
    auto found = m_CompiledEffects.find(CompiledEffectKey{effectFileName, values});
    return found == m_CompiledEffects.end() ? nullptr : found->second.get();
}

// Stores a copy, so the caller keeps its own effect. Storing under an existing key destroys the
// earlier copy and ends pointers FindCompiledEffect gave out for it.
void EffectManager::StoreCompiledEffect(const std::string& effectFileName,
                                        const std::map<std::string, int>& values, const Effect& compiled)
{
    m_CompiledEffects[CompiledEffectKey{effectFileName, values}] = std::make_unique<Effect>(compiled);
}

void EffectManager::CheckForUpdates()
{
    // Changes are collected first so that the cache is emptied once, before any observer runs.
    std::vector<EffectFile*> changed;
    for (const auto& file : m_Files)
    {
        if (!file->IsWatched() || !file->HasChanged())
            continue;
        changed.push_back(file.get());
        LogPrint(&g_Log, "Update effect file: %s\n", file->GetName().c_str());
    }
    if (changed.empty())
        return;
    // The keys hold a file name and values but nothing of the file's content, so old entries would
    // still be found after an edit.
    m_CompiledEffects.clear();
    for (EffectFile* file : changed)
    {
        file->Parse();
        // GetEffect builds the effect right here. With two changed files, observers hear of the
        // first before the second has been parsed.
        NotifyObservers(file->GetEffect());
    }
}

// Loads a single file outside the manager's records, and the caller owns the result. A missing
// storage, name or file gives an empty effect; null means the loader rejected the text.
std::shared_ptr<Effect> EffectManager::LoadEffectFile(const char* fileName)
{
    auto effect = std::make_shared<Effect>();
    if (!m_pStorage || !fileName)
        return effect;
    Storage::IStorageFile* file = m_pStorage->OpenFile(fileName);
    if (!file)
        return effect;
    std::string text(file->GetSize(), '\0');
    if (!text.empty())
        file->Read(&text[0], static_cast<std::uint32_t>(text.size()));
    m_pStorage->CloseFile(file);
    effect->GetMetaText().SetLuaHost(&m_LuaHost);
    effect->SetFileName(fileName);
    if (effect->SetMetaText(text.data(), static_cast<int>(text.size())))
        return effect;
    EffectLoader loader;
    const bool loaded = loader.LoadFromText(text.data(), static_cast<int>(text.size()), effect.get());
    if (!loader.GetMessages().empty())
    {
        LogPrint(&g_Log, "Messages on load effect file %s:\n", fileName);
        for (const std::string& message : loader.GetMessages())
            LogLongText(message + "\n");
    }
    return loaded ? effect : nullptr;
}

// Builds every effect once and reports counts and time. The first GetFiles call may also search
// the storage, so that work is part of the measured time.
EffectLoadReport EffectManager::LoadAllEffects()
{
    LARGE_INTEGER frequency, start, end;
    QueryPerformanceFrequency(&frequency);
    QueryPerformanceCounter(&start);
    // The loader's counter runs on over the whole process, so the number for this call is the
    // difference of two readings.
    const unsigned shadersBefore = EffectLoader::GetShadersCreated();

    EffectLoadReport report;
    for (const auto& file : GetFiles())
    {
        ++report.files;
        std::shared_ptr<Effect> effect = file->GetEffect().lock();
        if (!effect)
            continue;
        ++report.effects;
        report.loaderMessages += static_cast<unsigned>(file->GetLoadMessages().size());
        if (effect->IsMeta())
        {
            ++report.metaEffects;
            // A meta effect has only text until it is compiled, so this must come before its
            // techniques are counted and its compile messages are added.
            Effect::MakeWithoutStaticVariables(effect.get(), nullptr);
            report.loaderMessages += static_cast<unsigned>(effect->GetCompileMessages().size());
        }
        report.techniques += static_cast<unsigned>(effect->GetTechniqueCount());
    }

    QueryPerformanceCounter(&end);
    report.shadersCreated = EffectLoader::GetShadersCreated() - shadersBefore;
    report.seconds =
        static_cast<double>(end.QuadPart - start.QuadPart) / static_cast<double>(frequency.QuadPart);
    LogPrint(&g_Log,
             "EffectManager: %u effect files, %u meta, %u techniques, %u shaders, %u messages in %.3f s\n",
             report.files, report.metaEffects, report.techniques, report.shadersCreated,
             report.loaderMessages, report.seconds);
    return report;
}
