// The render, texture-stage and sampler state cache and its save levels.
#include "StateCache.h"

#include "Engine/Graphics/StageReads.h"

#include "Engine/Graphics/StateTable.h"
#include "Engine/Utils/Log.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <vector>

namespace
{

// Refusals of a kind are logged this many times; a caller that gets it wrong every
// frame must not flood the log.
constexpr unsigned kReportLimit = 10;

bool ShouldReport(unsigned& counter, const char* what)
{
    if (counter > kReportLimit)
        return false;
    if (++counter > kReportLimit)
    {
        LogPrint(&g_Log, "CResourceManager: further %s messages are not logged\n", what);
        return false;
    }
    return true;
}

unsigned g_BadStateReports = 0;
unsigned g_LevelReports = 0;

// Sends the pending keys whose wanted value the device does not hold yet, as (unit,
// type, value) with `typesPerUnit` types to a unit, and records them as sent. Keys that
// `held` holds back stay listed, in their order; the rest leave the list.
template <typename PendingKeys, typename Held, typename Send>
void SendEachPending(PendingKeys& pending, const DWORD* wanted, DWORD* sent, DWORD typesPerUnit, Held held,
                     Send send)
{
    unsigned kept = 0;
    for (unsigned i = 0; i < pending.count; ++i)
    {
        const DWORD key = pending.keys[i];
        const DWORD value = wanted[key];
        if (sent[key] == value)
        {
            pending.listed[key] = 0;
            continue;
        }
        const DWORD unit = key / typesPerUnit, type = key % typesPerUnit;
        if (held(unit, type))
        {
            pending.keys[kept++] = key;
            continue;
        }
        pending.listed[key] = 0;
        send(unit, type, value);
        sent[key] = value;
    }
    pending.count = kept;
}

// Texture-stage states that only the fixed-function blending reads.
bool IsStageBlendState(DWORD type)
{
    switch (type)
    {
    case D3DTSS_COLOROP:
    case D3DTSS_COLORARG1:
    case D3DTSS_COLORARG2:
    case D3DTSS_ALPHAOP:
    case D3DTSS_ALPHAARG1:
    case D3DTSS_ALPHAARG2:
    case D3DTSS_COLORARG0:
    case D3DTSS_ALPHAARG0:
    case D3DTSS_RESULTARG:
        return true;
    default:
        return false;
    }
}

// Lighting states that only matter while fixed-function lighting is on.
bool IsLightingColourState(DWORD state)
{
    switch (state)
    {
    case D3DRS_AMBIENT:
    case D3DRS_COLORVERTEX:
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return true;
    default:
        return false;
    }
}

// Render states that only fixed-function vertex processing reads: the lighting colours,
// and the switches that also feed texture-coordinate generation.
bool IsLightingState(DWORD state)
{
    return IsLightingColourState(state) || state == D3DRS_LIGHTING || state == D3DRS_LOCALVIEWER ||
           state == D3DRS_NORMALIZENORMALS;
}

// Render states a clear reads: the write masks, the scissor switch and sRGB writing.
bool IsClearState(DWORD state)
{
    switch (state)
    {
    case D3DRS_ZWRITEENABLE:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_COLORWRITEENABLE:
    case D3DRS_COLORWRITEENABLE1:
    case D3DRS_COLORWRITEENABLE2:
    case D3DRS_COLORWRITEENABLE3:
    case D3DRS_SCISSORTESTENABLE:
    case D3DRS_SRGBWRITEENABLE:
        return true;
    default:
        return false;
    }
}

} // namespace

struct CStateCache::DrawUse
{
    explicit DrawUse(const CStateCache& cache) : m_Cache(cache)
    {
        const DWORD* stages = cache.m_TextureStageStates;
        while (m_FirstDisabledStage < kTextureStages &&
               stages[m_FirstDisabledStage * kTextureStageTypes + D3DTSS_COLOROP] != D3DTOP_DISABLE)
            ++m_FirstDisabledStage;
        std::fill(std::begin(m_TextureLevels), std::end(m_TextureLevels), kNotAskedLevels);
    }

