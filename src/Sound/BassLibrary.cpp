/*
 * Loads the BASS sound library at run time, fills a table with the addresses of its functions and
 * starts its output. Load first undoes any earlier load, then resolves the entry points,
 * initialises the output and loads the plugins. The module handle and the table may stay set after
 * a failed Load, until Unload or the next Load clears them. The usable flag is therefore what
 * guards the calls to pause, start and free: it remains set only when the required functions were
 * found and the output was initialised.
 */
#include "Engine/Sound/BassLibrary.h"

#include "Engine/Utils/Log.h"

namespace
{
// Writes null when the name is missing, so an optional function can be tested before it is called.
template <typename Function> bool Resolve(HMODULE module, const char* name, Function* out)
{
    *out = reinterpret_cast<Function>(reinterpret_cast<void*>(GetProcAddress(module, name)));
    return *out != nullptr;
}
} // namespace

std::string BassLibrary::ProgramFolder()
{
    char path[MAX_PATH + 1] = {};
    const DWORD length = GetModuleFileNameA(nullptr, path, MAX_PATH);
    // A path that does not fit is cut and reported with the full buffer size, so that length
    // counts as failure too.
    if (length == 0 || length >= MAX_PATH)
        return std::string();
    std::string folder(path, length);
    const size_t slash = folder.find_last_of("\\/");
    // The separator is kept so that a file name can be appended directly: "C:\Shore\app.exe" gives
    // "C:\Shore\".
    return slash == std::string::npos ? std::string() : folder.substr(0, slash + 1);
}

bool BassLibrary::Load(const std::string& folder)
{
    Unload();
    std::string base = folder.empty() ? ProgramFolder() : folder;
    if (!base.empty() && base.back() != '\\' && base.back() != '/')
        base += '\\';
    // By full path only: a bare name would let the search path (the current folder
    // among others) choose which code runs in the process.
    if (!base.empty())
        m_hModule = LoadLibraryExA((base + "bass.dll").c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!m_hModule)
    {
        LogPrint(&g_Log, "Loading bass library FAILED!\n");
        return false;
    }
    if (!ResolveEntryPoints())
    {
        // Any required function may be the missing one, so the version is asked for only if its
        // own lookup succeeded.
        if (m_Api.getVersion)
            LogPrint(&g_Log, "Can't use bass library %x\n", unsigned(m_Api.getVersion()));
        else
            LogPrint(&g_Log, "Can't use bass library: its entry points are missing\n");
        return false;
    }
    m_bUsable = true;
    LogPrint(&g_Log, "Using bass library %x\n", unsigned(m_Api.getVersion()));
    if (!m_Api.init(-1, 44100, 0, nullptr, nullptr))
    {
        LogPrint(&g_Log, "Bass init FAILED with error: %d!\n", ErrorCode());
        // Withdrawn so that Unload does not free an output that was never initialised.
        m_bUsable = false;
        return false;
    }
    LoadPlugins(base);
    return true;
}

bool BassLibrary::ResolveEntryPoints()
{
    // The &= operator does not short-circuit, so every lookup runs even after a miss. Lookups
    // whose result is not collected are optional and do not fail the load.
    bool all = true;
    all &= Resolve(m_hModule, "BASS_Init", &m_Api.init);
    all &= Resolve(m_hModule, "BASS_Free", &m_Api.free);
    all &= Resolve(m_hModule, "BASS_SetConfig", &m_Api.setConfig);
    all &= Resolve(m_hModule, "BASS_GetConfig", &m_Api.getConfig);
    all &= Resolve(m_hModule, "BASS_GetVersion", &m_Api.getVersion);
    all &= Resolve(m_hModule, "BASS_StreamCreateFile", &m_Api.streamCreateFile);
    all &= Resolve(m_hModule, "BASS_StreamFree", &m_Api.streamFree);
    all &= Resolve(m_hModule, "BASS_ChannelPlay", &m_Api.channelPlay);
    all &= Resolve(m_hModule, "BASS_ChannelStop", &m_Api.channelStop);
    Resolve(m_hModule, "BASS_ErrorGetCode", &m_Api.errorGetCode);
    all &= Resolve(m_hModule, "BASS_ChannelIsActive", &m_Api.channelIsActive);
    all &= Resolve(m_hModule, "BASS_ChannelFlags", &m_Api.channelFlags);
    Resolve(m_hModule, "BASS_PluginLoad", &m_Api.pluginLoad);
    all &= Resolve(m_hModule, "BASS_ChannelGetPosition", &m_Api.channelGetPosition);
    all &= Resolve(m_hModule, "BASS_ChannelBytes2Seconds", &m_Api.channelBytes2Seconds);
    all &= Resolve(m_hModule, "BASS_ChannelGetLength", &m_Api.channelGetLength);
    Resolve(m_hModule, "BASS_Pause", &m_Api.pause);
    Resolve(m_hModule, "BASS_Start", &m_Api.start);
    return all;
}

void BassLibrary::LoadPlugins(const std::string& folder)
{
    if (!m_Api.pluginLoad)
    {
        LogPrint(&g_Log, "Bass: no BASS_PluginLoad function found!\n");
        return;
    }
    // A plugin that fails to load is logged and passed over; Load still succeeds.
    for (const char* plugin : kPlugins)
        if (!m_Api.pluginLoad((folder + plugin).c_str(), 0))
            LogPrint(&g_Log, "Bass: FAILED to load %s with error: %d!\n", plugin, ErrorCode());
}

bool BassLibrary::PauseOutput()
{
    return m_bUsable && m_Api.pause && m_Api.pause();
}

bool BassLibrary::StartOutput()
{
    return m_bUsable && m_Api.start && m_Api.start();
}

void BassLibrary::Unload()
{
    // The library's own cleanup has to run while its code is still mapped, so it comes before
    // FreeLibrary. The table is cleared afterwards so that no pointer into the unloaded module
    // remains.
    if (m_bUsable && m_Api.free)
        m_Api.free();
    m_bUsable = false;
    if (m_hModule)
        FreeLibrary(m_hModule);
    m_hModule = nullptr;
    m_Api = Api{};
}
