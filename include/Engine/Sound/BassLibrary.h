// The optional outside audio library ("bass.dll") and its plug-ins. Loaded only from
// the program's own folder by full path, never found through the search path, and
// used only when every required entry point is there and it initialises; without it
// every music track plays through the player of its kind.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>

class BassLibrary
{
public:
    using Init = BOOL(WINAPI*)(int device, DWORD frequency, DWORD flags, HWND window, const GUID* classId);
    using Free = BOOL(WINAPI*)();
    using SetConfig = BOOL(WINAPI*)(DWORD option, DWORD value);
    using GetConfig = DWORD(WINAPI*)(DWORD option);
    using GetVersion = DWORD(WINAPI*)();
    using StreamCreateFile = DWORD(WINAPI*)(BOOL inMemory, const void* file, std::uint64_t offset,
                                            std::uint64_t length, DWORD flags);
    using StreamFree = BOOL(WINAPI*)(DWORD stream);
    using ChannelPlay = BOOL(WINAPI*)(DWORD channel, BOOL restart);
    using ChannelStop = BOOL(WINAPI*)(DWORD channel);
    using ErrorGetCode = int(WINAPI*)();
    using ChannelIsActive = DWORD(WINAPI*)(DWORD channel);
    using ChannelFlags = DWORD(WINAPI*)(DWORD channel, DWORD flags, DWORD mask);
    using PluginLoad = DWORD(WINAPI*)(const char* file, DWORD flags);
    using ChannelGetPosition = std::uint64_t(WINAPI*)(DWORD channel, DWORD mode);
    using ChannelBytes2Seconds = double(WINAPI*)(DWORD channel, std::uint64_t bytes);
    using ChannelGetLength = std::uint64_t(WINAPI*)(DWORD channel, DWORD mode);
    using OutputControl = BOOL(WINAPI*)();

    static constexpr DWORD kSampleLoop = 4;
    static constexpr DWORD kConfigStreamVolume = 5;
    static constexpr DWORD kActivePlaying = 1;
    static constexpr DWORD kPositionBytes = 0;
    static constexpr std::uint64_t kNoPosition = ~std::uint64_t(0);

    // The plug-ins, loaded from the same folder in this order.
    static constexpr const char* kPlugins[] = {"basswma.dll", "bassmidi.dll", "bassflac.dll", "bass_aac.dll"};

    BassLibrary() = default;
    ~BassLibrary() { Unload(); }
    BassLibrary(const BassLibrary&) = delete;
    BassLibrary& operator=(const BassLibrary&) = delete;

    // Loads "bass.dll" from `folder` (with its trailing backslash; the program's
    // folder when empty), initialises it and loads the plug-ins. Every failure is
    // logged; true when the library is usable.
    bool Load(const std::string& folder = std::string());
    // BASS_Free and FreeLibrary when usable (a module that failed to initialise is
    // only released).
    void Unload();
    bool IsUsable() const { return m_bUsable; }
    bool IsLoaded() const { return m_hModule != nullptr; }
    // BASS_ErrorGetCode, or -1 when the library lacks it.
    int ErrorCode() const { return m_Api.errorGetCode ? m_Api.errorGetCode() : -1; }
    // Stops the library's output (every stream holds its place) and starts it again:
    // a paused output lets its device rest. Optional entry points: false when the
    // library lacks them or refuses.
    bool PauseOutput();
    bool StartOutput();
    // The folder of the running program, with its trailing backslash.
    static std::string ProgramFolder();

    // The entry points; all null until loaded.
    struct Api
    {
        Init init = nullptr;
        Free free = nullptr;
        SetConfig setConfig = nullptr;
        GetConfig getConfig = nullptr;
        GetVersion getVersion = nullptr;
        StreamCreateFile streamCreateFile = nullptr;
        StreamFree streamFree = nullptr;
        ChannelPlay channelPlay = nullptr;
        ChannelStop channelStop = nullptr;
        ErrorGetCode errorGetCode = nullptr;
        ChannelIsActive channelIsActive = nullptr;
        ChannelFlags channelFlags = nullptr;
        PluginLoad pluginLoad = nullptr;
        ChannelGetPosition channelGetPosition = nullptr;
        ChannelBytes2Seconds channelBytes2Seconds = nullptr;
        ChannelGetLength channelGetLength = nullptr;
        OutputControl pause = nullptr;
        OutputControl start = nullptr;
    };
    const Api& Calls() const { return m_Api; }

private:
    bool ResolveEntryPoints();
    void LoadPlugins(const std::string& folder);

    Api m_Api;
    HMODULE m_hModule = nullptr;
    bool m_bUsable = false;
};