    bool HoldsRenderState(DWORD state)
    {
        const DWORD* rs = m_Cache.m_RenderStates;
        switch (state)
        {
        case D3DRS_ALPHAREF:
        case D3DRS_ALPHAFUNC:
            return !rs[D3DRS_ALPHATESTENABLE];
        case D3DRS_SRCBLEND:
        case D3DRS_DESTBLEND:
        case D3DRS_BLENDOP:
            return !rs[D3DRS_ALPHABLENDENABLE];
        case D3DRS_FOGCOLOR:
        case D3DRS_FOGTABLEMODE:
        case D3DRS_FOGSTART:
        case D3DRS_FOGEND:
        case D3DRS_FOGDENSITY:
        case D3DRS_RANGEFOGENABLE:
        case D3DRS_FOGVERTEXMODE:
            return !rs[D3DRS_FOGENABLE];
        case D3DRS_TEXTUREFACTOR:
            switch (Shader(m_PixelShader, &IDirect3DDevice9::GetPixelShader))
            {
            case kBound:
                return true;
            case kNone:
                return !Reads().textureFactor;
            default:
                return false;
            }
        default:
            if (!IsLightingState(state))
                return false;
            if (IsLightingColourState(state) && !rs[D3DRS_LIGHTING])
                return true;
            return Shader(m_VertexShader, &IDirect3DDevice9::GetVertexShader) == kBound;
        }
    }

    // A disabled colour operation switches off its stage and every later one; of the
    // first disabled stage only that operation is read, of an enabled one only the
    // arguments its operations take. Texture coordinates matter to a stage that samples.
    bool HoldsTextureStageState(DWORD stage, DWORD type)
    {
        if (type == D3DTSS_TEXCOORDINDEX || type == D3DTSS_TEXTURETRANSFORMFLAGS)
            return Shader(m_PixelShader, &IDirect3DDevice9::GetPixelShader) == kNone &&
                   !(Reads().samplers >> stage & 1);
        if (!IsStageBlendState(type))
            return false;
        if (stage > m_FirstDisabledStage || (stage == m_FirstDisabledStage && type != D3DTSS_COLOROP))
            return true;
        switch (Shader(m_PixelShader, &IDirect3DDevice9::GetPixelShader))
        {
        case kBound:
            return true;
        case kNone:
            return stage < m_FirstDisabledStage &&
                   !StageReadsState(m_Cache.m_TextureStageStates + stage * kTextureStageTypes, type);
        default:
            return false;
        }
    }

    // A fixed-function draw samples only the textures its enabled stages read (a stage
    // that bump-maps reads the next stage's texture, which may be the disabled one's); a
    // pixel shader only the samplers it declares.
    bool HoldsSamplerState(DWORD sampler)
    {
        switch (Shader(m_PixelShader, &IDirect3DDevice9::GetPixelShader))
        {
        case kNone:
            return !(Reads().samplers >> sampler & 1);
        case kBound:
            return !(ShaderSamplers() >> sampler & 1);
        default:
            return false;
        }
    }

    // Sampling no texture reads none of the sampler's states; a texture of one level
    // reads no mip filter or deepest level.
    bool HoldsSamplerStateOfTexture(DWORD sampler, DWORD type)
    {
        if (sampler >= kSamplers || !m_Cache.m_pDevice)
            return false;
        if (m_TextureLevels[sampler] == kNotAskedLevels)
        {
            m_TextureLevels[sampler] = kUnknownLevels;
            IDirect3DBaseTexture9* texture = nullptr;
            if (SUCCEEDED(m_Cache.m_pDevice->GetTexture(sampler, &texture)))
            {
                m_TextureLevels[sampler] = texture ? texture->GetLevelCount() : 0;
                if (texture)
                    texture->Release();
            }
        }
        const DWORD levels = m_TextureLevels[sampler];
        return levels == 0 || (levels == 1 && (type == D3DSAMP_MIPFILTER || type == D3DSAMP_MAXMIPLEVEL));
    }

private:
    const StageReads& Reads()
    {
        if (!m_bReadsKnown)
        {
            m_Reads = ReadsOfStages(m_Cache.m_TextureStageStates, kTextureStageTypes, m_FirstDisabledStage);
            m_bReadsKnown = true;
        }
        return m_Reads;
    }

