// The render, texture-stage and sampler state cache with its save levels: the values
// in force, what the device was last sent, and per level which states changed and
// what they were before. The resource manager keeps one and sends every state set
// through it.
//
// Sets and pops only change the cache; the device gets what differs at the next
// FlushStates, which every direct draw and clear calls first. Drawing code pops a level
// after each pass and the next pass sets most of the same states again, so a restore
// is mostly overtaken by the next set and never reaches the device.
//
// A draw's flush also holds back what the draw cannot see: the blending states of the
// first disabled texture stage (all but its colour operation) and of the stages after
// it, and those stages' samplers; all stage blending and the texture factor under a
// pixel shader; fixed-function lighting under a vertex shader, and the ambient colour
// and colour sources with lighting off; the alpha-test, blending and fog parameters
// while those are off. They stay pending until a draw uses them; most are set back
// before that. A clear's flush sends only what a clear reads. SyncStates sends
// everything, for whatever reads or hands on the device's states.
#pragma once

#include "Engine/Graphics/ResourceManager.h"

#include <d3d9.h>
#include <windows.h>

class CStateCache
{
public:
    static constexpr unsigned kSaveLevels = CResourceManager::kSaveLevels;
    static constexpr unsigned kRenderStates = CResourceManager::kRenderStates;
    static constexpr unsigned kTextureStages = CResourceManager::kTextureStages;
    static constexpr unsigned kTextureStageTypes = CResourceManager::kTextureStageTypes;
    static constexpr unsigned kTextureStageValues = CResourceManager::kTextureStageValues;
    static constexpr unsigned kSamplers = CResourceManager::kSamplers;
    static constexpr unsigned kSamplerTypes = CResourceManager::kSamplerTypes;
    static constexpr unsigned kSamplerValues = CResourceManager::kSamplerValues;

    CStateCache();
    CStateCache(const CStateCache&) = delete;
    CStateCache& operator=(const CStateCache&) = delete;

    // Binds the device and takes what a freshly created or reset device holds. Levels
    // and save lists are kept.
    void Bind(IDirect3DDevice9* device);

    inline void SetRenderState(D3DRENDERSTATETYPE state, DWORD value);
    inline void SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value);
    inline void SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value);

    DWORD GetRenderState(D3DRENDERSTATETYPE state) const;
    DWORD GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const;
    DWORD GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const;

    void PushStates();
    void PopStates();
    unsigned GetSaveLevel() const { return m_Level; }
    // Sends what the next draw uses and the device does not hold yet: render states,
    // then texture-stage states, then sampler states.
    inline void FlushStates();
    // Sends the pending render states a clear reads; the rest stay pending.
    void FlushStatesForClear();
    // Sends every pending state.
    void SyncStates();
    bool HasPendingStates() const
    {
        return m_RenderPending.count + m_TextureStagePending.count + m_SamplerPending.count != 0;
    }

    const StateCacheStatistics& GetStatistics() const { return m_Statistics; }
    void ResetStatistics() { m_Statistics = StateCacheStatistics(); }
    void CountDraw() { ++m_Statistics.deviceDraws; }
    void CountMeshDraw(int draws, int triangles)
    {
        m_Statistics.meshDraws += draws;
        m_Statistics.meshTriangles += triangles;
    }
    void SetObserver(IStateCallObserver* observer) { m_pObserver = observer; }

