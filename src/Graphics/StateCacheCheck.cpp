// Debugging self-test of the state cache: random sets through the cache, each read
// back from the device, with random pushes and pops in between.
#include "Engine/Graphics/ResourceManager.h"

#include "Engine/Utils/Log.h"
#include "StateTables.h"

#include <cstring>
#include <random>
#include <string>

namespace
{

class RandomDraw
{
public:
    explicit RandomDraw(unsigned seed) : m_Engine(seed) {}

    // An integer from `low` to `high` inclusive.
    DWORD Range(DWORD low, DWORD high) { return std::uniform_int_distribution<DWORD>(low, high)(m_Engine); }
    bool Chance(unsigned oneIn) { return Range(1, oneIn) == 1; }
    DWORD UnitFloat()
    {
        const float value = std::uniform_real_distribution<float>(0.0f, 1.0f)(m_Engine);
        DWORD bits;
        std::memcpy(&bits, &value, sizeof(bits));
        return bits;
    }
    DWORD Pattern() { return (Range(0, 0xFFFF) << 16) | Range(0, 0xFFFF); }

private:
    std::mt19937 m_Engine;
};

DWORD DrawRenderStateValue(DWORD state, RandomDraw& random)
{
    switch (state)
    {
    case D3DRS_FILLMODE:
    case D3DRS_SHADEMODE:
    case D3DRS_CULLMODE:
        return random.Range(1, 3);
    case D3DRS_SRCBLEND:
    case D3DRS_DESTBLEND:
        return random.Range(1, 13);
    case D3DRS_ZFUNC:
    case D3DRS_ALPHAFUNC:
    case D3DRS_STENCILFAIL:
    case D3DRS_STENCILZFAIL:
    case D3DRS_STENCILPASS:
    case D3DRS_STENCILFUNC:
        return random.Range(1, 8);
    case D3DRS_ALPHAREF:
    case D3DRS_FOGCOLOR:
    case D3DRS_STENCILREF:
    case D3DRS_STENCILMASK:
    case D3DRS_STENCILWRITEMASK:
    case D3DRS_TEXTUREFACTOR:
    case D3DRS_AMBIENT:
    case D3DRS_CLIPPLANEENABLE:
    case D3DRS_MULTISAMPLEMASK:
        return random.Pattern();
    case D3DRS_FOGSTART:
    case D3DRS_FOGEND:
    case D3DRS_FOGDENSITY:
    case D3DRS_POINTSIZE:
    case D3DRS_POINTSIZE_MIN:
    case D3DRS_POINTSCALE_A:
    case D3DRS_POINTSCALE_B:
    case D3DRS_POINTSCALE_C:
    case D3DRS_POINTSIZE_MAX:
    case D3DRS_TWEENFACTOR:
        return random.UnitFloat();
    case D3DRS_DIFFUSEMATERIALSOURCE:
    case D3DRS_SPECULARMATERIALSOURCE:
    case D3DRS_AMBIENTMATERIALSOURCE:
    case D3DRS_EMISSIVEMATERIALSOURCE:
        return random.Range(0, 2);
    case D3DRS_VERTEXBLEND:
        return random.Chance(2) ? random.Range(255, 256) : random.Range(0, 3);
    case D3DRS_FOGTABLEMODE:
    case D3DRS_FOGVERTEXMODE:
        return random.Range(0, 3);
    case D3DRS_BLENDOP:
        return random.Range(1, 5);
    case D3DRS_DEPTHBIAS:
        return random.Range(0, 16);
    case D3DRS_WRAP0:
    case D3DRS_WRAP1:
    case D3DRS_WRAP2:
    case D3DRS_WRAP3:
    case D3DRS_WRAP4:
    case D3DRS_WRAP5:
    case D3DRS_WRAP6:
    case D3DRS_WRAP7:
        return 0;
    default:
        return random.Range(0, 1);
    }
}

const DWORD kTestedStageTypes[17] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 22, 23, 24, 26, 27, 28};

DWORD DrawStageValue(DWORD type, RandomDraw& random)
{
    switch (type)
    {
    case D3DTSS_COLOROP:
    case D3DTSS_ALPHAOP:
        return random.Range(1, 24);
    case D3DTSS_BUMPENVMAT00:
    case D3DTSS_BUMPENVMAT01:
    case D3DTSS_BUMPENVMAT10:
    case D3DTSS_BUMPENVMAT11:
    case D3DTSS_BUMPENVLSCALE:
    case D3DTSS_BUMPENVLOFFSET:
        return random.UnitFloat();
    case D3DTSS_TEXCOORDINDEX:
        return random.Range(0, 7);
    default:
        return random.Range(0, 4);
    }
}

std::string AsInteger(DWORD value)
{
    return FormatString("%i", static_cast<int>(value));
}

} // namespace

unsigned CResourceManager::CheckStateCache(unsigned iterations, unsigned operationsPerIteration)
{
    CResourceManager* manager = Instance();
    IDirect3DDevice9* device = manager->GetDevice();
    if (!device)
        return 0;

    RandomDraw random(20220801u);
    unsigned mismatches = 0;
    unsigned pushed = 0;
    for (unsigned iteration = 0; iteration < iterations; ++iteration)
    {
        for (unsigned operation = 0; operation < operationsPerIteration; ++operation)
        {
            if (random.Chance(2))
            {
                const DWORD stage = random.Range(0, 3);
                const DWORD type = kTestedStageTypes[random.Range(0, 16)];
                const auto stageType = static_cast<D3DTEXTURESTAGESTATETYPE>(type);
                manager->SetTextureStageState(stage, stageType, DrawStageValue(type, random));
                manager->FlushStates();
                DWORD deviceValue = 0;
                device->GetTextureStageState(stage, stageType, &deviceValue);
                const DWORD cached = manager->GetTextureStageState(stage, stageType);
                if (deviceValue != cached)
                {
                    ++mismatches;
                    LogPrint(
                        &g_Log,
                        "Error: TextureStageState values not equal(Stage: %u; State: %s; ManagerValue: %s; "
                        "DeviceValue: %s)\n",
                        static_cast<unsigned>(stage), TextureStageTypeName(type), AsInteger(cached).c_str(),
                        AsInteger(deviceValue).c_str());
                }
            }
            else
            {
                const DWORD state = kKnownRenderStates[random.Range(0, kKnownRenderStateCount - 1)];
                const auto stateType = static_cast<D3DRENDERSTATETYPE>(state);
                manager->SetRenderState(stateType, DrawRenderStateValue(state, random));
                manager->FlushStates();
                DWORD deviceValue = 0;
                device->GetRenderState(stateType, &deviceValue);
                const DWORD cached = manager->GetRenderState(stateType);
                if (deviceValue != cached)
                {
                    ++mismatches;
                    LogPrint(
                        &g_Log,
                        "Error: RenderState values not equal(State: %s; ManagerValue: %s; DeviceValue: %s)\n",
                        RenderStateName(state), AsInteger(cached).c_str(), AsInteger(deviceValue).c_str());
                }
            }
        }
        if (random.Chance(10))
        {
            if (random.Chance(2))
            {
                if (pushed < 9)
                {
                    manager->PushStates();
                    ++pushed;
                }
            }
            else if (pushed > 0)
            {
                manager->PopStates();
                --pushed;
            }
        }
    }
    return mismatches;
}