    unsigned ShaderSamplers()
    {
        if (m_bShaderSamplersKnown)
            return m_ShaderSamplers;
        m_bShaderSamplersKnown = true;
        m_ShaderSamplers = ~0u;
        IDirect3DPixelShader9* shader = nullptr;
        if (FAILED(m_Cache.m_pDevice->GetPixelShader(&shader)) || !shader)
            return m_ShaderSamplers;
        // The code is read afresh for each flush that needs it: a shader object's address
        // can come back for another shader once released.
        thread_local std::vector<DWORD> code;
        UINT size = 0;
        if (SUCCEEDED(shader->GetFunction(nullptr, &size)) && size >= sizeof(DWORD))
        {
            code.resize(size / sizeof(DWORD));
            if (SUCCEEDED(shader->GetFunction(code.data(), &size)))
                m_ShaderSamplers = DeclaredSamplers(code.data(), static_cast<unsigned>(code.size()));
        }
        shader->Release();
        return m_ShaderSamplers;
    }

    // A device that does not tell its shader holds nothing back that depends on it.
    enum ShaderBinding
    {
        kNotAsked,
        kNone,
        kBound,
        kUnknown
    };
    template <typename ShaderType>
    ShaderBinding Shader(ShaderBinding& known, HRESULT (STDMETHODCALLTYPE IDirect3DDevice9::*get)(ShaderType**))
    {
        if (known != kNotAsked)
            return known;
        ShaderType* shader = nullptr;
        if (!m_Cache.m_pDevice || FAILED((m_Cache.m_pDevice->*get)(&shader)))
            return known = kUnknown;
        if (!shader)
            return known = kNone;
        shader->Release();
        return known = kBound;
    }

    const CStateCache& m_Cache;
    DWORD m_FirstDisabledStage = 0;
    StageReads m_Reads;
    bool m_bReadsKnown = false;
    // Mip levels of the texture each sampler samples (0: none), asked when first needed.
    static constexpr DWORD kNotAskedLevels = ~0u, kUnknownLevels = ~0u - 1;
    DWORD m_TextureLevels[kSamplers];
    unsigned m_ShaderSamplers = 0;
    bool m_bShaderSamplersKnown = false;
    ShaderBinding m_PixelShader = kNotAsked;
    ShaderBinding m_VertexShader = kNotAsked;
};

CStateCache::CStateCache()
{
    std::memset(m_TextureStageStates, 0, sizeof(m_TextureStageStates));
    std::memset(m_TextureStageChanged, 0, sizeof(m_TextureStageChanged));
    std::memset(m_SamplerStates, 0, sizeof(m_SamplerStates));
    std::memset(m_SamplerChanged, 0, sizeof(m_SamplerChanged));
    std::memset(m_RenderStates, 0, sizeof(m_RenderStates));
    std::memset(m_RenderChanged, 0, sizeof(m_RenderChanged));
    std::memset(m_DeviceTextureStageStates, 0, sizeof(m_DeviceTextureStageStates));
    std::memset(m_DeviceSamplerStates, 0, sizeof(m_DeviceSamplerStates));
    std::memset(m_DeviceRenderStates, 0, sizeof(m_DeviceRenderStates));
}

void CStateCache::Bind(IDirect3DDevice9* device)
{
    m_pDevice = device;
    m_bNoDeviceReported = false;
    if (device)
        TakeDeviceDefaults();
    // The device holds exactly what the cache now says: pending restores are void.
    std::memcpy(m_DeviceTextureStageStates, m_TextureStageStates, sizeof(m_DeviceTextureStageStates));
    std::memcpy(m_DeviceSamplerStates, m_SamplerStates, sizeof(m_DeviceSamplerStates));
    std::memcpy(m_DeviceRenderStates, m_RenderStates, sizeof(m_DeviceRenderStates));
    m_RenderPending.Clear();
    m_TextureStagePending.Clear();
    m_SamplerPending.Clear();
}