private:
    struct RenderStateRecord
    {
        DWORD state;
        DWORD oldValue;
    };
    struct UnitStateRecord
    {
        DWORD unit;
        DWORD type;
        DWORD oldValue;
    };
    // One entry per state a level can change, and one spare.
    template <class Record, unsigned Capacity> struct SaveList
    {
        Record records[Capacity];
        unsigned count = 0;
    };

    // Keys whose cached value a pop changed and the device may not hold yet; each key at
    // most once (its flag stops a second entry).
    template <unsigned Capacity> struct PendingList
    {
        DWORD keys[Capacity];
        BYTE listed[Capacity] = {};
        unsigned count = 0;

        void Add(DWORD key)
        {
            if (listed[key])
                return;
            listed[key] = 1;
            keys[count++] = key;
        }
        void Clear()
        {
            for (unsigned i = 0; i < count; ++i)
                listed[keys[i]] = 0;
            count = 0;
        }
    };

    // What the draw about to happen reads, from the cached values and the device's
    // shaders; the shaders are asked only when a pending state depends on them.
    struct DrawUse;

    // What a flush sends: what the next draw uses, what a clear uses, or everything.
    enum class FlushFor
    {
        Draw,
        Clear,
        Everything,
    };
    void SendPendingStates(FlushFor use);
    void ReportBadState(StateKind kind, DWORD unit, DWORD type);
    void ReportNoDevice();
    void NotifyObserver(StateKind kind, DWORD unit, DWORD type, DWORD value)
    {
        if (m_pObserver)
            m_pObserver->OnDeviceStateCall(kind, unit, type, value);
    }
    void TakeDeviceDefaults();

    IDirect3DDevice9* m_pDevice = nullptr;

    // m_*States are the values in force (what callers read and what pops restore);
    // m_Device*States what the device was last sent. They differ only for keys on a
    // pending list.
    DWORD m_TextureStageStates[kTextureStageValues];
    DWORD m_DeviceTextureStageStates[kTextureStageValues];
    PendingList<kTextureStageValues> m_TextureStagePending;
    BYTE m_TextureStageChanged[kSaveLevels][kTextureStageValues];
    SaveList<UnitStateRecord, kTextureStageValues + 1> m_TextureStageSaves[kSaveLevels];

    DWORD m_SamplerStates[kSamplerValues];
    DWORD m_DeviceSamplerStates[kSamplerValues];
    PendingList<kSamplerValues> m_SamplerPending;
    BYTE m_SamplerChanged[kSaveLevels][kSamplerValues];
    SaveList<UnitStateRecord, kSamplerValues + 1> m_SamplerSaves[kSaveLevels];

    DWORD m_RenderStates[kRenderStates];
    DWORD m_DeviceRenderStates[kRenderStates];
    PendingList<kRenderStates> m_RenderPending;
    BYTE m_RenderChanged[kSaveLevels][kRenderStates];
    SaveList<RenderStateRecord, kRenderStates + 1> m_RenderSaves[kSaveLevels];

    // One level index moves the three kinds together.
    unsigned m_Level = 0;
    // Pushes refused because every level was in use; their pops are refused too.
    unsigned m_RefusedPushes = 0;

    StateCacheStatistics m_Statistics;
    IStateCallObserver* m_pObserver = nullptr;
    bool m_bNoDeviceReported = false;
};

// --- Every draw call of the scene passes through these --------------------------------

inline void CStateCache::SetRenderState(D3DRENDERSTATETYPE state, DWORD value)
{
    ++m_Statistics.requested;
    const DWORD key = static_cast<DWORD>(state);
    if (key >= kRenderStates)
    {
        ReportBadState(StateKind::Render, 0, key);
        return;
    }
    if (m_RenderStates[key] == value)
        return;
    if (!m_pDevice)
    {
        ReportNoDevice();
        return;
    }
    BYTE& changed = m_RenderChanged[m_Level][key];
    if (!changed)
    {
        changed = 1;
        auto& list = m_RenderSaves[m_Level];
        list.records[list.count++] = RenderStateRecord{key, m_RenderStates[key]};
    }
    m_RenderStates[key] = value;
    // Listed also when the device holds the value: a restore pending for the key is
    // overtaken, and the flush skips it.
    m_RenderPending.Add(key);
}

inline void CStateCache::SetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type, DWORD value)
{
    ++m_Statistics.requested;
    const DWORD typeNumber = static_cast<DWORD>(type);
    if (stage >= kTextureStages || typeNumber >= kTextureStageTypes)
    {
        ReportBadState(StateKind::TextureStage, stage, typeNumber);
        return;
    }
    const DWORD key = stage * kTextureStageTypes + typeNumber;
    if (m_TextureStageStates[key] == value)
        return;
    if (!m_pDevice)
    {
        ReportNoDevice();
        return;
    }
    BYTE& changed = m_TextureStageChanged[m_Level][key];
    if (!changed)
    {
        changed = 1;
        auto& list = m_TextureStageSaves[m_Level];
        list.records[list.count++] = UnitStateRecord{stage, typeNumber, m_TextureStageStates[key]};
    }
    m_TextureStageStates[key] = value;
    m_TextureStagePending.Add(key);
}

inline void CStateCache::SetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type, DWORD value)
{
    ++m_Statistics.requested;
    const DWORD typeNumber = static_cast<DWORD>(type);
    if (sampler >= kSamplers || typeNumber >= kSamplerTypes)
    {
        ReportBadState(StateKind::Sampler, sampler, typeNumber);
        return;
    }
    const DWORD key = sampler * kSamplerTypes + typeNumber;
    if (m_SamplerStates[key] == value)
        return;
    if (!m_pDevice)
    {
        ReportNoDevice();
        return;
    }
    BYTE& changed = m_SamplerChanged[m_Level][key];
    if (!changed)
    {
        changed = 1;
        auto& list = m_SamplerSaves[m_Level];
        list.records[list.count++] = UnitStateRecord{sampler, typeNumber, m_SamplerStates[key]};
    }
    m_SamplerStates[key] = value;
    m_SamplerPending.Add(key);
}

inline void CStateCache::FlushStates()
{
    if (HasPendingStates())
        SendPendingStates(FlushFor::Draw);
}