void CStateCache::TakeDeviceDefaults()
{
    IDirect3DSurface9* depth = nullptr;
    const bool hasDepthBuffer = SUCCEEDED(m_pDevice->GetDepthStencilSurface(&depth)) && depth;
    if (depth)
        depth->Release();
    D3DCAPS9 caps;
    std::memset(&caps, 0, sizeof(caps));
    m_pDevice->GetDeviceCaps(&caps);

    WriteRenderStateDefaults(m_RenderStates, hasDepthBuffer, caps.MaxPointSize);
    WriteTextureStageDefaults(m_TextureStageStates);
    WriteSamplerDefaults(m_SamplerStates);

    // A device that can be asked is asked: should a runtime or driver start a state
    // elsewhere, the cache would otherwise skip a set that the picture needs.
    D3DDEVICE_CREATION_PARAMETERS creation;
    if (FAILED(m_pDevice->GetCreationParameters(&creation)) ||
        (creation.BehaviorFlags & D3DCREATE_PUREDEVICE))
        return;
    for (const StateRow& row : StateRows(StateKind::Render))
    {
        const DWORD state = row.number;
        DWORD value = m_RenderStates[state];
        if (SUCCEEDED(m_pDevice->GetRenderState(static_cast<D3DRENDERSTATETYPE>(state), &value)) &&
            value != m_RenderStates[state])
        {
            LogPrint(&g_Log, "CResourceManager: the device starts render state %lu at 0x%08lX, not 0x%08lX\n",
                     state, value, m_RenderStates[state]);
            m_RenderStates[state] = value;
        }
    }
    for (DWORD stage = 0; stage < kTextureStages; ++stage)
    {
        for (const StateRow& row : StateRows(StateKind::TextureStage))
        {
            const DWORD type = row.number;
            DWORD& cached = m_TextureStageStates[stage * kTextureStageTypes + type];
            DWORD value = cached;
            if (SUCCEEDED(m_pDevice->GetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type),
                                                          &value)) &&
                value != cached)
            {
                LogPrint(
                    &g_Log,
                    "CResourceManager: the device starts texture-stage state %lu of stage %lu at 0x%08lX, "
                    "not 0x%08lX\n",
                    type, stage, value, cached);
                cached = value;
            }
        }
    }
    for (DWORD sampler = 0; sampler < kSamplers; ++sampler)
    {
        for (const StateRow& row : StateRows(StateKind::Sampler))
        {
            const DWORD type = row.number;
            DWORD& cached = m_SamplerStates[sampler * kSamplerTypes + type];
            DWORD value = cached;
            if (SUCCEEDED(
                    m_pDevice->GetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), &value)) &&
                value != cached)
            {
                LogPrint(&g_Log,
                         "CResourceManager: the device starts sampler state %lu of sampler %lu at 0x%08lX, "
                         "not 0x%08lX\n",
                         type, sampler, value, cached);
                cached = value;
            }
        }
    }
}

DWORD CStateCache::GetRenderState(D3DRENDERSTATETYPE state) const
{
    const DWORD key = static_cast<DWORD>(state);
    return key < kRenderStates ? m_RenderStates[key] : 0;
}

DWORD CStateCache::GetTextureStageState(DWORD stage, D3DTEXTURESTAGESTATETYPE type) const
{
    const DWORD typeNumber = static_cast<DWORD>(type);
    if (stage >= kTextureStages || typeNumber >= kTextureStageTypes)
        return 0;
    return m_TextureStageStates[stage * kTextureStageTypes + typeNumber];
}

DWORD CStateCache::GetSamplerState(DWORD sampler, D3DSAMPLERSTATETYPE type) const
{
    const DWORD typeNumber = static_cast<DWORD>(type);
    if (sampler >= kSamplers || typeNumber >= kSamplerTypes)
        return 0;
    return m_SamplerStates[sampler * kSamplerTypes + typeNumber];
}

void CStateCache::PushStates()
{
    if (m_RefusedPushes > 0 || m_Level + 1 >= kSaveLevels)
    {
        ++m_RefusedPushes;
        if (ShouldReport(g_LevelReports, "save-level"))
            LogPrint(&g_Log, "CResourceManager: all %u save levels are in use; a push is ignored\n",
                     kSaveLevels - 1);
        return;
    }
    ++m_Level;
    std::memset(m_RenderChanged[m_Level], 0, sizeof(m_RenderChanged[m_Level]));
    std::memset(m_TextureStageChanged[m_Level], 0, sizeof(m_TextureStageChanged[m_Level]));
    std::memset(m_SamplerChanged[m_Level], 0, sizeof(m_SamplerChanged[m_Level]));
    m_RenderSaves[m_Level].count = 0;
    m_TextureStageSaves[m_Level].count = 0;
    m_SamplerSaves[m_Level].count = 0;
}

void CStateCache::PopStates()
{
    if (m_RefusedPushes > 0)
    {
        // The pop that pairs with an ignored push: the level it would close was never opened.
        --m_RefusedPushes;
        return;
    }
    if (m_Level == 0)
    {
        if (ShouldReport(g_LevelReports, "save-level"))
            LogPrint(&g_Log, "CResourceManager: a pop without an open save level is ignored\n");
        return;
    }

    // Only the cache takes the old values now; the device gets them at the next flush,
    // unless a set of the same value comes first.
    const auto& renderList = m_RenderSaves[m_Level];
    for (unsigned i = 0; i < renderList.count; ++i)
    {
        const RenderStateRecord& record = renderList.records[i];
        m_RenderStates[record.state] = record.oldValue;
        if (m_DeviceRenderStates[record.state] != record.oldValue)
            m_RenderPending.Add(record.state);
    }

    const auto& stageList = m_TextureStageSaves[m_Level];
    for (unsigned i = 0; i < stageList.count; ++i)
    {
        const UnitStateRecord& record = stageList.records[i];
        const DWORD key = record.unit * kTextureStageTypes + record.type;
        m_TextureStageStates[key] = record.oldValue;
        if (m_DeviceTextureStageStates[key] != record.oldValue)
            m_TextureStagePending.Add(key);
    }

    const auto& samplerList = m_SamplerSaves[m_Level];
    for (unsigned i = 0; i < samplerList.count; ++i)
    {
        const UnitStateRecord& record = samplerList.records[i];
        const DWORD key = record.unit * kSamplerTypes + record.type;
        m_SamplerStates[key] = record.oldValue;
        if (m_DeviceSamplerStates[key] != record.oldValue)
            m_SamplerPending.Add(key);
    }

    --m_Level;
}

void CStateCache::FlushStatesForClear()
{
    if (HasPendingStates())
        SendPendingStates(FlushFor::Clear);
}

void CStateCache::SyncStates()
{
    if (HasPendingStates())
        SendPendingStates(FlushFor::Everything);
}

void CStateCache::SendPendingStates(FlushFor flush)
{
    DrawUse use(*this);
    const bool all = flush == FlushFor::Everything, clear = flush == FlushFor::Clear;
    SendEachPending(
        m_RenderPending, m_RenderStates, m_DeviceRenderStates, kRenderStates,
        [&](DWORD, DWORD state) { return clear ? !IsClearState(state) : !all && use.HoldsRenderState(state); },
        [this](DWORD, DWORD state, DWORD value) {
            ++m_Statistics.deviceCalls;
            NotifyObserver(StateKind::Render, 0, state, value);
            if (m_pDevice)
                m_pDevice->SetRenderState(static_cast<D3DRENDERSTATETYPE>(state), value);
        });
    SendEachPending(
        m_TextureStagePending, m_TextureStageStates, m_DeviceTextureStageStates, kTextureStageTypes,
        [&](DWORD stage, DWORD type) { return clear || (!all && use.HoldsTextureStageState(stage, type)); },
        [this](DWORD stage, DWORD type, DWORD value) {
            ++m_Statistics.deviceCalls;
            NotifyObserver(StateKind::TextureStage, stage, type, value);
            if (m_pDevice)
                m_pDevice->SetTextureStageState(stage, static_cast<D3DTEXTURESTAGESTATETYPE>(type), value);
        });
    SendEachPending(
        m_SamplerPending, m_SamplerStates, m_DeviceSamplerStates, kSamplerTypes,
        [&](DWORD sampler, DWORD type) {
            return clear || (!all && (use.HoldsSamplerState(sampler) || use.HoldsSamplerStateOfTexture(sampler, type)));
        },
        [this](DWORD sampler, DWORD type, DWORD value) {
            ++m_Statistics.deviceCalls;
            NotifyObserver(StateKind::Sampler, sampler, type, value);
            if (m_pDevice)
                m_pDevice->SetSamplerState(sampler, static_cast<D3DSAMPLERSTATETYPE>(type), value);
        });
}

void CStateCache::ReportBadState(StateKind kind, DWORD unit, DWORD type)
{
    if (ShouldReport(g_BadStateReports, "invalid-state"))
        LogPrint(&g_Log, "CResourceManager: %s %lu of unit %lu does not exist; the set is ignored\n",
                 StateRows(kind).what, type, unit);
}

void CStateCache::ReportNoDevice()
{
    if (m_bNoDeviceReported)
        return;
    m_bNoDeviceReported = true;
    LogPrint(&g_Log, "CResourceManager: a state was set before a device was bound; the set is ignored\n");
}
